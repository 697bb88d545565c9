// Register maps by name: each body hands the caller's name address and length to the device's
// register-map dispatcher, which copies the name in (its length bounded), finds the map, refuses
// an Ex index above 24 bits and runs the map's operation under the registration's lock. The
// framing has already refused callers who are not root and, for the writing forms, another
// session's reservation.
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// Answers the requests that name a register map by fetching the device's HeronDeviceRegisters and
// passing the record's fields on to it. Every bex_ body goes through getRegisterMaps, which asks
// for the primitives container first and for the container's register dispatcher second; a null at
// either step ends the body with no call made. No body sets a status code itself, so the reason
// for a null is whatever those two getters left in status. The pointer is fetched anew for each
// request and not kept, because a reset rebuilds the primitives and a fault shutdown destroys
// them.
HeronDeviceRegisters* HeronDeviceMethods::getRegisterMaps(tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    // The container is tested before use because the second getter is a member call on it. That
    // getter may return null too, so callers test the result once and cover both cases.
    return container == nullptr ? nullptr : container->getDeviceRegisters(status);
}

void HeronDeviceMethods::bex_write(const tEventDescriptor& caller, const bex_write_Input& in,
                                   bex_write_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // force is handed over just as the record holds it, whereas the window methods turn theirs
        // into a bool first.
        maps->write(caller, in.nameAddress, in.nameLength, in.registerId, in.value, in.force,
                    status);
    }
}

void HeronDeviceMethods::bex_read(const tEventDescriptor& caller, const bex_read_Input& in,
                                  bex_read_Output& out, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The result is assigned even when the read itself fails, so out.value means something
        // only while status is not fatal.
        out.value = maps->read(caller, in.nameAddress, in.nameLength, in.registerId, status);
    }
}

void HeronDeviceMethods::bex_flushRegister(const tEventDescriptor& caller,
                                           const bex_flushRegister_Input& in,
                                           bex_flushRegister_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // Takes force as the write does, but the record has no value to hand over.
        maps->flushRegister(caller, in.nameAddress, in.nameLength, in.registerId, in.force, status);
    }
}

void HeronDeviceMethods::bex_refreshRegister(const tEventDescriptor& caller,
                                             const bex_refreshRegister_Input& in,
                                             bex_refreshRegister_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The register is addressed as in the flush, but there is no force to pass on.
        maps->refreshRegister(caller, in.nameAddress, in.nameLength, in.registerId, status);
    }
}

void HeronDeviceMethods::bex_getNumberOfRegistrations(const tEventDescriptor&,
                                                      const bex_getNumberOfRegistrations_Input&,
                                                      bex_getNumberOfRegistrations_Output& out,
                                                      tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // This call takes no status, so nothing is reported after the dispatcher is found. When it
        // is not found, out.count is left untouched and only status tells that apart from a real
        // count.
        out.count = maps->getNumberOfRegistrations();
    }
}

// One 64-byte slot per map: the record carries no capacity, so the caller sizes its buffer from
// the number of registrations; the copy goes through the checked user copy.
void HeronDeviceMethods::bex_getRegistrationNames(const tEventDescriptor& caller,
                                                  const bex_getRegistrationNames_Input& in,
                                                  bex_getRegistrationNames_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // With 3 registrations the buffer must hold 3 * 64 = 192 bytes. Only its address is
        // passed, so the count has to be fetched before this request.
        maps->getRegistrationNames(caller, in.bufferAddress, status);
    }
}

void HeronDeviceMethods::bex_flushRegMap(const tEventDescriptor& caller,
                                         const bex_flushRegMap_Input& in, bex_flushRegMap_Output&,
                                         tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // No register id is passed: the name alone selects what is flushed.
        maps->flushRegMap(caller, in.nameAddress, in.nameLength, in.force, status);
    }
}

void HeronDeviceMethods::bex_set(const tEventDescriptor& caller, const bex_set_Input& in,
                                 bex_set_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // Same fields as bex_write except force, which set does not take.
        maps->set(caller, in.nameAddress, in.nameLength, in.registerId, in.value, status);
    }
}

void HeronDeviceMethods::bex_get(const tEventDescriptor& caller, const bex_get_Input& in,
                                 bex_get_Output& out, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // As with bex_read, a failed call still assigns its return value, so status has to be
        // looked at first.
        out.value = maps->get(caller, in.nameAddress, in.nameLength, in.registerId, status);
    }
}

void HeronDeviceMethods::bex_writeEx(const tEventDescriptor& caller, const bex_writeEx_Input& in,
                                     bex_writeEx_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The index is not tested here: 0xFFFFFF is the largest that fits in 24 bits, and
        // 0x1000000 is left for the dispatcher to refuse. It stands between the register id and
        // the value, a place that the plain write gives to the value itself.
        maps->writeEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index, in.value,
                      in.force, status);
    }
}

void HeronDeviceMethods::bex_readEx(const tEventDescriptor& caller, const bex_readEx_Input& in,
                                    bex_readEx_Output& out, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The index follows the register id here too; the value read comes back as the return
        // value and is valid only if status is.
        out.value =
            maps->readEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index, status);
    }
}

void HeronDeviceMethods::bex_setEx(const tEventDescriptor& caller, const bex_setEx_Input& in,
                                   bex_setEx_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The index precedes the value, as in writeEx, but no force follows it.
        maps->setEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index, in.value,
                    status);
    }
}

void HeronDeviceMethods::bex_getEx(const tEventDescriptor& caller, const bex_getEx_Input& in,
                                   bex_getEx_Output& out, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // When no dispatcher is found this assignment is skipped and out.value stays as the
        // framing handed it in.
        out.value =
            maps->getEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index, status);
    }
}

void HeronDeviceMethods::bex_flushRegisterEx(const tEventDescriptor& caller,
                                             const bex_flushRegisterEx_Input& in,
                                             bex_flushRegisterEx_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // With no value in the record, force comes directly after the index.
        maps->flushRegisterEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index,
                              in.force, status);
    }
}

void HeronDeviceMethods::bex_refreshRegisterEx(const tEventDescriptor& caller,
                                               const bex_refreshRegisterEx_Input& in,
                                               bex_refreshRegisterEx_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The argument list ends at the index, since a refresh has neither a value nor a force.
        maps->refreshRegisterEx(caller, in.nameAddress, in.nameLength, in.registerId, in.index,
                                status);
    }
}

// The dispatcher uses at most its own number of entries of the caller's arrays and replaces the
// count with the number of fields.
void HeronDeviceMethods::bex_getRegisterFormat(const tEventDescriptor& caller,
                                               const bex_getRegisterFormat_Input& in,
                                               bex_getRegisterFormat_Output& out, tStatus& status)
{
    // Copied before the lookup because getRegisterFormat uses out.count in both directions and
    // needs the caller's capacity in it on entry. If the lookup fails, a caller that passed 8 gets
    // 8 back, which is then its own capacity and not a number of fields.
    out.count = in.count;
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // One count serves both arrays, so the types and the masks each need room for that many
        // entries.
        maps->getRegisterFormat(caller, in.nameAddress, in.nameLength, in.viewId, out.count,
                                in.typesAddress, in.masksAddress, status);
    }
}

void HeronDeviceMethods::bex_getSizeOfRegistrationList(const tEventDescriptor&,
                                                       const bex_getSizeOfRegistrationList_Input&,
                                                       bex_getSizeOfRegistrationList_Output& out,
                                                       tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The registration list request carries a buffer address but no length, so a caller needs
        // this size before it allocates the buffer.
        out.size = maps->getSizeOfRegistrationList();
    }
}

void HeronDeviceMethods::bex_getRegistrationList(const tEventDescriptor& caller,
                                                 const bex_getRegistrationList_Input& in,
                                                 bex_getRegistrationList_Output&, tStatus& status)
{
    if (HeronDeviceRegisters* maps = getRegisterMaps(status)) {
        // The list goes to user memory through the caller's address; the output record stays empty
        // and status is the only direct result.
        maps->getRegistrationList(caller, in.bufferAddress, status);
    }
}

} // namespace zqheronk
