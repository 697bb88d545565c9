// Every calculated and not yet destroyed route of a device, with the route ids user space sees.
#ifndef ZQRYN_ROUTEDATABASE_H
#define ZQRYN_ROUTEDATABASE_H

#include <stdint.h>

#include "zqryn/runtime.h"
#include "zqveld/quarks/status.h"

namespace zqryn {

struct SegmentArray {
    uint64_t capacity;
    uint64_t count;
    zqwuv::PathSegment* items;
};

// A route while it is built: scratch memory of one call.
struct Route {
    TerminalRuntime* source;
    zqwuv::PathSegment* hops; // from the source to the end
    uint32_t cost;
    uint32_t hopCount;
    uint64_t owner;
    uint32_t state;
    uint8_t parity;
    uint32_t groupEdgeCount;
    zqwuv::PathSegment* groupEdges;

    TerminalRuntime* end() const { return hopCount == 0 ? source : hops[hopCount - 1].terminal; }
};

struct RouteInDB {
    SegmentArray hops;
    SegmentArray groupEdges;
    TerminalRuntime* source;
    uint32_t id;
    uint32_t cost;
    uint64_t owner;
    uint32_t state;
    uint8_t inverted;

    TerminalRuntime* end() const
    {
        return hops.count == 0 ? source : hops.items[hops.count - 1].terminal;
    }
};

// A session keeps its routes until it destroys them or closes: this many at most, so no client
// can make the kernel hold routes without end.
constexpr uint64_t kMaxRoutesPerOwner = 4096;

class RouteDatabase {
public:
    RouteDatabase();
    ~RouteDatabase();
    RouteDatabase(const RouteDatabase&) = delete;
    RouteDatabase& operator=(const RouteDatabase&) = delete;

    // Copies the route and gives it an id that no record holds; 0 on failure (-52000 also when
    // the route's owner already holds kMaxRoutesPerOwner routes).
    uint32_t add(const Route& route, nZQVELDS100::tStatus& status);
    RouteInDB* find(uint32_t id);
    // Takes the record out; the later records keep their order.
    void remove(uint32_t id);
    // Removes the records appended after the first count ones.
    void truncate(uint64_t count);
    void clear();

    uint64_t count() const { return count_; }
    RouteInDB& at(uint64_t index) { return records_[index]; }

protected:
    bool grow(uint64_t needed, nZQVELDS100::tStatus& status);
    void removeAt(uint64_t index);
    uint32_t issueId();
    uint64_t routesOf(uint64_t owner) const;

    uint64_t capacity_;
    uint64_t count_;
    RouteInDB* records_;
    uint32_t nextId_;
    uint8_t wrapped_;
    SegmentArray spare_; // a removed route's segments, kept for the next copy
};

} // namespace zqryn

#endif
