// The kit's DMA channels over the bus-interface chip's channel registers: waits until the
// channel's transfer count reaches a number of bytes or until the channel has stopped, and the
// abort of such waits. The interrupt variant is woken from the service routine; the polling
// variant reads the registers. Each has a factory that hands out channels by index.
#ifndef ZQKFP_VORNEX_DMA_CHANNEL_H
#define ZQKFP_VORNEX_DMA_CHANNEL_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/irq/InterruptHandlers.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/vornex.h"

namespace zqkfp {

namespace nDmaChannel {
// Registers of a channel's block beyond the platform's.
constexpr uint64_t kChannelStatus = 0x60; // CHSR
constexpr uint32_t kStatusLinkReady = 0x4000;
constexpr uint32_t kStatusHostMemoryError = 0x08000000;
constexpr uint32_t kStatusStoppedOrFailed = 0x0C008000;
// Interrupt enables and the status-word bits they produce.
constexpr uint32_t kEnablesStop = 0x4008000;
constexpr uint32_t kEnablesCount = 0x2000000;
constexpr uint32_t kWordStop = 0x4008000;
constexpr uint32_t kWordCount = 0x2000000;
} // namespace nDmaChannel

class VornexDmaChannel : public nZQVELD000::tVornexDMAChannel {
public:
    // Locates the channel's block in the bridge window and resets the channel.
    VornexDmaChannel(const MappedAddress& bridge, uint32_t channel, nZQVELDS100::tStatus& status);

    // Until the channel reports its stop; -52007 when the time-out (ms) passes first.
    virtual void waitForStop(uint32_t timeoutMs, nZQVELDS100::tStatus& status) = 0;
    // Until the transfer count reaches target or the time-out (ms, 0xFFFFFFFF: forever)
    // passes, which only timedOut reports; returns the count last read.
    virtual uint64_t waitForTransferCount(uint64_t target, uint32_t timeoutMs, uint8_t& timedOut,
                                          nZQVELDS100::tStatus& status) = 0;
    // Every wait returns the code from now on, until clearAbort.
    virtual void abort(int32_t code);
    virtual void clearAbort();
    virtual void registerInterruptCallback(IBoardDmaInterruptHandler* callback) = 0;

    uint32_t readChannelStatus();
    bool isAborted() const { return aborted_.load() != 0; }

protected:
    // Publishes the code before the flag; readers test the flag first.
    void setAborted(int32_t code);
    void reportAbort(nZQVELDS100::tStatus& status);
    // After an expired count wait: a host-memory error of the channel becomes -63150.
    void reportHostMemoryError(nZQVELDS100::tStatus& status);

    nZQVELD000::tAtomic<uint8_t> aborted_;
    nZQVELD000::tAtomic<int32_t> abortCode_;
};

class VornexDmaChannelInterrupt : public VornexDmaChannel {
public:
    enum : uint32_t { kModeNone = 0, kModeTransferCount = 1, kModeStop = 2 };

    VornexDmaChannelInterrupt(const MappedAddress& bridge, uint32_t channel,
                              InterruptManagerBase& interruptManager, nZQVELDS100::tStatus& status);

    // Interrupt context.
    void onInterrupt(uint32_t statusWord) override;
    void waitForStop(uint32_t timeoutMs, nZQVELDS100::tStatus& status) override;
    uint64_t waitForTransferCount(uint64_t target, uint32_t timeoutMs, uint8_t& timedOut,
                                  nZQVELDS100::tStatus& status) override;
    void abort(int32_t code) override;
    void registerInterruptCallback(IBoardDmaInterruptHandler* callback) override;

private:
    void setMode(uint32_t mode, uint64_t target);

    InterruptManagerBase& interruptManager_;
    nZQVELD000::tEvent event_;
    IBoardDmaInterruptHandler* callback_; // changed under the ISR lock
    uint32_t mode_;                       // changed under the ISR lock
    uint64_t threshold_;
    nZQVELD000::tAtomic<uint64_t> lastCount_;
};

class VornexDmaChannelPolling : public VornexDmaChannel {
public:
    static constexpr uint32_t kStopPollIntervalUs = 10000;

    VornexDmaChannelPolling(const MappedAddress& bridge, uint32_t channel,
                            nZQVELDS100::tStatus& status);

    void waitForStop(uint32_t timeoutMs, nZQVELDS100::tStatus& status) override;
    uint64_t waitForTransferCount(uint64_t target, uint32_t timeoutMs, uint8_t& timedOut,
                                  nZQVELDS100::tStatus& status) override;
    void registerInterruptCallback(IBoardDmaInterruptHandler*) override {}
};

// Hands out the interrupt channels by index (shared by index) and routes the DMA status words
// of the interrupt dispatch to them. A shared channel goes when its last user releases it.
class VornexDmaChannelFactoryInterrupt : public IBoardDmaInterruptHandler {
public:
    VornexDmaChannelFactoryInterrupt(const MappedAddress& bridge,
                                     InterruptManagerBase& interruptManager,
                                     nZQVELDS100::tStatus& status);
    // Frees the table; the channels belong to the FIFOs that got them.
    ~VornexDmaChannelFactoryInterrupt() override;
    VornexDmaChannelFactoryInterrupt(const VornexDmaChannelFactoryInterrupt&) = delete;
    VornexDmaChannelFactoryInterrupt& operator=(const VornexDmaChannelFactoryInterrupt&) = delete;

    // -52005 for an index at or above the chip's channel count.
    virtual VornexDmaChannel* getChannel(uint32_t channel, nZQVELDS100::tStatus& status);
    virtual void releaseChannel(VornexDmaChannel* channel);
    // Interrupt context.
    void handleDmaInterrupt(uint32_t channel, uint32_t statusWord) override;

    uint32_t channelCount() const { return channelCount_; }

private:
    const MappedAddress& bridge_;
    InterruptManagerBase& interruptManager_;
    uint32_t channelCount_;
    nZQVELD000::tGrowableArray<VornexDmaChannelInterrupt*> channels_;
    nZQVELD000::tGrowableArray<uint32_t> users_; // of each channel, changed under the ISR lock
};

// Builds a new polling channel for every request; the system does not use it.
class VornexDmaChannelFactoryPolling {
public:
    explicit VornexDmaChannelFactoryPolling(const MappedAddress& bridge);
    virtual ~VornexDmaChannelFactoryPolling() {}
    VornexDmaChannelFactoryPolling(const VornexDmaChannelFactoryPolling&) = delete;
    VornexDmaChannelFactoryPolling& operator=(const VornexDmaChannelFactoryPolling&) = delete;

    virtual VornexDmaChannel* getChannel(uint32_t channel, nZQVELDS100::tStatus& status);
    virtual void releaseChannel(VornexDmaChannel* channel);

private:
    const MappedAddress& bridge_;
};

} // namespace zqkfp

#endif
