// What a start learns of the module: its model row, identity words, serial number, geographic
// address and hardware revision, and the eight device properties published to user space. Its
// construction also checks the device-specific capability and turns a bad one into the device's
// sticky status, which does not fail the start.
#ifndef ZQHERONK_HERON_DEVICE_PROPERTIES_H
#define ZQHERONK_HERON_DEVICE_PROPERTIES_H

#include <stdint.h>

#include "source/zqheronk/utilities/DeviceCapabilityAccessor.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/firmwareCapability.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// Sticky codes of a device-specific capability the driver does not accept.
constexpr int64_t kStatusBadCapabilityFields = static_cast<int32_t>(0xBFFA902Cu);
constexpr int64_t kStatusCapabilityTooNew = static_cast<int32_t>(0xBFFA902Du);

class HeronDeviceProperties {
public:
    enum : uint32_t { kPropertyCount = 8, kInformationWords = 8 };
    enum : uint32_t { kUnsetGeographicAddress = 0xFFFFFFFF };

    // A product not in the model table (or a device ID other than 0xB2D7) records -52005 and
    // leaves the row empty. The capability reads record their codes in status; the field checks
    // record theirs in sticky.
    HeronDeviceProperties(nZQVELD000::tPCIDevice& device,
                          nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex>& capabilities,
                          const DeviceSpecificCapabilityAccessor& specific, uint16_t productID,
                          nZQVELDS100::tStatus& sticky, nZQVELDS100::tStatus& status);
    HeronDeviceProperties(const HeronDeviceProperties&) = delete;
    HeronDeviceProperties& operator=(const HeronDeviceProperties&) = delete;

    // Null-terminated; empty when the construction failed.
    nZQVELD000::tProperty** getProperties() { return list_; }
    uint32_t propertyCount() const { return listCount_; }

    uint16_t getHardwareRevision() const { return hardwareRevision_; }
    uint16_t getField4() const { return field4_; }
    void refreshHardwareRevision(const DeviceSpecificCapabilityAccessor& specific,
                                 nZQVELDS100::tStatus& status);

    uint32_t productID() const { return productID_; }
    const char* productName() const { return productName_; }
    const char* fpgaTargetClass() const { return fpgaTargetClass_; }
    const char* modelName() const { return modelName_; }
    // Serial number (low 32 bits, read on its own), bus type, PCI device ID, product ID, bus,
    // device and function numbers, 0.
    const uint32_t* informationWords() const { return information_; }
    uint64_t serialNumber() const { return serialNumber_; }
    const char* serialNumberText() const { return serialText_; }
    uint32_t geographicAddress() const { return geographicAddress_; }

private:
    void formatSerialNumber();
    void fillProperties(nZQVELDS100::tStatus& status);
    void checkCapability(const DeviceSpecificCapabilityAccessor& specific,
                         nZQVELDS100::tStatus& sticky, nZQVELDS100::tStatus& status);

    [[maybe_unused]] nZQVELD000::tPCIDevice* device_;
    uint32_t vendorID_;
    uint32_t productID_;
    const char* productName_;
    uint32_t information_[kInformationWords];
    [[maybe_unused]] const char* emptyText_;
    [[maybe_unused]] uint32_t one_;
    const char* fpgaTargetClass_;
    [[maybe_unused]] uint32_t zero_;
    uint32_t productIDAgain_;
    uint32_t numberOfSlots_;
    [[maybe_unused]] uint8_t reserved_;
    uint64_t serialNumber_;
    char serialText_[17];
    uint32_t serialTextLength_;
    const char* modelName_;
    uint32_t geographicAddress_;
    uint16_t hardwareRevision_;
    uint16_t field4_;
    nZQVELD000::tProperty properties_[kPropertyCount];
    nZQVELD000::tProperty* list_[kPropertyCount + 1];
    uint32_t listCount_;
};

} // namespace zqheronk

#endif
