/*
 * Translates a write to a logical register into a command word and sends it through the SPI
 * accessor. The register index picks the command and the channel; the value supplies the data or a
 * flag that decides what is sent. Reads fail without touching the bus.
 */
#include "source/zqheronk/registers/ad5686/AD5686MemoryAccessor.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/registers/ad5686/AD5686MemoryAccessor";
constexpr uint64_t kNoCommandLine = 88;
constexpr uint32_t kChannels = 4;

} // namespace

// Each field is masked to its width, so excess bits cannot spill into a neighbour. Writing 0x18000
// to register 4 gives command 3, mask 4 and data 0x8000, hence the word 0x348000.
uint32_t AD5686MemoryAccessor::makeCommandWord(uint32_t command, uint32_t mask, uint32_t data,
                                               const tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    return (command << 20 & 0xF00000) | (mask << 16 & 0xF0000) | (data & 0xFFFF);
}

void AD5686MemoryAccessor::writeRawWord(uint32_t word, tStatus& status)
{
    spi_.write(0, word, status);
}

void AD5686MemoryAccessor::writeDacValue(uint32_t mask, uint32_t value, tStatus& status)
{
    // The update bit lies just above the 16 data bits, so it selects the command and is then
    // masked out of the word.
    uint32_t command = (value & kUpdateBit) != 0 ? kCommandWriteAndUpdate : kCommandWriteInput;
    uint32_t word = makeCommandWord(command, mask, value, status);
    writeRawWord(word, status);
}

void AD5686MemoryAccessor::writeReset(uint32_t mask, uint32_t value, tStatus& status)
{
    // A value without the reset bit is a successful write that sends nothing.
    if ((value & kResetBit) == 0) {
        return;
    }
    uint32_t word = makeCommandWord(kCommandReset, mask, 0, status);
    writeRawWord(word, status);
}

void AD5686MemoryAccessor::writePowerDown(uint32_t value, tStatus& status)
{
    uint32_t word = makeCommandWord(kCommandPowerDown, 0, value, status);
    writeRawWord(word, status);
}

void AD5686MemoryAccessor::write(uint32_t index, uint32_t value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A raw word skips the field masking and goes out as given.
    if (index == kRawWord) {
        writeRawWord(value, status);
    } else if (index >= kFirstValue && index < kFirstValue + kChannels) {
        // The channel mask is one-hot: register 5 gives 1 << 3, which is 8.
        writeDacValue(1u << (index - kFirstValue), value, status);
    } else if (index >= kFirstReset && index < kFirstReset + kChannels) {
        writeReset(1u << (index - kFirstReset), value, status);
    } else if (index == kPowerDown) {
        writePowerDown(value, status);
    } else {
        // Index 1 and everything above 10 end here.
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, kNoCommandLine);
    }
}

uint32_t AD5686MemoryAccessor::read(uint32_t, tStatus& status)
{
    // An error already in the status is kept rather than replaced.
    if (status.isNotFatal()) {
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, kNoCommandLine);
    }
    return 0;
}

} // namespace zqheronk
