// The subsystem directory read through the register port into a tree of contexts: the tree from
// the child counts, discovery's instruction sequence and its failures, and the contexts' queries.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portFixture.h"
#include "zqkbo/SubsystemMap.h"

namespace {

using nZQVELDS100::tStatus;
using Outcome = sim::RegisterPortBlock::Outcome;

// Status codes are compared as signed numbers, so the pattern is narrowed to 32 signed bits before
// it widens to 64. Code 0xBFFA8185 becomes -1074101883; widened directly it would stay 3220865413
// and not equal the negative code a status carries.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}

// The defaults let a case that is about the tree alone write just a UID and a child count, as in
// {10, 2}. The brace lists in the tables rely on this member order, which differs from the order
// of the profile's own nodes.
struct NodeEntry {
    uint16_t uid;
    uint8_t childCount;
    uint16_t version = 1;
    uint16_t oldest = 0;
    uint8_t instance = 0;
};
struct SubsystemEntry {
    uint32_t number;
    std::vector<NodeEntry> nodes;
};

// Turns the short tables into a profile the simulated block can load. Bases run on across
// subsystems and do not restart: the first node gets 0x40, the next 0x40 plus one kComponentSpan,
// and so on in table order. InfoPacksIdentityAndVersions computes its expected base from this
// rule.
sim::image::Profile profileOf(const std::vector<SubsystemEntry>& subsystems)
{
    sim::image::Profile profile;
    uint64_t base = 0x40;
    for (const SubsystemEntry& entry : subsystems) {
        sim::image::ProfileSubsystem subsystem;
        subsystem.number = entry.number;
        for (const NodeEntry& n : entry.nodes) {
            subsystem.nodes.push_back({n.uid, n.version, n.oldest, n.instance, n.childCount, base});
            base += sim::profiles::kComponentSpan;
        }
        profile.subsystems.push_back(subsystem);
    }
    return profile;
}

class DirectoryTest : public PortTest {
protected:
    std::unique_ptr<zqkbo::SubsystemMap> discover(tStatus& status)
    {
        return std::make_unique<zqkbo::SubsystemMap>(port(), status);
    }
    static uint16_t uidOf(zqkbo::ContextInterface* context)
    {
        tStatus status;
        return static_cast<uint16_t>(context->getInfo(status));
    }
    // Each context's UID and its children's UIDs, in the map's order.
    static std::vector<std::vector<uint16_t>> shape(zqkbo::SubsystemMap& map)
    {
        std::vector<std::vector<uint16_t>> result;
        for (uint32_t i = 0; i < map.size(); ++i) {
            tStatus status;
            zqkbo::ContextInterface* context = map.getContext(i, status);
            zqkbo::ContextList children;
            context->getAllChildren(children, status);
            std::vector<uint16_t> row = {uidOf(context)};
            for (uint64_t c = 0; c < children.size(); ++c) {
                row.push_back(uidOf(children[c]));
            }
            result.push_back(row);
        }
        return result;
    }
};

// ---- Tree build ----------------------------------------------------------------------------

struct TreeCase {
    // Becomes part of the test's name through the generator below, so it has to be unique in its
    // table and made of letters, digits and underscores.
    const char* name;
    std::vector<SubsystemEntry> directory;
    int64_t code;
    std::vector<std::vector<uint16_t>> shape; // per context: its UID, then its children's
};

void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Child counts are read in pre-order: after {10, 2} comes 11, a leaf, then 12, which takes 13
// before the children of 10 are complete. Two nodes with counts 1 and 1 ask for two children where
// a tree of two nodes has one. Counts 1, 0, 1 add up to less than the three nodes, yet node 12
// wants a child after the last entry. Number 0x101 sorts as 1 and so comes before 2.
const TreeCase kTreeCases[] = {
    {"OneSubsystemInPreOrder",
     {{1, {{10, 2}, {11, 0}, {12, 1}, {13, 0}}}},
     0,
     {{10, 11, 12}, {11}, {12, 13}, {13}}},
    {"SubsystemsSortedByNumberAndUncoveredNodesUnderTheRoot",
     {{5, {{50, 0}}}, {1, {{10, 0}}}},
     0,
     {{10, 50}, {50}}},
    {"EqualNumbersKeepTheirDirectoryOrder",
     {{2, {{21, 0}}}, {1, {{10, 0}}}, {2, {{22, 0}}}},
     0,
     {{10, 21, 22}, {21}, {22}}},
    {"NumbersCompareInTheirLowEightBits",
     {{0x101, {{11, 0}}}, {0x2, {{20, 0}}}},
     0,
     {{11, 20}, {20}}},
    {"ChildCountsReachingTheNodeCount", {{1, {{10, 1}, {11, 1}}}}, -52003, {}},
    {"SubsystemsWithoutNodes", {{1, {}}, {2, {}}}, -52003, {}},
    {"ACountThatRunsPastTheEnd", {{1, {{10, 1}, {11, 0}, {12, 1}}}}, -52003, {}},
};

class TreeTest : public DirectoryTest, public testing::WithParamInterface<TreeCase> {};

TEST_P(TreeTest, ChildCountsInPreOrderMakeOneTree)
{
    const TreeCase& c = GetParam();
    load(profileOf(c.directory));
    tStatus status;
    auto map = discover(status);
    EXPECT_EQ(status.code, c.code);
    if (c.code == 0) {
        EXPECT_EQ(shape(*map), c.shape);
    }
    EXPECT_FALSE(block().subsystems().directory().lockHeld());
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeTest, testing::ValuesIn(kTreeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DirectoryTest, ARootThatWouldGetMoreThan255ChildrenIsMalformed)
{
    for (unsigned extra : {254u, 255u}) {
        SubsystemEntry subsystem{1, {{10, 1}, {11, 0}}};
        for (unsigned i = 0; i < extra; ++i) {
            subsystem.nodes.push_back({static_cast<uint16_t>(100 + i), 0});
        }
        load(profileOf({subsystem}));
        // Dropped so that the second pass does not go on with the port of the first one.
        port_.reset();
        tStatus status;
        auto map = discover(status);
        // The root keeps its one child and takes every further node: 255 fit, 256 do not.
        EXPECT_EQ(status.code, extra + 1 <= 255 ? 0 : -52003) << extra;
        if (status.code == 0) {
            EXPECT_EQ(shape(*map)[0].size(), 256u);
        }
    }
}

TEST_F(DirectoryTest, TheFullProfileHasTheComponentsWhereThePersonalityLooks)
{
    tStatus status;
    auto map = discover(status);
    ASSERT_EQ(status.code, 0);
    zqkbo::ContextInterface* root = map->getContext(0, status);
    zqkbo::ContextInterface* personality = root->findChild(2000, 0, status);
    zqkbo::ContextInterface* sync = personality->findChild(700, 0, status);
    zqkbo::ContextList synchronisers;
    sync->getChildren(704, synchronisers, status);
    zqkbo::ContextInterface* events =
        personality->findChild(2002, 0, status)->findChild(2017, 0, status);
    zqkbo::ContextInterface* resetEvent = events->findChild(2008, 2, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(synchronisers.size(), 2u);
    EXPECT_NE(resetEvent->findChild(2016, 0, status), nullptr);
    EXPECT_EQ(map->size(), 41u);
    EXPECT_EQ(status.code, 0);
}

// ---- Discovery -----------------------------------------------------------------------------

struct Step {
    bool read;
    uint32_t address;
    uint64_t data;
    bool operator==(const Step& other) const
    {
        return read == other.read && address == other.address && data == other.data;
    }
};

void PrintTo(const Step& s, std::ostream* out)
{
    *out << (s.read ? "R" : "W") << s.address << (s.read ? "" : "=") << s.data;
}

TEST_F(DirectoryTest, DiscoveryReadsTheDirectoryUnderItsLockInOrder)
{
    load(profileOf({{1, {{10, 1}, {11, 0}}}}));
    tStatus status;
    auto map = discover(status);
    ASSERT_EQ(status.code, 0);
    // Addresses 0 to 2 are read before the lock, which is polled by reading address 3. The write
    // to 4 selects the subsystem before 5 and 6 are read. With two nodes the whole sequence is 7 +
    // 2 * 7 + 1 = 22 instructions, the last being the release, a write of 0 to address 3.
    std::vector<Step> expected = {{true, 0, 0},  {true, 1, 0}, {true, 2, 0}, {true, 3, 0},
                                  {false, 4, 0}, {true, 5, 0}, {true, 6, 0}};
    for (uint64_t node = 0; node < 2; ++node) {
        expected.push_back({false, 7, node});
        for (uint32_t address = 8; address <= 13; ++address) {
            expected.push_back({true, address, 0});
        }
    }
    expected.push_back({false, 3, 0});
    std::vector<Step> seen;
    for (const auto& instruction : block().instructions()) {
        // The directory itself is addressed as subsystem 0, whatever numbers its entries carry;
        // the one entry here has number 1.
        EXPECT_EQ(instruction.subsystem, 0);
        // Every write waits for its completion; reads always do.
        EXPECT_EQ(instruction.acknowledged, !instruction.read);
        seen.push_back({instruction.read, instruction.address, instruction.data});
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(block().subsystems().directory().lockHeld());
}

struct DiscoveryCase {
    const char* name;
    std::function<void(sim::Directory&)> fault;
    int64_t code;
    // Whether discovery gets as far as reading address 3, the lock. The checks that fail earlier
    // must leave it alone.
    bool lockTaken;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

// The version word holds the directory's version in its low 32 bits and the oldest version it is
// compatible with in the upper 32. Version 1 with oldest 0 is refused as too old, 3 with oldest 3
// as too new. Version 2 with oldest 3 contradicts itself and gets a code of its own, -52018. A
// subsystem count of 0 and one of 256 are both malformed. In the last row discovery has to keep
// polling until the lock is granted.
const DiscoveryCase kDiscoveryCases[] = {
    {"WrongSignature", [](sim::Directory& d) { d.setSignature(0x6EA05); }, code(0xBFFA8183), false},
    {"DirectoryOlderThanTheSoftwareAccepts", [](sim::Directory& d) { d.setVersionWord(1); },
     code(0xBFFA818B), false},
    {"DirectoryNeedsNewerSoftware",
     [](sim::Directory& d) { d.setVersionWord(3 | uint64_t{3} << 32); }, code(0xBFFA818C), false},
    {"DirectoryBelowItsOwnOldest",
     [](sim::Directory& d) { d.setVersionWord(2 | uint64_t{3} << 32); }, -52018, false},
    {"NoSubsystems", [](sim::Directory& d) { d.setReportedCount(0); }, -52003, false},
    {"256Subsystems", [](sim::Directory& d) { d.setReportedCount(256); }, -52003, false},
    {"LockGrantedAfterSomePolls", [](sim::Directory& d) { d.setLockGrantedAfter(50); }, 0, true},
};

class DiscoveryTest : public DirectoryTest, public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, TheDirectoryIsCheckedBeforeItsLockIsTaken)
{
    const DiscoveryCase& c = GetParam();
    c.fault(block().subsystems().directory());
    tStatus status;
    auto map = discover(status);
    EXPECT_EQ(status.code, c.code);
    bool polledLock = false;
    for (const auto& instruction : block().instructions()) {
        polledLock = polledLock || (instruction.read && instruction.address == 3);
    }
    EXPECT_EQ(polledLock, c.lockTaken);
    EXPECT_EQ(map->size(), c.code == 0 ? 41u : 0u);
    EXPECT_FALSE(block().subsystems().directory().lockHeld());
}

INSTANTIATE_TEST_SUITE_P(Faults, DiscoveryTest, testing::ValuesIn(kDiscoveryCases),
                         [](const testing::TestParamInfo<DiscoveryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DirectoryTest, ALockNeverGrantedFailsAfterFiveSecondsWithoutARelease)
{
    block().subsystems().directory().setLockNeverGranted(true);
    uint64_t before = tokstub::clock::nowNs();
    tStatus status;
    auto map = discover(status);
    EXPECT_EQ(status.code, code(0xBFFA8184));
    // Time is taken from the stub clock. The 4,000,000 ns added allow the wait to come out up to 4
    // ms short of five seconds.
    EXPECT_GE(tokstub::clock::nowNs() - before + 4000000, 5000000000ull);
    auto seen = block().instructions();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().read);
    EXPECT_EQ(seen.back().address, 3u);
    for (const auto& instruction : seen) {
        EXPECT_TRUE(instruction.read) << "no write, and so no release";
    }
    EXPECT_EQ(map->size(), 0u);
}

TEST_F(DirectoryTest, AFailedAllocationWhileHoldingTheLockStillReleasesIt)
{
    // The records of the subsystems, then the node records of the first one.
    tokstub::failAllocation(2);
    tStatus status;
    auto map = discover(status);
    EXPECT_EQ(status.code, -52000);
    auto seen = block().instructions();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back().read);
    EXPECT_EQ(seen.back().address, 3u);
    EXPECT_EQ(seen.back().data, 0u);
    EXPECT_FALSE(block().subsystems().directory().lockHeld());
    EXPECT_EQ(map->size(), 0u);
}

// A failed instruction makes the port refuse everything; the release still reaches the
// directory, through a port reset first, and the next discovery needs nothing else.
TEST_F(DirectoryTest, AFailedInstructionWhileHoldingTheLockStillReleasesIt)
{
    struct FailureCase {
        const char* name;
        // Counted from one. In the sequence tested above, instruction 5 is the write to address 4
        // and instruction 14 the read of address 13 for the first node; both come after the lock
        // was read at instruction 4.
        uint64_t nth; // from the first instruction of the discovery
        Outcome outcome;
        int64_t code;
    };
    const FailureCase cases[] = {
        {"refused node read", 14, {Outcome::Kind::Error, 1, false}, code(0xBFFA8189)},
        {"faulted subsystem select", 5, {Outcome::Kind::Fault, 0, false}, code(0xBFFA818D)},
        {"node read timing out", 14, {Outcome::Kind::NeverDone, 0, false}, code(0xBFFA8180)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        block().clearInstructions();
        block().failInstruction(c.nth, c.outcome);
        tStatus failed;
        auto broken = discover(failed);
        EXPECT_EQ(failed.code, c.code);
        EXPECT_FALSE(block().subsystems().directory().lockHeld());
        auto seen = block().instructions();
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back().read);
        EXPECT_EQ(seen.back().address, 3u);
        EXPECT_EQ(seen.back().data, 0u);
        EXPECT_TRUE(block().violations().empty());

        // A second discovery on the same port with a status of its own. It finds all 41 contexts,
        // which shows that the earlier failure left neither the port nor the directory blocked.
        tStatus status;
        auto map = discover(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(map->size(), 41u);
        EXPECT_FALSE(block().subsystems().directory().lockHeld());
    }
}

TEST_F(DirectoryTest, MoreThan65535NodesAreRefusedBeforeTheyAreRead)
{
    // 0x10000 is 65536 nodes, one more than the limit. Their contents do not matter because no
    // node is selected.
    sim::image::ProfileSubsystem big{1, std::vector<sim::image::ProfileNode>(0x10000)};
    sim::image::Profile profile;
    profile.subsystems.push_back(big);
    load(profile);
    tStatus status;
    auto map = discover(status);
    EXPECT_EQ(status.code, -52003);
    for (const auto& instruction : block().instructions()) {
        EXPECT_NE(instruction.address, 7u) << "no node selected";
    }
    EXPECT_FALSE(block().subsystems().directory().lockHeld());
}

// ---- Contexts ------------------------------------------------------------------------------

class ContextTest : public DirectoryTest {
protected:
    void SetUp() override
    {
        DirectoryTest::SetUp();
        // Node 1 is the root and counts the other five as its children, so map indices 0 to 5
        // follow this table. Each entry is UID, child count, version, oldest, instance. UID 108
        // occurs twice with the same instance, at indices 1 and 5, to show which match wins and in
        // what order a list is filled.
        load(profileOf({{7,
                         {{1, 5},
                          {108, 0, 3, 1, 1},
                          {20, 0, 2, 1},
                          {21, 0, 6, 5},
                          {22, 0, 3, 5},
                          {108, 0, 3, 1, 1}}}}));
        tStatus status;
        map = discover(status);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use root
        // without checking it.
        ASSERT_EQ(status.code, 0);
        root = map->getContext(0, status);
    }
    void TearDown() override
    {
        // The map was built on the fixture's port, so it goes before the base class tears down.
        map.reset();
        DirectoryTest::TearDown();
    }
    zqkbo::ContextInterface* at(uint32_t index)
    {
        tStatus status;
        return map->getContext(index, status);
    }

    std::unique_ptr<zqkbo::SubsystemMap> map;
    // Points into map and is not owned; valid as long as map lives.
    zqkbo::ContextInterface* root = nullptr;
};

TEST_F(ContextTest, InfoPacksIdentityAndVersions)
{
    tStatus status;
    // UID in bits 0 to 15, instance from bit 16, version from bit 32 and oldest from bit 48:
    // 0x000100030001006C for UID 108, instance 1, version 3, oldest 1.
    EXPECT_EQ(at(1)->getInfo(status), 108u | 1u << 16 | uint64_t{3} << 32 | uint64_t{1} << 48);
    uint8_t subsystem = 0;
    uint64_t base = 0;
    at(1)->getSubsystemAndOffset(&subsystem, &base, status);
    at(1)->getSubsystemAndOffset(nullptr, nullptr, status);
    EXPECT_EQ(subsystem, 7);
    EXPECT_EQ(base, 0x40 + sim::profiles::kComponentSpan);
    zqregport::ReadInstruction read = at(1)->contextualizeRead(5, status);
    zqregport::WriteInstruction write = at(1)->contextualizeWrite(6, 0xAB, status);
    EXPECT_EQ(read.subsystem, 7);
    EXPECT_EQ(read.address, base + 5);
    EXPECT_EQ(write.address, base + 6);
    EXPECT_EQ(write.data, 0xABu);
    EXPECT_EQ(status.code, 0);
}

TEST_F(ContextTest, ChildrenAreFoundByUidAndInstanceInOrder)
{
    tStatus status;
    EXPECT_EQ(root->findChild(108, 1, status), at(1)) << "the first match";
    EXPECT_EQ(root->findChild(21, 0, status), at(3));
    zqkbo::ContextList both;
    root->getChildren(108, both, status);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], at(1));
    EXPECT_EQ(both[1], at(5));
    EXPECT_EQ(status.code, 0);

    // UID 108 is there, but as instance 1 alone, so asking for instance 0 fails. A context without
    // children gives the same code.
    tStatus missing;
    EXPECT_EQ(root->findChild(108, 0, missing), nullptr);
    EXPECT_EQ(missing.code, code(0xBFFA8185));
    tStatus childless;
    EXPECT_EQ(at(2)->findChild(2000, 0, childless), nullptr);
    EXPECT_EQ(childless.code, code(0xBFFA8185));
}

struct VersionCase {
    const char* name;
    uint32_t context; // index in the map: versions 3/1, 2/1, 6/5, 3/5
    uint16_t software;
    uint16_t softwareOldest;
    int64_t code;
    bool hardwareTooOld;
    bool softwareTooOld;
};

void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.name;
}

// A component is too old when its version is below softwareOldest: 2 < 3 at index 2. The software
// is too old when it is below the component's oldest: 4 < 5 at index 3. At index 4 version 3 is
// below its own oldest 5, and that code replaces the software error while the flag is still set.
// In the last row software 2 is below its own oldest 3, which sets no flag.
const VersionCase kVersionCases[] = {
    {"Compatible", 1, 4, 3, 0, false, false},
    {"ComponentTooOld", 2, 4, 3, code(0xBFFA8186), true, false},
    {"SoftwareTooOld", 3, 4, 3, code(0xBFFA8187), false, true},
    {"ComponentBelowItsOwnOldestWins", 4, 4, 3, -52003, false, true},
    {"SoftwareBelowItsOwnOldest", 1, 2, 3, -52005, false, false},
};

class VersionTest : public ContextTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ReportedOrOnlyFlagged)
{
    const VersionCase& c = GetParam();
    tStatus reported;
    // Both flags start opposite to the expected result, so a call that leaves them alone fails the
    // test.
    bool hardware = !c.hardwareTooOld;
    bool software = !c.softwareTooOld;
    at(c.context)->checkVersion(c.software, c.softwareOldest, true, &hardware, &software, reported);
    EXPECT_EQ(reported.code, c.code);
    EXPECT_EQ(hardware, c.hardwareTooOld);
    EXPECT_EQ(software, c.softwareTooOld);

    // Without report only the inconsistencies are errors.
    tStatus flagged;
    at(c.context)->checkVersion(c.software, c.softwareOldest, false, &hardware, &software, flagged);
    bool inconsistent = c.code == -52003 || c.code == -52005;
    EXPECT_EQ(flagged.code, inconsistent ? c.code : 0);
    EXPECT_EQ(hardware, c.hardwareTooOld);
    EXPECT_EQ(software, c.softwareTooOld);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             return std::string(info.param.name);
                         });

// With report false the flags are the one way to tell the caller about a mismatch, so a null one
// is refused and the other left untouched: index 2 is too old, yet flag stays false. With report
// true the code carries the answer and both may be null.
TEST_F(ContextTest, CheckVersionWithoutReportNeedsBothFlags)
{
    bool flag = false;
    tStatus status;
    at(2)->checkVersion(4, 3, false, &flag, nullptr, status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_FALSE(flag);
    tStatus reported;
    at(2)->checkVersion(4, 3, true, nullptr, nullptr, reported);
    EXPECT_EQ(reported.code, code(0xBFFA8186));
}

TEST_F(ContextTest, IndicesAreCheckedAgainstTheMap)
{
    tStatus status;
    EXPECT_EQ(map->indexOf(at(4), status), 4u);
    EXPECT_EQ(status.code, 0);
    tStatus beyond;
    // The map has six contexts, so 6 is the first index out of range.
    EXPECT_EQ(map->getContext(6, beyond), nullptr);
    EXPECT_EQ(beyond.code, -52005);
    zqkbo::Context stranger;
    tStatus foreign;
    // The 0 returned on failure is also the root's index, so a caller has to look at the status.
    EXPECT_EQ(map->indexOf(&stranger, foreign), 0u);
    EXPECT_EQ(foreign.code, -52005);
    tStatus null;
    EXPECT_EQ(map->indexOf(nullptr, null), 0u);
    EXPECT_EQ(null.code, -52005);
}

} // namespace
