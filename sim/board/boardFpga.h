// The FPGA's board-level blocks of the simulated module: the board registers at BAR 0 + 0x80000
// (identity, ADC interface, board status and control, PXI trigger block, clocking alarms, CPLD
// JTAG, I2C sensors, shutdown monitor) and the Pipit block's signature at BAR 0 + 0x40000.
#ifndef ZQ_SIM_BOARDFPGA_H
#define ZQ_SIM_BOARDFPGA_H

#include <cstdint>
#include <functional>

#include "bar/bar0.h"
#include "bar/registerBlock.h"

namespace sim {

class BoardFpga {
public:
    static constexpr uint64_t kBase = 0x80000;
    static constexpr uint64_t kSize = 0x100;
    static constexpr uint64_t kPipitBase = 0x40000;

    // Identity of a module this driver accepts.
    static constexpr uint32_t kSignature = 0xAFFEC7ED;
    static constexpr uint32_t kRevision = 0x18082112;
    static constexpr uint32_t kOldestCompatibleRevision = 0x15051113;
    static constexpr uint32_t kPxiTriggerId = 0xEA;
    static constexpr uint32_t kPipitSignature = 0x3D5E9A00;

    // Registers the model gives behaviour.
    enum : uint32_t {
        kSignatureReg = 0x00,
        kRevisionReg = 0x04,
        kOldestCompatRev = 0x08,
        kScratch = 0x0C,
        kClockingAlarms = 0x34,
        kClockingAlarmsClear = 0x38,
        kAdcInterfaceCtrl = 0x50,
        kAdcInterfaceStatus = 0x54,
        kBoardStatus = 0x70,
        kBoardControl = 0x74,
        kPxiTrigControl = 0x78,
        kPxiTrigStatus = 0x7C,
        kI2cConfigStatus = 0x80,
        kI2cErrorStatus = 0x84,
        kShutdownStatus = 0xA0,
        kShutdownInterruptControl = 0xA4,
    };

    explicit BoardFpga(Bar0& bar);

    RegisterBlock& registers() { return board_; }
    RegisterBlock& pipit() { return pipit_; }

    void setIdentity(uint32_t signature, uint32_t revision, uint32_t oldestCompatibleRevision);
    void setPxiTriggerPresent(bool present);
    void setPipitSignature(uint32_t signature);
    // Bit 0 of the ADC interface status after the check strobe: an interface error.
    void setAdcInterfaceError(bool error);
    // Board status bits the module drives.
    void setBoardFault(bool fault);                           // bit 0
    void setClockChipDetected(bool detected);                 // bit 1
    void setChannelOverload(unsigned channel, bool overload); // bits 8 and 9
    void setAnalogSettled(bool settled);                      // bit 16
    // Over-temperature and over-power conditions (bits 0 and 1), held until cleared with 0. The
    // monitor latches them at once, and latches a condition that still holds again when its
    // enable (0xA4) is written, as after a restart. A latched cause whose enable is set raises
    // the FPGA's shutdown interrupt, when it latches or when its enable is written.
    void setShutdownCauses(uint32_t causes);
    std::function<void()> onShutdownInterrupt;

    // What programming or clearing the FPGA does to its board registers: every bit a driver can
    // write goes back to its reset value, the handshakes (ADC interface, PXI block) start over
    // with their status registers at 0, and the monitor's latched shutdown causes clear (the
    // conditions still hold). The bits the board drives (identity, board status, sensor
    // readings, the I2C engine's state) keep what the module shows.
    void restart();

    // Handshakes a driver waits for; change them before the access that starts one.
    Handshake adcInterfaceReset; // 0x50 bit 0, then 0x54 bit 16 sets
    Handshake pxiIdle;           // 0x78 bit 0 or 4, then 0x7C bit 12 sets
    Handshake pxiEnable;         // 0x78 bit 8, then 0x7C bit 8 sets and bit 12 clears

private:
    void checkShutdownInterrupt();

    RegisterBlock board_;
    RegisterBlock pipit_;
    bool adcInterfaceError_ = false;
    uint32_t shutdownConditions_ = 0;
};

} // namespace sim

#endif
