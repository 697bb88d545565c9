// The file and device callbacks: each finds the device behind its argument (session, interface,
// map or device) and hands the request to the device's operations.
#include "zqveld/quarks/driverCallbacks.h"

#include "tok.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userBuffer.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace nZQVELD000 {

namespace {

// A request without a session reaches no device.
int32_t notSupported()
{
    return nZQVELDS100::toTOKCode(kStatusNotSupported);
}

// session must not be null; transfer, driverClose and driverMapMemory test it before they call.
tDeviceCore* deviceOf(tSession* session)
{
    return session->deviceInterface()->device();
}

int32_t transfer(void* sessionContext, uint64_t userAddress, uint64_t count, uint64_t* transferred,
                 bool writing)
{
    // Set first so that the return without a session also reports 0 bytes.
    if (transferred != nullptr) {
        *transferred = 0;
    }
    auto* session = static_cast<tSession*>(sessionContext);
    if (session == nullptr) {
        return notSupported();
    }
    tEventDescriptor caller{session};
    // One status runs through the buffer's construction and the device call, and its code becomes
    // the result. The byte count is reported even when that code is an error.
    nZQVELDS100::tStatus status;
    tUserBuffer buffer(caller, userAddress, count, status);
    tDeviceCore* device = deviceOf(session);
    uint64_t done =
        writing ? device->write(caller, buffer, status) : device->read(caller, buffer, status);
    if (transferred != nullptr) {
        *transferred = done;
    }
    return nZQVELDS100::toTOKCode(status.code);
}

} // namespace

// *fileContext comes in as the interface and, on success, goes out as the session. On failure it
// is left as it was.
int32_t driverOpen(uint64_t, void** fileContext)
{
    nZQVELDS100::tStatus status;
    tEventDescriptor caller{nullptr};
    auto* deviceInterface = static_cast<tDeviceInterface*>(*fileContext);
    tSession* session = deviceInterface->device()->openSession(caller, deviceInterface, status);
    if (status.isNotFatal()) {
        if (session == nullptr) {
            // A file context without a session would crash the next request.
            ZQ_SET_CODE(status, kStatusMemoryFull);
        } else {
            *fileContext = session;
        }
    }
    return nZQVELDS100::toTOKCode(status.code);
}

void driverClose(void* sessionContext)
{
    auto* session = static_cast<tSession*>(sessionContext);
    if (session != nullptr) {
        deviceOf(session)->endSession(session);
    }
}

// The unnamed fourth argument is ignored, here and in driverWrite.
int32_t driverRead(void* session, uint64_t userAddress, uint64_t count, uint64_t,
                   uint64_t* transferred)
{
    return transfer(session, userAddress, count, transferred, false);
}

int32_t driverWrite(void* session, uint64_t userAddress, uint64_t count, uint64_t,
                    uint64_t* transferred)
{
    return transfer(session, userAddress, count, transferred, true);
}

// On success the map is handed out through *mapResult and lives until driverUnmapMemory deletes
// it. When the device refuses, it is deleted here and neither output is written.
int32_t driverMapMemory(void* sessionContext, uint64_t offset, void* userMemMapHandle,
                        uint32_t* mapped, void** mapResult)
{
    auto* session = static_cast<tSession*>(sessionContext);
    if (session == nullptr) {
        return notSupported();
    }
    tEventDescriptor caller{session};
    nZQVELDS100::tStatus status;
    // Only the low 16 bits of offset are passed on: 0x12345 becomes 0x2345.
    auto* map = new (status, 1)
        tUserMemoryMap(session, userMemMapHandle, static_cast<uint32_t>(offset & 0xFFFF));
    if (map != nullptr) {
        deviceOf(session)->mapMemory(caller, *map, status);
        if (status.isNotFatal()) {
            *mapResult = map;
            *mapped = 1;
        } else {
            delete map;
        }
    }
    return nZQVELDS100::toTOKCode(status.code);
}

// The map supplies the session and through it the device, so it is deleted only after the device's
// unmapMemory has returned. The session must still exist at this point.
void driverUnmapMemory(void* mapContext)
{
    auto* map = static_cast<tUserMemoryMap*>(mapContext);
    tEventDescriptor caller{map->session()};
    deviceOf(map->session())->unmapMemory(caller, *map);
    delete map;
}

void driverRemoveDevice(void* deviceContext)
{
    auto* device = static_cast<tDevice*>(deviceContext);
    // A device already marked not present returns here, before anything is unregistered again.
    if (device == nullptr || device->pnpState() == kPnPStateNotPresent) {
        return;
    }
    device->unregisterInterfaceProperties();
    device->unregisterDeviceProperties();
    device->unregisterBusProperties();
    tEventDescriptor caller{nullptr};
    nZQVELDS100::tStatus status;
    device->transitionPnPState(caller, kPnPStateNotPresent, 1, false, status);
    tDeviceInterface** interfaces = device->getDeviceInterfaces();
    if (interfaces == nullptr) {
        return;
    }
    uint32_t count = 0;
    // The array ends with a null pointer. It is counted first so that the interfaces can be
    // unregistered from the last to the first.
    while (interfaces[count] != nullptr) {
        ++count;
    }
    while (count != 0) {
        tDeviceInterface* deviceInterface = interfaces[--count];
        if (deviceInterface->tokHandle() != 0) {
            nZQTOK200_unregisterDeviceInterface(deviceInterface->tokHandle());
            // A handle of 0 marks the interface as unregistered, so a later pass skips it.
            deviceInterface->setTokHandle(0);
        }
    }
}

// Frees the object itself, which driverRemoveDevice leaves allocated; a null pointer does nothing.
void driverDeleteDevice(void* deviceContext)
{
    delete static_cast<tDevice*>(deviceContext);
}

} // namespace nZQVELD000
