// The bus-interface chip's device-specific capability (ID 1): a table of 16-bit key/value pairs
// describing the module's hardware, read once at construction and looked up by key.
#ifndef ZQHERONK_DEVICE_SPECIFIC_CAPABILITY_ACCESSOR_H
#define ZQHERONK_DEVICE_SPECIFIC_CAPABILITY_ACCESSOR_H

#include <stdint.h>

#include "zqveld/quarks/firmwareCapability.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class DeviceSpecificCapabilityAccessor {
public:
    enum : uint16_t { kEndKey = 0xFFFF };

    // Reads the capability through BAR 0 of the device (mapped for the read only); data whose
    // length is 0 or not a multiple of 4 records -52018 and leaves nothing to look up. Does
    // nothing when the status already holds an error.
    DeviceSpecificCapabilityAccessor(nZQVELD000::tPCIDevice& device, nZQVELDS100::tStatus& status);
    DeviceSpecificCapabilityAccessor(const DeviceSpecificCapabilityAccessor&) = delete;
    DeviceSpecificCapabilityAccessor& operator=(const DeviceSpecificCapabilityAccessor&) = delete;

    // The value of the first pair with the key: -52003 without data, -52012 when the key does
    // not stand before the end marker or the end of the data; 0 on every failure.
    uint16_t getValue(uint16_t key, nZQVELDS100::tStatus& status) const;
    uint16_t getField1(nZQVELDS100::tStatus& status) const { return getValue(1, status); }
    uint16_t getField2(nZQVELDS100::tStatus& status) const { return getValue(2, status); }
    // The hardware revision.
    uint16_t getField3(nZQVELDS100::tStatus& status) const { return getValue(3, status); }
    uint16_t getField4(nZQVELDS100::tStatus& status) const { return getValue(4, status); }

private:
    uint16_t word(uint32_t index) const;

    nZQVELD000::tDeviceSpecific<nZQVELD000::tVornex> record_; // owns the data
    const uint8_t* words_; // the data as little-endian 16-bit words, once validated
    uint32_t wordCount_;
};

} // namespace zqheronk

#endif
