/*
 * Reads, erases and programs a flash chip through a controller's control, address and data
 * registers. Each command follows one pattern: wait for the controller, load the address or data,
 * issue the command, wait again. Erasing and programming first enable writes, then poll the
 * flash's own status until it is idle and look for error flags. The sector methods split their
 * work into 4-byte words and stop touching the hardware at the first error.
 */
#include "source/zqheronk/nonvolatileMemory/HeronFlashController.h"

#include "tok.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/nonvolatileMemory/HeronFlashController";
// Where each failure is reported; the client's diagnostics know these lines.
constexpr uint64_t kLineFlashError = 149;
constexpr uint64_t kLineStillBusy = 222;
constexpr uint64_t kLineNotReady = 246;

// Two different waits: this one is for the controller to accept or finish a command, the next for
// the flash to end an erase or a program.
constexpr uint32_t kReadyLimitMs = 1000;
constexpr uint32_t kBusyLimitMs = 5000;
constexpr uint16_t kWordBytes = 4;

enum : uint8_t {
    kCommandProgram = 1,
    kCommandEraseSector = 2,
    kCommandRead = 4,
    kCommandWriteEnable = 5,
    kCommandReadStatus = 6,
};

// The flash's status register 1.
enum : uint32_t {
    kFlashBusy = 1u << 0,
    kFlashWriteEnabled = 1u << 1,
    kFlashEraseError = 1u << 5,
    kFlashProgramError = 1u << 6,
};

void fail(tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

nZQVELD000::tPollTimeout startWait(uint32_t limitMs)
{
    nZQVELD000::tPollTimeout wait(limitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    return wait;
}

} // namespace

HeronFlashController::HeronFlashController(HeronFlashRegisters* registers, tStatus& status)
    : devicewindow::FlashController(kFlashSize, kSectorSize, status), registers_(registers)
{
}

HeronFlashController::~HeronFlashController() {}

void HeronFlashController::waitUntilReady(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tPollTimeout wait = startWait(kReadyLimitMs);
    for (;;) {
        // A failed register read ends the wait as well, so a return does not prove the controller
        // is ready; callers must look at the status.
        if (registers_->controlStatus->readBit12(status) || status.isFatal()) {
            return;
        }
        if (wait.expired()) {
            fail(status, nZQVELD000::kStatusHardwareInconsistent, kLineNotReady);
            return;
        }
        nZQTOK200_yield();
    }
}

void HeronFlashController::issueCommand(uint16_t byteCount, uint8_t code, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // On top of what was last read from the register: the controller ignores its read bits.
    auto& control = *registers_->controlStatus;
    // A 4-byte read puts 4 in the upper half, 4 in the low byte and sets bit 8, which makes
    // 0x00040104 apart from the remaining bits.
    control.setBits31_16(byteCount);
    control.setBits7_0(code);
    control.setBit8(true);
    control.flush(status, false);
}

uint32_t HeronFlashController::readWord(uint32_t address, uint16_t byteCount, tStatus& status)
{
    if (status.isFatal()) {
        // After an error this is just what the record last held, so the result means something
        // only with a good status.
        return registers_->readData->getBits31_0();
    }
    // The first wait lets an earlier command finish before the address changes; the second lets
    // this one deliver its data.
    waitUntilReady(status);
    registers_->address->writeBits31_0(address, status, false);
    issueCommand(byteCount, kCommandRead, status);
    waitUntilReady(status);
    if (status.isNotFatal()) {
        // Without the refresh the record would still hold the word of an earlier command.
        registers_->readData->refresh(status);
    }
    return registers_->readData->getBits31_0();
}

// Serial flash drops its write permission after each erase or program, so this runs again before
// every one of them, even between neighbouring words.
void HeronFlashController::writeEnable(tStatus& status)
{
    waitUntilReady(status);
    issueCommand(0, kCommandWriteEnable, status);
    waitUntilReady(status);
}

HeronFlashController::FlashStatus HeronFlashController::readStatus(tStatus& status)
{
    if (status.isFatal()) {
        // All flags false here does not mean an idle flash without errors; callers test the status
        // along with the flags.
        return FlashStatus{false, false, false, false};
    }
    waitUntilReady(status);
    issueCommand(0, kCommandReadStatus, status);
    waitUntilReady(status);
    if (status.isNotFatal()) {
        registers_->readData->refresh(status);
    }
    // A value of 0x21, for example, means busy with an erase error.
    uint32_t bits = registers_->readData->getBits31_0();
    return FlashStatus{(bits & kFlashBusy) != 0, (bits & kFlashWriteEnabled) != 0,
                       (bits & kFlashEraseError) != 0, (bits & kFlashProgramError) != 0};
}

void HeronFlashController::checkStatus(tStatus& status)
{
    FlashStatus flash = readStatus(status);
    if (status.isNotFatal() && (flash.eraseError || flash.programError)) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, kLineFlashError);
    }
}

void HeronFlashController::waitWhileBusy(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Started before the wait for the controller, so that time counts towards the 5000 ms.
    nZQVELD000::tPollTimeout wait = startWait(kBusyLimitMs);
    waitUntilReady(status);
    while (status.isNotFatal() && !wait.expired()) {
        // The second test is needed because a failed read can also look like a flash that is not
        // busy.
        if (!readStatus(status).busy && status.isNotFatal()) {
            return;
        }
        nZQTOK200_yield();
    }
    if (status.isFatal()) {
        return;
    }
    // One last look after the limit: this thread may have been held up while the flash finished,
    // and that is not a timeout.
    if (readStatus(status).busy && status.isNotFatal()) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, kLineStillBusy);
    }
}

void HeronFlashController::eraseSector(uint32_t address, tStatus& status)
{
    writeEnable(status);
    registers_->address->writeBits31_0(address, status, false);
    issueCommand(0, kCommandEraseSector, status);
    // The busy wait ignores the error flags, so they are checked separately once the flash is
    // idle.
    waitWhileBusy(status);
    checkStatus(status);
}

void HeronFlashController::programWord(uint32_t address, uint16_t byteCount, uint32_t data,
                                       tStatus& status)
{
    writeEnable(status);
    // Address and data must be in their registers before the command is issued, since the command
    // acts on them.
    registers_->address->writeBits31_0(address, status, false);
    registers_->writeData->writeBits31_0(data, status, false);
    issueCommand(byteCount, kCommandProgram, status);
    waitWhileBusy(status);
    checkStatus(status);
}

void HeronFlashController::readSector(uint64_t sectorOffset, uint8_t* destination, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    checkSectorAligned(sectorOffset, status);
    if (status.isFatal()) {
        return;
    }
    uint64_t words = sectorSize_ / kWordBytes;
    for (uint64_t i = 0; i < words; ++i) {
        uint32_t address = static_cast<uint32_t>(sectorOffset + kWordBytes * i);
        // After an error the loop runs on without touching the flash and fills the rest with
        // zeros: a failure at word 10 leaves bytes 40 onwards zero. The early returns above leave
        // the destination untouched.
        uint32_t word = status.isNotFatal() ? readWord(address, kWordBytes, status) : 0;
        if (status.isFatal()) {
            word = 0;
        }
        for (uint32_t b = 0; b < kWordBytes; ++b) {
            // Lowest byte first: 0x44332211 is stored as 0x11, 0x22, 0x33, 0x44. writeSector packs
            // bytes the same way, so data comes back unchanged.
            destination[kWordBytes * i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
}

void HeronFlashController::writeSector(uint64_t sectorOffset, const uint8_t* source,
                                       tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    checkSectorAligned(sectorOffset, status);
    if (status.isFatal()) {
        return;
    }
    // Programming can only clear flash bits, so the sector is erased first and its old content is
    // lost even if a later word fails. If the erase fails, no word is programmed.
    eraseSector(static_cast<uint32_t>(sectorOffset), status);
    uint64_t words = sectorSize_ / kWordBytes;
    for (uint64_t i = 0; i < words && status.isNotFatal(); ++i) {
        uint32_t word = 0;
        for (uint32_t b = 0; b < kWordBytes; ++b) {
            // Widened before the shift, because a byte of 0x80 or more moved up by 24 would
            // overflow a signed int.
            word |= uint32_t{source[kWordBytes * i + b]} << (8 * b);
        }
        programWord(static_cast<uint32_t>(sectorOffset + kWordBytes * i), kWordBytes, word, status);
    }
}

} // namespace zqheronk
