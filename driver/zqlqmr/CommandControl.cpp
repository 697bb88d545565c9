/*
 * Drives a measurement component through its context, which turns register indices into port
 * instructions, and the register port, which carries them out. The constructor checks the
 * component and fills the information block that getInfo() later copies out. A measurement is
 * started by a pulse on one register, awaited by polling another, and its three results are read
 * from the registers after that. start(), clear() and stop() return without waiting for a
 * measurement; waitForMeasurement() does the waiting.
 */
#include "zqlqmr/CommandControl.h"

#include "pelk/Poller.h"
#include "tok.h"
#include "zqveld/quarks/interruptiblePause.h"
#include "zqveld/quarks/time.h"

namespace zqlqmr {

namespace {

constexpr char kSourceFile[] = "zqlqmr/CommandControl";
constexpr nZQVELDS100::tSourcePlace kNegativeTimeout{kSourceFile, 94};

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

enum : uint64_t {
    kRegClear = 0,
    kRegStart = 1,
    kRegDone = 2,
    kRegFirst = 3,
    kRegSecond = 4,
    kRegThird = 5,
};

} // namespace

CommandControl::CommandControl(zqkbo::ContextInterface& context, zqregport::RegisterPort& port,
                               nZQVELDS100::tStatus& status)
    : context_(context), port_(port)
{
    // Filled before any check can return, so the block's header is valid even when the component
    // was not accepted.
    info_[0] = kInfoSize;
    info_[1] = kInfoVersion;
    if (status.isFatal()) {
        return;
    }
    uint64_t info = context_.getInfo(status);
    if (status.isNotFatal() && (info & 0xFFFF) != kUid) {
        record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
    }
    context_.checkVersion(kSoftwareVersion, kSoftwareOldest, true, nullptr, nullptr, status);
    if (status.isFatal()) {
        return;
    }
    // The information word holds the UID in bits 0 to 15, the version in bits 32 to 47 and a
    // further 16-bit value from bit 48.
    uint32_t version = static_cast<uint32_t>((info >> 32) & 0xFFFF);
    info_[2] = version;
    info_[3] = static_cast<uint32_t>(info >> 48);
    // At version 0 the capability registers are not read, and their eight words in the block stay
    // 0.
    if (version == 0) {
        return;
    }
    for (uint64_t index = 6; index <= 8; ++index) {
        uint64_t value = read(index, status);
        // Registers 6, 7 and 8 land in words 6/7, 8/9 and 10/11, high half first. Register 9 below
        // goes to words 4 and 5 with the low half first.
        info_[6 + 2 * (index - 6)] = static_cast<uint32_t>(value >> 32);
        info_[7 + 2 * (index - 6)] = static_cast<uint32_t>(value);
    }
    uint64_t capability9 = read(9, status);
    info_[4] = static_cast<uint32_t>(capability9);
    info_[5] = static_cast<uint32_t>(capability9 >> 32);
}

uint64_t CommandControl::read(uint64_t index, nZQVELDS100::tStatus& status)
{
    zqregport::ReadInstruction instruction = context_.contextualizeRead(index, status);
    uint64_t value = 0;
    port_.read(instruction, value, status, kTimeoutMs);
    return status.isFatal() ? 0 : value;
}

void CommandControl::write(uint64_t index, uint64_t value, nZQVELDS100::tStatus& status)
{
    zqregport::WriteInstruction instruction = context_.contextualizeWrite(index, value, status);
    port_.write(instruction, true, status, kTimeoutMs);
}

void CommandControl::pulse(uint64_t index, nZQVELDS100::tStatus& status)
{
    // The register is set and then returned to 0, so the next pulse starts from 0 again. Both
    // writes are acknowledged, which keeps them apart.
    write(index, 1, status);
    write(index, 0, status);
}

void CommandControl::start(nZQVELDS100::tStatus& status)
{
    pulse(kRegStart, status);
}

void CommandControl::clear(nZQVELDS100::tStatus& status)
{
    pulse(kRegClear, status);
}

void CommandControl::stop(nZQVELDS100::tStatus& status)
{
    // Stopping has no register of its own: it sends the same pulse as clear().
    pulse(kRegClear, status);
}

uint64_t CommandControl::readIfNoError(uint64_t index, nZQVELDS100::tStatus& status)
{
    // Unlike read(), returns before the context is asked to form an instruction.
    if (status.isFatal()) {
        return 0;
    }
    return read(index, status);
}

void CommandControl::writeIfNoError(uint64_t index, uint64_t value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    write(index, value, status);
}

uint64_t CommandControl::tMeasurementDone::readMeasurementDone(nZQVELDS100::tStatus& status)
{
    return owner_->read(kRegDone, status);
}

void CommandControl::getTraits(void* buffer, uint64_t size, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A larger buffer is accepted, and its bytes past the record are left alone.
    if (buffer == nullptr || size < sizeof(LQMRTraits_common)) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    const LQMRTraits_common traits = {sizeof(LQMRTraits_common), kUid, kSoftwareVersion,
                                      kSoftwareOldest};
    nZQTOK180_memCpy(buffer, &traits, sizeof traits);
}

void CommandControl::waitForMeasurement(int32_t timeoutMs, nZQVELD000::FixedPointValue& first,
                                        nZQVELD000::FixedPointValue& second, uint64_t& third,
                                        nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (timeoutMs < 0) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kNegativeTimeout);
        return;
    }
    // Milliseconds, held in 64 bits: no time-out wraps.
    nZQVELD000::tPollTimeout deadline(static_cast<uint64_t>(timeoutMs),
                                      nZQVELD000::kTimeUnitMillisecond);
    deadline.start();
    // Paused by waits a signal ends (-52025): the client chooses the time-out, and the device's
    // other methods wait behind this one.
    nZQVELD000::tInterruptiblePause pause;
    for (;;) {
        // Only the low 32 bits count and they must equal 1: 0x500000001 means done, 3 does not.
        // The read comes before the deadline test, so a measurement that finished during the last
        // pause is still seen.
        if (static_cast<uint32_t>(measurementDone_.readMeasurementDone(status)) == 1) {
            break;
        }
        if (status.isFatal() || deadline.expired()) {
            // The wait is the poller's, and so is the place of its time-out.
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusTimeout, pelk::kPollTimedOut);
            break;
        }
        if (!pause.pause(deadline.remainingMilliseconds(), status)) {
            break;
        }
    }
    uint64_t results[3] = {0, 0, 0};
    // Also reached after a time-out or an interrupted pause; the status then stops the reads. In
    // that case third becomes 0, while first and second keep the caller's values.
    for (uint64_t i = 0; i < 3 && status.isNotFatal(); ++i) {
        results[i] = read(kRegFirst + i, status);
    }
    third = results[2];
    if (status.isNotFatal()) {
        first.set(results[0], format_);
        second.set(results[1], format_);
    }
}

void CommandControl::getInfo(uint32_t* block, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (block == nullptr) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    // The caller fills in words 0 and 1 beforehand. The version is tested first, so a block wrong
    // in both reports the version, and the size has to match exactly.
    if (block[1] != kInfoVersion) {
        record(status, nZQVELD000::kStatusNotSupported, __LINE__);
        return;
    }
    if (block[0] != kInfoSize) {
        record(status, nZQVELD000::kStatusBufferTooSmall, __LINE__);
        return;
    }
    nZQTOK180_memCpy(block, info_, kInfoSize);
}

} // namespace zqlqmr
