// The module's bus-interface chip at the start of BAR 0: chip parameters, the interrupt unit with
// its status queue and status ring, and DMA channels whose engine walks the chunky-link
// descriptor lists in host memory and moves bytes between host memory and an FPGA-side FIFO.
// Host memory is reached only through the stand-in's bus (tokstub::bus), so every access to an
// unmapped bus address or in the wrong direction is logged there. Faults of the list format or of
// the register protocol are logged here; each counts as an outstanding "chip violation".
#ifndef ZQ_SIM_BUSINTERFACECHIP_H
#define ZQ_SIM_BUSINTERFACECHIP_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bar/bar0.h"

namespace sim {

struct ChipParameters {
    unsigned channelsLog2 = 2;        // 2^c channels
    unsigned blockLog2 = 12;          // a channel's register block is 2^s bytes
    unsigned linkLog2 = 12;           // descriptor links are 2^L bytes
    uint32_t channelBlocks = 0x10000; // offset of channel 0's block in BAR 0
    uint32_t parametersWord() const
    {
        return (channelsLog2 & 15) << 20 | (blockLog2 & 15) << 16 | (linkLog2 & 15) << 12;
    }
};

namespace chip {
constexpr uint64_t kParameters = 0x0C;
constexpr uint64_t kChannelBlocks = 0x1C;
constexpr uint64_t kInterruptControl = 0x5C;
constexpr uint64_t kInterruptStatus = 0x60;
constexpr uint64_t kInterruptQueue = 0x68;
constexpr uint64_t kRingControl = 0x3B4;
constexpr uint64_t kRingAddress = 0x3B8;
constexpr uint64_t kRingCells = 0x3C0;
// Channel block.
constexpr uint64_t kFirstLinkAddress = 0x48;
constexpr uint64_t kFirstLinkSize = 0x50;
constexpr uint64_t kControl = 0x54;
constexpr uint64_t kCommand = 0x58;
constexpr uint64_t kChannelStatus = 0x60;
constexpr uint64_t kCountThreshold = 0x90;
constexpr uint64_t kTransferCount = 0xA0;
// Channel status bits.
constexpr uint32_t kLinkReady = 0x4000;
constexpr uint32_t kStopped = 0x8000;
constexpr uint32_t kAborted = 0x04000000;
constexpr uint32_t kHostMemoryError = 0x08000000;
// Status words.
constexpr uint32_t kWordDMA = 0x10000000;
constexpr uint32_t kWordCount = 0x02000000;
constexpr uint32_t kWordMore = 0x40000000;
constexpr uint32_t kEnableCount = 0x02000000; // in the channel control register
constexpr uint32_t kEnablesMask = 0x0F00B000;
} // namespace chip

// One descriptor as the channel fetched it.
struct Descriptor {
    bool immediate = false;
    uint64_t busAddress = 0; // data descriptors
    uint32_t count = 0;
    uint32_t pattern = 0;   // immediate descriptors: the replicated pattern
    uint32_t widthCode = 0; // immediate descriptors: bits 28..27
    bool operator==(const Descriptor& other) const
    {
        return immediate == other.immediate && busAddress == other.busAddress &&
               count == other.count && pattern == other.pattern && widthCode == other.widthCode;
    }
};

// A descriptor list read from host memory as the channel reads it.
struct WalkedList {
    bool valid = false;
    std::string error;
    bool ring = false;               // closes on its first link
    std::vector<uint64_t> links;     // bus address of each link, in order
    std::vector<uint32_t> linkSizes; // used size of each link
    std::vector<uint32_t> linkFlags;
    std::vector<Descriptor> descriptors; // one pass
};

// FPGA to host (the device writes host memory) or host to FPGA (it reads host memory).
enum class Direction { ToHost, FromHost };

class BusInterfaceChip {
public:
    explicit BusInterfaceChip(Bar0& bar, ChipParameters parameters = {});
    ~BusInterfaceChip();
    BusInterfaceChip(const BusInterfaceChip&) = delete;
    BusInterfaceChip& operator=(const BusInterfaceChip&) = delete;

    // Starts over as a chip with other parameters (what the driver finds in 0x0C and 0x1C).
    void reconfigure(ChipParameters parameters);
    const ChipParameters& parameters() const { return parameters_; }
    unsigned channelCount() const { return 1u << parameters_.channelsLog2; }
    uint64_t channelBlock(unsigned channel) const; // offset in BAR 0
    uint32_t linkSize() const { return 1u << parameters_.linkLog2; }

    // ---- Interrupt unit
    // A source reports a status word; it is delivered through the queue or the ring.
    void raise(uint32_t word);
    void raise(const std::vector<uint32_t>& burst); // several words at once
    bool masked() const;
    bool pending() const;
    uint32_t configurationWord() const; // the last enable configuration written
    void setRemoved(bool removed);      // a removed device reads all ones
    bool ringActive() const;
    uint32_t ringEntries() const;
    uint64_t ringAddress() const;
    uint64_t interruptsAsserted() const; // times the interrupt line went active
    // Called (under the chip's lock) whenever the interrupt line goes active; it must only
    // signal, the service routine runs elsewhere.
    void setInterruptLine(std::function<void()> line);

    // ---- DMA channels
    void setDirection(unsigned channel, Direction direction);
    // The bytes an FPGA-side source delivers at each stream position.
    static uint8_t sourceByte(unsigned channel, uint64_t position);
    std::vector<uint8_t> sink(unsigned channel) const; // what host-to-FPGA transfers delivered
    bool running(unsigned channel) const;
    uint32_t channelStatus(unsigned channel) const;
    uint64_t transferCount(unsigned channel) const;
    WalkedList walked(unsigned channel) const; // the list fetched at the last start
    // Moves up to maxBytes on a running channel and returns how many moved; a list with a last
    // link ends the transfer, and a fault stops the channel.
    uint64_t run(unsigned channel, uint64_t maxBytes);

    // Reads a list from host memory as a channel would at start, checking its format.
    WalkedList walk(uint64_t firstLinkAddress, uint32_t firstLinkSize) const;

    // ---- The FPGA side of a channel (its FIFO) and fault switches
    // Where the FPGA-side source continues (sourceByte's position), e.g. after the FIFO's clear.
    void setStreamPosition(unsigned channel, uint64_t position);
    void clearSink(unsigned channel);
    // The FPGA side ended the transfer: the channel stops as after a stop command.
    void endTransfer(unsigned channel);
    // The channel fails to reach host memory now: it stops with the host-memory error.
    void failHostMemory(unsigned channel);
    struct ChannelFaults {
        bool linkNeverReady = false;      // a start never reports its link ready (nothing moves)
        bool neverReportsStopped = false; // the command register never shows the stop
    };
    void setChannelFaults(unsigned channel, ChannelFaults faults);
    // Called after the chip took a write to a channel's control or command register (under the
    // chip's lock, on the writing thread): a test acts at that exact point of the driver's work.
    void setChannelWriteHook(
        std::function<void(unsigned channel, uint64_t offset, uint32_t value)> hook);

    std::vector<std::string> violations() const;
    void clearViolations();

    // The PCI function the chip is on: its DMA reaches host memory as that function's.
    void setPciHandle(uint64_t pciHandle) { pciHandle_.store(pciHandle); }

private:
    struct Channel {
        Direction direction = Direction::ToHost;
        uint32_t control = 0;
        uint32_t status = 0;
        bool running = false;
        bool armed = false;
        uint64_t threshold = 0;
        uint64_t count = 0;
        uint64_t position = 0; // stream position of the FPGA side
        WalkedList list;
        size_t next = 0;     // descriptor being worked on
        uint64_t offset = 0; // bytes of it already moved
        std::vector<uint8_t> sink;
        ChannelFaults faults;
    };

    void uninstall();
    void violation(const std::string& what);
    uint64_t chipRead(uint64_t offset, unsigned width);
    void chipWrite(uint64_t offset, unsigned width, uint64_t value);
    void channelWrite(unsigned index, uint64_t offset, unsigned width, uint64_t value);
    uint32_t channelRead(unsigned index, uint64_t offset, unsigned width);
    void startChannel(unsigned index);
    void stopChannel(unsigned index, uint32_t statusBits);
    void setCount(unsigned index, uint64_t count);
    void checkCountInterrupt(unsigned index);
    bool pendingLocked() const;
    void deliver();
    void assertLine();

    Bar0& bar_;
    ChipParameters parameters_;
    std::vector<uint64_t> handled_;
    std::vector<Channel> channels_;
    std::deque<uint32_t> queue_;
    bool masked_ = true;
    bool removed_ = false;
    uint32_t configuration_ = 0;
    bool ringActive_ = false;
    bool ringStarted_ = false;
    bool batchOutstanding_ = false;
    uint32_t ringEntries_ = 0;
    uint64_t ringAddress_ = 0;
    uint64_t asserted_ = 0;
    std::function<void()> line_;
    std::function<void(unsigned, uint64_t, uint32_t)> channelWriteHook_;
    std::vector<std::string> violations_;
    std::atomic<uint64_t> pciHandle_{0};
};

} // namespace sim

#endif
