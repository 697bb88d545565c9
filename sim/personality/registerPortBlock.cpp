/*
 * Models the register port as a small state machine. Writes to the first three word registers only
 * latch, and the write of word 3 commits: it decodes all four words, takes a slot, then lets
 * either an injected outcome or the subsystems decide how the instruction ends. The response
 * registers change at commit, while the status is held back until enough status reads have passed,
 * and that same read returns the slot. Handlers, setters and getters all take the BAR's model
 * lock, so tests can change switches while a driver thread polls.
 */
#include "personality/registerPortBlock.h"
#include "trace.h"

#include <mutex>

namespace sim {

namespace {

// Extracts width bits starting at bit low: field(0x12345678, 4, 8) gives 0x67. The width must stay
// below 32, as the mask shifts a 32-bit 1 by it.
uint32_t field(uint32_t word, unsigned low, unsigned width)
{
    return (word >> low) & ((1u << width) - 1);
}

} // namespace

// The handlers capture this, so the block must stay at its address while they are registered, and
// the BAR must outlive the block because the destructor calls back into it.
RegisterPortBlock::RegisterPortBlock(Bar0& bar) : bar_(bar)
{
    bar_.onRange(
        kOffset, kSize, [this](uint64_t offset, unsigned width) { return read(offset, width); },
        [this](uint64_t offset, unsigned width, uint64_t value) { write(offset, width, value); });
}

RegisterPortBlock::~RegisterPortBlock()
{
    bar_.removeRange(kOffset);
}

// Fault switches, the scratch word, recorded violations and the reset count survive a load.
// Pending injected outcomes do not, since instruction numbering restarts at 0.
void RegisterPortBlock::load(const std::optional<image::Profile>& profile)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    present_ = profile.has_value();
    if (present_) {
        subsystems_.load(*profile);
    } else {
        subsystems_.clear();
    }
    resetBlock();
    resetRunning_ = false;
    committed_ = 0;
    failures_.clear();
    log_.clear();
}

bool RegisterPortBlock::present() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    return present_;
}

// Drops a completion still on its way and refills the slots, including those kept by instructions
// that never finished. The scratch word, injected outcomes, instruction count and directory lock
// stay. Callers hold the model lock.
void RegisterPortBlock::resetBlock()
{
    words_[0] = words_[1] = words_[2] = 0;
    response_ = 0;
    status_ = 0;
    freeSlots_ = capacity_;
    completionPending_ = false;
}

uint64_t RegisterPortBlock::read(uint64_t offset, unsigned width)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    // Offsets arrive relative to BAR 0, so the block's base comes off before the register is
    // matched.
    uint32_t reg = static_cast<uint32_t>(offset - kOffset);
    if (!present_) {
        return 0;
    }
    // Only aligned 4-byte accesses are served. Others are recorded as a breach and read 0, but
    // only while a personality is present, since the check above returns first.
    if (width != 4 || reg % 4 != 0) {
        violations_.push_back("register-port access of width " + std::to_string(width) + " at " +
                              std::to_string(reg));
        return 0;
    }
    switch (reg) {
    case kRegSignature:
        return signature_;
    case kRegVersion:
        return version_;
    case kRegOldest:
        return oldest_;
    case kRegScratch:
        return scratch_;
    case kRegResponseHigh:
        return static_cast<uint32_t>(response_ >> 32);
    case kRegResponseLow:
        return static_cast<uint32_t>(response_);
    case kRegControl:
        // Reads of the control register drive the reset forward. With one busy read configured,
        // the first read uses it up and still shows busy, and the second ends the reset and
        // returns 0.
        if (resetRunning_ && !resetNeverFinishes_) {
            if (resetReadsLeft_ == 0) {
                resetRunning_ = false;
            } else {
                --resetReadsLeft_;
            }
        }
        return resetRunning_ ? kControlResetBusy : 0;
    case kRegStatus:
        // Status reads stand in for time. With a latency of 2, two reads return 0 and the third
        // publishes the held status and frees the slot.
        if (completionPending_) {
            if (pollsLeft_ > 0) {
                --pollsLeft_;
            } else {
                completionPending_ = false;
                status_ = pendingStatus_;
                // setCapacity may have refilled the count since the commit, so the bound keeps it
                // from passing the capacity.
                if (!creditsNeverFreed_ && freeSlots_ < capacity_) {
                    ++freeSlots_;
                }
            }
        }
        return status_;
    case kRegFreeSlots:
        return freeSlots_;
    default:
        return 0;
    }
}

void RegisterPortBlock::write(uint64_t offset, unsigned width, uint64_t value)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    uint32_t reg = static_cast<uint32_t>(offset - kOffset);
    if (!present_) {
        return;
    }
    if (width != 4 || reg % 4 != 0) {
        violations_.push_back("register-port access of width " + std::to_string(width) + " at " +
                              std::to_string(reg));
        return;
    }
    auto word = static_cast<uint32_t>(value);
    switch (reg) {
    case kRegScratch:
        scratch_ = word;
        return;
    case kRegWord0:
    case kRegWord1:
    case kRegWord2:
        words_[(reg - kRegWord0) / 4] = word;
        return;
    case kRegWord3:
        commit(word);
        return;
    case kRegControl:
        // The reset bit acts at once on the state; only the busy flag lingers, for as many control
        // reads as configured.
        if ((word & kControlReset) != 0) {
            resetBlock();
            ++blockResets_;
            resetRunning_ = true;
            resetReadsLeft_ = resetBusyReads_;
        }
        return;
    default:
        violations_.push_back("register-port write of read-only register " + std::to_string(reg));
        return;
    }
}

// Each word carries 16 data bits at bits 12 to 27 and an address byte at bits 4 to 11, most
// significant word first. Address bytes 0x00, 0x20, 0x10, 0x04 give 0x00201004. The low nibbles of
// words 2 and 3 form the subsystem number, and bits 28 and 29 of word 3 are the read and
// acknowledged flags.
void RegisterPortBlock::commit(uint32_t word3)
{
    const uint32_t w[4] = {words_[0], words_[1], words_[2], word3};
    // The block takes a word not written since the last commit as 0.
    words_[0] = words_[1] = words_[2] = 0;
    Instruction instruction;
    instruction.subsystem = static_cast<uint8_t>(field(w[2], 0, 4) << 4 | field(w[3], 0, 4));
    instruction.address = field(w[0], 4, 8) << 24 | field(w[1], 4, 8) << 16 |
                          field(w[2], 4, 8) << 8 | field(w[3], 4, 8);
    for (int i = 0; i < 4; ++i) {
        instruction.data = instruction.data << 16 | field(w[i], 12, 16);
    }
    instruction.read = (word3 & (1u << 28)) != 0;
    instruction.acknowledged = (word3 & (1u << 29)) != 0;
    // Clears the previous instruction's status, so a poll cannot take it for this one's
    // completion.
    status_ = 0;
    // A commit without a slot faults immediately, leaves the response registers alone and is not
    // counted in committed_, so it does not use up an outcome set by failInstruction.
    if (freeSlots_ == 0) {
        violations_.push_back("instruction committed without a free slot");
        status_ = kFault;
        instruction.status = status_;
        if (tracing()) {
            log_.push_back(instruction);
        }
        return;
    }
    --freeSlots_;
    ++committed_;
    uint32_t status = kDone;
    auto failure = failures_.find(committed_);
    // The global never-complete switch wins over an outcome set for this instruction, which is
    // still erased below. Neither path reaches the subsystems, so no register or lock changes.
    if (failure != failures_.end() || completionNeverComes_) {
        Outcome outcome =
            completionNeverComes_ ? Outcome{Outcome::Kind::NeverDone} : failure->second;
        response_ = outcome.response;
        switch (outcome.kind) {
        case Outcome::Kind::Error:
            status = kDone | kError | (outcome.wide ? kWide : 0);
            break;
        case Outcome::Kind::Fault:
            status = kFault;
            break;
        case Outcome::Kind::NeverDone:
            status = 0;
            break;
        case Outcome::Kind::Respond:
            status = kDone | (outcome.wide ? kWide : 0);
            break;
        }
        if (failure != failures_.end()) {
            failures_.erase(failure);
        }
    } else {
        uint64_t result = 0;
        bool ok = subsystems_.execute(instruction.subsystem, instruction.address, instruction.data,
                                      instruction.read, result, instruction.target, violations_);
        if (ok) {
            response_ = result;
            // The wide bit tells that the result needs the high response register: 0x100000000
            // sets it, 0xFFFFFFFF does not.
            status = kDone | ((result >> 32) != 0 ? kWide : 0);
        } else {
            // The subsystem refuses the instruction: the response's low word is 1.
            response_ = 1;
            status = kDone | kError;
        }
    }
    instruction.response = response_;
    instruction.status = status;
    if (tracing()) {
        log_.push_back(instruction);
    }
    if (status == 0) {
        return; // never completes, and keeps its slot
    }
    pendingStatus_ = status;
    pollsLeft_ = latency_;
    completionPending_ = true;
    // With no latency the status is ready before any poll, and the slot returns within the commit
    // itself.
    if (latency_ == 0) {
        completionPending_ = false;
        status_ = status;
        if (!creditsNeverFreed_) {
            ++freeSlots_;
        }
    }
}

std::vector<RegisterPortBlock::Instruction> RegisterPortBlock::instructions() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    return log_;
}

void RegisterPortBlock::clearInstructions()
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    log_.clear();
}

std::vector<std::string> RegisterPortBlock::violations() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    return violations_;
}

uint64_t RegisterPortBlock::blockResets() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    return blockResets_;
}

void RegisterPortBlock::setSignature(uint32_t signature)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    signature_ = signature;
}

void RegisterPortBlock::setVersions(uint32_t version, uint32_t oldest)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    version_ = version;
    oldest_ = oldest;
}

// Also refills the free slots right away, without waiting for a block reset.
void RegisterPortBlock::setCapacity(uint32_t slots)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    capacity_ = slots;
    freeSlots_ = slots;
}

void RegisterPortBlock::setCreditsNeverFreed(bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    creditsNeverFreed_ = never;
}

void RegisterPortBlock::setCompletionNeverComes(bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    completionNeverComes_ = never;
}

void RegisterPortBlock::setCompletionLatency(uint32_t polls)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    latency_ = polls;
}

// Keys the outcome by absolute instruction number. After 5 counted commits, nth = 1 stores key 6,
// which the next commit reaches because it increments before looking up. An nth of 0 is ignored,
// and a second outcome for the same number replaces the first.
void RegisterPortBlock::failInstruction(uint64_t nth, const Outcome& outcome)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    if (nth > 0) {
        failures_[committed_ + nth] = outcome;
    }
}

void RegisterPortBlock::setResetBusyReads(uint32_t reads)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    resetBusyReads_ = reads;
}

void RegisterPortBlock::setResetNeverFinishes(bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    resetNeverFinishes_ = never;
}

} // namespace sim
