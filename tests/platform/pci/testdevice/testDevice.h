// The protocol of the test device that a test build of the driver object carries in place of the
// instrument's device: its interface, its ioctl codes and their records. Shared by the device
// (compiled freestanding into the object) and the tests that drive it.
#ifndef ZQ_TESTDEVICE_H
#define ZQ_TESTDEVICE_H

#include <stdint.h>

namespace testdevice {

constexpr const char kInterfaceName[] = "zqheronk_test";
constexpr uint32_t kNotifierKind = 0x80000000u;
// The one map identifier for which the device maps something (the first page of BAR 0).
constexpr uint32_t kMappableIdentifier = 0x2345;

enum : uint32_t {
    // Copies the input record to the output record (as far as both go), records the input's
    // code in the status and returns the input's result.
    kCodeEcho = 0xC0207A01,
    // Takes an I/O reference for the session and keeps it until the device's next interrupt.
    kCodeHold = 0xC0207A02,
    // Sends the input record as the payload of a notification through the session's notifier.
    kCodeNotify = 0xC0207A03,
    // Writes what the device learnt at start (Identity) to the output record.
    kCodeIdentity = 0xC0207A04,
    // Writes what the method interface's guard and bodies saw since the last probe (MethodLog)
    // to the output record, forgets it, and sets the code the guard records from now on
    // (MethodProbeInput). The interface's methods have no bodies here: each answers -52002.
    kCodeMethodProbe = 0xC0207A05,
    // Unpacks the embedded bitstream of the input's product ID (u32) into the output record,
    // which must hold its unpacked size, and returns that size.
    kCodeUnpackBitfile = 0xC0207A06,
};

struct EchoInput {
    uint64_t result;
    int64_t code;
};

struct MethodProbeInput {
    int64_t guardRefusal; // 0: the guard lets every method through
};

struct MethodLog {
    uint32_t guardCalls;
    uint32_t guardKind; // the kind of the last guard call
    uint32_t bodyCalls;
    uint32_t bodyCode;      // of the last body call
    uint32_t bodiesInGuard; // body calls made while a guard was held
    uint32_t padding;
    int64_t statusAtBody; // what the last body call found in the status
};

struct Identity {
    uint64_t serialNumber;
    uint32_t geographicAddress;
    uint32_t deviceSpecificLength;
    uint8_t deviceSpecific[32];
    uint32_t dmaType;
    uint32_t interrupts; // taken by the device since start
    uint64_t bar0;       // the device's kernel mapping of BAR 0
};

} // namespace testdevice

#endif
