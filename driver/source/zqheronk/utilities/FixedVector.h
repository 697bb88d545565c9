// Up to N values of a plain type with their count, stored in place (no allocation), so a record
// that holds one can be copied and compared by value.
#ifndef ZQHERONK_UTILITIES_FIXEDVECTOR_H
#define ZQHERONK_UTILITIES_FIXEDVECTOR_H

#include <stdint.h>

namespace zqptk {

template <typename T, uint64_t N> struct FixedVector {
    static constexpr uint64_t kCapacity = N;

    T values[N];
    uint64_t count;

    // The counted values are equal; what lies beyond the count does not matter.
    bool sameAs(const FixedVector& other) const
    {
        if (count != other.count || count > N) {
            return false;
        }
        for (uint64_t i = 0; i < count; ++i) {
            if (!(values[i] == other.values[i])) {
                return false;
            }
        }
        return true;
    }
};

} // namespace zqptk

#endif
