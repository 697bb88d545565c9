// The FPGA object over the simulated module: attributes, block transfers, downloads, reset,
// abort and the host-memory-buffer manager among the personality's resources->
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boardTest.h"
#include "userBitfile.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kControl = 0x10;
constexpr uint32_t kReset = 0x14;
constexpr uint32_t kSignature = 0x20;
constexpr uint32_t kHmbBase = 0x4000;
// Given as a register offset, this says the personality has no such register, and the FPGA object
// then leaves out the accesses that would need it.
constexpr uint32_t kNone = 0xFFFFFFFF;

// These tests call the FPGA object directly, without a session's configure, so the fixture itself
// tells it where the personality's common registers are.
class FpgaTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The last offset is that of the host-memory-buffer block. It is absent by default, and
        // the last test of the file sets it case by case.
        fpga().setCommonRegisters(commonRegisters(kControl, kReset, 0x40, kSignature, kNone));
    }

    // Puts personality 7 into the FPGA as its power-up state. This does not count as a
    // configuration cycle, so a download that follows is counted as the first.
    void programmed() { engine().powerUpProgrammed(personality(7, 1, 2, 3, 4)); }
};

TEST_F(FpgaTest, Attributes)
{
    struct Case {
        bool programmed;
        bool set;
        uint32_t number;
        uint32_t value;
        int64_t code;
        uint32_t read; // what a get answers afterwards (for gets: the result)
        uint64_t line; // of the FPGA object's source; 0: nothing recorded
    };
    // The order matters: the third case reads the initial refusal code, so it must come before the
    // fourth, which replaces it. Codes travel as unsigned 32-bit values, so -61141 reads as
    // 4294906155 and -50405 as 4294916891.
    const Case cases[] = {
        {true, false, 48, 0, 0, 1, 0},
        {false, false, 48, 0, 0, 0, 0},
        {false, false, 84, 0, 0, static_cast<uint32_t>(-61141), 0},
        {false, true, 84, static_cast<uint32_t>(-50405), 0, static_cast<uint32_t>(-50405), 0},
        {false, true, 48, 1, -63196, 0, 66},
        {false, false, 47, 0, -63196, 0xFFFFFFFF, 41},
        {false, true, 85, 1, -63196, 0, 66},
    };
    for (const Case& c : cases) {
        if (c.programmed) {
            programmed();
        } else {
            // Changing the FPGA's power-up state between cases does not disturb the refusal code,
            // which is why it can still be checked after the loop.
            engine().powerUpEmpty();
        }
        nZQVELDS100::tStatusLong status;
        if (c.set) {
            fpga().setAttribute32(c.number, c.value, status);
            EXPECT_EQ(status.code, c.code) << "set " << c.number;
            tStatus readBack;
            // Only attribute 84 can be set and read back. For the refused sets of 48 and 85
            // attribute 48 is read instead, and its 0 shows that the FPGA still counts as not
            // programmed.
            EXPECT_EQ(fpga().getAttribute32(c.number == 84 ? 84 : 48, readBack), c.read);
        } else {
            EXPECT_EQ(fpga().getAttribute32(c.number, status), c.read) << "get " << c.number;
            EXPECT_EQ(status.code, c.code) << "get " << c.number;
        }
        if (c.line != 0) {
            EXPECT_STREQ(status.file, "kernel/fpga/Fpga");
            EXPECT_EQ(status.line, c.line) << c.number;
        }
    }
    // The refusal code is the board resources' one.
    EXPECT_EQ(resources->refusalCode.load(), -50405);
    // A status that already holds an error makes the get answer all ones and the set do nothing,
    // so the 5 is not stored and the refusal code keeps its value.
    tStatus failed;
    failed.code = -1;
    EXPECT_EQ(fpga().getAttribute32(84, failed), 0xFFFFFFFFu);
    fpga().setAttribute32(84, 5, failed);
    EXPECT_EQ(resources->refusalCode.load(), -50405);
}

TEST_F(FpgaTest, BlockWritesGoOutInChunksOfTenElementsFromOneOffset)
{
    programmed();
    std::vector<uint32_t> words(25);
    // Each word carries its index, 0x100 for the first and 0x118 for the last, so the log shows
    // which element went where.
    for (uint32_t i = 0; i < words.size(); ++i) {
        words[i] = 0x100 + i;
    }
    struct Case {
        const char* what;
        uint32_t resetOffset;
        uint32_t bytes;
        uint32_t stride;
        std::vector<WindowAccess> expected;
    };
    auto w = [](uint32_t offset, uint32_t value) { return WindowAccess{true, offset, value}; };
    // Between two chunks the reset register is read once. The value 0 is a placeholder, matched by
    // clearing the value of each logged read before comparing.
    const WindowAccess pace{false, kReset, 0};
    std::vector<WindowAccess> fifo;
    // 25 elements make chunks of 10, 10 and 5, so the extra read comes before elements 10 and 20
    // and none follows the last chunk.
    for (uint32_t i = 0; i < 25; ++i) {
        if (i == 10 || i == 20) {
            fifo.push_back(pace);
        }
        fifo.push_back(w(0x800, 0x100 + i));
    }
    std::vector<WindowAccess> strided;
    for (uint32_t i = 0; i < 12; ++i) {
        if (i == 10) {
            strided.push_back(pace);
        }
        // The offset advances by the stride only within a chunk: element 9 goes to 0x824, then
        // elements 10 and 11 go to 0x800 and 0x804 again.
        strided.push_back(w(0x800 + 4 * (i % 10), 0x100 + i));
    }
    std::vector<WindowAccess> noPace;
    for (uint32_t i = 0; i < 12; ++i) {
        noPace.push_back(w(0x800, 0x100 + i));
    }
    // The byte counts give 100 / 4 = 25 and 48 / 4 = 12 elements. For 6 bytes the division leaves
    // one whole element, and the last two bytes are dropped without an error.
    const Case cases[] = {
        {"100 bytes into one register", kReset, 100, 0, fifo},
        {"12 elements with stride 4: the second chunk starts over", kReset, 48, 4, strided},
        {"no reset register: no reads between chunks", kNone, 48, 0, noPace},
        {"a partial element is not written", kReset, 6, 0, {w(0x800, 0x100)}},
    };
    for (const Case& c : cases) {
        fpga().setCommonRegisters(
            commonRegisters(kControl, c.resetOffset, 0x40, kSignature, kNone));
        // Clearing the log leaves only this case's transfer in it, so the exact comparison also
        // catches extra, missing or reordered accesses.
        bar().clearAccessLog();
        tStatus status;
        fpga().writeBlock(0x800, words.data(), c.bytes, 4, c.stride, status);
        EXPECT_EQ(status.code, 0) << c.what;
        std::vector<WindowAccess> seen = windowAccesses();
        for (WindowAccess& access : seen) {
            if (!access.write) {
                access.value = 0; // the reset register's value does not matter
            }
        }
        EXPECT_EQ(seen, c.expected) << c.what;
    }
}

TEST_F(FpgaTest, BlockTransfersStayInsideTheWindow)
{
    programmed();
    std::vector<uint8_t> buffer(4096, 0xAB);
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t bytes;
        uint32_t elementSize;
        uint32_t stride;
        int64_t code;
    };
    // With 32 bytes in steps of 4 the last of 8 elements starts 28 bytes after the offset. From 28
    // bytes before the end it would start at the end itself and is refused; from 32 bytes before,
    // it fills the last four bytes and passes. In the wrapping case the second element, 0x800 +
    // 0xFFFFFFFF, would come out as 0x7FF in 32 bits and look valid, so the check must not be
    // fooled by the overflow.
    const Case cases[] = {
        {"element size 0", 0x800, 16, 0, 4, -52005},
        {"element size 3", 0x800, 12, 3, 3, -52003},
        {"last element past the end", kFpgaWindowSize - 28, 32, 4, 4, -52005},
        {"start past the end", kFpgaWindowSize, 4, 4, 0, -52005},
        {"stride that wraps", 0x800, 8, 4, 0xFFFFFFFF, -52005},
        {"one register at the very end, repeated", kFpgaWindowSize - 4, 64, 4, 0, 0},
        {"last element exactly at the end", kFpgaWindowSize - 32, 32, 4, 4, 0},
    };
    for (const Case& c : cases) {
        for (bool write : {true, false}) {
            bar().clearAccessLog();
            nZQVELDS100::tStatusLong status;
            if (write) {
                fpga().writeBlock(c.offset, buffer.data(), c.bytes, c.elementSize, c.stride,
                                  status);
            } else if (c.elementSize != 0) {
                fpga().readBlock(c.offset, buffer.data(), c.bytes, c.elementSize, c.stride, status);
            } else {
                continue; // a read of element size 0 transfers nothing
            }
            EXPECT_EQ(status.code, c.code) << c.what << (write ? " (write)" : " (read)");
            if (c.elementSize == 0) {
                EXPECT_STREQ(status.file, "kernel/fpga/Fpga");
                EXPECT_EQ(status.line, 279u);
            }
            if (c.code != 0) {
                // A refused transfer must not be carried out in part: even where the first seven
                // elements lie inside the window, none of them may reach it.
                EXPECT_TRUE(windowAccesses().empty()) << c.what;
            }
        }
    }
}

TEST_F(FpgaTest, DownloadPulsesAbortThenWaitsForThePersonalityToLeaveReset)
{
    programmed();
    sim::image::Personality next = personality(8, 5, 6, 7, 8);
    // The release takes 9 ms. With a poll every 2 ms that is five pauses, 10 ms in all, and the
    // limit of six below leaves one to spare.
    next.resetReleaseUs = 9000;
    UserBitfile bitfile(sim::image::build(next));
    // The access log and the list of sleeps are emptied just before the download, so both describe
    // this call alone.
    bar().clearAccessLog();
    tokstub::clock::clearSleeps();
    tStatus status;
    fpga().download(bitfile.descriptor(), status);
    EXPECT_EQ(status.code, 0);
    ASSERT_TRUE(fabric().personality().has_value());
    EXPECT_EQ(fabric().personality()->id, 8u);
    EXPECT_EQ(engine().configurationCycles(), 1u);
    // The polls of the reset register are in the log too, so only accesses to the control register
    // are kept: 4 is written, then 0, once each.
    std::vector<WindowAccess> control;
    for (const WindowAccess& access : windowAccesses()) {
        if (access.offset == kControl) {
            control.push_back(access);
        }
    }
    EXPECT_EQ(control, (std::vector<WindowAccess>{{true, kControl, 4}, {true, kControl, 0}}));
    // The reset register is polled with 2 ms pauses until the release delay has passed.
    std::vector<uint32_t> sleeps = tokstub::clock::sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (uint32_t us : sleeps) {
        EXPECT_EQ(us, 2000u);
    }
    EXPECT_LE(sleeps.size(), 6u);
    EXPECT_FALSE(fabric().inReset());
}

TEST_F(FpgaTest, DownloadWhoseImageNeverLeavesResetTimesOutAfter2500Ms)
{
    programmed();
    fabric().setNeverLeavesReset(true);
    UserBitfile bitfile(sim::image::build(personality(8, 5, 6, 7, 8)));
    nZQVELDS100::tStatusLong status;
    // Time is taken from the stub's clock, the one the driver code under test runs on, not from
    // the test machine's.
    uint64_t start = tokstub::clock::nowNs();
    fpga().download(bitfile.descriptor(), status);
    uint64_t elapsedMs = (tokstub::clock::nowNs() - start) / 1000000;
    EXPECT_EQ(status.code, -61207);
    EXPECT_STREQ(status.file, "kernel/fpga/Fpga");
    EXPECT_EQ(status.line, 109u);
    // The limit is measured in timer ticks (4 ms each by default).
    EXPECT_GE(elapsedMs, 2500u - 4u);
    EXPECT_LT(elapsedMs, 2700u);
    // A download that times out prints this message, unlike a reset that times out, which is
    // tested further down.
    EXPECT_EQ(messages().back(),
              "Error -61207 (StatusCode::ResetTimeout): timed out waiting for FPGA to come out of "
              "reset after download");
}

TEST_F(FpgaTest, PersonalityWithoutControlOrResetRegisterDownloads)
{
    // "None" for both: nothing to pulse, nothing to wait for.
    programmed();
    fpga().setCommonRegisters(commonRegisters(kNone, kNone, 0x40, kSignature, kNone));
    UserBitfile bitfile(sim::image::build(personality(8, 5, 6, 7, 8)));
    tStatus status;
    fpga().download(bitfile.descriptor(), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(fabric().personality()->id, 8u);
    tStatus resetStatus;
    // The download itself may have touched the window, so the log is cleared to show that a reset
    // without either register succeeds with no access at all.
    bar().clearAccessLog();
    fpga().reset(resetStatus);
    EXPECT_EQ(resetStatus.code, 0);
    EXPECT_TRUE(windowAccesses().empty());
}

TEST_F(FpgaTest, FailedBoardDownloadStopsBeforeTheResetWait)
{
    programmed();
    engine().setCorruptImage(true);
    UserBitfile bitfile(sim::image::build(personality(8, 5, 6, 7, 8)));
    bar().clearAccessLog();
    tStatus status;
    fpga().download(bitfile.descriptor(), status);
    EXPECT_EQ(status.code, -63150);
    // Other accesses, such as the abort pulse on the control register, are allowed here; the loop
    // rules out the reset register alone. Polling it after a failed download would wait on an FPGA
    // that has no new personality.
    for (const WindowAccess& access : windowAccesses()) {
        EXPECT_NE(access.offset, kReset) << "the reset register is not polled";
    }
}

TEST_F(FpgaTest, ResetHoldsTheFpgaInResetUntilItLeavesIt)
{
    engine().powerUpEmpty();
    bar().clearAccessLog();
    tStatus status;
    fpga().resetFpga(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(windowAccesses().empty()) << "an empty FPGA is left alone";

    sim::image::Personality p = personality(7, 1, 2, 3, 4);
    p.resetReleaseUs = 3000;
    engine().powerUpProgrammed(p);
    // The 10 ms exceed the 3 ms release time, so the FPGA is out of reset before the call, and the
    // final check speaks of the reset made by the call.
    tokstub::clock::advanceNs(10000000); // past the power-up release
    bar().clearAccessLog();
    fpga().reset(status);
    EXPECT_EQ(status.code, 0);
    // How many polls the wait needs depends on timing, so reads are left out and only the writes
    // are compared: the abort pulse first, then 1 to the reset register.
    std::vector<WindowAccess> writes;
    for (const WindowAccess& access : windowAccesses()) {
        if (access.write) {
            writes.push_back(access);
        }
    }
    EXPECT_EQ(writes, (std::vector<WindowAccess>{
                          {true, kControl, 4}, {true, kControl, 0}, {true, kReset, 1}}));
    EXPECT_FALSE(fabric().inReset());

    fabric().setNeverLeavesReset(true);
    uint64_t start = tokstub::clock::nowNs();
    // Keeping the number of messages so far lets the test show that this time-out adds none.
    size_t before = messages().size();
    nZQVELDS100::tStatusLong stuck;
    fpga().reset(stuck);
    uint64_t elapsedMs = (tokstub::clock::nowNs() - start) / 1000000;
    EXPECT_EQ(stuck.code, -61207);
    EXPECT_STREQ(stuck.file, "kernel/fpga/Fpga");
    EXPECT_EQ(stuck.line, 138u);
    // The reset waits for 25 ms, much less than the 2500 ms of a download, with the same allowance
    // of one 4 ms tick at the lower end.
    EXPECT_GE(elapsedMs, 25u - 4u);
    EXPECT_LT(elapsedMs, 40u);
    EXPECT_EQ(messages().size(), before) << "a reset time-out prints nothing";
}

TEST_F(FpgaTest, AbortPulsesTheControlRegisterOnAProgrammedFpgaOnly)
{
    engine().powerUpEmpty();
    bar().clearAccessLog();
    tStatus status;
    fpga().abort(status);
    EXPECT_TRUE(windowAccesses().empty());
    programmed();
    // Cleared after the power-up, so that the log holds just the two writes of the pulse.
    bar().clearAccessLog();
    fpga().abort(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(windowAccesses(),
              (std::vector<WindowAccess>{{true, kControl, 4}, {true, kControl, 0}}));
}

TEST_F(FpgaTest, WindowSizeRegistersAndPeerToPeerAndFlash)
{
    tStatus status;
    EXPECT_EQ(fpga().getMemoryMappedIoWindowSize(status), 0x80000u);
    EXPECT_EQ(fpga().getP2PEndpointId(3, status), 0u);
    EXPECT_EQ(status.code, 0);
    programmed();
    fpga().write32(0x100, 0x1234, status);
    EXPECT_EQ(fpga().read32(0x100, status), 0x1234u);
    // This is the last whole register of the window. Two bytes further on, half of the read would
    // lie past the end, so it is refused and answers all ones.
    EXPECT_EQ(fpga().read32(kFpgaWindowSize - 4, status), 0u);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(fpga().read32(kFpgaWindowSize - 2, status), 0xFFFFFFFFu);
    EXPECT_EQ(status.code, -52005);

    tStatus flash;
    EXPECT_EQ(fpga().getFlashAutoloadMode(flash), 0xFFFFFFFFu);
    EXPECT_EQ(flash.code, -63193);
    // Each operation gets a status of its own; with a shared one, the first failure would hide
    // what the later operations report.
    for (int operation = 0; operation < 4; ++operation) {
        tStatus other;
        uint8_t data[4] = {};
        switch (operation) {
        case 0:
            fpga().downloadToFlash(data, 4, other);
            break;
        case 1:
            fpga().setFlashAutoloadMode(1, other);
            break;
        case 2:
            fpga().clearFlash(other);
            break;
        default:
            // Not reached through the FPGA object: the manager's own operation.
            resources->board.getFlashDownloadManager()->clearFirstSector(other);
            break;
        }
        EXPECT_EQ(other.code, -63193) << operation;
    }
}

TEST_F(FpgaTest, HostMemoryBufferManagerComesWithThePersonalitysResources)
{
    struct Case {
        const char* what;
        uint32_t hmbBase;
        uint32_t identity;
        int64_t code;
        bool manager;
    };
    // In the last case the block's identity is a known one, so the offset past the window is the
    // sole reason for the failure. No failing case leaves a manager behind.
    const Case cases[] = {
        {"no block", kNone, 0, 0, false},
        {"version 2 block", kHmbBase, 0xDEBBB0FF, 0, true},
        {"version 1 block", kHmbBase, 0x0DDBA111, 0, true},
        {"unknown identity", kHmbBase, 0x12345678, -52005, false},
        {"block beyond the window", kFpgaWindowSize, 0xDEBBB0FF, -52005, false},
    };
    for (const Case& c : cases) {
        sim::image::Personality p = personality(7, 1, 2, 3, 4);
        // The simulated block is present in every case, even "no block". It is the offset given to
        // the FPGA object that decides whether a manager is looked for.
        p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, c.identity, 0x00140C03, 0};
        engine().powerUpProgrammed(p);
        fpga().setCommonRegisters(commonRegisters(kControl, kReset, 0x40, kSignature, c.hmbBase));
        zqkfp::FifoList fifos;
        tStatus status;
        fpga().createPersonalityResources(fifos, status);
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(fpga().getHMBManager() != nullptr, c.manager) << c.what;
        if (c.manager) {
            // A second call succeeds without building a new manager, so pointers taken after the
            // first call stay valid.
            zqkfp::HMBManager* first = fpga().getHMBManager();
            tStatus again;
            fpga().createPersonalityResources(fifos, again);
            EXPECT_EQ(fpga().getHMBManager(), first) << "an existing manager is kept";
        }
        // Runs for every case, also where no manager was made, and lets the next case start
        // without one.
        fpga().releasePersonalityResources();
        EXPECT_EQ(fpga().getHMBManager(), nullptr);
    }
}

} // namespace
