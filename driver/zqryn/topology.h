// Records of a compiled trigger-routing topology: a directed graph of terminals and edges, with
// the register values that make each edge. The tables are constant data generated at build time.
#ifndef ZQRYN_TOPOLOGY_H
#define ZQRYN_TOPOLOGY_H

#include <stdint.h>

namespace zqryn {

enum : uint32_t {
    kProgrammerNone = 0,
    kProgrammerRoutingMatrix = 1,
    kProgrammerTriggerMultiplexer = 2,
};

enum : uint32_t {
    kTerminalEndpointOnly = 1, // a route may start or end here but never pass through
    kTerminalExclusive = 2,
    kTerminalKeepOnRelease = 4, // not set back to its default source when released
};

// Indices are 0-based positions in the tables; ids are index + 1.
struct Terminal {
    uint32_t id;
    uint32_t programmerKind;
    uint32_t firstOutEdge; // 0 when there is no outgoing edge
    uint32_t outCount;
    uint32_t firstIncoming; // position in the incoming-edge index
    uint32_t incomingCount;
    uint32_t group; // 1-based, 0 for none
    uint32_t flags;
};

enum : uint32_t {
    kEdgeInvertingMask = 0x00FF,
    kEdgeDefaultMask = 0xFF00,
    kEdgeDefault = 0x0100,
};

// The source of an edge is the terminal or group whose out range holds it.
struct Edge {
    uint32_t cost;
    uint32_t destination; // terminal index
    const void* attribute;
    uint32_t reserved;
    uint32_t firstProgrammingPair;
    uint32_t programmingPairCount;
    uint32_t flags;
};

// Every member shares the group's out range; only list A members have incoming edges.
struct TerminalGroup {
    const uint32_t* membersA; // terminal indices
    const uint32_t* membersB;
    uint32_t countA;
    uint32_t countB;
};

// Kind 1: {matrix destination, source value (bit 31 drives)}; kind 2: {0, multiplexer value}.
struct EdgeProgrammingPair {
    uint32_t a;
    uint32_t b;
};

struct TopInfo {
    const char* name;
    const Terminal* terminals;
    const Edge* edges;
    const TerminalGroup* groups;
    const EdgeProgrammingPair* programmingPairs;
    const uint8_t* edgeAttribute;
    const uint32_t* incomingIndex; // edge indices, each terminal's list default edge first
    uint32_t terminalCount;
    uint32_t edgeCount;
    uint32_t groupCount;
    uint32_t unnamed;
};

} // namespace zqryn

#endif
