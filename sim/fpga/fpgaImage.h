// The synthetic FPGA configuration image of the simulated module. The simulated configuration
// engine programs the FPGA only with an image in this format, and presents the personality the
// image names. The models' embedded bitstreams are images in this format too, written by
// tools/bitstreamgen/bitstreamgen.py, which must follow any change made here.
//
// Little-endian, packed:
//   offset  size  field
//    0      u32   magic 0x4D49515A ("ZQIM")
//    4      u16   format version, 1
//    6      u16   header size, 64
//    8      u32   total image size in bytes (header, presets and filler)
//   12      u32   personality ID
//   16      u32   signature words 0..3, read one after another from the signature register
//   32      u32   signature register offset in the FPGA window (0xFFFFFFFF: none)
//   36      u32   reset register offset (bit 0 = in reset; 0xFFFFFFFF: none)
//   40      u32   control register offset (0xFFFFFFFF: none)
//   44      u32   reset release delay in microseconds after programming (or a reset write)
//   48      u32   preset count n
//   52      u32   flags: bit 0, the personality has a host-memory-buffer block; bit 1, it has
//                 a register port with the subsystem profile below; bit 2, it has DMA FIFOs;
//                 bit 3, it has a user-interrupt block; other bits 0
//   56      u32   reserved, 0
//   60      u32   CRC-32 (IEEE 802.3) of the whole image with this field read as 0
//   64      n x {u32 offset, u32 value}: FPGA-window registers that read value once programmed
//   64+8n   with flag bit 0: {u32 block offset, u32 identity, u32 capabilities,
//           u32 register page offset} of the host-memory-buffer block (16 bytes)
//   ...     with flag bit 1: u32 subsystem count s, then s x {u32 subsystem number, u32 node
//           count m, m x {u16 UID, u16 version, u16 oldest compatible version, u8 instance,
//           u8 child count, u64 base address}} (8 + 16 m bytes each), in directory order
//   ...     with flag bit 2: u32 FIFO count f, then f x {u32 FIFO number (its DMA channel), u32
//           register block offset in the FPGA window, u32 direction (0 toward the host, 1 from
//           the host)}
//   ...     with flag bit 3: u32 offset of the user-interrupt block in the FPGA window
//   ...     filler up to the total size (any bytes)
// An image is valid when every field above holds, every preset lies on a 4-byte boundary inside
// the FPGA window, a host-memory-buffer block lies whole inside it on a 4-byte boundary, the
// profile's and the FIFOs' counts fit inside the image, no FIFO number comes twice, and the FIFOs'
// and the user-interrupt block's registers lie whole inside the window on 4-byte boundaries,
// apart from each other and from the module's own blocks there (kModuleBlocks).
#ifndef ZQ_SIM_FPGA_IMAGE_H
#define ZQ_SIM_FPGA_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim::image {

constexpr uint32_t kMagic = 0x4D49515A;
constexpr uint16_t kVersion = 1;
constexpr uint16_t kHeaderSize = 64;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kFpgaWindowSize = 0x80000;
constexpr uint32_t kFlagHostMemoryBuffer = 1u << 0;
constexpr uint32_t kFlagProfile = 1u << 1;
constexpr uint32_t kFlagFifos = 1u << 2;
constexpr uint32_t kFlagUserInterrupts = 1u << 3;
// The host-memory-buffer block's registers span this many bytes from its offset.
constexpr uint32_t kHostMemoryBufferExtent = 0x300;
// A FIFO's registers (control, status, credit) and the user-interrupt block's (enable, mask,
// status) span this many bytes from their offsets.
constexpr uint32_t kFifoExtent = 12;
constexpr uint32_t kUserInterruptsExtent = 16;

// Parts of the FPGA window that the module's own blocks answer, whatever the personality: the
// board registers, the flash controller, the CPLD and the register port, and the personality's
// status word. A FIFO or user-interrupt block may not lie there.
struct WindowSpan {
    uint32_t offset;
    uint32_t size;
};
constexpr WindowSpan kModuleBlocks[] = {
    {0x0, 0x100}, {0x300, 0x100}, {0x1000, 0x2000}, {0x5FFF8, 4}};

// What the block's read-only registers (identity, capabilities, register page offset) hold.
struct HostMemoryBuffer {
    uint32_t offset = 0;
    uint32_t identity = 0;
    uint32_t capabilities = 0;
    uint32_t registerPageOffset = 0;
};

// One node of the personality's subsystem directory: a component instance.
struct ProfileNode {
    uint16_t uid = 0;
    uint16_t version = 0;
    uint16_t oldest = 0;
    uint8_t instance = 0;
    uint8_t childCount = 0;
    uint64_t base = 0;
};

// One subsystem as the directory lists it: its number and its nodes in pre-order.
struct ProfileSubsystem {
    uint32_t number = 0;
    std::vector<ProfileNode> nodes;
};

// What the personality's register port serves (sim/personality/profiles.h builds the usual ones).
struct Profile {
    std::vector<ProfileSubsystem> subsystems;
};

enum class FifoDirection : uint32_t { ToHost = 0, FromHost = 1 };

// One DMA FIFO of the personality: the bus-interface chip's channel of its number moves its data.
struct Fifo {
    uint32_t number = 0;
    uint32_t offset = 0;
    FifoDirection direction = FifoDirection::ToHost;
};

struct Personality {
    uint32_t id = 0;
    uint32_t signature[4] = {0, 0, 0, 0};
    uint32_t signatureOffset = kNone;
    uint32_t resetOffset = kNone;
    uint32_t controlOffset = kNone;
    uint32_t resetReleaseUs = 5000;
    std::vector<std::pair<uint32_t, uint32_t>> presets;
    std::optional<HostMemoryBuffer> hostMemoryBuffer;
    // Absent: the personality has no register port.
    std::optional<Profile> profile;
    std::vector<Fifo> fifos;
    // Absent: the personality has no user-interrupt block.
    std::optional<uint32_t> userInterrupts;
};

uint32_t crc32(const uint8_t* data, size_t size);

// The profile's records as an image carries them after flag bit 1 (the subsystem count, then each
// subsystem and its nodes).
std::vector<uint8_t> profileRecords(const Profile& profile);

// An image of at least totalSize bytes (never smaller than the header and presets need); the
// filler is a pattern derived from fillerSeed.
std::vector<uint8_t> build(const Personality& personality, size_t totalSize = 0,
                           uint32_t fillerSeed = 1);

// The personality a valid image names; false (with the reason) for anything else.
bool parse(const uint8_t* data, size_t size, Personality& personality,
           std::string* reason = nullptr);

} // namespace sim::image

#endif
