/*
 * Backs routing tests with sessions that share one resources manager, and with user buffers
 * prefilled with a marker byte so that writes show. SetUp builds the manager and open adds
 * sessions to it, so both must run before calculate, reserve or program. Results travel through a
 * UserRecords buffer and a status, which the helpers reduce to plain ids and codes. The programmed
 * helper chains route, reserve and program, and each step needs the id from the first.
 */
#include "sessionFixture.h"

using nZQVELDS100::tStatus;
using zqryn::RouteCalculationSeedBase;
using zqryn::RouteConflict;
using zqryn::RoutePossibilityBase;

// A zero size still allocates one byte, while the buffer is told the real size of 0. Members
// initialise in declaration order, so caller_, memory_ and status_ exist before buffer_ uses them,
// and buffer_ before wrapper_.
UserRecords::UserRecords(size_t bytes)
    : memory_(bytes == 0 ? 1 : bytes), buffer_(caller_, memory_.address(), bytes, status_),
      wrapper_(buffer_)
{
    std::memset(memory_.data(), kUntouched, memory_.size());
}

bool UserRecords::untouched()
{
    for (size_t i = 0; i < memory_.size(); ++i) {
        if (memory_.data()[i] != kUntouched) {
            return false;
        }
    }
    return true;
}

std::vector<uint32_t> InspectableSession::ownedIds() const
{
    std::vector<uint32_t> ids;
    for (uint64_t i = 0; i < routeIds_.size(); ++i) {
        ids.push_back(routeIds_[i]);
    }
    return ids;
}

void RoutingSessionTest::SetUp()
{
    RoutingTest::SetUp();
    tStatus status;
    manager = std::make_unique<zqryn::RoutingResourcesManager>(status);
    ASSERT_EQ(status.code, 0);
}

void RoutingSessionTest::TearDown()
{
    // Sessions were constructed on *manager, so they are destroyed while it still exists.
    sessions.clear();
    manager->clearRoutingResources();
    manager.reset();
    RoutingTest::TearDown();
}

InspectableSession& RoutingSessionTest::open()
{
    tStatus status;
    // Each session is held by pointer, so returned references survive growth of the vector.
    sessions.push_back(std::make_unique<InspectableSession>(*manager, status));
    EXPECT_EQ(status.code, 0);
    return *sessions.back();
}

void RoutingSessionTest::close(InspectableSession& session)
{
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->get() == &session) {
            // Erasing destroys the session and invalidates the iterator, so the loop must end
            // here. The caller's reference dangles afterwards.
            sessions.erase(it);
            return;
        }
    }
}

SessionCalculation RoutingSessionTest::calculate(InspectableSession& session, uint32_t from,
                                                 uint32_t to, uint32_t capacity, uint32_t option,
                                                 uint64_t owner)
{
    UserRecords out(capacity * sizeof(RoutePossibilityBase));
    const RouteCalculationSeedBase seeds[] = {seed(from)};
    const uint32_t targets[] = {to};
    SessionCalculation calculation;
    // The count goes in as the capacity, matching the buffer size, and on code 0 is read back as
    // the number of records to decode.
    calculation.count = capacity;
    tStatus status;
    calculation.result = session.calculateRoute(owner, seeds, 1, targets, 1, option, out.wrapper(),
                                                &calculation.count, status);
    calculation.code = status.code;
    if (status.code == 0) {
        for (uint32_t i = 0; i < calculation.count; ++i) {
            calculation.ids.push_back(out.at<RoutePossibilityBase>(i).routeId);
        }
    }
    return calculation;
}

uint32_t RoutingSessionTest::route(InspectableSession& session, uint32_t from, uint32_t to,
                                   uint64_t owner, uint32_t option)
{
    SessionCalculation calculation = calculate(session, from, to, 4, option, owner);
    EXPECT_EQ(calculation.code, 0);
    EXPECT_EQ(calculation.ids.size(), 1u) << from << " to " << to;
    // Zero stands for no route, which keeps an empty list from being indexed.
    return calculation.ids.empty() ? 0 : calculation.ids[0];
}

int64_t RoutingSessionTest::reserve(InspectableSession& session, uint32_t id)
{
    UserRecords conflicts(4 * sizeof(RouteConflict));
    uint32_t count = 4;
    tStatus status;
    session.reserveRoute(id, conflicts.wrapper(), &count, status);
    return status.code;
}

int64_t RoutingSessionTest::program(InspectableSession& session, uint32_t id)
{
    tStatus status;
    session.programRoute(id, status);
    return status.code;
}

uint32_t RoutingSessionTest::programmed(InspectableSession& session, uint32_t from, uint32_t to,
                                        uint64_t owner)
{
    uint32_t id = route(session, from, to, owner);
    EXPECT_EQ(reserve(session, id), 0);
    EXPECT_EQ(program(session, id), 0);
    return id;
}
