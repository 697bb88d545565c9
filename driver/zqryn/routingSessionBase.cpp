/*
 * Carries one client's routing requests to the bound resources and remembers the ids of the routes
 * it obtained, so that reserving, programming, undoing and destroying work on those alone. A
 * request checks that the session is valid, takes the session mutex, and then looks at the
 * binding, which the manager can change between requests. Arrays returned by the resources are
 * copied to the user's buffer and given back through the allocation helper. Unbinding destroys the
 * remembered routes before the resources pointer is dropped.
 */
#include "zqryn/routingSessionBase.h"

#include "tok.h"
#include "zqryn/routingResourcesManager.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/text.h"

namespace zqryn {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr char kSource[] = "zqryn/kernel-interface/RoutingSessionBase";
// Named places let refusals with the same code be told apart, such as reserving and programming a
// route the session does not own.
constexpr tSourcePlace kCalculateFromBuffersUnbound{kSource, 98};
constexpr tSourcePlace kCalculateUnbound{kSource, 150};
constexpr tSourcePlace kTooFewPossibilities{kSource, 190};
constexpr tSourcePlace kReserveUnbound{kSource, 250};
constexpr tSourcePlace kReserveNotOwned{kSource, 260};
constexpr tSourcePlace kProgramUnbound{kSource, 290};
constexpr tSourcePlace kProgramNotOwned{kSource, 296};
constexpr tSourcePlace kResetUnbound{kSource, 337};
constexpr tSourcePlace kCalculateResetUnbound{kSource, 350};
constexpr tSourcePlace kPathUnbound{kSource, 368};
constexpr tSourcePlace kPathTooSmall{kSource, 388};
constexpr tSourcePlace kNameUnbound{kSource, 404};
constexpr tSourcePlace kNameTooSmall{kSource, 408};

// Whether count records of recordSize bytes fit in the buffer from offset 0. A count from the
// caller never reaches past the buffer it came with.
bool holds(const VELDUserBufferWrapper& buffer, uint64_t count, uint64_t recordSize)
{
    // Dividing the size cannot overflow, as multiplying a caller's count could. A buffer of 10
    // bytes holds 10 / 4 = 2 ids of four bytes, so a count of 3 is refused; a count of 0 fits even
    // an empty buffer.
    return count <= buffer.getSize() / recordSize;
}

// Kernel copies of user records: the session's slots when they suffice, else a zeroed block.
template <typename T> class RecordCopy {
public:
    RecordCopy(T* slots, uint32_t slotCount, uint32_t count, tStatus& status)
        : items_(slots), owned_(false)
    {
        // Only a block allocated here is owned and deleted; the slots stay with the session. When
        // the allocation fails, items_ is null and readFrom skips the copy.
        if (count > slotCount && status.isNotFatal()) {
            items_ = new (status, 0) T[count]();
            owned_ = true;
        }
    }
    ~RecordCopy()
    {
        if (owned_) {
            delete[] items_;
        }
    }
    RecordCopy(const RecordCopy&) = delete;
    RecordCopy& operator=(const RecordCopy&) = delete;

    T* items() const { return items_; }

    void readFrom(const VELDUserBufferWrapper& buffer, uint32_t count, tStatus& status)
    {
        if (items_ != nullptr && count != 0) {
            buffer.readFromBuffer(0, items_, static_cast<uint64_t>(count) * sizeof(T), status);
        }
    }

private:
    T* items_;
    bool owned_;
};

} // namespace

// The mutex reports its creation through the status that valid_ is taken from. The public requests
// test isValid before locking, so a session that failed here never uses its mutex.
RoutingSessionBase::RoutingSessionBase(RoutingResourcesManager& manager, tStatus& status)
    : manager_(&manager), resources_(nullptr), mutex_(status), valid_(status.isNotFatal() ? 1 : 0)
{
    // The link must be in its unlinked state before any unregistering asks isLinked, and its back
    // pointer is how the manager gets from a list node to the session.
    link_.initialize();
    link_.session = this;
    nZQTOK240_memSet(seedSlots_, 0, sizeof(seedSlots_));
    nZQTOK240_memSet(targetSlots_, 0, sizeof(targetSlots_));
}

RoutingSessionBase::~RoutingSessionBase()
{
    // Harmless when a derived destructor has already unregistered: the manager finds the link
    // unlinked and returns.
    unregisterFromManager();
}

void RoutingSessionBase::registerWithManager()
{
    if (isValid()) {
        manager_->registerRoutingSession(*this);
    }
}

void RoutingSessionBase::unregisterFromManager()
{
    if (isValid()) {
        manager_->unregisterRoutingSession(*this);
    }
}

// Call with mutex_ held, and keep it for as long as resources_ is used; otherwise the manager
// could unbind the session in between.
bool RoutingSessionBase::isBound(const tSourcePlace& place, tStatus& status)
{
    if (resources_ == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusRoutingRefused, place);
        return false;
    }
    return true;
}

// Searches the ids in the order they were stored. The index is for erasing and may be null when
// only the answer matters; it is left untouched when the id is not found.
bool RoutingSessionBase::owns(uint32_t id, uint64_t* index) const
{
    for (uint64_t i = 0; i < routeIds_.size(); ++i) {
        if (routeIds_[i] == id) {
            if (index != nullptr) {
                *index = i;
            }
            return true;
        }
    }
    return false;
}

// Resizing to 0 gives the block back to the allocator it came from. The helper is fetched from
// resources_, so this must run while the session is still bound; a null block is accepted.
void RoutingSessionBase::release(void* block)
{
    if (block != nullptr) {
        AllocHelper helper = resources_->getAllocHelper();
        helper.resize(block, 0, helper.context);
    }
}

// For routes whose ids have not entered routeIds_, which clearRoutingResources would therefore not
// find.
void RoutingSessionBase::destroyRoutes(const RoutePossibilityBase* possibilities, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        resources_->destroyRoute(possibilities[i].routeId);
    }
}

uint32_t RoutingSessionBase::calculateRoute(uint64_t owner, const VELDUserBufferWrapper& seeds,
                                            uint32_t seedCount,
                                            const VELDUserBufferWrapper& targets,
                                            uint32_t targetCount, uint32_t option,
                                            const VELDUserBufferWrapper& possibilities,
                                            uint32_t* count, tStatus& status)
{
    if (!isValid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kCalculateFromBuffersUnbound, status)) {
        return 0;
    }
    // Counts the topology cannot name are refused before any copy is made of them.
    uint32_t limit = resources_->getTopInfo().terminalCount;
    // With a terminalCount of 100, a seedCount of 101 is refused here, which also bounds the
    // allocations below.
    if (seedCount > limit || targetCount > limit ||
        !holds(seeds, seedCount, sizeof(RouteCalculationSeedBase)) ||
        !holds(targets, targetCount, sizeof(uint32_t))) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    // Small requests use slots that belong to the session, so these copies are valid only while
    // mutex_ is held; the lock is taken earlier and outlives them.
    RecordCopy<RouteCalculationSeedBase> seedCopy(seedSlots_, kSlots, seedCount, status);
    RecordCopy<uint32_t> targetCopy(targetSlots_, kSlots, targetCount, status);
    seedCopy.readFrom(seeds, seedCount, status);
    targetCopy.readFrom(targets, targetCount, status);
    if (status.isFatal()) {
        return 0;
    }
    return calculateRoute_nolock_(owner, seedCopy.items(), seedCount, targetCopy.items(),
                                  targetCount, option, possibilities, count, status);
}

uint32_t RoutingSessionBase::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                            uint32_t seedCount, const uint32_t* targetIds,
                                            uint32_t targetCount, uint32_t option,
                                            const VELDUserBufferWrapper& possibilities,
                                            uint32_t* count, tStatus& status)
{
    if (!isValid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kCalculateUnbound, status)) {
        return 0;
    }
    return calculateRoute_nolock_(owner, seeds, seedCount, targetIds, targetCount, option,
                                  possibilities, count, status);
}

// The caller holds mutex_ and has checked the binding. On entry *count is the capacity of the
// possibilities buffer in records; once the search succeeds it becomes the number of routes found.
// Either all of those routes end up owned by the session or all are destroyed.
uint32_t RoutingSessionBase::calculateRoute_nolock_(uint64_t owner,
                                                    const RouteCalculationSeedBase* seeds,
                                                    uint32_t seedCount, const uint32_t* targetIds,
                                                    uint32_t targetCount, uint32_t option,
                                                    const VELDUserBufferWrapper& possibilities,
                                                    uint32_t* count, tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    if (count == nullptr || !holds(possibilities, *count, sizeof(RoutePossibilityBase))) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    // Starting from null and a capacity of 0 leaves the array to the resources, so each exit after
    // the call has to release it.
    RoutePossibilityBase* found = nullptr;
    uint32_t n = 0;
    uint32_t result = resources_->calculateRoute(owner, seeds, seedCount, targetIds, targetCount,
                                                 option, &found, &n, status);
    if (status.isFatal()) {
        release(found);
        return 0;
    }
    // With room for 3 and 5 routes found, *count becomes 5, nothing is written and all 5 routes
    // are destroyed, so the caller learns the capacity to come back with.
    if (n > *count) {
        *count = n;
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusBufferTooSmall, kTooFewPossibilities);
        destroyRoutes(found, n);
        release(found);
        return 0;
    }
    *count = n;
    // Room for the ids is made for the routes found, not for the capacity the caller claims.
    if (n != 0 && routeIds_.reserve(routeIds_.size() + n, status)) {
        // The ids are written out only after routeIds_ has room for them, so the appends below
        // need no memory once user space has seen the routes.
        possibilities.writeToBuffer(0, found, static_cast<uint64_t>(n) * sizeof(*found), status);
    }
    // A failed reserve or write lands here before any id is stored, so the routes are destroyed
    // rather than left without an owner. With n at 0 neither step runs and the search's result
    // passes through.
    if (status.isFatal()) {
        destroyRoutes(found, n);
        result = 0;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            routeIds_.append(found[i].routeId, status);
        }
    }
    release(found);
    return result;
}

void RoutingSessionBase::destroyRoute(uint32_t id)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    uint64_t index = 0;
    if (!owns(id, &index)) {
        return;
    }
    // The id leaves the list first, so a repeated request for the same id finds nothing and
    // returns.
    routeIds_.erase(index);
    if (resources_ != nullptr) {
        resources_->destroyRoute(id);
    }
}

void RoutingSessionBase::reserveRoute(uint32_t id, const VELDUserBufferWrapper& conflicts,
                                      uint32_t* count, tStatus& status)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kReserveUnbound, status)) {
        return;
    }
    if (!owns(id)) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kReserveNotOwned);
        return;
    }
    if (count == nullptr || !holds(conflicts, *count, sizeof(RouteConflict))) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    RouteConflict* found = nullptr;
    uint32_t n = 0;
    // The status is not tested after this call: conflicts are handed over even when the
    // reservation fails.
    resources_->reserveRoute(id, &found, &n, status);
    // Unlike the possibilities, conflicts are cut to fit without an error: with room for 2 and 5
    // found, the first 2 are written and *count is 2.
    uint32_t m = *count < n ? *count : n;
    *count = m;
    if (m != 0) {
        // A separate status keeps the outcome of the reservation apart from that of the copy. A
        // failed copy shows only as a *count of 0.
        tStatus written;
        conflicts.writeToBuffer(0, found, static_cast<uint64_t>(m) * sizeof(*found), written);
        if (written.isFatal()) {
            *count = 0;
        }
    }
    release(found);
}

void RoutingSessionBase::programRoute(uint32_t id, tStatus& status)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kProgramUnbound, status)) {
        return;
    }
    if (!owns(id)) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kProgramNotOwned);
        return;
    }
    resources_->programRoute(id, status);
}

// Without a status to report through, an unbound session or an id it does not own makes this a
// silent no-op; unprogramRoute behaves the same way.
void RoutingSessionBase::unreserveRoute(uint32_t id)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (resources_ != nullptr && owns(id)) {
        resources_->unreserveRoute(id);
    }
}

void RoutingSessionBase::unprogramRoute(uint32_t id)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (resources_ != nullptr && owns(id)) {
        resources_->unprogramRoute(id);
    }
}

void RoutingSessionBase::resetTerminal(uint32_t terminalId, uint32_t mode, tStatus& status)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kResetUnbound, status)) {
        return;
    }
    // Yields no route id, so there is nothing to remember, in contrast to calculateResetTerminal.
    resources_->resetTerminal(terminalId, mode, status);
}

uint32_t RoutingSessionBase::calculateResetTerminal(uint64_t owner, uint32_t terminalId,
                                                    uint32_t mode, tStatus& status)
{
    if (!isValid()) {
        return 0;
    }
    tAutoLock<tMutex> lock(mutex_);
    // Room for one more id is made before the route exists, so a shortage of memory cannot leave a
    // route that the session fails to remember.
    if (status.isFatal() || !isBound(kCalculateResetUnbound, status) ||
        !routeIds_.reserve(routeIds_.size() + 1, status)) {
        return 0;
    }
    uint32_t id = resources_->calculateResetTerminal(owner, terminalId, mode, status);
    // An id of 0 stands for no route and must not enter routeIds_.
    if (status.isFatal() || id == 0) {
        return 0;
    }
    routeIds_.append(id, status);
    return id;
}

void RoutingSessionBase::getRouteTerminalPath(uint32_t id, const VELDUserBufferWrapper& path,
                                              uint32_t* count, tStatus& status)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kPathUnbound, status)) {
        return;
    }
    if (count == nullptr || !holds(path, *count, sizeof(uint32_t))) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    uint32_t* ids = nullptr;
    uint32_t n = 0;
    resources_->getRouteTerminalPath(id, &ids, &n, status);
    if (status.isNotFatal()) {
        // A path of 7 terminals against a capacity of 4 writes nothing, reports the buffer as too
        // small and sets *count to 7. When the lookup itself fails, *count keeps the caller's
        // value.
        if (*count >= n) {
            path.writeToBuffer(0, ids, static_cast<uint64_t>(n) * sizeof(*ids), status);
        } else {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusBufferTooSmall, kPathTooSmall);
        }
        *count = n;
    }
    release(ids);
}

void RoutingSessionBase::getTopographyName(const VELDUserBufferWrapper& name, tStatus& status)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (status.isFatal() || !isBound(kNameUnbound, status)) {
        return;
    }
    const char* text = resources_->getTopInfo().name;
    uint64_t length = nZQVELD000::textLength(text);
    // The length excludes the terminator, so equality is too small as well: a name of 8 characters
    // needs 9 bytes.
    if (name.getSize() <= length) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusBufferTooSmall, kNameTooSmall);
        return;
    }
    name.writeToBuffer(0, text, length + 1, status);
}

// The manager calls this with its own mutex held, so the session's mutex nests inside it.
void RoutingSessionBase::setRoutingResources(RoutingResourcesInterface* resources)
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    resources_ = resources;
}

void RoutingSessionBase::clearRoutingResources()
{
    if (!isValid()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    // A session never bound, or already cleared, has nothing to undo.
    if (resources_ == nullptr) {
        return;
    }
    // Routes go newest first, each id leaving the list before its route is destroyed. The pointer
    // is dropped only afterwards, because destroyRoute needs it; from then on requests that need a
    // binding are refused.
    while (!routeIds_.isEmpty()) {
        uint64_t last = routeIds_.size() - 1;
        uint32_t id = routeIds_[last];
        routeIds_.erase(last);
        resources_->destroyRoute(id);
    }
    resources_ = nullptr;
}

} // namespace zqryn
