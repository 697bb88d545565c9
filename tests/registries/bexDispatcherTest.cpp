// The register-map dispatcher through user memory on the stand-in, over a map that records what
// reaches it and whether the registration's lock was held then.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bexki/bexDispatcher.h"
#include "fixture.h"
#include "tokstub.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;

// Checks how the dispatcher turns a caller's request into one call on a registered map. A request
// brings a name in user memory; the dispatcher checks the name's length, copies it in, finds the
// registration and its lock, and calls the map with the lock held. This map stores the last call
// it got, with the lock state at that moment, and the tests compare that record with the returned
// status, results and copy counts. The fixture registers the map and fetches its lock before each
// test.
class ProbeMap : public bexki::tRegMap {
public:
    enum class Op { None, Get, Set, Read, Write, Flush, Refresh, Format, FlushMap };
    struct Call {
        Op op = Op::None;
        uint32_t id = 0;
        uint64_t value = 0;
        bool force = false;
        uint32_t index = 0;
        bool locked = false;
    };

    Call last;
    int calls = 0;
    // The two halves differ, so a result cut to 32 bits, 0x55667788, can be told from the full
    // value.
    uint64_t stored = 0x1122334455667788;
    uint32_t viewFields = 3;
    // Points at the registration's lock once the fixture has fetched it; while it is null, calls
    // are recorded as not locked.
    nZQVELD000::tMutex* lock = nullptr;

    void get(uint32_t id, uint64_t& value, tStatus&, uint32_t index) override
    {
        record(Op::Get, id, 0, false, index);
        value = stored;
    }
    void set(uint32_t id, uint64_t value, tStatus&, uint32_t index) override
    {
        record(Op::Set, id, value, false, index);
    }
    void read(uint32_t id, uint64_t& value, tStatus&, uint32_t index) override
    {
        record(Op::Read, id, 0, false, index);
        value = stored;
    }
    void write(uint32_t id, uint64_t value, bool force, tStatus&, uint32_t index) override
    {
        record(Op::Write, id, value, force, index);
    }
    void flush(uint32_t id, bool force, tStatus&, uint32_t index) override
    {
        record(Op::Flush, id, 0, force, index);
    }
    void refresh(uint32_t id, tStatus&, uint32_t index) override
    {
        record(Op::Refresh, id, 0, false, index);
    }
    // One view, 0x80000010, with viewFields one-bit fields at bits 0, 1, 2, ...
    void getRegisterFormat(uint32_t id, uint32_t& count, bex::FieldType* types, uint64_t* masks,
                           tStatus& status) const override
    {
        // The interface makes this method const, but the call must still be recorded. The incoming
        // count is stored as the value, which shows the capacity the dispatcher offered.
        const_cast<ProbeMap*>(this)->record(Op::Format, id, count, false, 0);
        if (id != 0x80000010) {
            // An unknown view reports zero fields, while a capacity that is too small leaves the
            // count as it came in.
            count = 0;
            ZQ_SET_CODE(status, -52002);
            return;
        }
        if (count < viewFields) {
            ZQ_SET_CODE(status, -52019);
            return;
        }
        count = viewFields;
        for (uint32_t i = 0; i < viewFields; ++i) {
            // One field has a different type, so a copy that mixes up the order or the element
            // size is noticed.
            types[i] = i == 1 ? bex::kFieldTypeU16 : bex::kFieldTypeBool;
            // The pattern fills all eight bytes of a mask, so a shortened copy shows: field 1
            // gives 0x0202020202020202.
            masks[i] = uint64_t{0x0101010101010101} << i;
        }
    }
    void flushRegMap(bool force, tStatus&) override { record(Op::FlushMap, 0, 0, force, 0); }
    // No dispatcher method should lead here, so a call fails the test at once.
    void refreshRegMap(tStatus&) override { ADD_FAILURE() << "no method reaches refreshRegMap"; }
    void markDirtyRegMap() override { ADD_FAILURE() << "no method reaches markDirtyRegMap"; }
    // This version and the oldest compatible one below are the bounds that a client's requested
    // version is judged against.
    const char* getVersion() const override { return "1.0.0f18082112"; }
    const char* getOldestCompatibleVersion() const override { return "1.0.0d15051113"; }
    void reinitialize() override { ADD_FAILURE() << "no method reaches reinitialize"; }

private:
    void record(Op op, uint32_t id, uint64_t value, bool force, uint32_t index)
    {
        // The lock is sampled during the call, since the dispatcher has released it by the time a
        // test can look. The test for null comes first because calls may arrive before the lock is
        // known.
        last = Call{op, id, value, force, index, lock != nullptr && lock->isHeldByCaller()};
        ++calls;
    }
};

constexpr char kName[] = "HeronRegMap_Ver1.0.0f18082112";

class BexDispatcherTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::setEffectiveUserID(0);
        dispatcher_ = std::make_unique<bexki::BEXDispatcher>();
        tStatus status;
        dispatcher_->add("HeronRegMap", static_cast<bexki::tRegMap*>(&map_), status);
        ASSERT_EQ(status.code, 0);
        bexki::tRegMap* found = nullptr;
        // Also stores the registration's lock in the map, which record() needs to tell whether the
        // dispatcher holds it.
        dispatcher_->getRegistration("HeronRegMap_Ver1.0.0f18082112", &found, status, &map_.lock);
        ASSERT_EQ(found, &map_);
        ASSERT_NE(map_.lock, nullptr);
        putName(kName);
    }
    void TearDown() override
    {
        // The dispatcher refers to map_ by pointer, so it goes first, before the base class cleans
        // up.
        dispatcher_.reset();
        TokTest::TearDown();
    }

    // The buffer includes the terminator but nameLength_ does not, as the dispatcher takes the
    // length in characters. The buffer is replaced on each call, so an address taken earlier must
    // not be used afterwards.
    void putName(const std::string& name)
    {
        name_ = std::make_unique<tokstub::UserMemory>(name.size() + 1);
        std::memcpy(name_->data(), name.c_str(), name.size() + 1);
        nameLength_ = name.size();
    }

    nZQVELD000::tEventDescriptor caller_{nullptr};
    ProbeMap map_;
    std::unique_ptr<bexki::BEXDispatcher> dispatcher_;
    std::unique_ptr<tokstub::UserMemory> name_;
    uint64_t nameLength_ = 0;
};

// Each row makes one request and names the exact call the map should see. The plain forms use
// index 0 and return 32 bits; the Ex forms pass an index and the full 64 bits.
TEST_F(BexDispatcherTest, EachOperationReachesTheMapUnderTheRegistrationLock)
{
    using Op = ProbeMap::Op;
    auto& d = *dispatcher_;
    const uint64_t n = name_->address();
    const uint64_t len = nameLength_;
    struct Case {
        const char* what;
        // Operations without a result return 0 here, so all rows share one signature.
        std::function<uint64_t(tStatus&)> call;
        ProbeMap::Call expected;
        uint64_t result;
    };
    const Case cases[] = {
        {"get",
         [&](tStatus& s) { return d.get(caller_, n, len, 0x80000070, s); },
         {Op::Get, 0x80000070, 0, false, 0, true},
         0x55667788},
        {"getEx",
         [&](tStatus& s) { return d.getEx(caller_, n, len, 0x80000070, 0xFFFFFF, s); },
         {Op::Get, 0x80000070, 0, false, 0xFFFFFF, true},
         0x1122334455667788},
        {"set",
         [&](tStatus& s) {
             d.set(caller_, n, len, 0x0000000C, 0xFFFFFFFF, s);
             return 0;
         },
         {Op::Set, 0x0000000C, 0xFFFFFFFF, false, 0, true},
         0},
        {"setEx",
         [&](tStatus& s) {
             d.setEx(caller_, n, len, 0x0000000C, 7, 0x123456789A, s);
             return 0;
         },
         {Op::Set, 0x0000000C, 0x123456789A, false, 7, true},
         0},
        {"read",
         [&](tStatus& s) { return d.read(caller_, n, len, 0x40000000, s); },
         {Op::Read, 0x40000000, 0, false, 0, true},
         0x55667788},
        {"readEx",
         [&](tStatus& s) { return d.readEx(caller_, n, len, 0x40000000, 3, s); },
         {Op::Read, 0x40000000, 0, false, 3, true},
         0x1122334455667788},
        {"write",
         [&](tStatus& s) {
             // The force argument counts as set if its low byte is not zero. 0x1 and 0x80
             // therefore force, while 0x100 and 0xFF00 do not, although both are non-zero as whole
             // numbers.
             d.write(caller_, n, len, 0x04000074, 1, 0x1, s);
             return 0;
         },
         {Op::Write, 0x04000074, 1, true, 0, true},
         0},
        {"write unforced by its low byte",
         [&](tStatus& s) {
             d.write(caller_, n, len, 0x04000074, 1, 0x100, s);
             return 0;
         },
         {Op::Write, 0x04000074, 1, false, 0, true},
         0},
        {"writeEx",
         [&](tStatus& s) {
             d.writeEx(caller_, n, len, 0x8000000C, 9, 0xFFFFFFFF00000001, 0x80, s);
             return 0;
         },
         {Op::Write, 0x8000000C, 0xFFFFFFFF00000001, true, 9, true},
         0},
        {"flushRegister",
         [&](tStatus& s) {
             d.flushRegister(caller_, n, len, 0x800000A0, 0xFF00, s);
             return 0;
         },
         {Op::Flush, 0x800000A0, 0, false, 0, true},
         0},
        {"flushRegisterEx",
         [&](tStatus& s) {
             d.flushRegisterEx(caller_, n, len, 0x800000A0, 1, 2, s);
             return 0;
         },
         {Op::Flush, 0x800000A0, 0, true, 1, true},
         0},
        {"refreshRegister",
         [&](tStatus& s) {
             d.refreshRegister(caller_, n, len, 0xC000007C, s);
             return 0;
         },
         {Op::Refresh, 0xC000007C, 0, false, 0, true},
         0},
        {"refreshRegisterEx",
         [&](tStatus& s) {
             d.refreshRegisterEx(caller_, n, len, 0xC000007C, 0x800000, s);
             return 0;
         },
         {Op::Refresh, 0xC000007C, 0, false, 0x800000, true},
         0},
        {"flushRegMap",
         [&](tStatus& s) {
             d.flushRegMap(caller_, n, len, 0x01, s);
             return 0;
         },
         {Op::FlushMap, 0, 0, true, 0, true},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the record so that a request which never reached the map cannot pass on the call
        // of the row before.
        map_.last = {};
        tStatus status;
        uint64_t result = c.call(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(map_.last.op, c.expected.op);
        EXPECT_EQ(map_.last.id, c.expected.id);
        EXPECT_EQ(map_.last.value, c.expected.value);
        EXPECT_EQ(map_.last.force, c.expected.force);
        EXPECT_EQ(map_.last.index, c.expected.index);
        EXPECT_TRUE(map_.last.locked) << "the registration's lock is held around the operation";
        EXPECT_FALSE(map_.lock->isHeldByCaller()) << "and released after it";
    }
}

// The limit is 0xFFFFFF, which the test above accepts; 0x1000000 is the first value that needs a
// 25th bit. The check covers reads and writes, returns 0 as the result, and leaves the lock free.
TEST_F(BexDispatcherTest, IndexAboveTwentyFourBitsIsRefusedWithoutTouchingTheMap)
{
    tStatus status;
    EXPECT_EQ(
        dispatcher_->getEx(caller_, name_->address(), nameLength_, 0x80000070, 0x1000000, status),
        0u);
    EXPECT_EQ(status.code, -52002);
    tStatus write;
    dispatcher_->writeEx(caller_, name_->address(), nameLength_, 0x8000000C, UINT64_MAX, 1, 1,
                         write);
    EXPECT_EQ(write.code, -52002);
    EXPECT_EQ(map_.calls, 0);
    EXPECT_FALSE(map_.lock->isHeldByCaller());
}

// The name carries the version the client was built for. A newer one only warns, and the map is
// still called. A name without a version, one older than the map's oldest, a malformed version and
// an unknown map each have their own error and stop before the map.
TEST_F(BexDispatcherTest, NameLookupCodes)
{
    struct Case {
        const char* name;
        int64_t code;
        bool reaches;
    };
    const Case cases[] = {
        {"HeronRegMap_Ver2.0.0f0", 240000, true}, // newer client: a warning, the map is used
        {"HeronRegMap", -240023, false},
        {"HeronRegMap_Ver1.0.0d15051112", -240000, false},
        {"HeronRegMap_Ver1.0", -240008, false},
        {"S25FlashRegMap_Ver1.0.0f18082112", -240024, false},
        {"", -240024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putName(c.name);
        map_.calls = 0;
        tStatus status;
        dispatcher_->get(caller_, name_->address(), nameLength_, 0x80000070, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(map_.calls, c.reaches ? 1 : 0);
    }
}

// The length comes from the caller and sizes both the allocation and the copy, so it is checked
// before either happens.
TEST_F(BexDispatcherTest, NameLengthIsCheckedBeforeAnythingIsAllocatedOrCopied)
{
    putName(std::string(300, 'x'));
    // 256 is the first length refused. The two largest values would wrap to zero if one were added
    // for a terminator in 32 or 64 bits, so they must be caught before such a sum.
    for (uint64_t length : {uint64_t{256}, uint64_t{300}, uint64_t{0xFFFFFFFF}, UINT64_MAX}) {
        SCOPED_TRACE(length);
        // The counters run on across calls, so each pass compares with its own starting values.
        uint64_t allocations = tokstub::allocationCounts().allocations;
        uint64_t copies = tokstub::userCopyCounts().inbound;
        tStatus status;
        dispatcher_->get(caller_, name_->address(), length, 0x80000070, status);
        EXPECT_EQ(status.code, -240031);
        EXPECT_EQ(tokstub::allocationCounts().allocations, allocations);
        EXPECT_EQ(tokstub::userCopyCounts().inbound, copies);
    }
    // The longest accepted name is copied and looked up.
    putName(std::string(255, 'x'));
    tStatus longest;
    dispatcher_->get(caller_, name_->address(), nameLength_, 0x80000070, longest);
    EXPECT_EQ(longest.code, -240024);

    // A length that runs past the caller's memory fails the copy.
    putName(kName);
    tStatus past;
    // The buffer holds the name and one terminator, so a length of two more than the name ends one
    // byte outside it.
    dispatcher_->get(caller_, name_->address(), nameLength_ + 2, 0x80000070, past);
    EXPECT_EQ(past.code, -52005);
    EXPECT_EQ(map_.calls, 0);

    tStatus failedCopy;
    // Makes the next copy fail although the address and length are good; the result is the same
    // code as for a bad range.
    tokstub::failUserCopy(1);
    dispatcher_->get(caller_, name_->address(), nameLength_, 0x80000070, failedCopy);
    EXPECT_EQ(failedCopy.code, -52005);

    tStatus outOfMemory;
    // A failed allocation has its own code, distinct from a failed copy, and the map is not
    // reached either.
    tokstub::failAllocation(1);
    dispatcher_->get(caller_, name_->address(), nameLength_, 0x80000070, outOfMemory);
    EXPECT_EQ(outOfMemory.code, -52000);
    EXPECT_EQ(map_.calls, 0);
}

// The caller offers room for five fields but the view has three, so only three entries may be
// copied out. Types take one byte each and masks eight, hence buffers of 3 and 24 bytes.
TEST_F(BexDispatcherTest, RegisterFormatCopiesNoMoreThanTheViewsFields)
{
    // Exactly as much user memory as three fields need: one byte more would fail the copy.
    tokstub::UserMemory types(3);
    tokstub::UserMemory masks(24);
    uint32_t count = 5;
    tStatus status;
    dispatcher_->getRegisterFormat(caller_, name_->address(), nameLength_, 0x80000010, count,
                                   types.address(), masks.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(count, 3u);
    // The types arrive as single bytes in field order, with 2 for the U16 field and 0 for the Bool
    // fields.
    EXPECT_EQ(std::vector<uint8_t>(types.data(), types.data() + 3),
              (std::vector<uint8_t>{0, 2, 0}));
    uint64_t mask[3];
    std::memcpy(mask, masks.data(), sizeof mask);
    EXPECT_EQ(mask[0], 0x0101010101010101u);
    EXPECT_EQ(mask[1], 0x0202020202020202u);
    EXPECT_EQ(mask[2], 0x0404040404040404u);
    EXPECT_TRUE(map_.last.locked);
    EXPECT_EQ(map_.last.value, 5u) << "the map is offered the caller's capacity";
}

// When the map refuses, the dispatcher passes back the code and the count but writes neither
// array.
TEST_F(BexDispatcherTest, RegisterFormatRefusalsCopyNothing)
{
    tokstub::UserMemory types(64);
    tokstub::UserMemory masks(512);
    struct Case {
        const char* what;
        uint32_t view;
        uint32_t fields;
        uint32_t countIn;
        int64_t code;
        uint32_t countOut;
        uint64_t offered;
    };
    // The dispatcher offers the map at most 64 fields. A caller's 100 becomes 64, and a view with
    // 65 fields is refused with 64 as the count. A smaller capacity, such as 2 or 8, is passed on
    // unchanged.
    const Case cases[] = {
        {"caller's arrays too small", 0x80000010, 3, 2, -52019, 2, 2},
        {"more fields than the dispatcher reports", 0x80000010, 65, 100, -52019, 64, 64},
        {"view the map does not have", 0x80000014, 3, 8, -52002, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler byte would be overwritten by any type copied out.
        std::memset(types.data(), 0xEE, 64);
        std::memset(masks.data(), 0xEE, 512);
        map_.viewFields = c.fields;
        uint32_t count = c.countIn;
        // Only outbound copies are counted, because the name still has to be copied in.
        uint64_t copies = tokstub::userCopyCounts().outbound;
        tStatus status;
        dispatcher_->getRegisterFormat(caller_, name_->address(), nameLength_, c.view, count,
                                       types.address(), masks.address(), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(count, c.countOut);
        EXPECT_EQ(map_.last.value, c.offered);
        EXPECT_EQ(tokstub::userCopyCounts().outbound, copies);
        EXPECT_EQ(types.data()[0], 0xEE);
    }
}

// The names come in two forms: fixed slots of 64 bytes, filled up with zero bytes, and one list
// separated by tabs.
TEST_F(BexDispatcherTest, RegistrationListsReachUserMemory)
{
    ProbeMap flash;
    tStatus status;
    dispatcher_->add("S25FlashRegMap", static_cast<bexki::tRegMap*>(&flash), status);
    EXPECT_EQ(dispatcher_->getNumberOfRegistrations(), 2u);
    // 11 and 14 characters with a tab between them make 26, and the terminator is counted as well.
    EXPECT_EQ(dispatcher_->getSizeOfRegistrationList(), 27u);

    tokstub::UserMemory names(128);
    std::memset(names.data(), 0xEE, 128);
    dispatcher_->getRegistrationNames(caller_, names.address(), status);
    ASSERT_EQ(status.code, 0);
    std::string first(reinterpret_cast<char*>(names.data()), 64);
    std::string second(reinterpret_cast<char*>(names.data()) + 64, 64);
    // Comparing all 64 bytes shows that the filler was replaced by zeros right to the end of the
    // slot.
    EXPECT_EQ(first, std::string("HeronRegMap") + std::string(64 - 11, '\0'));
    EXPECT_EQ(second, std::string("S25FlashRegMap") + std::string(64 - 14, '\0'));

    tokstub::UserMemory list(26); // exactly the characters, no terminator
    dispatcher_->getRegistrationList(caller_, list.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.data()), 26), "HeronRegMap\tS25FlashRegMap");

    // Room for one slot while two are registered: the copy needs 128 bytes and fails as a whole.
    tokstub::UserMemory small(64);
    tStatus tooSmall;
    dispatcher_->getRegistrationNames(caller_, small.address(), tooSmall);
    EXPECT_EQ(tooSmall.code, -52005) << "the copy covers every slot";
    // The registry holds a pointer to flash, which is local to this test, while the dispatcher
    // lives on until TearDown. The entry therefore has to go before the function ends.
    dispatcher_->remove("S25FlashRegMap", status);
}

// A null user address is accepted here because there is nothing to copy. The list size is still 1,
// for the terminator.
TEST_F(BexDispatcherTest, EmptyRegistryCopiesNothing)
{
    bexki::BEXDispatcher empty;
    uint64_t copies = tokstub::userCopyCounts().outbound;
    tStatus status;
    EXPECT_EQ(empty.getNumberOfRegistrations(), 0u);
    EXPECT_EQ(empty.getSizeOfRegistrationList(), 1u);
    empty.getRegistrationNames(caller_, 0, status);
    empty.getRegistrationList(caller_, 0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(tokstub::userCopyCounts().outbound, copies);
}

// The same bad status goes through a write, a get and a format request. None of them copies the
// name in or calls the map, the get returns 0, and the code stays as it was.
TEST_F(BexDispatcherTest, FailedIncomingStatusReachesNothing)
{
    uint64_t copies = tokstub::userCopyCounts().inbound;
    tStatus status;
    status.code = -52005;
    dispatcher_->write(caller_, name_->address(), nameLength_, 0x0000000C, 1, 1, status);
    EXPECT_EQ(dispatcher_->get(caller_, name_->address(), nameLength_, 0x0000000C, status), 0u);
    uint32_t count = 8;
    dispatcher_->getRegisterFormat(caller_, name_->address(), nameLength_, 0x80000010, count, 0, 0,
                                   status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_EQ(map_.calls, 0);
    EXPECT_EQ(tokstub::userCopyCounts().inbound, copies);
}

} // namespace
