// Seventeen modules of the three models added through the product object's add callback, brought
// up and serving clients on several threads at once: sessions open, call the configuration,
// status, multi-record and trigger methods through ioctls on the device's file, and close. One
// module is removed and added again while clients use it, another faults under them. Every call
// ends with a result or a clear code, every thread finishes, and nothing is left at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "deviceFile.h"
#include "fixture.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "personality/profiles.h"
#include "tokstub.h"

namespace {

namespace methods = zqheronk::methods;

constexpr unsigned kModules = 17;
constexpr unsigned kAdders = 6;
constexpr unsigned kClients = 6;
constexpr unsigned kPulled = 4;    // removed and added again under load
constexpr unsigned kFaulty = 11;   // latches an over-power shutdown under load
constexpr unsigned kHeldEvery = 4; // modules visited between two uses of a held session
constexpr uint32_t kOverPowerCause = 2;
constexpr int32_t kOverPower = -63171;
constexpr int32_t kFpgaGone = -63036;
constexpr int32_t kIoDisabled = -52022; // the gate is closed while the device goes or faults

const sim::Model kModels[] = {sim::Model::k7Z10, sim::Model::k7Z11, sim::Model::k7Z13};

// What one call gave: the ioctl's TOK code and the output record's status.
struct Outcome {
    unsigned slot;
    unsigned round;
    const char* method;
    int32_t tokCode;
    int32_t status;
};

// A session's outcomes, in call order.
class Log {
public:
    template <typename tInput>
    void call(zqclient::DeviceFile& file, unsigned slot, unsigned round, uint32_t code,
              const tInput& input)
    {
        const methods::MethodInfo* method = zqclient::findMethod(code);
        zqclient::Reply reply =
            file.raw(code, &input, sizeof(input), static_cast<uint32_t>(method->outputSize));
        int32_t status = reply.tokCode == 0 && method->outputStatusOffset >= 0
                             ? reply.statusAt(method->outputStatusOffset)
                             : 0;
        outcomes_.push_back({slot, round, method->name, reply.tokCode, status});
    }
    void call(zqclient::DeviceFile& file, unsigned slot, unsigned round, uint32_t code)
    {
        int32_t status = 0;
        call(file, slot, round, code, status);
    }
    std::vector<Outcome>& outcomes() { return outcomes_; }

private:
    std::vector<Outcome> outcomes_;
};

// One method of each family a client uses, on one session.
void runFamilies(zqclient::DeviceFile& file, Log& log, unsigned slot, unsigned round)
{
    methods::deployClockingSettings_Input clocking{};
    clocking.status = 0;
    log.call(file, slot, round, methods::kCode_deployClockingSettings, clocking);
    log.call(file, slot, round, methods::kCode_commit);
    log.call(file, slot, round, methods::kCode_waitUntilSettled);
    log.call(file, slot, round, methods::kCode_readTempSensor,
             methods::readTempSensor_Input{static_cast<uint8_t>(round % 5), 0});
    log.call(file, slot, round, methods::kCode_readPowerSensor,
             methods::readPowerSensor_Input{static_cast<uint8_t>(slot % 3), 0});
    log.call(file, slot, round, methods::kCode_checkDeviceStatus);
    log.call(file, slot, round, methods::kCode_readHardwareRevision);
    log.call(file, slot, round, methods::kCode_mra_initialize, methods::mra_initialize_Input{0, 0});
    log.call(file, slot, round, methods::kCode_mra_getTraits, methods::mra_getTraits_Input{0, 0});
    log.call(file, slot, round, methods::kCode_mra_commit, methods::mra_commit_Input{0, 1});
    log.call(file, slot, round, methods::kCode_mra_initiate);
    log.call(file, slot, round, methods::kCode_sendSoftwareTrigger,
             methods::sendSoftwareTrigger_Input{0, 0});
    log.call(file, slot, round, methods::kCode_mra_getAcquisitionStateMachineIdle);
}

// A slot of the chassis: its module, TOK's device and interface for it, and the files open on
// that interface. Opens hold the presence lock shared, so TOK never opens an interface it has
// unregistered; the device is deleted only once its last file closed.
struct Slot {
    std::unique_ptr<sim::Module> module;
    uint64_t context = 0;
    uint64_t interface = 0;
    std::shared_mutex presence;
    bool present = false;
    std::mutex filesLock;
    std::condition_variable filesClosed;
    unsigned openFiles = 0;
};

class ChassisTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::setEffectiveUserID(0);
        ASSERT_EQ(driver_.load(), 0);
    }
    void TearDown() override
    {
        for (unsigned i = 0; i < kModules; ++i) {
            Slot& slot = slots_[i];
            if (slot.context != 0) {
                driver_.removeDevice(slot.context);
                driver_.deleteDevice(slot.context);
            }
            if (slot.module != nullptr && slot.module->attached()) {
                slot.module->detach();
            }
            slot.module.reset();
        }
        driver_.unload();
        TokTest::TearDown();
    }

    // A module of the slot's model plugged into the slot, added and brought up, with the
    // personality the client expects taken up by a reset through a first session.
    void plugIn(unsigned index, uint64_t deviceHandle, Log& log)
    {
        Slot& slot = slots_[index];
        slot.module = std::make_unique<sim::Module>(kModels[index % 3]);
        slot.module->placement() = sim::Placement::inSlot(index);
        slot.module->interruptLine().setAutomatic(true);
        slot.module->attach();
        uint64_t context = 0;
        int32_t added = driver_.addDevice(slot.module->pciRecord(), deviceHandle, context);
        log.outcomes().push_back({index, 0, "add", added, 0});
        if (added != 0) {
            return;
        }
        uint64_t interface = 0;
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            if (registered.deviceHandle == deviceHandle) {
                interface = registered.handle;
            }
        }
        slot.module->registerPort().load(sim::profiles::full());
        {
            zqclient::DeviceFile first(driver_, interface);
            log.outcomes().push_back({index, 0, "open", first.openCode(), 0});
            log.call(first, index, 0, methods::kCode_reset);
        }
        std::unique_lock<std::shared_mutex> plugged(slot.presence);
        slot.context = context;
        slot.interface = interface;
        slot.present = true;
    }

    // Removal as TOK does it: no new opens, the remove callback while files may still be open
    // and in use, the delete callback once the last one closed.
    void pullOut(unsigned index)
    {
        Slot& slot = slots_[index];
        uint64_t context;
        {
            std::unique_lock<std::shared_mutex> pulling(slot.presence);
            slot.present = false;
            context = slot.context;
            driver_.removeDevice(context);
        }
        std::unique_lock<std::mutex> files(slot.filesLock);
        slot.filesClosed.wait(files, [&] { return slot.openFiles == 0; });
        driver_.deleteDevice(context);
        slot.context = 0;
        slot.module->detach();
    }

    // A file on the slot's interface, or none while the slot is empty.
    std::unique_ptr<zqclient::DeviceFile> open(unsigned index, Log& log, unsigned round)
    {
        Slot& slot = slots_[index];
        std::shared_lock<std::shared_mutex> present(slot.presence);
        if (!slot.present) {
            return nullptr;
        }
        auto file = std::make_unique<zqclient::DeviceFile>(driver_, slot.interface);
        log.outcomes().push_back({index, round, "open", file->openCode(), 0});
        if (file->openCode() != 0) {
            return nullptr;
        }
        std::lock_guard<std::mutex> files(slot.filesLock);
        ++slot.openFiles;
        return file;
    }
    void close(unsigned index, std::unique_ptr<zqclient::DeviceFile>& file)
    {
        if (file == nullptr) {
            return;
        }
        file.reset();
        Slot& slot = slots_[index];
        std::lock_guard<std::mutex> files(slot.filesLock);
        --slot.openFiles;
        slot.filesClosed.notify_all();
    }

    tokstub::Driver driver_;
    Slot slots_[kModules];
};

// What a call on a slot may give in a round: the pulled module and the faulty one give a clear
// code while they go; in the last round the faulty one reports its cause and the rest serve.
::testing::AssertionResult acceptable(const Outcome& outcome, unsigned lastRound)
{
    bool ok = outcome.tokCode == 0 && outcome.status == 0;
    if (outcome.round > 1 && outcome.round < lastRound && outcome.slot == kPulled) {
        ok = ok || (outcome.tokCode == 0 &&
                    (outcome.status == kIoDisabled || outcome.status == kFpgaGone));
    }
    if (outcome.round > 1 && outcome.slot == kFaulty) {
        bool cause = outcome.tokCode == 0 && outcome.status == kOverPower;
        ok = outcome.round == lastRound
                 ? cause || std::string(outcome.method) == "open"
                 : ok || cause || outcome.status == kFpgaGone || outcome.status == kIoDisabled;
    }
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "slot " << outcome.slot << " round " << outcome.round << " " << outcome.method
           << ": TOK code " << outcome.tokCode << ", status " << outcome.status;
}

TEST_F(ChassisTest, SeventeenModulesServeClientsThroughARemovalAndAFault)
{
    constexpr unsigned kLastRound = 4;
    std::vector<Log> adderLogs(kAdders + 1);
    std::vector<Log> clientLogs(kClients);

    // Bring-up: the modules added on several threads at once.
    {
        std::latch start(kAdders);
        std::vector<std::thread> adders;
        for (unsigned a = 0; a < kAdders; ++a) {
            adders.emplace_back([&, a] {
                start.arrive_and_wait();
                for (unsigned i = a; i < kModules; i += kAdders) {
                    plugIn(i, 0xDE1000 + i, adderLogs[a]);
                }
            });
        }
        for (std::thread& adder : adders) {
            adder.join();
        }
    }
    for (unsigned i = 0; i < kModules; ++i) {
        ASSERT_TRUE(slots_[i].present) << "slot " << i;
    }

    // Round 1 on healthy modules; round 2 while one module is pulled and another faults;
    // round 3 while the pulled one comes back; round 4 once both are done.
    std::latch firstRoundDone(kClients);
    std::latch pulledFilesClosed(kClients);
    std::latch replugged(1);
    std::latch faulted(1);
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Log& log = clientLogs[c];
            // Sessions held across the rounds on the two modules that go wrong.
            auto heldPulled = open(kPulled, log, 1);
            auto heldFaulty = open(kFaulty, log, 1);
            for (unsigned round = 1; round <= kLastRound; ++round) {
                if (round == kLastRound) {
                    replugged.wait();
                    faulted.wait();
                }
                for (unsigned step = 0; step < kModules; ++step) {
                    unsigned index = (step + c * 3) % kModules;
                    auto file = open(index, log, round);
                    if (file != nullptr) {
                        runFamilies(*file, log, index, round);
                    }
                    close(index, file);
                    // The held sessions are used throughout the rounds where their module goes.
                    if (step % kHeldEvery != 0) {
                        continue;
                    }
                    if (round == 2 && heldPulled != nullptr) {
                        runFamilies(*heldPulled, log, kPulled, round);
                    }
                    if (round <= 2 && heldFaulty != nullptr) {
                        runFamilies(*heldFaulty, log, kFaulty, round);
                    }
                }
                if (round == 1) {
                    firstRoundDone.count_down();
                }
                if (round == 2) {
                    close(kPulled, heldPulled);
                    pulledFilesClosed.count_down();
                }
            }
            close(kFaulty, heldFaulty);
        });
    }
    // The pulled module goes once every client holds a session on it and used it, and is
    // plugged in again while the clients go on.
    threads.emplace_back([&] {
        firstRoundDone.wait();
        uint64_t bar0 = slots_[kPulled].module->placement().bar0Physical;
        int64_t vector = tokstub::grantedMSIVector(slots_[kPulled].module->pciHandle());
        pullOut(kPulled);
        // The removal under load left nothing of the module behind: no mapping of its BAR, no
        // reservation of its vector.
        for (const tokstub::KernelMapping& mapping : tokstub::kernelMappings()) {
            EXPECT_FALSE(mapping.physical >= bar0 &&
                         mapping.physical < bar0 + sim::Placement::kBar0Stride);
        }
        for (const tokstub::InterruptReservation& reservation : tokstub::interruptReservations()) {
            EXPECT_NE(int64_t(reservation.number), vector);
        }
        plugIn(kPulled, 0xDE2000 + kPulled, adderLogs[kAdders]);
        replugged.count_down();
    });
    // The faulty module latches its cause; the fault counts as done once the device reports it.
    threads.emplace_back([&] {
        firstRoundDone.wait();
        slots_[kFaulty].module->board().fpga.setShutdownCauses(kOverPowerCause);
        Log probe;
        for (int attempt = 0; attempt < 100000; ++attempt) {
            auto file = open(kFaulty, probe, 0);
            ASSERT_NE(file, nullptr);
            probe.call(*file, kFaulty, 0, methods::kCode_readHardwareRevision);
            close(kFaulty, file);
            if (probe.outcomes().back().status == kOverPower) {
                break;
            }
            std::this_thread::yield();
        }
        EXPECT_EQ(probe.outcomes().back().status, kOverPower);
        faulted.count_down();
    });
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (Log& log : adderLogs) {
        for (const Outcome& outcome : log.outcomes()) {
            EXPECT_TRUE(acceptable(outcome, kLastRound));
        }
    }
    size_t calls = 0;
    for (Log& log : clientLogs) {
        for (const Outcome& outcome : log.outcomes()) {
            EXPECT_TRUE(acceptable(outcome, kLastRound));
            ++calls;
        }
    }
    EXPECT_GT(calls, kClients * kLastRound * kModules * 13);
}

} // namespace
