// What the device's method bodies need of the device: its primitives, its settle timer, the
// board's window over BAR 0, its properties, the hardware reservation and the routing session of
// the calling session, and the reset. Every body runs inside the device's operation guard, so these
// are read without a lock.
#ifndef ZQHERONK_IHERON_METHODS_DEVICE_H
#define ZQHERONK_IHERON_METHODS_DEVICE_H

#include "objects/codegen/zqheronk/heronInterface.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {
struct tEventDescriptor;
class tPCIDevice;
} // namespace nZQVELD000

namespace zqkfp {
class IoAccessorMappedLittleEndian;
class Session;
} // namespace zqkfp

namespace zqryn {
class RoutingSessionInterface;
}

namespace zqheronk {

class HeronDeviceProperties;
class HeronPrimitives;
class SettlingTimer;

class IHeronMethodsDevice {
public:
    // The current primitives container; null and -52003 when the device has none.
    virtual HeronPrimitives* getPrimitives(nZQVELDS100::tStatus& status) = 0;
    virtual SettlingTimer& getSettlingTimer() = 0;
    // The board's window over the whole of BAR 0; null and -52003 without board resources.
    virtual zqkfp::IoAccessorMappedLittleEndian*
    getWholeBarAccessor(nZQVELDS100::tStatus& status) = 0;
    // The properties of the last start; null and -52003 when there are none.
    virtual HeronDeviceProperties* getHeronProperties(nZQVELDS100::tStatus& status) = 0;
    // The PCI function, for reading its firmware capabilities afresh.
    virtual nZQVELD000::tPCIDevice& getPciDevice() = 0;
    // The hardware reservation of the caller's session: 0xBFFA9144 when it already holds it.
    virtual void reserveHardware(const nZQVELD000::tEventDescriptor& caller,
                                 nZQVELDS100::tStatus& status) = 0;
    // Nothing when the reservation is free.
    virtual void unreserveHardware(const nZQVELD000::tEventDescriptor& caller,
                                   nZQVELDS100::tStatus& status) = 0;
    // The caller's routing session; null and -52003 when the caller has no device session.
    virtual zqryn::RoutingSessionInterface*
    getRoutingSession(const nZQVELD000::tEventDescriptor& caller, nZQVELDS100::tStatus& status) = 0;
    // The reset method's body, inside the method's guard.
    virtual void reset(const nZQVELD000::tEventDescriptor& caller,
                       nZQVELDS100::tStatus& status) = 0;

    // ---- FPGA-kit sessions ----
    // The caller's kit session; null and -52003 for a caller without one.
    virtual zqkfp::Session* getKitSession(const nZQVELD000::tEventDescriptor& caller,
                                          nZQVELDS100::tStatus& status) = 0;
    virtual uint32_t attributeWord() const = 0;
    virtual void setAttributeWord(uint32_t value) = 0;
    virtual uint16_t productID() const = 0;
    // The I/O-reference-only guard: the call runs with the caller's status when a reference
    // could be taken, else the reference's refusal is merged into it.
    virtual void withIoReference(const nZQVELD000::tEventDescriptor& caller,
                                 nZQVELDS100::tStatus& status,
                                 tMethodGuard::tGuardedCall& call) = 0;
    // A kit attribute other than the device's own, under an I/O reference.
    virtual void setKfpAttribute32(const nZQVELD000::tEventDescriptor& caller, uint32_t attribute,
                                   uint32_t value, nZQVELDS100::tStatus& status) = 0;
    // 0xBFFA9181 when another session holds the hardware reservation: what an exclusive method
    // gets from it.
    virtual void refuseIfReservedElsewhere(const nZQVELD000::tEventDescriptor& caller,
                                           nZQVELDS100::tStatus& status) = 0;
    // ---- end of FPGA-kit sessions ----

protected:
    ~IHeronMethodsDevice() {}
};

} // namespace zqheronk

#endif
