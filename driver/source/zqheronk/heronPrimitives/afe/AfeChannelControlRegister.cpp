/*
 * Writes one channel's gain code and offset DAC value through two register records; a status
 * already fatal makes either call return before it touches its record.
 */
#include "source/zqheronk/heronPrimitives/afe/AfeChannelControlRegister.h"

namespace zqheronk {

void AfeChannelControlRegister::writeAnalogInputGain(uint16_t gain, nZQVELDS100::tStatus& status,
                                                     bool force)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t code = gain > 3 ? kGainCodes[3] : kGainCodes[gain];
    bex::setField(gainRecord_, 0x7, 0, code);
    bex::flushRecord(gainRecord_, gainType_, force, status);
}

void AfeChannelControlRegister::writeOffsetDacValue(uint16_t value, nZQVELDS100::tStatus& status,
                                                    bool force)
{
    if (status.isFatal()) {
        return;
    }
    // Set anew on each call because the bit drops after a write.
    dacRecord_.setBit16(true);
    dacRecord_.setBits15_0(value);
    dacRecord_.flush(status, force);
}

} // namespace zqheronk
