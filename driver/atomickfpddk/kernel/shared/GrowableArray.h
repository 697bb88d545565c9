// A growable array over TOK raw buffers for freestanding code; elements are copied on growth.
#ifndef ZQKFP_GROWABLE_ARRAY_H
#define ZQKFP_GROWABLE_ARRAY_H

#include <new>
#include <stddef.h>
#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

// Slots below size_ hold constructed objects and those from size_ up to capacity_ are raw memory,
// which is why elements are built with placement new and destroyed by hand. Copying is disabled
// because two arrays would free the same block.
template <typename T>
class GrowableArray {
public:
    GrowableArray() = default;
    ~GrowableArray() { clear(); }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    // -52000 when the array cannot grow; the element is then not appended.
    void append(const T& element, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal() || (size_ == capacity_ && !grow(status))) {
            return;
        }
        new (&items_[size_]) T(element);
        ++size_;
    }

    // Leaves an empty array that can be appended to again, starting over at a capacity of 4.
    void clear()
    {
        for (uint64_t i = 0; i < size_; ++i) {
            items_[i].~T();
        }
        nZQTOK100_free(items_);
        items_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    uint64_t size() const { return size_; }
    const T& operator[](uint64_t index) const { return items_[index]; }
    T& operator[](uint64_t index) { return items_[index]; }

private:
    bool grow(nZQVELDS100::tStatus& status)
    {
        uint64_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
        // Capacities run 4, 8, 16 and so on; the first test catches a doubling that wrapped, the
        // second a byte count beyond 64 bits.
        if (capacity < capacity_ || capacity > UINT64_MAX / sizeof(T)) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return false;
        }
        T* items = static_cast<T*>(nZQTOK100_malloc(capacity * sizeof(T)));
        // No member has changed yet, so a failure keeps the old elements and their block.
        if (items == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return false;
        }
        for (uint64_t i = 0; i < size_; ++i) {
            new (&items[i]) T(items_[i]);
            // Elements move to new addresses here, so pointers and references into the array do
            // not survive a growth.
            items_[i].~T();
        }
        nZQTOK100_free(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T* items_ = nullptr;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
};

} // namespace zqkfp

#endif
