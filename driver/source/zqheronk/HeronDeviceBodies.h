// What the method bodies reach of the device, and the bodies the device's interface runs: the
// method bodies over the primitives, with the reset method bound to the device itself.
#ifndef ZQHERONK_HERON_DEVICE_BODIES_H
#define ZQHERONK_HERON_DEVICE_BODIES_H

#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/IHeronMethodsDevice.h"

namespace zqheronk {

class HeronDevice;

class HeronDeviceAccess : public IHeronMethodsDevice {
public:
    explicit HeronDeviceAccess(HeronDevice& device) : device_(device) {}
    HeronDeviceAccess(const HeronDeviceAccess&) = delete;
    HeronDeviceAccess& operator=(const HeronDeviceAccess&) = delete;

    HeronPrimitives* getPrimitives(nZQVELDS100::tStatus& status) override;
    SettlingTimer& getSettlingTimer() override;
    zqkfp::IoAccessorMappedLittleEndian* getWholeBarAccessor(nZQVELDS100::tStatus& status) override;
    HeronDeviceProperties* getDeviceProperties(nZQVELDS100::tStatus& status) override;
    nZQVELD000::tPCIDevice& getPciDevice() override;
    void reserveHardware(const nZQVELD000::tEventDescriptor& caller,
                         nZQVELDS100::tStatus& status) override;
    void unreserveHardware(const nZQVELD000::tEventDescriptor& caller,
                           nZQVELDS100::tStatus& status) override;

private:
    HeronDevice& device_;
};

class HeronDeviceBodies : public HeronDeviceMethods {
public:
    HeronDeviceBodies(IHeronMethodsDevice& access, HeronDevice& device)
        : HeronDeviceMethods(access), device_(device)
    {
    }

    void reset(const nZQVELD000::tEventDescriptor& caller, const methods::reset_Input& in,
               methods::reset_Output& out, nZQVELDS100::tStatus& status) override;

private:
    HeronDevice& device_;
};

} // namespace zqheronk

#endif
