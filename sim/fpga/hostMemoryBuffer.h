// The host-memory-buffer block of a programmed personality: read-only identity, capabilities and
// register page offset from the image, a command register that enables and disables the shared
// and the exclusive buffer, and plain storage for the address, attribute and count registers.
// The simulated FPGA never reaches host memory through the entries; tests read them back.
#ifndef ZQ_SIM_HOST_MEMORY_BUFFER_H
#define ZQ_SIM_HOST_MEMORY_BUFFER_H

#include <cstdint>
#include <mutex>
#include <optional>

#include "bar/bar0.h"
#include "fpga/fpgaImage.h"

namespace sim {

class HostMemoryBufferBlock {
public:
    static constexpr uint32_t kIdentityVersion1 = 0x0DDBA111;
    static constexpr uint32_t kIdentityVersion2 = 0xDEBBB0FF;
    // Register offsets in the block.
    enum : uint32_t {
        kIdentity = 0x00,
        kLegacyEnable = 0x04,
        kEntryCount = 0x08,
        kLegacyAddressLow = 0x0C,
        kLegacyAddressHigh = 0x10,
        kControl = 0x14,
        kCapabilities = 0x18,
        kRegisterPageOffset = 0x1C,
        kExclusiveAddressLow = 0x20,
        kExclusiveAddressHigh = 0x24,
        kExclusiveAttribute = 0x28,
        kEntries = 0x100, // entry i: address low, high and attribute at 0x100 + 16 * i + 0, 4, 8
    };
    // Control: writes carry commands; reads report bit 2 (shared enabled) and bit 6 (exclusive
    // enabled), a reading of the read view that the block's description leaves open.
    enum : uint32_t {
        kEnableShared = 1u << 0,
        kDisableShared = 1u << 1,
        kSharedEnabled = 1u << 2,
        kEnableExclusive = 1u << 4,
        kDisableExclusive = 1u << 5,
        kExclusiveEnabled = 1u << 6,
    };

    // windowOffset: where the FPGA window starts in BAR 0.
    HostMemoryBufferBlock(Bar0& bar, uint64_t windowOffset);
    HostMemoryBufferBlock(const HostMemoryBufferBlock&) = delete;
    HostMemoryBufferBlock& operator=(const HostMemoryBufferBlock&) = delete;

    // A programmed image with a block: its registers start cleared, both buffers disabled.
    void load(const image::HostMemoryBuffer& block);
    void clear();

    std::optional<image::HostMemoryBuffer> block() const;
    bool sharedEnabled() const;
    bool exclusiveEnabled() const;
    // A register of the block as the block holds it (0 without a block).
    uint32_t peek(uint32_t offset) const;
    uint64_t entryAddress(uint32_t index) const;
    uint32_t entryAttribute(uint32_t index) const;

private:
    uint64_t read(uint64_t barOffset, unsigned width);
    void write(uint64_t barOffset, unsigned width, uint64_t value);

    Bar0& bar_;
    const uint64_t windowOffset_;
    mutable std::mutex lock_; // never held across a call into the BAR
    std::optional<image::HostMemoryBuffer> block_;
    bool sharedEnabled_ = false;
    bool exclusiveEnabled_ = false;
};

} // namespace sim

#endif
