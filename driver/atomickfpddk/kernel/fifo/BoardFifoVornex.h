// The board side of a DMA FIFO: the handshake with the FPGA FIFO's registers (control +0, status
// +4, credit +8) and a Vornex DMA channel running a ring-shaped descriptor list over the locked
// user buffer.
#ifndef ZQKFP_BOARD_FIFO_VORNEX_H
#define ZQKFP_BOARD_FIFO_VORNEX_H

#include <stdint.h>

#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/vornexSGL.h"

namespace zqkfp {

// The kit's FIFO codes.
constexpr int64_t kStatusFifoOwnedElsewhere = -63082;
constexpr int64_t kStatusFifoNotRunning = nZQVELD000::kStatusNotCommitted;
constexpr int64_t kStatusFifoRunning = -61499;
constexpr int64_t kStatusFifoNotConfigured = -61252;
constexpr int64_t kStatusFifoBufferTooLarge = -61072;
constexpr int64_t kStatusFifoUnknownMode = -63196;

namespace nFifoRegister {
constexpr uint32_t kControl = 0;
constexpr uint32_t kStatus = 4;
constexpr uint32_t kCredit = 8;
constexpr uint32_t kBlockSize = 12;
constexpr uint32_t kControlReset = 1;
constexpr uint32_t kControlEnable = 2;
constexpr uint32_t kControlDisable = 4;
constexpr uint32_t kControlClear = 16;
constexpr uint32_t kControlCredits = 0x200;
constexpr uint32_t kControlFinalGrant = 0x400;
constexpr uint32_t kStatusResetDone = 1;
constexpr uint32_t kStatusDisabled = 2;
} // namespace nFifoRegister

enum : uint8_t {
    kFifoToHost = 0,
    kFifoFromHost = 1,
};

class BoardFifoVornex {
public:
    // direction: 0 FPGA to host, 1 host to FPGA (-52005 otherwise).
    BoardFifoVornex(uint32_t channel, uint32_t direction, nZQVELD000::tDMAConfiguration& dma,
                    volatile uint8_t* fifoRegisters, uint32_t linkSize,
                    VornexDmaChannelFactoryInterrupt& channels, nZQVELDS100::tStatus& status);
    virtual ~BoardFifoVornex();
    BoardFifoVornex(const BoardFifoVornex&) = delete;
    BoardFifoVornex& operator=(const BoardFifoVornex&) = delete;

    // Maps the buffer for the channel and builds the ring over it; null unmaps.
    virtual void setBuffer(const nZQVELD000::tPageList* pageList, nZQVELDS100::tStatus& status);
    virtual void start(nZQVELDS100::tStatus& status);
    virtual void stop(nZQVELDS100::tStatus& status);
    // Toward the host: the transfer count once it reaches bytes. From the host: how far the
    // host may fill the stream (transfer count plus the buffer size), waiting only when that is
    // not yet bytes.
    virtual uint64_t acquire(uint64_t bytes, uint32_t timeoutMs, uint8_t& timedOut,
                             nZQVELDS100::tStatus& status);
    virtual void release(uint64_t bytes, nZQVELDS100::tStatus& status);
    // 1: one grant without limit in place of credits; 2: credits.
    virtual void setMode(uint32_t mode, nZQVELDS100::tStatus& status);
    virtual void abort(int32_t code);
    virtual void clearAbort();

    uint64_t bufferSize() const { return bufferSize_; }
    uint8_t direction() const { return direction_; }
    VornexDmaChannel* channel() const { return channel_; }
    const nZQVELD000::tVornexSGL& descriptorList() const { return list_; }

private:
    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);
    bool waitForFifoStatus(uint32_t bit);
    void startChannel(nZQVELDS100::tStatus& status);
    void unmapBuffer();

    VornexDmaChannelFactoryInterrupt& channels_;
    VornexDmaChannel* channel_;
    volatile uint8_t* registers_;
    uint64_t bufferSize_;
    nZQVELD000::tVornexSGL list_;
    nZQVELD000::tStandardDMAMap map_;
    uint8_t direction_;
    uint8_t modeOne_;
    uint8_t finalGrantWritten_;
    uint64_t released_;
};

class BoardFifoFactoryVornex {
public:
    // The link size comes from the chip's parameters (0 without a bridge mapping).
    BoardFifoFactoryVornex(nZQVELD000::tDMAConfiguration& dma, const MappedAddress& fpgaWindow,
                           const MappedAddress* bridge, VornexDmaChannelFactoryInterrupt& channels);
    virtual ~BoardFifoFactoryVornex() {}
    BoardFifoFactoryVornex(const BoardFifoFactoryVornex&) = delete;
    BoardFifoFactoryVornex& operator=(const BoardFifoFactoryVornex&) = delete;

    // The FIFO's register block must lie inside the FPGA window (-52005).
    virtual BoardFifoVornex* createBoardFifo(uint32_t channel, uint32_t fifoRegisterOffset,
                                             uint32_t direction, nZQVELDS100::tStatus& status);
    virtual void destroyBoardFifo(BoardFifoVornex* fifo);
    // Whether a FIFO register block at this offset lies inside the FPGA window.
    bool fitsInWindow(uint32_t fifoRegisterOffset) const;
    // Whether a FIFO of this number can be built: a channel of that index and its block inside
    // the window.
    bool canHost(uint32_t channel, uint32_t fifoRegisterOffset) const;

    uint32_t linkSize() const { return linkSize_; }

private:
    nZQVELD000::tDMAConfiguration& dma_;
    const MappedAddress& fpgaWindow_;
    uint32_t linkSize_;
    VornexDmaChannelFactoryInterrupt& channels_;
};

} // namespace zqkfp

#endif
