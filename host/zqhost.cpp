// Plays TOK's loader and the user-mode client: loads the driver object, drives it along the main
// road as far as the driver is built, and unloads it with nothing outstanding.
#include <cstdio>
#include <string>

#include "tokstub.h"

namespace {

const char* const kCallbackNames[] = {"open",   "close", "read",           "write",
                                      "ioctl",  "unload", "add device",    "remove device",
                                      "mmap",   "munmap", "delete device"};

void printDebugLines(std::size_t& shown)
{
    auto lines = tokstub::debugLines();
    for (; shown < lines.size(); ++shown) {
        std::printf("  debug | %s", lines[shown].c_str());
        if (lines[shown].empty() || lines[shown].back() != '\n') {
            std::printf("\n");
        }
    }
}

} // namespace

int main()
{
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
    printDebugLines(shown);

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
