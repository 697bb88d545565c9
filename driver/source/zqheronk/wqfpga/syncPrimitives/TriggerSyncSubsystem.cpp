/*
 * Owns two parallel arrays, register maps and the synchronisers working through them, both indexed
 * by instance. The constructor fills them in step and may stop part-way, so a slot can be null
 * while its index is below the count; configure and the destructor both allow for that. configure
 * checks the index and the settings, then hands them to the instance's synchroniser.
 */
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSyncSubsystem.h"

#include "source/zqheronk/wqfpga/syncPrimitives/SyncStatus.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

using basictriggersyncregmap::tBasicTriggerSyncRegMap;
using nZQVELDS100::tStatus;

constexpr char TriggerSyncSubsystem::kSourceFile[];

TriggerSyncSubsystem::TriggerSyncSubsystem(InstructionFramework* framework, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t count = framework->getTriggerSyncCount();
    if (count == 0) {
        return;
    }
    // The trailing parentheses set every slot to null, so slots not reached after an error can
    // still be tested and deleted.
    maps_ = new (status, 1) tBasicTriggerSyncRegMap*[count]();
    synchronizers_ = new (status, 1) TriggerSynchronizer*[count]();
    // Either array may be the one that failed. Both are dropped and the count stays 0, so the
    // destructor's loops never index a null array.
    if (maps_ == nullptr || synchronizers_ == nullptr) {
        delete[] maps_;
        delete[] synchronizers_;
        maps_ = nullptr;
        synchronizers_ = nullptr;
        return;
    }
    count_ = count;
    for (uint64_t i = 0; i < count_ && status.isNotFatal(); ++i) {
        zqkbo::RegisterAccessor* accessor = framework->getTriggerSyncAccessor(i, status);
        if (accessor == nullptr) {
            break;
        }
        maps_[i] = new (status, 1) tBasicTriggerSyncRegMap(accessor);
        if (maps_[i] == nullptr) {
            break;
        }
        synchronizers_[i] = new (status, 1) TriggerSynchronizer(maps_[i]);
    }
}

TriggerSyncSubsystem::~TriggerSyncSubsystem()
{
    for (uint64_t i = count_; i-- > 0;) {
        delete synchronizers_[i];
    }
    for (uint64_t i = count_; i-- > 0;) {
        delete maps_[i];
    }
    delete[] synchronizers_;
    delete[] maps_;
}

void TriggerSyncSubsystem::configure(uint32_t index,
                                     const zqheronktypes::TriggerSyncSettings& settings,
                                     tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // If building 4 instances stopped at instance 2, indexes 0 and 1 work, 2 and 3 fail on the
    // null slot, and 4 fails on the count.
    if (index >= count_ || synchronizers_[index] == nullptr) {
        reportSync(status, nZQVELD000::kStatusNotPresent, kSourceFile, kIndexLine);
        return;
    }
    const uint8_t checked[] = {settings.setting2, settings.setting1};
    for (uint8_t setting : checked) {
        // No return on a refusal: the error in the status makes setSelectBits leave before it
        // touches the shadow.
        if (setting > 1) {
            reportSync(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, kSettingLine);
        }
    }
    TriggerSynchronizer& synchronizer = *synchronizers_[index];
    synchronizer.setSelectBits(settings.setting1, settings.setting2, status);
    synchronizer.setEnable(settings.enable != 0, status);
}

} // namespace zqheronk
