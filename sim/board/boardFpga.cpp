/*
 * Gives the board registers their behaviour on top of RegisterBlock: a table describes the plain
 * access rules, and hooks installed by the constructor turn control writes into changes of the
 * matching status registers. The setters play the board's part and change register values without
 * going through write masks or hooks. Shutdown conditions are kept apart from their latched status
 * bits, so a condition can outlast a restart and latch again when the enable register is written.
 */
#include "board/boardFpga.h"

namespace sim {

namespace {

using R = RegisterBlock::Register;

// offset, reset, bits a write changes, self-clearing strobes, readable
const std::vector<R>& boardRegisters()
{
    // Worked example for the first row: writing 0xF to 0x50 stores 0xF, then the strobe mask
    // 0x00010001 clears bit 0 and leaves 0xE. Bus reads still return 0 because the row is not
    // readable.
    static const std::vector<R> registers = {
        {0x50, 0x0, 0x0001000F, 0x00010001, false},
        {0x54, 0x0, 0x0, 0x0, true},
        {0x58, 0x0, 0x0, 0x0, true},
        {0x9C, 0x0, 0x00000013, 0x00000013, true},
        {0x70, 0x00010000, 0x0, 0x0, true},
        {0x74, 0x1, 0x00FF0101, 0x00000100, false},
        {0x78, BoardFpga::kPxiTriggerId << 24, 0x00000111, 0x00000111, true},
        {0x7C, 0x0, 0x0, 0x0, true},
        {0x30, 0x0, 0x0, 0x0, true},
        {0x34, 0x0, 0x0, 0x0, true},
        {0x38, 0x0, 0x00001111, 0x00001111, false},
        {0x40, 0x0, 0xFFFFFFFF, 0x0, true},
        {0x44, 0x0, 0x0, 0x0, true},
        {0x48, 0x0, 0x0, 0x0, true},
        {0x4C, 0x0, 0x00000001, 0x00000001, false},
        {0xC0, 0x0, 0x17FFFFFF, 0x0, false},
        {0xC4, 0x0, 0x0, 0x0, true},
        {0xC8, 0x0, 0x0, 0x0, true},
        {0xCC, 0x0, 0x00000001, 0x0, true},
        {0x00, BoardFpga::kSignature, 0x0, 0x0, true},
        {0x04, BoardFpga::kRevision, 0x0, 0x0, true},
        {0x08, BoardFpga::kOldestCompatibleRevision, 0x0, 0x0, true},
        {0x0C, 0x0, 0xFFFFFFFF, 0x0, true},
        {0xE0, 0x0, 0x0, 0x0, true},
        {0xE4, 0x0, 0x0, 0x0, true},
        {0xE8, 0x0, 0x0, 0x0, true},
        {0xD0, 0x0, 0x0, 0x0, true},
        {0xD4, 0x0, 0x0, 0x0, true},
        {0xD8, 0x0, 0x0, 0x0, true},
        {0xF0, 0x0, 0x0, 0x0, true},
        {0xF4, 0x0, 0x0, 0x0, true},
        {0xF8, 0x0, 0x0, 0x0, true},
        // Bits 0 and 1 record shutdown causes; bits 28 and 29 are strobes.
        {0xA0, 0x0, 0x30000000, 0x30000000, true},
        {0xA4, 0x0, 0x00000003, 0x0, true},
        {0xA8, 0x0, 0x0000FFFF, 0x0, true},
        {0xAC, 0x0, 0x00000FFF, 0x0, true},
        {0xB0, 0x0, 0x0, 0x0, true},
        {0xB4, 0x0, 0x0, 0x0, true},
        // The I2C engine's ready bits (0, 4, 8, 12) and error code (15..8) are its own.
        {0x80, 0x00001111, 0x0, 0x0, true},
        {0x84, 0x0, 0x000000FF, 0x0, true},
        {0x88, 0x0, 0x0, 0x0, true},
        {0x8C, 0x0, 0x0, 0x0, true},
        {0x90, 0x0, 0x0, 0x0, true},
        {0x94, 0x0, 0x0, 0x0, true},
        {0x98, 0x0, 0x0, 0x0, true},
    };
    return registers;
}

} // namespace

BoardFpga::BoardFpga(Bar0& bar)
    : board_(bar, kBase, boardRegisters()),
      pipit_(bar, kPipitBase, {{0x0, kPipitSignature, 0x0, 0x0, true}})
{
    board_.onWrite(kAdcInterfaceCtrl, [this](uint32_t written, uint32_t) {
        if (written & 0x1) {
            // The done bit has to be cleared before scheduling, because a handshake with no slow
            // reads sets it immediately and a later clear would wipe it out.
            board_.setBits(kAdcInterfaceStatus, 1u << 16, false);
            board_.schedule(kAdcInterfaceStatus, 1u << 16, 0, adcInterfaceReset);
        }
        if (written & (1u << 16)) {
            // The check strobe copies the configured result, so it also clears an earlier error
            // when none is set now.
            board_.setBits(kAdcInterfaceStatus, 0x1, adcInterfaceError_);
        }
    });
    board_.onWrite(kBoardControl, [this](uint32_t written, uint32_t) {
        // Bit 8 clears both channel overload bits, 8 and 9, of the board status; they stay clear
        // until setChannelOverload sets them again.
        if (written & (1u << 8)) {
            board_.setBits(kBoardStatus, 0x300, false);
        }
    });
    board_.onWrite(kPxiTrigControl, [this](uint32_t written, uint32_t) {
        // The three requests are handled in this order and share one pending slot on the status
        // register. If a write carries several of them, the last one scheduled replaces any still
        // waiting; for 0x101 the enable handshake is the one left pending.
        if (written & 0x1) {
            board_.setBits(kPxiTrigStatus, 1u << 12, false);
            board_.schedule(kPxiTrigStatus, 1u << 12, 0, pxiIdle);
        }
        if (written & 0x10) {
            // Unlike bit 0, this request also takes back the enabled state in bit 8 at once.
            board_.setBits(kPxiTrigStatus, (1u << 12) | (1u << 8), false);
            board_.schedule(kPxiTrigStatus, 1u << 12, 0, pxiIdle);
        }
        if (written & 0x100) {
            // Nothing is cleared up front here: bit 12 stays set until the handshake finishes and
            // swaps it for bit 8.
            board_.schedule(kPxiTrigStatus, 1u << 8, 1u << 12, pxiEnable);
        }
    });
    board_.onWrite(kShutdownInterruptControl, [this](uint32_t, uint32_t) {
        // Uses the stored enable, already masked to bits 0 and 1, rather than the written word.
        // With conditions 0x2 and enable 0x3, bit 1 latches and the check below raises the
        // interrupt. Bits already latched are kept, since this step only sets bits.
        board_.setBits(kShutdownStatus,
                       shutdownConditions_ & board_.value(kShutdownInterruptControl), true);
        checkShutdownInterrupt();
    });
    board_.onWrite(kClockingAlarmsClear, [this](uint32_t written, uint32_t) {
        // Write 1 to clear: a written 0x0010 clears alarm bit 4 and leaves the other alarms alone.
        board_.setBits(kClockingAlarms, written & 0x1111, false);
    });
}

void BoardFpga::setIdentity(uint32_t signature, uint32_t revision,
                            uint32_t oldestCompatibleRevision)
{
    board_.setValue(kSignatureReg, signature);
    board_.setValue(kRevisionReg, revision);
    board_.setValue(kOldestCompatRev, oldestCompatibleRevision);
}

void BoardFpga::setPxiTriggerPresent(bool present)
{
    // The identifier sits in the top byte, so the lower 24 bits are kept and an absent block shows
    // 0 there.
    uint32_t control = board_.value(kPxiTrigControl) & 0x00FFFFFF;
    board_.setValue(kPxiTrigControl, control | (present ? kPxiTriggerId << 24 : 0));
}

void BoardFpga::setPipitSignature(uint32_t signature)
{
    pipit_.setValue(0x0, signature);
}

void BoardFpga::setAdcInterfaceError(bool error)
{
    adcInterfaceError_ = error;
}

void BoardFpga::setBoardFault(bool fault)
{
    board_.setBits(kBoardStatus, 0x1, fault);
}

void BoardFpga::setClockChipDetected(bool detected)
{
    board_.setBits(kBoardStatus, 0x2, detected);
}

void BoardFpga::setChannelOverload(unsigned channel, bool overload)
{
    board_.setBits(kBoardStatus, channel == 0 ? 0x100 : 0x200, overload);
}

void BoardFpga::setAnalogSettled(bool settled)
{
    board_.setBits(kBoardStatus, 1u << 16, settled);
}

void BoardFpga::setShutdownCauses(uint32_t causes)
{
    shutdownConditions_ = causes & 0x3;
    // Both bits are cleared first so that the status matches the new causes exactly: going from
    // 0x3 to 0x1 leaves 0x1. Latching does not depend on the enable; raising the interrupt does.
    board_.setBits(kShutdownStatus, 0x3, false);
    board_.setBits(kShutdownStatus, causes & 0x3, true);
    checkShutdownInterrupt();
}

void BoardFpga::restart()
{
    for (const R& layout : boardRegisters()) {
        // Splits each register by its write mask. For 0x78 the identifier in the top byte lies
        // outside the mask and is kept, while the writable bits return to their reset value. Using
        // setValue keeps the hooks from running, so this loop starts no handshake and raises no
        // interrupt.
        uint32_t kept = board_.value(layout.offset) & ~layout.writeMask;
        board_.setValue(layout.offset, kept | (layout.reset & layout.writeMask));
    }
    // The handshakes' status registers are the FPGA's own (reset value 0).
    const Handshake dropped{false, 0};
    for (uint32_t polled : {kAdcInterfaceStatus, kPxiTrigStatus}) {
        // Scheduling a handshake that never completes removes the pending one and adds none, so
        // later reads cannot set bits in the zeroed status.
        board_.schedule(polled, 0, 0, dropped);
        board_.setValue(polled, 0);
    }
    // Clears the latched bits but leaves shutdownConditions_ alone, so a condition that still
    // holds latches again at the next write to the enable register.
    board_.setBits(kShutdownStatus, 0x3, false);
}

void BoardFpga::checkShutdownInterrupt()
{
    // A cause counts when it is both latched and enabled: status 0x3 with enable 0x1 gives 0x1.
    // The callback is optional, and it runs inside the bus write when the enable hook leads here.
    uint32_t armed = board_.value(kShutdownStatus) & board_.value(kShutdownInterruptControl) & 0x3;
    if (armed != 0 && onShutdownInterrupt) {
        onShutdownInterrupt();
    }
}

} // namespace sim
