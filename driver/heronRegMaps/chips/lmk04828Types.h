// Value types of the clock chip's output-pair field writers. The map carries each value in the
// field's bits unchanged, so the enumerators are named by value.
#ifndef HERONREGMAPS_CHIPS_LMK04828TYPES_H
#define HERONREGMAPS_CHIPS_LMK04828TYPES_H

#include <stdint.h>

namespace heronRegMaps::nLmk04828RegMap {

// DClkoutMUX, bits 1:0 of tClkOutControl2.
enum tMuxType : uint8_t {
    kMuxType0 = 0,
    kMuxType1 = 1,
    kMuxType2 = 2,
    kMuxType3 = 3,
};

// SDCLKoutDisableMode, bits 2:1 of tClkOutControl5.
enum tDisableMode : uint8_t {
    kDisableMode0 = 0,
    kDisableMode1 = 1,
    kDisableMode2 = 2,
    kDisableMode3 = 3,
};

// DCLKoutOutputFormat and SDCLKoutOutputFormat, bits 2:0 and 6:4 of tClkOutControl6.
enum tMainClkOutOutputFormat : uint8_t {
    kMainClkOutOutputFormat0 = 0,
    kMainClkOutOutputFormat1 = 1,
    kMainClkOutOutputFormat2 = 2,
    kMainClkOutOutputFormat3 = 3,
    kMainClkOutOutputFormat4 = 4,
    kMainClkOutOutputFormat5 = 5,
    kMainClkOutOutputFormat6 = 6,
    kMainClkOutOutputFormat7 = 7,
};

} // namespace heronRegMaps::nLmk04828RegMap

#endif
