// Plays TOK's loader and the user-mode client: loads the driver object, adds a simulated module
// of each model, shows what the driver published and what the module went through, opens and
// closes a session on it, removes it, and unloads the driver with nothing outstanding.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bringUpSteps.h"
#include "clientSession.h"
#include "fpga/fpgaImage.h"
#include "module.h"
#include "tokstub.h"

namespace {

// A small personality of its own that the client downloads in place of the stored one.
zqclient::KfpPersonality clientPersonality(sim::Module& module)
{
    sim::image::Personality p;
    p.id = 0x51;
    // One array supplies both the image and the client's copy of the signature, so the two cannot
    // drift apart.
    const uint32_t signature[4] = {0x5EED0001, 0x5EED0002, 0x5EED0003, 0x5EED0004};
    for (int i = 0; i < 4; ++i) {
        p.signature[i] = signature[i];
    }
    // These three offsets equal the defaults in KfpHeader, the client's description of a
    // personality. Keep them the same, or the description would point at registers the image does
    // not have there.
    p.signatureOffset = 0x20;
    p.resetOffset = 0x14;
    p.controlOffset = 0x10;
    // It streams through two FIFOs and has an interrupt block, where its description says.
    p.fifos = {{0, zqclient::kKfpToHostRegisters, sim::image::FifoDirection::ToHost},
               {1, zqclient::kKfpFromHostRegisters, sim::image::FifoDirection::FromHost}};
    p.userInterrupts = zqclient::kKfpIrqBase;
    zqclient::KfpPersonality personality;
    // The image is built once p is complete; a field set after this line would not be in it.
    personality.image = sim::image::build(p, 4096);
    std::copy(signature, signature + 4, personality.signature);
    // The byte expected from FIFO 0 follows from its position alone, so this function needs
    // nothing from the module.
    personality.sentByFpga = [](uint64_t position) {
        return sim::FpgaFifos::patternByte(0, position);
    };
    // This function and the next hold a reference to the module, so the module must outlive the
    // returned personality.
    personality.receivedByFpga = [&module] { return module.fifos().received(1); };
    // The automatic behaviour of the FIFOs and the interrupt line is switched on when the session
    // calls this, not while the personality is being put together.
    personality.load = [&module] {
        module.fifos().setAutomatic(true);
        module.interruptLine().setAutomatic(true);
    };
    return personality;
}

// The order is that of the callback indices, because main looks names up by index. The table needs
// at least kTOKCallbackCount entries.
const char* const kCallbackNames[] = {"open",  "close",  "read",         "write",
                                      "ioctl", "unload", "add device",   "remove device",
                                      "mmap",  "munmap", "delete device"};

// The same text goes to standard output for --help and to standard error after a wrong argument.
// Its exit codes describe main and have to change with it.
const char kUsage[] =
    "usage: zqhost [--help]\n"
    "\n"
    "Runs the main job: loads the driver object through its entry, shows the registered driver\n"
    "name, its callbacks and the debug lines it prints, then for a simulated module of each\n"
    "model adds it (the driver downloads the model's bitstream and brings the module up), shows\n"
    "its device properties, the steps of the bring-up, the bytes downloaded and the time taken,\n"
    "opens and closes a session on its interface and removes it. Finally unloads the driver and\n"
    "checks that nothing is left outstanding. Exits 0 when every module was added and removed\n"
    "and nothing is outstanding, 1 otherwise, 2 on a wrong argument.\n"
    "\n"
    "  --help, -h   print this text and exit\n";

// Accesses in a row to one block below this are shown as part of the step before.
constexpr uint64_t kShortestStep = 8;

// Shows the debug lines the driver printed since the last call, or says there were none.
void printDebugLines(std::size_t& shown)
{
    // The list keeps its earlier lines, and shown is the caller's place in it. With shown at 3 and
    // five lines in the list, indices 3 and 4 are printed and shown becomes 5.
    auto lines = tokstub::debugLines();
    if (shown == lines.size()) {
        std::printf("  (the driver printed no debug lines)\n");
    }
    for (; shown < lines.size(); ++shown) {
        std::printf("  debug | %s", lines[shown].c_str());
        // A line end is added only where the driver's text lacks one. The test for an empty line
        // comes first because back() must not be called on an empty string.
        if (lines[shown].empty() || lines[shown].back() != '\n') {
            std::printf("\n");
        }
    }
}

// The personality the programmed image named and the subsystem tree its register port serves,
// which the driver's personality object was built from during the bring-up.
void printPersonality(sim::Module& module)
{
    auto personality = module.fpga().personality();
    if (!personality) {
        std::printf("  personality: none (the FPGA holds no image)\n");
        return;
    }
    // Such a personality has an ID but no subsystem tree, so the function must leave before the
    // count below follows profile.
    if (!personality->profile) {
        std::printf("  personality 0x%X: no register port\n", personality->id);
        return;
    }
    // The components are the nodes of all subsystems together: two subsystems with 5 and 7 nodes
    // give 12.
    std::size_t components = 0;
    for (const auto& subsystem : personality->profile->subsystems) {
        components += subsystem.nodes.size();
    }
    std::printf("  personality 0x%X: register port with %zu components in %zu subsystem(s)\n",
                personality->id, components, personality->profile->subsystems.size());
}

// What the simulated module's sensors read during the client session: temperatures in 1/256
// degrees C, the rails' power in the monitor's raw counts.
void showWarmBoard(sim::Module& module)
{
    auto& board = module.board().fpga.registers();
    // Each pair is a register offset and the raw value placed there. The first five are
    // temperatures, so 47 * 256 + 128, or 12160, stands for 47.5 degrees; the last three are the
    // power counts.
    const std::pair<uint32_t, uint32_t> readings[] = {
        {0x8C, 47 * 256 + 128}, {0x90, 41 * 256}, {0x94, 38 * 256 + 64}, {0x98, 36 * 256},
        {0x88, 33 * 256 + 192}, {0xE4, 1500},     {0xD4, 400},           {0xF4, 2000}};
    for (const auto& [offset, value] : readings) {
        board.setValue(offset, value);
    }
}

// Prints a dot every 200 ms of a long phase, on its own thread.
class Progress {
public:
    Progress() : worker_([this] { run(); }) {}
    ~Progress()
    {
        {
            // The flag is set under the lock so that the worker cannot test it, miss the
            // notification and then go to sleep. The inner block releases the lock before join;
            // holding it would block the worker, which needs it to wake, and join would never
            // return.
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
        worker_.join();
        // The line end is printed after the join, so no dot can follow it.
        std::printf("\n");
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(lock_);
        // A timeout returns false and prints a dot; done_ returns true and ends the loop at once,
        // without waiting out the 200 ms. A phase of 900 ms shows about four dots.
        while (
            !changed_.wait_for(guard, std::chrono::milliseconds(200), [this] { return done_; })) {
            std::printf(".");
            // The dots have no line end, so without a flush they could stay in the buffer until
            // the phase is over.
            std::fflush(stdout);
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    // The thread starts in the constructor and uses the three members above. Members are built in
    // the order of declaration, so this one must stay last.
    std::thread worker_;
};

void printProperties(uint64_t deviceHandle)
{
    const std::set<std::string> words = {"pxiGeographicAddress", "busType", "kfpNumberOfSlots"};
    for (const tokstub::Property& property : tokstub::properties()) {
        // The list covers more than this device, so the owner decides what is shown.
        if (property.kind != 0 || property.owner != deviceHandle) {
            continue;
        }
        // A value is shown as a number only when its name is listed and it holds exactly the four
        // bytes copied below. Everything else is treated as text, including a listed name with
        // another size.
        if (words.count(property.name) != 0 && property.value.size() == 4) {
            uint32_t value;
            std::memcpy(&value, property.value.data(), sizeof(value));
            std::printf("    %-22s 0x%X\n", property.name.c_str(), value);
        } else {
            std::string text(property.value.begin(), property.value.end());
            // Printing through c_str() stops at the first zero byte, so a terminator stored with
            // the value does not show.
            std::printf("    %-22s \"%s\"\n", property.name.c_str(), text.c_str());
        }
    }
}

void printSteps(const sim::Module& module)
{
    std::printf("  bring-up steps (BAR 0 accesses of the add, by block of the module):\n");
    for (const zqhost::BringUpStep& step :
         zqhost::bringUpSteps(const_cast<sim::Module&>(module).bar0().accessLog(), kShortestStep)) {
        std::printf("    %-32s %8llu reads %8llu writes\n", step.block.c_str(),
                    static_cast<unsigned long long>(step.reads),
                    static_cast<unsigned long long>(step.writes));
    }
}

// Adds, shows, serves and removes one module; false when any step failed.
bool runModule(tokstub::Driver& driver, sim::Model model, const char* name, uint64_t deviceHandle,
               std::size_t& shown)
{
    // The module is declared before the personality that refers to it, and therefore outlives it.
    sim::Module module(model);
    module.attach();
    // The context goes in holding the device handle. What it holds after the add is what the
    // removal below is given.
    uint64_t context = deviceHandle;
    std::printf("module ZQ PXIe-%s (subsystem ID 0x%04X): adding", name,
                static_cast<unsigned>(model));
    // The line has no end yet, so it is flushed to appear before the dots.
    std::fflush(stdout);
    auto started = std::chrono::steady_clock::now();
    int32_t added;
    {
        // The block limits the progress display to the add. Its end joins the worker and finishes
        // the line before the time is taken and the result printed.
        Progress progress;
        added = driver.addDevice(module.pciRecord(), deviceHandle, context);
    }
    auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    std::printf("  add device returned %d after %.0f ms\n", added, took.count());
    printDebugLines(shown);
    // A failed add skips everything up to the detach, including the removal, since there is no
    // added device to remove.
    bool ok = added == 0 && context != 0;
    if (ok) {
        std::printf("  device properties:\n");
        printProperties(deviceHandle);
        // The steps are printed before the file is opened, while the access log still covers the
        // add alone.
        printSteps(module);
        std::printf("  bitstream: %zu bytes downloaded in %llu configuration cycle(s); FPGA %s\n",
                    module.configuration().lastImage().size(),
                    static_cast<unsigned long long>(module.configuration().configurationCycles()),
                    module.configuration().programmed() ? "programmed" : "not programmed");
        printPersonality(module);
        auto interfaces = tokstub::deviceInterfaces();
        // back() needs a list that is not empty. The last entry is taken as this module's, which
        // relies on earlier modules having removed theirs.
        ok = !interfaces.empty();
        if (ok) {
            tokstub::Driver::File file;
            file.context = interfaces.back().object;
            int32_t opened = driver.open(interfaces.back().handle, file);
            std::printf("  interface \"%s\" (%u add event): open returned %d",
                        interfaces.back().name.c_str(), interfaces.back().addEvents, opened);
            ok = opened == 0;
            if (ok) {
                // This open is only a trial. It is closed here because the client session opens
                // the interface again for itself.
                driver.close(file);
                std::printf(", closed\n");
            } else {
                std::printf("\n");
            }
        }
        if (ok) {
            // The readings are put in place before the session, which reads the sensors while it
            // runs.
            showWarmBoard(module);
            zqclient::KfpPersonality streaming = clientPersonality(module);
            std::printf("  client session:\n");
            ok = zqclient::runClientSession(driver, interfaces.back().handle, &streaming);
        }
        // Removal depends only on the add, so a module whose open or session failed is still
        // removed and then deleted, in that order.
        driver.removeDevice(context);
        driver.deleteDevice(context);
        std::printf("  removed: %zu kernel mappings and %zu interfaces left\n",
                    tokstub::kernelMappings().size(), tokstub::deviceInterfaces().size());
    }
    // The module stays attached until the driver's remove and delete calls have returned.
    module.detach();
    printDebugLines(shown);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // The first argument always decides the run: help ends it with 0 and anything else with 2, so
    // later arguments are never looked at.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "zqhost: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    // The reset comes before the driver is loaded and matches shown starting at 0, the beginning
    // of the list of debug lines.
    tokstub::reset();
    std::size_t shown = 0;
    tokstub::Driver driver;

    std::printf("loading the driver object\n");
    int32_t result = driver.load();
    // Only a negative code is a failure; a positive one is accepted and shown in the next message.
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

    // One module of each model, as TOK would add every function its identity table lists.
    const std::pair<sim::Model, const char*> models[] = {
        {sim::Model::k7Z10, "7Z10"}, {sim::Model::k7Z11, "7Z11"}, {sim::Model::k7Z13, "7Z13"}};
    uint64_t deviceHandle = 0xD0;
    bool allAdded = true;
    // The handle is raised before each use, so the modules get 0xD1, 0xD2 and 0xD3, and their
    // properties can be told apart by owner.
    for (const auto& [model, name] : models) {
        // runModule stands on the left of the && so that it runs even after an earlier module
        // failed. In the other order, one failure would skip the remaining models.
        allAdded = runModule(driver, model, name, ++deviceHandle, shown) && allAdded;
    }

    std::printf("unloading\n");
    driver.unload();
    printDebugLines(shown);

    // The report is taken after the unload, when the driver has had its chance to release what it
    // holds. Anything left gives exit code 1, even when every module succeeded.
    std::string report = tokstub::outstandingReport();
    if (!report.empty()) {
        std::printf("outstanding after unload:\n%s", report.c_str());
        return 1;
    }
    std::printf("unloaded with nothing outstanding\n");
    return allAdded ? 0 : 1;
}
