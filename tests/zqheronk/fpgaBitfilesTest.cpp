// The embedded bitstreams: the lookup by product ID, the stored objects, their blocks as the LZ4
// library and the driver's own unpacking decompress them, and the images they hold.
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fpga/fpgaImage.h"
#include "personality/profiles.h"
#include "source/zqheronk/FpgaBitfiles.h"

namespace {

using nZQVELDS100::tStatus;

// Codes are held as 64-bit values because they are compared with status.code, so a negative code
// must keep its sign when widened.
constexpr int64_t kInvalidArgument = -52005;
// The cast to int32_t comes before the widening: 0xBFFA9024 becomes -1074098140. Without it the
// constant would be the positive 3220869156 and match no status.
constexpr int64_t kSizeMismatch = static_cast<int32_t>(0xBFFA9024u);

// The sizes describe the LZ4 block alone. The stored object around it is 34 bytes larger, 32
// before and 2 after, so 7Z10 occupies 2910548 bytes for a packedSize of 2910514.
struct Model {
    const char* name;
    uint16_t productID;
    uint64_t packedSize;
    uint64_t unpackedSize;
    uint32_t personality; // the model's default personality, as FpgaBitfiles.table names it
};

// These rows are the expected values, written out independently of the lookup. A regenerated
// bitstream with another size needs its row changed here as well.
const Model kModels[] = {
    {"7Z10", 0x6C42, 2910514, 4785128, 0x7A10},
    {"7Z11", 0x6C41, 4846288, 8618284, 0x7A11},
    {"7Z13", 0x6CD9, 4853470, 8528628, 0x7A13},
};

// A file that cannot be opened yields an empty vector, not an error, so callers notice it through
// the size or content comparison.
std::vector<uint8_t> generatedImage(const Model& model)
{
    std::ifstream file(std::string(ZQ_BITFILE_DIR) + "/" + model.name + ".image", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Starts at the highest byte and shifts it up as lower ones join. The bytes E8 03 49 followed by
// five zeros give 0x4903E8, which is 4785128, the unpacked size of 7Z10.
uint64_t little64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

class FpgaBitfileTest : public ::testing::TestWithParam<Model> {
protected:
    // ASSERT macros need a void function, so a failed lookup is only recorded here and the bitfile
    // is still returned. Tests that read around the block therefore check its pointer themselves.
    zqheronk::FpgaBitfile lookUp()
    {
        tStatus status;
        zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(GetParam().productID, status);
        EXPECT_EQ(status.code, 0);
        return bitfile;
    }
};

TEST_P(FpgaBitfileTest, LookupGivesTheModelsSizes)
{
    zqheronk::FpgaBitfile bitfile = lookUp();
    ASSERT_NE(bitfile.block, nullptr);
    EXPECT_EQ(bitfile.packedSize, GetParam().packedSize);
    EXPECT_EQ(bitfile.unpackedSize, GetParam().unpackedSize);
    EXPECT_TRUE(zqheronk::isFpgaBitfileAvailable(GetParam().productID));
}

// A 32-byte header {"LZ4", NUL, 0, unpacked size, 16 bytes of 0} before the block, 2 bytes of 0
// after it.
TEST_P(FpgaBitfileTest, StoredObjectFramesTheBlock)
{
    zqheronk::FpgaBitfile bitfile = lookUp();
    ASSERT_NE(bitfile.block, nullptr);
    // The lookup returns the address of the block, not of the stored object, so the header is
    // reached by stepping back.
    const uint8_t* header = bitfile.block - 32;
    EXPECT_EQ(std::memcmp(header, "LZ4\0", 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(header + 4, header + 8), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(little64(header + 8), GetParam().unpackedSize);
    EXPECT_EQ(std::vector<uint8_t>(header + 16, header + 32), std::vector<uint8_t>(16, 0));
    const uint8_t* trailer = bitfile.block + bitfile.packedSize;
    EXPECT_EQ(trailer[0], 0);
    EXPECT_EQ(trailer[1], 0);
}

// The block ends at exactly the unpacked size: room for more is left unused, one byte less is
// not enough.
TEST_P(FpgaBitfileTest, LibraryDecompressesTheBlockToExactlyTheImage)
{
    zqheronk::FpgaBitfile bitfile = lookUp();
    ASSERT_NE(bitfile.block, nullptr);
    std::vector<uint8_t> image = generatedImage(GetParam());
    ASSERT_EQ(image.size(), GetParam().unpackedSize);
    // LZ4 takes its sizes as int. The sizes in kModels are all far below 2147483647, so the casts
    // lose nothing.
    int packed = static_cast<int>(GetParam().packedSize);
    int unpacked = static_cast<int>(GetParam().unpackedSize);
    // The 4096 spare bytes let the first call show that decoding stops by itself at the image's
    // end, not because the buffer is full.
    std::vector<uint8_t> out(unpacked + 4096);
    const char* block = reinterpret_cast<const char*>(bitfile.block);
    char* destination = reinterpret_cast<char*>(out.data());
    ASSERT_EQ(LZ4_decompress_safe(block, destination, packed, unpacked + 4096), unpacked);
    // Compares only the image's length, as out is longer by the spare bytes.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
    EXPECT_LT(LZ4_decompress_safe(block, destination, packed, unpacked - 1), 0);
    EXPECT_LT(LZ4_decompress_safe(block, destination, packed - 1, unpacked), 0)
        << "the whole packed size is the block";
}

TEST_P(FpgaBitfileTest, DriverUnpacksTheBlockToTheImage)
{
    zqheronk::FpgaBitfile bitfile = lookUp();
    // The filler makes a byte that was never written stand out, where a zeroed buffer could hide
    // it among the image's own zeros.
    std::vector<uint8_t> out(bitfile.unpackedSize, 0xA5);
    tStatus status;
    zqheronk::unpackFpgaBitfile(bitfile.block, bitfile.packedSize, out.data(), bitfile.unpackedSize,
                                status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(out == generatedImage(GetParam()));
}

// The image is one the simulated configuration engine programs: its reader accepts it (magic,
// sizes, reserved fields and checksum) and finds the model's default personality in it, with the
// full subsystem tree its register port serves and its streaming blocks.
TEST_P(FpgaBitfileTest, ImageNamesTheModelsDefaultPersonality)
{
    std::vector<uint8_t> image = generatedImage(GetParam());
    sim::image::Personality personality;
    std::string reason;
    ASSERT_TRUE(sim::image::parse(image.data(), image.size(), personality, &reason)) << reason;
    EXPECT_EQ(personality.id, GetParam().personality);
    EXPECT_NE(personality.signatureOffset, sim::image::kNone);
    EXPECT_NE(personality.resetOffset, sim::image::kNone);
    ASSERT_TRUE(personality.profile.has_value()) << "the image carries no subsystem profile";
    // Both profiles are compared in their serialised form, so a difference in any record they
    // write shows up.
    EXPECT_EQ(sim::image::profileRecords(*personality.profile),
              sim::image::profileRecords(sim::profiles::full()));

    // It streams through FIFO 0 toward the host and FIFO 1 from it, and has an interrupt block.
    ASSERT_EQ(personality.fifos.size(), 2u);
    EXPECT_EQ(personality.fifos[0].number, 0u);
    EXPECT_EQ(personality.fifos[0].direction, sim::image::FifoDirection::ToHost);
    EXPECT_EQ(personality.fifos[1].number, 1u);
    EXPECT_EQ(personality.fifos[1].direction, sim::image::FifoDirection::FromHost);
    EXPECT_TRUE(personality.userInterrupts.has_value());

    // Both writers of the format lay out the header and everything after it up to the filler
    // (presets, host-memory-buffer block, profile, FIFOs, interrupt block) alike; only the CRC
    // and the filler differ.
    std::vector<uint8_t> built = sim::image::build(personality, image.size());
    // End offset of the part that must match, summed in layout order. With the two FIFOs checked
    // above, the last three terms add 4 + 24 + 4 = 32 bytes to the header, presets, optional
    // buffer block and profile.
    const size_t records = 64 + 8 * personality.presets.size() +
                           (personality.hostMemoryBuffer ? 16 : 0) +
                           sim::image::profileRecords(*personality.profile).size() + 4 +
                           12 * personality.fifos.size() + 4;
    ASSERT_EQ(built.size(), image.size());
    // The comparison is split to step over bytes 60 to 63, where the CRC sits.
    EXPECT_EQ(std::vector<uint8_t>(built.begin(), built.begin() + 60),
              std::vector<uint8_t>(image.begin(), image.begin() + 60));
    EXPECT_EQ(std::vector<uint8_t>(built.begin() + 64, built.begin() + records),
              std::vector<uint8_t>(image.begin() + 64, image.begin() + records));

    // One bit in the middle leaves the magic and the sizes in the header intact, so the parser
    // gets as far as the checksum.
    std::vector<uint8_t> flipped = image;
    flipped[image.size() / 2] ^= 0x01;
    EXPECT_FALSE(sim::image::parse(flipped.data(), flipped.size(), personality, &reason));
    EXPECT_EQ(reason, "CRC mismatch") << "the checksum covers the content";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Model.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Model& model, std::ostream* out)
{
    *out << "model " << model.name;
}

INSTANTIATE_TEST_SUITE_P(Models, FpgaBitfileTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique within the suite.
                             return std::string("model_") + info.param.name;
                         });

TEST(FpgaBitfileLookup, UnknownProductGivesZerosAndInvalidArgument)
{
    // 0x6C43 lies right beside the known 0x6C42 and 0x6C41, which catches a lookup by range or by
    // masked bits; 0x0000 and 0xFFFF are the ends of the type.
    for (uint16_t productID : {0x1234, 0x6C43, 0x0000, 0xB2D7, 0xFFFF}) {
        SCOPED_TRACE(productID);
        tStatus status;
        zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(productID, status);
        EXPECT_EQ(status.code, kInvalidArgument);
        EXPECT_EQ(bitfile.block, nullptr);
        EXPECT_EQ(bitfile.packedSize, 0u);
        EXPECT_EQ(bitfile.unpackedSize, 0u);
        EXPECT_FALSE(zqheronk::isFpgaBitfileAvailable(productID));
    }
}

// The product ID is a known one, so the zeros can come only from the error already in the status,
// which must also survive unchanged.
TEST(FpgaBitfileLookup, StatusHoldingAnErrorGivesZeros)
{
    tStatus status;
    status.code = -52007;
    zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(0x6C42, status);
    EXPECT_EQ(status.code, -52007);
    EXPECT_EQ(bitfile.block, nullptr);
    EXPECT_EQ(bitfile.packedSize, 0u);
    EXPECT_EQ(bitfile.unpackedSize, 0u);
}

TEST(FpgaBitfileUnpack, BlocksThatDoNotGiveTheStatedSizeAreRefused)
{
    tStatus lookup;
    zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(0x6C42, lookup);
    ASSERT_EQ(lookup.code, 0);
    const uint64_t packed = bitfile.packedSize;
    const uint64_t unpacked = bitfile.unpackedSize;
    // One byte more than the image, so the case that states a larger size still has a real buffer
    // behind it.
    std::vector<uint8_t> out(unpacked + 1);
    struct Case {
        const char* name;
        const uint8_t* block;
        uint64_t packedSize;
        uint8_t* destination;
        uint64_t unpackedSize;
        int64_t code;
    };
    // The two size limits need 64-bit arithmetic. 2147483648 is one more than an int can hold, and
    // 4299752424 cut to 32 bits would be 4785128, the correct size, so it has to be refused before
    // any narrowing.
    const Case cases[] = {
        {"stated one byte larger than it decodes", bitfile.block, packed, out.data(), unpacked + 1,
         kSizeMismatch},
        {"stated one byte smaller than it decodes", bitfile.block, packed, out.data(), unpacked - 1,
         kSizeMismatch},
        {"block cut short", bitfile.block, packed - 1, out.data(), unpacked, kSizeMismatch},
        {"packed size beyond the decompressor's int", bitfile.block, uint64_t{1} << 31, out.data(),
         unpacked, kInvalidArgument},
        {"unpacked size that a cut to 32 bits would make right", bitfile.block, packed, out.data(),
         (uint64_t{1} << 32) + unpacked, kInvalidArgument},
        {"no block", nullptr, packed, out.data(), unpacked, kInvalidArgument},
        {"no destination", bitfile.block, packed, nullptr, unpacked, kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh status for each case, since one that already holds an error would turn the next
        // call into a no-op. The long form also records where the error was raised.
        nZQVELDS100::tStatusLong status;
        zqheronk::unpackFpgaBitfile(c.block, c.packedSize, c.destination, c.unpackedSize, status);
        EXPECT_EQ(status.code, c.code);
        // The source position is checked only for size mismatches; cases refused for their
        // arguments are checked by code alone.
        if (c.code == kSizeMismatch) {
            EXPECT_STREQ(status.file, "zqheronk/kfpResources/HeronBoard");
            EXPECT_EQ(status.line, 161u);
        }
    }
}

// The arguments are otherwise valid, so an unpack that ignored the status would overwrite the
// filler and fail the last comparison.
TEST(FpgaBitfileUnpack, StatusHoldingAnErrorWritesNothing)
{
    tStatus lookup;
    zqheronk::FpgaBitfile bitfile = zqheronk::getFpgaBitfile(0x6C41, lookup);
    std::vector<uint8_t> out(bitfile.unpackedSize, 0xA5);
    tStatus status;
    status.code = -52000;
    zqheronk::unpackFpgaBitfile(bitfile.block, bitfile.packedSize, out.data(), bitfile.unpackedSize,
                                status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_TRUE(out == std::vector<uint8_t>(bitfile.unpackedSize, 0xA5));
}

} // namespace
