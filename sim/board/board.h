// The board-level blocks of the simulated module's BAR 0 together: the FPGA's board registers and
// Pipit signature, its flash controller with the flash, the front-end CPLD and the chips behind
// its SPI master, linked where one block sees another (the CPLD's clock-chip probe shows in the
// FPGA's board status).
#ifndef ZQ_SIM_BOARD_H
#define ZQ_SIM_BOARD_H

#include "bar/bar0.h"
#include "board/boardFpga.h"
#include "board/cpld.h"
#include "board/flashController.h"
#include "chips/spiChips.h"

namespace sim {

class Board {
public:
    // When the CPLD reports the clock chip ready (bit 16 of 0x410).
    enum class ClockReady {
        AfterProgramme, // once the chip took the first pass of its programme since its reset
        Always,
        Never,
    };
    static constexpr uint64_t kFirstPassWrites = 90;

    explicit Board(Bar0& bar, AdcType adc = AdcType::Adc08D1520)
        : chips(adc), fpga(bar), flash(bar), cpld(bar, chips.bus())
    {
        cpld.onClockProbe = [this](bool probing) {
            fpga.setClockChipDetected(probing && clockChipFitted);
        };
        chips.clockChip().onWrite = [this] { updateClockReady(); };
        updateClockReady();
    }

    void setClockReady(ClockReady ready)
    {
        clockReady_ = ready;
        updateClockReady();
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    ModuleChips chips;
    BoardFpga fpga;
    FlashController flash;
    Cpld cpld;
    // Whether the probe finds the clock chip.
    bool clockChipFitted = true;

private:
    void updateClockReady()
    {
        bool ready = clockReady_ == ClockReady::Always ||
                     (clockReady_ == ClockReady::AfterProgramme &&
                      chips.clockChip().writesSinceReset() >= kFirstPassWrites);
        cpld.setClockPllLocked(ready);
    }

    ClockReady clockReady_ = ClockReady::AfterProgramme;
};

} // namespace sim

#endif
