// Device interfaces that the driver publishes, and the add events sent for them.
#include <mutex>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct InterfaceState {
    std::mutex lock;
    std::vector<DeviceInterface> interfaces;
    // Handles grow by 0x10 per registration and are not rewound by a reset, so a stale handle does
    // not match a newer interface. Zero is left free to mean a failed registration.
    uint64_t nextHandle = 0x1F000;
    uint64_t registrations = 0;
    // Number of the registration that is to fail, on the same count as registrations. That count
    // is raised before it is compared, so 0 matches no call.
    uint64_t failAt = 0;
};

InterfaceState& interfaces()
{
    static InterfaceState state;
    return state;
}

} // namespace

std::vector<DeviceInterface> deviceInterfaces()
{
    std::lock_guard<std::mutex> guard(interfaces().lock);
    // Returned by value, so callers can walk the list after the lock is gone; changes made to the
    // copy do not reach the registered records.
    return interfaces().interfaces;
}

void failInterfaceRegistration(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(interfaces().lock);
    // The request is relative to now: with 3 registrations made and nth 2, failAt becomes 5 and
    // the second registration from here fails.
    interfaces().failAt = nth == 0 ? 0 : interfaces().registrations + nth;
}

namespace detail {

// Only the count and the fault switch restart. Interfaces still registered stay in the list, and
// their handles keep working.
void resetInterfaces()
{
    std::lock_guard<std::mutex> guard(interfaces().lock);
    interfaces().registrations = 0;
    interfaces().failAt = 0;
}

const ResetRegistration kResetInterfaces(&resetInterfaces);

} // namespace detail

} // namespace tokstub

extern "C" {

uint64_t nZQTOK240_registerDeviceInterface(void* descriptor, uint64_t deviceHandle,
                                           const char* name, uint32_t index, void* interfaceObject)
{
    auto& state = tokstub::interfaces();
    std::lock_guard<std::mutex> guard(state.lock);
    if (name == nullptr || interfaceObject == nullptr) {
        tokstub::detail::misuse("nZQTOK240_registerDeviceInterface without a name or an object");
    }
    // A failed attempt also uses up a number, so the switch fires once and the next registration
    // succeeds.
    if (++state.registrations == state.failAt) {
        return 0;
    }
    uint64_t handle = state.nextHandle;
    state.nextHandle += 0x10;
    state.interfaces.push_back({handle, descriptor, deviceHandle, name, index, interfaceObject, 0});
    tokstub::countResource("device interface", 1);
    return handle;
}

void nZQTOK200_unregisterDeviceInterface(uint64_t interfaceHandle)
{
    auto& state = tokstub::interfaces();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.interfaces.begin(); it != state.interfaces.end(); ++it) {
        if (it->handle == interfaceHandle) {
            // Erasing invalidates the iterator, so the function has to leave the loop straight
            // after.
            state.interfaces.erase(it);
            tokstub::countResource("device interface", -1);
            return;
        }
    }
    tokstub::detail::misuse("nZQTOK200_unregisterDeviceInterface of an unknown interface handle");
}

void nZQTOK240_notifyUserspaceAddEvent(uint64_t interfaceHandle)
{
    auto& state = tokstub::interfaces();
    std::lock_guard<std::mutex> guard(state.lock);
    // Taken by reference so that the increment lands in the stored record, where
    // deviceInterfaces() later reports it.
    for (tokstub::DeviceInterface& interface : state.interfaces) {
        if (interface.handle == interfaceHandle) {
            ++interface.addEvents;
            return;
        }
    }
    tokstub::detail::misuse("nZQTOK240_notifyUserspaceAddEvent of an unknown interface handle");
}

} // extern "C"
