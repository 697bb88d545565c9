// The trigger engine over the simulated personality: the controls it makes for the full tree and
// for partial ones, the capabilities record it reports for them, its getters' refusals, the
// order of its commit and of the map names it registers, and its failures.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bexki/bexDispatcher.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AnalogComparatorControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerConfigControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/EdgeTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/LevelTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/PulseWidthTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TimeQualifyTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/WindowTriggerControl.h"
#include "tokstub.h"
#include "triggerFixture.h"
#include "zqveld/quarks/basicString.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using namespace zqheronk;
using namespace zqheronktypes;
using Profile = sim::image::Profile;
using Bytes = std::vector<uint8_t>;
namespace p = sim::profiles;

// Copies the record byte for byte, so a case compares the whole layout in one go. Vector equality
// also compares lengths, which ties the struct to 26 bytes: 2 for common and A/B, plus 3 events of
// 8. An added field or padding byte fails each case.
Bytes bytesOf(const TriggerCapabilities& capabilities)
{
    const auto* first = reinterpret_cast<const uint8_t*>(&capabilities);
    return Bytes(first, first + sizeof(capabilities));
}

// Starts from the full tree and takes components out. An instance of -1 removes the component
// under all three events, while a number removes one: {kTriggerEvent, 1} drops EventB and leaves
// EventA (0) and ResetEvent (2).
Profile without(std::initializer_list<std::pair<uint16_t, int>> removals)
{
    Profile profile = p::full();
    for (const auto& [uid, instance] : removals) {
        p::remove(profile, uid, instance);
    }
    return profile;
}

// Byte 0 common, 1 A/B; per event: present, then data, analog, edge, window, pulse width, time
// qualify, level.
const Bytes kAllPresent(26, 1);

// One row of the capabilities table: the simulated tree to build from and the exact 26 bytes the
// engine has to report for it.
struct CapabilityCase {
    const char* name;
    Profile profile;
    Bytes expected;
};

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class TriggerEngineTest : public TriggerTest {};

TEST_F(TriggerEngineTest, CapabilitiesFollowTheTreeInTheirOwnOrder)
{
    // EventA fills bytes 2 to 9, EventB 10 to 17 and ResetEvent 18 to 25. Window is the fifth byte
    // of an event (offset 4), so removing it everywhere clears bytes 6, 14 and 22; removing EventB
    // clears 10 to 17 in one run.
    const CapabilityCase cases[] = {
        {"full tree", p::full(), kAllPresent},
        {"no EventB", without({{p::kTriggerEvent, 1}}), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"no window", without({{p::kWindowTrigger, -1}}), {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1,
                                                           1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
        {"only data, analog and edge",
         without({{p::kWindowTrigger, -1},
                  {p::kPulseWidthTrigger, -1},
                  {p::kTimeQualifyTrigger, -1},
                  {p::kLevelTrigger, -1}}),
         {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
        {"analog comparator alone", // slot 2 reported second, not third
         without({{p::kWindowTrigger, -1},
                  {p::kPulseWidthTrigger, -1},
                  {p::kTimeQualifyTrigger, -1},
                  {p::kLevelTrigger, -1},
                  {p::kEdgeTrigger, -1}}),
         {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
        {"no common trigger",
         without({{p::kCommonTrigger, -1}}),
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"no A/B sequence, so no events",
         without({{p::kAbSequenceTrigger, -1}}),
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no trigger group", without({{p::kTriggerGroup, -1}}), Bytes(26, 0)},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        TriggerEngine& made = engine(c.profile, status);
        // A missing component is not an error at initialisation: even the tree without a trigger
        // group gives code 0 and an initialised engine. The gaps show up in the record and in the
        // getters.
        EXPECT_EQ(status.code, 0);
        EXPECT_TRUE(made.isInitialized());
        EXPECT_EQ(instructionCount(), 0u) << "the zero commits reach the hardware";
        TriggerCapabilities capabilities = made.readTriggerCapabilities(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(bytesOf(capabilities), c.expected);
    }
}

// Checks a refusal in full: the code, the source file and the line reported with it. The file is
// compared as text, not by pointer. The line tells apart getters that otherwise refuse with the
// same code, so the numbers in the tables must match what each getter reports.
void expectAbsent(const tStatusLong& status, const char* file, uint64_t line)
{
    EXPECT_EQ(status.code, nZQVELD000::kStatusNotPresent);
    EXPECT_STREQ(status.file, file);
    EXPECT_EQ(status.line, line);
}

TEST_F(TriggerEngineTest, GettersReportTheMissingControlWithTheirLine)
{
    // Positive side first: on the full tree the first and last event getters return a control and
    // leave the status at 0, so the refusals below come from the missing components.
    TriggerEngine& made = engine(p::full());
    tStatus fine;
    EXPECT_NE(made.getEventAControl(fine), nullptr);
    EXPECT_NE(made.getResetEventControl(fine), nullptr);
    EXPECT_EQ(fine.code, 0);

    TriggerEngine& bare = engine(without({{p::kTriggerGroup, -1}}));
    // The getters return pointers to different types, so each is wrapped in a captureless lambda
    // that reduces the result to "not null". Such lambdas convert to one plain function pointer
    // type, which lets a single table hold them all.
    struct Getter {
        const char* name;
        bool (*call)(TriggerEngine&, tStatusLong&);
        uint64_t line;
    };
    const Getter getters[] = {
        {"common",
         [](TriggerEngine& e, tStatusLong& s) { return e.getCommonTriggerControl(s) != nullptr; },
         182},
        {"A/B sequence",
         [](TriggerEngine& e, tStatusLong& s) {
             return e.getAbSequenceTriggerControl(s) != nullptr;
         },
         197},
        {"EventA",
         [](TriggerEngine& e, tStatusLong& s) { return e.getEventAControl(s) != nullptr; }, 212},
        {"EventB",
         [](TriggerEngine& e, tStatusLong& s) { return e.getEventBControl(s) != nullptr; }, 227},
        {"ResetEvent",
         [](TriggerEngine& e, tStatusLong& s) { return e.getResetEventControl(s) != nullptr; },
         242},
    };
    for (const Getter& getter : getters) {
        SCOPED_TRACE(getter.name);
        tStatusLong status;
        EXPECT_FALSE(getter.call(bare, status));
        expectAbsent(status, TriggerEngine::kSourceFile, getter.line);
        // Second call with a status that already holds an error. The getter still returns null,
        // but must not replace the timeout with its own "not present", or the first cause would be
        // lost.
        tStatusLong failed;
        failed.code = nZQVELD000::kStatusTimeout;
        EXPECT_FALSE(getter.call(bare, failed));
        EXPECT_EQ(failed.code, nZQVELD000::kStatusTimeout) << "an earlier error stays";
    }
}

TEST_F(TriggerEngineTest, AMissingEventOrTypeIsRefusedByItsGetter)
{
    // Two kinds of gap in one tree: instance 1 takes away EventB as a whole, -1 takes the window
    // control from the events that remain.
    TriggerEngine& made = engine(without({{p::kTriggerEvent, 1}, {p::kWindowTrigger, -1}}));
    tStatusLong noEventB;
    EXPECT_EQ(made.getEventBControl(noEventB), nullptr);
    expectAbsent(noEventB, TriggerEngine::kSourceFile, 227);

    // Both getters have the same signature, so pointers to members are enough here. The loop
    // covers the events on either side of the missing one, showing that the gap at instance 1 does
    // not disturb instance 0 or 2.
    for (DataTriggerEventControl* (TriggerEngine::*get)(tStatus&) const :
         {&TriggerEngine::getEventAControl, &TriggerEngine::getResetEventControl}) {
        tStatus status;
        DataTriggerEventControl* event = (made.*get)(status);
        // ASSERT rather than EXPECT, because the next line dereferences the event; on failure the
        // test ends here.
        ASSERT_NE(event, nullptr);
        EXPECT_NE(event->getEdgeTriggerControl(status), nullptr);
        EXPECT_EQ(status.code, 0);
        // A status of its own, since the refusal sets an error that would otherwise stay in the
        // one used for the successful calls.
        tStatusLong noWindow;
        EXPECT_EQ(event->getWindowTriggerControl(noWindow), nullptr);
        expectAbsent(noWindow, DataTriggerEventControl::kSourceFile, 237);
    }

    // Every other type getter of an event without types reports its own line.
    TriggerEngine& bare = engine(without({{p::kLevelTrigger, -1},
                                          {p::kEdgeTrigger, -1},
                                          {p::kPulseWidthTrigger, -1},
                                          {p::kWindowTrigger, -1},
                                          {p::kTimeQualifyTrigger, -1},
                                          {p::kAnalogComparator, -1}}));
    tStatus status;
    DataTriggerEventControl& event = *bare.getEventAControl(status);
    // The data config control survives the removal of all six trigger types: it goes with the
    // event itself, which is why it has no row in the table of refusals.
    EXPECT_NE(event.getDataTriggerConfigControl(status), nullptr);
    struct Refusal {
        const char* name;
        bool (*call)(DataTriggerEventControl&, tStatusLong&);
        uint64_t line;
    };
    using E = DataTriggerEventControl&;
    using S = tStatusLong&;
    const Refusal refusals[] = {
        {"edge", [](E e, S s) { return e.getEdgeTriggerControl(s) != nullptr; }, 207},
        {"analog", [](E e, S s) { return e.getAnalogComparatorControl(s) != nullptr; }, 222},
        {"window", [](E e, S s) { return e.getWindowTriggerControl(s) != nullptr; }, 237},
        {"pulse width", [](E e, S s) { return e.getPulseWidthTriggerControl(s) != nullptr; }, 252},
        {"time qualify", [](E e, S s) { return e.getTimeQualifyTriggerControl(s) != nullptr; },
         267},
        {"level", [](E e, S s) { return e.getLevelTriggerControl(s) != nullptr; }, 282},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        tStatusLong refused;
        EXPECT_FALSE(refusal.call(event, refused));
        expectAbsent(refused, DataTriggerEventControl::kSourceFile, refusal.line);
    }
}

TEST_F(TriggerEngineTest, CapabilitiesNeedAnInitialisedEngineAndACleanStatus)
{
    TriggerEngine& made = engine(p::full());
    tStatus failed;
    failed.code = nZQVELD000::kStatusTimeout;
    // With an error already in the status the engine returns an all-zero record, even though it is
    // initialised and has the full tree, and the error stays as it was.
    EXPECT_EQ(bytesOf(made.readTriggerCapabilities(failed)), Bytes(26, 0));
    EXPECT_EQ(failed.code, nZQVELD000::kStatusTimeout);

    // Built on the fixture's framework, but initialize() is never called. Reading capabilities
    // then sets an error of its own, unlike an initialised engine with an empty tree, which
    // returns the same zero bytes with code 0.
    TriggerEngine fresh(framework_.get());
    tStatusLong status;
    EXPECT_EQ(bytesOf(fresh.readTriggerCapabilities(status)), Bytes(26, 0));
    EXPECT_EQ(status.code, nZQVELD000::kStatusUnrecognised);
    EXPECT_STREQ(status.file, TriggerEngine::kSourceFile);
    EXPECT_EQ(status.line, 143u);
}

TEST_F(TriggerEngineTest, AFailedAllocationLeavesTheEngineNotInitialised)
{
    // Each round makes a different allocation inside initialize() fail, so the engine stops at
    // different depths: at 1 not even the common control exists, from 2 on it does.
    for (uint64_t nth : {1, 2, 3, 5}) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        tStatus framed;
        // The framework must be complete before the failure is armed below, otherwise the failing
        // allocation could hit the framework instead of the engine. Clearing the instructions next
        // leaves only those of the engine's own initialisation to be counted.
        InstructionFramework& framework = initialize(p::full(), framed);
        ASSERT_EQ(framed.code, 0);
        TriggerEngine made(&framework);
        block().clearInstructions();
        tokstub::failAllocation(nth);
        tStatus status;
        made.initialize(status);
        EXPECT_EQ(status.code, nZQVELD000::kStatusMemoryFull);
        EXPECT_FALSE(made.isInitialized());
        EXPECT_EQ(instructionCount(), 0u);
        tStatus capabilities;
        made.readTriggerCapabilities(capabilities);
        EXPECT_EQ(capabilities.code, nZQVELD000::kStatusUnrecognised);
        // Whatever was made before the failure stays and goes with the engine.
        tStatus common;
        // The getter works on a half-built engine, while reading capabilities is refused. The
        // common control is made first, so it is absent when allocation 1 fails and present for 2,
        // 3 and 5.
        EXPECT_EQ(made.getCommonTriggerControl(common) != nullptr, nth > 1);
    }
}

// Reads the names back in registration order. The dispatcher fills one buffer of fixed-size slots,
// so name i starts at i * kNameSlotSize and runs to its terminating zero.
std::vector<std::string> registeredNames(bexki::BEXDispatcher& dispatcher)
{
    std::vector<std::string> names;
    std::vector<char> slots(dispatcher.getNumberOfRegistrations() * zqregitools::kNameSlotSize);
    tStatus status;
    // With no registrations the buffer is empty and its data() may be null, so the call is skipped
    // and an empty list is returned.
    if (!slots.empty()) {
        dispatcher.getRegistrationNames(slots.data(), status);
    }
    EXPECT_EQ(status.code, 0);
    for (size_t i = 0; i < dispatcher.getNumberOfRegistrations(); ++i) {
        names.emplace_back(slots.data() + i * zqregitools::kNameSlotSize);
    }
    return names;
}

TEST_F(TriggerEngineTest, MapsAreRegisteredByEventInSlotOrder)
{
    TriggerEngine& made = engine(p::full());
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    made.registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    std::vector<std::string> expected = {"CommonTriggerConfigRegMap", "AbSequenceConfigRegMap"};
    // Within an event the names follow slot order, with edge before analog, whereas the
    // capabilities record has analog before edge. The total is 2 + 3 * 7 = 23.
    for (const char* suffix : {"_EventA", "_EventB", "_ResetEvent"}) {
        for (const char* prefix :
             {"DataTriggerConfigRegMap", "EdgeTriggerConfigRegMap", "AnalogComparatorConfigRegMap",
              "WindowTriggerConfigRegMap", "PulseWidthTriggerConfigRegMap",
              "TimeQualifyConfigRegMap", "LevelTriggerConfigRegMap"}) {
            expected.push_back(std::string(prefix) + suffix);
        }
    }
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(registeredNames(dispatcher), expected);
    EXPECT_EQ(instructionCount(), 0u);

    made.unregisterRegMaps(dispatcher, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
    // Unregistering is not idempotent: a second round finds no names and reports that. A fresh
    // status keeps this expected error apart from the successful first round.
    tStatus again;
    made.unregisterRegMaps(dispatcher, again);
    EXPECT_EQ(again.code, zqregitools::kStatusNameNotFound);
}

TEST_F(TriggerEngineTest, AMissingEventRegistersNoNamesOfItsOwn)
{
    TriggerEngine& made = engine(without({{p::kTriggerEvent, 1}, {p::kWindowTrigger, -1}}));
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    made.registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    std::vector<std::string> names = registeredNames(dispatcher);
    // Two engine-wide maps plus two remaining events with six maps each, seven less the window: 14
    // names.
    EXPECT_EQ(names.size(), 2u + 2 * 6);
    for (const std::string& name : names) {
        EXPECT_EQ(name.find("_EventB"), std::string::npos) << name;
        EXPECT_EQ(name.find("Window"), std::string::npos) << name;
    }
    EXPECT_EQ(names.back(), "LevelTriggerConfigRegMap_ResetEvent");
}

TEST_F(TriggerEngineTest, CommitGoesCommonThenAbThenEachEventInSlotOrder)
{
    TriggerEngine& made = engine(p::full());
    tStatus status;
    CommonTriggerSettings common{};
    common.value0 = 1;
    made.getCommonTriggerControl(status)->deploySettings(common, status);
    AbSequenceTriggerSettings ab{};
    ab.enable = 1;
    made.getAbSequenceTriggerControl(status)->deploySettings(ab, status);
    DataTriggerEventControl* events[] = {made.getEventAControl(status),
                                         made.getEventBControl(status),
                                         made.getResetEventControl(status)};
    ASSERT_EQ(status.code, 0);
    // Each event's records carry its number, so a write shows whose record reached whose
    // component. Deployed in reverse slot order, committed in slot order.
    for (uint8_t k = 0; k < 3; ++k) {
        DataTriggerEventControl& event = *events[k];
        // Codes run 1, 2, 3 and modes 1, 2, 2, so none is zero. EventB and ResetEvent share mode
        // 2; the data, analog and time qualify records, which carry the code, tell those two
        // apart.
        uint8_t code = static_cast<uint8_t>(k + 1);
        uint8_t mode = k == 0 ? 1 : 2; // the mode controls take at most 2
        event.getLevelTriggerControl(status)->deploySettings({1}, status);
        TimeQualifyTriggerSettings timeQualify{};
        timeQualify.mode = code;
        event.getTimeQualifyTriggerControl(status)->deploySettings(timeQualify, status);
        event.getPulseWidthTriggerControl(status)->deploySettings({mode}, status);
        event.getWindowTriggerControl(status)->deploySettings({mode}, status);
        event.getAnalogComparatorControl(status)->deploySettings({code, 0}, status);
        event.getEdgeTriggerControl(status)->deploySettings({mode}, status);
        event.getDataTriggerConfigControl(status)->deploySettings({code, 0, 0, 0}, status);
    }
    ASSERT_EQ(status.code, 0);
    made.commit(false, status);
    ASSERT_EQ(status.code, 0);

    // Deploying only stores settings; the writes come from commit. Hence exactly one write per
    // control is expected, 2 + 3 * 7 = 23, in commit order and not in the order of the deploy
    // calls above.
    std::vector<ComponentWrite> expected = {{p::kCommonTrigger, 0, 5, 1},
                                            {p::kAbSequenceTrigger, 0, 0, 1}};
    for (uint8_t k = 0; k < 3; ++k) {
        uint64_t code = k + 1;
        uint64_t mode = k == 0 ? 1 : 2;
        std::vector<ComponentWrite> event = {
            {p::kTriggerEvent, k, 0, code},      {p::kEdgeTrigger, k, 0, mode},
            {p::kAnalogComparator, k, 0, code},  {p::kWindowTrigger, k, 0, mode},
            {p::kPulseWidthTrigger, k, 0, mode}, {p::kTimeQualifyTrigger, k, 0, code},
            {p::kLevelTrigger, k, 0, 1}};
        expected.insert(expected.end(), event.begin(), event.end());
    }
    EXPECT_EQ(componentWrites(), expected);

    // The log is emptied so that only the repeated commits count. Neither value of the flag forces
    // a rewrite when nothing has changed since the last commit.
    block().clearInstructions();
    made.commit(false, status);
    made.commit(true, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(instructionCount(), 0u) << "unchanged settings";
}

TEST_F(TriggerEngineTest, AnIncomingErrorStopsEveryEngineOperation)
{
    TriggerEngine& made = engine(p::full());
    tStatus status;
    // Leaves a real change pending. Without it the commit below would have nothing to write, and a
    // count of 0 would not show that the incoming error stopped it.
    made.getEventAControl(status)->getEdgeTriggerControl(status)->deploySettings({1}, status);
    ASSERT_EQ(status.code, 0);
    tStatus failed;
    failed.code = nZQVELD000::kStatusTimeout;
    made.commit(true, failed);
    bexki::BEXDispatcher dispatcher;
    made.registerRegMaps(dispatcher, failed);
    EXPECT_EQ(failed.code, nZQVELD000::kStatusTimeout);
    EXPECT_EQ(instructionCount(), 0u);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);

    TriggerEngine fresh(framework_.get());
    fresh.initialize(failed);
    EXPECT_FALSE(fresh.isInitialized());
    // A clean status is needed here: with the old error still in it, a null result could be blamed
    // on the status instead of on the control never having been made.
    tStatus later;
    EXPECT_EQ(fresh.getCommonTriggerControl(later), nullptr) << "nothing was made";
}

} // namespace
