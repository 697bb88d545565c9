// Routing sessions and the resources manager: binding, clearing for good, route ownership, the
// sizes the caller gives against its user buffers, close and demotion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sessionFixture.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqryn::RouteCalculationSeedBase;
using zqryn::RouteConflict;
using zqryn::RoutePossibilityBase;
using Writes = std::vector<ProgrammerCall>;

// An array rather than a pointer, so that sizeof gives the 22 characters plus the terminating NUL,
// 23 bytes. The tests of the name buffer depend on this.
constexpr const char kTopographyName[] = "heronTriggerRouting_3a";
constexpr const char kSource[] = "zqryn/kernel-interface/RoutingSessionBase";

// What an operation reported: its code and where it was recorded.
struct Reported {
    int64_t code;
    std::string file;
    uint64_t line;
};

// Copies the file name into a string, so the result does not depend on the local status of the
// caller. The name must not be null even when the code is 0, as a string cannot be built from a
// null pointer.
Reported reported(const tStatusLong& status)
{
    return {status.code, status.file, status.line};
}

// Every routing operation that reports, called on a session, with the line of the session's
// source that refuses it while the session is unbound.
struct Operation {
    const char* name;
    // A plain function pointer: the operations below are free functions which differ only in the
    // call they make, with arguments that would be acceptable on a bound session as far as buffer
    // sizes go.
    Reported (*call)(InspectableSession& session);
    uint64_t unboundLine;
};

// The count of 1 matches a buffer of exactly one record. A larger count would be refused for its
// size, and the tests could not tell that from a refusal for being unbound.
Reported calculateOn(InspectableSession& session)
{
    UserRecords out(sizeof(RoutePossibilityBase));
    const RouteCalculationSeedBase seeds[] = {seed(143)};
    const uint32_t targets[] = {47};
    uint32_t count = 1;
    tStatusLong status;
    // The result is 0 both for a refused call and for a route that was found; 1 is returned for a
    // blocked search.
    EXPECT_EQ(session.calculateRoute(1, seeds, 1, targets, 1, 0, out.wrapper(), &count, status),
              0u);
    return reported(status);
}

Reported calculateFromBuffersOn(InspectableSession& session)
{
    UserRecords seeds(sizeof(RouteCalculationSeedBase));
    seeds.put(std::vector<RouteCalculationSeedBase>{seed(143)});
    UserRecords targets(sizeof(uint32_t));
    targets.put(std::vector<uint32_t>{47});
    UserRecords out(sizeof(RoutePossibilityBase));
    uint32_t count = 1;
    tStatusLong status;
    session.calculateRoute(1, seeds.wrapper(), 1, targets.wrapper(), 1, 0, out.wrapper(), &count,
                           status);
    return reported(status);
}

// Route id 1 need not belong to the session. The tests that use this function expect the binding
// to be checked before the owner.
Reported reserveOn(InspectableSession& session)
{
    UserRecords conflicts(sizeof(RouteConflict));
    uint32_t count = 1;
    tStatusLong status;
    session.reserveRoute(1, conflicts.wrapper(), &count, status);
    return reported(status);
}

Reported programOn(InspectableSession& session)
{
    tStatusLong status;
    session.programRoute(1, status);
    return reported(status);
}

Reported resetOn(InspectableSession& session)
{
    tStatusLong status;
    session.resetTerminal(221, 0, status);
    return reported(status);
}

Reported calculateResetOn(InspectableSession& session)
{
    tStatusLong status;
    session.calculateResetTerminal(1, 221, 0, status);
    return reported(status);
}

// Room for eight ids, with the count and the buffer in agreement.
Reported pathOn(InspectableSession& session)
{
    UserRecords path(8 * sizeof(uint32_t));
    uint32_t count = 8;
    tStatusLong status;
    session.getRouteTerminalPath(1, path.wrapper(), &count, status);
    return reported(status);
}

// 64 bytes are more than the 23 that the name needs, so a bound session succeeds.
Reported nameOn(InspectableSession& session)
{
    UserRecords name(64);
    tStatusLong status;
    session.getTopographyName(name.wrapper(), status);
    return reported(status);
}

// Shared by the tests of unbound, cleared and badly constructed sessions. Unprogramming,
// unreserving and destroying are not listed, because they take no status and have nothing to
// report.
const Operation kOperations[] = {
    {"calculateRoute", calculateOn, 150},
    {"calculateRoute from user buffers", calculateFromBuffersOn, 98},
    {"reserveRoute", reserveOn, 250},
    {"programRoute", programOn, 290},
    {"resetTerminal", resetOn, 337},
    {"calculateResetTerminal", calculateResetOn, 350},
    {"getRouteTerminalPath", pathOn, 368},
    {"getTopographyName", nameOn, 404},
};

// One session is opened before the manager has resources to give and one after. Binding must reach
// the session that already exists, and opening must bind the new one at once.
TEST_F(RoutingSessionTest, UnboundSessionsRefuseUntilTheManagerBindsThem)
{
    InspectableSession& early = open();
    EXPECT_EQ(early.queryVersion(), 1u);
    for (const Operation& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        Reported refusal = operation.call(early);
        EXPECT_EQ(refusal.code, -52020);
        EXPECT_EQ(refusal.file, kSource);
        EXPECT_EQ(refusal.line, operation.unboundLine);
    }
    // The refusals come before any effect: the hardware is not called, no user memory is written
    // and no route is made.
    EXPECT_TRUE(programmer.calls.empty());
    EXPECT_EQ(tokstub::userCopyCounts().outbound, 0u);
    EXPECT_EQ(resources->routeCount(), 0u);

    bind();
    InspectableSession& late = open(); // bound as it registers
    for (InspectableSession* session : {&early, &late}) {
        // Both sessions calculate the same route without getting in each other's way, since a
        // calculated route holds no edge.
        EXPECT_EQ(calculateOn(*session).code, 0);
        EXPECT_EQ(nameOn(*session).code, 0);
    }
}

// A clear destroys the routes of the open sessions and unbinds those sessions permanently. Binding
// the manager again serves sessions opened afterwards, while the old ones go on refusing.
TEST_F(RoutingSessionTest, ClearedSessionStaysUnboundForGoodWhileANewerOneIsBound)
{
    bind();
    InspectableSession& older = open();
    InspectableSession& newer = open();
    programmed(older, 143, 47);
    programmed(newer, 143, 54);
    // A route that was never programmed is added to show that the clear removes it too, without a
    // write.
    route(newer, 27, 221);
    programmer.clear();

    manager->clearRoutingResources();
    // Sessions are linked at the front: the newer one is cleared first.
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 519, 0), programCall(1, 512, 0)}));
    EXPECT_EQ(resources->routeCount(), 0u) << "a clear destroys, it does not only unprogram";
    EXPECT_TRUE(older.ownedIds().empty());
    EXPECT_TRUE(newer.ownedIds().empty());

    bind();
    InspectableSession& opened = open();
    // The old sessions are tested after the second bind, when resources are available again, so
    // the refusal can only come from their having been cleared.
    for (const Operation& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(operation.call(older).code, -52020);
        EXPECT_EQ(operation.call(newer).code, -52020);
    }
    EXPECT_EQ(calculateOn(opened).code, 0);
    EXPECT_EQ(opened.ownedIds().size(), 1u);
}

// The count goes in as the number of records the buffer can take and comes back as the number
// written. The session takes ownership of the routes in the order of the records.
TEST_F(RoutingSessionTest, PossibilitiesAreWrittenAndTheirRoutesOwned)
{
    bind();
    InspectableSession& session = open();
    // Room for three records where two routes are found. A record has 20 bytes, so the bytes from
    // 40 to 59 belong to the third one and must keep their fill value.
    UserRecords out(3 * sizeof(RoutePossibilityBase));
    const RouteCalculationSeedBase seeds[] = {seed(143)};
    const uint32_t targets[] = {47, 111};
    uint32_t count = 3;
    tStatus status;
    EXPECT_EQ(
        session.calculateRoute(kOwner, seeds, 1, targets, 2, 0, out.wrapper(), &count, status), 0u);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(count, 2u);
    std::vector<uint32_t> ends{out.at<RoutePossibilityBase>(0).endTerminalId,
                               out.at<RoutePossibilityBase>(1).endTerminalId};
    EXPECT_EQ(ends, (std::vector<uint32_t>{47, 111}));
    uint32_t first = out.at<RoutePossibilityBase>(0).routeId;
    uint32_t second = out.at<RoutePossibilityBase>(1).routeId;
    EXPECT_EQ(session.ownedIds(), (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(std::vector<uint8_t>(out.data() + 40, out.data() + 60),
              std::vector<uint8_t>(20, kUntouched))
        << "only the records found are written";

    // A search that is blocked returns 1 with no possibility.
    SessionCalculation blocked = calculate(session, 143, 1);
    // A blocked search is not an error. The code stays 0, and the result of 1 together with a
    // count of 0 tells the caller that nothing was found.
    EXPECT_EQ(blocked.code, 0);
    EXPECT_EQ(blocked.count, 0u);
    EXPECT_EQ(blocked.result, 1u);
    EXPECT_EQ(session.ownedIds().size(), 2u);
}

// Separates two kinds of refusal. A capacity that is too small is noticed after the search, which
// reports the number needed and destroys its routes; a capacity that does not fit the buffer is
// noticed beforehand and leaves the count as it was.
TEST_F(RoutingSessionTest, TooFewPossibilityRecordsDestroyTheRoutesFound)
{
    bind();
    InspectableSession& session = open();
    struct Case {
        const char* name;
        uint32_t capacity;
        size_t bufferBytes;
        int64_t code;
        uint32_t count;
    };
    // One record needs 20 bytes, so 19 are one short. The last row would need 0xFFFFFFFF * 20 =
    // 85899345900 bytes, more than 32 bits can hold. In the second row the large buffer does not
    // help, because the capacity given is what counts.
    const Case cases[] = {
        {"capacity 0", 0, 0, -52019, 1},
        {"capacity 0 in a large buffer", 0, 100, -52019, 1},
        // A capacity the buffer cannot hold is refused before anything is calculated.
        {"capacity beyond the buffer", 1, 19, -52005, 1},
        {"capacity far beyond the buffer", 0xFFFFFFFF, 20, -52005, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserRecords out(c.bufferBytes);
        const RouteCalculationSeedBase seeds[] = {seed(143)};
        const uint32_t targets[] = {47};
        uint32_t count = c.capacity;
        tStatus status;
        // The copy counter runs on from row to row, so its value is taken before each call and
        // compared afterwards.
        auto before = tokstub::userCopyCounts().outbound;
        EXPECT_EQ(
            session.calculateRoute(kOwner, seeds, 1, targets, 1, 0, out.wrapper(), &count, status),
            0u);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(count, c.count);
        // The caller never learned the ids, so a route left behind could not be released by it.
        EXPECT_EQ(resources->routeCount(), 0u);
        EXPECT_TRUE(session.ownedIds().empty());
        EXPECT_EQ(tokstub::userCopyCounts().outbound, before);
        EXPECT_TRUE(out.untouched());
    }
    EXPECT_TRUE(programmer.calls.empty());
}

// The search succeeds and the copy to the user buffer fails. By then the route exists, so it has
// to be destroyed and must not stay in the session's list.
TEST_F(RoutingSessionTest, FailedPossibilityWriteDestroysTheRoutes)
{
    bind();
    InspectableSession& session = open();
    tokstub::failUserCopy(1);
    SessionCalculation failed = calculate(session, 143, 47);
    EXPECT_EQ(failed.code, -52005);
    EXPECT_EQ(failed.result, 0u);
    EXPECT_EQ(resources->routeCount(), 0u);
    EXPECT_TRUE(session.ownedIds().empty());
}

// Makes the first allocation fail, then the second, and so on until a calculation gets through.
// Every point of failure on the way must leave neither a route in the resources nor an id in the
// session.
TEST_F(RoutingSessionTest, AllocationFailureDuringACalculationLeavesNoRouteAndNoId)
{
    bind();
    for (uint64_t nth = 1;; ++nth) {
        // Ends the loop if the calculation fails however late the failure is set.
        ASSERT_LT(nth, 200u) << "the calculation never succeeded";
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
        // A new session for each round, opened before the failure is set, so that allocations made
        // by opening are not the ones hit and no storage grown in an earlier round is reused.
        InspectableSession& session = open();
        tokstub::failAllocation(nth);
        SessionCalculation calculation = calculate(session, 143, 47);
        // Turns the failure off again. After a successful round it has not been used up and would
        // otherwise hit a later allocation.
        tokstub::failAllocation(0);
        if (calculation.code == 0) {
            EXPECT_EQ(session.ownedIds(), calculation.ids);
            EXPECT_EQ(resources->routeCount(), 1u);
            // Success at the first attempt would mean that no failure had been tested.
            EXPECT_GT(nth, 1u) << "the calculation allocates";
            break;
        }
        EXPECT_EQ(calculation.code, -52000);
        EXPECT_EQ(resources->routeCount(), 0u);
        EXPECT_TRUE(session.ownedIds().empty());
        close(session);
    }
}

TEST_F(RoutingSessionTest, SeedsAndTargetsFromUserBuffers)
{
    bind();
    InspectableSession& session = open();
    // Seventeen seeds take more than the session's sixteen slots; the last of equal seeds wins.
    std::vector<RouteCalculationSeedBase> seedRecords(16, seed(144, 500));
    seedRecords.push_back(seed(143));
    UserRecords seeds(seedRecords.size() * sizeof(RouteCalculationSeedBase));
    seeds.put(seedRecords);
    UserRecords targets(sizeof(uint32_t));
    targets.put(std::vector<uint32_t>{47});
    UserRecords out(sizeof(RoutePossibilityBase));
    uint32_t count = 1;
    tStatus status;
    session.calculateRoute(kOwner, seeds.wrapper(), 17, targets.wrapper(), 1, 0, out.wrapper(),
                           &count, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(count, 1u);
    // Index 16 is the seventeenth record, the one for id 143. The seeds beyond the sixteenth were
    // therefore read and numbered correctly.
    EXPECT_EQ(out.at<RoutePossibilityBase>(0).seedIndex, 16);
    EXPECT_EQ(out.at<RoutePossibilityBase>(0).endTerminalId, 47u);

    struct Case {
        const char* name;
        uint32_t seedCount, targetCount;
    };
    // The seed buffer holds 17 records and the target buffer one, so each count in the first two
    // rows is one too high.
    const Case cases[] = {
        {"seed count beyond its buffer", 18, 1},
        {"target count beyond its buffer", 1, 2},
        {"seed count beyond the topology", 261, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are taken anew for every row, to show that a count is refused before a
        // single byte is copied in either direction.
        auto before = tokstub::userCopyCounts();
        // The output has room for its one record, so the refusal must come from the seed or target
        // count.
        uint32_t capacity = 1;
        tStatus refused;
        session.calculateRoute(kOwner, seeds.wrapper(), c.seedCount, targets.wrapper(),
                               c.targetCount, 0, out.wrapper(), &capacity, refused);
        EXPECT_EQ(refused.code, -52005);
        EXPECT_EQ(tokstub::userCopyCounts().inbound, before.inbound) << "nothing is read";
        EXPECT_EQ(tokstub::userCopyCounts().outbound, before.outbound);
    }
    EXPECT_EQ(resources->routeCount(), 1u);
}

// Two sessions share the resources, but a route obeys only the session that calculated it. Another
// session gets -52005, the same code as for an id that does not exist.
TEST_F(RoutingSessionTest, OnlyTheOwnerReservesProgramsOrReleasesARoute)
{
    bind();
    InspectableSession& owner = open();
    InspectableSession& other = open();
    uint32_t id = route(owner, 143, 47);
    programmer.clear();

    EXPECT_EQ(reserve(other, id), -52005);
    EXPECT_EQ(state(id), zqryn::kRouteCalculated);
    ASSERT_EQ(reserve(owner, id), 0);
    EXPECT_EQ(program(other, id), -52005);
    EXPECT_EQ(state(id), zqryn::kRouteReserved);
    EXPECT_TRUE(programmer.calls.empty()) << "nothing is written";

    ASSERT_EQ(program(owner, id), 0);
    // These calls cannot report a refusal. That the route is still programmed after all three
    // shows that they had no effect.
    other.unprogramRoute(id);
    other.unreserveRoute(id);
    other.destroyRoute(id);
    EXPECT_EQ(state(id), zqryn::kRouteProgrammed);
    // The same operations work for the owner and take the route down one state at a time.
    owner.unprogramRoute(id);
    EXPECT_EQ(state(id), zqryn::kRouteReserved);
    owner.unreserveRoute(id);
    EXPECT_EQ(state(id), zqryn::kRouteCalculated);

    // Any route's path may be read; destroying forgets the id, which then belongs to no one.
    UserRecords path(2 * sizeof(uint32_t));
    uint32_t count = 2;
    tStatus status;
    other.getRouteTerminalPath(id, path.wrapper(), &count, status);
    EXPECT_EQ(status.code, 0);
    owner.destroyRoute(id);
    EXPECT_EQ(state(id), 0u);
    EXPECT_TRUE(owner.ownedIds().empty());
    // The id is unknown to its former owner as well, so the code is the one for a route that is
    // not owned.
    EXPECT_EQ(program(owner, id), -52005);
}

// Two routes of the holder, with owners 11 and 22, occupy id 47, and a route from 144 runs into
// both. The caller has room for one record and gets the first conflict; the second is dropped
// without a different code.
TEST_F(RoutingSessionTest, ConflictsAreCutToTheCallersCount)
{
    bind();
    InspectableSession& holder = open();
    InspectableSession& blocked = open();
    uint32_t reservedFirst = route(holder, 143, 47, 11);
    ASSERT_EQ(reserve(holder, reservedFirst), 0);
    programmed(holder, 143, 47, 22);
    // The option is needed for the search to return a route to a terminal that is already held.
    uint32_t id = route(blocked, 144, 47, 33, zqryn::kOptionUseUnavailableEdges);

    UserRecords one(sizeof(RouteConflict));
    uint32_t count = 1;
    tStatus status;
    blocked.reserveRoute(id, one.wrapper(), &count, status);
    EXPECT_EQ(status.code, -89137);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(one.at<RouteConflict>(0).owner, 11u);
    EXPECT_EQ(one.at<RouteConflict>(0).routeId, reservedFirst);

    struct Case {
        const char* name;
        size_t bytes;
        uint32_t count;
        bool failCopy;
        int64_t code;
        uint32_t countAfter;
    };
    // A conflict record has 16 bytes, so two need 32 and 31 are refused before the reservation is
    // tried, with the count left alone. In the other rows the conflict itself is reported, and a
    // count of 0 says that no record was delivered, even when the copy failed.
    const Case cases[] = {
        {"no conflict records asked for", 0, 0, false, -89137, 0},
        {"the conflict write fails", 64, 4, true, -89137, 0},
        {"count beyond the buffer", 31, 2, false, -52005, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserRecords conflicts(c.bytes);
        if (c.failCopy) {
            tokstub::failUserCopy(1);
        }
        uint32_t asked = c.count;
        tStatus refused;
        blocked.reserveRoute(id, conflicts.wrapper(), &asked, refused);
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(asked, c.countAfter);
        EXPECT_TRUE(conflicts.untouched());
        // The route must remain calculated after each refusal, or the next row would be refused
        // for its state instead.
        EXPECT_EQ(state(id), zqryn::kRouteCalculated);
    }
}

// The path 143, 47 takes two entries, 8 bytes. The last two rows both end with a count of 2 for
// different reasons: in one it is the size needed, raised from 1, in the other it is the caller's
// own value, left unchanged.
TEST_F(RoutingSessionTest, TerminalPathAgainstTheCallersCountAndBuffer)
{
    bind();
    InspectableSession& session = open();
    uint32_t id = route(session, 143, 47); // 143 to 47 in one hop
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t count;
        int64_t code;
        uint32_t countAfter;
        std::vector<uint32_t> written;
    };
    const Case cases[] = {
        {"exact", 8, 2, 0, 2, {143, 47}},
        {"larger", 16, 4, 0, 2, {143, 47}},
        {"one entry short", 4, 1, -52019, 2, {}},
        {"count beyond the buffer", 7, 2, -52005, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserRecords path(c.bytes);
        uint32_t count = c.count;
        tStatus status;
        session.getRouteTerminalPath(id, path.wrapper(), &count, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(count, c.countAfter);
        // A refused call must not write part of the path, so the whole buffer is checked.
        if (c.written.empty()) {
            EXPECT_TRUE(path.untouched());
        } else {
            EXPECT_EQ(std::vector<uint32_t>({path.at<uint32_t>(0), path.at<uint32_t>(1)}),
                      c.written);
        }
    }
    UserRecords path(16);
    uint32_t count = 4;
    tStatus unknown;
    // The buffer has room for the four entries asked for, so the refusal can only come from the
    // id.
    session.getRouteTerminalPath(id + 100, path.wrapper(), &count, unknown);
    EXPECT_EQ(unknown.code, -52005);
}

// The name has 22 characters, so 22 bytes are refused and 23 are just enough. With 40 bytes, the
// 17 behind the NUL must keep their fill value: the copy covers the name and not the whole buffer.
TEST_F(RoutingSessionTest, TopographyNameNeedsRoomForItsNul)
{
    bind();
    InspectableSession& session = open();
    struct Case {
        size_t bytes;
        int64_t code;
    };
    for (const Case& c : {Case{22, -52019}, Case{23, 0}, Case{40, 0}}) {
        SCOPED_TRACE(c.bytes);
        UserRecords name(c.bytes);
        tStatus status;
        session.getTopographyName(name.wrapper(), status);
        EXPECT_EQ(status.code, c.code);
        if (c.code != 0) {
            EXPECT_TRUE(name.untouched());
            continue;
        }
        // The comparison includes the NUL, because sizeof counts it.
        EXPECT_EQ(std::memcmp(name.data(), kTopographyName, sizeof(kTopographyName)), 0);
        for (size_t i = sizeof(kTopographyName); i < c.bytes; ++i) {
            EXPECT_EQ(name.data()[i], kUntouched) << "byte " << i;
        }
    }
}

// The refusals of a bound session, each recorded at its own line of the session's source.
TEST_F(RoutingSessionTest, BoundRefusalsRecordTheirLines)
{
    bind();
    InspectableSession& session = open();
    uint32_t id = route(session, 143, 47);
    ASSERT_NE(id, 0u);
    struct Case {
        const char* name;
        // The functions capture nothing and so convert to plain pointers. The session and the id
        // of a route it owns are passed in instead; adding 100 to that id gives one that the
        // session does not own.
        Reported (*call)(InspectableSession& session, uint32_t id);
        int64_t code;
        uint64_t line;
    };
    const Case cases[] = {
        {"no room for the routes found",
         [](InspectableSession& s, uint32_t) {
             UserRecords out(0);
             const RouteCalculationSeedBase seeds[] = {seed(143)};
             const uint32_t targets[] = {47};
             // No records in an empty buffer is a consistent request. It passes the check of the
             // buffer size and is refused only once the search has found a route.
             uint32_t count = 0;
             tStatusLong status;
             s.calculateRoute(kOwner, seeds, 1, targets, 1, 0, out.wrapper(), &count, status);
             return reported(status);
         },
         -52019, 190},
        {"reserve of a route not owned",
         [](InspectableSession& s, uint32_t owned) {
             UserRecords conflicts(sizeof(RouteConflict));
             uint32_t count = 1;
             tStatusLong status;
             s.reserveRoute(owned + 100, conflicts.wrapper(), &count, status);
             return reported(status);
         },
         -52005, 260},
        {"program of a route not owned",
         [](InspectableSession& s, uint32_t owned) {
             tStatusLong status;
             s.programRoute(owned + 100, status);
             return reported(status);
         },
         -52005, 296},
        {"terminal path longer than the count",
         [](InspectableSession& s, uint32_t owned) {
             UserRecords path(4);
             // One entry fits into 4 bytes, so the size check passes here too and the refusal is
             // about the length of the path.
             uint32_t count = 1;
             tStatusLong status;
             s.getRouteTerminalPath(owned, path.wrapper(), &count, status);
             return reported(status);
         },
         -52019, 388},
        {"name buffer no larger than the name",
         [](InspectableSession& s, uint32_t) {
             // One byte less than the name with its NUL, 22 in all.
             UserRecords name(sizeof(kTopographyName) - 1);
             tStatusLong status;
             s.getTopographyName(name.wrapper(), status);
             return reported(status);
         },
         -52019, 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reported refusal = c.call(session, id);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.file, kSource);
        EXPECT_EQ(refusal.line, c.line);
    }
}

// Closing walks the routes backwards, so the default for 54 is written before the one for 47. The
// route to 189 was never programmed and goes without a write. The second session shows that a
// close leaves the routes of others alone.
TEST_F(RoutingSessionTest, CloseDestroysRoutesNewestFirstWritingTheDefaultsOfProgrammedOnes)
{
    bind();
    InspectableSession& session = open();
    InspectableSession& bystander = open();
    programmed(session, 143, 47);
    route(session, 143, 189);
    programmed(session, 143, 54);
    uint32_t kept = programmed(bystander, 27, 221);
    programmer.clear();

    close(session);
    EXPECT_EQ(programmer.writes(), (Writes{programCall(1, 519, 0), programCall(1, 512, 0)}));
    EXPECT_EQ(resources->routeCount(), 1u);
    EXPECT_EQ(state(kept), zqryn::kRouteProgrammed);

    // The manager no longer reaches the closed session.
    manager->clearRoutingResources();
    // The one route destroyed here is the bystander's, which the close had left programmed.
    EXPECT_EQ(resources->routeCount(), 0u);
}

// A reset route is owned like any other. Once reserved it drives id 221 itself, which is why the
// direct reset of that terminal is then refused with -89127.
TEST_F(RoutingSessionTest, ResetRoutesAreOwnedAndResetsForwarded)
{
    bind();
    InspectableSession& session = open();
    tStatus status;
    uint32_t id = session.calculateResetTerminal(kOwner, 221, 0, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(session.ownedIds(), (std::vector<uint32_t>{id}));
    EXPECT_EQ(reserve(session, id), 0);

    tStatus driven;
    session.resetTerminal(221, 0, driven);
    EXPECT_EQ(driven.code, -89127);
    tStatus unknown;
    EXPECT_EQ(session.calculateResetTerminal(kOwner, 0, 0, unknown), 0u);
    EXPECT_EQ(unknown.code, -52005);
    // The refused calculation returned id 0, which must not be added to the list.
    EXPECT_EQ(session.ownedIds().size(), 1u);
}

// Passes a status that already holds an error to one operation after another. Each must return
// without looking at its arguments, so that the first error of a sequence of calls is the one the
// caller sees at the end.
TEST_F(RoutingSessionTest, FailedStatusMakesEveryOperationANoOp)
{
    bind();
    InspectableSession& session = open();
    uint32_t id = route(session, 143, 47);
    UserRecords buffer(64);
    uint32_t count = 2;
    tStatus status;
    ZQ_SET_CODE(status, -52007);
    // Null seeds and zero counts would be refused on a good status. That the code is still -52007
    // shows they were not examined.
    session.calculateRoute(kOwner, nullptr, 0, nullptr, 0, 0, buffer.wrapper(), &count, status);
    session.reserveRoute(id, buffer.wrapper(), &count, status);
    session.programRoute(id, status);
    session.resetTerminal(47, 0, status);
    session.calculateResetTerminal(kOwner, 221, 0, status);
    session.getRouteTerminalPath(id, buffer.wrapper(), &count, status);
    session.getTopographyName(buffer.wrapper(), status);
    EXPECT_EQ(status.code, -52007);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(state(id), zqryn::kRouteCalculated);
    EXPECT_EQ(resources->routeCount(), 1u);
    EXPECT_TRUE(programmer.calls.empty());
}

// A session without its mutex must not get into the manager's list, where a later bind or clear
// would come across it.
TEST_F(RoutingSessionTest, SessionWhoseConstructionFailedIsNeverRegistered)
{
    bind();
    tokstub::failMutexCreation(1);
    tStatus status;
    InspectableSession broken(*manager, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.queryVersion(), 1u);
    for (const Operation& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        // Code 0 is expected here, where a sound but unbound session reports -52020. The failure
        // was already reported by the constructor's status.
        EXPECT_EQ(operation.call(broken).code, 0) << "does nothing, reports nothing";
    }
    EXPECT_EQ(resources->routeCount(), 0u);
    // The broken session is still in scope while the manager clears and binds, so both would run
    // into it if it had been linked.
    manager->clearRoutingResources();
    bind();
}

// Adds what is needed to read a notification: a context value that can be recognised in the
// datagram and a reader for 32-bit fields.
class RoutingSessionDemotionTest : public RoutingSessionTest {
protected:
    static constexpr uint64_t kContext = 0xC0FFEE0012345678ull;

    // Copies the bytes because the offset need not be aligned for a 32-bit read. The offset is not
    // checked, so the caller has to make sure that four bytes follow it.
    static uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset)
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, sizeof(value));
        return value;
    }
};

// A clear demotes the sessions it unbinds. Of the two open here one has a notifier, so exactly one
// datagram may arrive.
TEST_F(RoutingSessionDemotionTest, OneEmptyNotificationOnlyWhenTheNotifierExists)
{
    tokstub::UdpReceiver client;
    bind();
    InspectableSession& notified = open();
    InspectableSession& silent = open();
    tStatus status;
    notified.createNotifier(nZQVELD000::tIONotifierParams{kContext, client.port()}, status);
    ASSERT_EQ(status.code, 0);
    programmed(notified, 143, 47);

    manager->clearRoutingResources();
    auto datagram = client.receive();
    ASSERT_TRUE(datagram.has_value());
    // Asserted before any field is read, since the reads below rely on the length.
    ASSERT_EQ(datagram->size(), 48u);
    uint64_t context = 0;
    std::memcpy(&context, datagram->data(), sizeof(context));
    EXPECT_EQ(context, kContext);
    EXPECT_EQ(u32At(*datagram, 8), 0u) << "no payload";
    EXPECT_TRUE(client.empty()) << "one datagram for the one session with a notifier";
    auto sends = tokstub::socketSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].messageType, 1u);
    EXPECT_EQ(sends[0].port, client.port());

    // A session already cleared is not demoted again; the base session never notifies.
    manager->clearRoutingResources();
    // Calls the demotion directly on the session without a notifier, which must stay silent.
    silent.demoteSession();
    EXPECT_TRUE(client.empty());

    // Closing sends the notifier's closing datagram and nothing else.
    close(notified);
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(tokstub::socketSends().back().messageType, 2u);
    EXPECT_TRUE(client.empty());
    // Two sends over the whole test, one for the demotion and one for the close. The second clear
    // and the silent session therefore added none.
    EXPECT_EQ(tokstub::socketSends().size(), 2u);
}

} // namespace
