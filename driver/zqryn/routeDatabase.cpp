/*
 * Keeps route records in one growing array, each with its own copies of the hop and group edge
 * segments, because the routes passed in live in scratch memory. Adding appends, removing closes
 * the gap, and ids are looked up by walking the array. One freed segment array is held back in
 * spare_ for a later copy. Adding can move the array and removing shifts it, so a record pointer
 * must not be kept across either.
 */
#include "zqryn/routeDatabase.h"

#include "tok.h"

namespace zqryn {

namespace {

// Arrays that cannot be sized at all, and memory that cannot be had.
constexpr nZQVELDS100::tSourcePlace kCountTooLarge{"zqptk/veld/Allocator", 32};
constexpr nZQVELDS100::tSourcePlace kNoMemory{"zqveld/quarks/memory", 594};

// Sizes an array for count segments, the spare one when it is large enough, else exactly;
// false (-52000) when it cannot be had.
bool copySegments(SegmentArray& array, const zqwuv::PathSegment* from, uint64_t count,
                  SegmentArray& spare, nZQVELDS100::tStatus& status)
{
    // The array is left empty on every failing path, so the caller can free it without knowing how
    // far the copy came.
    array = SegmentArray{0, 0, nullptr};
    if (count == 0) {
        return true;
    }
    if (count > UINT64_MAX / sizeof(zqwuv::PathSegment)) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kCountTooLarge);
        return false;
    }
    uint64_t bytes = count * sizeof(zqwuv::PathSegment);
    // The spare keeps its own capacity, which may exceed the count; taking it empties spare_, so
    // no two records share one array.
    if (spare.items != nullptr && spare.capacity >= count) {
        array = SegmentArray{spare.capacity, count, spare.items};
        spare = SegmentArray{0, 0, nullptr};
    } else {
        auto* items = static_cast<zqwuv::PathSegment*>(nZQTOK100_malloc(bytes));
        if (items == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kNoMemory);
            return false;
        }
        array = SegmentArray{count, count, items};
    }
    nZQTOK180_memCpy(array.items, from, bytes);
    return true;
}

// A removed route's array becomes the spare when there is none, so a calculation after a
// removal takes no block for it.
void freeSegments(SegmentArray& array, SegmentArray& spare)
{
    if (array.items != nullptr && spare.items == nullptr) {
        spare = array;
    } else {
        nZQTOK100_free(array.items);
    }
    array = SegmentArray{0, 0, nullptr};
}

} // namespace

RouteDatabase::RouteDatabase()
    : capacity_(0), count_(0), records_(nullptr), nextId_(1), wrapped_(0), spare_{0, 0, nullptr}
{
}

RouteDatabase::~RouteDatabase()
{
    clear();
}

bool RouteDatabase::grow(uint64_t needed, nZQVELDS100::tStatus& status)
{
    if (needed <= capacity_) {
        return true;
    }
    // Growing by half keeps copies rare: 8 records become 12, then 18. The sum stops at the
    // largest value instead of wrapping, and the byte count is checked before it is multiplied
    // out.
    uint64_t capacity =
        capacity_ > UINT64_MAX - capacity_ / 2 ? UINT64_MAX : capacity_ + capacity_ / 2;
    if (capacity < 8) {
        capacity = 8;
    }
    if (capacity < needed) {
        capacity = needed;
    }
    if (capacity > UINT64_MAX / sizeof(RouteInDB)) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kCountTooLarge);
        return false;
    }
    auto* records = static_cast<RouteInDB*>(nZQTOK100_malloc(capacity * sizeof(RouteInDB)));
    if (records == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kNoMemory);
        return false;
    }
    if (count_ != 0) {
        nZQTOK180_memCpy(records, records_, count_ * sizeof(RouteInDB));
    }
    nZQTOK100_free(records_);
    records_ = records;
    capacity_ = capacity;
    return true;
}

uint32_t RouteDatabase::issueId()
{
    if (nextId_ == 0) {
        wrapped_ = 1;
        nextId_ = 1;
    }
    uint32_t candidate = nextId_;
    // Until the counter has passed 0 once, ids only rise and none can repeat, so the walk over the
    // records is needed only afterwards.
    if (wrapped_ != 0) {
        for (uint64_t i = 0; i < count_;) {
            if (records_[i].id == candidate) {
                // Ids are never 0, also when the counter passes the top again.
                candidate = candidate == UINT32_MAX ? 1 : candidate + 1;
                // The records already passed were compared with the old candidate, so the walk
                // starts over.
                i = 0;
            } else {
                ++i;
            }
        }
    }
    nextId_ = candidate + 1;
    return candidate;
}

uint32_t RouteDatabase::add(const Route& route, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    if (count_ == UINT64_MAX) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kCountTooLarge);
        return 0;
    }
    // Checked before anything is taken: an owner with 4095 routes may add one more, with 4096
    // none.
    if (routesOf(route.owner) >= kMaxRoutesPerOwner) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return 0;
    }
    if (!grow(count_ + 1, status)) {
        return 0;
    }
    RouteInDB& record = records_[count_];
    // Zeroed before it counts as a record: if copying the hops fails, groupEdges was never set,
    // and removeAt below handles both arrays.
    nZQTOK240_memSet(&record, 0, sizeof(record));
    ++count_;
    if (!copySegments(record.hops, route.hops, route.hopCount, spare_, status) ||
        !copySegments(record.groupEdges, route.groupEdges, route.groupEdgeCount, spare_, status)) {
        removeAt(count_ - 1);
        return 0;
    }
    record.source = route.source;
    record.cost = route.cost;
    record.owner = route.owner;
    record.state = route.state;
    record.inverted = route.parity;
    // The record is in the array while its id is chosen, so the check never skips itself; it
    // carries 0 until then, which no candidate is.
    record.id = issueId();
    return record.id;
}

uint64_t RouteDatabase::routesOf(uint64_t owner) const
{
    uint64_t routes = 0;
    for (uint64_t i = 0; i < count_; ++i) {
        routes += records_[i].owner == owner ? 1 : 0;
    }
    return routes;
}

RouteInDB* RouteDatabase::find(uint32_t id)
{
    for (uint64_t i = 0; i < count_; ++i) {
        if (records_[i].id == id) {
            return &records_[i];
        }
    }
    return nullptr;
}

void RouteDatabase::removeAt(uint64_t index)
{
    freeSegments(records_[index].hops, spare_);
    freeSegments(records_[index].groupEdges, spare_);
    // With 5 records and index 1, the 3 after it move down one place.
    uint64_t after = count_ - index - 1;
    if (after != 0) {
        nZQTOK180_memMove(&records_[index], &records_[index + 1], after * sizeof(RouteInDB));
    }
    --count_;
}

void RouteDatabase::remove(uint32_t id)
{
    for (uint64_t i = 0; i < count_; ++i) {
        if (records_[i].id == id) {
            removeAt(i);
            return;
        }
    }
}

void RouteDatabase::truncate(uint64_t count)
{
    // Going from the back, removeAt has no later records to move.
    while (count_ > count) {
        removeAt(count_ - 1);
    }
}

void RouteDatabase::clear()
{
    // Removing the records may fill spare_, so the spare is freed only after them.
    truncate(0);
    nZQTOK100_free(spare_.items);
    spare_ = SegmentArray{0, 0, nullptr};
    nZQTOK100_free(records_);
    records_ = nullptr;
    capacity_ = 0;
}

} // namespace zqryn
