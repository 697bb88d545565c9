// Value types that the fixture map's table names for its typed field operations.
#ifndef ZQ_TEST_FIXTURETYPES_H
#define ZQ_TEST_FIXTURETYPES_H

#include <stdint.h>

namespace regmapTest {

enum class tPattern : uint8_t { kNone = 0, kAlternate = 0xAA, kAll = 0xFF };

} // namespace regmapTest

#endif
