/*
 * Exercises the debug print functions by reading back the lines the platform stub captured.
 * Levelled prints pass a threshold test and put a fixed-width header before the text; plain printf
 * and the variable-line helpers skip that test, and the buffer form writes to the caller's memory
 * instead. The threshold and the captured lines outlast a single call, so tests set or clear them
 * between prints. The assertion, pure-virtual and halt paths end the process and therefore run as
 * death tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "zqveld/quarks/debug.h"

namespace {

class DebugTest : public TokTest {
protected:
    void TearDown() override
    {
        // The threshold is global state, so it goes back to its load value before another test
        // prints.
        zqxdbg_setThreshold(kZqxdbgLevelThresholdAtLoad);
        TokTest::TearDown();
    }
    static std::string onlyLine()
    {
        auto lines = tokstub::debugLines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines.back();
    }
};

struct HeaderCase {
    const char* file;
    uint32_t line;
    const char* header;
};

TEST_F(DebugTest, HeaderFieldsAreRightAlignedAndKeepTheirLastCharacters)
{
    // 50 characters, of which the 32-wide file field keeps the last 32: the first 18, 0 through h,
    // are dropped. The cases hold only a pointer to it, so the string must outlive them.
    const std::string file50 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    const HeaderCase cases[] = {
        {"fifo.cpp", 742, "[   zq7Z10k|                        fifo.cpp|0742] "},
        {"a.cpp", 7, "[   zq7Z10k|                           a.cpp|0007] "},
        {"a.cpp", 123456, "[   zq7Z10k|                           a.cpp|3456] "},
        {file50.c_str(), 12, "[   zq7Z10k|ijklmnopqrstuvwxyzABCDEFGHIJKLMN|0012] "},
    };
    for (const HeaderCase& c : cases) {
        tokstub::clearDebugLines();
        zqxdbg_printLevel(kZqxdbgLevelError, zqxdbg_VarLineData{c.file, c.line, "\n"}, "x=%d", 5);
        EXPECT_EQ(onlyLine(), std::string(c.header) + "x=5\n");
    }
}

TEST_F(DebugTest, ThresholdFiltersLevels)
{
    zqxdbg_VarLineData source{"t.cpp", 1, "\n"};
    zqxdbg_printLevel(kZqxdbgLevelDebug, source, "debug");
    zqxdbg_printLevel(kZqxdbgLevelError, source, "error");
    ASSERT_EQ(tokstub::debugLines().size(), 1u);
    EXPECT_NE(tokstub::debugLines()[0].find("error"), std::string::npos);

    // A lower threshold admits more: 4096 lets debug through as the second line, while 16385 stops
    // even error, so the count stays at 2.
    zqxdbg_setThreshold(4096);
    zqxdbg_printLevel(kZqxdbgLevelDebug, source, "debug");
    EXPECT_EQ(tokstub::debugLines().size(), 2u);
    zqxdbg_setThreshold(16385);
    zqxdbg_printLevel(kZqxdbgLevelError, source, "error");
    EXPECT_EQ(tokstub::debugLines().size(), 2u);
}

TEST_F(DebugTest, OverlongMessageIsCutAndStillEndsTheLine)
{
    std::string message(400, 'm');
    zqxdbg_printLevel(kZqxdbgLevelError, zqxdbg_VarLineData{"t.cpp", 1, "\n"}, "%s",
                      message.c_str());
    std::string line = onlyLine();
    // The 51-character header and the final newline leave room for 203 of the 400 characters, at
    // indexes 51 to 253.
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line[253], 'm');
}

TEST_F(DebugTest, PlainPrintfHasNoHeaderAndIgnoresTheThreshold)
{
    zqxdbg_setThreshold(0x7FFFFFFF);
    zqxdbg_printf("plain %s %04X\n", "text", 0xAB);
    EXPECT_EQ(onlyLine(), "plain text 00AB\n");
    std::string message(300, 'p');
    // onlyLine() expects one captured line, so the first print is cleared before the 300-character
    // one, which is cut to 255.
    tokstub::clearDebugLines();
    zqxdbg_printf("%s", message.c_str());
    EXPECT_EQ(onlyLine().size(), 255u);
}

TEST_F(DebugTest, VariableLineHelpersPrintTheHeaderWithoutALevelTest)
{
    const std::string header = "[   zq7Z10k|                           v.cpp|0031] ";
    zqxdbg_VarLineData source{"v.cpp", 31, "\n"};
    zqxdbg_setThreshold(0x7FFFFFFF); // nothing with a level passes
    zqxdbg_VarLine(source).print("n=%d", 4);
    EXPECT_EQ(onlyLine(), header + "n=4\n");

    struct Case {
        uint32_t size;
        std::string text;
    };
    // The size includes the terminating NUL: 200 holds all 55 characters, 10 keeps 9 of them, and
    // 1 leaves just the NUL.
    const Case cases[] = {
        {200, header + "n=4\n"},
        {10, header.substr(0, 9)},
        {1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[256];
        std::memset(buffer, '#', sizeof buffer);
        zqxdbg_VarLineToBuffer(source, buffer, c.size).print("n=%d", 4);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "nothing past the caller's buffer";
    }
    char untouched = '#';
    // With size 0 not even a NUL is written.
    zqxdbg_VarLineToBuffer(source, &untouched, 0).print("n=%d", 4);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(tokstub::debugLines().size(), 1u) << "the buffer form prints nothing";
}

TEST_F(DebugTest, TheLevelTestedPrintfFollowsTheThreshold)
{
    zqxdbg_printfLevel(kZqxdbgLevelDebug, "debug %d\n", 1);
    EXPECT_TRUE(tokstub::debugLines().empty());
    zqxdbg_printfLevel(kZqxdbgLevelError, "error %d\n", 2);
    EXPECT_EQ(onlyLine(), "error 2\n") << "no header";
}

TEST(DebugDeathTest, AssertionPrintsItsLineAndMessageWhateverTheThresholdAndHalts)
{
    // EXPECT_DEATH runs the block in a child process and matches its stderr, so the echo and the
    // threshold set here don't reach other tests.
    EXPECT_DEATH(
        {
            tokstub::setDebugEcho(true);
            zqxdbg_setThreshold(0x7FFFFFFF);
            zqxdbg_assertFailed("irq.cpp", 88, "missing interrupt-service lock\n");
        },
        "\\[zq7Z10k\\|irq\\.cpp\\|88\\] !!ASSERT!!\n"
        "missing interrupt-service lock\n"
        "TOK halt: \\[zq7Z10k\\|irq\\.cpp\\|88\\] ASSERT");
}

TEST(DebugDeathTest, PureVirtualCallPrintsTheBugLineAndHalts)
{
    EXPECT_DEATH(
        {
            tokstub::setDebugEcho(true);
            zqxdbg_pureVirtualCalled();
        },
        "!!ASSERT!!\nBUG: A call to a pure virtual function was made!\nTOK halt: .*ASSERT");
}

TEST(DebugDeathTest, HaltWithoutSourceNamesThePrintingModule)
{
    EXPECT_DEATH(zqxdbg_halt(nullptr, nullptr), "TOK halt: \\[zq7Z10k\\|zqxdbg\\|341\\] halt");
}

} // namespace
