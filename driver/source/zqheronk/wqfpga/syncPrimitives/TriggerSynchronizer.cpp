/*
 * Sets the enable and the two select bits of one control register; they share its shadow, so
 * changing one field keeps the others.
 */
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSynchronizer.h"

#include "source/zqheronk/wqfpga/syncPrimitives/SyncStatus.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

constexpr char TriggerSynchronizer::kSourceFile[];

void TriggerSynchronizer::setEnable(bool enable, tStatus& status)
{
    map_->triggerSyncControl.writeTriggerSyncEnable(enable, status, false);
}

void TriggerSynchronizer::setSelectBits(uint8_t code1, uint8_t code2, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    auto selected = [&status](uint8_t code) {
        if (code > 1) {
            reportSync(status, nZQVELD000::kStatusInvalidArgument, kSourceFile, kBadCodeLine);
            return true;
        }
        // The sense is inverted: codes 0 and 1 give option A true and option B false.
        return code == 0;
    };
    bool bit1 = selected(code1);
    bool bit2 = selected(code2);
    // Both options change in the shadow first, so one flush carries them together.
    map_->triggerSyncControl.setTriggerSyncOptionA(bit1);
    map_->triggerSyncControl.setTriggerSyncOptionB(bit2);
    map_->triggerSyncControl.flush(status, false);
}

} // namespace zqheronk
