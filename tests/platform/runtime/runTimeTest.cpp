/*
 * Runs the start-up and tear-down of static objects by hand. Initialization walks an array of
 * constructors, each of which registers a destructor on the exit list in the shared state;
 * finalization runs that list from the newest entry. The constructors and destructors append to
 * gEvents, so order and repetition show as one list of texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "zqveld/quarks/cppRunTime.h"

using namespace nZQVELD000;

namespace {

class RunTimeTest : public TokTest {};

std::vector<std::string> gEvents;
// File-level because the constructors take no arguments and must still reach the exit list.
tRunTimeState gState{0, nullptr};

void destroy(void* name)
{
    gEvents.push_back(std::string("destroy ") + static_cast<const char*>(name));
}

void constructRegistry()
{
    gEvents.push_back("construct registry");
    registerExit(&destroy, const_cast<char*>("registry"), &gState.exitList);
}
void constructTrace()
{
    gEvents.push_back("construct trace");
    registerExit(&destroy, const_cast<char*>("trace"), &gState.exitList);
}
void constructConsole()
{
    gEvents.push_back("construct console");
    registerExit(&destroy, const_cast<char*>("console"), &gState.exitList);
}

// The null slots are skipped; the rest run from the end, console first.
const tStaticConstructor kArray[] = {nullptr, &constructRegistry, &constructTrace,
                                     &constructConsole, nullptr};

TEST_F(RunTimeTest, ConstructorsRunOnceLastToFirstAndTearDownInReverse)
{
    gEvents.clear();
    gState = {0, nullptr};
    initializeRunTime(gState, kArray, 5);
    // A second call runs no constructor but is counted, so two finalize calls are needed before
    // the destructors run.
    initializeRunTime(gState, kArray, 5);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"construct console", "construct trace",
                                                 "construct registry"}));
    EXPECT_EQ(tokstub::allocationCounts().liveBlocks, 3u);
    EXPECT_EQ(tokstub::allocationCounts().liveBytes, 3u * 40u) << "24-byte nodes with headers";

    finalizeRunTime(gState);
    EXPECT_EQ(gEvents.size(), 3u) << "the first finalize of two runs nothing";
    finalizeRunTime(gState);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"construct console", "construct trace",
                                                 "construct registry", "destroy registry",
                                                 "destroy trace", "destroy console"}));
    finalizeRunTime(gState);
    EXPECT_EQ(gEvents.size(), 6u);
}

TEST_F(RunTimeTest, ExitRegistrationWithoutMemoryRegistersNothing)
{
    tExitNode* head = nullptr;
    tokstub::failAllocation(1);
    // destroy() could not take a null name, but it is not registered here and so is not called.
    EXPECT_EQ(registerExit(&destroy, nullptr, &head), 0xFFFFFFFFu);
    EXPECT_EQ(head, nullptr);
}

} // namespace
