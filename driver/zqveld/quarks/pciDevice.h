// The device of a PCI or PCI Express function: its creation record, configuration-space
// capabilities, bus properties and slot path, BAR mappings, DMA mask and interrupt.
#ifndef ZQVELD_PCIDEVICE_H
#define ZQVELD_PCIDEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/basicString.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

struct tDeviceResource {
    uint64_t start; // physical address or first port
    uint64_t length;
    uint64_t reserved;
};

// What the add-device callback builds from TOK's PCI record; the device keeps a copy.
struct tDeviceCreationRecord {
    enum : uint32_t { kResourceCount = 6 };
    uint32_t version; // 0: 1
    uint32_t reserved4;
    uint64_t deviceContext;                    // 8: the device itself
    uint64_t tokDeviceHandle;                  // 16: property registration
    uint64_t tokPCIHandle;                     // 24: configuration space, domain, DMA
    const char* driverName;                    // 32: names the interrupt
    nZQTOK_tInterruptService interruptService; // 40: filled at reservation
    uint8_t reserved56[80];
    uint64_t physicalDeviceObject; // 136
    uint32_t interruptNumber;      // 144
    uint16_t interruptKind;        // 148: 6 legacy line, 0 MSI or none
    uint8_t ioPortCount;           // 150
    uint8_t reserved151;
    tDeviceResource ioPorts[kResourceCount]; // 152
    uint8_t memoryCount;                     // 296
    uint8_t reserved297[7];
    tDeviceResource memory[kResourceCount]; // 304: BAR i is entry i
    uint16_t vendorID;                      // 448
    uint16_t deviceID;
    uint16_t subsystemVendorID;
    uint16_t subsystemID;
    uint8_t revision; // 456
    uint8_t reserved457;
    uint8_t bus; // 458
    uint8_t device;
    uint8_t function;
    uint8_t reserved461[3];
    uint32_t msiGranted; // 464
    struct {
        uint32_t start;
        uint32_t length;
    } resourceWords[kResourceCount]; // 468: low words of TOK's resources
    uint8_t maxLinkSpeed;            // 516: filled by initializeBusInfo
    uint8_t linkSpeed;
    uint8_t maxLinkWidth;
    uint8_t linkWidth; // 519: negotiated
    uint32_t numaNode; // 520
    uint32_t reserved524;
};
static_assert(sizeof(tDeviceCreationRecord) == 528, "device-creation record");
static_assert(offsetof(tDeviceCreationRecord, interruptService) == 40, "creation record");
static_assert(offsetof(tDeviceCreationRecord, interruptNumber) == 144, "creation record");
static_assert(offsetof(tDeviceCreationRecord, physicalDeviceObject) -
                      offsetof(tDeviceCreationRecord, deviceContext) ==
                  tDevice::kPhysicalDeviceObjectWord * 8,
              "the device finds the physical device object from its context word");
static_assert(offsetof(tDeviceCreationRecord, ioPorts) == 152, "creation record");
static_assert(offsetof(tDeviceCreationRecord, memory) == 304, "creation record");
static_assert(offsetof(tDeviceCreationRecord, vendorID) == 448, "creation record");
static_assert(offsetof(tDeviceCreationRecord, bus) == 458, "creation record");
static_assert(offsetof(tDeviceCreationRecord, msiGranted) == 464, "creation record");
static_assert(offsetof(tDeviceCreationRecord, resourceWords) == 468, "creation record");
static_assert(offsetof(tDeviceCreationRecord, maxLinkSpeed) == 516, "creation record");
static_assert(offsetof(tDeviceCreationRecord, numaNode) == 520, "creation record");

class iPrimaryInterruptHandler {
public:
    virtual ~iPrimaryInterruptHandler() {}
    // Non-zero when the interrupt was the device's.
    virtual uint8_t handleInterrupt() = 0;
};

// The lock between the interrupt service function and thread-context code of the device.
struct tInterruptLock {
    uint64_t spinLock;
    uint64_t savedState; // written by the holder

    void acquire() { savedState = nZQTOK110_acquireSpinLockInterrupt(spinLock); }
    void release() { nZQTOK110_releaseSpinLockInterrupt(spinLock, savedState); }
};

class tPCIDevice : public tDevice {
public:
    enum : uint8_t { kCapabilityPciExpress = 0x10 };
    enum : uint32_t { kBusPropertyCount = 16 };

    // Copies the record whole, points the copy's context word at the device, builds the slot
    // path (-52000 when its text cannot grow).
    tPCIDevice(const tDeviceCreationRecord& record, nZQVELDS100::tStatus& status);
    ~tPCIDevice() override;

    void initializeBusInfo(nZQVELDS100::tStatus& status) override;
    void releaseBusInfo() override {}
    // 2: 64-bit addressing, 32-bit when TOK refuses 64; 1: 32-bit.
    void configureDMA(uint32_t type, nZQVELDS100::tStatus& status) override;
    void buildBusProperties() override;
    tProperty** getBusProperties() override;

    // The four interrupt operations; one reservation at a time.
    virtual void reserveInterrupt(iPrimaryInterruptHandler* handler, nZQVELDS100::tStatus& status,
                                  uint32_t flags);
    virtual void relinquishInterrupt();
    // Null when nothing was reserved; the lock then does not exist.
    virtual tInterruptLock* reserveInterruptWithLock(iPrimaryInterruptHandler* handler,
                                                     nZQVELDS100::tStatus& status, uint32_t flags);
    virtual void releaseInterruptWithLock(tInterruptLock* lock);

    // Configuration offset of the capability, 0 when absent (-52006); -52008 when a read fails,
    // -52018 when the list loops.
    uint32_t findCapability(uint8_t id, nZQVELDS100::tStatus& status);

    // Kernel mapping of BAR i (cache mode 1: cached); -52000 when TOK maps nothing.
    volatile uint8_t* mapBAR(uint32_t index, nZQVELDS100::tStatus& status, uint32_t cacheMode);
    void unmapBAR(volatile uint8_t* address, uint32_t cacheMode);
    // A copy of the creation record from the status-taking new (the caller deletes it); null
    // with -52000 when there is no memory.
    tDeviceCreationRecord* copyCreationRecord(nZQVELDS100::tStatus& status) const;
    // The first word of I/O-port resource index; 0 with -52005 for an index of 6 or more.
    uint64_t ioPortWord(uint32_t index, nZQVELDS100::tStatus& status) const;
    // The window [offset, offset + length) of memory resource index in kernel space (TOK mode 1
    // for cache mode 1, 2 for 2, else 0). -52005 for an index of 6 or more or a window that is
    // empty or leaves the resource, -52000 when TOK maps nothing.
    volatile uint8_t* mapWindow(uint32_t index, uint64_t offset, uint64_t length,
                                nZQVELDS100::tStatus& status, uint32_t cacheMode);
    void unmapWindow(volatile uint8_t* address, uint32_t cacheMode);
    // The same window of memory resource index into a user memory map.
    void mapWindowToUser(uint32_t index, uint64_t offset, uint64_t length, tUserMemoryMap& map,
                         nZQVELDS100::tStatus& status, uint32_t cacheMode);

    const tDeviceCreationRecord& record() const { return record_; }
    const char* slotPath() const { return slotPath_.text(); }
    uint32_t busPropertyCount() const { return busPropertyCount_; }

private:
    struct tSlotWalk;
    static void visitBridge(void* context, const nZQTOK_tPCIBridge* bridge);
    static uint8_t serviceUnlocked(void* context);
    static uint8_t serviceLocked(void* context);
    void buildSlotPath(nZQVELDS100::tStatus& status);
    void reserve(iPrimaryInterruptHandler* handler, nZQTOK_tInterruptServiceFunction service,
                 uint32_t flags, nZQVELDS100::tStatus& status);
    bool readConfig16(uint32_t offset, uint16_t& value, nZQVELDS100::tStatus& status);
    uint64_t windowStart(uint32_t index, uint64_t offset, uint64_t length,
                         nZQVELDS100::tStatus& status) const;

    tDeviceCreationRecord record_;
    tProperty busProperties_[kBusPropertyCount];
    tProperty* busPropertyList_[kBusPropertyCount + 1];
    uint32_t busPropertyCount_;
    tInterruptLock interruptLock_;
    tAtomic<iPrimaryInterruptHandler*> handler_; // read by the service function
    tBasicString slotPath_;
};

} // namespace nZQVELD000

#endif
