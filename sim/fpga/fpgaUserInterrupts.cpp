/*
 * Models the user-interrupt registers as a handler range in BAR 0 and turns their state into FPGA
 * status words for the bus-interface chip. load() moves or removes the range and resets the
 * registers; raise() and register writes change them and end in update(), which decides whether a
 * word is due. The public calls hold the model lock, which is recursive, so a thread that already
 * has it may call them.
 */
#include "fpga/fpgaUserInterrupts.h"

#include "fpga/fpgaFabric.h"
#include "trace.h"

namespace sim {

FpgaUserInterrupts::FpgaUserInterrupts(Bar0& bar, BusInterfaceChip& chip) : bar_(bar), chip_(chip)
{
}

FpgaUserInterrupts::~FpgaUserInterrupts()
{
    // Takes the handlers off the BAR, as they capture this and must not outlive the object.
    clear();
}

void FpgaUserInterrupts::load(std::optional<uint32_t> windowOffset)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // Must come before base_ changes, because the old range is found by its base.
    remove();
    enable_ = mask_ = status_ = 0;
    active_ = false;
    if (!windowOffset) {
        return;
    }
    base_ = FpgaFabric::kWindowOffset + *windowOffset;
    placed_ = true;
    bar_.onRange(
        base_, image::kUserInterruptsExtent,
        [this](uint64_t at, unsigned width) { return read(at, width); },
        [this](uint64_t at, unsigned width, uint64_t value) { write(at, width, value); });
}

void FpgaUserInterrupts::clear()
{
    load(std::nullopt);
}

bool FpgaUserInterrupts::present() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return placed_;
}

void FpgaUserInterrupts::remove()
{
    if (placed_) {
        bar_.removeRange(base_);
        placed_ = false;
    }
}

void FpgaUserInterrupts::raise(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    if (!placed_) {
        return;
    }
    status_ |= bits;
    update();
}

void FpgaUserInterrupts::update()
{
    bool active = enable_ != 0 && (status_ & mask_) != 0;
    // Acts on the rising edge. With mask 3, raise(1) sends a word, and raise(2) while bit 0 is
    // pending sends none; both bits must be cleared before another raise sends one.
    if (active && !active_) {
        ++words_;
        chip_.raise(kFpgaWord);
    }
    active_ = active;
}

uint64_t FpgaUserInterrupts::read(uint64_t offset, unsigned)
{
    switch (offset - base_) {
    case kEnable:
        return enable_;
    case kMask:
        return mask_;
    case kStatus:
        return status_;
    default:
        return 0;
    }
}

void FpgaUserInterrupts::write(uint64_t offset, unsigned, uint64_t value)
{
    uint32_t word = static_cast<uint32_t>(value);
    switch (offset - base_) {
    case kEnable:
        enable_ = word & 1;
        break;
    case kMask:
        mask_ = word;
        if (tracing()) {
            maskWrites_.push_back(word);
        }
        break;
    case kStatus:
        // Writing 1 to a status of 5 leaves 4; the update() below then lets the output fall if no
        // masked bit remains.
        status_ &= ~word;
        break;
    default:
        return;
    }
    update();
}

uint32_t FpgaUserInterrupts::enable() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return enable_;
}

uint32_t FpgaUserInterrupts::mask() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return mask_;
}

uint32_t FpgaUserInterrupts::status() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return status_;
}

uint64_t FpgaUserInterrupts::wordsRaised() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return words_;
}

std::vector<uint32_t> FpgaUserInterrupts::maskWrites() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return maskWrites_;
}

} // namespace sim
