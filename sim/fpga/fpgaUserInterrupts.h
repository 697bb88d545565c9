// The personality's user-interrupt block in the FPGA window, where the programmed image puts it
// (absent while the FPGA is empty or the image names none; the module's own registers win over
// it): enable (+0), mask (+8) and status (+12, one bit per user interrupt, write 1 to clear).
// Every programming and clearing of the FPGA restarts it with all three 0; its records stay. The
// block asks the bus-interface chip for one FPGA status word (bit 9) each time its output goes
// active: enabled, and a status bit set under the mask, after neither held. Status bits stay set
// until they are written back, so the output is a level: a mask written over a bit still pending
// raises the word again.
#ifndef ZQ_SIM_FPGA_USER_INTERRUPTS_H
#define ZQ_SIM_FPGA_USER_INTERRUPTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bar/bar0.h"
#include "businterface/busInterfaceChip.h"

namespace sim {

class FpgaUserInterrupts {
public:
    static constexpr uint32_t kEnable = 0;
    static constexpr uint32_t kMask = 8;
    static constexpr uint32_t kStatus = 12;
    static constexpr uint32_t kFpgaWord = 0x200;

    FpgaUserInterrupts(Bar0& bar, BusInterfaceChip& chip);
    ~FpgaUserInterrupts();
    FpgaUserInterrupts(const FpgaUserInterrupts&) = delete;
    FpgaUserInterrupts& operator=(const FpgaUserInterrupts&) = delete;

    // Called by the FPGA when it is programmed (the block's offset in the FPGA window, or none)
    // and cleared.
    void load(std::optional<uint32_t> windowOffset);
    void clear();
    bool present() const;

    // The personality's logic fires user interrupts (nothing without a block).
    void raise(uint32_t bits);

    uint32_t enable() const;
    uint32_t mask() const;
    uint32_t status() const;
    uint64_t wordsRaised() const; // FPGA status words asked of the chip
    std::vector<uint32_t> maskWrites() const;

private:
    uint64_t read(uint64_t offset, unsigned width);
    void write(uint64_t offset, unsigned width, uint64_t value);
    void update(); // under the model lock
    void remove(); // under the model lock

    Bar0& bar_;
    BusInterfaceChip& chip_;
    bool placed_ = false;
    uint64_t base_ = 0; // in BAR 0
    uint32_t enable_ = 0;
    uint32_t mask_ = 0;
    uint32_t status_ = 0;
    bool active_ = false;
    uint64_t words_ = 0;
    std::vector<uint32_t> maskWrites_;
};

} // namespace sim

#endif
