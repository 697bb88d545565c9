/*
 * Turns offsets into a kernel-mapped register window into volatile device accesses, after checking
 * that they stay inside the window. Single accesses go through fits and block transfers through
 * blockFits; both report a range error in the caller's status, and nothing touches the device once
 * that status holds an error. Since failed single reads return all ones, which a register may also
 * hold, callers must look at the status to tell the two apart. The object keeps no state that
 * changes after construction and takes no lock.
 */
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"

#include "tok.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

// Does no bounds check: callers pass an offset that fits or blockFits has already accepted.
volatile void* at(uint64_t kernelAddress, uint64_t offset)
{
    return reinterpret_cast<volatile void*>(static_cast<uintptr_t>(kernelAddress + offset));
}

// The volatile access keeps the compiler from dropping or merging loads of a register whose value
// can change by itself.
uint64_t load64(uint64_t address)
{
    return *reinterpret_cast<const volatile uint64_t*>(static_cast<uintptr_t>(address));
}

void store64(uint64_t address, uint64_t value)
{
    *reinterpret_cast<volatile uint64_t*>(static_cast<uintptr_t>(address)) = value;
}

// count elements of type T from source, each written with write at address, address + stride...
template <typename T, typename Write>
void writeElements(uint64_t address, const uint8_t* source, uint32_t count, uint32_t stride,
                   Write write)
{
    // The source moves by the element size and the device address by stride: three 4-byte elements
    // with stride 8 go to address, address + 8 and address + 16. With stride 0 they all go to the
    // same register, in order.
    for (uint32_t i = 0; i < count; ++i, source += sizeof(T), address += stride) {
        T value;
        // The caller's buffer need not be aligned for T, so the value is copied out bytewise and
        // not read through a T pointer.
        __builtin_memcpy(&value, source, sizeof value);
        write(address, value);
    }
}

// Refusing 0 here also protects the division by elementSize in the block methods, which must come
// after this check.
bool validElementSize(uint32_t elementSize)
{
    return elementSize == 1 || elementSize == 2 || elementSize == 4 || elementSize == 8;
}

} // namespace

// The size is kept twice: size_ bounds the accesses made here, while mapped_ is for holders that
// use the raw mapping and so bypass these checks.
IoAccessorMappedLittleEndian::IoAccessorMappedLittleEndian(uint64_t size, uint64_t physicalAddress,
                                                           uint64_t kernelAddress, bool mappable)
    : size_(size), physicalAddress_(physicalAddress), mapped_{kernelAddress, size},
      kernelAddress_(kernelAddress), mappable_(mappable ? 1 : 0)
{
}

// The mapping is not released here; whoever created it must keep it alive as long as this object
// is used.
IoAccessorMappedLittleEndian::~IoAccessorMappedLittleEndian() = default;

// Testing the offset first keeps size_ - offset from wrapping. With a size of 0x1000, offset 0xFFE
// leaves 2 bytes, so a width of 2 fits and a width of 4 does not.
bool IoAccessorMappedLittleEndian::fits(uint32_t offset, uint32_t width, tStatus& status) const
{
    if (offset >= size_ || width > size_ - offset) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return false;
    }
    return status.isNotFatal();
}

bool IoAccessorMappedLittleEndian::admitsBlock(uint32_t offset, uint32_t byteCount,
                                               uint32_t elementSize, uint32_t stride,
                                               tStatus& status) const
{
    if (status.isFatal()) {
        return false;
    }
    if (!validElementSize(elementSize)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return false;
    }
    uint32_t count = byteCount / elementSize;
    // An empty block is admitted here whatever its offset, whereas blockFits answers false for it.
    return count == 0 || blockFits(offset, count, elementSize, stride, status);
}

bool IoAccessorMappedLittleEndian::blockFits(uint32_t offset, uint32_t count, uint32_t elementSize,
                                             uint32_t stride, tStatus& status) const
{
    // False without an error code: a transfer shorter than one element ends quietly and leaves the
    // status as it was.
    if (count == 0) {
        return false;
    }
    // The last element starts at offset + (count - 1) * stride and must end inside the window.
    if (offset >= size_ || elementSize > size_ - offset) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return false;
    }
    // For a size of 0x100, offset 0xF0 and 4-byte elements with stride 4, room is 12, so count - 1
    // may be at most 3 and four elements fit. Dividing room avoids the product (count - 1) *
    // stride, which could wrap in 32 bits. Stride 0 needs no such test, because every element lies
    // where the first one does.
    uint64_t room = size_ - offset - elementSize;
    if (stride != 0 && count - 1 > room / stride) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return false;
    }
    return true;
}

uint64_t IoAccessorMappedLittleEndian::read64(uint32_t offset, tStatus& status)
{
    // Asking the status first means an earlier error is kept and not replaced by a range error
    // from fits. The other single accesses do the same.
    if (status.isFatal() || !fits(offset, 8, status)) {
        return ~0ull;
    }
    return load64(kernelAddress_ + offset);
}

uint32_t IoAccessorMappedLittleEndian::read32(uint32_t offset, tStatus& status)
{
    if (status.isFatal() || !fits(offset, 4, status)) {
        return 0xFFFFFFFFu;
    }
    return nZQTOK100_memoryRead32(at(kernelAddress_, offset));
}

uint16_t IoAccessorMappedLittleEndian::read16(uint32_t offset, tStatus& status)
{
    if (status.isFatal() || !fits(offset, 2, status)) {
        return 0xFFFF;
    }
    return nZQTOK100_memoryRead16(at(kernelAddress_, offset));
}

uint8_t IoAccessorMappedLittleEndian::read8(uint32_t offset, tStatus& status)
{
    if (status.isFatal() || !fits(offset, 1, status)) {
        return 0xFF;
    }
    return nZQTOK100_memoryRead8(at(kernelAddress_, offset));
}

void IoAccessorMappedLittleEndian::write64(uint32_t offset, uint64_t value, tStatus& status)
{
    // A refused write is dropped without a trace on the device; only the status tells the caller.
    if (status.isNotFatal() && fits(offset, 8, status)) {
        store64(kernelAddress_ + offset, value);
    }
}

void IoAccessorMappedLittleEndian::write32(uint32_t offset, uint32_t value, tStatus& status)
{
    if (status.isNotFatal() && fits(offset, 4, status)) {
        nZQTOK100_memoryWrite32(at(kernelAddress_, offset), value);
    }
}

void IoAccessorMappedLittleEndian::write16(uint32_t offset, uint16_t value, tStatus& status)
{
    if (status.isNotFatal() && fits(offset, 2, status)) {
        nZQTOK100_memoryWrite16(at(kernelAddress_, offset), value);
    }
}

void IoAccessorMappedLittleEndian::write8(uint32_t offset, uint8_t value, tStatus& status)
{
    if (status.isNotFatal() && fits(offset, 1, status)) {
        nZQTOK100_memoryWrite8(at(kernelAddress_, offset), value);
    }
}

void IoAccessorMappedLittleEndian::writeBlock(uint32_t offset, const void* buffer,
                                              uint32_t byteCount, uint32_t elementSize,
                                              uint32_t stride, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!validElementSize(elementSize)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    // Integer division drops a partial trailing element: 10 bytes of 4-byte elements transfer 2
    // elements and leave the last 2 bytes unread.
    uint32_t count = byteCount / elementSize;
    if (!blockFits(offset, count, elementSize, stride, status)) {
        return;
    }
    // One loop per element size: the element's width is not asked again for every element.
    const auto* source = static_cast<const uint8_t*>(buffer);
    // The sum is 64 bits wide, so it can step through the window without wrapping at 32 bits. From
    // here on nothing checks a range again; blockFits has covered every element.
    uint64_t address = kernelAddress_ + offset;
    switch (elementSize) {
    case 1:
        writeElements<uint8_t>(address, source, count, stride, [](uint64_t to, uint8_t value) {
            nZQTOK100_memoryWrite8(at(to, 0), value);
        });
        break;
    case 2:
        writeElements<uint16_t>(address, source, count, stride, [](uint64_t to, uint16_t value) {
            nZQTOK100_memoryWrite16(at(to, 0), value);
        });
        break;
    case 4:
        writeElements<uint32_t>(address, source, count, stride, [](uint64_t to, uint32_t value) {
            nZQTOK100_memoryWrite32(at(to, 0), value);
        });
        break;
    // Only size 8 gets here, since validElementSize let through nothing but 1, 2, 4 and 8.
    default:
        writeElements<uint64_t>(address, source, count, stride, store64);
        break;
    }
}

void IoAccessorMappedLittleEndian::readBlock(uint32_t offset, void* buffer, uint32_t byteCount,
                                             uint32_t elementSize, uint32_t stride, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!validElementSize(elementSize)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    uint32_t count = byteCount / elementSize;
    // On any refusal the caller's buffer is left untouched, not filled with all ones as the result
    // of a single read would be.
    if (!blockFits(offset, count, elementSize, stride, status)) {
        return;
    }
    auto* target = static_cast<uint8_t*>(buffer);
    uint64_t address = kernelAddress_ + offset;
    // With stride 0 the same register is read count times, and the successive values land in
    // consecutive places of the buffer.
    for (uint32_t i = 0; i < count; ++i, target += elementSize, address += stride) {
        const volatile void* source =
            reinterpret_cast<const volatile void*>(static_cast<uintptr_t>(address));
        switch (elementSize) {
        case 1:
            *target = nZQTOK100_memoryRead8(source);
            break;
        case 2: {
            uint16_t value = nZQTOK100_memoryRead16(source);
            // Copied bytewise because target may not be aligned for the element's type.
            __builtin_memcpy(target, &value, sizeof value);
            break;
        }
        case 4: {
            uint32_t value = nZQTOK100_memoryRead32(source);
            __builtin_memcpy(target, &value, sizeof value);
            break;
        }
        default: {
            uint64_t value = load64(address);
            __builtin_memcpy(target, &value, sizeof value);
            break;
        }
        }
    }
}

uint64_t IoAccessorMappedLittleEndian::getSize() const
{
    return size_;
}

uint64_t IoAccessorMappedLittleEndian::getPhysicalAddress() const
{
    return physicalAddress_;
}

// Only reports the flag given at construction; no access in this class depends on it.
bool IoAccessorMappedLittleEndian::isMappable() const
{
    return mappable_ != 0;
}

} // namespace zqkfp
