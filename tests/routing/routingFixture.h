// Routing resources over the compiled topology with a recording programmer and an allocation
// helper that keeps the device's contract, for tests that drive routes through their states.
#ifndef ZQ_TEST_ROUTINGFIXTURE_H
#define ZQ_TEST_ROUTINGFIXTURE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "recordingProgrammer.h"
#include "zqryn/heronTriggerRouting_3a/routingResources.h"

// The device's block allocation contract: size 0 frees old; otherwise a fresh block or null, and
// old is freed only when a block is returned.
class TestAllocHelper {
public:
    static void* resize(void* old, uint64_t size, void* context);
    void failCall(uint64_t nth) { failAt_ = nth == 0 ? 0 : calls_ + nth; } // 1 = the next
    uint64_t calls() const { return calls_; }

private:
    uint64_t calls_ = 0;
    uint64_t failAt_ = 0;
};

// Reaches the state the routing code keeps to itself.
class InspectableResources : public heronTriggerRouting_3a::RoutingResources {
public:
    using heronTriggerRouting_3a::RoutingResources::RoutingResources;
    const zqryn::RouteInDB* record(uint32_t id) { return database_.find(id); }
    const zqryn::EdgeRuntime& edge(uint32_t index) const { return edgeRuntime_[index]; }
    uint32_t indexOf(const zqryn::EdgeRuntime* edge) const
    {
        return static_cast<uint32_t>(edge - edgeRuntime_);
    }
    uint64_t routeCount() const { return database_.count(); }
};

zqryn::RouteCalculationSeedBase seed(uint32_t id, uint32_t startDistance = 0,
                                     uint8_t inversion = 0);

// A possibility without its route id.
struct Possibility {
    uint32_t end;
    uint32_t cost;
    int32_t seedIndex;
    uint8_t parity;
    bool operator==(const Possibility& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const Possibility& possibility);

struct Calculation {
    uint32_t result = 0;
    int64_t code = 0;
    std::vector<uint32_t> ids;
    std::vector<Possibility> possibilities;
};

struct Reservation {
    int64_t code = 0;
    std::vector<std::pair<uint64_t, uint32_t>> conflicts; // {owner, route id}
};

class RoutingTest : public TokTest {
protected:
    static constexpr uint64_t kOwner = 0x5E55100000000001ull;

    void SetUp() override;
    void TearDown() override;
    void destroyResources();

    Calculation calculate(const std::vector<zqryn::RouteCalculationSeedBase>& seeds,
                          const std::vector<uint32_t>& targets, uint32_t option = 0,
                          uint64_t owner = kOwner);
    // The one route from a seed at distance 0 to a target.
    uint32_t route(uint32_t from, uint32_t to, uint64_t owner = kOwner, uint32_t option = 0);
    std::vector<uint32_t> path(uint32_t id);
    std::vector<uint32_t> hopEdges(uint32_t id); // edge indices
    Reservation reserve(uint32_t id);
    int64_t program(uint32_t id);
    int64_t resetTerminal(uint32_t terminalId, uint32_t mode);
    uint32_t state(uint32_t id) { return resources->getRouteState(id); }
    // Where the last helper call's code was recorded.
    void keepPlace(const nZQVELDS100::tStatusLong& status)
    {
        lastFile = status.file;
        lastLine = status.line;
    }
    std::string lastFile;
    uint64_t lastLine = 0;

    RecordingProgrammer programmer;
    TestAllocHelper helper;
    InspectableResources* resources = nullptr;
};

#endif
