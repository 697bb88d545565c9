// Shared by the chip-map tests: status codes, a fixture with a fresh status, and helpers that run
// one map operation on a status of its own.
#ifndef ZQ_TESTS_CHIPMAPTEST_H
#define ZQ_TESTS_CHIPMAPTEST_H

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "heronRegMaps/mechanism/dynamicAccessInterface.h"
#include "recordingChipAccessor.h"

namespace chiptest {

using tMap = bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>;

constexpr int64_t kOk = 0;
constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotSupported = -52002;
constexpr int64_t kUnrecognised = -52003;
constexpr int64_t kNotAccessible = -52006;
constexpr int64_t kBusFault = -52018;
constexpr int64_t kBufferTooSmall = -52019;

struct Result {
    int64_t code;
    uint64_t value;
};

inline Result get(tMap& map, uint32_t id)
{
    nZQVELDS100::tStatus status;
    uint64_t value = 0xDEADBEEF;
    map.get(id, value, status, 0);
    return {status.code, value};
}

inline Result read(tMap& map, uint32_t id)
{
    nZQVELDS100::tStatus status;
    uint64_t value = 0xDEADBEEF;
    map.read(id, value, status, 0);
    return {status.code, value};
}

inline int64_t set(tMap& map, uint32_t id, uint64_t value)
{
    nZQVELDS100::tStatus status;
    map.set(id, value, status, 0);
    return status.code;
}

inline int64_t write(tMap& map, uint32_t id, uint64_t value, bool force = false)
{
    nZQVELDS100::tStatus status;
    map.write(id, value, force, status, 0);
    return status.code;
}

inline int64_t flush(tMap& map, uint32_t id, bool force = false)
{
    nZQVELDS100::tStatus status;
    map.flush(id, force, status, 0);
    return status.code;
}

inline int64_t refresh(tMap& map, uint32_t id)
{
    nZQVELDS100::tStatus status;
    map.refresh(id, status, 0);
    return status.code;
}

inline int64_t flushRegMap(tMap& map, bool force = false)
{
    nZQVELDS100::tStatus status;
    map.flushRegMap(force, status);
    return status.code;
}

inline int64_t refreshRegMap(tMap& map)
{
    nZQVELDS100::tStatus status;
    map.refreshRegMap(status);
    return status.code;
}

struct Format {
    int64_t code;
    uint32_t count;
    std::vector<uint32_t> types;
    std::vector<uint64_t> masks;
};

// capacity: the count passed in; the arrays are one longer so an overrun shows.
inline Format registerFormat(const tMap& map, uint32_t id, uint32_t capacity = 16)
{
    nZQVELDS100::tStatus status;
    std::vector<bex::FieldType> types(capacity + 1, static_cast<bex::FieldType>(0x55));
    std::vector<uint64_t> masks(capacity + 1, 0x5555);
    uint32_t count = capacity;
    map.getRegisterFormat(id, count, types.data(), masks.data(), status);
    Format format{status.code, count, {}, {}};
    uint32_t shown = status.code == 0 ? count : 0;
    for (uint32_t i = 0; i < shown; ++i) {
        format.types.push_back(types[i]);
        format.masks.push_back(masks[i]);
    }
    if (status.code != 0) {
        // Nothing may be written when the answer is an error.
        for (uint32_t i = 0; i <= capacity; ++i) {
            EXPECT_EQ(types[i], static_cast<bex::FieldType>(0x55)) << "type " << i;
            EXPECT_EQ(masks[i], 0x5555u) << "mask " << i;
        }
    }
    return format;
}

// The chip-map tests run on the stand-in so that nothing they touch stays outstanding.
class ChipMapTest : public TokTest {};

} // namespace chiptest

#endif
