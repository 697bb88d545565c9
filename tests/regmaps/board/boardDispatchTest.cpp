// The board maps registered with the register-map dispatcher, reached by name from user memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bexki/bexDispatcher.h"
#include "boardMaps.h"
#include "tokstub.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;

// Puts the four maps of the base fixture behind one dispatcher. A test places a versioned map name
// in user memory, then passes its address, its length and a register id to the dispatcher. The
// access goes through the map to the simulated BAR, whose log and register values show what
// arrived. The maps belong to the base fixture and the registry gets plain pointers to them.
class BoardDispatchTest : public BoardMapsTest {
protected:
    void SetUp() override
    {
        BoardMapsTest::SetUp();
        tStatus status;
        registry_ = std::make_unique<bexki::BEXDispatcher>();
        // The order of these four calls matters: the registration list and the name slots checked
        // in the last test come back in this order.
        registry_->add("HeronRegMap", static_cast<bexki::tRegMap*>(&heron), status);
        registry_->add("S25FlashRegMap", static_cast<bexki::tRegMap*>(&flash), status);
        registry_->add("AuxInterfaceRegMap", static_cast<bexki::tRegMap*>(&aux), status);
        registry_->add("HeronAfeCpldRegMap", static_cast<bexki::tRegMap*>(&cpld), status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // The registry goes first, while the maps it points to and the attached BAR region still
        // exist.
        registry_.reset();
        names_.clear();
        BoardMapsTest::TearDown();
    }

    // A name in the caller's memory: its address, with its length in nameLength.
    uint64_t name(const std::string& text)
    {
        // Exactly text.size() bytes are copied, with no terminator, so the dispatcher has to rely
        // on the length. Every call makes a new block, so addresses returned earlier stay valid
        // until TearDown.
        names_.push_back(std::make_unique<tokstub::UserMemory>(text.size()));
        std::memcpy(names_.back()->data(), text.data(), text.size());
        nameLength = text.size();
        return names_.back()->address();
    }

    nZQVELD000::tEventDescriptor caller{nullptr};
    // Holds the length of the latest name only. Finish the calls for one name before asking for
    // the next, or the old address goes out with the new length.
    uint64_t nameLength = 0;
    std::unique_ptr<bexki::BEXDispatcher> registry_;
    // Holds pointers, so that growth of the vector does not move the blocks whose addresses were
    // handed out.
    std::vector<std::unique_ptr<tokstub::UserMemory>> names_;
};

TEST_F(BoardDispatchTest, OperationsReachTheNamedMapsRegistersAndFields)
{
    auto& d = *registry_;
    tStatus status;

    uint64_t heronName = name("HeronRegMap_Ver1.0.0f18082112");
    // The field write sends the whole register: strobe 0x100 joined to the reset value 1 gives
    // 0x101. The strobe then drops from the shadow, so the following get returns 1 again.
    d.write(caller, heronName, nameLength, 0x04000074, 1, 0, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(bar.accessLog().size(), 1u);
    EXPECT_TRUE(bar.accessLog()[0].write);
    EXPECT_EQ(bar.accessLog()[0].offset, kFpgaBlock + 0x74);
    EXPECT_EQ(bar.accessLog()[0].value, 0x101u);
    EXPECT_EQ(d.get(caller, heronName, nameLength, 0x80000074, status), 1u);
    EXPECT_EQ(d.read(caller, heronName, nameLength, 0x40000000, status), 0xAFFEC7EDu);

    uint64_t flashName = name("S25FlashRegMap_Ver1.0.0f18082112");
    board.flash.registers().setValue(0x08, 0x89ABCDEF);
    // 0xFFFFFF is the highest index accepted; the version test below shows 0x1000000 refused. The
    // index does not move the access, which still lands on offset 0x08.
    EXPECT_EQ(d.readEx(caller, flashName, nameLength, 0xC0000008, 0xFFFFFF, status), 0x89ABCDEFu);
    // Set changes just the shadow, so the flush is needed before the simulated register shows
    // 0x10004.
    d.set(caller, flashName, nameLength, 0x00000000, 0x10004, status);
    d.flushRegister(caller, flashName, nameLength, 0x00000000, 0, status);
    EXPECT_EQ(board.flash.registers().value(0x00), 0x10004u);

    uint64_t cpldName = name("HeronAfeCpldRegMap_Ver3.0.0f18071018");
    // The index 7 comes before the value here. The field is 17 bits wide, so 0x3FFFF is cut to
    // 0x1FFFF.
    d.setEx(caller, cpldName, nameLength, 0x00000088, 7, 0x3FFFF, status);
    EXPECT_EQ(d.getEx(caller, cpldName, nameLength, 0x80000088, 7, status), 0x1FFFFu);
    d.writeEx(caller, cpldName, nameLength, 0x80000400, 1, 0x2, 0, status);
    EXPECT_EQ(board.cpld.registers().value(0x400), 0x2u);

    uint64_t auxName = name("AuxInterfaceRegMap_Ver3.0.0f18071018");
    bar.clearAccessLog();
    d.set(caller, auxName, nameLength, 0x8000000C, 0xC0FFEE, status);
    // The 0x1 forces the flush: both writable records go out, although only 0x0C was set.
    d.flushRegMap(caller, auxName, nameLength, 0x1, status);
    EXPECT_EQ(accessed(true, kCpldWindow), (std::vector<uint32_t>{0x0C, 0x10}));
    bar.clearAccessLog();
    // Bit 8 of the read side is the field that 0x44000010 picks out below, so 0x100 reads back as
    // 1.
    board.cpld.registers().setReadSide(0x10, 0x100);
    d.refreshRegister(caller, auxName, nameLength, 0xC0000010, status);
    EXPECT_EQ(accessed(false, kCpldWindow), std::vector<uint32_t>{0x10});
    EXPECT_EQ(d.get(caller, auxName, nameLength, 0x44000010, status), 1u);
    d.refreshRegisterEx(caller, auxName, nameLength, 0xC0000000, 0, status);
    d.flushRegisterEx(caller, auxName, nameLength, 0x8000000C, 0, 1, status);
    EXPECT_EQ(status.code, 0);

    // An expected refusal gets its own status, which keeps the shared one free for the check that
    // all the earlier calls succeeded.
    tStatus refused;
    d.read(caller, auxName, nameLength, 0x00000010, refused);
    EXPECT_EQ(refused.code, -52005) << "the map's own code reaches the caller";
}

// The count is both input and output: it goes in as the room the caller claims and comes back as
// the number of fields.
TEST_F(BoardDispatchTest, RegisterFormatOfABoardViewFillsExactlyItsFields)
{
    uint64_t cpldName = name("HeronAfeCpldRegMap_Ver3.0.0f18071018");
    tokstub::UserMemory types(4);
    // Four masks of eight bytes fill these 32 bytes exactly. The count of 64 claims far more room,
    // so the call must write by the number of fields and not by the claimed count.
    tokstub::UserMemory masks(32);
    uint32_t count = 64;
    tStatus status;
    registry_->getRegisterFormat(caller, cpldName, nameLength, 0xC000020C, count, types.address(),
                                 masks.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<uint8_t>(types.data(), types.data() + 4),
              (std::vector<uint8_t>{0, 0, 1, 1}));
    uint64_t fieldMasks[4];
    std::memcpy(fieldMasks, masks.data(), sizeof fieldMasks);
    EXPECT_EQ(fieldMasks[0], 0x1000u);
    EXPECT_EQ(fieldMasks[1], 0x10000u);
    EXPECT_EQ(fieldMasks[2], 0x0F000000u);
    EXPECT_EQ(fieldMasks[3], 0xF0000000u);

    uint64_t heronName = name("HeronRegMap_Ver1.0.0f18082112");
    // With too little room the call fails and leaves the count at 3 instead of reporting the five
    // it needs.
    count = 3;
    tStatus small;
    registry_->getRegisterFormat(caller, heronName, nameLength, 0x80000050, count, types.address(),
                                 masks.address(), small);
    EXPECT_EQ(small.code, -52019) << "five fields do not fit the caller's three";
    EXPECT_EQ(count, 3u);
}

TEST_F(BoardDispatchTest, VersionsIndexAndListsOfTheBoardMaps)
{
    tStatus newer;
    // Asking for 2.0.0 when the map is 1.0.0 gives a positive code, a warning.
    uint64_t newerName = name("S25FlashRegMap_Ver2.0.0f0");
    registry_->get(caller, newerName, nameLength, 0x80000010, newer);
    EXPECT_EQ(newer.code, 240000);

    tStatus older;
    // The map's oldest compatible version ends in 15051110. This one ends in 15051109, just below
    // that limit, and gives the negative code, an error.
    uint64_t olderName = name("HeronAfeCpldRegMap_Ver1.0.0d15051109");
    registry_->get(caller, olderName, nameLength, 0x80000408, older);
    EXPECT_EQ(older.code, -240000);

    tStatus bare;
    // A name without a version suffix has an error code of its own.
    uint64_t bareName = name("AuxInterfaceRegMap");
    registry_->get(caller, bareName, nameLength, 0x8000000C, bare);
    EXPECT_EQ(bare.code, -240023);

    bar.clearAccessLog();
    tStatus index;
    uint64_t heronName = name("HeronRegMap_Ver1.0.0f18082112");
    // One past the highest index is refused with a result of 0, before anything reaches the BAR.
    EXPECT_EQ(registry_->readEx(caller, heronName, nameLength, 0xC0000000, 0x1000000, index), 0u);
    EXPECT_EQ(index.code, -52002);
    EXPECT_TRUE(bar.accessLog().empty());

    tStatus status;
    // The names have 11, 14, 18 and 18 characters, and three tabs separate them: 64 characters,
    // and the size counts one more.
    EXPECT_EQ(registry_->getSizeOfRegistrationList(), 65u);
    tokstub::UserMemory list(64);
    registry_->getRegistrationList(caller, list.address(), status);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.data()), 64),
              "HeronRegMap\tS25FlashRegMap\tAuxInterfaceRegMap\tHeronAfeCpldRegMap");
    // Each name has a slot of 64 bytes, so the fourth starts at byte 192. The string comparison
    // also needs a terminator inside that slot.
    tokstub::UserMemory names(4 * 64);
    registry_->getRegistrationNames(caller, names.address(), status);
    EXPECT_STREQ(reinterpret_cast<char*>(names.data()) + 3 * 64, "HeronAfeCpldRegMap");
    EXPECT_EQ(status.code, 0);
}

} // namespace
