// Routing: each body hands its records to the caller's routing session, wrapping every user
// address with the length its count gives, so the session checks each count against the buffer
// it came with before it reads or writes. The in/out counts start from the caller's capacity.
#include "source/zqheronk/HeronDeviceMethods.h"
#include "zqryn/routingSessionInterface.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELD000::tUserBuffer;
using nZQVELDS100::tStatus;
using zqryn::RoutingSessionInterface;
using zqryn::VELDUserBufferWrapper;
using namespace methods;

namespace {

// Bytes of count records of a given size; a u32 count times a record size fits in 64 bits.
uint64_t bytesOf(uint32_t count, uint64_t recordSize)
{
    // The product is formed in 64 bits: 0x40000000 terminal ids of 4 bytes give 0x100000000, where
    // 32-bit arithmetic would wrap to 0 and describe an empty buffer. A count of 0 gives a length
    // of 0.
    return static_cast<uint64_t>(count) * recordSize;
}

// Terminal ids cross the interface as 32-bit values, so this is the record size both for the ids
// given to a route calculation and for those returned as a route's path.
constexpr uint64_t kTerminalIdSize = sizeof(uint32_t);

} // namespace

// Finds the routing session that belongs to the caller, so route ids in the records below are
// handed to that session and not to a device-wide object. Every routing body starts from it and
// makes no session call when it returns null.
zqryn::RoutingSessionInterface* HeronDeviceMethods::getRouting(const tEventDescriptor& caller,
                                                               tStatus& status)
{
    // A status that is already fatal gives null without asking the device, so an earlier failure
    // stops the request here.
    return status.isFatal() ? nullptr : device_.getRoutingSession(caller, status);
}

void HeronDeviceMethods::routing_queryVersion(const tEventDescriptor& caller,
                                              const routing_queryVersion_Input&,
                                              routing_queryVersion_Output& out, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // The version is asked of a routing session, so even this request without arguments needs
        // one; without it out.version is left untouched.
        out.version = routing->queryVersion();
    }
}

// The session copies seeds and terminal ids in itself, into its own slots or a block it sizes
// only after comparing both counts with the topology's terminals, so no count from the caller
// sizes a kernel allocation here.
void HeronDeviceMethods::routing_calculateRoute(const tEventDescriptor& caller,
                                                const routing_calculateRoute_Input& in,
                                                routing_calculateRoute_Output& out, tStatus& status)
{
    // Set before the lookup, since calculateRoute takes this field by address and expects the
    // capacity in it. When no session is found the caller sees its own capacity again, so the
    // field counts path entries only after success.
    out.pathEntries = in.pathCapacity;
    RoutingSessionInterface* routing = getRouting(caller, status);
    if (routing == nullptr) {
        return;
    }
    // The three buffers differ only in address, count and record size. Each length must be built
    // from the same count that is passed beside it below, or the session's comparison of count and
    // buffer loses its meaning.
    tUserBuffer seeds(caller, in.seedsAddress,
                      bytesOf(in.seedCount, sizeof(zqryn::RouteCalculationSeedBase)), status);
    tUserBuffer terminals(caller, in.terminalsAddress, bytesOf(in.terminalCount, kTerminalIdSize),
                          status);
    // The path is the buffer for results, so its length comes from the capacity and not from a
    // count of input records.
    tUserBuffer path(caller, in.pathAddress,
                     bytesOf(in.pathCapacity, sizeof(zqryn::RoutePossibilityBase)), status);
    // status is shared by the three buffers and this call, which is made whatever they left in it.
    // The buffers are named locals, so they stay alive until the session has returned.
    out.routeId = routing->calculateRoute(in.calculationArgument, VELDUserBufferWrapper(seeds),
                                          in.seedCount, VELDUserBufferWrapper(terminals),
                                          in.terminalCount, in.furtherArgument,
                                          VELDUserBufferWrapper(path), &out.pathEntries, status);
}

void HeronDeviceMethods::routing_destroyRoute(const tEventDescriptor& caller,
                                              const routing_destroyRoute_Input& in,
                                              routing_destroyRoute_Output&, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // destroyRoute takes no status: the caller learns of a failed session lookup but gets no
        // result from the destruction itself.
        routing->destroyRoute(in.routeId);
    }
}

void HeronDeviceMethods::routing_reserveRoute(const tEventDescriptor& caller,
                                              const routing_reserveRoute_Input& in,
                                              routing_reserveRoute_Output& out, tStatus& status)
{
    // The entry count works as in routing_calculateRoute: capacity on the way in, the session's
    // count on the way out. A caller with room for 4 conflicts starts with 4 here, and gets 4 back
    // if no session is found.
    out.entries = in.capacity;
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        tUserBuffer conflicts(caller, in.bufferAddress,
                              bytesOf(in.capacity, sizeof(zqryn::RouteConflict)), status);
        // The route id picks the route, while the conflict buffer and its count only carry details
        // back. Success or failure is read from status, not from the number of entries.
        routing->reserveRoute(in.routeId, VELDUserBufferWrapper(conflicts), &out.entries, status);
    }
}

void HeronDeviceMethods::routing_programRoute(const tEventDescriptor& caller,
                                              const routing_programRoute_Input& in,
                                              routing_programRoute_Output&, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // Unlike its counterpart routing_unprogramRoute, this passes status on, so the session can
        // report why programming failed.
        routing->programRoute(in.routeId, status);
    }
}

void HeronDeviceMethods::routing_unreserveRoute(const tEventDescriptor& caller,
                                                const routing_unreserveRoute_Input& in,
                                                routing_unreserveRoute_Output&, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // Only the id is passed; as with destroyRoute, the session has no status through which to
        // report an error.
        routing->unreserveRoute(in.routeId);
    }
}

void HeronDeviceMethods::routing_unprogramRoute(const tEventDescriptor& caller,
                                                const routing_unprogramRoute_Input& in,
                                                routing_unprogramRoute_Output&, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // Also without a status, so a caller cannot tell from the reply whether the session had
        // anything to undo.
        routing->unprogramRoute(in.routeId);
    }
}

void HeronDeviceMethods::routing_getRouteTerminalPath(const tEventDescriptor& caller,
                                                      const routing_getRouteTerminalPath_Input& in,
                                                      routing_getRouteTerminalPath_Output& out,
                                                      tStatus& status)
{
    out.entries = in.capacity;
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // A capacity of 16 gives a buffer of 16 * 4 = 64 bytes. The session receives the capacity
        // in entries through out.entries and the length in bytes through the wrapper, and the two
        // must agree.
        tUserBuffer path(caller, in.bufferAddress, bytesOf(in.capacity, kTerminalIdSize), status);
        routing->getRouteTerminalPath(in.routeId, VELDUserBufferWrapper(path), &out.entries,
                                      status);
    }
}

void HeronDeviceMethods::routing_getTopographyName(const tEventDescriptor& caller,
                                                   const routing_getTopographyName_Input& in,
                                                   routing_getTopographyName_Output&,
                                                   tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // The size is already in bytes, so it does not go through bytesOf. No count is returned:
        // the session gets the limit from the wrapped buffer alone.
        tUserBuffer name(caller, in.bufferAddress, in.bufferSize, status);
        routing->getTopographyName(VELDUserBufferWrapper(name), status);
    }
}

void HeronDeviceMethods::routing_resetTerminal(const tEventDescriptor& caller,
                                               const routing_resetTerminal_Input& in,
                                               routing_resetTerminal_Output&, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // Both arguments are passed by position and unchecked, and no route id comes back, in
        // contrast to routing_calculateResetTerminal.
        routing->resetTerminal(in.firstArgument, in.secondArgument, status);
    }
}

void HeronDeviceMethods::routing_calculateResetTerminal(
    const tEventDescriptor& caller, const routing_calculateResetTerminal_Input& in,
    routing_calculateResetTerminal_Output& out, tStatus& status)
{
    if (RoutingSessionInterface* routing = getRouting(caller, status)) {
        // The calculation argument comes first, ahead of the pair that resetTerminal takes. The
        // returned id is stored even if the calculation failed, so status decides whether it may
        // be used.
        out.routeId = routing->calculateResetTerminal(in.calculationArgument, in.firstArgument,
                                                      in.secondArgument, status);
    }
}

} // namespace zqheronk
