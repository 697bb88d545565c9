// The personality's register port at BAR 0 + 0x82000: 32-bit registers through which the driver
// sends four-word instructions that the personality executes against its subsystems (the
// directory and the components' register files). Present while the FPGA holds a personality whose
// image carries a profile; reads 0 and ignores writes otherwise. Every committed instruction is
// decoded into a log; fault switches make credits, completions, resets and the directory lock
// fail the way the hardware would.
#ifndef ZQ_SIM_PERSONALITY_REGISTERPORTBLOCK_H
#define ZQ_SIM_PERSONALITY_REGISTERPORTBLOCK_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bar/bar0.h"
#include "fpga/fpgaImage.h"
#include "personality/subsystems.h"

namespace sim {

class RegisterPortBlock {
public:
    static constexpr uint64_t kOffset = 0x82000;
    static constexpr uint64_t kSize = 0x1000;
    static constexpr uint32_t kSignature = 0x78759;
    enum : uint32_t {
        kRegSignature = 0x00,
        kRegVersion = 0x04,
        kRegOldest = 0x08,
        kRegScratch = 0x0C,
        kRegWord0 = 0x10,
        kRegWord1 = 0x14,
        kRegWord2 = 0x18,
        kRegWord3 = 0x1C,
        kRegResponseHigh = 0x20,
        kRegResponseLow = 0x24,
        kRegControl = 0x28,
        kRegStatus = 0x2C,
        kRegFreeSlots = 0x30,
    };
    static constexpr uint32_t kDone = 1, kError = 2, kWide = 4, kFault = 8;
    static constexpr uint32_t kControlReset = 1, kControlResetBusy = 2;

    // One committed instruction as the block decoded it, with where it went and how it ended.
    struct Instruction {
        uint8_t subsystem = 0;
        uint32_t address = 0;
        uint64_t data = 0;
        bool read = false;
        bool acknowledged = false;
        uint64_t response = 0; // what 0x20 and 0x24 hold afterwards
        uint32_t status = 0;   // what 0x2C shows once complete (0: never completes)
        Subsystems::Target target;
    };

    // How one instruction ends instead of by executing it.
    struct Outcome {
        enum class Kind { Error, Fault, NeverDone, Respond } kind = Kind::Error;
        uint64_t response = 0; // Error and Respond: the response registers
        bool wide = false;     // Error and Respond: bit 2 of the status
    };

    explicit RegisterPortBlock(Bar0& bar);
    ~RegisterPortBlock();
    RegisterPortBlock(const RegisterPortBlock&) = delete;
    RegisterPortBlock& operator=(const RegisterPortBlock&) = delete;

    // Called when the FPGA is programmed (with the image's profile, or none) and cleared. A
    // download starts from a fresh block: latches, credits, log and the directory lock.
    void load(const std::optional<image::Profile>& profile);
    void clear() { load(std::nullopt); }
    bool present() const;

    // The directory and the components' register files (take the BAR's model lock around use
    // while the driver runs).
    Subsystems& subsystems() { return subsystems_; }

    std::vector<Instruction> instructions() const;
    void clearInstructions();
    std::vector<std::string> violations() const; // protocol breaches by the driver
    uint64_t blockResets() const;

    // ---- fault switches
    void setSignature(uint32_t signature);
    void setVersions(uint32_t version, uint32_t oldest);
    void setCapacity(uint32_t slots);          // free slots after a reset (default 4)
    void setCreditsNeverFreed(bool never);     // executed instructions keep their slot
    void setCompletionNeverComes(bool never);  // no instruction ever completes
    void setCompletionLatency(uint32_t polls); // status reads that still see it running
    // The nth instruction committed from now (1 = the next) ends as the outcome says.
    void failInstruction(uint64_t nth, const Outcome& outcome);
    void setResetBusyReads(uint32_t reads); // control reads that show the reset running
    void setResetNeverFinishes(bool never);

private:
    uint64_t read(uint64_t offset, unsigned width);
    void write(uint64_t offset, unsigned width, uint64_t value);
    void commit(uint32_t word3);
    void resetBlock();

    Bar0& bar_;
    Subsystems subsystems_;
    bool present_ = false;
    uint32_t signature_ = kSignature;
    uint32_t version_ = 1;
    uint32_t oldest_ = 1;
    uint32_t scratch_ = 0;
    uint32_t words_[3] = {0, 0, 0};
    uint64_t response_ = 0;
    uint32_t status_ = 0;
    uint32_t capacity_ = 4;
    uint32_t freeSlots_ = 4;
    bool creditsNeverFreed_ = false;
    bool completionNeverComes_ = false;
    uint32_t latency_ = 0;
    uint32_t pollsLeft_ = 0;
    bool completionPending_ = false;
    uint32_t pendingStatus_ = 0;
    uint64_t committed_ = 0;
    std::map<uint64_t, Outcome> failures_; // by instruction number
    uint32_t resetBusyReads_ = 1;
    bool resetNeverFinishes_ = false;
    uint32_t resetReadsLeft_ = 0;
    bool resetRunning_ = false;
    uint64_t blockResets_ = 0;
    std::vector<Instruction> log_;
    std::vector<std::string> violations_;
};

} // namespace sim

#endif
