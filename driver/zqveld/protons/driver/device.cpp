/*
 * Publishes property records to TOK for the device, its bus and its interfaces, and withdraws them
 * again. The register methods fetch a null-terminated list from the matching getter and pass it to
 * registerProperties, which stores the TOK handle in each record. Unregistering fetches the list
 * again and reads the handles from it, so the getters must give back the same records both times.
 */
#include "tok.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/text.h"
#include "zqveld/quarks/trace.h"

namespace nZQVELD000 {

namespace {

// The bytes TOK publishes for a record; false for a type this driver does not publish.
bool propertyValue(const tProperty& property, const void*& value, uint64_t& length)
{
    // The value pointer refers to the record itself or to the text or bytes it names; nothing is
    // copied here. Signed and unsigned types of one size share a case because only the raw bytes
    // matter.
    switch (property.type) {
    case kPropertyTypeSigned32:
    case kPropertyTypeUnsigned32:
        value = &property.value.unsigned32;
        length = 4;
        return true;
    case kPropertyTypeSigned64:
    case kPropertyTypeUnsigned64:
        value = &property.value.unsigned64;
        length = 8;
        return true;
    case kPropertyTypeText: {
        const char* text = property.value.text;
        value = text != nullptr ? text : "";
        // The terminator is counted, so "abc" is published with length 4.
        length = textLength(text) + 1;
        return true;
    }
    case kPropertyTypeBytes:
        value = property.value.bytes.data;
        length = property.value.bytes.count;
        return true;
    default:
        return false;
    }
}

} // namespace

tDevice::tDevice(nZQVELDS100::tStatus& status) : tDeviceCore(status), deviceContext_(nullptr) {}

tDevice::~tDevice() {}

void tDevice::dump(tTrace& trace) const
{
    trace.printf("tDevice %p: TOK device 0x%llx, physical device object 0x%llx, state %s, "
                 "previous state %s\n",
                 static_cast<const void*>(this), static_cast<unsigned long long>(tokDeviceHandle()),
                 static_cast<unsigned long long>(tokPhysicalDeviceObject()),
                 pnpStateName(pnpState()), pnpStateName(previousPnPState()));
}

void tDevice::registerProperties(tProperty** list, uint32_t kind, uint64_t owner,
                                 nZQVELDS100::tStatus& status)
{
    if (status.isFatal() || list == nullptr) {
        return;
    }
    for (tProperty** entry = list; *entry != nullptr; ++entry) {
        tProperty& property = **entry;
        const void* value = nullptr;
        uint64_t length = 0;
        // A type that propertyValue does not know gets handle 0 without a call to TOK, so it fails
        // in the same way as a refused registration.
        property.handle =
            propertyValue(property, value, length)
                ? nZQTOK200_registerProperty(kind, owner, property.name, value, length)
                : 0;
        if (property.handle == 0) {
            // One failure withdraws the list as a whole, so the caller does not have to undo part
            // of it.
            unregisterProperties(list);
            ZQ_SET_CODE(status, kStatusUnrecognised);
            return;
        }
    }
}

void tDevice::unregisterProperties(tProperty** list)
{
    if (list == nullptr) {
        return;
    }
    for (tProperty** entry = list; *entry != nullptr; ++entry) {
        // Clearing the handle afterwards keeps a second pass over the list from handing TOK a
        // stale one.
        nZQTOK200_unregisterProperty((*entry)->handle);
        (*entry)->handle = 0;
    }
}

void tDevice::registerDeviceProperties(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    tProperty** list = getDeviceProperties(status);
    // If the getter set a fatal status, registerProperties returns at once and the list is not
    // used.
    registerProperties(list, kTOKPropertyKindDevice, tokDeviceHandle(), status);
}

void tDevice::registerBusProperties(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The owner is the same handle as for device properties; only the kind tells the two sets
    // apart.
    registerProperties(getBusProperties(), kTOKPropertyKindBus, tokDeviceHandle(), status);
}

void tDevice::registerInterfaceProperties(nZQVELDS100::tStatus& status)
{
    tDeviceInterface** interfaces = getDeviceInterfaces();
    if (interfaces == nullptr) {
        return;
    }
    // After a fatal status the remaining calls do nothing. Interfaces registered before the
    // failure keep their properties until unregisterInterfaceProperties runs.
    for (tDeviceInterface** entry = interfaces; *entry != nullptr; ++entry) {
        registerProperties((*entry)->properties(), kTOKPropertyKindInterface, (*entry)->tokHandle(),
                           status);
    }
}

void tDevice::unregisterDeviceProperties()
{
    // The getter needs a status, but its outcome is ignored here; a null list is simply skipped.
    nZQVELDS100::tStatus local;
    unregisterProperties(getDeviceProperties(local));
}

void tDevice::unregisterBusProperties()
{
    unregisterProperties(getBusProperties());
}

void tDevice::unregisterInterfaceProperties()
{
    tDeviceInterface** interfaces = getDeviceInterfaces();
    if (interfaces == nullptr) {
        return;
    }
    for (tDeviceInterface** entry = interfaces; *entry != nullptr; ++entry) {
        unregisterProperties((*entry)->properties());
    }
}

} // namespace nZQVELD000
