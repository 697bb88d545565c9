/*
 * Turns a register read or write into four instruction words, hands them to the block and polls
 * for the outcome. An operation first takes over the kept failure, then obtains a credit, sends
 * the words and, for reads and acknowledged writes, waits for completion; a failure on the way is
 * kept for the next call. The credit count, the kept failure and the register map's shadows are
 * shared by all these steps, so calls on one port must not overlap.
 */
#include "zqregport/RegisterPort.h"

#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/fixedPoint.h"
#include "zqveld/quarks/time.h"

namespace zqregport {

namespace {

constexpr char kSourceFile[] = "RegisterPort";
constexpr uint32_t kResetTimeoutMs = 1000;

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

// A wait of the port: limited unless the time-out is negative, measured from its own start.
class Wait {
public:
    // A negative time-out leaves limited_ false, so elapsed() stays false whatever the timer says.
    // Since each Wait starts its own timer, a read given 100 ms may spend about 100 ms on a credit
    // and 100 ms more on completion.
    explicit Wait(int32_t timeoutMs)
        : limited_(timeoutMs >= 0), timeout_(limited_ ? static_cast<uint64_t>(timeoutMs) : 0,
                                             nZQVELD000::kTimeUnitMillisecond)
    {
        timeout_.start();
    }
    bool elapsed() const { return limited_ && timeout_.expired(); }

private:
    // Must stay declared before timeout_: members are initialised in declaration order and
    // timeout_'s initialiser reads it.
    bool limited_;
    nZQVELD000::tPollTimeout timeout_;
};

// The instruction words; a part's bits outside its field are dropped.
uint32_t part(uint64_t value, unsigned shift, uint32_t mask)
{
    // For address 0x12345678, shift 16 and mask 0xFF this gives 0x1234 & 0xFF = 0x34.
    return (value >> shift) & mask;
}

} // namespace

RegisterPort::RegisterPort(PCIRegisterAccessor& accessor, nZQVELDS100::tStatus& status)
    : map_(&accessor), credits_(0), sticky_(), initializationFailed_(true)
{
    takeSticky(status);
    uint32_t signature = map_.signature.readValue(status);
    if (status.isNotFatal() && signature != kSignature) {
        record(status, nZQVELD000::kStatusNotPresent, __LINE__);
    }
    uint32_t version = map_.version.readValue(status);
    uint32_t oldest = map_.oldestCompatibleVersion.readValue(status);
    if (status.isNotFatal()) {
        nZQVELD000::tVersionCheckResult check;
        nZQVELD000::checkInterfaceVersion(
            check, kSoftwareVersion, kSoftwareOldestCompatibleVersion, version, oldest,
            static_cast<uint32_t>(kCodeHardwareTooOld), static_cast<uint32_t>(kCodeSoftwareTooOld),
            static_cast<uint32_t>(nZQVELD000::kStatusUnrecognised),
            static_cast<uint32_t>(nZQVELD000::kStatusHardwareInconsistent));
        if (check.getStatus() != 0) {
            record(status, check.getStatus(), __LINE__);
        }
    }
    // Returns at once when a check above failed, so a block that was not recognised gets no reset
    // write.
    resetBlock(status);
    // The flag starts true and is cleared only here. A status already fatal on entry therefore
    // also leaves the port failed, with the caller's error as the kept one.
    if (status.isNotFatal()) {
        initializationFailed_ = false;
    }
    if (status.isFatal()) {
        nZQVELDS100::tStatus::merge(sticky_, status);
    }
}

RegisterPort::~RegisterPort() = default;

void RegisterPort::takeSticky(nZQVELDS100::tStatus& status) const
{
    // Merging the kept failure into the caller's status makes a refused call report the error that
    // stopped the port.
    nZQVELDS100::tStatus::merge(status, sticky_);
}

// Only errors stay: a warning the caller brought along is no failure of the port.
void RegisterPort::keepFailure(const nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        nZQVELDS100::tStatus::merge(sticky_, status);
    }
}

void RegisterPort::resetBlock(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    map_.control.setReset(true);
    map_.control.flush(status, true);
    Wait wait(static_cast<int32_t>(kResetTimeoutMs));
    for (;;) {
        // Sampled before the register is read, so one more poll follows the deadline and a thread
        // held up for long does not report a time-out for a reset that has finished.
        bool elapsed = wait.elapsed();
        bool busy = map_.control.readResetBusy(status);
        if (status.isFatal() || !busy) {
            break;
        }
        if (elapsed) {
            break;
        }
        nZQVELD000::tTimeWasterSleep::yield();
    }
    // Reached after a failed read as well as after the deadline; the busy bit is the one from the
    // last poll.
    if (status.isFatal() || map_.control.getResetBusy()) {
        record(status, kCodeResetTimedOut, __LINE__);
    }
}

void RegisterPort::waitForCredits(int32_t timeoutMs, nZQVELDS100::tStatus& status)
{
    // A cached credit skips the register read: after a count of 4, the next four instructions go
    // out without polling.
    if (status.isFatal() || credits_ != 0) {
        return;
    }
    Wait wait(timeoutMs);
    for (;;) {
        bool elapsed = wait.elapsed();
        credits_ = map_.freeSlots.readValue(status);
        if (status.isNotFatal() && credits_ != 0) {
            return;
        }
        // Drops whatever a failed read left here, so that no later call issues on a count that was
        // never confirmed.
        credits_ = 0;
        nZQVELD000::tTimeWasterSleep::yield();
        if (status.isFatal() || elapsed) {
            record(status, kCodeNoCredits, __LINE__);
            return;
        }
    }
}

void RegisterPort::issue(uint8_t subsystem, uint64_t address, uint64_t data, bool read,
                         bool acknowledge, nZQVELDS100::tStatus& status, int32_t timeoutMs)
{
    waitForCredits(timeoutMs, status);
    if (status.isFatal()) {
        return;
    }
    auto& w0 = map_.instructionWord0;
    auto& w1 = map_.instructionWord1;
    auto& w2 = map_.instructionWord2;
    auto& w3 = map_.instructionWord3;
    // Address and data are spread from the top down: word 0 takes address bits 31..24 and data
    // bits 63..48, word 3 address bits 7..0 and data bits 15..0. Subsystem 0x67 is split into 6 in
    // word 2 and 7 in word 3. With address 0x2C and data 5, words 0 and 1 are 0 and are not sent.
    w0.setAddress(static_cast<uint8_t>(part(address, 24, 0xFF)));
    w0.setData(static_cast<uint16_t>(part(data, 48, 0xFFFF)));
    w1.setAddress(static_cast<uint8_t>(part(address, 16, 0xFF)));
    w1.setData(static_cast<uint16_t>(part(data, 32, 0xFFFF)));
    w2.setSubsystem(static_cast<uint8_t>(part(subsystem, 4, 0xF)));
    w2.setAddress(static_cast<uint8_t>(part(address, 8, 0xFF)));
    w2.setData(static_cast<uint16_t>(part(data, 16, 0xFFFF)));
    w3.setSubsystem(static_cast<uint8_t>(part(subsystem, 0, 0xF)));
    w3.setAddress(static_cast<uint8_t>(part(address, 0, 0xFF)));
    w3.setData(static_cast<uint16_t>(part(data, 0, 0xFFFF)));
    w3.setRead(read);
    w3.setAcknowledge(acknowledge);
    // The block takes a word not written since the last commit as 0, so only words with
    // non-zero parts go out; those that do go out even when unchanged.
    if (w0.shadow != 0) {
        w0.flush(status, true);
    }
    if (w1.shadow != 0) {
        w1.flush(status, true);
    }
    if (w2.shadow != 0) {
        w2.flush(status, true);
    }
    // Taken before the last word goes out: a credit counts as spent once that word is attempted
    // with a good status, even if its own write then reports an error.
    bool counted = status.isNotFatal();
    // Sent last and without a zero test, because this word commits the instruction.
    w3.flush(status, true);
    if (counted) {
        --credits_;
    }
}

uint64_t RegisterPort::readResponse(bool wide, nZQVELDS100::tStatus& status)
{
    uint64_t high = 0;
    if (wide) {
        // A narrow response skips this read and leaves bits 63..32 as 0. High 1 and low 2 combine
        // to 0x100000002.
        high = map_.responseHigh.readValue(status);
    }
    uint64_t low = map_.responseLow.readValue(status);
    return high << 32 | low;
}

RegisterPort::Completion RegisterPort::waitForCompletion(nZQVELDS100::tStatus& status,
                                                         int32_t timeoutMs)
{
    Completion completion{false, false};
    if (status.isFatal()) {
        return completion;
    }
    Wait wait(timeoutMs);
    auto& word = map_.instructionStatus;
    for (;;) {
        bool elapsed = wait.elapsed();
        word.refresh(status);
        if (status.isFatal()) {
            return completion;
        }
        // Tested before the error and done bits; a fault ends the wait without fetching a
        // response.
        if (word.getFault()) {
            record(status, kCodeInstructionFault, __LINE__);
            return completion;
        }
        if (word.getError()) {
            completion.wide = word.getWide();
            uint64_t response = readResponse(completion.wide, status);
            auto low = static_cast<uint32_t>(response);
            // On an error the low response word tells the reason: 1 means refused, a value with
            // bit 31 set is itself the code to report, and anything else, such as 0 or 2, becomes
            // the general failure code.
            if (low == 1) {
                record(status, kCodeInstructionRefused, __LINE__);
            } else if (static_cast<int32_t>(low) < 0) {
                record(status, static_cast<int32_t>(low), __LINE__);
            } else {
                record(status, kCodeInstructionFailed, __LINE__);
            }
            return completion;
        }
        if (word.getDone()) {
            completion.wide = word.getWide();
            return completion;
        }
        nZQVELD000::tTimeWasterSleep::yield();
        if (elapsed) {
            // Left out of the status because read and write each report a time-out with their own
            // code.
            completion.timedOut = true;
            return completion;
        }
    }
}

void RegisterPort::read(const ReadInstruction& instruction, uint64_t& data,
                        nZQVELDS100::tStatus& status, int32_t timeoutMs)
{
    takeSticky(status);
    if (status.isFatal()) {
        return;
    }
    // A read carries no data and sets no acknowledge bit, yet its completion is always waited for.
    issue(instruction.subsystem, instruction.address, 0, true, false, status, timeoutMs);
    Completion completion = waitForCompletion(status, timeoutMs);
    if (completion.timedOut) {
        zqxdbg_printLevel(
            kZqxdbgLevelError, zqxdbg_VarLineData{kSourceFile, __LINE__, ""},
            "RegisterPort failure while issuing read instruction: { subsystem: 0x%x, address: "
            "0x%lx }\n",
            static_cast<unsigned>(instruction.subsystem),
            static_cast<unsigned long>(instruction.address));
        record(status, kCodeReadTimedOut, __LINE__);
    }
    uint64_t response = readResponse(completion.wide, status);
    // On failure the caller's data keeps its previous value.
    if (status.isNotFatal()) {
        data = response;
    }
    keepFailure(status);
}

void RegisterPort::readMultiple(const ReadInstruction* instructions, uint64_t count, uint64_t* data,
                                nZQVELDS100::tStatus& status, int32_t timeoutMs)
{
    takeSticky(status);
    if (status.isFatal()) {
        return;
    }
    // Null arrays are accepted when count is 0. Otherwise the error is kept below like a failed
    // instruction and blocks the port until reset.
    if (count != 0 && (instructions == nullptr || data == nullptr)) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
    }
    // Stops at the first failure; data entries after it stay untouched.
    for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) {
        read(instructions[i], data[i], status, timeoutMs);
    }
    keepFailure(status);
}

void RegisterPort::write(const WriteInstruction& instruction, bool acknowledge,
                         nZQVELDS100::tStatus& status, int32_t timeoutMs)
{
    takeSticky(status);
    if (status.isFatal()) {
        return;
    }
    issue(instruction.subsystem, instruction.address, instruction.data, false, acknowledge, status,
          timeoutMs);
    // Without acknowledge the call returns once the words are sent, so a good status then says
    // nothing about whether the instruction completed.
    if (acknowledge && waitForCompletion(status, timeoutMs).timedOut) {
        zqxdbg_printLevel(
            kZqxdbgLevelError, zqxdbg_VarLineData{kSourceFile, __LINE__, ""},
            "RegisterPort failure while issuing write instruction: { subsystem: 0x%x, address: "
            "0x%lx, data: 0x%lx }\n",
            static_cast<unsigned>(instruction.subsystem),
            static_cast<unsigned long>(instruction.address),
            static_cast<unsigned long>(instruction.data));
        record(status, kCodeWriteTimedOut, __LINE__);
    }
    keepFailure(status);
}

void RegisterPort::writeMultiple(const WriteInstruction* instructions, uint64_t count,
                                 bool acknowledge, nZQVELDS100::tStatus& status, int32_t timeoutMs)
{
    takeSticky(status);
    if (status.isFatal()) {
        return;
    }
    if (count != 0 && instructions == nullptr) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
    }
    for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) {
        // For three instructions with acknowledge set, the flags passed are false, false, true.
        write(instructions[i], i + 1 == count && acknowledge, status, timeoutMs);
    }
    keepFailure(status);
}

void RegisterPort::reset(nZQVELDS100::tStatus& status)
{
    // A port that failed construction is not reset; it only reports its kept failure again.
    if (initializationFailed_) {
        takeSticky(status);
        return;
    }
    if (status.isFatal()) {
        return;
    }
    // A status of its own keeps the caller's warnings out of the reset's outcome.
    nZQVELDS100::tStatus outcome;
    resetBlock(outcome);
    // The old failure is cleared whatever the outcome; if the reset failed, its error takes that
    // place and the port goes on refusing.
    sticky_ = nZQVELDS100::tStatus();
    keepFailure(outcome);
    nZQVELDS100::tStatus::merge(status, outcome);
}

} // namespace zqregport
