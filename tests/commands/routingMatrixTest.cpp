// The PXI trigger routing host over the simulated routing matrix: discovery and the matrix
// definition, the route writes with their two-write drive changes and cached reads, and the
// route programmer.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mapFixture.h"
#include "personality/commandComponents.h"
#include "zqpxiroutingmatrix/PxiRouteProgrammer.h"
#include "zqpxiroutingmatrix/PxiTriggerRoutingHost.h"

namespace {

using nZQVELDS100::tStatus;
using zqpxiroutingmatrix::PxiTriggerRoutingHost;
namespace uid = sim::profiles;
using Routes = std::vector<std::pair<uint64_t, uint64_t>>;

// The expected codes are signed, so the pattern passes through int32_t before it widens:
// 0xBFFA823A becomes -1074101702. Widened directly it would be 3220865594 and match no negative
// code.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}

// The fixture keeps the setup traffic apart from the traffic under test: build() constructs the
// host, gives it the definition and then clears the log, so seen() returns what the routes alone
// caused. A test that needs other constructor arguments or no definition makes its own host and
// clears the log itself where it checks it.
class RoutingMatrixTest : public PersonalityMapTest {
protected:
    void TearDown() override
    {
        // The host was built over the fixture's port and context, so it goes before the base
        // fixture takes its own parts down.
        host.reset();
        PersonalityMapTest::TearDown();
    }
    sim::RoutingMatrix& matrix()
    {
        // The cast is unchecked and holds only while the component under this uid is the simulated
        // matrix. The discovery test, which can change the uid, looks its component up by itself.
        return static_cast<sim::RoutingMatrix&>(component(uid::kPxiRoutingMatrix));
    }
    // The host as the personality builds it: caching on, definition {1, 1, 1}.
    void build(bool cache = true, zqpxiroutingmatrix::MatrixDefinition definition = {1, 1, 1})
    {
        tStatus status;
        host = std::make_unique<PxiTriggerRoutingHost>(port(), *contextOf(uid::kPxiRoutingMatrix),
                                                       cache, status);
        EXPECT_EQ(status.code, 0) << "discovery failures wait for the first route";
        host->setMatrixDefinition(definition);
        block().clearInstructions();
    }
    // What the matrix saw since the log was cleared.
    std::vector<Touch> seen() { return touches(contextOf(uid::kPxiRoutingMatrix)); }

    // Empty until build() or the test fills it, so a test must do one of these before its first
    // route.
    std::unique_ptr<PxiTriggerRoutingHost> host;
};

// Each row takes two routes to one destination: the first puts the line into its earlier state,
// and the second is the one judged. In both values bit 31 is the drive and the low 31 bits are the
// source.
struct RouteCase {
    const char* name;
    int32_t destination;
    uint32_t before; // what the line held (set by an earlier route write)
    uint32_t value;
    // The register writes of the second route alone, in order. An empty list still leaves the
    // closing status read to be expected.
    std::vector<uint64_t> written;
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.name;
}

const RouteCase kRouteCases[] = {
    {"TriggerLineKeepsItsDrive", 515, 0x80000007, 0x80000010, {0x80000010}},
    {"TriggerLineDriveOnNewSourceFirst", 515, 0x00000007, 0x80000010, {0x00000010, 0x80000010}},
    {"StarLineDriveOffOldSourceFirst", 770, 0x80000009, 0x00000005, {0x00000009, 0x00000005}},
    {"SameValueWritesNothing", 515, 0x80000010, 0x80000010, {}},
    {"LastTerminalIsPlain", 2050, 0x80000001, 0x80000001, {0x80000001}},
    {"PlainTerminalBelowTheLines", 100, 0, 0x80000003, {0x80000003}},
    {"LastStarLineTheCachesHold", 799, 0x80000001, 0x1, {0x1, 0x1}},
};

class RouteTest : public RoutingMatrixTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, ADriveChangeTakesTwoWritesAndEveryRouteEndsWithTheStatusRead)
{
    const RouteCase& c = GetParam();
    build();
    tStatus status;
    // The earlier value goes through the host and not straight into the register, so that the
    // cache learns it too; the second route then needs no read of the line.
    host->writeRoute(c.destination, static_cast<int32_t>(c.before), status);
    ASSERT_EQ(status.code, 0);
    block().clearInstructions();
    host->writeRoute(c.destination, static_cast<int32_t>(c.value), status);
    EXPECT_EQ(status.code, 0);
    std::vector<Touch> expected;
    for (uint64_t value : c.written) {
        // The first member of a Touch is true for a read and false for a write; the index and the
        // value follow.
        expected.push_back({false, static_cast<uint64_t>(c.destination), value});
    }
    expected.push_back({true, 0, 0});
    EXPECT_EQ(seen(), expected);
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, testing::ValuesIn(kRouteCases),
                         [](const testing::TestParamInfo<RouteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RoutingMatrixTest, WithoutTheCacheTheRouteRegisterIsReadFirst)
{
    build(false);
    // Set behind the host's back after it was built, so only a read of the register can tell the
    // host that the drive is off and that two writes are due.
    matrix().setValue(515, 0x00000007);
    tStatus status;
    host->writeRoute(515, static_cast<int32_t>(0x80000010), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(seen(),
              (std::vector<Touch>{
                  {true, 515, 0x7}, {false, 515, 0x10}, {false, 515, 0x80000010}, {true, 0, 0}}));
}

// A refusal comes before any access to the matrix, so even the status read that ends a normal
// route is absent.
TEST_F(RoutingMatrixTest, RefusedDestinationsWriteNothing)
{
    build();
    struct Case {
        const char* what;
        int32_t destination;
        int64_t code;
    };
    const Case cases[] = {
        {"beyond the last terminal", 2051, code(0xBFFA823A)},
        {"negative", -1, code(0xBFFA823A)},
        {"trigger line 32, beyond the cache", 512 + 32, -52005},
        {"star line 255", 1023, -52005},
    };
    for (const Case& c : cases) {
        tStatus status;
        host->writeRoute(c.destination, 1, status);
        EXPECT_EQ(status.code, c.code) << c.what;
    }
    EXPECT_EQ(seen(), std::vector<Touch>());
    EXPECT_TRUE(matrix().routeWrites().empty());
}

TEST_F(RoutingMatrixTest, AFailedWriteLeavesTheCacheAsItWas)
{
    build();
    tStatus status;
    host->writeRoute(515, 0x7, status);
    // The next instruction (the first write of the drive change) fails, so the port refuses
    // until its reset.
    block().failInstruction(1, {sim::RegisterPortBlock::Outcome::Kind::Error, 1, false});
    // The failure gets a status of its own, so that the later route starts from one without an
    // error.
    tStatus failed;
    host->writeRoute(515, static_cast<int32_t>(0x80000010), failed);
    EXPECT_EQ(failed.code, code(0xBFFA8189));
    tStatus reset;
    port().reset(reset);
    // Cleared after the reset, so that only the repeated route is counted.
    block().clearInstructions();
    host->writeRoute(515, static_cast<int32_t>(0x80000010), status);
    EXPECT_EQ(status.code, 0);
    // Had the failed route been cached as 0x80000010, the repeat would write nothing, like any
    // unchanged value. Two writes show that the drive still counts as off. The false picks the
    // writes and drops the status read.
    EXPECT_EQ(indices(seen(), false), (std::vector<uint64_t>{515, 515}))
        << "the cache still holds 0x7 with the drive off";
}

TEST_F(RoutingMatrixTest, ARouteBeforeTheDefinitionIsRefused)
{
    tStatus status;
    // Built by hand because build() would set the definition.
    PxiTriggerRoutingHost bare(port(), *contextOf(uid::kPxiRoutingMatrix), true, status);
    ASSERT_EQ(status.code, 0);
    block().clearInstructions();
    bare.writeRoute(515, 1, status);
    EXPECT_EQ(status.code, code(0xBFFA8237));
    // The log of the whole block is checked here, not just the touches of the matrix: the refusal
    // sends no instruction at all.
    EXPECT_TRUE(block().instructions().empty());
}

// A row's changes act in a fixed order: node edits the profile while the component is reloaded,
// registers then sets values on the new component, and only after that is the host built. The code
// is what each route write must report, not what the constructor returns.
struct DiscoveryCase {
    const char* name;
    std::function<void(sim::image::ProfileNode&)> node;
    std::function<void(sim::Component&)> registers;
    // The members are the matrix id, the version and the oldest version accepted, matched against
    // registers 11, 9 and 10 of the matrix.
    zqpxiroutingmatrix::MatrixDefinition definition;
    int64_t code;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

// Versions are checked in both directions. A definition {1, 3, 2} refuses matrix version 1,
// because 1 is below 2, and a matrix at version 3 with oldest 2 refuses definition version 1 in
// the same way. A side whose version is below its own oldest is refused with a different code. The
// line counts sit one above their limits, 47 against 46 and 33 against 32.
const DiscoveryCase kDiscoveryCases[] = {
    {"Good", [](sim::image::ProfileNode&) {}, [](sim::Component&) {}, {1, 1, 1}, 0},
    {"Version3HasNoMatrixId",
     [](sim::image::ProfileNode& n) { n.version = 3; },
     [](sim::Component&) {},
     {1, 1, 1},
     code(0xBFFA8237)},
    {"ComponentTooOld",
     [](sim::image::ProfileNode& n) {
         n.version = 2;
         n.oldest = 0;
     },
     [](sim::Component&) {},
     {1, 1, 1},
     code(0xBFFA823D)},
    {"SoftwareTooOld",
     [](sim::image::ProfileNode& n) {
         n.version = 6;
         n.oldest = 5;
     },
     [](sim::Component&) {},
     {1, 1, 1},
     code(0xBFFA823C)},
    {"NotTheMatrix",
     [](sim::image::ProfileNode& n) { n.uid = 104; },
     [](sim::Component&) {},
     {1, 1, 1},
     -52003},
    {"FirstLineCountAbove46",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) { m.setValue(5, 47); },
     {1, 1, 1},
     code(0xBFFA8238)},
    {"FourthLineCountAbove32",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) { m.setValue(12, 33); },
     {1, 1, 1},
     code(0xBFFA8238)},
    {"OtherMatrixId",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) { m.setValue(11, 2); },
     {1, 1, 1},
     code(0xBFFA8237)},
    {"MatrixOlderThanTheDefinitionAccepts",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) { m.setValue(9, 1); },
     {1, 3, 2},
     code(0xBFFA8235)},
    {"DefinitionOlderThanTheMatrixAccepts",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) {
         m.setValue(9, 3);
         m.setValue(10, 2);
     },
     {1, 1, 1},
     code(0xBFFA8236)},
    {"MatrixBelowItsOwnOldest",
     [](sim::image::ProfileNode&) {},
     [](sim::Component& m) {
         // Version 1 is below the matrix's own oldest, 2, so this record contradicts itself
         // whatever the definition says.
         m.setValue(9, 1);
         m.setValue(10, 2);
     },
     {1, 1, 1},
     -52018},
    {"DefinitionBelowItsOwnOldest",
     [](sim::image::ProfileNode&) {},
     [](sim::Component&) {},
     {1, 1, 2},
     -52005},
};

class DiscoveryTest : public RoutingMatrixTest,
                      public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, FailuresAreKeptAndReportedByEveryRouteWrite)
{
    const DiscoveryCase& c = GetParam();
    reloadWith(uid::kPxiRoutingMatrix, c.node);
    // The -52003 row is the one that renames the component to uid 104, so both the component and
    // its context must be looked up under that number.
    auto* routing = block().subsystems().component(c.code == -52003 ? 104 : uid::kPxiRoutingMatrix);
    c.registers(*routing);
    tStatus status;
    auto* context = contextOf(c.code == -52003 ? 104 : uid::kPxiRoutingMatrix);
    host = std::make_unique<PxiTriggerRoutingHost>(port(), *context, true, status);
    EXPECT_EQ(status.code, 0);
    host->setMatrixDefinition(c.definition);
    // A new status for each pass means that the second code cannot be left over from the first:
    // the host itself keeps the failure.
    for (int i = 0; i < 2; ++i) {
        tStatus route;
        host->writeRoute(515, 1, route);
        EXPECT_EQ(route.code, c.code) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, DiscoveryTest, testing::ValuesIn(kDiscoveryCases),
                         [](const testing::TestParamInfo<DiscoveryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RoutingMatrixTest, TheRouteProgrammerHandsPairsToTheHost)
{
    build();
    zqpxiroutingmatrix::PxiRouteProgrammer programmer(host.get());
    tStatus status;
    programmer.beginProgramming();
    programmer.programRoute(7, 515, 0x80000004, status);
    programmer.endProgramming();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(matrix().routeWrites(), (Routes{{515, 0x4}, {515, 0x80000004}}))
        << "the kind is not used; the bracket writes nothing";

    // Through the routing kit's interface.
    zqryn::RouteProgrammerInterface& kit = programmer;
    kit.begin(status);
    kit.program(1, 516, 0x3, status);
    // This destination is out of range whether it is taken as -1 or as a large unsigned number. It
    // adds no write, so the list below gains only the route to 516, which stays undriven and needs
    // a single write.
    kit.program(7, 0xFFFFFFFFu, 1, status);
    EXPECT_EQ(status.code, code(0xBFFA823A));
    kit.end(status);
    EXPECT_EQ(matrix().routeWrites(), (Routes{{515, 0x4}, {515, 0x80000004}, {516, 0x3}}));

    // Without a host the programmer reports a code of its own instead of using the null pointer.
    zqpxiroutingmatrix::PxiRouteProgrammer none(nullptr);
    tStatus missing;
    none.programRoute(0, 515, 1, missing);
    EXPECT_EQ(missing.code, code(0xBFFA823F));
}

TEST_F(RoutingMatrixTest, TheHostsAccessors)
{
    build();
    EXPECT_EQ(host->matrixId(), sim::RoutingMatrix::kMatrixId);
    EXPECT_EQ(PxiTriggerRoutingHost::getUid(), 103u);
    EXPECT_EQ(PxiTriggerRoutingHost::getConstantOne(), 1u);
    struct Case {
        uint32_t value;
        bool drive;
        uint32_t source;
    };
    // The rows separate bit 31 from the rest: 0xFFFFFFFF splits into drive on and source
    // 0x7FFFFFFF, and 0x80000000 is a driven line whose source is 0.
    const Case cases[] = {{0x80000010, true, 0x10},
                          {0x00000010, false, 0x10},
                          {0xFFFFFFFF, true, 0x7FFFFFFF},
                          {0x7FFFFFFF, false, 0x7FFFFFFF},
                          {0x80000000, true, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(PxiTriggerRoutingHost::isDriveEnabled(c.value), c.drive) << c.value;
        EXPECT_EQ(PxiTriggerRoutingHost::getSource(c.value), c.source) << c.value;
    }
}

} // namespace
