// The FPGA personality loaded in the module's FPGA: it checks the personality's status word,
// builds the register port and the subsystem map over it, and one control for each known
// subsystem the personality has. It is the device methods' only way to those controls, by a
// forwarding operation or a getter; the device-wide commit commits it last.
//
// A personality whose status word is bad on the first reading is refused. One whose register port
// fails, or whose status word is bad only on the second reading, stays bare (no controls); one
// whose directory or a component's version check fails keeps only its subsystem map. Neither is
// reported: getters then report -52006 and forwarders do nothing.
#ifndef ZQHERONK_WQFPGA_HERONWQFPGA_H
#define ZQHERONK_WQFPGA_HERONWQFPGA_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/routingPrimitives/HeronRouteProgrammer.h"
#include "source/zqheronk/wqfpga/subsystemControl/CalFpgaControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/DatapathControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/DecimationControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/EqualizationControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/FetchChannelSelectControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/FiltersControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/MultiRecordAcquisitionControl.h"
#include "source/zqheronk/wqfpga/syncPrimitives/SyncEngine.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerEngine.h"
#include "zqregport/PCIRegisterAccessor.h"
#include "zqregport/RegisterPort.h"
#include "zqryn/heronTriggerRouting_3a/routingResources.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronWQFpga {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/HeronWQFpga";
    static constexpr uint64_t kMultiRecordAcquisitionLine = 406;
    static constexpr uint64_t kSyncEngineLine = 421;
    static constexpr uint64_t kTriggerEngineLine = 436;
    static constexpr uint64_t kRoutingResourcesLine = 451;
    static constexpr uint64_t kFiltersControlLine = 466;

    // The register-port window's length, and where the status word sits in the FPGA window.
    static constexpr uint64_t kRegisterPortWindowSize = 4096;
    static constexpr uint64_t kStatusWordOffset = 0x5FFF8;

    // The status-word checks, in the order they are made (the first error stays).
    static constexpr char kStatusWordSourceFile[] = "atomickfpddk/shared/Common";
    static constexpr int64_t kStatusWordAllOnes = -63036;
    static constexpr int64_t kStatusWordBit6 = -61083;
    static constexpr int64_t kStatusWordBit4 = -61046;
    static constexpr int64_t kStatusWordBit7 = -61216;

    // The register port's window address (BAR 0 + 0x82000) and the word that holds the FPGA
    // window's kernel address (read anew on every use; not owned). Nothing is touched.
    HeronWQFpga(uint64_t registerPortAddress, const uint64_t& fpgaWindow);
    // Destroys the owned members, last first; registers no map out.
    ~HeronWQFpga();
    HeronWQFpga(const HeronWQFpga&) = delete;
    HeronWQFpga& operator=(const HeronWQFpga&) = delete;

    // Builds the port, the subsystem map and the controls. An error left in the status means the
    // caller discards the object.
    void initialize(SettlingTimer& settlingTimer, nZQVELDS100::tStatus& status);

    // Every present control's maps, in a fixed order.
    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    // The same order; every control's removal runs on a status of its own merged into the
    // caller's, so no name is left to a map about to be destroyed.
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    // The last step of the device-wide commit: the present controls in the fixed commit order.
    void commit(bool force, SettlingTimer& settlingTimer, bool adcFlagChanged,
                nZQVELDS100::tStatus& status);

    // -52006 with this file's line when the control is absent.
    MultiRecordAcquisitionControl* getMultiRecordAcquisition(nZQVELDS100::tStatus& status) const;
    SyncEngine* getSyncEngine(nZQVELDS100::tStatus& status) const;
    TriggerEngine* getTriggerEngine(nZQVELDS100::tStatus& status) const;
    heronTriggerRouting_3a::RoutingResources*
    getRoutingResources(nZQVELDS100::tStatus& status) const;
    FiltersControl* getFiltersControl(nZQVELDS100::tStatus& status) const;

    // Forwarders: nothing (and nothing reported, outputs untouched) when the control is absent.
    void deployDecimationFactor(uint16_t factor, nZQVELDS100::tStatus& status);
    void deployFetchChannelSelectSettings(const zqheronktypes::FetchChannelSelectSettings& settings,
                                          nZQVELDS100::tStatus& status);
    void deployDatapathSettings(const zqheronktypes::DatapathSettings& settings,
                                nZQVELDS100::tStatus& status);
    // The committed record, one value per entry (also while it reports -52010).
    void readDatapathSettings(uint16_t (&settings)[3], nZQVELDS100::tStatus& status);
    void resetDatapath(nZQVELDS100::tStatus& status);
    void readDeviceTime(uint64_t& deviceTime, nZQVELDS100::tStatus& status);
    // The low 16 bits of the register.
    void readDatapathPipelineDelay(uint16_t& delay, nZQVELDS100::tStatus& status);
    void deployCalFpgaSettings(const zqheronktypes::CalFpgaSettings& settings,
                               nZQVELDS100::tStatus& status);
    void fetchAveragerAttributes(uint32_t timeoutMs, uint64_t& sum, uint64_t& sampleCount,
                                 uint16_t& low, uint16_t& high, nZQVELDS100::tStatus& status);
    void readNumSamplesPerWord(uint32_t& samplesPerWord, nZQVELDS100::tStatus& status);
    // All three words, also while the control reports -52010.
    void readCalFpgaSettings(zqheronktypes::CalFpgaSettings& settings,
                             nZQVELDS100::tStatus& status);
    void deployFiltersSettings(const zqheronktypes::FiltersSettings& settings,
                               nZQVELDS100::tStatus& status);
    // The committed record, also while the control reports -52010.
    void readFiltersSettings(zqheronktypes::FiltersSettings& settings,
                             nZQVELDS100::tStatus& status);
    void deployEqualizationSettings(uint8_t channel, uint8_t enable,
                                    const nZQVELD000::tUserBuffer& coefficients,
                                    nZQVELDS100::tStatus& status);
    void readEqualizationSettings(uint8_t channel, uint8_t& enable,
                                  const nZQVELD000::tUserBuffer& coefficients,
                                  nZQVELDS100::tStatus& status);

    // Builds the multi-record acquisition control once, when the directory reports it.
    void initializeMultiRecordAcquisition(uint64_t softwareMemoryLimit,
                                          nZQVELDS100::tStatus& status);

    // What was built (null while absent).
    zqregport::RegisterPort* getRegisterPort() const { return registerPort_; }
    InstructionFramework* getInstructionFramework() const { return framework_; }
    DatapathControl* getDatapathControl() const { return datapath_; }
    DecimationControl* getDecimationControl() const { return decimation_; }
    FetchChannelSelectControl* getFetchChannelSelectControl() const { return fetchChannelSelect_; }
    CalFpgaControl* getCalFpgaControl() const { return calFpga_; }
    EqualizationControl* getEqualizationControl() const { return equalization_; }
    HeronRouteProgrammer* getRouteProgrammer() const { return routeProgrammer_; }

private:
    // The four checks of the status word, all made, on the given status.
    void checkStatusWord(nZQVELDS100::tStatus& status) const;
    bool buildRegisterPort(nZQVELDS100::tStatus& status);
    // Steps past the subsystem map; false when the caller's status took an error.
    bool buildControls(SettlingTimer& settlingTimer, nZQVELDS100::tStatus& status);
    // The route programmer and the routing resources, when both routing hosts exist.
    void buildRouting(nZQVELDS100::tStatus& status);

    zqregport::PCIRegisterAccessor registerPortWindow_;
    const uint64_t& fpgaWindow_; // not owned
    zqregport::RegisterPort* registerPort_ = nullptr;
    InstructionFramework* framework_ = nullptr;
    DatapathControl* datapath_ = nullptr;
    DecimationControl* decimation_ = nullptr;
    FetchChannelSelectControl* fetchChannelSelect_ = nullptr;
    MultiRecordAcquisitionControl* multiRecordAcquisition_ = nullptr;
    SyncEngine* syncEngine_ = nullptr;
    CalFpgaControl* calFpga_ = nullptr;
    FiltersControl* filters_ = nullptr;
    EqualizationControl* equalization_ = nullptr;
    TriggerEngine* triggerEngine_ = nullptr;
    HeronRouteProgrammer* routeProgrammer_ = nullptr;
    heronTriggerRouting_3a::RoutingResources* routingResources_ = nullptr;
};

} // namespace zqheronk

#endif
