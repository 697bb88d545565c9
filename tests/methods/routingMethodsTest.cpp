// The routing methods through ioctls on a module brought up on the simulated module: a session
// opened while the device has no routing resources is never bound, one opened after the
// personality with both routing hosts is, and every count a record carries is compared with the
// user buffer it describes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientMemory.h"
#include "deviceMethodsFixture.h"
#include "zqryn/records.h"

namespace {

using namespace methodtest;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>; // {register, value}

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kBufferTooSmall = -52019;
constexpr int32_t kNotBound = -52020;
constexpr uint32_t kGroup9 = 191;      // a trigger group terminal of the topology
constexpr uint32_t kMultiplexer = 255; // the FPGA trigger multiplexer's output, default 0

class RoutingMethodsTest : public BroughtUpDeviceTest {
protected:
    // A session bound to the full personality's routing resources; sessions opened before are
    // stale (the reset) and unbound.
    Session& openRouted()
    {
        Session& first = open();
        servePersonality(first);
        return open();
    }

    // The calculation's result field and the first possibility's route.
    struct Calculated {
        int32_t status;
        uint32_t result, entries, routeId;
    };
    Calculated calculate(Session& session, uint32_t seedCount, uint32_t targetCount,
                         uint32_t capacity)
    {
        methods::routing_calculateRoute_Input in{};
        in.calculationArgument = 1;
        in.seedsAddress = seeds.address();
        in.seedCount = seedCount;
        in.terminalsAddress = targets.address();
        in.terminalCount = targetCount;
        in.pathAddress = possibilities.address();
        in.pathCapacity = capacity;
        auto out = call<methods::routing_calculateRoute_Output>(
            session, methods::kCode_routing_calculateRoute, in);
        return {out.status, out.routeId, out.pathEntries, possibilities.at(0).routeId};
    }
    // Group 9 into the multiplexer's output.
    Calculated calculateGroup9(Session& session, uint32_t capacity = 4)
    {
        seeds.put({{kGroup9, 0, 0, {0, 0, 0}}});
        targets.put({kMultiplexer});
        return calculate(session, 1, 1, capacity);
    }

    int32_t byId(Session& session, uint32_t code, uint32_t routeId)
    {
        methods::routing_programRoute_Input in{routeId, 0};
        return call<methods::routing_programRoute_Output>(session, code, in).status;
    }
    methods::routing_getRouteTerminalPath_Output path(Session& session, uint32_t routeId,
                                                      uint32_t capacity)
    {
        methods::routing_getRouteTerminalPath_Input in{routeId, pathIds.address(), capacity, 0};
        return call<methods::routing_getRouteTerminalPath_Output>(
            session, methods::kCode_routing_getRouteTerminalPath, in);
    }
    methods::routing_reserveRoute_Output reserve(Session& session, uint32_t routeId,
                                                 uint32_t capacity = 2)
    {
        methods::routing_reserveRoute_Input in{routeId, conflicts.address(), capacity, 0};
        return call<methods::routing_reserveRoute_Output>(session,
                                                          methods::kCode_routing_reserveRoute, in);
    }
    int32_t resetTerminal(Session& session, uint32_t terminal, uint32_t mode)
    {
        methods::routing_resetTerminal_Input in{terminal, mode, 0};
        return call<methods::routing_resetTerminal_Output>(session,
                                                           methods::kCode_routing_resetTerminal, in)
            .status;
    }
    int32_t topographyName(Session& session, uint32_t size)
    {
        methods::routing_getTopographyName_Input in{name.address(), size, 0};
        return call<methods::routing_getTopographyName_Output>(
                   session, methods::kCode_routing_getTopographyName, in)
            .status;
    }
    const Writes& multiplexerWrites()
    {
        return module_.registerPort()
            .subsystems()
            .component(sim::profiles::kFpgaTriggerMultiplexer)
            ->writes();
    }

    UserRecords<zqryn::RouteCalculationSeedBase> seeds{300};
    UserRecords<uint32_t> targets{300};
    UserRecords<zqryn::RoutePossibilityBase> possibilities{4};
    UserRecords<zqryn::RouteConflict> conflicts{2};
    UserRecords<uint32_t> pathIds{8};
    tokstub::UserMemory name{64};
};

// A personality without the two routing hosts has no routing resources: a session opened on it
// answers -52020 to every operation that needs them, and stays so once a later personality
// brings them (only sessions opened afterwards are bound). The version and the releases need no
// resources.
TEST_F(RoutingMethodsTest, ASessionWithoutRoutingResourcesIsRefusedButAnswersItsVersion)
{
    sim::image::Profile withoutRouting = sim::profiles::full();
    sim::profiles::remove(withoutRouting, sim::profiles::kPxiRoutingMatrix);
    sim::profiles::remove(withoutRouting, sim::profiles::kFpgaTriggerMultiplexer);
    servePersonality(open(), withoutRouting);
    Session& session = open();
    auto version =
        call<methods::routing_queryVersion_Output>(session, methods::kCode_routing_queryVersion);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.version, 1u);
    EXPECT_EQ(byId(session, methods::kCode_routing_programRoute, 7), kNotBound);
    Calculated calculated = calculateGroup9(session);
    EXPECT_EQ(calculated.status, kNotBound);
    EXPECT_EQ(calculated.result, 0u);
    EXPECT_EQ(calculated.entries, 4u) << "the capacity, untouched";
    EXPECT_EQ(reserve(session, 7).status, kNotBound);
    EXPECT_EQ(path(session, 7, 8).status, kNotBound);
    EXPECT_EQ(topographyName(session, 64), kNotBound);
    EXPECT_EQ(resetTerminal(session, kMultiplexer, 1), kNotBound);
    for (uint32_t code :
         {methods::kCode_routing_destroyRoute, methods::kCode_routing_unreserveRoute,
          methods::kCode_routing_unprogramRoute}) {
        EXPECT_EQ(byId(session, code, 7), 0);
    }

    Session& routed = openRouted();
    EXPECT_EQ(calculateGroup9(routed).status, 0);
    Session& early = open();
    EXPECT_EQ(calculateGroup9(early).status, 0);
}

// Seeds and terminals travel from the caller's buffers to the search, the possibility comes
// back in the caller's buffer, and the route is reserved, programmed into the multiplexer,
// released and its terminal reset to the default.
TEST_F(RoutingMethodsTest, ARouteIsCalculatedReservedProgrammedAndReleased)
{
    Session& session = openRouted();
    Calculated calculated = calculateGroup9(session);
    ASSERT_EQ(calculated.status, 0);
    ASSERT_EQ(calculated.entries, 1u);
    EXPECT_EQ(calculated.result, 0u) << "a route came back";
    zqryn::RoutePossibilityBase found = possibilities.at(0);
    EXPECT_NE(found.routeId, 0u);
    EXPECT_EQ(found.endTerminalId, kMultiplexer);
    EXPECT_EQ(found.seedIndex, 0);

    auto reserved = reserve(session, calculated.routeId);
    EXPECT_EQ(reserved.status, 0);
    EXPECT_EQ(reserved.entries, 0u) << "no conflicts";
    EXPECT_EQ(byId(session, methods::kCode_routing_programRoute, calculated.routeId), 0);
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}}));

    auto route = path(session, calculated.routeId, 8);
    EXPECT_EQ(route.status, 0);
    ASSERT_EQ(route.entries, 2u);
    EXPECT_EQ(pathIds.at(0), kGroup9);
    EXPECT_EQ(pathIds.at(1), kMultiplexer);

    EXPECT_EQ(byId(session, methods::kCode_routing_unprogramRoute, calculated.routeId), 0);
    EXPECT_EQ(byId(session, methods::kCode_routing_unreserveRoute, calculated.routeId), 0);
    EXPECT_EQ(resetTerminal(session, kMultiplexer, 1), 0);
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}, {0, 0}}));
    EXPECT_EQ(byId(session, methods::kCode_routing_destroyRoute, calculated.routeId), 0);
    EXPECT_EQ(byId(session, methods::kCode_routing_programRoute, calculated.routeId),
              kInvalidArgument)
        << "destroyed";
}

// A route belongs to the session that calculated it: another session can neither reserve nor
// program it, and its releases of it do nothing.
TEST_F(RoutingMethodsTest, AnotherSessionsRouteIsNotItsToProgram)
{
    Session& owner = openRouted();
    Session& other = open();
    Calculated calculated = calculateGroup9(owner);
    ASSERT_EQ(calculated.status, 0);
    EXPECT_EQ(reserve(other, calculated.routeId).status, kInvalidArgument);
    EXPECT_EQ(byId(other, methods::kCode_routing_programRoute, calculated.routeId),
              kInvalidArgument);
    EXPECT_EQ(byId(other, methods::kCode_routing_destroyRoute, calculated.routeId), 0);
    EXPECT_EQ(reserve(owner, calculated.routeId).status, 0);
    EXPECT_EQ(byId(owner, methods::kCode_routing_programRoute, calculated.routeId), 0);
    EXPECT_EQ(multiplexerWrites(), (Writes{{0, 1}}));
}

// Short buffers report the needed count; counts the buffers or the topology cannot hold are
// refused before anything is read, calculated or written.
TEST_F(RoutingMethodsTest, ShortBuffersGiveTheNeededCountAndOversizedCountsAreRefused)
{
    Session& session = openRouted();
    Calculated none = calculateGroup9(session, 0);
    EXPECT_EQ(none.status, kBufferTooSmall);
    EXPECT_EQ(none.entries, 1u);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(byId(session, methods::kCode_routing_programRoute, 1), kInvalidArgument)
        << "the route found is not kept";

    Calculated calculated = calculateGroup9(session);
    ASSERT_EQ(calculated.status, 0);
    for (uint32_t capacity : {0u, 1u}) {
        SCOPED_TRACE(capacity);
        auto route = path(session, calculated.routeId, capacity);
        EXPECT_EQ(route.status, kBufferTooSmall);
        EXPECT_EQ(route.entries, 2u);
    }

    struct Case {
        const char* what;
        uint32_t seedCount, targetCount;
    };
    const Case cases[] = {
        {"seeds beyond the topology's terminals", 300, 1},
        {"terminals beyond the topology's terminals", 1, 300},
        {"every seed the record can name", 0xFFFFFFFFu, 1},
        {"every terminal the record can name", 1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(possibilities.memory.data(), 0xEE, possibilities.memory.size());
        Calculated refused = calculate(session, c.seedCount, c.targetCount, 4);
        EXPECT_EQ(refused.status, kInvalidArgument);
        EXPECT_EQ(refused.result, 0u);
        EXPECT_EQ(possibilities.memory.data()[0], 0xEE) << "nothing written";
    }
}

// The name needs room for its NUL; exactly the name and its NUL are written.
TEST_F(RoutingMethodsTest, TheTopographyNameNeedsRoomForItsNul)
{
    Session& session = openRouted();
    std::memset(name.data(), 0xEE, name.size());
    ASSERT_EQ(topographyName(session, 64), 0);
    std::string text(reinterpret_cast<const char*>(name.data()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(name.data()[text.size() + 1], 0xEE);
    std::memset(name.data(), 0xEE, name.size());
    EXPECT_EQ(topographyName(session, uint32_t(text.size())), kBufferTooSmall);
    EXPECT_EQ(name.data()[0], 0xEE);
    EXPECT_EQ(topographyName(session, uint32_t(text.size() + 1)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), text);
}

// A reset terminal is a route of its own, calculated for the caller.
TEST_F(RoutingMethodsTest, AResetTerminalRouteBelongsToItsSession)
{
    Session& session = openRouted();
    methods::routing_calculateResetTerminal_Input in{1, kMultiplexer, 1, 0};
    auto out = call<methods::routing_calculateResetTerminal_Output>(
        session, methods::kCode_routing_calculateResetTerminal, in);
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.routeId, 0u);
    auto route = path(session, out.routeId, 8);
    EXPECT_EQ(route.status, 0);
    EXPECT_GE(route.entries, 1u);
}

// A reset destroys the personality that owned the routing resources: a session that held a
// reserved route before it meets its own stale state, never the freed resources (the
// AddressSanitizer build runs this too), and a session opened after the reset routes again.
TEST_F(RoutingMethodsTest, AResetNeverLeavesARoutingSessionOnFreedResources)
{
    constexpr int32_t kStaleSession = static_cast<int32_t>(0xBFFA9179u);
    Session& session = openRouted();
    Calculated calculated = calculateGroup9(session);
    ASSERT_EQ(calculated.status, 0);
    uint32_t routeId = possibilities.at(0).routeId;
    ASSERT_EQ(reserve(session, routeId).status, 0);

    Session& other = open();
    ASSERT_EQ(call<methods::reset_Output>(other, methods::kCode_reset).status, 0);
    EXPECT_EQ(byId(session, methods::kCode_routing_programRoute, routeId), kStaleSession);
    EXPECT_EQ(path(session, routeId, 8).status, kStaleSession);
    EXPECT_EQ(calculateGroup9(session).status, kStaleSession);

    Session& fresh = open();
    EXPECT_EQ(calculateGroup9(fresh).status, 0);
}

// The session's notifier: only kind 0x80000000 makes one (-52002, which TOK sees as -51256,
// for any other), and destroying it tells the client.
TEST_F(RoutingMethodsTest, TheNotifierIsCreatedForItsKindOnly)
{
    Session& session = open();
    tokstub::UdpReceiver client;
    EXPECT_EQ(createNotifier(session, 1, client.port()), -51256);
    EXPECT_EQ(destroyNotifier(session, 1), 0);
    EXPECT_TRUE(client.empty());
    ASSERT_EQ(createNotifier(session, kNotifierKind, client.port()), 0);
    EXPECT_EQ(destroyNotifier(session, kNotifierKind), 0);
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value()) << "the notifier existed";
    uint64_t context = 0;
    std::memcpy(&context, closing->data(), 8);
    EXPECT_EQ(context, 0xC0FFEEu);
}

} // namespace
