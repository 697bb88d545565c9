// Shared by the register-map tests: the fixture map over a recording accessor.
#ifndef ZQ_TEST_REGMAPTESTSUPPORT_H
#define ZQ_TEST_REGMAPTESTSUPPORT_H

#include <cstdint>

#include "fixture.h"
#include "recordingAccessor.h"
#include "regmaps/FixtureRegMap.h"

namespace regmapTest {

constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotAccessible = -52006;
constexpr int64_t kNotSupported = -52002;
constexpr int64_t kBufferTooSmall = -52019;
constexpr int64_t kHardware = -52018;

class RegMapTest : public TokTest {
protected:
    RecordingAccessor hw;
    tFixtureRegMap map{&hw};
    nZQVELDS100::tStatus status;

    uint64_t get(uint32_t id)
    {
        nZQVELDS100::tStatus local;
        uint64_t value = 0xDEADBEEF;
        map.get(id, value, local, 0);
        EXPECT_EQ(local.code, 0) << "get of 0x" << std::hex << id;
        return value;
    }

    // Makes every record inaccessible (the window starts above every nominal address).
    void closeWindow()
    {
        map.access.windowStart = 0x1000;
        map.reinitialize();
    }
};

} // namespace regmapTest

#endif
