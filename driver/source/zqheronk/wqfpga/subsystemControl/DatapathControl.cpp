/*
 * Turns the deployed datapath record into register writes and reads the block's time and delay
 * registers. Only commit uses the pending record; readSettings packs the committed copy without
 * touching hardware, and the other methods go straight to registers.
 */
#include "source/zqheronk/wqfpga/subsystemControl/DatapathControl.h"

namespace zqheronk {

using nZQVELDS100::tStatus;

uint64_t DatapathControl::readSettings(tStatus& status) const
{
    zqheronktypes::DatapathSettings settings = committed_.get(status);
    // Records 1, 2, 3 pack to 0x300020001. The fields are widened before shifting, since a 16-bit
    // value promoted to int cannot be shifted by 32.
    return settings.first | uint64_t{settings.second} << 16 | uint64_t{settings.third} << 32;
}

void DatapathControl::commit(bool force, tStatus& status)
{
    commitWith(
        force,
        [this](tStatus& s) {
            // Both fields of register 0 first, then one write.
            if (s.isNotFatal()) {
                // The setters take no status, hence the check above: after an error the register
                // image must not change without a flush.
                map_.datapathConfig.setDatapathConfigA(static_cast<uint8_t>(pending_.first));
                map_.datapathConfig.setDatapathConfigB(pending_.second);
                map_.datapathConfig.flush(s, false);
            }
            map_.datapathFlag.writeDatapathFlag(pending_.third != 0, s, false);
        },
        status);
}

void DatapathControl::reset(tStatus& status)
{
    map_.datapathReset.writeDatapathReset(true, status, false);
}

uint64_t DatapathControl::readDeviceTime(tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    return map_.deviceTime.readDeviceTime(status);
}

uint32_t DatapathControl::readPipelineDelay(tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // The whole register, not only the map's field.
    map_.pipelineDelay.refresh(status);
    return map_.pipelineDelay.shadow;
}

} // namespace zqheronk
