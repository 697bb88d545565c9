/*
 * Represents one PCI function: it reads configuration space, builds a slot path and a property
 * list, sets the DMA mask, maps memory resources and passes interrupts to a handler. The methods
 * work from record_, the object's own copy of the creation record. The constructor builds the slot
 * path; initializeBusInfo has to run before buildBusProperties, which reads the link fields it
 * fills. For interrupts, handler_ marks a live reservation and is shared between the reserving
 * code and the service functions, so the order in which it is set and cleared matters.
 */
#include "zqveld/quarks/pciDevice.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace nZQVELD000 {

namespace {

constexpr uint32_t kConfigStatus = 0x06;
constexpr uint16_t kStatusCapabilityList = 1u << 4;
constexpr uint32_t kConfigCapabilityPointer = 0x34;
// These two offsets count from the start of the PCI Express capability that findCapability
// returns, not from the start of configuration space.
constexpr uint32_t kLinkCapabilities = 12;
constexpr uint32_t kLinkStatus = 18;
constexpr uint32_t kFourCCPci = 0x20706369;  // 'pci '
constexpr uint32_t kFourCCPcie = 0x70636965; // 'pcie'
// More bridges than a bus number can tell apart cannot lie on one path.
constexpr uint32_t kMaxPathBytes = 256;

// Device number in the upper five bits, function in the lower three: device 3, function 1 gives
// 25, printed as 19 in the slot path.
uint8_t pathByte(uint32_t device, uint32_t function)
{
    return static_cast<uint8_t>(((device * 8) | (function & 7)) & 0xFF);
}

} // namespace

// What the bridge enumeration collects for the slot path.
struct tPCIDevice::tSlotWalk {
    uint32_t domain;
    uint32_t bus;
    uint32_t roots;
    // Largest subordinate bus among the bridges seen so far; visitBridge compares the next bridge
    // with it to notice a new root.
    uint32_t highestSubordinate;
    bool seenBridge;
    bool done;
    bool overflow;
    uint32_t count;
    uint8_t bytes[kMaxPathBytes];
};

tPCIDevice::tPCIDevice(const tDeviceCreationRecord& record, nZQVELDS100::tStatus& status)
    : tDevice(status), record_(record), busPropertyCount_(0), interruptLock_{0, 0},
      handler_(nullptr)
{
    // The field lives in the object's own record, so the address passed on stays good only as long
    // as this object does.
    record_.deviceContext = reinterpret_cast<uint64_t>(this);
    setDeviceContext(&record_.deviceContext);
    // The loop runs one past kBusPropertyCount because the list ends in a null entry; until
    // buildBusProperties runs, readers find an empty list.
    for (uint32_t i = 0; i <= kBusPropertyCount; ++i) {
        busPropertyList_[i] = nullptr;
    }
    buildSlotPath(status);
}

tPCIDevice::~tPCIDevice()
{
    // The service function must not run into a device that is gone.
    relinquishInterrupt();
    // Only after the interrupt is gone, since serviceLocked takes this lock.
    if (interruptLock_.spinLock != 0) {
        nZQTOK100_destroySpinLock(interruptLock_.spinLock);
        interruptLock_.spinLock = 0;
    }
}

// ---- Configuration space
// -------------------------------------------------------------------------

bool tPCIDevice::readConfig16(uint32_t offset, uint16_t& value, nZQVELDS100::tStatus& status)
{
    if (nZQTOK100_pciConfigRead16(record_.tokPCIHandle, offset, &value) != 0) {
        ZQ_SET_CODE(status, kStatusTOKFailure);
        // Callers that ignore the result, as initializeBusInfo does for the link registers, then
        // work with zero and not with a stale value.
        value = 0;
        return false;
    }
    return true;
}

// Walks the linked capability list and returns the offset of the entry with this id. A return of 0
// means none was found, and the status tells why: kStatusNotPresent for an absent capability,
// other codes for a failed read or a looping list.
uint32_t tPCIDevice::findCapability(uint8_t id, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    uint16_t deviceStatus = 0;
    if (!readConfig16(kConfigStatus, deviceStatus, status)) {
        return 0;
    }
    if ((deviceStatus & kStatusCapabilityList) == 0) {
        ZQ_SET_CODE(status, kStatusNotPresent);
        return 0;
    }
    uint8_t pointer = 0;
    if (nZQTOK100_pciConfigRead8(record_.tokPCIHandle, kConfigCapabilityPointer, &pointer) != 0) {
        ZQ_SET_CODE(status, kStatusTOKFailure);
        return 0;
    }
    // Pointers are one byte: each offset can be visited once, so a loop shows itself.
    uint32_t visited[256 / 32] = {};
    for (uint32_t offset = pointer; offset != 0;) {
        // One bit per offset: 0x44 is 68, so word 2, bit 4.
        uint32_t& word = visited[offset / 32];
        uint32_t bit = 1u << (offset % 32);
        if ((word & bit) != 0) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return 0;
        }
        word |= bit;
        uint16_t entry = 0;
        if (!readConfig16(offset, entry, status)) {
            return 0;
        }
        if ((entry & 0xFF) == id) {
            return offset;
        }
        // The low byte of an entry is its id, the high byte the next offset: 0x6010 has id 0x10
        // and leads to 0x60. The result stays below 256, so it fits the visited table, and 0 ends
        // the list.
        offset = entry >> 8;
    }
    ZQ_SET_CODE(status, kStatusNotPresent);
    return 0;
}

void tPCIDevice::initializeBusInfo(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A status of its own, so that a missing capability can be told from a real error before
    // anything reaches the caller.
    nZQVELDS100::tStatus search;
    uint32_t capability = findCapability(kCapabilityPciExpress, search);
    if (capability == 0) {
        // A plain PCI function has no link to describe; a list that cannot be read is an error.
        if (search.code != kStatusNotPresent) {
            ZQ_SET_CODE(status, search.code);
        }
        return;
    }
    uint16_t link = 0;
    readConfig16(capability + kLinkCapabilities, link, status);
    // Speed is the low four bits, width the six above: 0x103 gives speed 3 and width 16. A failed
    // read has left link at 0, so both become 0.
    record_.maxLinkSpeed = static_cast<uint8_t>(link & 0xF);
    record_.maxLinkWidth = static_cast<uint8_t>((link >> 4) & 0x3F);
    readConfig16(capability + kLinkStatus, link, status);
    record_.linkSpeed = static_cast<uint8_t>(link & 0xF);
    record_.linkWidth = static_cast<uint8_t>((link >> 4) & 0x3F);
}

// ---- Slot path and bus properties
// ----------------------------------------------------------------

void tPCIDevice::visitBridge(void* context, const nZQTOK_tPCIBridge* bridge)
{
    auto& walk = *static_cast<tSlotWalk*>(context);
    if (walk.done || bridge->domain != walk.domain) {
        return;
    }
    // A bridge that starts at or beyond the highest bus reached so far counts as a new root. After
    // a bridge reaching bus 5, one with primary bus 64 raises roots from 0 to 1. This must precede
    // the update below, which would include the bridge itself.
    if (walk.seenBridge && bridge->primaryBus >= walk.highestSubordinate) {
        ++walk.roots;
    }
    if (!walk.seenBridge || bridge->subordinateBus > walk.highestSubordinate) {
        walk.highestSubordinate = bridge->subordinateBus;
    }
    walk.seenBridge = true;
    // The bridge is on the path if its bus range holds the device's bus. For bus 3, a bridge
    // covering 1 to 5 adds a byte and the walk goes on; one whose secondary bus is 3 adds the last
    // byte. Bytes keep call order, so outer bridges have to be reported first.
    if (walk.bus >= bridge->secondaryBus && walk.bus <= bridge->subordinateBus) {
        if (walk.count < kMaxPathBytes) {
            walk.bytes[walk.count++] = pathByte(bridge->device, bridge->function);
        } else {
            walk.overflow = true;
        }
        walk.done = walk.bus == bridge->secondaryBus;
    }
}

// Domain and root number come first, then a byte per bridge, then the device itself. With domain
// 0, root 0, bridges 1.0 and 0.0 and device 0.0, the text is 0000:00:08:00:00.
void tPCIDevice::buildSlotPath(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    int32_t domain = nZQTOK240_getPCIDomain(record_.tokPCIHandle);
    // Each field but bytes is set by hand before the enumeration; bytes can stay unset because
    // only its first count entries are read.
    tSlotWalk walk;
    walk.domain = domain < 0 ? 0 : static_cast<uint32_t>(domain);
    walk.bus = record_.bus;
    walk.roots = 0;
    walk.highestSubordinate = 0;
    walk.seenBridge = false;
    walk.done = false;
    walk.overflow = false;
    walk.count = 0;
    nZQTOK100_enumeratePCIBuses(&visitBridge, &walk);
    // A path cut short could look like another slot's, so none is written.
    if (walk.overflow) {
        ZQ_SET_CODE(status, kStatusTOKFailure);
        return;
    }
    slotPath_.appendFormat(status, "%04X:%02X", walk.domain, walk.roots);
    for (uint32_t i = 0; i < walk.count; ++i) {
        slotPath_.appendFormat(status, ":%02X", walk.bytes[i]);
    }
    slotPath_.appendFormat(status, ":%02X", pathByte(record_.device, record_.function));
}

// Refills the list from index 0, so it can run again after the record changes. It adds 12 entries,
// or 16 with a link; add checks no bound, so kBusPropertyCount must cover them.
void tPCIDevice::buildBusProperties()
{
    uint32_t count = 0;
    auto add = [this, &count](const char* name, uint64_t type) -> tProperty& {
        tProperty& property = busProperties_[count];
        property.name = name;
        property.type = type;
        property.handle = 0;
        property.value.unsigned64 = 0;
        busPropertyList_[count] = &property;
        ++count;
        return property;
    };
    // A nonzero link width stands for PCI Express here.
    bool pciExpress = record_.linkWidth != 0;
    add("busType", kPropertyTypeUnsigned32).value.unsigned32 = kFourCCPci;
    add("busSubType", kPropertyTypeUnsigned32).value.unsigned32 =
        pciExpress ? kFourCCPcie : kFourCCPci;
    add("pciBusNumber", kPropertyTypeUnsigned32).value.unsigned32 = record_.bus;
    add("pciDeviceNumber", kPropertyTypeUnsigned32).value.unsigned32 = record_.device;
    add("pciFunctionNumber", kPropertyTypeUnsigned32).value.unsigned32 = record_.function;
    add("pciVendorID", kPropertyTypeUnsigned32).value.unsigned32 = record_.vendorID;
    add("pciDeviceID", kPropertyTypeUnsigned32).value.unsigned32 = record_.deviceID;
    add("pciSubsystemVendorID", kPropertyTypeUnsigned32).value.unsigned32 =
        record_.subsystemVendorID;
    add("pciSubsystemID", kPropertyTypeUnsigned32).value.unsigned32 = record_.subsystemID;
    add("pciRevision", kPropertyTypeUnsigned32).value.unsigned32 = record_.revision;
    add("numaNode", kPropertyTypeSigned32).value.signed32 = static_cast<int32_t>(record_.numaNode);
    add("pciSlotPath", kPropertyTypeText).value.text = slotPath_.text();
    if (pciExpress) {
        add("pcieMaxLinkWidth", kPropertyTypeUnsigned32).value.unsigned32 = record_.maxLinkWidth;
        add("pcieLinkWidth", kPropertyTypeUnsigned32).value.unsigned32 = record_.linkWidth;
        // The speed fields go out as the codes held in the record, without conversion to a rate.
        add("pcieMaxTransferRate", kPropertyTypeUnsigned32).value.unsigned32 = record_.maxLinkSpeed;
        add("pcieTransferRate", kPropertyTypeUnsigned32).value.unsigned32 = record_.linkSpeed;
    }
    // Ends the list and also clears pointers left by a longer earlier build: after 12 entries,
    // index 12 onwards is null.
    for (uint32_t i = count; i <= kBusPropertyCount; ++i) {
        busPropertyList_[i] = nullptr;
    }
    busPropertyCount_ = count;
}

tProperty** tPCIDevice::getBusProperties()
{
    return busPropertyList_;
}

// ---- DMA and BARs
// --------------------------------------------------------------------------------

void tPCIDevice::configureDMA(uint32_t type, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (type > kDMAType64Bit) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    uint32_t granted = type;
    // A refused 64-bit mask is not an error: the request falls back to 32 bits, and the caller
    // learns the type granted from dmaConfiguration().
    if (type == kDMAType64Bit) {
        if (nZQTOK220_pciSetDMAMask(record_.tokPCIHandle, ~uint64_t(0)) == 0) {
            dmaConfiguration().type = kDMAType64Bit;
            dmaConfiguration().deviceRecord = &record_;
            return;
        }
        granted = kDMAType32Bit;
    }
    int32_t result = nZQTOK220_pciSetDMAMask(record_.tokPCIHandle, 0xFFFFFFFFull);
    // Runs on success too, so the check below decides; on failure the DMA configuration stays
    // untouched.
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(result));
    if (status.isNotFatal()) {
        dmaConfiguration().type = granted;
        dmaConfiguration().deviceRecord = &record_;
    }
}

// Maps the whole memory resource. Only cache mode 1 is passed on, any other value becomes 0, and
// unmapBAR should be given the same mode.
volatile uint8_t* tPCIDevice::mapBAR(uint32_t index, nZQVELDS100::tStatus& status,
                                     uint32_t cacheMode)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (index >= tDeviceCreationRecord::kResourceCount) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return nullptr;
    }
    const tDeviceResource& bar = record_.memory[index];
    auto* address = static_cast<volatile uint8_t*>(
        nZQTOK230_mapPhysicalToKernel(bar.start, bar.length, cacheMode == 1 ? 1 : 0));
    if (address == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
    }
    return address;
}

void tPCIDevice::unmapBAR(volatile uint8_t* address, uint32_t cacheMode)
{
    if (address != nullptr) {
        nZQTOK230_unmapPhysicalFromKernel(const_cast<uint8_t*>(address), cacheMode == 1 ? 1 : 0);
    }
}

// ---- Accessors nothing in the system uses yet
// ---------------------------------------------------

tDeviceCreationRecord* tPCIDevice::copyCreationRecord(nZQVELDS100::tStatus& status) const
{
    // The copy belongs to the caller. It is made byte by byte, so its deviceContext still refers
    // to this device.
    if (status.isFatal()) {
        return nullptr;
    }
    auto* copy = new (status, 1) tDeviceCreationRecord;
    if (copy != nullptr) {
        nZQTOK180_memCpy(copy, &record_, sizeof(record_));
    }
    return copy;
}

uint64_t tPCIDevice::ioPortWord(uint32_t index, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return 0;
    }
    if (index >= tDeviceCreationRecord::kResourceCount) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return 0;
    }
    // A start of 0 looks like the failure return, so callers should test the status.
    return record_.ioPorts[index].start;
}

// The physical start of a window that lies whole inside memory resource index; 0 with -52005.
uint64_t tPCIDevice::windowStart(uint32_t index, uint64_t offset, uint64_t length,
                                 nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return 0;
    }
    if (index >= tDeviceCreationRecord::kResourceCount) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return 0;
    }
    const tDeviceResource& resource = record_.memory[index];
    // Written without offset + length, which could wrap. The offset test comes first so the
    // subtraction cannot go below zero. In a resource of 0x1000 bytes, offset 0xF00 allows length
    // 0x100 but not 0x200.
    if (length == 0 || offset > resource.length || length > resource.length - offset) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return 0;
    }
    return resource.start + offset;
}

namespace {

// Modes 1 and 2 pass, others become 0. Mapping and unmapping both go through here, so equal
// arguments give equal modes.
uint32_t windowCacheMode(uint32_t cacheMode)
{
    return cacheMode == 1 || cacheMode == 2 ? cacheMode : 0;
}

} // namespace

volatile uint8_t* tPCIDevice::mapWindow(uint32_t index, uint64_t offset, uint64_t length,
                                        nZQVELDS100::tStatus& status, uint32_t cacheMode)
{
    uint64_t start = windowStart(index, offset, length, status);
    // The status decides, not start, which is 0 on failure.
    if (status.isFatal()) {
        return nullptr;
    }
    auto* address = static_cast<volatile uint8_t*>(
        nZQTOK230_mapPhysicalToKernel(start, length, windowCacheMode(cacheMode)));
    if (address == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
    }
    return address;
}

void tPCIDevice::unmapWindow(volatile uint8_t* address, uint32_t cacheMode)
{
    if (address != nullptr) {
        nZQTOK230_unmapPhysicalFromKernel(const_cast<uint8_t*>(address),
                                          windowCacheMode(cacheMode));
    }
}

void tPCIDevice::mapWindowToUser(uint32_t index, uint64_t offset, uint64_t length,
                                 tUserMemoryMap& map, nZQVELDS100::tStatus& status,
                                 uint32_t cacheMode)
{
    uint64_t start = windowStart(index, offset, length, status);
    // Called even if windowStart failed, then with start 0 and the fatal status; cacheMode goes on
    // unchanged.
    map.mapPhysical(start, length, cacheMode, status);
}

// ---- Interrupts
// ----------------------------------------------------------------------------------

uint8_t tPCIDevice::serviceUnlocked(void* context)
{
    auto* device = static_cast<tPCIDevice*>(context);
    // Loaded once, so the test and the call use the same pointer even if handler_ is cleared in
    // between.
    iPrimaryInterruptHandler* handler = device->handler_.load();
    return handler != nullptr ? handler->handleInterrupt() : 0;
}

uint8_t tPCIDevice::serviceLocked(void* context)
{
    auto* device = static_cast<tPCIDevice*>(context);
    // Held across the handler, so code that holds the lock returned by reserveInterruptWithLock
    // never overlaps with it.
    device->interruptLock_.acquire();
    iPrimaryInterruptHandler* handler = device->handler_.load();
    uint8_t handled = handler != nullptr ? handler->handleInterrupt() : 0;
    device->interruptLock_.release();
    return handled;
}

void tPCIDevice::reserve(iPrimaryInterruptHandler* handler,
                         nZQTOK_tInterruptServiceFunction service, uint32_t flags,
                         nZQVELDS100::tStatus& status)
{
    // Stored before the reservation because an interrupt can arrive as soon as the service is
    // registered. The handler must not be null, since relinquishInterrupt takes null to mean that
    // nothing is reserved.
    handler_.store(handler);
    record_.interruptService.function = service;
    record_.interruptService.context = this;
    int32_t result = nZQTOK1400_reserveInterrupt(record_.interruptNumber, &record_.interruptService,
                                                 record_.driverName, flags | kTOKInterruptShared);
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(result));
    if (result != 0) {
        // Nothing is reserved, so nothing may be relinquished later.
        handler_.store(nullptr);
    }
}

void tPCIDevice::reserveInterrupt(iPrimaryInterruptHandler* handler, nZQVELDS100::tStatus& status,
                                  uint32_t flags)
{
    if (status.isFatal()) {
        return;
    }
    // One reservation at a time; the old one has to be relinquished first.
    if (handler_.load() != nullptr) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    reserve(handler, &serviceUnlocked, flags, status);
}

void tPCIDevice::relinquishInterrupt()
{
    // Without a reservation this does nothing, so the destructor can call it after an earlier
    // release.
    if (handler_.load() != nullptr) {
        nZQTOK100_relinquishInterrupt(record_.interruptNumber, &record_.interruptService);
        // Cleared last, so an interrupt arriving during the call above still finds its handler.
        handler_.store(nullptr);
    }
}

tInterruptLock* tPCIDevice::reserveInterruptWithLock(iPrimaryInterruptHandler* handler,
                                                     nZQVELDS100::tStatus& status, uint32_t flags)
{
    if (status.isFatal()) {
        return nullptr;
    }
    // A lock left after a plain relinquishInterrupt also blocks this; releaseInterruptWithLock
    // clears both.
    if (handler_.load() != nullptr || interruptLock_.spinLock != 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return nullptr;
    }
    // The lock must exist before reserve, because serviceLocked may take it at once.
    interruptLock_.spinLock = nZQTOK100_createSpinLock();
    if (interruptLock_.spinLock == 0) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return nullptr;
    }
    reserve(handler, &serviceLocked, flags, status);
    if (status.isFatal()) {
        nZQTOK100_destroySpinLock(interruptLock_.spinLock);
        interruptLock_.spinLock = 0;
        return nullptr;
    }
    // Points into this device, which keeps ownership; hand it back to releaseInterruptWithLock.
    return &interruptLock_;
}

void tPCIDevice::releaseInterruptWithLock(tInterruptLock* lock)
{
    if (lock == nullptr) {
        return;
    }
    // The service function must be gone before its lock is destroyed.
    relinquishInterrupt();
    if (lock->spinLock != 0) {
        nZQTOK100_destroySpinLock(lock->spinLock);
    }
    // Zero keeps the destructor from destroying the lock again and lets reserveInterruptWithLock
    // succeed anew.
    lock->spinLock = 0;
    lock->savedState = 0;
}

} // namespace nZQVELD000
