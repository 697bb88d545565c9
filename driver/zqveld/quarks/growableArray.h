// A growable array for freestanding code over TOK raw buffers; elements are copied on growth.
#ifndef ZQVELD_GROWABLEARRAY_H
#define ZQVELD_GROWABLEARRAY_H

#include <new>
#include <stddef.h>
#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

template <typename T> class tGrowableArray {
public:
    tGrowableArray() = default;
    ~tGrowableArray() { clear(); }
    tGrowableArray(const tGrowableArray&) = delete;
    tGrowableArray& operator=(const tGrowableArray&) = delete;

    uint64_t size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    const T& operator[](uint64_t index) const { return items_[index]; }
    T& operator[](uint64_t index) { return items_[index]; }

    // Room for at least count elements; -52000 when the allocator has none or the size overflows.
    bool reserve(uint64_t count, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return false;
        }
        if (count <= capacity_) {
            return true;
        }
        uint64_t capacity = capacity_ < 4 ? 4 : capacity_;
        while (capacity < count) {
            capacity = capacity > UINT64_MAX / 2 ? count : capacity * 2;
        }
        return growTo(capacity, status);
    }

    // -52000 when the array cannot grow; the element is then not appended.
    bool append(const T& element, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return false;
        }
        if (size_ == UINT64_MAX) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
            return false;
        }
        if (!reserve(size_ + 1, status)) {
            return false;
        }
        new (&items_[size_]) T(element);
        ++size_;
        return true;
    }

    // Keeps the order of the others; an index past the end changes nothing.
    void erase(uint64_t index)
    {
        if (index >= size_) {
            return;
        }
        for (uint64_t i = index + 1; i < size_; ++i) {
            items_[i - 1] = items_[i];
        }
        items_[--size_].~T();
    }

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

private:
    bool growTo(uint64_t capacity, nZQVELDS100::tStatus& status)
    {
        if (capacity > UINT64_MAX / sizeof(T)) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
            return false;
        }
        T* items = static_cast<T*>(nZQTOK100_malloc(capacity * sizeof(T)));
        if (items == nullptr) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
            return false;
        }
        for (uint64_t i = 0; i < size_; ++i) {
            new (&items[i]) T(items_[i]);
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

} // namespace nZQVELD000

#endif
