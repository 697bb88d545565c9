// The trace stream's writers over a recording destination: the texts each writer produces, lines
// handed over at every newline or when the buffer is full, the destination switch, the optional
// mutex, the assertion writers and the debug break.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "recordingTrace.h"
#include "zqveld/quarks/trace.h"

namespace {

using nZQVELD000::tTrace;
using nZQVELDS100::tStatus;

class TraceTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        trace.setDestination(&destination);
    }
    void TearDown() override
    {
        owned.reset(); // its mutex goes before the fixture counts what is left
        TokTest::TearDown();
    }
    using Lines = std::vector<std::string>;
    RecordingDestination destination;
    // Held by pointer so that TearDown() can destroy it early. trace below refers to the same
    // object and dangles after the reset, so nothing may use it from then on.
    std::unique_ptr<tTrace> owned = std::make_unique<tTrace>();
    tTrace& trace = *owned;
};

TEST_F(TraceTest, EachWriterWritesItsText)
{
    int probe = 0;
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "this=0x%lx", reinterpret_cast<unsigned long>(&probe));
    trace << "text " << L"wide\u00e9" << " " << true << " " << false << " " << int32_t(-42) << " "
          << uint64_t(18446744073709551615ull) << " " << static_cast<const void*>(&probe) << "\n";
    // The writers fill one line together, handed over at the single newline. The wide text keeps
    // its L and quotes and shows ? for the accented letter; a bool gives both word and number.
    EXPECT_EQ(destination.lines, (Lines{"text L\"wide?\" true(1) false(0) -42 "
                                        "18446744073709551615 " +
                                        std::string(pointer) + "\n"}));
}

TEST_F(TraceTest, AStatusIsWrittenWithItsCodeAndItsDump)
{
    tStatus status;
    status.code = -52005;
    trace << status;
    // The dump begins with a newline, which ends the code line, and it also ends with one, so this
    // flush finds an empty buffer and adds no line.
    trace.flush();
    EXPECT_EQ(destination.lines,
              (Lines{"tStatus code=-52005\n", "tStatus contents:\n", "\tcode = -52005\n"}));
}

TEST_F(TraceTest, LinesGoOutAtEveryNewlineOrWhenTheBufferIsFull)
{
    trace << "one\ntwo";
    EXPECT_EQ(destination.lines, (Lines{"one\n"}));
    trace.flush();
    EXPECT_EQ(destination.lines, (Lines{"one\n", "two"}));
    destination.lines.clear();
    // Ten characters over the limit: the first kMaxTraceLine go out as a full line, the rest wait
    // for the flush.
    std::string longText(tTrace::kMaxTraceLine + 10, 'x');
    trace << longText.c_str();
    trace.flush();
    EXPECT_EQ(destination.lines,
              (Lines{std::string(tTrace::kMaxTraceLine, 'x'), std::string(10, 'x')}));
}

TEST_F(TraceTest, AFormattedTextLongerThanALineIsReplacedByANotice)
{
    trace.printf("%d-%s\n", 7, "seven");
    // Exactly kMaxTraceLine characters still fit. With one more, printf drops the text and writes
    // the notice, whereas the plain text writer splits it.
    std::string fits(tTrace::kMaxTraceLine, 'y');
    trace.printf("%s", fits.c_str());
    trace.flush();
    std::string tooLong(tTrace::kMaxTraceLine + 1, 'z');
    trace.printf("%s", tooLong.c_str());
    trace.flush();
    EXPECT_EQ(destination.lines,
              (Lines{"7-seven\n", fits, "!!Formatted string exceeds kMaxTraceLine characters!!"}));
}

TEST_F(TraceTest, ASwitchIsAnnouncedOnTheOldDestination)
{
    RecordingDestination next;
    trace << "pending";
    trace.switchDestination(&next);
    trace << "after\n";
    // The announcement joins the text still in the buffer, and its newline sends both to the old
    // destination before the switch.
    EXPECT_EQ(destination.lines,
              (Lines{"pendingSwitching trace destination to record --destination test\n"}));
    EXPECT_EQ(next.lines, (Lines{"after\n"}));
    // next is destroyed at the end of this test, before the trace, so the trace must stop pointing
    // to it.
    trace.setDestination(&destination);
}

TEST_F(TraceTest, AssertionWritersAndAWarningBreakThatDoesNotHalt)
{
    trace.assertionFailed("x > 0");
    trace.assertionWarning("late");
    trace.assertionFailed("range", "index 9");
    // The kind "warning" returns and adds no line of its own.
    trace.debugBreak("warning");
    EXPECT_EQ(destination.lines, (Lines{"ASSERTION FAILED: x > 0\n", "ASSERTION WARNING: late\n",
                                        "ASSERTION FAILED (range): index 9\n"}));
}

TEST_F(TraceTest, TheOptionalMutexGuardsTheWritersAndItsRefusalIsReported)
{
    EXPECT_FALSE(trace.hasMutex());
    tokstub::failMutexCreation(1);
    tStatus refused;
    trace.createMutex(refused);
    EXPECT_EQ(refused.code, -52000);
    EXPECT_FALSE(trace.hasMutex());
    // Only one creation was set to fail; the retry gets a status without an error.
    tStatus status;
    trace.createMutex(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(trace.hasMutex());
    uint64_t before = tokstub::mutexAcquisitions();
    trace << "guarded\n";
    // One << takes the mutex once.
    EXPECT_EQ(tokstub::mutexAcquisitions() - before, 1u);
    EXPECT_EQ(destination.lines, (Lines{"guarded\n"}));
}

TEST(TraceDeathTest, ADebugBreakOfAnyOtherKindHalts)
{
    tTrace trace;
    // Each statement dies in a child process, so the same trace serves both.
    EXPECT_DEATH(trace.debugBreak("error"), "TOK halt: .*VELD debug break");
    EXPECT_DEATH(trace.debugBreak(nullptr), "VELD debug break");
}

} // namespace
