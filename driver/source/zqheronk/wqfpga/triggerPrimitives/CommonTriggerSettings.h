// The records of the trigger subsystem's two whole-subsystem controls, as the device methods carry
// them in and out: byte for byte what user space passes, little-endian.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_COMMONTRIGGERSETTINGS_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_COMMONTRIGGERSETTINGS_H

#include <stddef.h>
#include <stdint.h>

namespace zqheronktypes {

struct BasicTriggerSettings {
    uint8_t mode;   // 0, 1 or 2
    uint8_t enable; // 0 or 1
};
static_assert(sizeof(BasicTriggerSettings) == 2, "basic trigger record");

struct CommonTriggerSettings {
    uint64_t value0;               // register 5
    uint64_t value1;               // register 6
    uint64_t value2;               // register 7, at most 56 bits
    uint32_t value3;               // register 4, low half
    uint32_t value4;               // register 4, high half
    BasicTriggerSettings basic[3]; // registers 0, 1 and 2
    uint8_t selector;              // 0 to 3
    uint8_t selectorFlag;          // 0 or 1
    uint8_t flagA;                 // non-zero sets it
    uint8_t flagB;                 // non-zero sets it
    uint8_t flagC;                 // non-zero sets it
    uint8_t flagD;                 // non-zero sets it
    uint8_t reserved[4];           // carried, never compared nor written
};
static_assert(sizeof(CommonTriggerSettings) == 48, "common trigger record");
static_assert(offsetof(CommonTriggerSettings, value2) == 16 &&
                  offsetof(CommonTriggerSettings, value3) == 24 &&
                  offsetof(CommonTriggerSettings, value4) == 28 &&
                  offsetof(CommonTriggerSettings, basic) == 32 &&
                  offsetof(CommonTriggerSettings, selector) == 38 &&
                  offsetof(CommonTriggerSettings, selectorFlag) == 39 &&
                  offsetof(CommonTriggerSettings, flagA) == 40 &&
                  offsetof(CommonTriggerSettings, flagD) == 43,
              "common trigger record layout");
// A commit that would program the same bytes is skipped; the reserved tail takes no part.
constexpr size_t kCommonTriggerComparedBytes = offsetof(CommonTriggerSettings, reserved);
static_assert(kCommonTriggerComparedBytes == 44, "common trigger shortcut range");

struct AbSequenceTriggerSettings {
    uint64_t value0;     // register 1, at most 0xFFFFFFFFE
    uint64_t value1;     // register 2, at most 0xFFFFFFFFF
    uint32_t value2;     // register 3, at most 0xFFFFFFE
    uint8_t enable;      // non-zero enables
    uint8_t reserved[3]; // carried, never compared nor written
};
static_assert(sizeof(AbSequenceTriggerSettings) == 24, "A/B sequence record");
static_assert(offsetof(AbSequenceTriggerSettings, value2) == 16 &&
                  offsetof(AbSequenceTriggerSettings, enable) == 20,
              "A/B sequence record layout");
constexpr size_t kAbSequenceComparedBytes = offsetof(AbSequenceTriggerSettings, reserved);
static_assert(kAbSequenceComparedBytes == 21, "A/B sequence shortcut range");

} // namespace zqheronktypes

#endif
