// The add-device callback: one device for each of the three modules, started, published with its
// interface and properties, and announced to user space.
#include "objects/codegen/zqheronk/creationRecord.h"
#include "source/zqheronk/HeronDevice.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

namespace {

constexpr uint16_t kVendor = 0x1E5C;
constexpr uint16_t kDevice = 0xB2D7;
constexpr uint16_t kProducts[] = {0x6C42, 0x6C41, 0x6CD9};

// Accepts the same ID combinations as gIdentityTable, so a new product has to be added in both
// places.
bool isModule(const nZQVELD000::tDeviceCreationRecord& record)
{
    if (record.vendorID != kVendor || record.deviceID != kDevice ||
        record.subsystemVendorID != kVendor) {
        return false;
    }
    for (uint16_t product : kProducts) {
        if (record.subsystemID == product) {
            return true;
        }
    }
    return false;
}

// Every interface of the device, with its index; a refusal unregisters the ones before it.
void registerInterfaces(HeronDevice& device, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tDeviceInterface** interfaces = device.getDeviceInterfaces();
    for (uint32_t i = 0; interfaces[i] != nullptr; ++i) {
        uint64_t handle = nZQTOK240_registerDeviceInterface(
            nZQVELD000::driverDescriptor(), device.tokDeviceHandle(), interfaces[i]->name(), i,
            interfaces[i]);
        if (handle == 0) {
            // i is the refused index, so it is decremented before use: a refusal at 2 unregisters
            // 1, then 0. Each handle is cleared so that no interface keeps a stale one.
            while (i != 0) {
                --i;
                nZQTOK200_unregisterDeviceInterface(interfaces[i]->tokHandle());
                interfaces[i]->setTokHandle(0);
            }
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        interfaces[i]->setTokHandle(handle);
    }
}

} // namespace

// deviceContext works both ways: it brings in TOK's device handle, which the fill must read before
// it is overwritten, and leaves with the device pointer on success or 0 on failure.
int32_t deviceAdd(const void* pciRecord, uint64_t, uint64_t* deviceContext)
{
    nZQVELDS100::tStatus status;
    const auto& pci = *static_cast<const nZQTOK_tPCIRecord*>(pciRecord);
    nZQVELD000::tDeviceCreationRecord record;
    fillCreationRecord(pci, *deviceContext, record);
    HeronDevice* device = nullptr;
    if (!isModule(record)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    } else {
        // Asked for only once the function is recognised, so a refused one never has its interrupt
        // mode changed.
        requestMsi(pci, record);
        device = createHeronDevice(record, status);
    }
    if (status.isNotFatal()) {
        // Converted to the base pointer before it becomes an integer, since a base can lie at
        // another address than the HeronDevice. Code that reads the context back must therefore
        // cast it to tDevice. It is stored before the PnP transition and the interface
        // registration.
        nZQVELD000::tDevice* published = device;
        *deviceContext = reinterpret_cast<uint64_t>(published);
        nZQVELD000::tEventDescriptor caller{nullptr};
        device->transitionPnPState(caller, nZQVELD000::kPnPStateReady, 0, false, status);
        registerInterfaces(*device, status);
        if (status.isNotFatal()) {
            device->buildBusProperties();
        }
        device->registerBusProperties(status);
        device->registerDeviceProperties(status);
        device->registerInterfaceProperties(status);
    }
    // User space hears of the interfaces last, when the properties are registered too, so a device
    // that failed on the way is never announced.
    if (status.isNotFatal()) {
        nZQVELD000::tDeviceInterface** interfaces = device->getDeviceInterfaces();
        for (uint32_t i = 0; interfaces[i] != nullptr; ++i) {
            nZQTOK240_notifyUserspaceAddEvent(interfaces[i]->tokHandle());
        }
        return 0;
    }
    // Covers each failure after creation, including one in the property registration; device is
    // still null when the function was not recognised. Removal comes before deletion because it
    // works on the live object.
    if (device != nullptr) {
        nZQVELD000::tDevice* published = device;
        nZQVELD000::driverRemoveDevice(published);
        nZQVELD000::driverDeleteDevice(published);
    }
    *deviceContext = 0;
    return nZQVELDS100::toTOKCode(status.code);
}

} // namespace zqheronk
