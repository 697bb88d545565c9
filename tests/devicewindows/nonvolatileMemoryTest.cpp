// The module's two memory windows, "calFlash" and "eepromWindow", through user memory on the
// simulated module, as the device-window methods reach them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "moduleFixture.h"
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"
#include "zqveld/quarks/basicString.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using sim::FlashController;
using zqheronk::HeronNonvolatileMemory;

// Runs the two windows of HeronNonvolatileMemory end to end: requests name a window through user
// memory, pass the window's cache, and end as commands on the simulated flash controller or
// transactions on the simulated EEPROM. The fixture attaches the BAR before it builds the windows
// and destroys them before the BAR is detached. The tests then compare the bytes a caller gets
// with the device's own bytes, and count commands and transactions to prove what was, or was not,
// sent. Faults are injected through the flash simulation and tokstub, and must be cleared before
// the step that is expected to succeed.
class NonvolatileMemoryTest : public ModuleTest {
protected:
    void SetUp() override
    {
        // Must come first: it attaches the BAR and points flashRegisters_ at its map, and the
        // windows built below work through both.
        ModuleTest::SetUp();
        // A flash sector is 0x4000 words, so each load or program would add a flood of BAR
        // accesses to the log. The tests here look at flash commands and EEPROM transactions
        // instead.
        module_.bar0().setLogging(false);
        // The EEPROM window refuses any caller but root, so the tests run as root unless they set
        // another user.
        tokstub::setEffectiveUserID(0);
        tStatus status;
        memory_ = std::make_unique<HeronNonvolatileMemory>(&flashRegisters_, &wholeBar_, status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // Destroyed while the BAR is still attached and before the violations are read, so
        // anything its destruction does to the EEPROM is checked too.
        memory_.reset();
        names_.clear();
        // Applies to every test of the fixture: an EEPROM protocol violation fails the test even
        // when its data came out right.
        EXPECT_EQ(module_.eeprom().violations(), std::vector<std::string>{});
        ModuleTest::TearDown();
    }

    // Puts a name in user memory and returns {address, length}. The terminating zero is stored but
    // not counted, so "calFlash" gives length 8.
    std::pair<uint64_t, uint64_t> name(const std::string& text)
    {
        names_.push_back(std::make_unique<tokstub::UserMemory>(text.size() + 1));
        std::memcpy(names_.back()->data(), text.c_str(), text.size() + 1);
        return {names_.back()->address(), text.size()};
    }
    FlashController& flash() { return module_.board().flash; }
    std::vector<uint8_t> flashBytes(uint32_t address, uint32_t size)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < size; ++i) {
            bytes.push_back(flash().byte(address + i));
        }
        return bytes;
    }
    // Gives each word of a 64 KiB sector its own value, so a misplaced or lost word shows. The
    // product wraps at 32 bits, but its odd factor keeps the words distinct. In sector 0x10000 the
    // word at 4 is 0x04040404 ^ 0x00010000 = 0x04050404.
    void fillFlashSector(uint32_t sector)
    {
        for (uint32_t i = 0; i < 0x10000; i += 4) {
            flash().setWord(sector + i, sector ^ (i * 0x01010101u));
        }
    }
    uint64_t flashWrites()
    {
        uint64_t writes = 0;
        for (const auto& command : flash().commands()) {
            // The comparison adds 1 for a command with either code and 0 for other commands, such
            // as those that load a sector.
            writes += command.code == 1 || command.code == 2;
        }
        return writes;
    }

    nZQVELD000::tEventDescriptor caller_{nullptr};
    std::unique_ptr<HeronNonvolatileMemory> memory_;
    // Held by pointer, so a growing vector moves no UserMemory object; the addresses handed out by
    // name() stay valid until TearDown.
    std::vector<std::unique_ptr<tokstub::UserMemory>> names_;
};

TEST_F(NonvolatileMemoryTest, TheFlashWindowIsRegisteredFirstThenTheEepromWindow)
{
    EXPECT_EQ(memory_->getNumberOfRegistrations(), 2u);
    nZQVELD000::tBasicString list;
    tStatus status;
    memory_->getRegistrationList(list, status);
    // The list is separated by tabs and keeps the order of registration.
    EXPECT_STREQ(list.text(), "calFlash\teepromWindow");
    auto [f, flen] = name("calFlash");
    auto [e, elen] = name("eepromWindow");
    // 0x1000000 bytes are 256 flash sectors of 0x10000.
    EXPECT_EQ(memory_->getSize(caller_, f, flen, status), 0x1000000u);
    EXPECT_EQ(memory_->getSize(caller_, e, elen, status), 0x8000u);
    auto [v, vlen] = name("calFlash_Ver1.0.0f18082112");
    // A failed lookup gives size 0 along with the error code.
    EXPECT_EQ(memory_->getSize(caller_, v, vlen, status), 0u);
    EXPECT_EQ(status.code, -240022) << "the windows carry no version";
}

TEST_F(NonvolatileMemoryTest, TheEepromWindowIsRefusedOnEveryPathToACallerWhoIsNotRoot)
{
    // The windows were built as root in SetUp, so a refusal here shows that the user is checked at
    // each request and not once at registration.
    tokstub::setEffectiveUserID(1000);
    // Plain variables: lambdas cannot capture structured bindings before C++20.
    const auto named = name("eepromWindow");
    const auto e = named.first;
    const auto elen = named.second;
    tokstub::UserMemory user(8);
    HeronNonvolatileMemory& m = *memory_;
    // Every entry point that takes the window's name and a status, each run with a status of its
    // own so that one refusal cannot hide a missing one.
    const std::pair<const char*, std::function<void(tStatus&)>> paths[] = {
        {"get", [&](tStatus& s) { m.readToUser(caller_, e, elen, 0, 4, user.address(), s); }},
        {"set", [&](tStatus& s) { m.writeFromUser(caller_, e, elen, user.address(), 0, 4, s); }},
        {"read",
         [&](tStatus& s) { m.readFromDeviceToUser(caller_, e, elen, 0, 4, user.address(), s); }},
        {"write",
         [&](tStatus& s) {
             m.writeToDeviceFromUser(caller_, e, elen, user.address(), 0, 4, true, s);
         }},
        {"flush", [&](tStatus& s) { m.flush(caller_, e, elen, 0, 4, true, s); }},
        {"refresh", [&](tStatus& s) { m.refresh(caller_, e, elen, 0, 4, s); }},
        {"size", [&](tStatus& s) { EXPECT_EQ(m.getSize(caller_, e, elen, s), 0u); }},
    };
    for (const auto& [what, path] : paths) {
        SCOPED_TRACE(what);
        tStatusLong status;
        path(status);
        EXPECT_EQ(status.code, -52026);
        // The long status records where the error was set. All seven paths must report the same
        // place, and an edit that moves that line in the source has to be followed here.
        EXPECT_EQ(status.line, 55u);
        EXPECT_STREQ(status.file, "zqheronk/nonvolatileMemory/HeronNonvolatileMemory");
    }
    EXPECT_TRUE(module_.eeprom().transactions().empty());

    // The value 1 is a marker and is never dereferenced. It tells an output left alone from one
    // cleared to null: the window must keep it, while the lock must become null.
    devicewindow::DeviceWindow* window = reinterpret_cast<devicewindow::DeviceWindow*>(1);
    nZQVELD000::tMutex* lock = reinterpret_cast<nZQVELD000::tMutex*>(1);
    tStatus lookup;
    m.getRegistration(caller_, e, elen, &window, lookup, &lock);
    EXPECT_EQ(window, reinterpret_cast<devicewindow::DeviceWindow*>(1)) << "left unwritten";
    EXPECT_EQ(lock, nullptr) << "no lock is handed out for a refused window";

    // The names are listed, and the flash is open to everyone.
    tokstub::UserMemory slots(128);
    tStatus status;
    m.getRegistrationNames(caller_, slots.address(), status);
    EXPECT_STREQ(reinterpret_cast<const char*>(slots.data()), "calFlash");
    // Slots are 64 bytes wide, so the second name starts at byte 64.
    EXPECT_STREQ(reinterpret_cast<const char*>(slots.data() + 64), "eepromWindow");
    fillFlashSector(0);
    auto [f, flen] = name("calFlash");
    // Still as user 1000. Bytes 8 to 15 of sector 0 are four of 0x08 and four of 0x0C, from the
    // words at 8 and 12.
    m.readToUser(caller_, f, flen, 8, 8, user.address(), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 8), flashBytes(8, 8));
}

TEST_F(NonvolatileMemoryTest, RootReadsAndWritesTheEepromThroughItsByteCache)
{
    for (uint32_t i = 0; i < 16; ++i) {
        module_.eeprom().setByte(0x40 + i, static_cast<uint8_t>(0x90 + i));
    }
    auto [e, elen] = name("eepromWindow");
    tokstub::UserMemory user(8);
    tStatus status;
    memory_->readToUser(caller_, e, elen, 0x40, 4, user.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 4),
              (std::vector<uint8_t>{0x90, 0x91, 0x92, 0x93}));
    // The EEPROM reads whole words only: the window loads the word around a single byte.
    module_.eeprom().setByte(0x51, 0x5A);
    // 0x51 lies outside the word read before, so the byte has to come from the EEPROM and not from
    // the cache.
    memory_->readToUser(caller_, e, elen, 0x51, 1, user.address(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(user.data()[0], 0x5Au);

    // Forgets the loads above, so the list below holds only what the next call sends.
    module_.eeprom().clearTransactions();
    std::memcpy(user.data(), "\x01\x02\x03", 3);
    // The word at 0x40 is already cached. Bytes 0x41 to 0x43 become dirty and 0x40 stays as it
    // was, so an unforced write must leave 0x40 out.
    memory_->writeToDeviceFromUser(caller_, e, elen, user.address(), 0x41, 3, false, status);
    ASSERT_EQ(status.code, 0);
    std::vector<uint8_t> writes;
    for (const auto& t : module_.eeprom().transactions()) {
        if (t.instruction == sim::SerialEeprom::kInstructionWrite) {
            writes.push_back(static_cast<uint8_t>(t.address));
        }
    }
    EXPECT_EQ(writes, (std::vector<uint8_t>{0x41, 0x42, 0x43}))
        << "the three dirty bytes, in order";
    EXPECT_EQ(module_.eeprom().byte(0x43), 3u);
}

// One byte changed through the window, the bytes beside it unknown: a flush of its word and a
// flush of the whole window each bring it to the EEPROM, writing that byte only.
TEST_F(NonvolatileMemoryTest, AChangedEepromByteIsFlushedWithItsWordUnknown)
{
    const std::vector<uint8_t> around = {0x10, 0x11, 0x12, 0x13};
    for (uint32_t i = 0; i < 4; ++i) {
        module_.eeprom().setByte(0x40 + i, around[i]);
    }
    auto [e, elen] = name("eepromWindow");
    tokstub::UserMemory user(4);
    struct Case {
        const char* what;
        uint64_t offset;
        uint64_t size;
        uint8_t value;
    };
    // Each case writes its own value, so the second cannot pass on the byte the first one left in
    // the EEPROM.
    const Case cases[] = {
        {"the byte's word", 0x40, 4, 0xA1},
        {"the whole window", 0, 0x8000, 0xB2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user.data()[0] = c.value;
        tStatus status;
        // Changes the cache only; the byte reaches the EEPROM with the flush below.
        memory_->writeFromUser(caller_, e, elen, user.address(), 0x41, 1, status);
        ASSERT_EQ(status.code, 0);
        module_.eeprom().clearTransactions();
        memory_->flush(caller_, e, elen, c.offset, c.size, false, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(module_.eeprom().byte(0x41), c.value);
        std::vector<uint32_t> written;
        for (const auto& t : module_.eeprom().transactions()) {
            if (t.instruction == sim::SerialEeprom::kInstructionWrite) {
                written.push_back(t.address);
            }
        }
        // One write, although the flush covers 4 bytes in one case and 0x8000 in the other.
        EXPECT_EQ(written, std::vector<uint32_t>{0x41});

        std::memset(user.data(), 0, 4);
        // The neighbours are loaded now and must merge around the cached byte without replacing
        // it: the first case gives 0x10, 0xA1, 0x12, 0x13.
        memory_->readToUser(caller_, e, elen, 0x40, 4, user.address(), status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 4),
                  (std::vector<uint8_t>{around[0], c.value, around[2], around[3]}));
        // The next case starts with the byte's neighbours unknown again.
        memory_.reset();
        memory_ = std::make_unique<HeronNonvolatileMemory>(&flashRegisters_, &wholeBar_, status);
        ASSERT_EQ(status.code, 0);
    }
}

// A read whose caller cannot take the data touches neither memory.
TEST_F(NonvolatileMemoryTest, AReadToMemoryTheCallerCannotWriteLoadsNothing)
{
    fillFlashSector(0);
    auto [f, flen] = name("calFlash");
    auto [e, elen] = name("eepromWindow");
    tokstub::UserMemory readOnly(4096, false);
    // Writable but only 4 bytes long, so a request for 8 runs past its end.
    tokstub::UserMemory shortMemory(4);
    struct Case {
        const char* what;
        bool eeprom;
        bool fromDevice;
        uint64_t address;
        uint64_t size;
    };
    const Case cases[] = {
        {"flash, read-only memory", false, false, readOnly.address(), 8},
        {"flash from the device, beyond the caller's memory", false, true, shortMemory.address(),
         8},
        {"EEPROM, read-only memory", true, false, readOnly.address(), 4},
        {"EEPROM from the device, beyond the caller's memory", true, true, shortMemory.address(),
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t nameAddress = c.eeprom ? e : f;
        uint64_t nameLength = c.eeprom ? elen : flen;
        // The flash's command log is compared by its growth, while the EEPROM's is emptied before
        // each case.
        size_t flashCommands = flash().commands().size();
        module_.eeprom().clearTransactions();
        tStatus status;
        if (c.fromDevice) {
            memory_->readFromDeviceToUser(caller_, nameAddress, nameLength, 0, c.size, c.address,
                                          status);
        } else {
            memory_->readToUser(caller_, nameAddress, nameLength, 0, c.size, c.address, status);
        }
        EXPECT_EQ(status.code, -52005);
        EXPECT_EQ(flash().commands().size(), flashCommands);
        EXPECT_TRUE(module_.eeprom().transactions().empty());
    }
}

TEST_F(NonvolatileMemoryTest, AFlashSectorRoundTripsThroughCalFlash)
{
    fillFlashSector(0x10000);
    std::vector<uint8_t> before = flashBytes(0x10000, 0x10000);
    auto [f, flen] = name("calFlash");
    tokstub::UserMemory user(4);
    std::memcpy(user.data(), "\xC0\xFF\xEE\x42", 4);
    tStatus status;
    // An unforced write of 4 bytes still costs a whole sector: it is loaded, changed in the cache,
    // erased and programmed again.
    memory_->writeToDeviceFromUser(caller_, f, flen, user.address(), 0x10010, 4, false, status);
    ASSERT_EQ(status.code, 0);
    // 0x10000 bytes are 0x4000 words, so loading and programming make 0x8000 address writes.
    EXPECT_EQ(flash().registers().writes(FlashController::kAddress), 2u * 0x4000)
        << "one address per word loaded and per word programmed; the erase's address is the "
           "first word's";
    // All but bytes 0x10 to 0x13 must survive the erase with their old values.
    std::vector<uint8_t> expected = before;
    std::memcpy(expected.data() + 0x10, "\xC0\xFF\xEE\x42", 4);
    EXPECT_EQ(flashBytes(0x10000, 0x10000), expected);

    std::memset(user.data(), 0, 4);
    memory_->readFromDeviceToUser(caller_, f, flen, 0x10010, 4, user.address(), status);
    EXPECT_EQ(std::vector<uint8_t>(user.data(), user.data() + 4),
              (std::vector<uint8_t>{0xC0, 0xFF, 0xEE, 0x42}));
    // Both counts are taken after the read back, so the comparison below sees the flush alone.
    uint64_t writes = flashWrites();
    uint64_t reads = flash().commands().size();
    memory_->flush(caller_, f, flen, 0, 0x1000000, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(flash().commands().size(), reads)
        << "nothing changed: nothing written, and no other sector is loaded for it";
    EXPECT_EQ(flashWrites(), writes);
}

TEST_F(NonvolatileMemoryTest, AFailedSectorWriteIsWrittenByTheNextUnforcedFlush)
{
    fillFlashSector(0x20000);
    auto [f, flen] = name("calFlash");
    tokstub::UserMemory user(2);
    std::memcpy(user.data(), "\x5A\xA5", 2);
    // The word at 0x20100 is in the same sector as the user's bytes but far from them, so the load
    // and the erase succeed and programming stops partway.
    flash().failProgramAt = 0x20100;
    tStatus failed;
    memory_->writeToDeviceFromUser(caller_, f, flen, user.address(), 0x20002, 2, false, failed);
    EXPECT_EQ(failed.code, -52018);
    EXPECT_EQ(flash().word(0x20100), 0xFFFFFFFFu) << "the flash is left partly programmed";

    flash().failProgramAt.reset();
    tStatus status;
    // Asks for 2 bytes without force. It writes the sector only because the failed write left it
    // marked as changed in the cache.
    memory_->flush(caller_, f, flen, 0x20002, 2, false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(flashBytes(0x20000, 4),
              (std::vector<uint8_t>{flash().byte(0x20000), flash().byte(0x20001), 0x5A, 0xA5}));
    // The product wraps to 0x01010100, so the word expected is 0x01030100.
    EXPECT_EQ(flash().word(0x20100), 0x20000u ^ (0x100u * 0x01010101u))
        << "the rest of the sector is whole again";
}

TEST_F(NonvolatileMemoryTest, ASectorThatFailedToLoadNeverReachesTheFlash)
{
    fillFlashSector(0x30000);
    std::vector<uint8_t> before = flashBytes(0x30000, 0x10000);
    auto [f, flen] = name("calFlash");
    tokstub::UserMemory user(4);
    // No command completes from here on, so the load below has to run into its time-out.
    flash().commandDone = {false, 0};
    uint64_t start = tokstub::clock::nowNs();
    tStatusLong failed;
    memory_->readToUser(caller_, f, flen, 0x30000, 4, user.address(), failed);
    EXPECT_EQ(failed.code, -52018);
    EXPECT_EQ(failed.line, 246u);
    // Measured on the simulated clock, so the second of waiting costs no real time.
    EXPECT_GE(elapsedMsSince(start), 1000u);
    flash().commandDone = {};
    // Completion is back to normal, but the ready bit is set by hand so that the next command
    // finds the controller ready.
    flash().registers().setBits(FlashController::kControlStatus, FlashController::kReady, true);

    std::memcpy(user.data(), "\x11\x22", 2);
    tStatus status;
    // 0x38000 is in the sector whose load failed. Merging 2 bytes into that failed buffer would
    // flush zeros over the rest of the sector.
    memory_->writeFromUser(caller_, f, flen, user.address(), 0x38000, 2, status);
    memory_->flush(caller_, f, flen, 0x30000, 0x10000, false, status);
    EXPECT_EQ(status.code, 0);
    // Index 0x8000 is 0x38000 less the sector's start at 0x30000.
    before[0x8000] = 0x11;
    before[0x8001] = 0x22;
    EXPECT_EQ(flashBytes(0x30000, 0x10000), before)
        << "the sector was loaded again: no zero of the failed load is written";
}

TEST_F(NonvolatileMemoryTest, AFailedRegistrationLeavesNothingRegistered)
{
    // The fixture's windows go first, so the faults below meet only the object built in the loop.
    memory_.reset();
    struct Case {
        const char* what;
        void (*fault)();
    };
    // The mutex number counts creations within the constructor, so a mutex added before the flash
    // registration's changes it. The allocation fault spares requests below 0x10000 bytes.
    const Case cases[] = {
        {"the flash registration's mutex", [] { tokstub::failMutexCreation(3); }},
        {"the byte cache", [] { tokstub::failAllocationsOfAtLeast(0x8000 * 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        tStatus status;
        HeronNonvolatileMemory memory(&flashRegisters_, &wholeBar_, status);
        EXPECT_EQ(status.code, -52000);
        EXPECT_EQ(memory.getNumberOfRegistrations(), 0u) << "the EEPROM's is not attempted";
        // Both faults are disarmed whichever was set, before the local object is destroyed and
        // before the next case. The checks above are EXPECT, which do not return early and skip
        // this.
        tokstub::failMutexCreation(0);
        tokstub::failAllocationsOfAtLeast(0);
    }
}

} // namespace
