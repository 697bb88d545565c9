// The personality's command components with behaviour of their own: the time-to-digital
// measurement unit, the PXI trigger routing matrix and the multi-record acquisition block.
#ifndef ZQ_SIM_PERSONALITY_COMMANDCOMPONENTS_H
#define ZQ_SIM_PERSONALITY_COMMANDCOMPONENTS_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "personality/subsystems.h"

namespace sim {

// UID 108. Writing 1 to register 1 starts a measurement, which finishes a delay later on the
// stand-in's clock (register 2 then reads 1); writing 1 to register 0 clears it. Registers 3 to 5
// hold the results and 6 to 9 the capabilities (the module's side sets them).
class TimeToDigital : public Component {
public:
    static constexpr uint64_t kDefaultDelayUs = 2000;

    explicit TimeToDigital(const image::ProfileNode& node) : Component(node) {}

    bool read(uint64_t index, uint64_t& value) override;
    bool write(uint64_t index, uint64_t value) override;

    // ---- fault switches
    void setDelayUs(uint64_t us) { delayUs_ = us; }
    void setNeverFinishes(bool never) { neverFinishes_ = never; }

    uint64_t starts() const { return starts_; }
    uint64_t clears() const { return clears_; }

private:
    bool running_ = false;
    uint64_t startedNs_ = 0;
    uint64_t delayUs_ = kDefaultDelayUs;
    bool neverFinishes_ = false;
    uint64_t starts_ = 0;
    uint64_t clears_ = 0;
};

// UID 103. The indices the matrix's own map defines (0 and 3 to 12, 32) are its registers:
// status, scratch, a write-only register, line counts, matrix version, oldest version and id,
// flags. Every other index up to 2050 is the route register of that destination terminal; its
// writes are logged.
class RoutingMatrix : public Component {
public:
    static constexpr uint64_t kLastTerminal = 2050;
    // What the matrix reports unless a test changes it (valid for the driver's definition).
    static constexpr uint64_t kLineCounts[4] = {16, 8, 8, 8}; // registers 5, 6, 7, 12
    static constexpr uint64_t kMatrixVersion = 1;
    static constexpr uint64_t kMatrixOldest = 1;
    static constexpr uint64_t kMatrixId = 1;

    explicit RoutingMatrix(const image::ProfileNode& node);

    bool read(uint64_t index, uint64_t& value) override;
    bool write(uint64_t index, uint64_t value) override;

    // Route writes in order: {destination, value}.
    const std::vector<std::pair<uint64_t, uint64_t>>& routeWrites() const { return routes_; }
    uint64_t route(uint64_t destination) const { return value(destination); }

private:
    static bool isMatrixRegister(uint64_t index);

    std::vector<std::pair<uint64_t, uint64_t>> routes_;
};

// UID 100. Capability registers that pass every check of the driver (a memory of 2^30 bytes,
// four samples per position, one sample per word, an alignment of 16); register 2 takes the
// commands (1 reset, 2 initiate, 4 abort, 8 sample number, 16 prepare, 32 record settings);
// register 10 shows bit 2 while the acquisition is idle and bit 0 once a write overflow was
// raised, latched until the reset command.
class MultiRecordAcquisition : public Component {
public:
    explicit MultiRecordAcquisition(const image::ProfileNode& node);

    bool read(uint64_t index, uint64_t& value) override;
    bool write(uint64_t index, uint64_t value) override;

    // ---- fault switches
    void raiseWriteOverflow() { overflow_ = true; }

    // The commands in order.
    const std::vector<uint64_t>& commands() const { return commands_; }

private:
    bool idle_ = true;
    bool overflow_ = false;
    std::vector<uint64_t> commands_;
};

// The component model for a node of the profile.
std::unique_ptr<Component> makeComponent(const image::ProfileNode& node);

} // namespace sim

#endif
