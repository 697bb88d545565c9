// The personality's subsystems as the register port reaches them: subsystem 0 is the directory
// (the self-description of the personality, with its lock), every other number routes to the
// register files of the components the profile lists there.
#ifndef ZQ_SIM_PERSONALITY_SUBSYSTEMS_H
#define ZQ_SIM_PERSONALITY_SUBSYSTEMS_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fpga/fpgaImage.h"

namespace sim {

// A register of a component as the hardware has it. A 32-bit register keeps the low 32 bits of
// what is written; strobe bits take effect and read back 0. Reads return the register as the
// module's side set it (setValue), so a test can put bits above a 32-bit register's width.
struct RegisterLayout {
    enum class Access { ReadWrite, ReadOnly, WriteOnly };
    uint64_t index;
    unsigned width; // 32 or 64
    Access access;
    uint64_t strobes = 0;
};

// The registers of the components whose blocks are modelled, by UID; null for the others, whose
// register files take any index.
const std::vector<RegisterLayout>* layoutOf(uint16_t uid);

// One component instance's registers, addressed by index from its base. A register never written
// reads 0. With a layout, an index it does not list, a write of a read-only register and a read of
// a write-only one are refused. Components with behaviour of their own derive from it.
class Component {
public:
    explicit Component(const image::ProfileNode& node) : node_(node), layout_(layoutOf(node.uid)) {}
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const image::ProfileNode& node() const { return node_; }

    // false: the component refuses the instruction.
    virtual bool read(uint64_t index, uint64_t& value);
    virtual bool write(uint64_t index, uint64_t value);

    // The module's side (not logged, no behaviour).
    uint64_t value(uint64_t index) const;
    void setValue(uint64_t index, uint64_t value);
    // Every write the component took, in order: {index, value as written}.
    const std::vector<std::pair<uint64_t, uint64_t>>& writes() const { return writes_; }
    // Every read the component answered, in order: the indices.
    const std::vector<uint64_t>& reads() const { return reads_; }

protected:
    const RegisterLayout* registerAt(uint64_t index) const;

    std::map<uint64_t, uint64_t> registers_;

private:
    image::ProfileNode node_;
    const std::vector<RegisterLayout>* layout_;
    std::vector<uint64_t> reads_;
    std::vector<std::pair<uint64_t, uint64_t>> writes_;
};

// Subsystem 0: the directory registers, served from the profile in directory order.
class Directory {
public:
    static constexpr uint64_t kSignature = 0x6EA04;
    static constexpr uint64_t kVersionWord = 2 | uint64_t{2} << 32; // version 2, oldest 2

    void load(const image::Profile& profile);
    void clear();

    // false: the instruction fails (an unknown address, a selector out of range).
    bool read(uint64_t address, uint64_t& value, std::vector<std::string>& violations);
    bool write(uint64_t address, uint64_t value, std::vector<std::string>& violations);

    // Only the driver's release and a new download free the lock: a reset of the port's block
    // leaves it as it is.
    bool lockHeld() const { return lockHeld_; }
    uint64_t lockPolls() const { return lockPolls_; }

    // ---- fault switches
    void setSignature(uint64_t signature) { signature_ = signature; }
    void setVersionWord(uint64_t word) { versionWord_ = word; }
    // What address 2 reports instead of the number of subsystems.
    void setReportedCount(std::optional<uint64_t> count) { reportedCount_ = count; }
    void setLockNeverGranted(bool never) { lockNeverGranted_ = never; }
    void setLockGrantedAfter(uint64_t refusedPolls) { lockRefusals_ = refusedPolls; }

private:
    const image::ProfileSubsystem* selected() const;

    image::Profile profile_;
    uint64_t signature_ = kSignature;
    uint64_t versionWord_ = kVersionWord;
    std::optional<uint64_t> reportedCount_;
    bool lockHeld_ = false;
    bool lockNeverGranted_ = false;
    uint64_t lockRefusals_ = 0;
    uint64_t lockPolls_ = 0;
    uint64_t subsystemIndex_ = 0;
    uint64_t nodeIndex_ = 0;
};

// Routes an instruction by subsystem number: 0 to the directory, others to the component whose
// registers [base, base + kComponentSpan) hold the address.
class Subsystems {
public:
    // Where an instruction went.
    struct Target {
        bool component = false; // false: the directory, or nothing
        uint16_t uid = 0;
        uint8_t instance = 0;
        uint64_t index = 0;
    };

    void load(const image::Profile& profile);
    void clear();

    bool execute(uint8_t subsystem, uint64_t address, uint64_t data, bool read, uint64_t& response,
                 Target& target, std::vector<std::string>& violations);

    Directory& directory() { return directory_; }
    // The component of that UID and instance, or null.
    Component* component(uint16_t uid, uint8_t instance = 0);

private:
    Component* route(uint8_t subsystem, uint64_t address);

    Directory directory_;
    // By subsystem number (low 8 bits), in directory order.
    std::map<uint8_t, std::vector<std::unique_ptr<Component>>> components_;
};

} // namespace sim

#endif
