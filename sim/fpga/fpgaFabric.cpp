/*
 * Answers register accesses in the FPGA's part of BAR 0 and swaps what stands behind them when a
 * personality is loaded or cleared. load() starts with clear(), so old presets, blocks and board
 * state go before new ones are set. Signature and reset handlers stay installed once made: they
 * consult the current personality at access time and otherwise fall back to the value stored in
 * the window. Methods take the model lock first and lock_ second; load() and clear() call into the
 * blocks with both held, which works because the model lock is recursive.
 */
#include "fpga/fpgaFabric.h"

#include <utility>

#include "board/cpld.h"
#include "board/flashController.h"
#include "tokstub.h"

namespace sim {

namespace {

// The module's own blocks in the window, as the image format keeps personality blocks off them.
constexpr bool within(uint64_t base, uint64_t size)
{
    for (const image::WindowSpan& block : image::kModuleBlocks) {
        // The range has to fit inside a single block; one that spans two adjacent blocks fails.
        // With a block at offset 0x1000 of size 0x100, base 0x81080 and size 0x80 end exactly at
        // 0x81100 and still pass.
        if (base >= FpgaFabric::kWindowOffset + block.offset &&
            base + size <= FpgaFabric::kWindowOffset + block.offset + block.size) {
            return true;
        }
    }
    return false;
}
static_assert(within(BoardFpga::kBase, BoardFpga::kSize));
static_assert(within(FlashController::kBase, 0x100));
static_assert(within(Cpld::kBase, Cpld::kSize));
static_assert(within(RegisterPortBlock::kOffset, RegisterPortBlock::kSize));
static_assert(within(FpgaFabric::kWindowOffset + FpgaFabric::kStatusWordOffset, 4));

} // namespace

FpgaFabric::FpgaFabric(Bar0& bar, BusInterfaceChip& chip, BoardFpga& board)
    : bar_(bar), board_(board), hostMemoryBuffer_(bar, kWindowOffset), registerPort_(bar),
      fifos_(bar, chip), userInterrupts_(bar, chip)
{
    bar_.onRead(kWindowOffset + kStatusWordOffset,
                [this](uint64_t, unsigned) -> uint64_t { return readStatusWord(); });
}

uint32_t FpgaFabric::readStatusWord()
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    if (!personality_) {
        return 0xFFFFFFFFu;
    }
    // Reads without a personality have returned above and are not counted. With words {0, 5},
    // successive reads give 0, 5, 5: an index past the end takes the last word.
    uint64_t at = statusWordReads_++;
    if (statusWords_.empty()) {
        return 0;
    }
    return statusWords_[at < statusWords_.size() ? at : statusWords_.size() - 1];
}

void FpgaFabric::setStatusWords(std::vector<uint32_t> words)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    statusWords_ = std::move(words);
    statusWordReads_ = 0;
}

uint64_t FpgaFabric::statusWordReads() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return statusWordReads_;
}

void FpgaFabric::installHandlers(uint32_t offset)
{
    // clear() leaves handlers in place, so an offset that a later image reuses is skipped here
    // instead of being registered twice.
    if (offset == image::kNone || !handled_.insert(offset).second) {
        return;
    }
    uint64_t at = kWindowOffset + offset;
    bar_.onRead(at,
                [this, offset](uint64_t, unsigned width) { return readRegister(offset, width); });
    bar_.onWrite(at, [this, offset](uint64_t, unsigned width, uint64_t value) {
        writeRegister(offset, width, value);
    });
}

void FpgaFabric::load(const image::Personality& personality)
{
    // clear() takes lock_ itself and that mutex is not recursive, so this call has to come before
    // the guards below.
    clear();
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    personality_ = personality;
    signatureIndex_ = 0;
    resetHeld_ = true;
    // Loading puts the FPGA in reset: a release delay of 50 us sets the release time 50,000 ns
    // ahead.
    resetReleaseAtNs_ = tokstub::clock::nowNs() + uint64_t{personality.resetReleaseUs} * 1000u;
    for (uint32_t offset : {personality.signatureOffset, personality.resetOffset}) {
        installHandlers(offset);
    }
    for (const auto& preset : personality.presets) {
        bar_.poke(kWindowOffset + preset.first, 4, preset.second);
    }
    if (personality.hostMemoryBuffer) {
        hostMemoryBuffer_.load(*personality.hostMemoryBuffer);
    }
    registerPort_.load(personality.profile);
    fifos_.load(personality.fifos);
    userInterrupts_.load(personality.userInterrupts);
}

void FpgaFabric::clear()
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    if (personality_) {
        // The presets are zeroed while personality_ still names their offsets, so this has to
        // precede the reset() below.
        for (const auto& preset : personality_->presets) {
            bar_.poke(kWindowOffset + preset.first, 4, 0);
        }
    }
    personality_.reset();
    resetHeld_ = false;
    hostMemoryBuffer_.clear();
    registerPort_.clear();
    fifos_.clear();
    userInterrupts_.clear();
    board_.restart();
}

std::optional<image::Personality> FpgaFabric::personality() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return personality_;
}

bool FpgaFabric::inResetLocked() const
{
    // The clock alone ends the reset: resetHeld_ stays set after the delay and no timer runs. The
    // caller holds lock_.
    return personality_ && resetHeld_ &&
           (neverLeavesReset_ || tokstub::clock::nowNs() < resetReleaseAtNs_);
}

bool FpgaFabric::inReset() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return inResetLocked();
}

void FpgaFabric::setNeverLeavesReset(bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    neverLeavesReset_ = never;
}

uint64_t FpgaFabric::readRegister(uint32_t offset, unsigned width)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    if (personality_ && width == 4) {
        if (offset == personality_->signatureOffset) {
            // Successive 4-byte reads step through the four signature words and wrap to the first.
            // load() and a 4-byte write to the reset register rewind the index; other widths do
            // not advance it.
            uint32_t word = personality_->signature[signatureIndex_];
            signatureIndex_ = (signatureIndex_ + 1) % 4;
            return word;
        }
        if (offset == personality_->resetOffset) {
            return inResetLocked() ? 1 : 0;
        }
    }
    return bar_.peek(kWindowOffset + offset, width);
}

void FpgaFabric::writeRegister(uint32_t offset, unsigned width, uint64_t value)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    if (personality_ && width == 4 && offset == personality_->resetOffset) {
        // 1 holds the FPGA in reset for the personality's release delay, 0 releases it.
        resetHeld_ = (value & 1) != 0;
        resetReleaseAtNs_ =
            tokstub::clock::nowNs() + uint64_t{personality_->resetReleaseUs} * 1000u;
        signatureIndex_ = 0;
        return;
    }
    // Writes to the signature register are dropped. A reset register write of another width lands
    // here too and is only stored, without changing the reset state.
    if (!(personality_ && offset == personality_->signatureOffset)) {
        bar_.poke(kWindowOffset + offset, width, value);
    }
}

} // namespace sim
