// The records of the multi-record acquisition component as they travel to and from user space,
// byte for byte.
#ifndef ZQPARDACQ_RECORDS_H
#define ZQPARDACQ_RECORDS_H

#include <stddef.h>
#include <stdint.h>

namespace zqpardacq {

// The component's capabilities as last read and checked (61 bytes).
struct __attribute__((packed)) Traits {
    uint32_t fetchWidthBits;       // register 27
    uint32_t fetchFormat28;        // register 28
    uint32_t fetchFormat33;        // register 33
    uint32_t fetchWidthBytes;      // register 27 rounded up to whole bytes
    uint32_t inputSampleFormat23;  // register 23
    uint32_t inputSampleAlignment; // register 24, a power of two
    uint32_t inputSampleFormat26;  // register 26
    uint8_t capability39;          // register 39
    uint8_t capability40;          // register 40
    uint8_t padding30[2];
    uint32_t capability32;    // register 32
    uint32_t positionDivisor; // register 22
    uint64_t memorySize;      // register 21, or the software memory limit
    uint32_t granularity37;   // register 37, a multiple of samplesProduct
    uint32_t samplesProduct;  // registers 26 x 23, modulo 2^32
    uint8_t versionAtLeast3;
    uint8_t flags[4]; // bits 0 to 3 of register 44 (all 1 on a component below version 4)
};
static_assert(sizeof(Traits) == 61, "traits");
static_assert(offsetof(Traits, capability32) == 32 && offsetof(Traits, memorySize) == 40 &&
                  offsetof(Traits, samplesProduct) == 52 && offsetof(Traits, flags) == 57,
              "traits offsets");

struct AcquisitionSettings {
    uint64_t word0;  // register 3
    uint64_t word8;  // register 4
    uint64_t word16; // register 7
    bool flag24;     // register 9, bit 2 when set, bit 3 when clear
    bool flag25;     // register 9, bit 0 / bit 1
    bool flag26;     // register 9, bit 4 / bit 5
    uint8_t padding27;
    uint32_t word28; // register 8
};
static_assert(sizeof(AcquisitionSettings) == 32 && offsetof(AcquisitionSettings, word28) == 28,
              "acquisition settings");

struct RecordSettings {
    uint64_t word32; // register 5
    uint64_t word40; // register 6
    uint32_t word48; // register 31
    uint8_t padding52[4];
};
static_assert(sizeof(RecordSettings) == 24, "record settings");

struct ImmediateTriggerSettings {
    bool flag56; // register 38, bit 0 / bit 1
    bool flag57; // register 38, bit 2 / bit 3
    bool flag58; // register 38, bit 4 / bit 5
};
static_assert(sizeof(ImmediateTriggerSettings) == 3, "immediate-trigger settings");

// Every pending group at once (68 bytes; a method record pads it to 72).
struct __attribute__((packed)) Settings {
    AcquisitionSettings acquisition;
    RecordSettings record;
    ImmediateTriggerSettings immediateTrigger;
    uint8_t padding59;
    uint32_t memoryReadGrantTime;  // register 12
    uint32_t memoryWriteGrantTime; // register 11
};
static_assert(sizeof(Settings) == 68, "settings");
static_assert(offsetof(Settings, record) == 32 && offsetof(Settings, immediateTrigger) == 56 &&
                  offsetof(Settings, memoryReadGrantTime) == 60 &&
                  offsetof(Settings, memoryWriteGrantTime) == 64,
              "settings offsets");

struct RecordRequest {
    uint64_t word0;    // register 15
    uint64_t position; // registers 18 and 20
    uint64_t length;   // registers 19 and 14
    uint64_t word3;    // register 17
    uint64_t word4;    // register 16
    uint8_t byte5;     // register 29
    uint8_t padding41[3];
    uint32_t word6; // register 30
};
static_assert(sizeof(RecordRequest) == 48 && offsetof(RecordRequest, byte5) == 40 &&
                  offsetof(RecordRequest, word6) == 44,
              "record request");

} // namespace zqpardacq

#endif
