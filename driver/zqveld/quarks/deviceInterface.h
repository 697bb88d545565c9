// The device interfaces a device lists: what a file is opened through, with its own properties.
#ifndef ZQVELD_DEVICEINTERFACE_H
#define ZQVELD_DEVICEINTERFACE_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tDeviceCore;
struct tEventDescriptor;
struct tProperty;

class tDeviceInterface {
public:
    // properties: a null-terminated array of property records, or null.
    tDeviceInterface(tDeviceCore* device, const char* name, tProperty** properties)
        : device_(device), properties_(properties), name_(name), tokHandle_(0)
    {
    }
    virtual ~tDeviceInterface() {}
    tDeviceInterface(const tDeviceInterface&) = delete;
    tDeviceInterface& operator=(const tDeviceInterface&) = delete;

    // Wraps the two records in user buffers and hands them to the device's ioControl; the
    // generated method interface decodes them itself.
    virtual uint64_t decodeIOControl(const tEventDescriptor& descriptor, uint32_t code,
                                     uint64_t inputAddress, uint32_t inputSize,
                                     uint64_t outputAddress, uint32_t outputSize,
                                     nZQVELDS100::tStatus& status);

    tDeviceCore* device() const { return device_; }
    tProperty** properties() const { return properties_; }
    const char* name() const { return name_; }
    // The handle TOK gave the registered interface; 0 before.
    uint64_t tokHandle() const { return tokHandle_; }
    void setTokHandle(uint64_t handle) { tokHandle_ = handle; }

private:
    tDeviceCore* device_;
    tProperty** properties_;
    const char* name_;
    uint64_t tokHandle_;
};

} // namespace nZQVELD000

#endif
