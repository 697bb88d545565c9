// The Vornex bus-interface chip at the start of BAR 0: its DMA channels and its interrupt unit,
// which reports through a status register and queue or through a status ring in host memory.
#ifndef ZQVELD_VORNEX_H
#define ZQVELD_VORNEX_H

#include <stdint.h>

#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/vornexSGL.h"

namespace nZQVELD000 {

// BAR 0's kernel mapping.
struct tVornexRegisters {
    volatile uint8_t* base;
    uint64_t size;
};

namespace nVornexRegister {
// Chip registers (offsets in BAR 0).
constexpr uint64_t kParameters = 0x0C;       // bits 23..20 log2 channels, 19..16 log2 block
constexpr uint64_t kChannelBlocks = 0x1C;    // offset of channel 0's register block
constexpr uint64_t kInterruptControl = 0x5C; // read: bit 31 pending, bit 0 ring active
constexpr uint64_t kInterruptStatus = 0x60;  // bit 31 pending
constexpr uint64_t kInterruptQueue = 0x68;   // next status word
constexpr uint64_t kRingControl = 0x3B4;
constexpr uint64_t kRingAddress = 0x3B8; // 64-bit
constexpr uint64_t kRingCells = 0x3C0;   // 8 x 64-bit, cleared when the ring is armed
constexpr uint32_t kRingCellCount = 8;

constexpr uint32_t kInterruptEnable = 0x54000500u;
constexpr uint32_t kInterruptMask = 0x40000000u;
constexpr uint32_t kInterruptReenable = 0x80000000u;
constexpr uint32_t kInterruptReenableRing = 0x80000001u;
constexpr uint32_t kInterruptRingStarted = 1;
constexpr uint32_t kInterruptPending = 0x80000000u;
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
constexpr uint32_t kRingOn = 0x10000;

// Channel block registers (offsets in the block).
constexpr uint64_t kChannelParameter20 = 0x20; // 64-bit
constexpr uint64_t kChannelParameter28 = 0x28; // 64-bit
constexpr uint64_t kChannelParameter30 = 0x30;
constexpr uint64_t kChannelParameter34 = 0x34;
constexpr uint64_t kFirstLinkAddress = 0x48; // 64-bit
constexpr uint64_t kFirstLinkSize = 0x50;
constexpr uint64_t kChannelControl = 0x54;
constexpr uint64_t kChannelCommand = 0x58;
constexpr uint64_t kCountThreshold = 0x90; // 64-bit
constexpr uint64_t kTransferCount = 0xA0;  // 64-bit
constexpr uint64_t kChannelRegisterEnd = kTransferCount + 8;

constexpr uint32_t kControlReset = 1;
constexpr uint32_t kControlRun = 2;
constexpr uint32_t kControlKeepForEnables = 0xF0FF4FFFu;
constexpr uint32_t kControlKeepForConfiguration = 0xFF00F7FFu;
constexpr uint32_t kCommandStart = 1;
constexpr uint32_t kCommandStartVariant = 5;
constexpr uint32_t kCommandStop = 2;
constexpr uint32_t kCommandArmCount = 0x2000000u;
constexpr uint32_t kStatusChannelStopped = 0x0C008000u;
} // namespace nVornexRegister

class tVornexDMAChannel {
public:
    // Finds the channel's block from the chip parameters and resets the channel.
    tVornexDMAChannel(const tVornexRegisters& chip, uint32_t index, nZQVELDS100::tStatus& status);
    tVornexDMAChannel(volatile uint8_t* block, uint64_t blockSize, uint32_t index);
    virtual ~tVornexDMAChannel() {}
    tVornexDMAChannel(const tVornexDMAChannel&) = delete;
    tVornexDMAChannel& operator=(const tVornexDMAChannel&) = delete;

    virtual void deactivate(); // stop
    virtual void reactivate(); // reset
    virtual void onInterrupt(uint32_t statusWord);

    void reinitialize(volatile uint8_t* block, uint64_t blockSize);
    void resetChannel();
    void setInterruptEnables(uint32_t mask);
    void start(const tVornexSGLFirstLink& firstLink, bool variant);
    uint64_t getTransferCount();
    void armCountInterrupt(uint64_t threshold);
    void configure(uint32_t mask, uint32_t parameter30, uint64_t parameter20, uint32_t parameter34,
                   uint64_t parameter28);

    bool isRunning() const { return running_.load() != 0; }
    uint32_t index() const { return index_; }
    volatile uint8_t* block() const { return block_; }
    uint64_t blockSize() const { return blockSize_; }

private:
    uint32_t read32(uint64_t offset);
    void write32(uint64_t offset, uint32_t value);

    volatile uint8_t* block_; // null when the channel could not be located
    uint64_t blockSize_;
    tAtomic<uint32_t> running_; // cleared from the interrupt service routine
    uint32_t index_;
    uint32_t enables_;
};

// What the interrupt service routine asks of the chip's interrupt unit.
class iVornexInterruptManager {
public:
    virtual ~iVornexInterruptManager() {}
    virtual void deactivate() = 0;
    virtual void reactivate() = 0;
    virtual bool recognizeInterrupt() = 0;
    virtual void setInterruptEnables(uint32_t flags) = 0;
    virtual uint32_t dequeueInterrupt() = 0; // 0 when nothing is left
    virtual void acknowledgeInterrupts() = 0;

    // The interrupt-control word for an enable mask (0x200 FPGA, 0x800 board, bits 24 and 25).
    static uint32_t interruptControlWord(uint32_t flags);
};

// Status from the interrupt status register and status queue.
class tVornexInterruptManager : public iVornexInterruptManager {
public:
    tVornexInterruptManager(const tVornexRegisters& chip, bool claimAlways);
    ~tVornexInterruptManager() override;

    void deactivate() override;
    void reactivate() override;
    bool recognizeInterrupt() override;
    void setInterruptEnables(uint32_t flags) override;
    uint32_t dequeueInterrupt() override;
    void acknowledgeInterrupts() override;

protected:
    uint32_t read32(uint64_t offset);
    void write32(uint64_t offset, uint32_t value);
    void write64(uint64_t offset, uint64_t value);

    tVornexRegisters chip_;
    uint8_t claimAlways_;
};

// Status words written by the chip into a ring in host memory.
class tVornexInterruptManagerISP : public tVornexInterruptManager {
public:
    // The ring holds (a + b) x 8 bytes: 2b status words, then the rest of the ring's area.
    tVornexInterruptManagerISP(const tVornexRegisters& chip, tDMAConfiguration& configuration,
                               uint32_t a, uint32_t b, bool claimAlways,
                               nZQVELDS100::tStatus& status);
    ~tVornexInterruptManagerISP() override;

    void deactivate() override;
    void reactivate() override;
    bool recognizeInterrupt() override;
    uint32_t dequeueInterrupt() override;
    void acknowledgeInterrupts() override;

    uint32_t entries() const { return entries_; }
    // The ring's area after its status words, and its length.
    const volatile uint8_t* ringArea() const;
    uint64_t ringAreaBytes() const { return ringBytes_ - 4ull * entries_; }

private:
    void startRing();

    tPageList ring_;
    tStandardDMAMap map_;
    volatile uint32_t* kernelAddress_;
    uint32_t entries_;
    uint32_t readIndex_;
    uint8_t active_;
    uint64_t ringBytes_;
    tDMAConfiguration* configuration_;
};

} // namespace nZQVELD000

#endif
