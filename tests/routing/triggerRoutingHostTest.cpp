// The FPGA trigger multiplexer's host over the simulated personality's register port: the
// topology's multiplexer pairs reach component 2018's one register.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "portFixture.h"
#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"
#include "zqkbo/SubsystemMap.h"
#include "zqryn/heronTriggerRouting_3a/topologyData.h"

namespace {

using nZQVELDS100::tStatus;
using Outcome = sim::RegisterPortBlock::Outcome;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>; // {register, value}

// SetUp walks from the port's subsystem map through the personality's context to the multiplexer's
// context, and builds the host on that context. The same multiplexer's simulated component is
// fetched separately, so a test drives the host and then reads what arrived on the other side of
// the port.
class TriggerRoutingHostTest : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        tStatus status;
        map = std::make_unique<zqkbo::SubsystemMap>(port(), status);
        ASSERT_EQ(status.code, 0);
        zqkbo::ContextInterface* personality =
            map->getContext(0, status)->findChild(sim::profiles::kPersonalityRoot, 0, status);
        ASSERT_EQ(status.code, 0);
        multiplexer = personality->findChild(sim::profiles::kFpgaTriggerMultiplexer, 0, status);
        ASSERT_EQ(status.code, 0);
        component = block().subsystems().component(sim::profiles::kFpgaTriggerMultiplexer);
        ASSERT_NE(component, nullptr);
        host = std::make_unique<zqheronk::HeronTriggerRoutingHost>(port(), *multiplexer);
        // Drops the instructions recorded so far, so the tests' checks for an empty list and for
        // exactly two instructions count only what the host issues.
        block().clearInstructions();
    }
    void TearDown() override
    {
        // Teardown runs in reverse of SetUp: the host was built on a context found through the
        // map, so it goes before the map, and both go before the base fixture's teardown.
        host.reset();
        map.reset();
        PortTest::TearDown();
    }

    // The one programming pair of a topology edge, checked to lead to the multiplexer.
    static zqryn::EdgeProgrammingPair pairOf(uint32_t edge)
    {
        const zqryn::TopInfo& topology = heronTriggerRouting_3a::kTopInfo;
        const zqryn::Edge& record = topology.edges[edge];
        // These are EXPECT checks because a fatal assertion cannot be used in a function that
        // returns a value; on a mismatch the test is marked failed but a pair is still returned.
        EXPECT_EQ(record.programmingPairCount, 1u);
        EXPECT_EQ(topology.terminals[record.destination].id, 255u);
        EXPECT_EQ(topology.terminals[record.destination].programmerKind,
                  zqryn::kProgrammerTriggerMultiplexer);
        return topology.programmingPairs[record.firstProgrammingPair];
    }

    std::unique_ptr<zqkbo::SubsystemMap> map;
    zqkbo::ContextInterface* multiplexer = nullptr;
    sim::Component* component = nullptr;
    std::unique_ptr<zqheronk::HeronTriggerRoutingHost> host;
};

TEST_F(TriggerRoutingHostTest, EdgesIntoTheMultiplexerWriteItsSelection)
{
    struct Case {
        const char* name;
        uint32_t edge;
        uint64_t selection;
    };
    // The default edge runs second, so its 0 follows the 1 of the first case and must still go out
    // as a write of its own.
    const Case cases[] = {
        {"group 9 into id 255", 6689, 1},
        {"the default edge from id 1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqryn::EdgeProgrammingPair pair = pairOf(c.edge);
        // The component's writes accumulate over the cases, so only those added after this point
        // are compared: one write, to register 0.
        size_t before = component->writes().size();
        tStatus status;
        host->program(pair.a, pair.b, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(Writes(component->writes().begin() + before, component->writes().end()),
                  (Writes{{0, c.selection}}));
        auto seen = block().instructions();
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back().read);
        EXPECT_TRUE(seen.back().acknowledged) << "the write waits for its completion";
        EXPECT_EQ(seen.back().target.uid, sim::profiles::kFpgaTriggerMultiplexer);
    }
    // Two cases give two instructions in all, so neither call may add a read or a second write.
    EXPECT_EQ(block().instructions().size(), 2u);
}

TEST_F(TriggerRoutingHostTest, RefusalsAndFailuresReachNoRegisterOrReportThePort)
{
    nZQVELDS100::tStatusLong other;
    // The first argument is the register and the second the value, so this asks for register 1 and
    // is refused before the port is used.
    host->program(1, 1, other);
    EXPECT_EQ(other.code, -52005) << "the multiplexer has only register 0";
    EXPECT_STREQ(other.file, "zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost");
    EXPECT_EQ(other.line, 30u);
    tStatus failed;
    // A status that already holds an error must make the call do nothing: the pair itself is
    // valid, yet the code stays -52007 and no write follows.
    ZQ_SET_CODE(failed, -52007);
    host->program(0, 1, failed);
    EXPECT_EQ(failed.code, -52007);
    EXPECT_TRUE(block().instructions().empty());
    EXPECT_TRUE(component->writes().empty());

    // The port's 32-bit status comes back as a signed code: 0xFFFF0000 is 4294901760, and less
    // 4294967296 that is -65536.
    block().failInstruction(1, {Outcome::Kind::Error, 0xFFFF0000, false});
    tStatus port;
    host->program(0, 2, port);
    EXPECT_EQ(port.code, -65536) << "the register port's code";
}

} // namespace
