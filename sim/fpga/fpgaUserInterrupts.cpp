#include "fpga/fpgaUserInterrupts.h"

#include "fpga/fpgaFabric.h"
#include "trace.h"

namespace sim {

FpgaUserInterrupts::FpgaUserInterrupts(Bar0& bar, BusInterfaceChip& chip) : bar_(bar), chip_(chip)
{
}

FpgaUserInterrupts::~FpgaUserInterrupts()
{
    remove();
}

void FpgaUserInterrupts::place(uint32_t windowOffset)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    remove();
    base_ = FpgaFabric::kWindowOffset + windowOffset;
    placed_ = true;
    enable_ = mask_ = status_ = 0;
    active_ = false;
    words_ = 0;
    maskWrites_.clear();
    for (uint32_t offset : {kEnable, kMask, kStatus}) {
        bar_.onRead(base_ + offset,
                    [this](uint64_t at, unsigned width) { return read(at, width); });
        bar_.onWrite(base_ + offset, [this](uint64_t at, unsigned width, uint64_t value) {
            write(at, width, value);
        });
    }
}

void FpgaUserInterrupts::remove()
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    if (!placed_) {
        return;
    }
    for (uint32_t offset : {kEnable, kMask, kStatus}) {
        bar_.removeHandlers(base_ + offset);
    }
    placed_ = false;
}

void FpgaUserInterrupts::raise(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    status_ |= bits;
    update();
}

void FpgaUserInterrupts::update()
{
    bool active = enable_ != 0 && (status_ & mask_) != 0;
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
    default:
        return status_;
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
    default:
        status_ &= ~word;
        break;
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
