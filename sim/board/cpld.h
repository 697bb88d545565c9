// The front-end CPLD of the simulated module as the FPGA exposes it at BAR 0 + 0x81000 (4 KiB):
// the auxiliary interface (0x00 to 0x10, with a write register and a read register at 0x10), the
// CPLD's identity, the MAX 10 flash interface, the base-clock PLL interface, the SPI master to
// the module's chips, the ADC control and status, the analog front end and power monitoring.
#ifndef ZQ_SIM_CPLD_H
#define ZQ_SIM_CPLD_H

#include <cstdint>
#include <functional>

#include "bar/bar0.h"
#include "bar/registerBlock.h"
#include "chips/spiChips.h"

namespace sim {

class Cpld {
public:
    static constexpr uint64_t kBase = 0x81000;
    static constexpr uint64_t kSize = 0x1000;

    static constexpr uint32_t kSignature = 0xF0015AFE;
    static constexpr uint32_t kRevision = 0x18071018;
    static constexpr uint32_t kOldestCompatibleRevision = 0x15051110;

    enum : uint32_t {
        kAuxStatus = 0x00,
        kAuxStrobe = 0x10,
        kSignatureReg = 0x20,
        kRevisionReg = 0x24,
        kOldestCompatRev = 0x28,
        kSpiReadData = 0x200,
        kSpiWriteData = 0x204,
        kSpiAddress = 0x208,
        kSpiControlStatus = 0x20C,
        kAdcCtrl = 0x300,
        kAdcStatus = 0x304,
        kAfeClockCtrl = 0x40C,
        kAfeClockStatus = 0x410,
        kFrontEndStatus = 0x50C,
    };
    static constexpr uint32_t kSpiReady = 1u << 16;
    static constexpr uint32_t kSpiError = 1u << 12;

    // The SPI master drives the chips on the bus; its transfers are in the bus's log.
    Cpld(Bar0& bar, SpiBus& spiBus);

    RegisterBlock& registers() { return block_; }

    void setIdentity(uint32_t signature, uint32_t revision, uint32_t oldestCompatibleRevision);
    void setFrontEndReady(bool ready);   // bit 0 of 0x50C
    void setClockPllLocked(bool locked); // bit 16 of 0x410

    // SPI master faults (a transfer the bus fails ends with the error bit instead of ready):
    // a master that never shows ready and starts nothing, and an error that is already latched.
    void setSpiStuckBusy(bool stuck);
    void latchSpiError();

    // Calls the probe of the clock chip (bit 0 of 0x40C) makes, with the new level.
    std::function<void(bool probing)> onClockProbe;
    // Strobes of the auxiliary interface (bit 0 of the write register at 0x10).
    uint64_t auxStrobes() const { return auxStrobes_; }

    Handshake spiTransfer;    // go, then ready (or error) in 0x20C; never: the transfer hangs
    Handshake adcCalibration; // 0x300 bit 1, then 0x304 bit 0 clears
    Handshake clockApply;     // 0x40C bit 16, then 0x410 bit 0 clears

private:
    RegisterBlock block_;
    SpiBus& spiBus_;
    bool spiStuckBusy_ = false;
    uint64_t auxStrobes_ = 0;
};

} // namespace sim

#endif
