// The memory-mapped register blocks of BAR 0 that the board-level maps and the personality's
// register port sit on. A memory-mapped map's accessor points at its entry's address word.
#ifndef ZQHERONK_HERONPRIMITIVES_HERONREGISTERSPACES_H
#define ZQHERONK_HERONPRIMITIVES_HERONREGISTERSPACES_H

#include <stdint.h>

namespace zqheronk {

struct RegisterSpace {
    uint64_t address; // kernel address of the block
    uint64_t size;    // bytes
};

// The FPGA's board registers, then its flash controller.
struct FpgaRegisterSpace {
    RegisterSpace boardRegisters;
    RegisterSpace flashController;
};

// The CPLD window, once for the auxiliary interface and once for the CPLD register file.
struct CpldRegisterSpace {
    RegisterSpace auxInterface;
    RegisterSpace afeCpld;
};

class HeronRegisterSpaces {
public:
    static constexpr uint64_t kFpgaBoardOffset = 0x80000;
    static constexpr uint64_t kFpgaBoardSize = 256;
    static constexpr uint64_t kFlashControllerOffset = 0x80300;
    static constexpr uint64_t kFlashControllerSize = 256;
    static constexpr uint64_t kCpldOffset = 0x81000;
    static constexpr uint64_t kCpldSize = 4096;
    static constexpr uint64_t kRegisterPortOffset = 0x82000;

    // From the kernel address of BAR 0; no register is touched.
    explicit HeronRegisterSpaces(uint64_t bar0);
    HeronRegisterSpaces(const HeronRegisterSpaces&) = delete;
    HeronRegisterSpaces& operator=(const HeronRegisterSpaces&) = delete;

    const FpgaRegisterSpace& getFpgaSpace() const { return fpga_; }
    const CpldRegisterSpace& getCpldSpace() const { return cpld_; }
    uint64_t getRegisterPortAddress() const { return registerPort_; }

private:
    FpgaRegisterSpace fpga_;
    CpldRegisterSpace cpld_;
    uint64_t registerPort_;
};

} // namespace zqheronk

#endif
