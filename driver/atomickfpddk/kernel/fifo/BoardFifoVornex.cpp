/*
 * Moves a stream between a host buffer and an FPGA FIFO by pairing the FIFO's registers with one
 * DMA channel that runs over a ring of descriptors. The expected order is setMode, setBuffer,
 * start, rounds of acquire and release, then stop. acquire derives the stream position from the
 * channel's transfer count, and release passes the host's progress to the FPGA as credits or as
 * one final grant. No lock is taken here, so callers must serialize these calls, apart from abort,
 * which has to reach a waiting acquire.
 */
#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"

#include "atomickfpddk/kernel/shared/HardwareWait.h"
#include "tok.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELDS100::tStatus;
using namespace nFifoRegister;

namespace {

constexpr uint32_t kChipParameters = 0x0C;
constexpr uint64_t kChannelCommand = 0x58;
constexpr uint32_t kCommandPrepare = 4;
// Written to request a stop and also polled as the sign that the channel has stopped.
constexpr uint32_t kCommandStopped = 2;
// The credit register is written as 32 bits, so this is the most that one write can grant.
constexpr uint64_t kMaximumCredit = 0xFFFFFFFFull;

void reportHardwareFault(tStatus& status, const char* what)
{
    // Logs only while the status holds no earlier failure, so a follow-up error does not hide the
    // first one in the log.
    if (status.isNotFatal()) {
        ZQ_PRINT_LEVEL(kZqxdbgLevelError, "Error %d (StatusCode::HardwareFault): %s",
                       static_cast<int32_t>(kStatusHardwareFault), what);
    }
    ZQ_SET_CODE(status, kStatusHardwareFault);
}

// Polls without sleeping: the time is taken before each read, and a read without the bits
// after more than 999 ms is the time-out.
bool pollRegister(volatile uint8_t* address, uint32_t bits, uint32_t& last)
{
    nZQVELD000::tPollTimeout wait = startHardwareWait(kHandshakeLimitMs);
    for (;;) {
        // If the thread is held up past the limit between two rounds, it still reads once more, so
        // a bit that was set meanwhile counts as success.
        bool late = wait.expired();
        last = nZQTOK100_memoryRead32(address);
        if ((last & bits) != 0) {
            return true;
        }
        if (late) {
            return false;
        }
    }
}

} // namespace

BoardFifoVornex::BoardFifoVornex(uint32_t channel, uint32_t direction,
                                 nZQVELD000::tDMAConfiguration& dma,
                                 volatile uint8_t* fifoRegisters, uint32_t linkSize,
                                 VornexDmaChannelFactoryInterrupt& channels, tStatus& status)
    : channels_(channels), channel_(nullptr), registers_(fifoRegisters), bufferSize_(0), map_(dma),
      direction_(static_cast<uint8_t>(direction)), modeOne_(0), finalGrantWritten_(0), released_(0)
{
    // On this return and the next one channel_ stays null, which is why start, stop and acquire
    // test it.
    if (status.isFatal()) {
        return;
    }
    if (direction > kFifoFromHost) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    list_.initialize(dma, linkSize, status);
    channel_ = channels_.getChannel(channel, status);
}

// Does not stop a transfer. The owner must call stop first, because the buffer is unmapped here.
BoardFifoVornex::~BoardFifoVornex()
{
    channels_.releaseChannel(channel_);
    channel_ = nullptr;
    map_.unmap();
    map_.release();
}

uint32_t BoardFifoVornex::readRegister(uint32_t offset)
{
    return nZQTOK100_memoryRead32(registers_ + offset);
}

void BoardFifoVornex::writeRegister(uint32_t offset, uint32_t value)
{
    nZQTOK100_memoryWrite32(registers_ + offset, value);
}

bool BoardFifoVornex::waitForFifoStatus(uint32_t bit)
{
    uint32_t last = 0;
    return pollRegister(registers_ + kStatus, bit, last);
}

void BoardFifoVornex::unmapBuffer()
{
    map_.unmap();
    map_.release();
    list_.reset();
    bufferSize_ = 0;
}

void BoardFifoVornex::setBuffer(const nZQVELD000::tPageList* pageList, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (pageList == nullptr) {
        unmapBuffer();
        return;
    }
    // In credit mode start grants the whole buffer in one 32-bit write, so a larger buffer is
    // refused here, before the old mapping is touched. The test depends on the mode, so setMode
    // has to come before setBuffer.
    if (pageList->size > kMaximumCredit && modeOne_ == 0) {
        ZQ_SET_CODE(status, kStatusFifoBufferTooLarge);
        return;
    }
    unmapBuffer();
    // Toward the host the device writes the buffer.
    map_.map(*pageList, 0, pageList->size, direction_ == kFifoToHost ? 1 : 0, status);
    list_.addDMAMap(map_, status);
    list_.finalizeRing(status);
    if (status.isFatal()) {
        unmapBuffer();
        return;
    }
    // Set last, so a nonzero size means that the mapping and the ring are complete. start relies
    // on this.
    bufferSize_ = pageList->size;
}

void BoardFifoVornex::setMode(uint32_t mode, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Mode 1 writes no register yet. The grant follows in start toward the host, or in release
    // from the host.
    if (mode == 1) {
        modeOne_ = 1;
        released_ = 0;
        finalGrantWritten_ = 0;
    } else if (mode == 2) {
        modeOne_ = 0;
        writeRegister(kControl, kControlCredits);
    } else {
        ZQ_SET_CODE(status, kStatusFifoUnknownMode);
    }
}

void BoardFifoVornex::startChannel(tStatus& status)
{
    channel_->start(list_.getFirstLinkAddress(), false);
    // The value is dropped; the read is made only for its access to the channel after the start.
    nZQTOK100_memoryRead32(channel_->block());
    uint32_t last = 0;
    if (!pollRegister(channel_->block() + nDmaChannel::kChannelStatus,
                      nDmaChannel::kStatusLinkReady, last)) {
        if (status.isNotFatal()) {
            ZQ_PRINT_LEVEL(kZqxdbgLevelError,
                           "Error %d (StatusCode::HardwareFault): Timed out waiting for the Vornex "
                           "link ready. %#x.",
                           static_cast<int32_t>(kStatusHardwareFault), last);
        }
        ZQ_SET_CODE(status, kStatusHardwareFault);
    }
}

// Runs the handshake in a fixed order: disable the FIFO and wait for it, clear it, prepare the
// channel, then bring up both ends. A failure in the last step takes both ends down again through
// stop.
void BoardFifoVornex::start(tStatus& status)
{
    if (bufferSize_ == 0 || channel_ == nullptr || channel_->block() == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    if (status.isFatal()) {
        return;
    }
    writeRegister(kControl, kControlDisable);
    if (!waitForFifoStatus(kStatusDisabled)) {
        reportHardwareFault(status, "Timed out waiting for the FPGA to disable DMA channel");
        return;
    }
    writeRegister(kControl, kControlClear);
    channel_->reactivate();
    nZQTOK100_memoryWrite32(channel_->block() + kChannelCommand, kCommandPrepare);
    // The receiving end comes up first in both directions: the FPGA FIFO when the host sends, the
    // channel when the FPGA sends.
    if (direction_ == kFifoFromHost) {
        writeRegister(kControl, kControlEnable);
        startChannel(status);
    } else {
        startChannel(status);
        if (status.isNotFatal()) {
            writeRegister(kControl, kControlEnable);
            if (modeOne_ != 0) {
                writeRegister(kControl, kControlFinalGrant);
                finalGrantWritten_ = 1;
            } else if (bufferSize_ > kMaximumCredit) {
                ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
            } else {
                // The buffer starts out empty, so the FPGA may fill all of it: a 65536-byte buffer
                // gives a first credit of 65536. Later credits come from release.
                writeRegister(kCredit, static_cast<uint32_t>(bufferSize_));
            }
        }
    }
    if (status.isFatal()) {
        // stop returns at once on a fatal status, so the cleanup needs a fresh one. The caller
        // keeps the original error.
        tStatus own;
        stop(own);
    }
}

void BoardFifoVornex::stop(tStatus& status)
{
    if (status.isFatal() || channel_ == nullptr || channel_->block() == nullptr) {
        return;
    }
    // The FPGA's side of the handshake is logged when it fails; the channel is stopped anyway.
    tStatus handshake;
    writeRegister(kControl, kControlDisable);
    if (!waitForFifoStatus(kStatusDisabled)) {
        reportHardwareFault(handshake, "Timed out waiting for the FPGA to disable DMA channel");
    }
    released_ = 0;
    finalGrantWritten_ = 0;
    // The reset is requested only after the FIFO has confirmed the disable.
    if (handshake.isNotFatal()) {
        writeRegister(kControl, kControlReset);
        if (!waitForFifoStatus(kStatusResetDone)) {
            reportHardwareFault(handshake, "Timed out waiting for the FPGA to reset DMA channel");
        }
    }
    // Toward the host, after a good handshake, no stop command is written and the poll below waits
    // for the channel to report the stop itself. In the other cases the command forces it.
    if (direction_ == kFifoFromHost || handshake.isFatal()) {
        nZQTOK100_memoryWrite32(channel_->block() + kChannelCommand, kCommandStopped);
    }
    uint32_t last = 0;
    if (!pollRegister(channel_->block() + kChannelCommand, kCommandStopped, last)) {
        if (status.isNotFatal()) {
            ZQ_PRINT_LEVEL(kZqxdbgLevelError,
                           "Error %d (StatusCode::HardwareFault): Timed out waiting for the Vornex "
                           "DMA channel to stop. %#x.",
                           static_cast<int32_t>(kStatusHardwareFault), last);
        }
        // Only a channel that does not stop reaches the caller's status.
        ZQ_SET_CODE(status, kStatusHardwareFault);
    }
}

uint64_t BoardFifoVornex::acquire(uint64_t bytes, uint32_t timeoutMs, uint8_t& timedOut,
                                  tStatus& status)
{
    timedOut = 0;
    if (status.isFatal() || channel_ == nullptr) {
        return 0;
    }
    if (direction_ == kFifoToHost) {
        return channel_->waitForTransferCount(bytes, timeoutMs, timedOut, status);
    }
    // The host may fill the buffer up to one buffer ahead of what the channel has read.
    if (bytes > bufferSize_) {
        // With a 4096-byte buffer and a request for 6144, the wait is for a transfer count of
        // 2048, and 2048 + 4096 gives 6144. The buffer size is added after a time-out or an error
        // too, so callers must look at timedOut and status before using the result.
        return channel_->waitForTransferCount(bytes - bufferSize_, timeoutMs, timedOut, status) +
               bufferSize_;
    }
    return channel_->getTransferCount() + bufferSize_;
}

void BoardFifoVornex::release(uint64_t bytes, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The running total stops at the maximum instead of wrapping, so it cannot fall back below
    // bufferSize_.
    released_ = bytes > UINT64_MAX - released_ ? UINT64_MAX : released_ + bytes;
    // In mode 1 from the host, credits are written until one full buffer has been released. With
    // 4096 bytes and releases of 1024, three go out as credits and the fourth writes the final
    // grant in place of its credit.
    if (modeOne_ != 0 && direction_ == kFifoFromHost && released_ >= bufferSize_ &&
        finalGrantWritten_ == 0) {
        writeRegister(kControl, kControlFinalGrant);
        finalGrantWritten_ = 1;
        return;
    }
    if (bytes > kMaximumCredit) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    writeRegister(kCredit, static_cast<uint32_t>(bytes));
}

void BoardFifoVornex::abort(int32_t code)
{
    // Writes the same bit as setMode(2) but leaves modeOne_ set, so the next start works in mode 1
    // again.
    if (modeOne_ != 0) {
        writeRegister(kControl, kControlCredits);
    }
    if (channel_ != nullptr) {
        channel_->abort(code);
    }
}

void BoardFifoVornex::clearAbort()
{
    if (channel_ != nullptr) {
        channel_->clearAbort();
    }
}

// ---- Factory ---------------------------------------------------------------------------------

BoardFifoFactoryVornex::BoardFifoFactoryVornex(nZQVELD000::tDMAConfiguration& dma,
                                               const MappedAddress& fpgaWindow,
                                               const MappedAddress* bridge,
                                               VornexDmaChannelFactoryInterrupt& channels)
    : dma_(dma), fpgaWindow_(fpgaWindow), linkSize_(0), channels_(channels)
{
    if (bridge != nullptr && bridge->kernelAddress != 0) {
        uint32_t parameters = nZQTOK100_memoryRead32(reinterpret_cast<volatile void*>(
            static_cast<uintptr_t>(bridge->kernelAddress + kChipParameters)));
        // Bits 12 to 15 hold the exponent: 0x7000 gives 7 and a link size of 128. The result lies
        // between 1 and 32768.
        linkSize_ = 1u << ((parameters >> 12) & 15);
    }
}

BoardFifoVornex* BoardFifoFactoryVornex::createBoardFifo(uint32_t channel,
                                                         uint32_t fifoRegisterOffset,
                                                         uint32_t direction, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    // The offset comes from the personality description.
    if (!fitsInWindow(fifoRegisterOffset)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return nullptr;
    }
    auto* registers = reinterpret_cast<volatile uint8_t*>(
        static_cast<uintptr_t>(fpgaWindow_.kernelAddress + fifoRegisterOffset));
    // An object can come back although its constructor put an error into status. The caller owns
    // it either way and returns it through destroyBoardFifo.
    return new (status, 1)
        BoardFifoVornex(channel, direction, dma_, registers, linkSize_, channels_, status);
}

bool BoardFifoFactoryVornex::fitsInWindow(uint32_t fifoRegisterOffset) const
{
    // The sum is made in 64 bits, because 0xFFFFFFF8 + 12 would wrap to 4 in 32 bits and pass. In
    // a window of 0x1000 bytes the last offset accepted is 0xFF4.
    return uint64_t{fifoRegisterOffset} + kBlockSize <= fpgaWindow_.size;
}

bool BoardFifoFactoryVornex::canHost(uint32_t channel, uint32_t fifoRegisterOffset) const
{
    return channel < channels_.channelCount() && fitsInWindow(fifoRegisterOffset);
}

void BoardFifoFactoryVornex::destroyBoardFifo(BoardFifoVornex* fifo)
{
    delete fifo;
}

} // namespace zqkfp
