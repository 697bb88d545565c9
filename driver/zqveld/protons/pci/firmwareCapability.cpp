/*
 * Finds entries in a linked list of firmware capabilities and reads their contents. The list lies
 * in a region reached through a movable window in BAR 0, so reads of it must stand between
 * beginAccess and endAccess, which save and restore the window registers. Construction locates the
 * first entry; readCapability then walks the links to a matching id and lets the capability read
 * itself through the same accessor. A failed status turns further reads into zeros, so several may
 * run before one check.
 */
#include "zqveld/quarks/firmwareCapability.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/pciDevice.h"

namespace nZQVELD000 {

namespace {

constexpr uint64_t kRegionSpan = uint64_t(1) << 32; // region offsets are 32-bit

// Any width other than 1 or 2 is read as 4 bytes.
uint32_t readMapped(volatile uint8_t* address, unsigned width)
{
    switch (width) {
    case 1:
        return nZQTOK100_memoryRead8(address);
    case 2:
        return nZQTOK100_memoryRead16(address);
    default:
        return nZQTOK100_memoryRead32(address);
    }
}

} // namespace

// ---- Accessor ----------------------------------------------------------------------------------

template <typename tChip>
tZQCapabilityPCIAccessor<tChip>::tZQCapabilityPCIAccessor(tPCIDevice& device,
                                                          nZQVELDS100::tStatus& status)
    : tZQCapabilityPCIAccessor(device.mapBAR(0, status, 0), device.record().memory[0].length,
                               status)
{
    // The device is remembered only when the mapping worked, so the destructor unmaps just what
    // this constructor mapped. A BAR passed in directly stays the caller's.
    if (bar0_ != nullptr) {
        device_ = &device;
    }
}

template <typename tChip>
tZQCapabilityPCIAccessor<tChip>::tZQCapabilityPCIAccessor(volatile uint8_t* bar0,
                                                          uint64_t bar0Length,
                                                          nZQVELDS100::tStatus& status)
    : device_(nullptr), bar0_(bar0), bar0Length_(bar0Length), accessMode_(kAccessDirect),
      savedControl_(0), savedSelect_(0), regionBase_(0), currentWindow_(0), windowMask_(0),
      windowSize_(0), first_(0)
{
    locateList(status);
}

template <typename tChip>
void tZQCapabilityPCIAccessor<tChip>::locateList(nZQVELDS100::tStatus& status)
{
    if (status.isFatal() || bar0_ == nullptr) {
        return;
    }
    beginAccess(status);
    // The word at 12 leads to a descriptor, whose lowest bit picks the word with the first entry:
    // a descriptor of 0x101 selects offset 20, 0x100 selects 16.
    uint32_t descriptorOffset = read(12, 4, status);
    if (status.isNotFatal() && (descriptorOffset == 0 || descriptorOffset % 4 != 0)) {
        endAccess();
        ZQ_SET_CODE(status, kStatusNotSupported);
        return;
    }
    uint32_t descriptor = read(descriptorOffset, 4, status);
    uint32_t first = read((descriptor & 1) != 0 ? 20 : 16, 4, status);
    // Zero or an unaligned value means there is no usable list. first_ then stays 0 and later
    // searches find nothing.
    if (status.isNotFatal() && (first == 0 || first % 4 != 0)) {
        endAccess();
        ZQ_SET_CODE(status, kStatusNotSupported);
        return;
    }
    if (status.isNotFatal()) {
        first_ = first;
    }
    endAccess();
}

template <typename tChip> tZQCapabilityPCIAccessor<tChip>::~tZQCapabilityPCIAccessor()
{
    if (device_ != nullptr) {
        device_->unmapBAR(bar0_, 0);
    }
}

template <typename tChip>
void tZQCapabilityPCIAccessor<tChip>::beginAccess(nZQVELDS100::tStatus& status)
{
    savedControl_ = nZQTOK100_memoryRead32(bar0_ + tChip::kWindowControl);
    savedSelect_ = nZQTOK100_memoryRead32(bar0_ + tChip::kWindowSelect);
    regionBase_ = savedControl_ & ~uint32_t(0xFF);
    // The low five bits give the window size as a power of two. A value of 20 gives a window of
    // 0x100000 bytes and the mask 0xFFF00000.
    uint32_t exponent = savedControl_ & 31;
    windowMask_ = ~uint32_t(0) << exponent;
    windowSize_ = uint64_t(1) << exponent;
    // The window must lie inside BAR 0, or every read through it would leave the mapping.
    if (regionBase_ > bar0Length_ || windowSize_ > bar0Length_ - regionBase_) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return;
    }
    // Bit 7 lies outside both the base and the exponent, so setting it leaves the geometry just
    // computed valid.
    nZQTOK100_memoryWrite32(bar0_ + tChip::kWindowControl, savedControl_ | 0x80);
    // The register is brought in line with currentWindow_, because read moves the window only when
    // the two differ.
    nZQTOK100_memoryWrite32(bar0_ + tChip::kWindowSelect, currentWindow_);
    accessMode_ = kAccessWindowed;
}

// Also runs after a failed beginAccess, where it just writes back the values read there. The mode
// stays windowed, so the next series of reads needs its own beginAccess.
template <typename tChip> void tZQCapabilityPCIAccessor<tChip>::endAccess()
{
    nZQTOK100_memoryWrite32(bar0_ + tChip::kWindowControl, savedControl_);
    nZQTOK100_memoryWrite32(bar0_ + tChip::kWindowSelect, savedSelect_);
    currentWindow_ = savedSelect_;
}

template <typename tChip>
uint32_t tZQCapabilityPCIAccessor<tChip>::read(uint64_t regionOffset, unsigned width,
                                               nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // Subtracting the width from the span keeps the last byte within 32 bits, so the cast below
    // loses nothing.
    if (regionOffset > kRegionSpan - width) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return 0;
    }
    uint64_t at = 0;
    if (accessMode_ == kAccessWindowed) {
        uint32_t offset = static_cast<uint32_t>(regionOffset);
        // Splits the offset into window and remainder: with a window of 0x100000 bytes, 0x345678
        // selects window 0x300000 and reads at 0x45678 inside it.
        uint32_t window = offset & windowMask_;
        uint64_t inWindow = offset & ~windowMask_;
        // A value crossing the end of the window cannot be read in one access and is refused.
        if (inWindow + width > windowSize_) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return 0;
        }
        if (window != currentWindow_) {
            nZQTOK100_memoryWrite32(bar0_ + tChip::kWindowSelect, window);
            currentWindow_ = window;
        }
        at = regionBase_ + inWindow;
    } else {
        at = uint64_t(regionBase_) + regionOffset;
        if (at > bar0Length_ || width > bar0Length_ - at) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return 0;
        }
    }
    return readMapped(bar0_ + at, width);
}

// Reads BAR 0 itself, past the window, so the window registers do not matter, but the range is
// checked against the mapped length.
template <typename tChip>
uint32_t tZQCapabilityPCIAccessor<tChip>::readBar0(uint64_t offset, unsigned width,
                                                   nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    if (offset > bar0Length_ || width > bar0Length_ - offset) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return 0;
    }
    return readMapped(bar0_ + offset, width);
}

// The two low bits of the header say how to read its link. With offset 0x200 and link 0x10, kind 0
// gives 0x10, kind 2 gives 0x210, and kind 1 puts the upper half of the word at 0x1FC above the
// link. Zero ends the list, but it is also returned on failure, so callers must check the status.
template <typename tChip>
uint32_t tZQCapabilityPCIAccessor<tChip>::_findNextOffset(uint32_t offset, uint32_t header,
                                                          nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    uint32_t link = header & 0xFFFC;
    switch (header & 3) {
    case 0:
        return link;
    case 1:
        // The word before the header holds the upper half of the next offset.
        if (offset < 4) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return 0;
        }
        return (read(offset - 4, 4, status) & 0xFFFF0000u) | link;
    case 2:
        if (uint64_t(offset) + link >= kRegionSpan) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return 0;
        }
        return offset + link;
    default:
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return 0;
    }
}

template <typename tChip>
void tZQCapabilityPCIAccessor<tChip>::readCapability(tFirmwareCapability<tChip>& capability,
                                                     nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (bar0_ == nullptr) {
        ZQ_SET_CODE(status, kStatusUnrecognised);
        return;
    }
    beginAccess(status);
    uint32_t id = capability.getID() & 0xFFFF;
    uint32_t offset = first_;
    uint32_t previous = capability.getOffset();
    // A capability that already has an offset continues behind it, so repeated calls with the same
    // object step through entries of the same id. Its own header is read again to find the way on.
    if (previous != 0) {
        offset = _findNextOffset(previous, read(previous, 4, status), status);
    }
    bool found = false;
    for (uint32_t visited = 0; offset != 0 && status.isNotFatal(); ++visited) {
        // Bounds the walk, as links that form a loop would otherwise keep it going for ever.
        if (visited == kMaxCapabilities) {
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            break;
        }
        uint32_t header = read(offset, 4, status);
        // The link is resolved before the id is compared, so a matching entry with a bad link
        // fails as well.
        uint32_t next = _findNextOffset(offset, header, status);
        if (status.isFatal()) {
            break;
        }
        if ((header >> 16) == id) {
            capability.readCapability(*this, offset, status);
            // Set even if the capability's own read failed, so that failure is not reported as an
            // absent entry.
            found = true;
            break;
        }
        offset = next;
    }
    if (!found) {
        ZQ_SET_CODE(status, kStatusNotPresent);
    }
    endAccess();
}

// ---- Readers -----------------------------------------------------------------------------------

template <typename tChip> tDeviceSpecific<tChip>::~tDeviceSpecific()
{
    delete[] data_;
}

// Reads a length word and then that many bytes into a new buffer. The old data, length and offset
// change only once everything has been read, so a failure leaves the object as it was.
template <typename tChip>
void tDeviceSpecific<tChip>::readCapability(tZQCapabilityPCIAccessor<tChip>& accessor,
                                            uint32_t offset, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t length = accessor.read(uint64_t(offset) + 4, 4, status);
    if (status.isFatal()) {
        return;
    }
    uint64_t start = uint64_t(offset) + 8;
    // The length comes from the device, so it is limited before it sizes an allocation or an
    // address.
    if (length > kMaxLength || start + length > kRegionSpan) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return;
    }
    // An empty entry still gets one byte, so data_ is not null after a successful read.
    auto* copy = new (status, 1) uint8_t[length == 0 ? 1 : length];
    if (copy == nullptr) {
        return;
    }
    uint32_t done = 0;
    // Uses the widest access that fits and stores the lowest byte first: 7 bytes are read as a
    // word, a half word and a byte.
    for (; length - done >= 4; done += 4) {
        uint32_t word = accessor.read(start + done, 4, status);
        for (unsigned i = 0; i < 4; ++i) {
            copy[done + i] = static_cast<uint8_t>(word >> (8 * i));
        }
    }
    if (length - done >= 2) {
        uint32_t half = accessor.read(start + done, 2, status);
        copy[done] = static_cast<uint8_t>(half);
        copy[done + 1] = static_cast<uint8_t>(half >> 8);
        done += 2;
    }
    if (length - done == 1) {
        copy[done] = static_cast<uint8_t>(accessor.read(start + done, 1, status));
    }
    if (status.isFatal()) {
        delete[] copy;
        return;
    }
    // The first read finds data_ empty or null at most; a later one must release the previous copy
    // here.
    delete[] data_;
    data_ = copy;
    length_ = length;
    this->offset_ = offset;
}

template <typename tChip>
void tSerialNumber<tChip>::readCapability(tZQCapabilityPCIAccessor<tChip>& accessor,
                                          uint32_t offset, nZQVELDS100::tStatus& status)
{
    uint32_t low = accessor.read(uint64_t(offset) + 4, 4, status);
    uint32_t high = accessor.read(uint64_t(offset) + 8, 4, status);
    if (status.isFatal()) {
        return;
    }
    // The word at offset 4 forms the lower half and the word at 8 the upper; the upper is widened
    // before the shift so no bits are lost.
    serialNumber_ = (uint64_t(high) << 32) | low;
    this->offset_ = offset;
}

// The entry does not hold the address itself but describes a register field that does: where it
// lies, how wide the access is and at which bit it starts.
template <typename tChip>
void tGeographicAddress<tChip>::readCapability(tZQCapabilityPCIAccessor<tChip>& accessor,
                                               uint32_t offset, nZQVELDS100::tStatus& status)
{
    uint32_t address = accessor.read(uint64_t(offset) + 4, 4, status);
    uint32_t descriptor = accessor.read(uint64_t(offset) + 8, 4, status);
    if (status.isFatal()) {
        return;
    }
    // For a descriptor of 0x00080200 the width is 2 bytes and the position 8; a register value of
    // 0x1300 then gives 0x13, that is 19.
    uint32_t widthCode = (descriptor >> 8) & 7;
    unsigned width = widthCode == 1 ? 1 : widthCode == 2 ? 2 : 4;
    uint32_t position = (descriptor >> 16) & 31;
    uint32_t value = 0;
    uint32_t space = descriptor & 0xF;
    // The register must be aligned to its access.
    bool spaceRead = space == kSpaceBar0 || space == kSpaceRegion;
    if (spaceRead && address % width != 0) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        return;
    }
    switch (space) {
    case kSpaceNone:
        // The entry counts as read, but geographicAddress_ keeps its earlier value because there
        // is no register to read.
        this->offset_ = offset;
        return;
    case kSpaceBar0:
        value = accessor.readBar0(address, width, status);
        break;
    case kSpaceRegion:
        value = accessor.read(address, width, status);
        break;
    default:
        // An address in a space the accessor does not know is not read at all.
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    if (status.isFatal()) {
        return;
    }
    geographicAddress_ = (value >> position) & 31;
    this->offset_ = offset;
}

// The templates are defined in this source file, so other sources can link only against the
// instances made here. Another chip type needs its own four lines.
template class tZQCapabilityPCIAccessor<tVornex>;
template class tDeviceSpecific<tVornex>;
template class tSerialNumber<tVornex>;
template class tGeographicAddress<tVornex>;

} // namespace nZQVELD000
