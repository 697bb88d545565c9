/*
 * Implements a fixed-size block of RAM behind range-checked copies. Both public constructors
 * obtain the block through allocate and differ only in how they fill it. The size is set only once
 * the allocation has succeeded, so after a failure it stays 0 and the checks in read and write
 * leave no bytes to reach.
 */
#include "deviceWindow/MemoryAccessor.h"

#include "deviceWindow/DeviceWindow.h"
#include "tok.h"

namespace devicewindow {

// A derived driver starts with size 0 and no bytes, so it must override read, write and getSize to
// be usable.
MemoryAccessor::MemoryAccessor() : capacity_(0), size_(0), bytes_(nullptr) {}

// Delegating first sets the pointer to null and the sizes to 0, so the destructor finds defined
// members even when allocate gives up early.
MemoryAccessor::MemoryAccessor(uint64_t size, nZQVELDS100::tStatus& status) : MemoryAccessor()
{
    if (allocate(size, status)) {
        nZQTOK240_memSet(bytes_, 0xFF, size);
    }
}

MemoryAccessor::MemoryAccessor(const uint8_t* bytes, uint64_t size, nZQVELDS100::tStatus& status)
    : MemoryAccessor()
{
    if (allocate(size, status) && size != 0) {
        nZQTOK180_memCpy(bytes_, bytes, size);
    }
}

MemoryAccessor::~MemoryAccessor()
{
    nZQTOK100_free(bytes_);
}

bool MemoryAccessor::allocate(uint64_t size, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    // Asking for one byte when the size is 0 means a null result can only be a lack of memory, not
    // an empty request.
    bytes_ = static_cast<uint8_t*>(nZQTOK100_malloc(size != 0 ? size : 1));
    if (bytes_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    capacity_ = size;
    size_ = size;
    return true;
}

// The brackets are empty because RAM needs no preparation around an access.
void MemoryAccessor::beginRead(nZQVELDS100::tStatus&) {}

void MemoryAccessor::beginWrite(nZQVELDS100::tStatus&) {}

void MemoryAccessor::endRead(nZQVELDS100::tStatus&) {}

void MemoryAccessor::endWrite(nZQVELDS100::tStatus&) {}

void MemoryAccessor::read(uint64_t offset, uint64_t size, uint8_t* destination,
                          nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A null pointer is accepted when the size is 0, unlike in the flash window, which refuses it.
    if (!rangeFits(offset, size, size_) || (size != 0 && destination == nullptr)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    if (size != 0) {
        nZQTOK180_memCpy(destination, bytes_ + offset, size);
    }
}

void MemoryAccessor::write(const uint8_t* source, uint64_t offset, uint64_t size,
                           nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (!rangeFits(offset, size, size_) || (size != 0 && source == nullptr)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    if (size != 0) {
        nZQTOK180_memCpy(bytes_ + offset, source, size);
    }
}

uint64_t MemoryAccessor::getSize() const
{
    return size_;
}

} // namespace devicewindow
