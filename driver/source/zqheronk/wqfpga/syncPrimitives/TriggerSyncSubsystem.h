// The personality's trigger synchronisers, one map and one synchroniser per instance, indexed by
// instance number.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCSUBSYSTEM_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCSUBSYSTEM_H

#include <stdint.h>

#include "heronRegMaps/personality/BasicTriggerSyncRegMap.h"
#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSynchronizationSettings.h"
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSynchronizer.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class TriggerSyncSubsystem {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/syncPrimitives/TriggerSyncSubsystem";
    static constexpr uint64_t kIndexLine = 51;
    static constexpr uint64_t kSettingLine = 80;

    // One synchroniser per instance the framework counted; stops at the first error.
    TriggerSyncSubsystem(InstructionFramework* framework, nZQVELDS100::tStatus& status);
    // Synchronisers last first, then their maps; nothing is written.
    ~TriggerSyncSubsystem();
    TriggerSyncSubsystem(const TriggerSyncSubsystem&) = delete;
    TriggerSyncSubsystem& operator=(const TriggerSyncSubsystem&) = delete;

    // Select bits, then enable, of the synchroniser of that index; nothing written when the
    // index or a setting is refused.
    void configure(uint32_t index, const zqheronktypes::TriggerSyncSettings& settings,
                   nZQVELDS100::tStatus& status);

    uint64_t count() const { return count_; }

private:
    basictriggersyncregmap::tBasicTriggerSyncRegMap** maps_ = nullptr; // owned, owning
    TriggerSynchronizer** synchronizers_ = nullptr;                    // owned, owning
    uint64_t count_ = 0;
};

} // namespace zqheronk

#endif
