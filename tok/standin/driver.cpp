/*
 * Loads and unloads the driver object through its entry and unload callback, records which
 * descriptor is registered, and tallies outstanding resources by kind. One mutex guards the
 * registration, the result that registering returns, and the tally. outstanding() joins that tally
 * with the allocation counts and the registration, so a test can see what was left behind.
 * Separately, reset() runs the functions that ResetRegistration objects have collected.
 */
#include <mutex>
#include <sstream>

#include "standin.h"
#include "tokstub.h"

// The object's entry; weak, so test programs without the object still link.
extern "C" __attribute__((weak)) int32_t nZQVELD200_driverEntry(void* descriptor);

namespace tokstub {

namespace {

struct DriverState {
    std::mutex lock;
    int32_t registerResult = 0;
    void* registered = nullptr;
    std::map<std::string, int64_t> resources;
};

DriverState& driverState()
{
    static DriverState state;
    return state;
}

} // namespace

void countResource(const std::string& kind, int64_t delta)
{
    std::lock_guard<std::mutex> guard(driverState().lock);
    // A new kind starts at zero. After +1 and -1 its entry remains with count 0, which
    // outstanding() leaves out; a negative count is still reported.
    driverState().resources[kind] += delta;
}

std::map<std::string, int64_t> outstanding()
{
    std::map<std::string, int64_t> result;
    {
        // The lock must be dropped before driverRegistered() below, which takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(driverState().lock);
        for (const auto& [kind, count] : driverState().resources) {
            if (count != 0) {
                result[kind] = count;
            }
        }
    }
    AllocationCounts memory = allocationCounts();
    if (memory.liveBlocks != 0) {
        result["allocation"] = static_cast<int64_t>(memory.liveBlocks);
        result["allocated bytes"] = static_cast<int64_t>(memory.liveBytes);
    }
    if (driverRegistered()) {
        result["registered driver"] = 1;
    }
    return result;
}

// Gives one line for each kind in key order, such as "DPC: 2", and an empty string when nothing is
// outstanding.
std::string outstandingReport()
{
    std::ostringstream report;
    for (const auto& [kind, count] : outstanding()) {
        report << kind << ": " << count << "\n";
    }
    return report.str();
}

void setRegisterDriverResult(int32_t result)
{
    std::lock_guard<std::mutex> guard(driverState().lock);
    driverState().registerResult = result;
}

bool driverRegistered()
{
    std::lock_guard<std::mutex> guard(driverState().lock);
    return driverState().registered != nullptr;
}

int32_t Driver::load()
{
    // A weak function that was not linked in has a null address.
    if (nZQVELD200_driverEntry == nullptr) {
        detail::misuse("this program does not contain the driver object");
    }
    descriptor_ = nZQTOK_tDriverDescriptor{};
    descriptor_.size = sizeof(descriptor_);
    int32_t result = nZQVELD200_driverEntry(&descriptor_);
    // Zero and positive results count as loaded. After a negative one, unload() does nothing, so
    // the unload callback is not run for a failed load.
    loaded_ = result >= 0;
    return result;
}

void Driver::unload()
{
    if (!loaded_) {
        return;
    }
    // The slot is read at unload time, so it holds whatever was last stored in the descriptor.
    auto unloadCallback =
        reinterpret_cast<nZQTOK_tUnloadCallback>(descriptor_.callbacks[kTOKCallbackUnload]);
    unloadCallback(&descriptor_);
    loaded_ = false;
}

namespace detail {

namespace {
std::vector<void (*)()>& resets()
{
    // Built on first use, because registrations at namespace scope in other source files may run
    // before this file's own statics are initialised.
    static std::vector<void (*)()> all;
    return all;
}
} // namespace

ResetRegistration::ResetRegistration(void (*reset)())
{
    resets().push_back(reset);
}

void runResets()
{
    for (auto reset : resets()) {
        reset();
    }
}

} // namespace detail

void reset()
{
    detail::runResets();
}

namespace detail {

// Leaves the registration and the tally alone, so leftovers still show in outstanding() after a
// reset.
void resetDriver()
{
    std::lock_guard<std::mutex> guard(driverState().lock);
    driverState().registerResult = 0;
}

const ResetRegistration kResetDriver(&resetDriver);

} // namespace detail

} // namespace tokstub

extern "C" {

int32_t nZQTOK200_registerDriver(void* descriptor)
{
    auto& state = tokstub::driverState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.registered != nullptr) {
        tokstub::detail::misuse("nZQTOK200_registerDriver while a driver is registered");
    }
    // With a negative result set, the descriptor is not recorded, and unregistering it afterwards
    // counts as misuse.
    if (state.registerResult >= 0) {
        state.registered = descriptor;
    }
    return state.registerResult;
}

void nZQTOK200_unregisterDriver(void* descriptor)
{
    auto& state = tokstub::driverState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.registered != descriptor) {
        tokstub::detail::misuse("nZQTOK200_unregisterDriver of a driver that is not registered");
    }
    state.registered = nullptr;
}

} // extern "C"
