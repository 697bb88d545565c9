/*
 * Sends images through DownloadPyx2 into a simulated configuration engine and checks the register
 * sequence, the rebuilt image and the state left behind. A download tests whether the FPGA is
 * programmed, disables port 2 if it is, writes length and start, waits for readiness, sends
 * bit-reversed words and then tail bytes, waits for completion and enables port 2 again. A null
 * image takes the same way in but stops once the FPGA is unprogrammed. The first error ends the
 * sequence, which leaves port 2 disabled unless the enable itself was the step that failed, and a
 * later download starts over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "kitFixture.h"
#include "source/zqheronk/HeronConfiguration.h"

namespace {

using nZQVELDS100::tStatus;
using Handshake = sim::ConfigurationEngine::Handshake;

constexpr int64_t kHardwareFault = -63150;
// Waits measure with TOK's timer, so an elapsed time reads up to one tick (4 ms) short.
constexpr uint64_t kTickMs = 4;

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed)
{
    // The generator's output is fixed by the C++ standard, so a seed gives the same bytes on any
    // platform and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

class DownloadTest : public KitTest {
protected:
    void download(const std::vector<uint8_t>& image, tStatus& status)
    {
        engine_.download(image.data(), static_cast<uint32_t>(image.size()), status);
    }

    // The configuration engine's part of the register log, as (write?, offset, value) with the
    // image data and the polls folded: "D32 x n", "D8 v", "R 0x448 x n".
    std::vector<std::string> sequence()
    {
        std::vector<std::string> out;
        // Merges neighbours only, so the order of the steps survives. "R 0x448" read three times
        // becomes "R 0x448 x 2" and then "R 0x448 x 3": the text before " x " is compared and the
        // number behind it is raised.
        auto add = [&](const std::string& item) {
            // Fold repeated items into "item x n".
            if (!out.empty()) {
                std::string& last = out.back();
                auto times = last.find(" x ");
                std::string base = times == std::string::npos ? last : last.substr(0, times);
                if (base == item) {
                    uint64_t n =
                        times == std::string::npos ? 1 : std::stoull(last.substr(times + 3));
                    last = item + " x " + std::to_string(n + 1);
                    return;
                }
            }
            out.push_back(item);
        };
        char text[64];
        for (const sim::Access& a : bar.accessLog()) {
            // Leaves out the value, so that all the words of an image fold into one item. Tail
            // bytes keep theirs and fold only when equal bytes follow each other.
            if (a.write && a.offset == 0x460 && a.width == 4) {
                add("D32");
            } else if (a.write) {
                // The log counts the width in bytes and the text shows bits, so 4 becomes W32 and
                // 1 becomes W8.
                snprintf(text, sizeof text, "W%u 0x%llX=0x%llX", a.width * 8,
                         (unsigned long long)a.offset, (unsigned long long)a.value);
                add(text);
            } else {
                snprintf(text, sizeof text, "R 0x%llX", (unsigned long long)a.offset);
                add(text);
            }
        }
        return out;
    }

    // The width is in bytes: 4 selects the words of an image and 1 its tail, both written to the
    // same register.
    std::vector<sim::Access> dataWrites(unsigned width)
    {
        std::vector<sim::Access> result;
        for (const sim::Access& a : accesses(true, 0x460)) {
            if (a.width == width) {
                result.push_back(a);
            }
        }
        return result;
    }

    zqheronk::HeronConfiguration configuration{bridge};
    // The driver under test, while engine without the underscore is the simulated hardware. It is
    // given the module's configuration, so its port 2 calls go there. That member has to be
    // declared first, since members are initialised in the order of declaration.
    zqkfp::DownloadPyx2 engine_{bridge, configuration};
};

TEST_F(DownloadTest, BytesAreSentBitReversedWordsFirstThenTheTail)
{
    tStatus status;
    // The temporary vector lives until the end of the whole statement, so the pointer is good for
    // the length of the call.
    engine_.download(std::vector<uint8_t>{0x01, 0x02, 0x04, 0x80, 0xAA, 0x0F}.data(), 6, status);
    auto words = dataWrites(4);
    auto tail = dataWrites(1);
    ASSERT_EQ(words.size(), 1u);
    // The bytes reversed are 0x80, 0x40, 0x20 and 0x01. The first byte of the image takes the
    // lowest place in the word, which gives 0x01204080.
    EXPECT_EQ(words[0].value, 0x01204080u);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].value, 0x55u);
    EXPECT_EQ(tail[1].value, 0xF0u);
    // The simulated engine undoes both the reversal and the packing, so it must arrive at the
    // bytes of the source.
    EXPECT_EQ(engine.lastImage(), (std::vector<uint8_t>{0x01, 0x02, 0x04, 0x80, 0xAA, 0x0F}));
    EXPECT_EQ(zqkfp::DownloadPyx2::reverseBits(0x01), 0x80);
    // 0xC4 is 11000100 in binary, read backwards 00100011, which is 0x23. Unlike 0x01, it has
    // several bits set on both halves.
    EXPECT_EQ(zqkfp::DownloadPyx2::reverseBits(0xC4), 0x23);
}

TEST_F(DownloadTest, ImagesOfEveryTailLengthAreRebuiltByteExact)
{
    // Raw bytes are no synthetic image, so the engine rebuilds them and then reports failure;
    // synthetic images of the same tail lengths program the FPGA.
    for (size_t size = 1; size <= 9; ++size) {
        SCOPED_TRACE(testing::Message() << "raw image of " << size << " bytes");
        bar.clearAccessLog();
        tokstub::clearDebugLines();
        std::vector<uint8_t> image = randomBytes(size, static_cast<uint32_t>(size));
        tStatus status;
        download(image, status);
        EXPECT_EQ(engine.lastImage(), image);
        // Three bytes give no word and three tail bytes, nine give two words and one. An image
        // shorter than a word is therefore sent wholly as a tail.
        EXPECT_EQ(dataWrites(4).size(), size / 4);
        EXPECT_EQ(dataWrites(1).size(), size % 4);
        EXPECT_EQ(status.code, kHardwareFault);
        EXPECT_EQ(messages(),
                  std::vector<std::string>{
                      "Error -63150 (StatusCode::HardwareFault): fpga programming failed"});
        EXPECT_FALSE(engine.programmed());
    }
    // Covers every remainder by four: 64 bytes give 16 words and no tail, 67 give 16 words and
    // three bytes. From the second pass on, the FPGA is already programmed, so these downloads
    // replace an image.
    for (size_t size = 64; size <= 72; ++size) {
        SCOPED_TRACE(testing::Message() << "synthetic image of " << size << " bytes");
        bar.clearAccessLog();
        // The id contains the size, so a personality left by the pass before cannot be taken for
        // this one.
        std::vector<uint8_t> image =
            sim::image::build(personality(0x100 + size, 9, 8, 7, 6), size, 3);
        ASSERT_EQ(image.size(), size);
        tStatus status;
        download(image, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(engine.lastImage(), image);
        EXPECT_EQ(dataWrites(4).size(), size / 4);
        EXPECT_EQ(dataWrites(1).size(), size % 4);
        ASSERT_TRUE(fabric.personality().has_value());
        EXPECT_EQ(fabric.personality()->id, 0x100 + size);
    }
}

TEST_F(DownloadTest, LargeImageOntoAnEmptyFpgaFollowsTheSequence)
{
    auto p = personality(0x7A10, 0x11111111, 0x22222222, 0x33333333, 0x44444444);
    // The preset offsets count from the start of the FPGA window, so the second one is read back
    // at 0x80004 in the BAR.
    p.presets = {{0x0, 0xAFFEC7ED}, {0x4, 0x18082112}};
    // One MiB and three bytes: 0x100003 as the length, 262144 words and a tail of three.
    std::vector<uint8_t> image = sim::image::build(p, (1u << 20) + 3, 42);
    tStatus status;
    download(image, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(engine.programmed());
    EXPECT_EQ(engine.lastImage(), image);
    EXPECT_EQ(engine.ioPort2Status(), 0xF0);
    ASSERT_TRUE(fabric.personality().has_value());
    EXPECT_EQ(fabric.personality()->id, 0x7A10u);
    EXPECT_EQ(bar.peek(0x80004, 4), 0x18082112u);
    EXPECT_TRUE(messages().empty());

    // The programmed test, length, start, ready poll, the words, the tail, the done poll, then
    // the module's port 2 enable and the read of the FPGA block.
    std::vector<std::string> seq = sequence();
    ASSERT_GE(seq.size(), 12u);
    EXPECT_EQ(seq[0], "R 0x510");
    EXPECT_EQ(seq[1], "R 0x468");
    EXPECT_EQ(seq[2], "W32 0x458=0x100003");
    EXPECT_EQ(seq[3], "W32 0x440=0x1");
    EXPECT_EQ(seq[4], "R 0x448");
    EXPECT_EQ(seq[5], "D32 x 262144");
    // All the words stand in one item, so no status read or other access comes between them.
    EXPECT_EQ(seq[6].substr(0, 9), "W8 0x460=");
    // Whether tail bytes fold depends on their values, so the text is compared up to the value and
    // the count is taken from the log.
    EXPECT_EQ(dataWrites(1).size(), 3u);
    // Returns the end of the sequence when nothing is found. A search that starts from there finds
    // nothing either, so the one assertion on route1 also covers done and data6.
    auto find = [&](const std::string& item, size_t from) {
        for (size_t i = from; i < seq.size(); ++i) {
            if (seq[i] == item) {
                return i;
            }
        }
        return seq.size();
    };
    // Starts behind the words, because the ready poll at index 4 reads the same register.
    size_t done = find("R 0x448", 6);
    size_t data6 = find("W32 0x68C=0x6", done);
    size_t route1 = find("W32 0x680=0x100200", data6);
    ASSERT_LT(route1, seq.size());
    for (size_t i = 6; i < done; ++i) {
        EXPECT_EQ(seq[i].substr(0, 9), "W8 0x460=")
            << "only the tail between the words and the done poll";
    }
    EXPECT_EQ(seq[data6 + 1], "W32 0x688=0x201");
    EXPECT_EQ(seq[route1 + 1], "W32 0x680=0x300200");
    EXPECT_EQ(seq[route1 + 2], "R 0x80000");
    // The read of the FPGA block is the last access of a download.
    EXPECT_EQ(route1 + 3, seq.size());
    EXPECT_EQ(find("W32 0x68C=0x1", 0), seq.size()) << "an empty FPGA needs no port 2 disable";
}

TEST_F(DownloadTest, DownloadOntoAProgrammedFpgaDisablesPort2First)
{
    engine.powerUpProgrammed(personality(1, 1, 1, 1, 1));
    std::vector<uint8_t> image = sim::image::build(personality(2, 2, 2, 2, 2), 4096, 5);
    tStatus status;
    download(image, status);
    EXPECT_EQ(status.code, 0);
    std::vector<std::string> seq = sequence();
    ASSERT_GE(seq.size(), 6u);
    // The disable follows directly on the two reads of the programmed test, before anything of the
    // new image is announced.
    EXPECT_EQ(seq[2], "W32 0x68C=0x1");
    EXPECT_EQ(seq[3], "W32 0x688=0x201");
    EXPECT_EQ(seq[4], "W32 0x688=0x202");
    size_t length = 0;
    // 0x1000 is the image's 4096 bytes. It is searched for, because the number of polls after the
    // disable is not fixed.
    while (length < seq.size() && seq[length] != "W32 0x458=0x1000") {
        ++length;
    }
    EXPECT_LT(length, seq.size());
    EXPECT_EQ(fabric.personality()->id, 2u);
}

TEST_F(DownloadTest, IsFpgaProgrammedTestsTheSelectedFlagBit)
{
    // A module without the engine: the two registers as plain values.
    sim::Bar0 plain(0x1000);
    // Registers the plain memory as an I/O region, so that the accessor built on its address
    // reaches these values.
    tokstub::attachIoRegion(plain.base(), plain.size(), &plain);
    zqkfp::IoAccessorMappedLittleEndian window(plain.size(), 0,
                                               reinterpret_cast<uintptr_t>(plain.base()), false);
    zqkfp::ConfigurationPyx2 config(window);
    zqkfp::DownloadPyx2 download(window, config);
    struct Case {
        uint32_t select;
        uint32_t flags;
        bool programmed;
    };
    // Bits 8 to 10 of the first register number the bit to test in the second. 0x300 selects bit
    // 3, so 0x8 counts as programmed while 0xF7, with all the others set, does not. 0xFFFFF8FF has
    // those three bits clear and selects bit 0, which shows that the bits around them are ignored.
    const Case cases[] = {
        {0x300, 0x8, true},      {0x300, 0x4, false}, {0x300, 0xF7, false},
        {0xFFFFF8FF, 0x1, true}, {0x700, 0x80, true}, {0x000, 0xFE, false},
    };
    for (const Case& c : cases) {
        plain.poke(0x510, 4, c.select);
        plain.poke(0x468, 4, c.flags);
        tStatus status;
        EXPECT_EQ(download.isFpgaProgrammed(status), c.programmed)
            << std::hex << c.select << " " << c.flags;
        tStatus failed;
        // With an error already present the answer is false, even for the cases whose flag is set.
        failed.code = -1;
        EXPECT_FALSE(download.isFpgaProgrammed(failed));
    }
    // The region is local to this test and must not stay registered after its memory is gone.
    tokstub::detachIoRegion(plain.base());
}

TEST_F(DownloadTest, EachFaultGivesItsCodeAndMessageAndLeavesPort2Disabled)
{
    struct Case {
        const char* name;
        Handshake silent; // ConfigRead = none of the handshakes
        bool corrupt;
        bool doneAndFailed;
        const char* message; // null: no line
        uint64_t minMs;
        const char* file; // where the code is recorded; null: the module's own port enable
        uint64_t line;
    };
    // The steps that wait fail after a second or more. A corrupt image and a result of done and
    // failed at once are reported by the engine, so their least time is 0; both end at the same
    // check, where a failure outweighs done.
    const Case cases[] = {
        {"never ready", Handshake::ReadyForData, false, false,
         "Error -63150 (StatusCode::HardwareFault): timed out waiting for the FPGA to be ready to "
         "program",
         1000, "kernel/configuration/DownloadPyx2", 125},
        {"never done", Handshake::ProgrammingDone, false, false,
         "Error -63150 (StatusCode::HardwareFault): fpga programming status bit not set", 1000,
         "kernel/configuration/DownloadPyx2", 159},
        {"corrupt image", Handshake::ConfigRead, true, false,
         "Error -63150 (StatusCode::HardwareFault): fpga programming failed", 0,
         "kernel/configuration/DownloadPyx2", 165},
        {"done and failed", Handshake::ConfigRead, false, true,
         "Error -63150 (StatusCode::HardwareFault): fpga programming failed", 0,
         "kernel/configuration/DownloadPyx2", 165},
        {"port 2 never on", Handshake::PortEnable, false, false, nullptr, 1000, nullptr, 0},
    };
    std::vector<uint8_t> image = sim::image::build(personality(5, 5, 6, 7, 8), 1000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Bar0& b = bar;
        b.clearAccessLog();
        // Programmed anew for each case, so that the download has to disable port 2 and the check
        // for 0x01 below means something.
        engine.powerUpProgrammed(personality(1, 1, 1, 1, 1));
        // ConfigRead stands for no silent handshake here, so it must not be passed on to the
        // engine.
        if (c.silent != Handshake::ConfigRead) {
            engine.setNeverAnswers(c.silent, true);
        }
        engine.setCorruptImage(c.corrupt);
        engine.setReportDoneAndFailed(c.doneAndFailed);
        tokstub::clearDebugLines();
        nZQVELDS100::tStatusLong status;
        uint64_t before = tokstub::clock::nowNs();
        auto realStart = std::chrono::steady_clock::now();
        download(image, status);
        uint64_t ms = (tokstub::clock::nowNs() - before) / 1000000u;
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));
        EXPECT_EQ(status.code, kHardwareFault);
        if (c.file != nullptr) {
            EXPECT_STREQ(status.file, c.file);
            EXPECT_EQ(status.line, c.line);
        }
        EXPECT_GE(ms + kTickMs, c.minMs);
        if (c.message != nullptr) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(messages().empty());
        }
        // The port enable comes after the done poll, so in that case the image has already been
        // sent and the checks for an unprogrammed FPGA do not apply.
        if (c.silent != Handshake::PortEnable) {
            EXPECT_EQ(engine.ioPort2Status(), 0x01) << "port 2 stays disabled after a failure";
            EXPECT_FALSE(engine.programmed());
        }
        if (c.silent == Handshake::ReadyForData) {
            EXPECT_TRUE(dataWrites(4).empty()) << "no data once the status holds the error";
        }
        // Lifts the faults before the second download, which has to meet a healthy engine.
        engine.setNeverAnswers(c.silent, false);
        engine.setCorruptImage(false);
        engine.setReportDoneAndFailed(false);

        // The next download starts from the beginning and succeeds.
        tStatus again;
        // The same image and driver object are used again, so a failed download leaves nothing
        // behind that blocks the next one.
        download(image, again);
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(fabric.personality()->id, 5u);
    }
}

TEST_F(DownloadTest, ClearingUnprogramsTheFpgaAndLeavesPort2Disabled)
{
    engine.powerUpProgrammed(personality(1, 1, 1, 1, 1));
    tStatus status;
    // A null image asks for a clear. The size is ignored: 123 is not written to the length
    // register.
    engine_.download(nullptr, 123, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(engine.programmed());
    EXPECT_FALSE(fabric.personality().has_value());
    EXPECT_EQ(engine.ioPort2Status(), 0x01);
    EXPECT_TRUE(accesses(true, 0x458).empty()) << "no length for a clear";
    EXPECT_TRUE(accesses(true, 0x460).empty());

    // Clearing an empty FPGA touches no port.
    bar.clearAccessLog();
    // The flag test finds nothing to clear, so no command goes to port 2 and the call succeeds at
    // once.
    engine_.download(nullptr, 0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(accesses(true, 0x688).empty());
}

TEST_F(DownloadTest, ClearOfAnFpgaThatStaysProgrammedTimesOut)
{
    engine.powerUpProgrammed(personality(1, 1, 1, 1, 1));
    // The FPGA keeps reporting itself as programmed, so the wait after the clear runs to its limit
    // of one second.
    engine.setNeverAnswers(Handshake::Unprogram, true);
    nZQVELDS100::tStatusLong status;
    uint64_t before = tokstub::clock::nowNs();
    engine_.download(nullptr, 0, status);
    EXPECT_EQ(status.code, kHardwareFault);
    EXPECT_STREQ(status.file, "kernel/configuration/DownloadPyx2");
    EXPECT_EQ(status.line, 98u);
    EXPECT_GE((tokstub::clock::nowNs() - before) / 1000000u + kTickMs, 1000u);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Error -63150 (StatusCode::HardwareFault): timed out "
                                       "waiting for FPGA to not be programmed"});
    // The port was disabled before the wait began, and the time-out does not switch it on again.
    EXPECT_EQ(engine.ioPort2Status(), 0x01);
}

TEST_F(DownloadTest, AnIncomingErrorDownloadsNothing)
{
    tStatus status;
    status.code = -52005;
    std::vector<uint8_t> image = sim::image::build(personality(1, 1, 1, 1, 1));
    download(image, status);
    // The clear shares the status with the download before it. Neither replaces the error nor
    // reads the programmed flag, so the log stays empty.
    engine_.download(nullptr, 0, status);
    EXPECT_EQ(status.code, -52005);
    EXPECT_TRUE(bar.accessLog().empty());
}

} // namespace
