// The property store: published properties keyed by kind, owner handle and name.
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Stores published properties under a registration handle and keeps a log of unregister calls.
// Registering copies the value and returns a new handle, or 0 when the call is refused or planned
// to fail; unregistering takes that handle back. Tests read both lists as copies, made under the
// one mutex that guards all of this state.
struct PropertyState {
    std::mutex lock;
    std::map<uint64_t, Property> live; // by registration handle, so in registration order
    // Every handle passed in, including 0 and unknown ones.
    std::vector<uint64_t> unregistrations;
    uint64_t nextHandle = 0x70000;
    uint64_t registrations = 0;
    uint64_t failAt = 0;
};

PropertyState& propertyState()
{
    // Never deleted, so calls made during static destruction still find the state alive.
    static auto* state = new PropertyState;
    return *state;
}

} // namespace

void failPropertyRegistration(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(propertyState().lock);
    // After 3 registrations, nth 2 stores 5: the next one goes through and the one after it fails.
    propertyState().failAt = nth == 0 ? 0 : propertyState().registrations + nth;
}

std::vector<Property> properties()
{
    std::lock_guard<std::mutex> guard(propertyState().lock);
    std::vector<Property> result;
    for (const auto& [handle, property] : propertyState().live) {
        result.push_back(property);
    }
    return result;
}

std::vector<uint64_t> propertyUnregistrations()
{
    std::lock_guard<std::mutex> guard(propertyState().lock);
    return propertyState().unregistrations;
}

namespace detail {

void resetProperties()
{
    std::lock_guard<std::mutex> guard(propertyState().lock);
    // The registrations counter runs on, because failures are planned relative to its current
    // value. Live properties stay registered.
    propertyState().failAt = 0;
    propertyState().unregistrations.clear();
}

const ResetRegistration kResetProperties(&resetProperties);

} // namespace detail

} // namespace tokstub

extern "C" {

uint64_t nZQTOK200_registerProperty(uint32_t kind, uint64_t owner, const char* name,
                                    const void* value, uint64_t length)
{
    // A null value is accepted with length 0 and gives an empty property.
    if (name == nullptr || (value == nullptr && length != 0)) {
        tokstub::detail::misuse("nZQTOK200_registerProperty without a name or value");
    }
    auto& state = tokstub::propertyState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Refused duplicates count as registrations too, since the counter moves before the search.
    if (++state.registrations == state.failAt) {
        return 0;
    }
    for (const auto& [handle, property] : state.live) {
        if (std::tie(property.kind, property.owner, property.name) == std::tie(kind, owner, name)) {
            return 0; // a second property of the same name on the same owner is refused
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    // A handle is used up only on success, and counting from 0x70000 keeps it apart from the
    // failure value 0.
    uint64_t handle = state.nextHandle++;
    state.live.emplace(
        handle, tokstub::Property{kind, owner, name, std::vector<uint8_t>(bytes, bytes + length)});
    tokstub::countResource("property", 1);
    return handle;
}

void nZQTOK200_unregisterProperty(uint64_t property)
{
    auto& state = tokstub::propertyState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Logged before the checks, so a call with handle 0, which otherwise does nothing, can still
    // be seen.
    state.unregistrations.push_back(property);
    if (property == 0) {
        return;
    }
    if (state.live.erase(property) == 0) {
        std::ostringstream message;
        message << "nZQTOK200_unregisterProperty of handle 0x" << std::hex << property
                << ", which is unknown or unregistered already";
        tokstub::detail::misuse(message.str());
    }
    tokstub::countResource("property", -1);
}

} // extern "C"
