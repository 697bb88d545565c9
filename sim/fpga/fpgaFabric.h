// The FPGA of the simulated module as its register window (BAR 0 + 0x80000) shows it: empty until
// the configuration engine programs it with a synthetic image, then the personality that image
// names (its common registers, register presets, host-memory-buffer block, register port, DMA
// FIFOs and user-interrupt block). Programming and clearing restart everything the FPGA holds:
// its board registers and every block of the personality start from their reset values.
#ifndef ZQ_SIM_FPGA_FABRIC_H
#define ZQ_SIM_FPGA_FABRIC_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "bar/bar0.h"
#include "board/boardFpga.h"
#include "businterface/busInterfaceChip.h"
#include "fpga/fpgaFifos.h"
#include "fpga/fpgaImage.h"
#include "fpga/fpgaUserInterrupts.h"
#include "fpga/hostMemoryBuffer.h"
#include "personality/registerPortBlock.h"

namespace sim {

class FpgaFabric {
public:
    static constexpr uint64_t kWindowOffset = 0x80000;
    // The personality's status word in the window: 0 while a personality runs cleanly, all ones
    // while the FPGA holds none.
    static constexpr uint32_t kStatusWordOffset = 0x5FFF8;

    // The board registers are the FPGA's too; its FIFOs move data through the chip's channels.
    FpgaFabric(Bar0& bar, BusInterfaceChip& chip, BoardFpga& board);
    FpgaFabric(const FpgaFabric&) = delete;
    FpgaFabric& operator=(const FpgaFabric&) = delete;

    // Called by the configuration engine.
    void load(const image::Personality& personality);
    void clear();

    std::optional<image::Personality> personality() const;
    bool inReset() const;

    // Fault switch: the reset bit never clears.
    void setNeverLeavesReset(bool never);
    // Fault switch: the status word's successive reads while a personality is loaded (the last
    // one repeats; empty: 0). A download keeps it.
    void setStatusWords(std::vector<uint32_t> words);
    uint64_t statusWordReads() const;

    // The personality's host-memory-buffer block (absent unless the image has one).
    HostMemoryBufferBlock& hostMemoryBuffer() { return hostMemoryBuffer_; }
    // The personality's register port and the subsystems behind it (absent unless the image
    // carries a profile).
    RegisterPortBlock& registerPort() { return registerPort_; }
    // The personality's DMA FIFOs and user-interrupt block (those the image names).
    FpgaFifos& fifos() { return fifos_; }
    FpgaUserInterrupts& userInterrupts() { return userInterrupts_; }

private:
    void installHandlers(uint32_t offset);
    uint64_t readRegister(uint32_t offset, unsigned width);
    uint32_t readStatusWord();
    void writeRegister(uint32_t offset, unsigned width, uint64_t value);
    bool inResetLocked() const;

    Bar0& bar_;
    BoardFpga& board_;
    mutable std::mutex lock_;
    std::optional<image::Personality> personality_;
    std::set<uint32_t> handled_;
    uint32_t signatureIndex_ = 0;
    bool resetHeld_ = false; // written 1, not yet released by its delay
    uint64_t resetReleaseAtNs_ = 0;
    bool neverLeavesReset_ = false;
    std::vector<uint32_t> statusWords_;
    uint64_t statusWordReads_ = 0;
    HostMemoryBufferBlock hostMemoryBuffer_;
    RegisterPortBlock registerPort_;
    FpgaFifos fifos_;
    FpgaUserInterrupts userInterrupts_;
};

} // namespace sim

#endif
