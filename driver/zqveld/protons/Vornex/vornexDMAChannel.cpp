/*
 * Drives one DMA channel of the chip through its register block. A constructor finds or is given
 * the block and resets the channel; configure() and setInterruptEnables() then set it up, start()
 * hands it the first link of a descriptor chain, and onInterrupt() notes when it has stopped.
 * running_ is set by start() and cleared by a stop interrupt or a reset. With no block the public
 * register operations do nothing, so a channel whose construction failed can still be called.
 */
#include "tok.h"
#include "zqveld/quarks/mmio.h"
#include "zqveld/quarks/vornex.h"

namespace nZQVELD000 {

using namespace nVornexRegister;

tVornexDMAChannel::tVornexDMAChannel(const tVornexRegisters& chip, uint32_t index,
                                     nZQVELDS100::tStatus& status)
    : block_(nullptr), blockSize_(0), running_(0), index_(index), enables_(0)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t parameters = nZQTOK100_memoryRead32(chip.base + kParameters);
    // Both sizes are powers of two taken from 4-bit fields: 0x002C0000 gives 1 << 2 = 4 channels
    // and 1 << 12 = 4096 bytes a block.
    uint64_t channels = 1ull << ((parameters >> 20) & 15);
    uint64_t blockSize = 1ull << ((parameters >> 16) & 15);
    uint64_t first = nZQTOK100_memoryRead32(chip.base + kChannelBlocks);
    if (index >= channels) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    // The chip describes where its blocks are; they must hold their registers and lie in BAR 0.
    if (blockSize < kChannelRegisterEnd || first > chip.size ||
        (index + 1ull) * blockSize > chip.size - first) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return;
    }
    block_ = chip.base + first + index * blockSize;
    blockSize_ = blockSize;
    resetChannel();
}

tVornexDMAChannel::tVornexDMAChannel(volatile uint8_t* block, uint64_t blockSize, uint32_t index)
    : block_(block), blockSize_(blockSize), running_(0), index_(index), enables_(0)
{
    resetChannel();
}

uint32_t tVornexDMAChannel::read32(uint64_t offset)
{
    return nZQTOK100_memoryRead32(block_ + offset);
}

void tVornexDMAChannel::write32(uint64_t offset, uint32_t value)
{
    nZQTOK100_memoryWrite32(block_ + offset, value);
}

void tVornexDMAChannel::reinitialize(volatile uint8_t* block, uint64_t blockSize)
{
    block_ = block;
    blockSize_ = blockSize;
    resetChannel();
}

// The control word is overwritten as a whole, which drops the interrupt enables; enables_ must go
// to 0 with it, or setInterruptEnables() would take an unchanged mask as already set and skip the
// write.
void tVornexDMAChannel::resetChannel()
{
    enables_ = 0;
    if (block_ != nullptr) {
        write32(kChannelControl, kControlReset);
        write32(kChannelCommand, kCommandStop);
        write32(kChannelControl, kControlRun);
    }
    running_.store(0);
}

void tVornexDMAChannel::reactivate()
{
    resetChannel();
}

// Only asks for the stop: running_ stays set until the stop interrupt or a reset clears it.
void tVornexDMAChannel::deactivate()
{
    if (block_ != nullptr) {
        write32(kChannelCommand, kCommandStop);
    }
}

void tVornexDMAChannel::onInterrupt(uint32_t statusWord)
{
    if ((statusWord & kStatusChannelStopped) != 0) {
        running_.store(0);
    }
}

void tVornexDMAChannel::setInterruptEnables(uint32_t mask)
{
    if (mask == enables_ || block_ == nullptr) {
        return;
    }
    enables_ = mask;
    write32(kChannelControl, (read32(kChannelControl) & kControlKeepForEnables) | mask);
}

void tVornexDMAChannel::start(const tVornexSGLFirstLink& firstLink, bool variant)
{
    if (block_ == nullptr) {
        return;
    }
    writeRegister64(block_ + kFirstLinkAddress, firstLink.busAddress);
    write32(kFirstLinkSize, firstLink.size);
    // Set before the command, since a short transfer may stop at once and its interrupt must not
    // have its 0 overwritten by a late 1.
    running_.store(1);
    write32(kChannelCommand, variant ? kCommandStartVariant : kCommandStart);
}

uint64_t tVornexDMAChannel::getTransferCount()
{
    return block_ != nullptr ? readRegister64(block_ + kTransferCount) : 0;
}

// The threshold has to be in place before the command arms it.
void tVornexDMAChannel::armCountInterrupt(uint64_t threshold)
{
    if (block_ == nullptr) {
        return;
    }
    writeRegister64(block_ + kCountThreshold, threshold);
    write32(kChannelCommand, kCommandArmCount);
}

// The mask both selects the parameters to write and goes into the control word, last. Its tests
// overlap: 0x00040000 alone writes parameter30 and parameter28, while 0x00800000 writes
// parameter20 and parameter34.
void tVornexDMAChannel::configure(uint32_t mask, uint32_t parameter30, uint64_t parameter20,
                                  uint32_t parameter34, uint64_t parameter28)
{
    if (block_ == nullptr) {
        return;
    }
    uint32_t control = read32(kChannelControl);
    if ((mask & 0x00440000u) != 0) {
        write32(kChannelParameter30, parameter30);
    }
    if ((mask & 0x00C00000u) != 0) {
        writeRegister64(block_ + kChannelParameter20, parameter20);
        write32(kChannelParameter34, parameter34);
    }
    if ((mask & 0x00040000u) != 0) {
        writeRegister64(block_ + kChannelParameter28, parameter28);
    }
    write32(kChannelControl, (control & kControlKeepForConfiguration) | mask);
}

} // namespace nZQVELD000
