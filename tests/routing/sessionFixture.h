// Routing sessions over the fixture's resources with the device's manager, and user buffers
// over the stand-in's user memory.
#ifndef ZQ_TEST_SESSIONFIXTURE_H
#define ZQ_TEST_SESSIONFIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "routingFixture.h"
#include "zqryn/routingResourcesManager.h"
#include "zqryn/routingSession.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/userBuffer.h"

constexpr uint8_t kUntouched = 0xEE;

// User memory of a given size behind a user buffer and its wrapper; every byte starts as
// kUntouched so a write shows.
class UserRecords {
public:
    explicit UserRecords(size_t bytes);
    const zqryn::VELDUserBufferWrapper& wrapper() const { return wrapper_; }
    uint8_t* data() { return memory_.data(); }
    bool untouched();
    template <typename T> T at(size_t index)
    {
        T value;
        std::memcpy(&value, memory_.data() + index * sizeof(T), sizeof(T));
        return value;
    }
    template <typename T> void put(const std::vector<T>& records)
    {
        std::memcpy(memory_.data(), records.data(), records.size() * sizeof(T));
    }

private:
    nZQVELD000::tEventDescriptor caller_{nullptr};
    tokstub::UserMemory memory_;
    nZQVELDS100::tStatus status_;
    nZQVELD000::tUserBuffer buffer_;
    zqryn::VELDUserBufferWrapper wrapper_;
};

// Reaches the routes a session remembers.
class InspectableSession : public zqryn::RoutingSession {
public:
    using zqryn::RoutingSession::RoutingSession;
    std::vector<uint32_t> ownedIds() const;
};

struct SessionCalculation {
    uint32_t result = 0;
    int64_t code = 0;
    uint32_t count = 0;
    std::vector<uint32_t> ids; // from the possibilities written
};

class RoutingSessionTest : public RoutingTest {
protected:
    void SetUp() override;
    void TearDown() override;

    InspectableSession& open();
    void close(InspectableSession& session);
    void bind() { manager->setRoutingResources(resources); }

    // One seed at distance 0 and one target, with room for capacity possibilities.
    SessionCalculation calculate(InspectableSession& session, uint32_t from, uint32_t to,
                                 uint32_t capacity = 4, uint32_t option = 0,
                                 uint64_t owner = kOwner);
    uint32_t route(InspectableSession& session, uint32_t from, uint32_t to, uint64_t owner = kOwner,
                   uint32_t option = 0);
    int64_t reserve(InspectableSession& session, uint32_t id);
    int64_t program(InspectableSession& session, uint32_t id);
    uint32_t programmed(InspectableSession& session, uint32_t from, uint32_t to,
                        uint64_t owner = kOwner);

    std::unique_ptr<zqryn::RoutingResourcesManager> manager;
    std::vector<std::unique_ptr<InspectableSession>> sessions;
};

#endif
