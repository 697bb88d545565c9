// Plays TOK's loader and the user-mode client: loads the driver object, drives it along the main
// road as far as the driver is built, and unloads it with nothing outstanding.
#include <cstdio>
#include <cstring>
#include <string>

#include "module.h"
#include "tokstub.h"

namespace {

const char* const kCallbackNames[] = {"open",  "close",  "read",         "write",
                                      "ioctl", "unload", "add device",   "remove device",
                                      "mmap",  "munmap", "delete device"};

const char kUsage[] =
    "usage: zqhost [--help]\n"
    "\n"
    "Runs the main job: loads the driver object through its entry, shows the registered driver\n"
    "name, its callbacks and the debug lines it prints, plugs in a simulated module of each\n"
    "model, unloads the driver and checks that nothing is left outstanding. Exits 0 when the\n"
    "driver loaded and unloaded with nothing outstanding, 1 otherwise, 2 on a wrong argument.\n"
    "\n"
    "  --help, -h   print this text and exit\n";

// Shows the debug lines the driver printed since the last call, or says there were none.
void printDebugLines(std::size_t& shown)
{
    auto lines = tokstub::debugLines();
    if (shown == lines.size()) {
        std::printf("  (the driver printed no debug lines)\n");
    }
    for (; shown < lines.size(); ++shown) {
        std::printf("  debug | %s", lines[shown].c_str());
        if (lines[shown].empty() || lines[shown].back() != '\n') {
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "zqhost: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    tokstub::reset();
    std::size_t shown = 0;
    tokstub::Driver driver;

    std::printf("loading the driver object\n");
    int32_t result = driver.load();
    if (result < 0) {
        std::printf("driver entry failed with TOK code %d\n", result);
        return 1;
    }
    std::printf("registered driver \"%s\" (entry returned %d)\n", driver.descriptor().name, result);
    for (int i = 0; i < kTOKCallbackCount; ++i) {
        std::printf("  callback %2d %-13s %p\n", i, kCallbackNames[i], driver.callback(i));
    }
    std::printf("  (callback addresses are where the object was loaded: they differ from run to "
                "run)\n");
    printDebugLines(shown);

    // Plug in one module of each model, as TOK would for every function its identity table lists.
    const std::pair<sim::Model, const char*> models[] = {
        {sim::Model::k7Z10, "7Z10"}, {sim::Model::k7Z11, "7Z11"}, {sim::Model::k7Z13, "7Z13"}};
    uint64_t deviceHandle = 0xD0;
    for (const auto& [model, name] : models) {
        sim::Module module(model);
        module.attach();
        uint64_t context = 0;
        int32_t added = driver.addDevice(module.pciRecord(), ++deviceHandle, context);
        std::printf("module ZQ PXIe-%s (subsystem ID 0x%04X): add device returned %d%s\n", name,
                    static_cast<unsigned>(model), added,
                    added == kTOKNotSupported ? " (no device type is built in yet)" : "");
        if (context != 0) {
            driver.removeDevice(context);
            driver.deleteDevice(context);
        }
        module.detach();
        printDebugLines(shown);
    }

    std::printf("unloading\n");
    driver.unload();
    printDebugLines(shown);

    std::string report = tokstub::outstandingReport();
    if (!report.empty()) {
        std::printf("outstanding after unload:\n%s", report.c_str());
        return 1;
    }
    std::printf("unloaded with nothing outstanding\n");
    return 0;
}
