/*
 * Models the FPGA end of the DMA FIFOs: register writes change a FIFO's enable state and credit,
 * and move() turns these into bytes carried by the chip's channel of the same number. Both the
 * worker thread and pump() go through move(), so credit, source limit and injected faults act
 * alike in either mode. A Fifo lives until the next load or clear, while the Line it points to
 * holds switches and records by number and persists. FIFO state is guarded by the model lock and
 * the worker's flags by wakeLock_; where both are needed, the model lock comes first.
 */
#include "fpga/fpgaFifos.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "fpga/fpgaFabric.h"
#include "tokstub.h"
#include "trace.h"

namespace sim {

namespace {

std::string hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The mask is 0x617; a control word with any bit outside it is refused as a whole.
constexpr uint32_t kKnownCommands = FpgaFifos::kCommandReset | FpgaFifos::kCommandEnable |
                                    FpgaFifos::kCommandDisable | FpgaFifos::kCommandClear |
                                    FpgaFifos::kCommandCredits | FpgaFifos::kCommandUnlimited;

} // namespace

FpgaFifos::FpgaFifos(Bar0& bar, BusInterfaceChip& chip) : bar_(bar), chip_(chip) {}

FpgaFifos::~FpgaFifos()
{
    // The worker has to be joined first: it uses the FIFOs that clear() removes, and destroying a
    // std::thread that is still joinable terminates the program.
    setAutomatic(false);
    clear();
}

void FpgaFifos::load(const std::vector<image::Fifo>& fifos)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    removeAll();
    for (const image::Fifo& named : fifos) {
        unsigned number = named.number;
        if (number >= chip_.channelCount()) {
            violation("FIFO " + std::to_string(number) + " has no DMA channel of the chip");
            continue;
        }
        Fifo& fifo = fifos_[number];
        fifo.number = number;
        fifo.base = FpgaFabric::kWindowOffset + named.offset;
        fifo.direction = named.direction == image::FifoDirection::ToHost ? Direction::ToHost
                                                                         : Direction::FromHost;
        // A std::map keeps the address of an entry when others are added, so this pointer stays
        // valid for as long as the entry is not erased.
        fifo.line = &lines_[number];
        chip_.setDirection(number, fifo.direction);
        // The handlers capture the number and look the FIFO up on each access, so they hold no
        // reference into fifos_ that a reload would leave dangling.
        bar_.onRange(
            fifo.base, image::kFifoExtent,
            [this, number](uint64_t at, unsigned width) { return read(find(number), at, width); },
            [this, number](uint64_t at, unsigned width, uint64_t value) {
                write(find(number), at, width, value);
            });
    }
    kick();
}

void FpgaFifos::clear()
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    removeAll();
}

void FpgaFifos::removeAll()
{
    // The ranges go before the entries because their handlers use find(), whose at() throws for a
    // number that is no longer there.
    for (const auto& entry : fifos_) {
        bar_.removeRange(entry.second.base);
    }
    fifos_.clear();
}

bool FpgaFifos::present(unsigned number) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return fifos_.count(number) != 0;
}

FpgaFifos::Fifo& FpgaFifos::find(unsigned number)
{
    return fifos_.at(number);
}

const FpgaFifos::Fifo& FpgaFifos::find(unsigned number) const
{
    return fifos_.at(number);
}

void FpgaFifos::violation(const std::string& what)
{
    violations_.push_back(what);
    tokstub::countResource("fpga fifo violation", 1);
}

std::vector<std::string> FpgaFifos::violations() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return violations_;
}

void FpgaFifos::clearViolations()
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // The size is made signed before it is negated, so three violations are taken back as -3 and
    // not as a huge unsigned number.
    tokstub::countResource("fpga fifo violation", -static_cast<int64_t>(violations_.size()));
    violations_.clear();
}

uint64_t FpgaFifos::read(Fifo& fifo, uint64_t offset, unsigned width)
{
    // A read of the wrong width is recorded but still answered, whereas a write of the wrong width
    // is dropped.
    if (width != 4) {
        violation("FIFO " + std::to_string(fifo.number) + " register read with " +
                  std::to_string(width) + " bytes");
    }
    if (offset - fifo.base != kStatus) {
        return 0;
    }
    // A handshake that is never acknowledged never shows in the status register.
    return fifo.status & ~(fifo.line->disableNeverAcknowledged ? kStatusDisabled : 0u) &
           ~(fifo.line->resetNeverAcknowledged ? kStatusResetDone : 0u);
}

void FpgaFifos::write(Fifo& fifo, uint64_t offset, unsigned width, uint64_t value)
{
    // Named only for a violation: an access builds no string.
    auto name = [&fifo] { return "FIFO " + std::to_string(fifo.number); };
    if (width != 4) {
        violation(name() + " register written with " + std::to_string(width) + " bytes");
        return;
    }
    uint32_t word = static_cast<uint32_t>(value);
    switch (offset - fifo.base) {
    case kControl:
        if (tracing()) {
            fifo.line->controlWrites.push_back(word);
        }
        // One unknown bit voids the whole word: 0x9 contains reset, but 0x8 is unknown, so no
        // reset happens. While tracing, the refused word has already been recorded above.
        if ((word & ~kKnownCommands) != 0 || word == 0) {
            violation(name() + ": unknown control " + hex(word));
            return;
        }
        // Commands combined in one word take effect in the order of these checks, not of their
        // bits. Reset with enable (0x3) therefore ends enabled with status 0, and 0x600 ends
        // without limit. Reset leaves the stream position alone; only clear rewinds it.
        if ((word & kCommandReset) != 0) {
            fifo.enabled = false;
            fifo.credit = 0;
            fifo.unlimited = false;
            fifo.status |= kStatusResetDone;
            // Toward the host the channel moves only what the FIFO produces: it ends here.
            if (fifo.direction == Direction::ToHost && chip_.running(fifo.number)) {
                chip_.endTransfer(fifo.number);
            }
        }
        if ((word & kCommandDisable) != 0) {
            fifo.enabled = false;
            fifo.status |= kStatusDisabled;
        }
        if ((word & kCommandClear) != 0) {
            fifo.credit = 0;
            // The FIFO and the chip each hold a stream position, so both go back to 0 together.
            // The enable state is not touched.
            fifo.position = 0;
            chip_.setStreamPosition(fifo.number, 0);
            chip_.clearSink(fifo.number);
        }
        if ((word & kCommandEnable) != 0) {
            fifo.enabled = true;
            fifo.status = 0;
        }
        if ((word & kCommandCredits) != 0) {
            fifo.unlimited = false;
        }
        if ((word & kCommandUnlimited) != 0) {
            fifo.unlimited = true;
        }
        break;
    case kCredit:
        if (tracing()) {
            fifo.line->creditWrites.push_back(word);
        }
        // Grants add up: 4096 and then 1024 allow 5120 bytes if nothing moved in between. Credit
        // is also collected while the FIFO is disabled, but allowance() yields 0 until it is
        // enabled.
        fifo.credit += word;
        break;
    case kStatus:
        violation(name() + ": write to the status register");
        return;
    default:
        violation(name() + ": write between its registers, at +" + hex(offset - fifo.base));
        return;
    }
    kick();
}

uint64_t FpgaFifos::allowance(const Fifo& fifo) const
{
    if (!fifo.enabled) {
        return 0;
    }
    uint64_t allowed = fifo.unlimited ? kUnlimited : fifo.credit;
    if (fifo.direction == Direction::ToHost) {
        // With 4096 bytes of credit and 1000 left in the source, 1000 may move. The source limit
        // has no effect on a FIFO from the host.
        allowed = std::min(allowed, fifo.line->sourceLeft);
    }
    return allowed;
}

uint64_t FpgaFifos::move(Fifo& fifo, uint64_t maxBytes)
{
    uint64_t n = std::min(allowance(fifo), maxBytes);
    Line& line = *fifo.line;
    if (line.failAt != kUnlimited) {
        // The fault needs a running channel but no credit. It is disarmed before it is raised, so
        // it fires once; while the channel is stopped it stays armed.
        if (fifo.position >= line.failAt && chip_.running(fifo.number)) {
            line.failAt = kUnlimited;
            chip_.failHostMemory(fifo.number);
            return 0;
        }
        // Stops the stream exactly at the fault position: with failAt 1000 and position 600, at
        // most 400 bytes move and the next pass raises the fault. The inner min keeps the
        // subtraction from wrapping once the position is past failAt.
        n = std::min(n, line.failAt - std::min(line.failAt, fifo.position));
    }
    if (n == 0 || !chip_.running(fifo.number)) {
        return 0;
    }
    uint64_t moved = chip_.run(fifo.number, n);
    fifo.position += moved;
    // Only the bytes the chip reports as moved are charged. Credit left over when the grant became
    // unlimited is not used up and counts again after the switch back to credits.
    if (!fifo.unlimited) {
        fifo.credit -= std::min(fifo.credit, moved);
    }
    // kUnlimited marks an endless source, so it must not be counted down into an ordinary limit.
    if (fifo.direction == Direction::ToHost && line.sourceLeft != kUnlimited) {
        line.sourceLeft -= std::min(line.sourceLeft, moved);
    }
    return moved;
}

uint64_t FpgaFifos::pump(unsigned number, uint64_t maxBytes)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    auto found = fifos_.find(number);
    if (found == fifos_.end()) {
        return 0;
    }
    Fifo& fifo = found->second;
    uint64_t total = 0;
    for (;;) {
        uint64_t moved = move(fifo, maxBytes - total);
        total += moved;
        // A fault that waits at the current position fires on the next pass.
        uint64_t failAt = fifo.line->failAt;
        if (moved == 0 &&
            !(failAt != kUnlimited && fifo.position >= failAt && chip_.running(fifo.number))) {
            return total;
        }
        // If maxBytes runs out exactly at the fault position, the pump returns here and the fault
        // stays armed for the next move.
        if (total == maxBytes) {
            return total;
        }
    }
}

void FpgaFifos::setBurstBytes(uint64_t bytes)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // A burst of 0 would make each worker pass move nothing, so 1 is the smallest value.
    burst_ = std::max<uint64_t>(bytes, 1);
}

void FpgaFifos::setSourceLimit(unsigned number, uint64_t bytes)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    lines_[number].sourceLeft = bytes;
    kick();
}

void FpgaFifos::failHostMemoryAt(unsigned number, uint64_t position)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    lines_[number].failAt = position;
    kick();
}

void FpgaFifos::setDisableNeverAcknowledged(unsigned number, bool never)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // No kick is needed: the switch changes only what read() shows, while state() still reports
    // the real status bits.
    lines_[number].disableNeverAcknowledged = never;
}

void FpgaFifos::setResetNeverAcknowledged(unsigned number, bool never)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    lines_[number].resetNeverAcknowledged = never;
}

FpgaFifos::State FpgaFifos::state(unsigned number) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    const Fifo& fifo = find(number);
    return {fifo.enabled, fifo.status, fifo.credit, fifo.unlimited, fifo.position};
}

uint8_t FpgaFifos::patternByte(unsigned number, uint64_t position)
{
    return BusInterfaceChip::sourceByte(number, position);
}

std::vector<uint8_t> FpgaFifos::received(unsigned number) const
{
    return chip_.sink(number);
}

std::vector<uint32_t> FpgaFifos::controlWrites(unsigned number) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    auto line = lines_.find(number);
    return line == lines_.end() ? std::vector<uint32_t>{} : line->second.controlWrites;
}

std::vector<uint64_t> FpgaFifos::creditWrites(unsigned number) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    auto line = lines_.find(number);
    return line == lines_.end() ? std::vector<uint64_t>{} : line->second.creditWrites;
}

// ---- The worker ------------------------------------------------------------------------------

void FpgaFifos::kick()
{
    std::lock_guard<std::mutex> guard(wakeLock_);
    // Set under wakeLock_, so a kick that falls between the worker's pass and its wait is not
    // lost: the wait checks the flag before it sleeps.
    kicked_ = true;
    wake_.notify_all();
}

void FpgaFifos::setAutomatic(bool automatic)
{
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        // A repeated request ends here, so a second thread is not started over a running one, and
        // switching off when no worker exists does not reach join().
        if (automatic == automatic_) {
            return;
        }
        automatic_ = automatic;
        stop_ = !automatic;
        kicked_ = true;
        wake_.notify_all();
    }
    if (automatic) {
        worker_ = std::thread([this] { run(); });
    } else {
        // Joined outside wakeLock_, which the worker needs in order to see stop_. The caller must
        // not hold the model lock either, because the worker may be waiting for it to begin its
        // last pass.
        worker_.join();
    }
}

void FpgaFifos::run()
{
    for (;;) {
        bool moved = false;
        {
            std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
            for (auto& entry : fifos_) {
                // move() stands on the left of the || so that it runs for each FIFO; the other way
                // round, the first one to move data would keep the later ones from their burst.
                moved = move(entry.second, burst_) != 0 || moved;
            }
        }
        // The model lock is released by now, which lets register accesses in between passes and
        // keeps the worker from holding both locks.
        std::unique_lock<std::mutex> guard(wakeLock_);
        if (stop_) {
            return;
        }
        if (!moved) {
            // Nothing to do: a register write wakes the worker; channel starts are seen within
            // a millisecond.
            wake_.wait_for(guard, std::chrono::milliseconds(1),
                           [this] { return kicked_ || stop_; });
        }
        kicked_ = false;
    }
}

} // namespace sim
