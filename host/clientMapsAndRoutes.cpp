// The client session's register maps, calibration flash and trigger route.
#include <cstdio>
#include <cstring>
#include <string>

#include "clientSteps.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "zqryn/records.h"

namespace zqclient {

namespace {

namespace methods = zqheronk::methods;

// The version of the clock chip's map this client was built for.
constexpr const char kClockChipMap[] = "Lmk04828RegMap_Ver21.0.0f128";
constexpr uint32_t kClockChipIdentity = 0xC0000010u; // product identity, chip register 0x004
constexpr const char kCalibrationFlash[] = "calFlash";
// Distance in bytes between two names in the list the driver fills in: name 2 starts at byte 128.
constexpr uint32_t kNameSlot = 64;
constexpr size_t kLineWidth = 96;
constexpr uint32_t kOrdinaryUser = 1000; // the stand-in's caller until told otherwise
// Terminal numbers of the route's two ends: the calculation starts from the first and looks for a
// way to the second.
constexpr uint32_t kTriggerGroup9 = 191;
constexpr uint32_t kFpgaTriggerMultiplexer = 255;

// A text in the client's memory.
struct UserText {
    // The memory holds the terminating zero but length leaves it out, as the requests pass address
    // and length separately: "calFlash" takes 9 bytes and has length 8. The length is computed
    // twice because memory is declared first and so is initialised first; its initialiser must not
    // read length.
    explicit UserText(const char* text) : memory(std::strlen(text) + 1), length(std::strlen(text))
    {
        std::memcpy(memory.data(), text, length + 1);
    }
    tokstub::UserMemory memory;
    uint64_t length;
};

// Split from readRegisterMaps so that an early return here still comes back to the line that
// restores the ordinary user. The steps build on each other only in part: without a count there is
// nothing to list, but the clock chip is read even when listing the names failed.
void readRegisterMapsAsRoot(DeviceFile& file, Steps& steps)
{
    int32_t tok = 0;
    auto count = file.call<methods::bex_getNumberOfRegistrations_Output>(
        methods::kCode_bex_getNumberOfRegistrations, &tok);
    if (!steps.check("count register maps", tok, count.status) || count.count == 0) {
        return;
    }
    // The request for the names carries this address but not the size of the buffer, so the size
    // has to come from the count the driver has just given.
    tokstub::UserMemory slots(count.count * kNameSlot);
    methods::bex_getRegistrationNames_Input namesIn{slots.address(), 0};
    auto names = file.call<methods::bex_getRegistrationNames_Output>(
        methods::kCode_bex_getRegistrationNames, namesIn, &tok);
    if (steps.check("list register maps", tok, names.status)) {
        std::printf("    %llu maps:\n", static_cast<unsigned long long>(count.count));
        size_t column = 0;
        for (uint64_t i = 0; i < count.count; ++i) {
            const char* slot = reinterpret_cast<const char*>(slots.data() + i * kNameSlot);
            // Bounded by the slot, because a name that fills all 64 bytes would have no
            // terminating zero. The same length limits the printing below.
            int length = int(strnlen(slot, kNameSlot));
            // column is the number of characters printed on the current line, taken from what
            // printf returns, with the indent included. At column 90 a name of 10 characters would
            // reach 100, past 96, so it starts a new line; the first name of a line is printed
            // without this test.
            if (column != 0 && column + length > kLineWidth) {
                std::printf("\n");
                column = 0;
            }
            column += std::printf(column == 0 ? "      %.*s" : " %.*s", length, slot);
        }
        std::printf("\n");
    }
    UserText map(kClockChipMap);
    methods::bex_read_Input readIn{map.memory.address(), map.length, kClockChipIdentity, 0};
    auto value = file.call<methods::bex_read_Output>(methods::kCode_bex_read, readIn, &tok);
    if (steps.check("read clock chip identity", tok, value.status)) {
        std::printf("    clock chip product identity 0x%02X\n", value.value);
    }
}

} // namespace

// The register maps are root's: the client asks as root, then is its ordinary user again.
void readRegisterMaps(DeviceFile& file, Steps& steps)
{
    std::printf("  register maps (as root)\n");
    tokstub::setEffectiveUserID(0);
    readRegisterMapsAsRoot(file, steps);
    tokstub::setEffectiveUserID(kOrdinaryUser);
}

// Asks for the window's size first and gives up if that fails, then reads 16 bytes from offset 0.
// Both requests name the window by the same text, which therefore has to live until the second one
// returns.
void readCalibrationFlash(DeviceFile& file, Steps& steps)
{
    std::printf("  calibration flash\n");
    int32_t tok = 0;
    UserText window(kCalibrationFlash);
    methods::deviceWindow_getSizeInBytes_Input sizeIn{window.memory.address(), window.length, 0};
    auto size = file.call<methods::deviceWindow_getSizeInBytes_Output>(
        methods::kCode_deviceWindow_getSizeInBytes, sizeIn, &tok);
    if (!steps.check("size of the calibration flash", tok, size.status)) {
        return;
    }
    constexpr uint32_t kShown = 16;
    tokstub::UserMemory bytes(kShown);
    methods::deviceWindow_read_Input readIn{
        window.memory.address(), window.length, 0, kShown, bytes.address(), 0};
    auto read = file.call<methods::deviceWindow_read_Output>(methods::kCode_deviceWindow_read,
                                                             readIn, &tok);
    if (steps.check("read the calibration flash", tok, read.status)) {
        // The size is cut to whole KiB: 2047 bytes would show as 1.
        std::printf("    %llu KiB; first bytes:",
                    static_cast<unsigned long long>(size.size / 1024));
        for (uint32_t i = 0; i < kShown; ++i) {
            std::printf(" %02X", bytes.data()[i]);
        }
        std::printf("\n");
    }
}

// Takes one route through its whole life: calculate, reserve, program, read its path, then undo
// these in reverse and destroy it. Until a route has been calculated a failure returns at once, as
// there is nothing to undo. After that a failed step does not return, so the calls that give the
// route back are still made.
void routeATrigger(tokstub::Driver& driver, uint64_t interfaceHandle, Steps& steps)
{
    std::printf("  trigger routing (a new file)\n");
    DeviceFile file(driver, interfaceHandle);
    if (file.openCode() != 0) {
        std::printf("    opening the device file failed with TOK code %d\n", file.openCode());
        // No method has run, so there is no status to report and 0 stands in its place; the open
        // code alone marks the failure.
        steps.check("open", file.openCode(), 0);
        return;
    }
    int32_t tok = 0;
    tokstub::UserMemory seed(sizeof(zqryn::RouteCalculationSeedBase));
    // One starting terminal; the other fields stay zero. The records are built here and copied
    // byte by byte into the client's memory, since the request carries only addresses and counts.
    const zqryn::RouteCalculationSeedBase seedRecord{kTriggerGroup9, 0, 0, {0, 0, 0}};
    std::memcpy(seed.data(), &seedRecord, sizeof(seedRecord));
    tokstub::UserMemory target(sizeof(uint32_t));
    std::memcpy(target.data(), &kFpgaTriggerMultiplexer, sizeof(uint32_t));
    tokstub::UserMemory found(sizeof(zqryn::RoutePossibilityBase));
    methods::routing_calculateRoute_Input calculateIn{};
    calculateIn.calculationArgument = 1;
    calculateIn.seedsAddress = seed.address();
    calculateIn.seedCount = 1;
    calculateIn.terminalsAddress = target.address();
    calculateIn.terminalCount = 1;
    calculateIn.pathAddress = found.address();
    // Must match found, which has room for a single entry. Likewise seedCount and terminalCount
    // are 1 because seed and target hold one record each.
    calculateIn.pathCapacity = 1;
    auto calculated = file.call<methods::routing_calculateRoute_Output>(
        methods::kCode_routing_calculateRoute, calculateIn, &tok);
    // A good status with no entries means that no route came back, and found then holds no route
    // to copy. Everything below needs the route number from that entry.
    if (!steps.check("calculate route", tok, calculated.status) || calculated.pathEntries == 0) {
        return;
    }
    zqryn::RoutePossibilityBase route;
    std::memcpy(&route, found.data(), sizeof(route));
    std::printf("    route %u from terminal %u to terminal %u, cost %u\n", route.routeId,
                kTriggerGroup9, route.endTerminalId, route.cost);

    // Room for four conflicts; the 4 in the request must stay equal to the 4 in this allocation,
    // or the driver is told of room that is not there.
    tokstub::UserMemory conflicts(4 * sizeof(zqryn::RouteConflict));
    methods::routing_reserveRoute_Input reserveIn{route.routeId, conflicts.address(), 4, 0};
    auto reserved = file.call<methods::routing_reserveRoute_Output>(
        methods::kCode_routing_reserveRoute, reserveIn, &tok);
    if (steps.check("reserve route", tok, reserved.status)) {
        std::printf("    reserved, %u conflict(s)\n", reserved.entries);
    }
    // This one record serves program, unprogram, unreserve and destroy, so the input records of
    // these four methods must keep the same layout.
    methods::routing_programRoute_Input byId{route.routeId, 0};
    auto programmed = file.call<methods::routing_programRoute_Output>(
        methods::kCode_routing_programRoute, byId, &tok);
    if (steps.check("program route", tok, programmed.status)) {
        std::printf("    programmed into the routing hardware\n");
    }
    constexpr uint32_t kPathCapacity = 8;
    tokstub::UserMemory path(kPathCapacity * sizeof(uint32_t));
    methods::routing_getRouteTerminalPath_Input pathIn{route.routeId, path.address(), kPathCapacity,
                                                       0};
    auto terminals = file.call<methods::routing_getRouteTerminalPath_Output>(
        methods::kCode_routing_getRouteTerminalPath, pathIn, &tok);
    if (steps.check("terminal path", tok, terminals.status)) {
        std::printf("    through terminals");
        // Bounded by the capacity as well as by the reported number, so that a count above 8
        // cannot lead the loop past the end of path: with 12 reported, the first 8 are printed.
        for (uint32_t i = 0; i < terminals.entries && i < kPathCapacity; ++i) {
            uint32_t id = 0;
            std::memcpy(&id, path.data() + i * sizeof(id), sizeof(id));
            std::printf(" %u", id);
        }
        std::printf("\n");
    }
    // The undoing runs in the opposite order to the setup: off the hardware first, then the
    // reservation, and the route itself last, because each call still needs a valid route number.
    steps.check("unprogram route", tok,
                file.call<methods::routing_unprogramRoute_Output>(
                        methods::kCode_routing_unprogramRoute, byId, &tok)
                    .status);
    steps.check("unreserve route", tok,
                file.call<methods::routing_unreserveRoute_Output>(
                        methods::kCode_routing_unreserveRoute, byId, &tok)
                    .status);
    auto destroyed = file.call<methods::routing_destroyRoute_Output>(
        methods::kCode_routing_destroyRoute, byId, &tok);
    if (steps.check("destroy route", tok, destroyed.status)) {
        std::printf("    released\n");
    }
}

} // namespace zqclient
