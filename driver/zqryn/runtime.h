// Run-time state of the topology's terminals and edges, kept in table order by the resources.
#ifndef ZQRYN_RUNTIME_H
#define ZQRYN_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include "zqryn/topology.h"

namespace zqryn {

// A link of an intrusive doubly linked list; self-linked while in no list.
struct ListLink {
    ListLink* next;
    ListLink* previous;

    void selfLink() { next = previous = this; }
    bool linked() const { return next != this; }
    void unlink()
    {
        next->previous = previous;
        previous->next = next;
        selfLink();
    }
    // As insertBefore(position->next), without reading what follows position.
    void insertAfter(ListLink* position)
    {
        next = position->next;
        previous = position;
        next->previous = this;
        position->next = this;
    }
    void insertBefore(ListLink* position)
    {
        next = position;
        previous = position->previous;
        previous->next = this;
        position->previous = this;
    }
};

struct EdgeRuntime;

struct TerminalRuntime {
    const Terminal* record;
    ListLink link; // the solver's open queue
    TerminalRuntime* predecessor;
    EdgeRuntime* predecessorEdge;
    TerminalRuntime* nextTouched; // the search's chain of changed terminals
    uint32_t distance;            // kInfiniteDistance when not reached
    uint32_t flags;               // the record's, where the search reads them with the distance
    uint8_t seed;
    uint8_t target;
    uint8_t touched; // changed by the current search

    bool hasFlag(uint32_t flag) const { return (flags & flag) != 0; }
    static TerminalRuntime* fromLink(ListLink* link)
    {
        return reinterpret_cast<TerminalRuntime*>(reinterpret_cast<char*>(link) -
                                                  offsetof(TerminalRuntime, link));
    }
};

struct EdgeRuntime {
    const Edge* record;
    uint32_t reserveCount; // reserved or programmed routes over the edge
    uint32_t programCount; // programmed routes over the edge
    uint8_t available;     // 0 while another edge into the same destination is reserved
    // The record's, beside the availability, so the search reads one entry an edge.
    uint32_t destination;
    uint32_t cost;

    // Unused and available.
    static EdgeRuntime start(const Edge& record)
    {
        return EdgeRuntime{&record, 0, 0, 1, record.destination, record.cost};
    }

    bool inverting() const { return (record->flags & kEdgeInvertingMask) != 0; }
    bool isDefault() const { return (record->flags & kEdgeDefaultMask) != 0; }
};

} // namespace zqryn

namespace zqwuv {

// One hop of a route: the edge taken and the terminal it reaches.
struct PathSegment {
    zqryn::EdgeRuntime* edge;
    zqryn::TerminalRuntime* terminal;
};

} // namespace zqwuv

#endif
