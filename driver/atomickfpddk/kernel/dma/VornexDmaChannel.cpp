/*
 * Waits for a DMA channel to stop or to reach a transfer count, either asleep on an event or by
 * polling registers, and hands such channels out. On the interrupt side the factory routes a
 * status word to its channel's onInterrupt(), which sets the event if the current mode's condition
 * is met. Both variants share an abort flag and code that another thread sets to end a wait. The
 * interrupt factory shares one counted channel per index under the ISR lock, while the polling
 * factory builds a new one per request. A channel goes back to the factory it came from.
 */
#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"

#include "atomickfpddk/kernel/shared/HardwareWait.h"
#include "tok.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/time.h"

namespace zqkfp {

using nZQVELDS100::tStatus;
using namespace nDmaChannel;

namespace {

// The mapping's size goes along with its address, so the base class knows how far the register
// window reaches.
nZQVELD000::tVornexRegisters chipOf(const MappedAddress& bridge)
{
    return {reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(bridge.kernelAddress)),
            bridge.size};
}

void reportHardwareFault(tStatus& status, const char* what)
{
    if (status.isNotFatal()) {
        ZQ_PRINT_LEVEL(kZqxdbgLevelError, "Error %d (StatusCode::HardwareFault): %s",
                       static_cast<int32_t>(kStatusHardwareFault), what);
    }
    ZQ_SET_CODE(status, kStatusHardwareFault);
}

constexpr uint32_t kChipParameters = 0x0C;

} // namespace

// ---- Common ----------------------------------------------------------------------------------

VornexDmaChannel::VornexDmaChannel(const MappedAddress& bridge, uint32_t channel, tStatus& status)
    : tVornexDMAChannel(chipOf(bridge), channel, status), aborted_(0), abortCode_(0)
{
}

uint32_t VornexDmaChannel::readChannelStatus()
{
    // Without a register block this reads as 0, which shows neither a stop nor an error; a poll
    // for a stop then ends only by time, abort or a fatal status.
    return block() != nullptr ? nZQTOK100_memoryRead32(block() + kChannelStatus) : 0;
}

void VornexDmaChannel::setAborted(int32_t code)
{
    // The code is published before the flag that makes a waiter read it.
    abortCode_.store(code);
    aborted_.storeSeqCst(1);
}

void VornexDmaChannel::abort(int32_t code)
{
    setAborted(code);
}

void VornexDmaChannel::clearAbort()
{
    // Only the flag is lowered. The old code stays but is not looked at until the flag is raised
    // again, and setAborted() stores a new code first.
    aborted_.store(0);
}

void VornexDmaChannel::reportAbort(tStatus& status)
{
    if (aborted_.load() != 0) {
        ZQ_SET_CODE(status, abortCode_.load());
    }
}

void VornexDmaChannel::reportHostMemoryError(tStatus& status)
{
    if ((readChannelStatus() & kStatusHostMemoryError) != 0) {
        reportHardwareFault(status, "The FIFO reported an error accessing host memory");
    }
}

// ---- Interrupt variant -----------------------------------------------------------------------

VornexDmaChannelInterrupt::VornexDmaChannelInterrupt(const MappedAddress& bridge, uint32_t channel,
                                                     InterruptManagerBase& interruptManager,
                                                     tStatus& status)
    : VornexDmaChannel(bridge, channel, status), interruptManager_(interruptManager),
      event_(true, false, status), callback_(nullptr), mode_(kModeNone), threshold_(0),
      lastCount_(0)
{
}

void VornexDmaChannelInterrupt::registerInterruptCallback(IBoardDmaInterruptHandler* callback)
{
    // The pointer is changed under the ISR lock. Null ends the notifications, as onInterrupt()
    // tests for it.
    IsrLockGuard guard(interruptManager_.getIsrLock());
    callback_ = callback;
}

// The registered callback hears of every interrupt, whatever the mode; the mode only decides
// whether the waiting thread is woken.
void VornexDmaChannelInterrupt::onInterrupt(uint32_t statusWord)
{
    if (callback_ != nullptr) {
        callback_->handleDmaInterrupt(index(), statusWord);
    }
    if (mode_ == kModeStop) {
        if ((statusWord & kWordStop) != 0) {
            event_.set();
        }
    } else if (mode_ == kModeTransferCount) {
        if ((statusWord & kWordCount) != 0) {
            uint64_t count = getTransferCount();
            lastCount_.store(count);
            // With a threshold of 4096, a count of 4000 is only remembered and the waiter sleeps
            // on, while 4100 wakes it.
            if (count >= threshold_) {
                event_.set();
            }
        }
    }
}

// The mode and threshold are stored before the enables are written, so the first interrupt already
// finds the values it is judged by. Any mode other than the two named ones turns the channel's
// interrupts off.
void VornexDmaChannelInterrupt::setMode(uint32_t mode, uint64_t target)
{
    IsrLockGuard guard(interruptManager_.getIsrLock());
    mode_ = mode;
    if (mode == kModeStop) {
        setInterruptEnables(kEnablesStop);
    } else if (mode == kModeTransferCount) {
        threshold_ = target;
        setInterruptEnables(kEnablesCount);
        armCountInterrupt(target);
    } else {
        setInterruptEnables(0);
    }
}

void VornexDmaChannelInterrupt::waitForStop(uint32_t timeoutMs, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Reset before the interrupt is enabled: the other way round, a stop that came at once would
    // be wiped out and the wait would miss it.
    event_.reset();
    setMode(kModeStop, 0);
    event_.wait(timeoutMs, false, status);
    setMode(kModeNone, 0);
}

// Returns at once, without touching the interrupts, if the target is already reached. Otherwise it
// arms the count interrupt and sleeps. Running out of time is no error here: it is told through
// timedOut, with the count reached as the result. An abort found before the wait gives 0.
uint64_t VornexDmaChannelInterrupt::waitForTransferCount(uint64_t target, uint32_t timeoutMs,
                                                         uint8_t& timedOut, tStatus& status)
{
    timedOut = 0;
    reportAbort(status);
    if (status.isFatal()) {
        return 0;
    }
    uint64_t count = getTransferCount();
    lastCount_.store(count);
    if (count >= target) {
        return count;
    }
    // Only a wait needs the event. It is cleared before the abort flag is tested again: an abort
    // after that test still finds the event set, so no abort before the wait is lost.
    event_.reset();
    reportAbort(status);
    if (status.isFatal()) {
        return 0;
    }
    // The chip raises the count interrupt at once when the count passed the threshold before
    // it was armed.
    setMode(kModeTransferCount, target);
    // Interruptible: a client waits here for ever under the device's operation mutex, and a
    // signal must be able to end the wait (-52025) and leave the FIFO as it was.
    tStatus waited;
    event_.wait(timeoutMs, true, waited);
    // The count is read afresh, so a transfer that reached the target just at the deadline is a
    // success: with target 1000 and count 1000, timedOut stays 0. The timeout code is dropped
    // before the merge; other codes, such as an interrupted wait, reach the caller.
    if (waited.code == nZQVELD000::kStatusTimeout) {
        lastCount_.store(getTransferCount());
        timedOut = target > lastCount_.load() ? 1 : 0;
        waited.code = 0;
    }
    tStatus::merge(status, waited);
    // A count that stands still may come from a failed host memory access, so the error bit is
    // looked up only after a timeout.
    if (timedOut != 0) {
        reportHostMemoryError(status);
    }
    reportAbort(status);
    setMode(kModeNone, 0);
    // This is the count last stored by onInterrupt(), by the timeout path or before the wait, so
    // after an abort it can be behind the hardware.
    return lastCount_.load();
}

void VornexDmaChannelInterrupt::abort(int32_t code)
{
    // The flag goes up before the event, so a woken waiter finds the abort when it checks.
    setAborted(code);
    event_.set();
}

// ---- Polling variant -------------------------------------------------------------------------

VornexDmaChannelPolling::VornexDmaChannelPolling(const MappedAddress& bridge, uint32_t channel,
                                                 tStatus& status)
    : VornexDmaChannel(bridge, channel, status)
{
}

void VornexDmaChannelPolling::waitForStop(uint32_t timeoutMs, tStatus& status)
{
    nZQVELD000::tPollTimeout wait(timeoutMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    for (;;) {
        uint32_t channelStatus = readChannelStatus();
        // Checked before time and abort, so a channel that has stopped is not reported as timed
        // out even if the limit has passed.
        if ((channelStatus & kStatusStoppedOrFailed) != 0) {
            if ((channelStatus & kStatusHostMemoryError) != 0 && status.isNotFatal()) {
                ZQ_PRINT_LEVEL(kZqxdbgLevelError,
                               "Error %d (StatusCode::HardwareFault): DMA completed with CHSR "
                               "Error bit set. CHSR: %X",
                               static_cast<int32_t>(kStatusHardwareFault), channelStatus);
            }
            // Kept apart from the message above: the code is set on every host memory error, the
            // message printed only if nothing fatal came before.
            if ((channelStatus & kStatusHostMemoryError) != 0) {
                ZQ_SET_CODE(status, kStatusHardwareFault);
            }
            reportAbort(status);
            return;
        }
        // An endless wait never consults the timer; it ends by a stop, an abort or a fatal status.
        bool expired = timeoutMs != nZQVELD000::kWaitForever && wait.expired();
        if (expired || status.isFatal() || isAborted()) {
            reportAbort(status);
            if (expired) {
                ZQ_SET_CODE(status, nZQVELD000::kStatusTimeout);
            }
            return;
        }
        nZQTOK250_sleepTimeout(kStopPollIntervalUs);
    }
}

// Spins on the count without sleeping between reads, unlike waitForStop(). The count is tested
// before the abort flag, so even an aborted call returns the real count, with the abort code in
// the status.
uint64_t VornexDmaChannelPolling::waitForTransferCount(uint64_t target, uint32_t timeoutMs,
                                                       uint8_t& timedOut, tStatus& status)
{
    timedOut = 0;
    nZQVELD000::tPollTimeout wait(timeoutMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    uint64_t count = 0;
    for (;;) {
        count = getTransferCount();
        if (count >= target) {
            timedOut = 0;
            break;
        }
        timedOut = timeoutMs != nZQVELD000::kWaitForever && wait.expired() ? 1 : 0;
        if (timedOut != 0 || isAborted() || status.isFatal()) {
            break;
        }
    }
    if (timedOut != 0) {
        reportHostMemoryError(status);
    }
    reportAbort(status);
    return count;
}

// ---- Factories -------------------------------------------------------------------------------

VornexDmaChannelFactoryInterrupt::VornexDmaChannelFactoryInterrupt(
    const MappedAddress& bridge, InterruptManagerBase& interruptManager, tStatus& status)
    : bridge_(bridge), interruptManager_(interruptManager), channelCount_(0)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t parameters = nZQTOK100_memoryRead32(reinterpret_cast<volatile void*>(
        static_cast<uintptr_t>(bridge.kernelAddress + kChipParameters)));
    // The four-bit field is the base-2 logarithm of the channel count: 4 means 16 channels, and
    // the range is 1 to 32768.
    uint32_t count = 1u << ((parameters >> 20) & 15);
    for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
        channels_.append(nullptr, status);
        users_.append(0, status);
    }
    // The count is published only when both arrays are complete. After a failure it stays 0, so
    // getChannel() refuses every index and handleDmaInterrupt() ignores every interrupt.
    if (status.isNotFatal()) {
        channelCount_ = count;
    } else {
        channels_.clear();
        users_.clear();
    }
}

VornexDmaChannelFactoryInterrupt::~VornexDmaChannelFactoryInterrupt()
{
    channels_.clear();
    users_.clear();
}

// Each successful call adds a user and must be matched by one releaseChannel(). The first request
// for an index builds the channel; later ones share it.
VornexDmaChannel* VornexDmaChannelFactoryInterrupt::getChannel(uint32_t channel, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (channel >= channelCount_) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return nullptr;
    }
    {
        IsrLockGuard guard(interruptManager_.getIsrLock());
        if (channels_[channel] != nullptr) {
            ++users_[channel];
            return channels_[channel];
        }
    }
    // Allocation and construction run without the ISR lock, so another caller may fill the slot
    // meanwhile. That is why the slot is looked at again under the lock below.
    auto* built =
        new (status, 1) VornexDmaChannelInterrupt(bridge_, channel, interruptManager_, status);
    if (built == nullptr) {
        return nullptr;
    }
    if (status.isFatal()) {
        delete built;
        return nullptr;
    }
    VornexDmaChannelInterrupt* existing = nullptr;
    {
        IsrLockGuard guard(interruptManager_.getIsrLock());
        existing = channels_[channel];
        if (existing == nullptr) {
            channels_[channel] = built;
        }
        // Counted in both cases, whether this caller's channel went into the slot or the existing
        // one is used.
        ++users_[channel];
    }
    // Another caller built the channel meanwhile: its one is shared.
    if (existing != nullptr) {
        delete built;
        return existing;
    }
    return built;
}

// After two getChannel() calls for one index, the first release only lowers the count to 1; the
// second empties the slot and deletes the channel. A pointer found in no slot is left alone.
void VornexDmaChannelFactoryInterrupt::releaseChannel(VornexDmaChannel* channel)
{
    if (channel == nullptr) {
        return;
    }
    bool last = false;
    {
        IsrLockGuard guard(interruptManager_.getIsrLock());
        for (uint32_t i = 0; i < channelCount_; ++i) {
            if (channels_[i] == channel) {
                last = --users_[i] == 0;
                if (last) {
                    // The slot is emptied under the lock and the object deleted after it, so
                    // handleDmaInterrupt() no longer finds the channel once it is being destroyed.
                    channels_[i] = nullptr;
                }
                break;
            }
        }
    }
    // Another user of the shared channel still has it.
    if (last) {
        delete channel;
    }
}

void VornexDmaChannelFactoryInterrupt::handleDmaInterrupt(uint32_t channel, uint32_t statusWord)
{
    // An interrupt for an index out of range, or for a channel nobody holds, is dropped.
    if (channel < channelCount_ && channels_[channel] != nullptr) {
        channels_[channel]->onInterrupt(statusWord);
    }
}

VornexDmaChannelFactoryPolling::VornexDmaChannelFactoryPolling(const MappedAddress& bridge)
    : bridge_(bridge)
{
}

// Nothing is shared or counted: two calls for the same index give two objects, each owned by its
// caller until it is released.
VornexDmaChannel* VornexDmaChannelFactoryPolling::getChannel(uint32_t channel, tStatus& status)
{
    auto* built = new (status, 1) VornexDmaChannelPolling(bridge_, channel, status);
    if (built != nullptr && status.isFatal()) {
        delete built;
        return nullptr;
    }
    return built;
}

void VornexDmaChannelFactoryPolling::releaseChannel(VornexDmaChannel* channel)
{
    // No other user can hold this object, so it goes at once; null is harmless to delete.
    delete channel;
}

} // namespace zqkfp
