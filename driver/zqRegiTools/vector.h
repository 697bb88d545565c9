// A growable array of trivially copyable elements for freestanding code, over the TOK allocator.
#ifndef ZQREGITOOLS_VECTOR_H
#define ZQREGITOOLS_VECTOR_H

#include <stddef.h>
#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace zqregitools {

// Elements are copied by assignment into raw allocator memory and dropped without a destructor
// call, which is why T must be trivially copyable. data_ holds capacity_ slots, of which the first
// size_ are in use; it stays null until reserve first allocates.
template <typename T>
class Vector {
public:
    Vector() : data_(nullptr), size_(0), capacity_(0) {}
    ~Vector() { nZQTOK100_free(data_); }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    uint64_t size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    // The index is not checked; it must be below size().
    T& operator[](uint64_t index) { return data_[index]; }
    const T& operator[](uint64_t index) const { return data_[index]; }

    // Room for at least count elements; -52000 when the allocator has none (or the size overflows).
    bool reserve(uint64_t count, nZQVELDS100::tStatus& status)
    {
        // A status that already holds an error gives false even when there is room.
        if (status.isFatal()) {
            return false;
        }
        if (count <= capacity_) {
            return true;
        }
        uint64_t grown = capacity_ < 4 ? 4 : capacity_;
        // Capacity starts at 4 and doubles until it covers count: from 4, a count of 9 goes
        // through 8 to 16.
        while (grown < count) {
            // One more doubling would wrap, so the exact count is taken.
            if (grown > UINT64_MAX / 2) {
                grown = count;
                break;
            }
            grown *= 2;
        }
        if (grown > UINT64_MAX / sizeof(T)) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return false;
        }
        T* grownData = static_cast<T*>(nZQTOK100_malloc(grown * sizeof(T)));
        if (grownData == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return false;
        }
        for (uint64_t i = 0; i < size_; ++i) {
            grownData[i] = data_[i];
        }
        // The old block goes only after the copy; a failed allocation has returned earlier with
        // the elements intact. Pointers taken from data() end here.
        nZQTOK100_free(data_);
        data_ = grownData;
        capacity_ = grown;
        return true;
    }

    bool pushBack(const T& element, nZQVELDS100::tStatus& status)
    {
        // At UINT64_MAX, size_ + 1 would wrap to 0 and reserve would find room for it.
        if (size_ == UINT64_MAX || !reserve(size_ + 1, status)) {
            if (status.isNotFatal()) {
                ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            }
            return false;
        }
        data_[size_++] = element;
        return true;
    }

    // Keeps the order of the others.
    void erase(uint64_t index)
    {
        if (index >= size_) {
            return;
        }
        for (uint64_t i = index + 1; i < size_; ++i) {
            data_[i - 1] = data_[i];
        }
        --size_;
    }

    // The block and capacity_ stay for reuse.
    void clear() { size_ = 0; }

private:
    T* data_;
    uint64_t size_;
    uint64_t capacity_;
};

} // namespace zqregitools

#endif
