// The instructions a context makes for the register port: a register of one subsystem.
#ifndef ZQREGPORT_INSTRUCTIONS_H
#define ZQREGPORT_INSTRUCTIONS_H

#include <stdint.h>

namespace zqregport {

struct ReadInstruction {
    uint8_t subsystem;
    uint64_t address; // only bits 31..0 are sent
};

struct WriteInstruction {
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
};

} // namespace zqregport

#endif
