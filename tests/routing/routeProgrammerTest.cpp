// The module's route programmer over the simulated personality: pairs reach the PXI trigger
// routing matrix or the FPGA trigger multiplexer by their destination's kind, through the
// programmer alone and through the routing resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mapFixture.h"
#include "personality/commandComponents.h"
#include "routingFixture.h"
#include "source/zqheronk/wqfpga/routingPrimitives/HeronRouteProgrammer.h"
#include "zqryn/heronTriggerRouting_3a/routingResources.h"
#include "zqveld/quarks/memory.h"

namespace {

using nZQVELDS100::tStatus;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>; // {register, value}
namespace uid = sim::profiles;

// The cast to int32_t sign-extends the code to -1074101697; widened directly it would be
// 3220865599 and would not compare equal to the negative status code.
constexpr int64_t kNoHost = static_cast<int32_t>(0xBFFA823Fu);

// The kind and the one programming pair of a topology edge.
struct EdgePair {
    uint32_t kind, a, b;
};

// Follows the edge's record to its first programming pair. The kind is not stored in the edge: it
// is read from the terminal the edge leads into.
EdgePair pairOf(uint32_t edge)
{
    const zqryn::TopInfo& topology = heronTriggerRouting_3a::kTopInfo;
    const zqryn::Edge& record = topology.edges[edge];
    // Only the first pair is returned, so an edge with several would be tested in part. EXPECT is
    // used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(record.programmingPairCount, 1u);
    const zqryn::EdgeProgrammingPair& pair = topology.programmingPairs[record.firstProgrammingPair];
    return {topology.terminals[record.destination].programmerKind, pair.a, pair.b};
}

// Builds both hosts on the simulated port and one programmer that borrows them. The tests then
// read back what the simulated components recorded.
class RouteProgrammerTest : public PersonalityMapTest {
protected:
    void SetUp() override
    {
        PersonalityMapTest::SetUp();
        tStatus status;
        pxi = std::make_unique<zqpxiroutingmatrix::PxiTriggerRoutingHost>(
            port(), *contextOf(uid::kPxiRoutingMatrix), true, status);
        ASSERT_EQ(status.code, 0);
        pxi->setMatrixDefinition({1, 1, 1});
        fpga = std::make_unique<zqheronk::HeronTriggerRoutingHost>(
            port(), *contextOf(uid::kFpgaTriggerMultiplexer));
        programmer = std::make_unique<zqheronk::HeronRouteProgrammer>(pxi.get(), fpga.get());
        // Drops whatever set-up put into the block, so that a later check for an empty instruction
        // list speaks of the test's own calls alone.
        block().clearInstructions();
    }
    void TearDown() override
    {
        // The programmer holds raw pointers to both hosts and goes first; the hosts were built on
        // the base fixture's port and go before the base is torn down.
        programmer.reset();
        fpga.reset();
        pxi.reset();
        PersonalityMapTest::TearDown();
    }
    sim::RoutingMatrix& matrix()
    {
        // The cast is unchecked and relies on the component under this profile being the routing
        // matrix model.
        return static_cast<sim::RoutingMatrix&>(component(uid::kPxiRoutingMatrix));
    }
    const Writes& multiplexerWrites() { return component(uid::kFpgaTriggerMultiplexer).writes(); }
    // One status runs through begin, program and end, so a failure in any of the three shows in
    // the returned code.
    int64_t program(const EdgePair& pair)
    {
        tStatus status;
        programmer->begin(status);
        programmer->program(pair.kind, pair.a, pair.b, status);
        programmer->end(status);
        return status.code;
    }

    std::unique_ptr<zqpxiroutingmatrix::PxiTriggerRoutingHost> pxi;
    std::unique_ptr<zqheronk::HeronTriggerRoutingHost> fpga;
    std::unique_ptr<zqheronk::HeronRouteProgrammer> programmer;
};

TEST_F(RouteProgrammerTest, AMatrixEdgeBecomesARouteOfTheMatrix)
{
    // Id 143 to id 142: star line 799 driven from source 4, the drive turned on in a second write.
    EXPECT_EQ(program(pairOf(1825)), 0);
    // Both writes go to register 799 and differ in bit 31 alone: 0x00000004 selects the source,
    // 0x80000004 repeats it with the top bit set.
    EXPECT_EQ(matrix().routeWrites(), (Writes{{799, 0x00000004}, {799, 0x80000004}}));
    EXPECT_TRUE(multiplexerWrites().empty());
}

TEST_F(RouteProgrammerTest, AMultiplexerRouteWritesItsSelectionAndAResetTheDefault)
{
    tStatus status;
    auto* resources = new (status, 1) heronTriggerRouting_3a::RoutingResources(
        *programmer, status, &TestAllocHelper::resize, nullptr, nullptr);
    ASSERT_NE(resources, nullptr);
    ASSERT_EQ(status.code, 0);

    // Group 9 (id 191) into id 255 over edge 6689.
    const zqryn::RouteCalculationSeedBase seeds[] = {{191, 0, 0, {0, 0, 0}}};
    const uint32_t targets[] = {255};
    zqryn::RoutePossibilityBase* possibilities = nullptr;
    uint32_t count = 0;
    resources->calculateRoute(1, seeds, 1, targets, 1, 0, &possibilities, &count, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(count, 1u);
    uint32_t id = possibilities[0].routeId;
    // The id has been copied out, so the array can go. Size 0 frees the block before the context
    // is looked at, which is why a null context will do.
    TestAllocHelper::resize(possibilities, 0, nullptr);
    zqryn::RouteConflict* conflicts = nullptr;
    resources->reserveRoute(id, &conflicts, &count, status);
    ASSERT_EQ(status.code, 0);
    TestAllocHelper::resize(conflicts, 0, nullptr);

    resources->programRoute(id, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}}));
    // Id 255 keeps its source when the route is released; a reset takes it back to its default
    // edge 0, from id 1.
    resources->unprogramRoute(id);
    // The list accumulates over the test, so an unchanged list means that unprogramming added no
    // write.
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}}));
    resources->unreserveRoute(id);
    resources->resetTerminal(255, 1, status);
    EXPECT_EQ(status.code, 0);
    // The second entry, value 0 to register 0, is the reset's only write.
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}, {0, 0}}));
    // The resources refer to the fixture's programmer, so they are deleted here, before TearDown
    // destroys it.
    delete resources;
}

TEST_F(RouteProgrammerTest, AMissingHostRefusesEveryPairAndOtherKindsAreRefused)
{
    struct Case {
        const char* what;
        bool withPxi, withFpga;
        EdgePair pair;
        int64_t code;
        uint64_t line; // in the programmer's source
    };
    // One absent host refuses both kinds at the same place, even a pair whose own host is present.
    // The last two rows have both hosts, so there the kind alone causes the refusal.
    const Case cases[] = {
        {"matrix pair, no matrix host", false, true, pairOf(1825), kNoHost, 45},
        {"multiplexer pair, no matrix host", false, true, pairOf(6689), kNoHost, 45},
        {"matrix pair, no multiplexer host", true, false, pairOf(1825), kNoHost, 45},
        {"multiplexer pair, no multiplexer host", true, false, pairOf(6689), kNoHost, 45},
        {"kind 0", true, true, {0, 799, 0x80000004}, -52005, 60},
        {"kind 3", true, true, {3, 0, 1}, -52005, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqheronk::HeronRouteProgrammer partial(c.withPxi ? pxi.get() : nullptr,
                                               c.withFpga ? fpga.get() : nullptr);
        // The long status also records file and line, which tell the two refusals apart by place
        // as well as by code.
        nZQVELDS100::tStatusLong status;
        partial.program(c.pair.kind, c.pair.a, c.pair.b, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_STREQ(status.file, "zqheronk/wqfpga/routingPrimitives/HeronRouteProgrammer");
        EXPECT_EQ(status.line, c.line);
    }
    tStatus failed;
    ZQ_SET_CODE(failed, -52007);
    // Both hosts are present here, so only the failure already in the status keeps the pair from
    // being written.
    programmer->program(2, 0, 1, failed);
    EXPECT_EQ(failed.code, -52007) << "an earlier failure is kept";
    // Covers the six cases and the call above together, since they share one block: no refused
    // pair left an instruction behind.
    EXPECT_TRUE(block().instructions().empty());
}

} // namespace
