// TOK's side of the device and file callbacks: what a kernel does when a device appears or goes,
// and when a process opens, uses and closes a file on one of its interfaces.
#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// The cast is unchecked: the callback type and the index are chosen separately by the caller, so
// each call must name the function type that belongs to its index. A wrong pair compiles and then
// calls through the wrong signature.
template <typename Callback> Callback callbackOf(const Driver& driver, int index)
{
    if (!driver.loaded()) {
        detail::misuse("a callback of a driver that is not loaded");
    }
    return reinterpret_cast<Callback>(driver.callback(index));
}

} // namespace

int32_t Driver::addDevice(const nZQTOK_tPCIRecord& record, uint64_t deviceHandle,
                          uint64_t& deviceContext)
{
    // The context is both input and output. The callback gets its address holding the device
    // handle and may replace it, and the caller passes the final value to removeDevice and
    // deleteDevice.
    deviceContext = deviceHandle;
    auto add = callbackOf<nZQTOK_tAddDeviceCallback>(*this, kTOKCallbackAddDevice);
    return add(&record, 0, &deviceContext);
}

void Driver::removeDevice(uint64_t deviceContext)
{
    callbackOf<nZQTOK_tDeviceCallback>(*this, kTOKCallbackRemoveDevice)(
        reinterpret_cast<void*>(deviceContext));
}

void Driver::deleteDevice(uint64_t deviceContext)
{
    callbackOf<nZQTOK_tDeviceCallback>(*this, kTOKCallbackDeleteDevice)(
        reinterpret_cast<void*>(deviceContext));
}

int32_t Driver::open(uint64_t interfaceHandle, File& file)
{
    void* object = nullptr;
    // deviceInterfaces() returns a copy, so the interface lock is not held when the open callback
    // runs and the callback can itself register or unregister interfaces.
    for (const DeviceInterface& registered : deviceInterfaces()) {
        if (registered.handle == interfaceHandle) {
            object = registered.object;
        }
    }
    if (object == nullptr) {
        detail::misuse("open of an interface that is not registered");
    }
    // The callback receives the address of this field, first holding the interface's object, and
    // may store its own pointer there. Later calls on the file pass on whatever it left.
    file.context = object;
    int32_t result = callbackOf<nZQTOK_tOpenCallback>(*this, kTOKCallbackOpen)(0, &file.context);
    // Only an open that returned 0 is counted, so close must be paired with successful opens alone
    // or the count drifts.
    if (result == 0) {
        countResource("open file", 1);
    }
    return result;
}

void Driver::close(File& file)
{
    callbackOf<nZQTOK_tCloseCallback>(*this, kTOKCallbackClose)(file.context);
    file.context = nullptr;
    countResource("open file", -1);
}

int32_t Driver::ioctl(const File& file, uint32_t code, uint64_t argument)
{
    return callbackOf<nZQTOK_tIOControlCallback>(*this, kTOKCallbackIOControl)(file.context, code,
                                                                               argument);
}

int32_t Driver::read(const File& file, uint64_t userAddress, uint64_t count, uint64_t& transferred)
{
    return callbackOf<nZQTOK_tReadWriteCallback>(*this, kTOKCallbackRead)(file.context, userAddress,
                                                                          count, 0, &transferred);
}

int32_t Driver::write(const File& file, uint64_t userAddress, uint64_t count, uint64_t& transferred)
{
    return callbackOf<nZQTOK_tReadWriteCallback>(*this, kTOKCallbackWrite)(
        file.context, userAddress, count, 0, &transferred);
}

int32_t Driver::mmap(const File& file, uint64_t offset, UserMap& map, uint32_t& mapped,
                     void*& mapResult)
{
    // The callback fills both outputs. The caller keeps mapResult, because munmap hands that
    // pointer back to the driver.
    return callbackOf<nZQTOK_tMapCallback>(*this, kTOKCallbackMapMemory)(
        file.context, offset, map.handle(), &mapped, &mapResult);
}

void Driver::munmap(void* mapResult)
{
    callbackOf<nZQTOK_tUnmapCallback>(*this, kTOKCallbackUnmapMemory)(mapResult);
}

} // namespace tokstub
