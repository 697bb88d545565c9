// Device windows by name: each body hands the caller's name, offset, size and buffer to the
// device's nonvolatile-memory dispatcher, which finds the window ("eepromWindow" for root only),
// checks offset and size against it before a bounce buffer is allocated and moves the data
// between user memory and the window. The framing has already refused, for the writing forms,
// another session's reservation.
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// Serves the requests that name a device window by passing their fields to the
// HeronNonvolatileMemory found through the primitives container. Each deviceWindow_ body calls
// getWindows first and does nothing more on null, leaving the getters' status as the answer. Data
// never travels in the records: reads and writes pass a user address, and the dispatcher does the
// transfer. The pointer is looked up per request and must not be kept, since the primitives can be
// rebuilt or destroyed between requests.
HeronNonvolatileMemory* HeronDeviceMethods::getWindows(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    // Testing the container first keeps the second getter from being called on null; its own null
    // result passes through to the caller.
    return container == nullptr ? nullptr : container->getNonvolatileMemory(status);
}

void HeronDeviceMethods::deviceWindow_flush(const tEventDescriptor& caller,
                                            const deviceWindow_flush_Input& in,
                                            deviceWindow_flush_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // The record's force is compared with 0, so 1 and 2 both reach the dispatcher as true.
        windows->flush(caller, in.nameAddress, in.nameLength, in.offset, in.size, in.force != 0,
                       status);
    }
}

void HeronDeviceMethods::deviceWindow_getNumberOfRegistrations(
    const tEventDescriptor&, const deviceWindow_getNumberOfRegistrations_Input&,
    deviceWindow_getNumberOfRegistrations_Output& out, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // Nothing is reported past this point, as the call takes no status; out.count is written
        // only when the dispatcher was found.
        out.count = windows->getNumberOfRegistrations();
    }
}

// One 64-byte slot per window, as for the register maps.
void HeronDeviceMethods::deviceWindow_getRegistrationNames(
    const tEventDescriptor& caller, const deviceWindow_getRegistrationNames_Input& in,
    deviceWindow_getRegistrationNames_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // Five windows need 5 * 64 = 320 bytes. The dispatcher is given no buffer length, so the
        // caller must size the buffer from the window count beforehand.
        windows->getRegistrationNames(caller, in.bufferAddress, status);
    }
}

void HeronDeviceMethods::deviceWindow_getSizeInBytes(const tEventDescriptor& caller,
                                                     const deviceWindow_getSizeInBytes_Input& in,
                                                     deviceWindow_getSizeInBytes_Output& out,
                                                     tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // A caller can use this size to choose an offset and size that pass the dispatcher's
        // check. On failure the return value is still assigned, so status comes first.
        out.size = windows->getSize(caller, in.nameAddress, in.nameLength, status);
    }
}

void HeronDeviceMethods::deviceWindow_write(const tEventDescriptor& caller,
                                            const deviceWindow_write_Input& in,
                                            deviceWindow_write_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // In the writing forms the buffer address comes before offset and size; in the reading
        // forms it comes after them. The arguments go by position, so keep each call's own order.
        windows->writeToDeviceFromUser(caller, in.nameAddress, in.nameLength, in.bufferAddress,
                                       in.offset, in.size, in.force != 0, status);
    }
}

void HeronDeviceMethods::deviceWindow_read(const tEventDescriptor& caller,
                                           const deviceWindow_read_Input& in,
                                           deviceWindow_read_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // The output record is empty: the bytes go to the caller's buffer and only status tells
        // whether they are valid.
        windows->readFromDeviceToUser(caller, in.nameAddress, in.nameLength, in.offset, in.size,
                                      in.bufferAddress, status);
    }
}

void HeronDeviceMethods::deviceWindow_set(const tEventDescriptor& caller,
                                          const deviceWindow_set_Input& in,
                                          deviceWindow_set_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // Takes the same fields as deviceWindow_write but calls writeFromUser, which has no force
        // parameter.
        windows->writeFromUser(caller, in.nameAddress, in.nameLength, in.bufferAddress, in.offset,
                               in.size, status);
    }
}

void HeronDeviceMethods::deviceWindow_get(const tEventDescriptor& caller,
                                          const deviceWindow_get_Input& in,
                                          deviceWindow_get_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // Has the argument order of deviceWindow_read; the two bodies differ only in the
        // dispatcher method they call, so mixing up the names would still look right.
        windows->readToUser(caller, in.nameAddress, in.nameLength, in.offset, in.size,
                            in.bufferAddress, status);
    }
}

void HeronDeviceMethods::deviceWindow_refresh(const tEventDescriptor& caller,
                                              const deviceWindow_refresh_Input& in,
                                              deviceWindow_refresh_Output&, tStatus& status)
{
    if (HeronNonvolatileMemory* windows = getWindows(status)) {
        // Needs no user buffer, since only a range of the window is named, and takes no force,
        // unlike the flush of the same range.
        windows->refresh(caller, in.nameAddress, in.nameLength, in.offset, in.size, status);
    }
}

} // namespace zqheronk
