/*
 * Models a register window as a table of offsets, reset values and write masks, plus callbacks for
 * the few registers whose writes have effects. A driver's write goes through the register block to
 * its callback, which starts an SPI transfer, a calibration or a clock apply; a scheduled
 * handshake later changes the status bits the driver polls. The setters work from the other side
 * and change identity or status bits directly, past the write masks.
 */
#include "board/cpld.h"

namespace sim {

namespace {

using R = RegisterBlock::Register;

// offset, reset, bits a write changes, self-clearing strobes, readable
const std::vector<R>& cpldRegisters()
{
    // A write mask of 0 makes a register read-only to the driver. For 0x20C the mask 0xFF000111
    // covers bits 31..24, 8, 4 and 0, so a write cannot change ready (bit 16) or error (bit 12).
    static const std::vector<R> registers = {
        // Auxiliary interface.
        {0x00, 0x0, 0x0, 0x0, true},
        {0x04, 0x0, 0x0, 0x0, true},
        {0x08, 0x0, 0x0, 0x0, true},
        {0x0C, 0x0, 0xFFFFFFFF, 0x0, true},
        {0x10, 0x0, 0x00001113, 0x00000003, true},
        // Identity.
        {0x20, Cpld::kSignature, 0x0, 0x0, true},
        {0x24, Cpld::kRevision, 0x0, 0x0, true},
        {0x28, Cpld::kOldestCompatibleRevision, 0x0, 0x0, true},
        {0x2C, 0x0, 0xFFFFFFFF, 0x0, true},
        // MAX 10 flash interface.
        {0x80, 0x0, 0x0, 0x0, true},
        {0x84, 0x0, 0x0000071F, 0x0000071F, false},
        {0x88, 0x0, 0x0001FFFF, 0x0, true},
        {0x8C, 0x0, 0xFFFFFFFF, 0x0, false},
        {0x90, 0x0, 0x0, 0x0, true},
        // Base-clock PLL interface.
        {0x100, 0x0, 0x19FFFF7F, 0x0, true},
        {0x104, 0x0, 0x0, 0x0, true},
        {0x108, 0x0, 0x000001FF, 0x0, true},
        // SPI master: bits 12 (error) and 16 (ready) are the master's own.
        {0x200, 0x0, 0x0, 0x0, true},
        {0x204, 0x0, 0xFFFFFFFF, 0x0, true},
        {0x208, 0x0, 0xFFFFFFFF, 0x0, true},
        {0x20C, Cpld::kSpiReady, 0xFF000111, 0x00000111, true},
        // ADC: bit 0 of 0x304 is the calibration's busy flag.
        {0x300, 0x0, 0x00000003, 0x00000002, true},
        {0x304, 0x0, 0x00000100, 0x0, true},
        // Analog front end: bit 0 of 0x410 (apply busy) and bits 17..16 (PLL lock) are status.
        {0x400, 0x0, 0x00000007, 0x0, true},
        {0x404, 0x0, 0x00000007, 0x0, true},
        {0x408, 0x1, 0x00000007, 0x0, true},
        {0x40C, 0x0, 0x0001001F, 0x00010000, true},
        {0x410, 0x00010000, 0x0, 0x0, true},
        {0x414, 0x0, 0x00000007, 0x0, true},
        {0x418, 0x0, 0x00000003, 0x0, true},
        // Rail measurement and power monitoring.
        {0x500, 0x0, 0x00000001, 0x0, true},
        {0x504, 0x0, 0x0FFF071F, 0x0, true},
        {0x508, 0x0, 0x0, 0x0, true},
        {0x50C, 0x1, 0x0, 0x0, true},
    };
    return registers;
}

} // namespace

Cpld::Cpld(Bar0& bar, SpiBus& spiBus) : block_(bar, kBase, cpldRegisters()), spiBus_(spiBus)
{
    block_.splitRead(kAuxStrobe, 0);
    block_.onWrite(kAuxStrobe, [this](uint32_t written, uint32_t) {
        if (written & 0x1) {
            ++auxStrobes_;
        }
    });
    block_.onWrite(kSpiControlStatus, [this](uint32_t written, uint32_t) {
        // Clearing comes before the start below, so one write with bits 8 and 0 both set clears
        // the old error and then starts a transfer.
        if (written & (1u << 8)) {
            // The engine is idle again once its error is cleared.
            block_.setBits(kSpiControlStatus, kSpiError, false);
            block_.setBits(kSpiControlStatus, kSpiReady, !spiStuckBusy_);
        }
        if (!(written & 0x1) || spiStuckBusy_) {
            return;
        }
        // Bits 31..28 go to the bus as its first argument and bits 27..24 are the operation:
        // 0x21000001 passes 2, is a read and has go set. An operation other than 1 is passed on as
        // no read.
        bool read = ((written >> 24) & 0xF) == 1;
        uint32_t answer = 0;
        bool completed = spiBus_.transfer(written >> 28, read, block_.value(kSpiAddress),
                                          block_.value(kSpiWriteData), answer);
        if (read && completed) {
            block_.setValue(kSpiReadData, answer);
        }
        // The bus has already answered here; dropping both bits makes the transfer look in
        // progress until the spiTransfer handshake sets one of them.
        block_.setBits(kSpiControlStatus, kSpiReady | kSpiError, false);
        block_.schedule(kSpiControlStatus, completed ? kSpiReady : kSpiError, 0, spiTransfer);
    });
    block_.onWrite(kAdcCtrl, [this](uint32_t written, uint32_t) {
        if (written & 0x2) {
            block_.setBits(kAdcStatus, 0x1, true);
            block_.schedule(kAdcStatus, 0, 0x1, adcCalibration);
        }
    });
    block_.onWrite(kAfeClockCtrl, [this](uint32_t written, uint32_t before) {
        // Only a change of bit 0 is reported; writing the same level again is silent.
        if ((written ^ before) & 0x1 && onClockProbe) {
            onClockProbe(written & 0x1);
        }
        // A strobe while an apply is still busy does not start it again.
        if ((written & (1u << 16)) && !block_.pending(kAfeClockStatus)) {
            block_.setBits(kAfeClockStatus, 0x1, true);
            block_.schedule(kAfeClockStatus, 0, 0x1, clockApply);
        }
    });
}

void Cpld::setIdentity(uint32_t signature, uint32_t revision, uint32_t oldestCompatibleRevision)
{
    block_.setValue(kSignatureReg, signature);
    block_.setValue(kRevisionReg, revision);
    block_.setValue(kOldestCompatRev, oldestCompatibleRevision);
}

void Cpld::setFrontEndReady(bool ready)
{
    block_.setBits(kFrontEndStatus, 0x1, ready);
}

void Cpld::setClockPllLocked(bool locked)
{
    block_.setBits(kAfeClockStatus, 1u << 16, locked);
}

void Cpld::setSpiStuckBusy(bool stuck)
{
    // The flag also makes the write callback ignore go and keeps an error clear from bringing
    // ready back.
    spiStuckBusy_ = stuck;
    block_.setBits(kSpiControlStatus, kSpiReady, !stuck);
}

void Cpld::latchSpiError()
{
    block_.setBits(kSpiControlStatus, kSpiError, true);
}

} // namespace sim
