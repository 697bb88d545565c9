// The records of one trigger event's controls, as the per-event deploy methods carry them in:
// byte for byte what user space passes, little-endian. Every record takes part whole in the
// commit shortcut, so each compares member by member (the uninterpreted tail too).
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERTYPESETTINGS_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERTYPESETTINGS_H

#include <stddef.h>
#include <stdint.h>

namespace zqheronktypes {

struct DataTriggerConfigSettings {
    uint8_t type;   // 0 to 6
    uint8_t flag;   // 0 or 1
    uint8_t valueA; // any
    uint8_t valueB; // any
    bool operator==(const DataTriggerConfigSettings&) const = default;
};
static_assert(sizeof(DataTriggerConfigSettings) == 4, "data trigger configuration record");

struct EdgeTriggerSettings {
    uint8_t mode; // 0, 1 or 2
    bool operator==(const EdgeTriggerSettings&) const = default;
};
static_assert(sizeof(EdgeTriggerSettings) == 1, "edge trigger record");

struct WindowTriggerSettings {
    uint8_t mode; // 0, 1 or 2
    bool operator==(const WindowTriggerSettings&) const = default;
};
static_assert(sizeof(WindowTriggerSettings) == 1, "window trigger record");

struct PulseWidthTriggerSettings {
    uint8_t mode; // 0, 1 or 2
    bool operator==(const PulseWidthTriggerSettings&) const = default;
};
static_assert(sizeof(PulseWidthTriggerSettings) == 1, "pulse-width trigger record");

struct LevelTriggerSettings {
    uint8_t level; // 0 or 1
    bool operator==(const LevelTriggerSettings&) const = default;
};
static_assert(sizeof(LevelTriggerSettings) == 1, "level trigger record");

struct AnalogComparatorSettings {
    uint32_t first;  // below 0x40000
    uint32_t second; // at most 0x3FFFF
    bool operator==(const AnalogComparatorSettings&) const = default;
};
static_assert(sizeof(AnalogComparatorSettings) == 8, "analog comparator record");

struct TimeQualifyTriggerSettings {
    uint64_t first;      // at most 0xFFFFFFFFF
    uint64_t second;     // at most 0xFFFFFFFFF
    uint8_t mode;        // 0 to 4
    uint8_t reserved[7]; // not interpreted, but compared
    bool operator==(const TimeQualifyTriggerSettings&) const = default;
};
static_assert(sizeof(TimeQualifyTriggerSettings) == 24, "time-qualify trigger record");
static_assert(offsetof(TimeQualifyTriggerSettings, second) == 8 &&
                  offsetof(TimeQualifyTriggerSettings, mode) == 16,
              "time-qualify trigger record layout");

} // namespace zqheronktypes

#endif
