/*
 * Moves bytes between a caller's buffer and a device window found by name. The four data
 * operations share transfer, which checks the request, allocates a zeroed kernel buffer, copies
 * user data in or out and calls the window in between, so that windows see only kernel memory.
 * Flush, refresh and the size query carry no user data and call the window straight after the
 * lookup. Each step depends on the status left by the one before.
 */
#include "deviceWindow/DeviceWindowDispatcher.h"

#include "tok.h"
#include "zqveld/quarks/userBuffer.h"

namespace devicewindow {

// Asks for no registration lock, so this code holds none around the window's operations. The
// result is null on any error, which lets callers test the pointer alone.
DeviceWindow* DeviceWindowDispatcher::find(EventDescriptor caller, uint64_t name,
                                           uint64_t nameLength, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    DeviceWindow* window = nullptr;
    getRegistration(caller, name, nameLength, &window, status, nullptr);
    return status.isFatal() ? nullptr : window;
}

// For a size of 0 the checks, the allocation and both copies are skipped, but the operation still
// runs with a null buffer, so the window itself decides about an empty request.
template <typename Operation>
void DeviceWindowDispatcher::transfer(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                      uint64_t offset, uint64_t size, uint64_t userBuffer,
                                      Direction direction, nZQVELDS100::tStatus& status,
                                      Operation operation)
{
    DeviceWindow* window = find(caller, name, nameLength, status);
    if (window == nullptr) {
        return;
    }
    uint8_t* bounce = nullptr;
    nZQVELD000::tUserBuffer user(caller, userBuffer, size, status);
    if (size != 0) {
        // Caps the kernel allocation: 0xFFFFFFFF bytes pass this test, 0x100000000 are refused.
        if (size > UINT32_MAX) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
            return;
        }
        window->checkRange(offset, size, status);
        // Nothing is allocated or loaded for a caller who cannot take the data, or give it.
        if (direction == kToUser) {
            // Clearing writes to the destination ahead of the window access, so the caller's old
            // contents are not kept if a later step fails.
            user.clear(0, size, status);
        } else {
            user.isReadable(0, size, status);
        }
        // One test covers both the window's range check and the user-buffer check, ahead of the
        // allocation.
        if (status.isFatal()) {
            return;
        }
        bounce = static_cast<uint8_t*>(nZQTOK100_malloc(size));
        if (bounce == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        // Should the window fill only part of the block, the rest reaches the caller as zeros and
        // not as earlier kernel memory contents.
        nZQTOK240_memSet(bounce, 0, size);
    }
    if (direction == kFromUser && size != 0) {
        user.read(0, bounce, size, status);
    }
    // The copy from user space can fail even after the earlier check, so the status is tested
    // again and a partly filled buffer never reaches the window.
    if (status.isNotFatal()) {
        operation(*window, bounce);
    }
    // Data goes out only after the operation succeeded.
    if (direction == kToUser && size != 0 && status.isNotFatal()) {
        user.write(0, bounce, size, status);
    }
    // Once the block is allocated there is no early return; errors stay in the status so that
    // control arrives here and the block is freed.
    nZQTOK100_free(bounce);
}

void DeviceWindowDispatcher::readToUser(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                        uint64_t offset, uint64_t size, uint64_t userBuffer,
                                        nZQVELDS100::tStatus& status)
{
    transfer(
        caller, name, nameLength, offset, size, userBuffer, kToUser, status,
        [&](DeviceWindow& window, uint8_t* bounce) { window.read(offset, size, bounce, status); });
}

void DeviceWindowDispatcher::writeFromUser(EventDescriptor caller, uint64_t name,
                                           uint64_t nameLength, uint64_t userBuffer,
                                           uint64_t offset, uint64_t size,
                                           nZQVELDS100::tStatus& status)
{
    // The window's write takes the buffer first while its read takes it last. Offset and size have
    // the same type, so swapping them would still compile.
    transfer(
        caller, name, nameLength, offset, size, userBuffer, kFromUser, status,
        [&](DeviceWindow& window, uint8_t* bounce) { window.write(bounce, offset, size, status); });
}

void DeviceWindowDispatcher::readFromDeviceToUser(EventDescriptor caller, uint64_t name,
                                                  uint64_t nameLength, uint64_t offset,
                                                  uint64_t size, uint64_t userBuffer,
                                                  nZQVELDS100::tStatus& status)
{
    transfer(caller, name, nameLength, offset, size, userBuffer, kToUser, status,
             [&](DeviceWindow& window, uint8_t* bounce) {
                 // Unlike readToUser, this loads the range from the device into the cache first,
                 // so cached bytes there can change.
                 window.readFromDevice(offset, size, bounce, status);
             });
}

void DeviceWindowDispatcher::writeToDeviceFromUser(EventDescriptor caller, uint64_t name,
                                                   uint64_t nameLength, uint64_t userBuffer,
                                                   uint64_t offset, uint64_t size, bool force,
                                                   nZQVELDS100::tStatus& status)
{
    transfer(caller, name, nameLength, offset, size, userBuffer, kFromUser, status,
             [&](DeviceWindow& window, uint8_t* bounce) {
                 window.writeToDevice(bounce, offset, size, force, status);
             });
}

void DeviceWindowDispatcher::flush(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                   uint64_t offset, uint64_t size, bool force,
                                   nZQVELDS100::tStatus& status)
{
    // No buffer is involved, so transfer's 32-bit size cap does not apply here and the window's
    // own range check is the limit.
    DeviceWindow* window = find(caller, name, nameLength, status);
    if (window != nullptr) {
        window->flush(offset, size, force, status);
    }
}

void DeviceWindowDispatcher::refresh(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                     uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status)
{
    DeviceWindow* window = find(caller, name, nameLength, status);
    if (window != nullptr) {
        window->refresh(offset, size, status);
    }
}

uint64_t DeviceWindowDispatcher::getSize(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                         nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    DeviceWindow* window = find(caller, name, nameLength, status);
    // A 0 can also mean that the lookup failed; the status tells the two apart.
    return window != nullptr ? window->getSize() : 0;
}

} // namespace devicewindow
