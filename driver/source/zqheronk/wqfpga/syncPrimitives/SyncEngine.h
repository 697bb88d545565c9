// The personality's synchronisation group: the time-to-digital measurement unit, the sync-pulse
// generator, the QClk generator and the trigger synchronisers, each present when the personality
// has it. Every operation acts on the hardware at once; there are no deployed settings, and its
// maps are not registered by name.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCENGINE_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCENGINE_H

#include <stdint.h>

#include "heronRegMaps/personality/BasicQClkGenRegMap.h"
#include "heronRegMaps/personality/BasicSyncPulseGenRegMap.h"
#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/syncPrimitives/QClkGenerator.h"
#include "source/zqheronk/wqfpga/syncPrimitives/SyncPulseGenerator.h"
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSyncSubsystem.h"
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSynchronizationSettings.h"
#include "zqlqmr/CommandControl.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/fixedPoint.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class SyncEngine {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/syncPrimitives/SyncEngine";
    static constexpr uint64_t kConfigureQClkLine = 72;
    static constexpr uint64_t kEnableTdcLine = 117;
    static constexpr uint64_t kDisableTdcLine = 134;
    static constexpr uint64_t kSendSyncPulseLine = 150;
    static constexpr uint64_t kFetchSyncMeasurementLine = 171;
    static constexpr uint64_t kAdjustQclkDivisorsLine = 191;
    static constexpr uint64_t kEnableQClkLine = 206;

    // Neither is owned; nothing is present until initialize.
    SyncEngine(zqregport::RegisterPort* port, InstructionFramework* framework)
        : port_(port), framework_(framework)
    {
    }
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Builds what the subsystem map reports: the measurement unit, the sync-pulse generator, the
    // QClk generator, then always the trigger synchronisers. Stops at the first error.
    void initialize(nZQVELDS100::tStatus& status);

    // Disable, reset, divisors, enable; nothing when already configured with these divisors.
    void configureQClk(uint32_t firstDivisor, uint32_t secondDivisor, nZQVELDS100::tStatus& status);
    void configureTriggerSynchronization(uint32_t index,
                                         const zqheronktypes::TriggerSyncSettings& settings,
                                         nZQVELDS100::tStatus& status);
    void enableTdc(nZQVELDS100::tStatus& status);
    void disableTdc(nZQVELDS100::tStatus& status);
    void sendSyncPulse(nZQVELDS100::tStatus& status);
    // Waits for the measurement for at most the time-out (seconds; above 0x7FFFFFFF refused as
    // negative, above 2147483 clamped), reads its results, then clears it.
    void fetchSyncMeasurement(uint32_t timeoutSeconds, nZQVELD000::FixedPointValue& first,
                              nZQVELD000::FixedPointValue& second, uint64_t& third,
                              nZQVELDS100::tStatus& status);
    void adjustQclkDivisors(int32_t adjustment, int32_t timeoutSeconds,
                            nZQVELDS100::tStatus& status);
    void enableQClk(bool enable, nZQVELDS100::tStatus& status);

    bool isQClkConfigured() const { return qClkConfigured_; }

private:
    bool qClkConfigured_ = false;
    zqregport::RegisterPort* port_;                                             // not owned
    InstructionFramework* framework_;                                           // not owned
    basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap* syncPulseMap_ = nullptr; // owned
    basicqclkgenregmap::tBasicQClkGenRegMap* qClkMap_ = nullptr;                // owned
    zqlqmr::CommandControl* tdc_ = nullptr;                                     // owned
    SyncPulseGenerator* syncPulseGenerator_ = nullptr;                          // owned
    QClkGenerator* qClkGenerator_ = nullptr;                                    // owned
    TriggerSyncSubsystem* triggerSyncs_ = nullptr;                              // owned
};

} // namespace zqheronk

#endif
