// Records the routing kit exchanges with its callers, its allocation helper and its codes.
#ifndef ZQRYN_RECORDS_H
#define ZQRYN_RECORDS_H

#include <stdint.h>

namespace zqryn {

enum : int64_t {
    kStatusReservationBlocked = -89137, // blocked by reserved or programmed routes
    kStatusTerminalDriven = -89127,     // a reserved route drives the terminal
    kStatusNoDefaultEdge = -89128,      // no default or first incoming edge
    kStatusUnreachable = -89124,        // never leaves the search
};

enum : uint32_t {
    kRouteCalculated = 100,
    kRouteReserved = 200,
    kRouteProgrammed = 300,
};

enum : uint32_t {
    kOptionUseUnavailableEdges = 1, // such routes fail at reservation, naming the conflicts
};

constexpr uint32_t kInfiniteDistance = 0xFFFFFFFF;

// Resizes a block: size 0 releases old; otherwise a block of at least size bytes or null, and
// old is released when a block is returned. The old content is not kept.
typedef void* (*ResizeFunction)(void* old, uint64_t size, void* context);

struct AllocHelper {
    ResizeFunction resize;
    void* context;
};

struct RouteCalculationSeedBase {
    uint32_t terminalId;
    uint32_t startDistance;
    uint8_t inversionConstraint; // nonzero: the signal at the seed is inverted
    uint8_t padding[3];
};
static_assert(sizeof(RouteCalculationSeedBase) == 12, "seed record");

struct RoutePossibilityBase {
    uint32_t routeId;
    uint32_t endTerminalId;
    uint32_t cost;
    int32_t seedIndex; // -1 when no seed matches
    uint8_t parity;
    uint8_t padding[3];
};
static_assert(sizeof(RoutePossibilityBase) == 20, "possibility record");

struct RouteConflict {
    uint64_t owner;
    uint32_t routeId;
    uint32_t padding;
};
static_assert(sizeof(RouteConflict) == 16, "conflict record");

} // namespace zqryn

#endif
