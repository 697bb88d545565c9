/*
 * Executes decoded instructions against the loaded profile. Subsystem 0 goes to the directory,
 * which serves the profile through two selectors, one for the subsystem and one for the node;
 * other numbers are routed by address to a component's register file. A false result means the
 * instruction was refused, whereas protocol breaches go into the caller's violations list and do
 * not stop the access. Nothing here locks, so callers must serialise access.
 */
#include "personality/subsystems.h"

#include "personality/commandComponents.h"
#include "personality/profiles.h"
#include "trace.h"

namespace sim {

// Null means either that the component has no layout or that the layout lacks the index, so
// callers test layout_ to tell a free-form register file from an unlisted register.
const RegisterLayout* Component::registerAt(uint64_t index) const
{
    if (layout_ == nullptr) {
        return nullptr;
    }
    for (const RegisterLayout& reg : *layout_) {
        if (reg.index == index) {
            return &reg;
        }
    }
    return nullptr;
}

bool Component::read(uint64_t index, uint64_t& value)
{
    const RegisterLayout* reg = registerAt(index);
    if (layout_ != nullptr &&
        (reg == nullptr || reg->access == RegisterLayout::Access::WriteOnly)) {
        return false;
    }
    // Recorded only after the access check, so refused reads leave no trace.
    if (tracing()) {
        reads_.push_back(index);
    }
    value = this->value(index);
    return true;
}

// The log keeps the value as sent, the register what the hardware would retain. For a 32-bit
// register with strobe bit 0, writing 0x100000003 logs that value but stores 2.
bool Component::write(uint64_t index, uint64_t value)
{
    const RegisterLayout* reg = registerAt(index);
    if (layout_ != nullptr && (reg == nullptr || reg->access == RegisterLayout::Access::ReadOnly)) {
        return false;
    }
    if (tracing()) {
        writes_.emplace_back(index, value);
    }
    uint64_t kept = value;
    if (reg != nullptr) {
        kept &= reg->width == 32 ? 0xFFFFFFFFu : ~uint64_t{0};
        kept &= ~reg->strobes;
    }
    registers_[index] = kept;
    return true;
}

// Looks up without inserting, so reading an unset register gives 0 and leaves the map unchanged.
uint64_t Component::value(uint64_t index) const
{
    auto found = registers_.find(index);
    return found == registers_.end() ? 0 : found->second;
}

// Bypasses layout, width and strobe masks, so tests can set read-only registers.
void Component::setValue(uint64_t index, uint64_t value)
{
    registers_[index] = value;
}

// ---- Directory ------------------------------------------------------------------------------

void Directory::load(const image::Profile& profile)
{
    profile_ = profile;
    lockHeld_ = false;
    lockPolls_ = 0;
    subsystemIndex_ = 0;
    nodeIndex_ = 0;
}

void Directory::clear()
{
    load(image::Profile{});
}

// Null when the profile has no subsystems, as the index starts at 0 even then.
const image::ProfileSubsystem* Directory::selected() const
{
    return subsystemIndex_ < profile_.subsystems.size() ? &profile_.subsystems[subsystemIndex_]
                                                        : nullptr;
}

bool Directory::read(uint64_t address, uint64_t& value, std::vector<std::string>& violations)
{
    // Addresses 0 to 3 are readable without the lock, which has to hold for address 3 since
    // reading it is how the lock is taken. Later addresses are still answered, with the breach
    // recorded.
    if (address >= 4 && !lockHeld_) {
        violations.push_back("directory read of address " + std::to_string(address) +
                             " without the lock");
    }
    const image::ProfileSubsystem* subsystem = selected();
    switch (address) {
    case 0:
        value = signature_;
        return true;
    case 1:
        value = versionWord_;
        return true;
    case 2:
        value = reportedCount_ ? *reportedCount_ : profile_.subsystems.size();
        return true;
    case 3:
        ++lockPolls_;
        // A read that returns 1 grants the lock. While it is held, further reads return 0, even
        // for the holder. With 2 refusals set, polls of a free lock give 0, 0, 1.
        if (lockHeld_ || lockNeverGranted_) {
            value = 0;
        } else if (lockRefusals_ > 0) {
            --lockRefusals_;
            value = 0;
        } else {
            lockHeld_ = true;
            value = 1;
        }
        return true;
    case 5:
    case 6:
        if (subsystem == nullptr) {
            return false;
        }
        value = address == 5 ? subsystem->number : subsystem->nodes.size();
        return true;
    default:
        break;
    }
    // The selectors at 4 and 7 are write-only, so reading them ends here as a refusal, as does a
    // node index with no node behind it.
    if (address < 8 || address > 13 || subsystem == nullptr ||
        nodeIndex_ >= subsystem->nodes.size()) {
        return false;
    }
    const image::ProfileNode& node = subsystem->nodes[nodeIndex_];
    // The order is the register map: address 8 reads the UID and address 13 the base.
    const uint64_t fields[] = {node.uid,      node.version,    node.oldest,
                               node.instance, node.childCount, node.base};
    value = fields[address - 8];
    return true;
}

bool Directory::write(uint64_t address, uint64_t value, std::vector<std::string>& violations)
{
    if (!lockHeld_) {
        violations.push_back("directory write of address " + std::to_string(address) +
                             " without the lock");
    }
    switch (address) {
    case 3:
        // Only writing 0 releases the lock; any other value is refused and leaves it as it was.
        if (value != 0) {
            return false;
        }
        lockHeld_ = false;
        return true;
    case 4:
        if (value >= profile_.subsystems.size()) {
            return false;
        }
        subsystemIndex_ = value;
        // The node index belongs to the subsystem chosen before, so a new choice starts again at
        // its first node.
        nodeIndex_ = 0;
        return true;
    case 7:
        if (selected() == nullptr || value >= selected()->nodes.size()) {
            return false;
        }
        nodeIndex_ = value;
        return true;
    default:
        return false;
    }
}

// ---- Router ---------------------------------------------------------------------------------

void Subsystems::load(const image::Profile& profile)
{
    clear();
    directory_.load(profile);
    for (const auto& subsystem : profile.subsystems) {
        auto& list = components_[static_cast<uint8_t>(subsystem.number)];
        for (const auto& node : subsystem.nodes) {
            list.push_back(makeComponent(node));
        }
    }
}

// Destroys the components, so pointers obtained from component() must not be kept across a clear
// or load.
void Subsystems::clear()
{
    directory_.clear();
    components_.clear();
}

Component* Subsystems::route(uint8_t subsystem, uint64_t address)
{
    auto found = components_.find(subsystem);
    if (found == components_.end()) {
        return nullptr;
    }
    for (const auto& component : found->second) {
        uint64_t base = component->node().base;
        // Testing address >= base first keeps the unsigned subtraction from wrapping. With base
        // 0x3000, address 0x3FFF matches and 0x4000 does not.
        if (address >= base && address - base < profiles::kComponentSpan) {
            return component.get();
        }
    }
    return nullptr;
}

Component* Subsystems::component(uint16_t uid, uint8_t instance)
{
    for (auto& [number, list] : components_) {
        for (auto& component : list) {
            if (component->node().uid == uid && component->node().instance == instance) {
                return component.get();
            }
        }
    }
    return nullptr;
}

// For a directory access or an unrouted address the target keeps its defaults. For a component it
// is filled in before the access, so the log shows where a refused instruction went too.
bool Subsystems::execute(uint8_t subsystem, uint64_t address, uint64_t data, bool read,
                         uint64_t& response, Target& target, std::vector<std::string>& violations)
{
    response = 0;
    if (subsystem == 0) {
        return read ? directory_.read(address, response, violations)
                    : directory_.write(address, data, violations);
    }
    Component* component = route(subsystem, address);
    if (component == nullptr) {
        return false;
    }
    target.component = true;
    target.uid = component->node().uid;
    target.instance = component->node().instance;
    target.index = address - component->node().base;
    return read ? component->read(target.index, response) : component->write(target.index, data);
}

} // namespace sim
