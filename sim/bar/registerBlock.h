// A block of 32-bit registers of the simulated module inside BAR 0, with the access semantics of
// the hardware: read-only and write-only registers, status bits that writes leave alone, strobe
// bits that clear themselves once the module has acted on them, and handshakes that finish after
// a configurable number of reads of the register a driver polls (or never, as a fault).
#ifndef ZQ_SIM_REGISTERBLOCK_H
#define ZQ_SIM_REGISTERBLOCK_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "bar/bar0.h"

namespace sim {

// How a handshake of the module ends.
struct Handshake {
    bool completes = true;  // false: the module never finishes it
    uint32_t slowReads = 0; // reads of the polled register that still see it unfinished
};

class RegisterBlock {
public:
    struct Register {
        uint32_t offset;    // in the block
        uint32_t reset;     // value after power-up
        uint32_t writeMask; // bits a write changes; the others (status bits) stay as they are
        uint32_t strobes;   // bits the module clears again right after a write set them
        bool readable;      // a write-only register reads 0
    };
    // Called after a write has been stored: the value written and the register before it.
    using WriteHook = std::function<void(uint32_t written, uint32_t before)>;

    // The block's handlers are installed into the BAR; the block must not be used by the BAR
    // (no access may reach it) once it is destroyed.
    RegisterBlock(Bar0& bar, uint64_t base, const std::vector<Register>& registers);
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    uint64_t base() const { return base_; }

    // The module's side: the register as the module holds it (not logged, no semantics).
    uint32_t value(uint32_t offset) const;
    void setValue(uint32_t offset, uint32_t value);
    void setBits(uint32_t offset, uint32_t mask, bool on);
    // Restores every register to its reset value and drops pending handshakes.
    void resetAll();

    void onWrite(uint32_t offset, WriteHook hook);
    // A register whose reads show a separate status word instead of what was written (two
    // registers at one address: a write-only one and a read-only one).
    void splitRead(uint32_t offset, uint32_t readValue);
    uint32_t readSide(uint32_t offset) const;
    void setReadSide(uint32_t offset, uint32_t value);
    void setReadSideBits(uint32_t offset, uint32_t mask, bool on);

    // Sets and clears bits of the polled register when the handshake finishes: at once when it
    // has no slow reads, else at the read after them; never when it does not complete. A new
    // schedule on a register replaces the one pending there.
    void schedule(uint32_t polled, uint32_t setMask, uint32_t clearMask,
                  const Handshake& handshake);
    bool pending(uint32_t polled) const;

    // Counts of bus accesses per register (reads as the driver made them, writes likewise).
    uint64_t reads(uint32_t offset) const;
    uint64_t writes(uint32_t offset) const;

private:
    struct State {
        Register layout{};
        uint32_t value = 0;
        bool split = false;
        uint32_t readValue = 0;
        WriteHook hook;
        uint64_t reads = 0;
        uint64_t writes = 0;
    };
    struct Pending {
        uint32_t setMask;
        uint32_t clearMask;
        uint32_t remaining;
    };

    State& state(uint32_t offset);
    const State& state(uint32_t offset) const;
    uint32_t busRead(uint32_t offset);
    void busWrite(uint32_t offset, uint32_t value);

    mutable std::recursive_mutex lock_;
    uint64_t base_;
    std::map<uint32_t, State> registers_;
    std::map<uint32_t, Pending> pending_;
};

} // namespace sim

#endif
