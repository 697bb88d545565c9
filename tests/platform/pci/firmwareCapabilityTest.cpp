// The firmware-capability list read through the window registers of the simulated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "zqveld/quarks/firmwareCapability.h"

namespace {

using nZQVELD000::tDeviceSpecific;
using nZQVELD000::tGeographicAddress;
using nZQVELD000::tSerialNumber;
using nZQVELD000::tVornex;
using nZQVELDS100::tStatus;
using Accessor = nZQVELD000::tZQCapabilityPCIAccessor<tVornex>;
using sim::CapabilityRegion;

// Where the window appears in BAR 0. A capability at offset 0x1234 is read by selecting 0x1200 and
// then reading at kAperture + 0x34.
constexpr uint64_t kAperture = sim::Module::kApertureOffset;

// Maps the module's BAR 0 and gives each test an empty capability region to fill. A test writes
// its list first and constructs the accessor afterwards, because the constructor already looks for
// the list head; readCapability then walks from there.
class FirmwareCapabilityTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        module_.attach();
        // The module has to be attached before its physical range can be mapped, and TearDown
        // unmaps before it detaches for the same reason.
        bar0_ = static_cast<volatile uint8_t*>(
            nZQTOK230_mapPhysicalToKernel(sim::Module::kBar0Physical, module_.bar0().size(), 0));
        ASSERT_NE(bar0_, nullptr);
        // The module comes with a list of its own. It is cleared so that a test sees just the
        // entries it adds.
        region().clear();
    }
    void TearDown() override
    {
        nZQTOK230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar0_), 0);
        module_.detach();
        TokTest::TearDown();
    }

    CapabilityRegion& region() { return module_.capabilities(); }
    sim::Bar0& bar0() { return module_.bar0(); }

    // The list of the edge case: F -> C1 (serial number) -> C2 (geographic address).
    void buildSerialThenGeographic(uint32_t descriptor = 0x00040104)
    {
        // The arguments are where the list descriptor lies and where the first capability is. The
        // two entries are then chained by their next offsets, 0x200 and 0; a next offset of 0 ends
        // the list.
        region().setListHead(0x20, 0x100);
        region().addSerialNumber(0x100, 0x89ABCDEF01234567ull, 0x200, 0);
        region().addGeographicAddress(0x200, 0x300, descriptor, 0, 0);
        // The descriptor's low byte is the address space (4 for the region behind the window, 1
        // for BAR 0 itself), the next byte the width (0 for 32 bits, 1 for 8, 2 for 16), and the
        // bits from 16 up the shift. With 0x00040104 the byte 0x5A is shifted right by 4, which
        // gives 5.
        region().write8(0x300, 0x5A);
    }

    // Window reads of BAR 0 the accessor made since the log was cleared: {width, BAR 0 offset}.
    std::vector<std::pair<unsigned, uint64_t>> windowReads()
    {
        // Keeps reads inside the 256 bytes of the window and drops writes and accesses to other
        // registers. It counts from the last clearAccessLog(), so callers clear the log just
        // before the read they want to observe.
        std::vector<std::pair<unsigned, uint64_t>> reads;
        for (const sim::Access& access : bar0().accessLog()) {
            if (!access.write && access.offset >= kAperture && access.offset < kAperture + 256) {
                reads.emplace_back(access.width, access.offset);
            }
        }
        return reads;
    }

    sim::Module module_;
    volatile uint8_t* bar0_ = nullptr;
};

TEST_F(FirmwareCapabilityTest, SerialNumberAndGeographicAddressFromTheListThroughTheWindow)
{
    buildSerialThenGeographic();
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(accessor.firstOffset(), 0x100u);

    tSerialNumber<tVornex> serial;
    accessor.readCapability(serial, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(serial.serialNumber(), 0x89ABCDEF01234567ull) << "low word at +4, high word at +8";
    EXPECT_EQ(serial.getOffset(), 0x100u);

    // Drops the reads made for the serial number, so that the last entry belongs to the geographic
    // address.
    bar0().clearAccessLog();
    tGeographicAddress<tVornex> geographic;
    EXPECT_EQ(geographic.geographicAddress(), 0xFFFFFFFFu) << "unset before the read";
    accessor.readCapability(geographic, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(geographic.geographicAddress(), (0x5Au >> 4) & 31);
    auto reads = windowReads();
    ASSERT_FALSE(reads.empty());
    // 0x300 has zero in its low eight bits, so the read falls on the first byte of the window.
    EXPECT_EQ(reads.back(), std::make_pair(1u, kAperture + (0x300 & 0xFF)))
        << "descriptor 0x00040104: one 8-bit read through the window";
    EXPECT_EQ(region().unflaggedReads(), 0u) << "bit 7 of the window control is set while reading";
}

// Whole words first, then a 16-bit read when two or three bytes remain, then an 8-bit read.
TEST_F(FirmwareCapabilityTest, DeviceSpecificBytesAreReadInWordsThenAHalfThenAByte)
{
    using Reads = std::vector<std::pair<unsigned, uint64_t>>;
    // The capability sits at 0x40 with its header at +0 and its length at +4, so the data begins
    // at 0x48.
    const uint64_t d = kAperture + 0x48;
    struct Case {
        uint32_t length;
        Reads reads;
    };
    // Each length is split from the largest unit down: 7 is 4 + 2 + 1, 5 is 4 + 1 and 3 is 2 + 1.
    // No read goes past the last data byte, which a simple rounding up to whole words would do.
    const Case cases[] = {
        {7, {{4, d}, {2, d + 4}, {1, d + 6}}},
        {6, {{4, d}, {2, d + 4}}},
        {5, {{4, d}, {1, d + 4}}},
        {4, {{4, d}}},
        {3, {{2, d}, {1, d + 2}}},
        {2, {{2, d}}},
        {1, {{1, d}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes");
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < c.length; ++i) {
            // Different values for each byte, 0x11, 0x22 and so on, so that bytes stored in the
            // wrong order or place show up in the comparison.
            bytes.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
        }
        region().clear();
        region().setListHead(0x20, 0x40);
        region().addDeviceSpecific(0x40, bytes, 0);
        tStatus status;
        Accessor accessor(bar0_, module_.bar0().size(), status);
        tDeviceSpecific<tVornex> specific;
        bar0().clearAccessLog();
        accessor.readCapability(specific, status);
        ASSERT_EQ(status.code, 0);
        // Must hold before the vector is built from data(), since that range is as long as the
        // expected length.
        ASSERT_EQ(specific.length(), c.length);
        EXPECT_EQ(std::vector<uint8_t>(specific.data(), specific.data() + c.length), bytes);
        Reads dataReads;
        for (auto read : windowReads()) {
            // Drops the reads of header and length, which lie below the data, and leaves the data
            // reads in their order.
            if (read.second >= d) {
                dataReads.push_back(read);
            }
        }
        EXPECT_EQ(dataReads, c.reads);
    }
}

TEST_F(FirmwareCapabilityTest, WindowOf256BytesSelectsTheWindowAndReadsAtTheLowBits)
{
    region().setListHead(0x20, 0x1234);
    region().addSerialNumber(0x1234, 42, 0);
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    tSerialNumber<tVornex> serial;
    bar0().clearAccessLog();
    accessor.readCapability(serial, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(serial.serialNumber(), 42u);
    auto selects = region().selectWrites();
    // Searched for anywhere in the log, because the walk writes the select register more than
    // once: it also puts the old value back at the end.
    EXPECT_NE(std::find(selects.begin(), selects.end(), 0x1200u), selects.end());
    auto reads = windowReads();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), std::make_pair(4u, kAperture + 0x34)) << "the header at 0x1234";
}

TEST_F(FirmwareCapabilityTest, SecondReadFindsTheNextCapabilityWithTheSameID)
{
    region().setListHead(0x20, 0x40);
    region().addSerialNumber(0x40, 1, 0x50);
    region().addGeographicAddress(0x50, 0, 0, 0x60);
    region().addSerialNumber(0x60, 2, 0);
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    tSerialNumber<tVornex> serial;
    accessor.readCapability(serial, status);
    EXPECT_EQ(serial.serialNumber(), 1u);
    // The same object is passed again on purpose. It remembers the offset of its last find, 0x40,
    // and the search goes on behind it, past the geographic address at 0x50, to the serial number
    // at 0x60.
    accessor.readCapability(serial, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(serial.serialNumber(), 2u);
    EXPECT_EQ(serial.getOffset(), 0x60u);
    accessor.readCapability(serial, status);
    EXPECT_EQ(status.code, -52006) << "no third one";
}

// Link types 1 and 2 point elsewhere than their offset bits; each list ends at a serial number.
TEST_F(FirmwareCapabilityTest, LinkTypesReachTheirNextCapability)
{
    struct Case {
        const char* name;
        unsigned type;
        uint32_t nextBits;
        uint32_t target;
    };
    // Where each link leads: type 0 takes its bits as they are, 0x200. Type 1 adds the upper half
    // from the word before the header, 0x00010000 and 0x200 giving 0x10200. Type 2 adds to the
    // header's own offset, 0x80 + 0x100 = 0x180.
    const Case cases[] = {
        {"absolute", 0, 0x0200, 0x0200},
        {"upper half from the word before the header", 1, 0x0200, 0x10200},
        {"relative", 2, 0x0100, 0x0180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type 1 target 0x10200 lies above 64 KiB, so the region must be large enough to hold
        // it.
        region().resize(0x20000);
        region().clear();
        region().setListHead(0x20, 0x80);
        region().write32(0x7C, 0x00010000); // the word before the first header
        // The ID 0x77 is not the one searched for, so the link has to be followed.
        region().write32(0x80, CapabilityRegion::header(0x77, c.nextBits, c.type));
        // The target doubles as the serial number, so the value read back tells which place the
        // walk reached.
        region().addSerialNumber(c.target, c.target, 0);
        tStatus status;
        Accessor accessor(bar0_, module_.bar0().size(), status);
        tSerialNumber<tVornex> serial;
        accessor.readCapability(serial, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(serial.serialNumber(), c.target);
    }
}

TEST_F(FirmwareCapabilityTest, MissingOrMisalignedListHeadIsNoList)
{
    struct Case {
        const char* name;
        uint32_t descriptorOffset;
        uint32_t descriptor;
        uint32_t first16;
        uint32_t first20;
    };
    // Bit 0 of the descriptor chooses the word with the first offset: 20 when set, 16 when clear.
    // In the last two rows the word not chosen holds the usable offset 0x40, so an accessor that
    // looked at the wrong one would succeed and fail the test.
    const Case cases[] = {
        {"no descriptor", 0, 1, 0, 0x40},
        {"descriptor not word-aligned", 0x22, 1, 0, 0x40},
        {"first capability at 0", 0x20, 1, 0x40, 0},
        {"first capability not word-aligned", 0x20, 0, 0x42, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        region().clear();
        // Written word by word, since the list head is to be malformed: offset 12 holds the place
        // of the descriptor, 16 and 20 the two candidates for the first capability.
        region().write32(12, c.descriptorOffset);
        region().write32(0x20, c.descriptor);
        region().write32(16, c.first16);
        region().write32(20, c.first20);
        tStatus status;
        Accessor accessor(bar0_, module_.bar0().size(), status);
        EXPECT_EQ(status.code, -52002);
    }
    region().clear();
    region().setListHead(0x20, 0x44, false);
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(accessor.firstOffset(), 0x44u) << "descriptor bit 0 clear: F at offset 16";
}

// Whatever happens in a walk, it ends and both window registers read as before it.
TEST_F(FirmwareCapabilityTest, EveryWalkEndsAndRestoresTheWindowRegisters)
{
    // The shape builds the list in the shared region, and the code is what readCapability must
    // report. The cases cover a find, an unknown ID, broken links and a chip that stops answering.
    struct Case {
        const char* name;
        void (*shape)(CapabilityRegion&);
        int64_t code;
    };
    const Case cases[] = {
        {"found",
         [](CapabilityRegion& r) {
             r.setListHead(0x20, 0x40);
             r.addSerialNumber(0x40, 7, 0);
         },
         0},
        {"link type 3",
         [](CapabilityRegion& r) {
             r.setListHead(0x20, 0x40);
             r.write32(0x40, CapabilityRegion::header(0x77, 0x80, 3));
             // A proper serial number lies behind the link of type 3. Reporting an error instead
             // of finding it shows that the unknown type was not treated as one of the others.
             r.addSerialNumber(0x80, 7, 0);
         },
         -52018},
        {"ID absent",
         [](CapabilityRegion& r) {
             // An orderly list that ends with a next offset of 0. This gives -52006, not found, as
             // opposed to the -52018 of a list that is broken.
             r.setListHead(0x20, 0x40);
             r.addGeographicAddress(0x40, 0, 0, 0);
         },
         -52006},
        {"cyclic list",
         [](CapabilityRegion& r) {
             // 0x40 points to 0x50 and back, and neither carries the ID searched for, so the walk
             // ends just because it notices the loop.
             r.setListHead(0x20, 0x40);
             r.write32(0x40, CapabilityRegion::header(0x77, 0x50, 0));
             r.write32(0x50, CapabilityRegion::header(0x78, 0x40, 0));
         },
         -52018},
        {"relative link of 0 to itself",
         [](CapabilityRegion& r) {
             r.setListHead(0x20, 0x40);
             // Relative to 0x40 a link of 0 leads to 0x40 again. It is reported as a broken list
             // and not as its end.
             r.write32(0x40, CapabilityRegion::header(0x77, 0, 2));
         },
         -52018},
        {"chip does not answer",
         [](CapabilityRegion& r) {
             r.setListHead(0x20, 0x40);
             r.addSerialNumber(0x40, 7, 0);
         },
         -52018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        region().clear();
        c.shape(region());
        tStatus status;
        Accessor accessor(bar0_, module_.bar0().size(), status);
        ASSERT_EQ(status.code, 0);
        if (std::string(c.name) == "chip does not answer") {
            // Switched on after the constructor has read the list head, so the failure strikes in
            // the middle of a walk, with the window registers already in use.
            region().failReads(true);
        }
        // Captured directly before the walk, so the comparison covers readCapability alone and not
        // the constructor.
        uint32_t control = region().windowControl();
        uint32_t select = region().windowSelect();
        tSerialNumber<tVornex> serial;
        accessor.readCapability(serial, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(region().windowControl(), control);
        EXPECT_EQ(region().windowSelect(), select);
        // The region is shared by the cases, and the next constructor has to read its list head.
        region().failReads(false);
    }
}

TEST_F(FirmwareCapabilityTest, HardwareValuesThatPointOutsideAreRefusedUnread)
{
    struct Case {
        const char* name;
        void (*shape)(CapabilityRegion&);
        int64_t code;
    };
    // The bounds behind the rows: BAR 0 is 1 MiB, so a 32-bit read at 0xFFFFE would end at
    // 0x100002. In the window, offset 0x3FE has the low bits 0xFE, and 0xFE + 4 = 0x102 exceeds
    // its 256 bytes. The alignment rows lie well inside, so they fail for that reason alone:
    // 0x2002 and 0x302 are no multiples of 4, and 0x2001 is odd.
    const Case cases[] = {
        {"geographic register beyond BAR 0",
         [](CapabilityRegion& r) {
             r.addGeographicAddress(0x40, 0x100000, 0x00000201, 0); // BAR 0, 16 bits
         },
         -52018},
        {"geographic register straddling the end of BAR 0",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0xFFFFE, 0x00000001, 0); }, -52018},
        {"geographic register straddling the end of the window",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0x3FE, 0x00000004, 0); }, -52018},
        {"unknown address space",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0x300, 0x00000103, 0); }, -52005},
        {"32-bit geographic register in BAR 0 off its alignment",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0x2002, 0x00000001, 0); }, -52018},
        {"16-bit geographic register in BAR 0 at an odd offset",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0x2001, 0x00000201, 0); }, -52018},
        {"geographic register in the region off its alignment",
         [](CapabilityRegion& r) { r.addGeographicAddress(0x40, 0x302, 0x00000004, 0); }, -52018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        region().clear();
        region().setListHead(0x20, 0x40);
        c.shape(region());
        tStatus status;
        Accessor accessor(bar0_, module_.bar0().size(), status);
        // The constructor's own reads of the list head are dropped, so the count of three window
        // reads below belongs to readCapability.
        bar0().clearAccessLog();
        tGeographicAddress<tVornex> geographic;
        accessor.readCapability(geographic, status);
        EXPECT_EQ(status.code, c.code);
        // The object keeps its unset value, so a refused register cannot be mistaken for slot 0.
        EXPECT_EQ(geographic.geographicAddress(), 0xFFFFFFFFu);
        for (const sim::Access& access : bar0().accessLog()) {
            EXPECT_FALSE(!access.write && access.offset >= 0xFFFF0) << "read near BAR 0's end";
            EXPECT_FALSE(!access.write && access.offset >= 0x2000 && access.offset < 0x2004)
                << "the register in BAR 0 itself is not read";
        }
        // Header, register address and descriptor: nothing else was read.
        EXPECT_EQ(windowReads().size(), 3u);
    }
}

TEST_F(FirmwareCapabilityTest, GeographicRegisterInBar0ItselfIsReadWithoutTheWindow)
{
    region().setListHead(0x20, 0x40);
    region().addGeographicAddress(0x40, 0x2000, 0x00080201, 0); // BAR 0, 16 bits, bit 8
    // The 16-bit value 0x1700 shifted right by 8 is 0x17, which fits the five bits of the address.
    bar0().poke(0x2000, 2, 0x1700);
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    bar0().clearAccessLog();
    tGeographicAddress<tVornex> geographic;
    accessor.readCapability(geographic, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(geographic.geographicAddress(), 0x17u);
    bool readDirectly = false;
    // Goes through the whole log instead of windowReads(), because the register lies outside the
    // window and would be filtered out there.
    for (const sim::Access& access : bar0().accessLog()) {
        readDirectly |= !access.write && access.offset == 0x2000 && access.width == 2;
    }
    EXPECT_TRUE(readDirectly);
}

TEST_F(FirmwareCapabilityTest, DeviceSpecificLengthIsBoundedAndItsCopyReplacedOrKept)
{
    region().setListHead(0x20, 0x40);
    region().addDeviceSpecific(0x40, {1, 2, 3, 4}, 0x80);
    // The second capability is written by hand, as its length is to be a claim without bytes
    // behind it.
    region().write32(0x80, CapabilityRegion::header(1, 0, 0));
    // Added to the data offset 0x88 in 32 bits, this length wraps round to 0x78 and would look
    // harmless. The bound has to be checked without that sum overflowing.
    region().write32(0x84, 0xFFFFFFF0); // a length no region holds
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    tDeviceSpecific<tVornex> specific;
    accessor.readCapability(specific, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(specific.length(), 4u);
    uint64_t before = tokstub::allocationCounts().allocations;
    bar0().clearAccessLog();
    accessor.readCapability(specific, status);
    EXPECT_EQ(status.code, -52018);
    EXPECT_EQ(tokstub::allocationCounts().allocations, before) << "nothing allocated for it";
    // Three reads suffice: the first header for its link, the second header, and the length.
    EXPECT_LE(windowReads().size(), 3u) << "and nothing of it read";
    EXPECT_EQ(specific.length(), 4u) << "the earlier copy stays";

    // A new object starts again at the first capability, whose four bytes are acceptable, so the
    // failed allocation is what ends this read. A fresh status keeps the earlier error out of the
    // result.
    tokstub::failAllocation(1);
    tStatus exhausted;
    tDeviceSpecific<tVornex> other;
    accessor.readCapability(other, exhausted);
    EXPECT_EQ(exhausted.code, -52000);
    EXPECT_EQ(other.data(), nullptr);
}

TEST_F(FirmwareCapabilityTest, WindowThatDoesNotFitInBar0IsInconsistentHardware)
{
    region().setListHead(0x20, 0x40);
    region().addSerialNumber(0x40, 7, 0);
    // The window would run from 0xFFF00 to 0x100F00, past the end of BAR 0 at 0x100000. Its size
    // alone would fit; start and size must be checked together.
    region().setWindowControlValue(0x000FFF00 | 12); // 4 KiB from 1 MiB - 256
    tStatus status;
    Accessor accessor(bar0_, module_.bar0().size(), status);
    EXPECT_EQ(status.code, -52018);
    // The constructor refuses before it reads through the window, and leaves the control value as
    // it found it.
    EXPECT_EQ(region().apertureReads(), 0u);
    EXPECT_EQ(region().windowControl(), 0x000FFF00u | 12);
}

} // namespace
