/*
 * Serves the host-memory-buffer registers of the loaded personality from a handler range in BAR 0.
 * Identity, capabilities, page offset and control are answered from block_ and the two enable
 * flags, while the rest of the range is kept in the BAR's own storage, from which the entry
 * accessors read. lock_ guards block_ and the flags and is released before each call into bar_.
 */
#include "fpga/hostMemoryBuffer.h"

namespace sim {

HostMemoryBufferBlock::HostMemoryBufferBlock(Bar0& bar, uint64_t windowOffset)
    : bar_(bar), windowOffset_(windowOffset)
{
}

void HostMemoryBufferBlock::load(const image::HostMemoryBuffer& block)
{
    // Drops the range of an earlier block first, while its offset is still known.
    clear();
    uint64_t base = windowOffset_ + block.offset;
    for (uint32_t at = 0; at < image::kHostMemoryBufferExtent; at += 4) {
        // Zeroes the storage, so that entries written under an earlier personality do not show in
        // this one.
        bar_.poke(base + at, 4, 0);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        block_ = block;
        sharedEnabled_ = false;
        exclusiveEnabled_ = false;
    }
    bar_.onRange(
        base, image::kHostMemoryBufferExtent,
        [this](uint64_t offset, unsigned width) { return read(offset, width); },
        [this](uint64_t offset, unsigned width, uint64_t value) { write(offset, width, value); });
}

void HostMemoryBufferBlock::clear()
{
    std::optional<image::HostMemoryBuffer> old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Keeps a copy past the reset, because the range is removed by its offset after lock_ is
        // released. Without a block there is nothing to remove, so clearing twice does no harm.
        old = block_;
        block_.reset();
        sharedEnabled_ = false;
        exclusiveEnabled_ = false;
    }
    if (old) {
        bar_.removeRange(windowOffset_ + old->offset);
    }
}

std::optional<image::HostMemoryBuffer> HostMemoryBufferBlock::block() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return block_;
}

bool HostMemoryBufferBlock::sharedEnabled() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return sharedEnabled_;
}

bool HostMemoryBufferBlock::exclusiveEnabled() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return exclusiveEnabled_;
}

uint32_t HostMemoryBufferBlock::peek(uint32_t offset) const
{
    std::optional<image::HostMemoryBuffer> block = this->block();
    // The last word that fits starts at 0x2FC; an entry index past the end of the block therefore
    // reads as 0.
    if (!block || offset > image::kHostMemoryBufferExtent - 4) {
        return 0;
    }
    return static_cast<uint32_t>(bar_.peek(windowOffset_ + block->offset + offset, 4));
}

uint64_t HostMemoryBufferBlock::entryAddress(uint32_t index) const
{
    // Entries are 16 bytes apart, with the address in two words, low one first, and the attribute
    // at +8. Entry 2 has its address at kEntries + 32 and + 36. The high word is widened before
    // the shift so its bits are kept.
    return peek(kEntries + 16 * index) | uint64_t{peek(kEntries + 16 * index + 4)} << 32;
}

uint32_t HostMemoryBufferBlock::entryAttribute(uint32_t index) const
{
    return peek(kEntries + 16 * index + 8);
}

uint64_t HostMemoryBufferBlock::read(uint64_t barOffset, unsigned width)
{
    uint32_t value = 0;
    bool special = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!block_) {
            special = false;
        } else {
            switch (barOffset - windowOffset_ - block_->offset) {
            case kIdentity:
                value = block_->identity;
                break;
            case kCapabilities:
                value = block_->capabilities;
                break;
            case kRegisterPageOffset:
                value = block_->registerPageOffset;
                break;
            case kControl:
                value = (sharedEnabled_ ? uint32_t{kSharedEnabled} : 0u) |
                        (exclusiveEnabled_ ? uint32_t{kExclusiveEnabled} : 0u);
                break;
            default:
                special = false;
                break;
            }
        }
    }
    // The values above are whole registers, so an access of another width goes to the BAR's
    // storage, as do offsets not named in the switch.
    if (!special || width != 4) {
        return bar_.peek(barOffset, width);
    }
    return value;
}

void HostMemoryBufferBlock::write(uint64_t barOffset, unsigned width, uint64_t value)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (block_ && width == 4) {
            switch (barOffset - windowOffset_ - block_->offset) {
            case kIdentity:
            case kCapabilities:
            case kRegisterPageOffset:
                return; // read only
            case kControl:
                // The tests run in sequence, so a write with both the enable and the disable bit
                // of one kind leaves it disabled. A write with neither bit leaves that flag as it
                // was.
                if ((value & kEnableShared) != 0) {
                    sharedEnabled_ = true;
                }
                if ((value & kDisableShared) != 0) {
                    sharedEnabled_ = false;
                }
                if ((value & kEnableExclusive) != 0) {
                    exclusiveEnabled_ = true;
                }
                if ((value & kDisableExclusive) != 0) {
                    exclusiveEnabled_ = false;
                }
                return;
            default:
                break;
            }
        }
    }
    bar_.poke(barOffset, width, value);
}

} // namespace sim
