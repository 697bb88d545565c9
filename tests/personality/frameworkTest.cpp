// The personality's subsystem map over the simulated directory: what the framework finds and
// makes on the full tree and on trees with components missing, moved, doubled or of the wrong
// version, and the codes and lines its faults report.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frameworkFixture.h"
#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::InstructionFramework;
using zqheronk::TriggerEventAccessors;
using Profile = sim::image::Profile;
namespace p = sim::profiles;

// Status codes are signed, so a 32-bit pattern must pass through int32_t before it is widened:
// 0xBFFA8187 becomes -1074101881. Widened directly it would be 3220865415 and match no status.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}

// The low 16 bits of the context's information word are the UID, and the cast drops the rest.
uint16_t uidOf(const zqkbo::ContextInterface* context)
{
    tStatus status;
    return static_cast<uint16_t>(context->getInfo(status));
}

// The instance sits in bits 16 to 23 of the same word: 0x00020015 would give instance 2 for UID
// 0x15.
uint8_t instanceOf(const zqkbo::ContextInterface* context)
{
    tStatus status;
    return static_cast<uint8_t>(context->getInfo(status) >> 16);
}

// Inserts a node as the first child of the first node with that UID and instance.
void addChild(Profile& profile, uint16_t parentUid, uint8_t parentInstance, uint16_t uid,
              uint8_t instance, uint16_t version = 1, uint16_t oldest = 0)
{
    // The profile is a flat list in pre-order, in which a node is followed directly by its
    // children and childCount says how many there are. A place in the tree is thus a position in
    // this list.
    std::vector<sim::image::ProfileNode>& nodes = profile.subsystems.at(0).nodes;
    // Finds the first address beyond the existing components, counting one span for each, so that
    // the new component does not land on registers in use.
    uint64_t base = 0;
    for (const sim::image::ProfileNode& node : nodes) {
        base = std::max(base, node.base + p::kComponentSpan);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].uid == parentUid && nodes[i].instance == parentInstance) {
            // The count and the list have to change together. With the count left as it was, the
            // nodes after the insertion would be taken for children of the wrong parent.
            ++nodes[i].childCount;
            nodes.insert(nodes.begin() + static_cast<long>(i) + 1,
                         sim::image::ProfileNode{uid, version, oldest, instance, 0, base});
            // The search ends at the first match, so one child is added even if several nodes
            // share the UID and instance.
            return;
        }
    }
    ADD_FAILURE() << "no parent " << parentUid;
}

// The trigger synchronisers' nodes listed with these instances.
Profile withTriggerSyncs(const std::vector<uint8_t>& instances)
{
    // The tree starts without trigger synchronisers, so those in it are exactly the ones the test
    // lists, duplicates and gaps included.
    Profile profile = p::full(0);
    // Runs backwards because addChild puts each node in front of its siblings: for {2, 0, 1} the
    // insertions are 1, 0, 2, which leaves the order 2, 0, 1 in the directory.
    for (size_t i = instances.size(); i-- > 0;) {
        addChild(profile, p::kSyncGroup, 0, p::kTriggerSynchroniser, instances[i]);
    }
    return profile;
}

// What the framework made: each accessor reaches the context of its own component.
void expectAccessor(const zqkbo::RegisterAccessor* accessor, uint16_t uid, uint8_t instance = 0)
{
    // Ends the helper before a null accessor is used. The calling test continues, and the UID in
    // the message tells which component was missing.
    ASSERT_NE(accessor, nullptr) << uid;
    EXPECT_EQ(uidOf(accessor->context()), uid);
    EXPECT_EQ(instanceOf(accessor->context()), instance) << uid;
}

// The triggers below an event have instance 0 in every group, so UID and instance cannot tell one
// group's edge trigger from another's. The lookup through the event's own context at the end
// closes that gap.
void expectEventGroup(const TriggerEventAccessors* group, uint8_t instance)
{
    ASSERT_NE(group, nullptr) << int(instance);
    EXPECT_EQ(group->getInstance(), instance);
    expectAccessor(group->getDataTriggerConfigAccessor(), p::kTriggerEvent, instance);
    expectAccessor(group->getLevelAccessor(), p::kLevelTrigger);
    expectAccessor(group->getEdgeAccessor(), p::kEdgeTrigger);
    expectAccessor(group->getPulseWidthAccessor(), p::kPulseWidthTrigger);
    expectAccessor(group->getWindowAccessor(), p::kWindowTrigger);
    expectAccessor(group->getTimeQualifyAccessor(), p::kTimeQualifyTrigger);
    expectAccessor(group->getAnalogComparatorAccessor(), p::kAnalogComparator);
    // The accessors of one group reach the nodes below their own event.
    tStatus status;
    zqkbo::ContextInterface* event = group->getDataTriggerConfigAccessor()->context();
    EXPECT_EQ(event->findChild(p::kEdgeTrigger, 0, status), group->getEdgeAccessor()->context());
}

// The file is compared as text, since the pointers need not be equal. The line matters because
// several faults of the framework share a code.
void expectLine(const tStatusLong& status, int64_t expected, uint64_t line)
{
    EXPECT_EQ(status.code, expected);
    EXPECT_STREQ(status.file, InstructionFramework::kSourceFile);
    EXPECT_EQ(status.line, line);
}

TEST_F(FrameworkTest, TheFullTreeGivesEveryAccessor)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    ASSERT_EQ(status.code, 0);

    expectAccessor(framework.getDatapathAccessor(), p::kDatapath);
    expectAccessor(framework.getDecimationAccessor(), p::kDecimation);
    expectAccessor(framework.getFetchChannelSelectAccessor(), p::kFetchChannelSelect);
    expectAccessor(framework.getCalFpgaAccessor(), p::kCalFpga);
    expectAccessor(framework.getFiltersAccessor(), p::kFilters);
    expectAccessor(framework.getEqualizationAccessor(), p::kEqualization);
    expectAccessor(framework.getSyncPulseGeneratorAccessor(), p::kSyncPulseGenerator);
    expectAccessor(framework.getQClkGeneratorAccessor(), p::kQClkGenerator);
    expectAccessor(framework.getCommonTriggerAccessor(), p::kCommonTrigger);
    expectAccessor(framework.getAbSequenceTriggerAccessor(), p::kAbSequenceTrigger);
    // The default full tree holds two trigger synchronisers, with instances 0 and 1, and the count
    // is also the first index the getter refuses.
    ASSERT_EQ(framework.getTriggerSyncCount(), 2u);
    for (uint8_t i = 0; i < 2; ++i) {
        expectAccessor(framework.getTriggerSyncAccessor(i, status), p::kTriggerSynchroniser, i);
    }
    EXPECT_TRUE(framework.hasEventA() && framework.hasEventB() && framework.hasResetEvent());
    expectEventGroup(framework.getEventAAccessors(), 0);
    expectEventGroup(framework.getEventBAccessors(), 1);
    expectEventGroup(framework.getResetEventAccessors(), 2);
    EXPECT_TRUE(framework.hasDatapath() && framework.hasDecimation() &&
                framework.hasFetchChannelSelect() && framework.hasCalFpga() &&
                framework.hasFilters() && framework.hasEqualization() &&
                framework.hasSyncPulseGenerator() && framework.hasQClkGenerator() &&
                framework.hasCommonTrigger() && framework.hasAbSequenceTrigger() &&
                framework.hasMultiRecordAcquisition() && framework.hasTdc());

    // These two components are handed out as contexts and not as accessors, and their getters take
    // a status because the version check happens at this point. Two tests near the end show how
    // they differ when it fails.
    zqkbo::ContextInterface* mra = framework.getMultiRecordAcquisitionContext(status);
    ASSERT_NE(mra, nullptr);
    EXPECT_EQ(uidOf(mra), p::kMultiRecordAcquisition);
    zqkbo::ContextInterface* tdc = framework.getTdcContext(status);
    ASSERT_NE(tdc, nullptr);
    EXPECT_EQ(uidOf(tdc), p::kTimeToDigital);
    EXPECT_EQ(status.code, 0);
    // The framework writes no component register (the routing host only reads its matrix).
    for (const sim::RegisterPortBlock::Instruction& instruction : block().instructions()) {
        // Two checks: no component is written, and the routing matrix is the one component that is
        // accessed at all. Instructions outside any component, such as reads of the directory,
        // pass both.
        EXPECT_FALSE(instruction.target.component && !instruction.read) << instruction.target.uid;
        EXPECT_TRUE(!instruction.target.component || instruction.target.uid == p::kPxiRoutingMatrix)
            << instruction.target.uid;
    }
}

TEST_F(FrameworkTest, AnAccessorReachesItsComponentsRegisters)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    // The values go through the accessors and are read back from the simulated components, not
    // through the port. Writing instance 1 and finding instance 0 still at 0 shows that the two
    // synchronisers are not mixed up.
    framework.getDecimationAccessor()->write32(0, 0x2345, status);
    framework.getTriggerSyncAccessor(1, status)->write32(0, 7, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(block().subsystems().component(p::kDecimation)->value(0), 0x2345u);
    EXPECT_EQ(block().subsystems().component(p::kTriggerSynchroniser, 1)->value(0), 7u);
    EXPECT_EQ(block().subsystems().component(p::kTriggerSynchroniser, 0)->value(0), 0u);
}

TEST_F(FrameworkTest, TriggerSynchronisersSitInTheSlotOfTheirInstance)
{
    tStatus status;
    // The directory lists the instances as 2, 0, 1. Slots filled in order of discovery would put
    // instance 2 at index 0, so the loop below would fail.
    InstructionFramework& framework = initialize(withTriggerSyncs({2, 0, 1}), status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(framework.getTriggerSyncCount(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        expectAccessor(framework.getTriggerSyncAccessor(i, status), p::kTriggerSynchroniser, i);
    }
}

TEST_F(FrameworkTest, GettersOfAbsentObjectsReportTheirLines)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    ASSERT_EQ(status.code, 0);

    struct Getter {
        const char* name;
        std::function<bool(tStatus&)> call; // true: it returned something
        int64_t code;
        uint64_t line;
    };
    const Getter getters[] = {
        {"trigger synchroniser 2 of 2",
         [&](tStatus& s) { return framework.getTriggerSyncAccessor(2, s) != nullptr; },
         nZQVELD000::kStatusNotPresent, InstructionFramework::kTriggerSyncIndexLine},
    };
    // Every getter is called twice, first with a clean status to see its own error, then with one
    // that already holds an error. Index 2 is the first one past the two synchronisers of the full
    // tree.
    for (const Getter& getter : getters) {
        SCOPED_TRACE(getter.name);
        tStatusLong failed;
        EXPECT_FALSE(getter.call(failed));
        expectLine(failed, getter.code, getter.line);
        // An incoming error is kept as it is.
        tStatus incoming;
        // Any code other than the getter's own would do. A getter that set its error regardless
        // would replace the -1 and hide the first failure from the caller.
        incoming.code = -1;
        EXPECT_FALSE(getter.call(incoming));
        EXPECT_EQ(incoming.code, -1);
    }
}

TEST_F(FrameworkTest, ThePxiRoutingHostIsMadeWithItsMatrixDefinition)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(framework.hasPxiTriggerRoutingHost());
    zqpxiroutingmatrix::PxiTriggerRoutingHost* host = framework.getPxiTriggerRoutingHost(status);
    ASSERT_NE(host, nullptr);
    // A route is refused until the host holds the definition it checks the matrix against.
    host->writeRoute(515, 1, status);
    EXPECT_EQ(status.code, 0);
}

TEST_F(FrameworkTest, TheFpgaTriggerMultiplexerHostProgramsItsComponent)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(framework.hasFpgaTriggerRoutingHost());
    zqheronk::HeronTriggerRoutingHost* host = framework.getFpgaTriggerRoutingHost(status);
    ASSERT_NE(host, nullptr);
    block().clearInstructions();
    // Input 0 and value 5 end up as 5 in register 0 of the multiplexer component, which shows that
    // the host was given the context of that component.
    host->program(0, 5, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(block().subsystems().component(p::kFpgaTriggerMultiplexer)->value(0), 5u);
}

TEST_F(FrameworkTest, WithoutItsComponentARoutingHostIsAbsentAndItsGetterSaysSo)
{
    // The two callables let both hosts go through the same steps: has asks without reporting an
    // error, get reports one with its line.
    struct Case {
        uint16_t uid;
        std::function<bool(const InstructionFramework&)> has;
        std::function<bool(const InstructionFramework&, tStatus&)> get; // true: it gave a host
        uint64_t line;
    };
    const Case cases[] = {
        {p::kPxiRoutingMatrix, [](const auto& f) { return f.hasPxiTriggerRoutingHost(); },
         [](const auto& f, tStatus& s) { return f.getPxiTriggerRoutingHost(s) != nullptr; },
         InstructionFramework::kNoPxiTriggerRoutingHostLine},
        {p::kFpgaTriggerMultiplexer, [](const auto& f) { return f.hasFpgaTriggerRoutingHost(); },
         [](const auto& f, tStatus& s) { return f.getFpgaTriggerRoutingHost(s) != nullptr; },
         InstructionFramework::kNoFpgaTriggerRoutingHostLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        sim::image::Profile profile = p::full();
        p::remove(profile, c.uid);
        tStatus status;
        InstructionFramework& framework = initialize(profile, status);
        // A missing component is not a fault for initialize. It becomes an error when the getter
        // of the absent host is called.
        ASSERT_EQ(status.code, 0);
        EXPECT_FALSE(c.has(framework));
        EXPECT_NE(framework.getSyncPulseGeneratorAccessor(), nullptr) << "the rest is made";
        // The long status is needed, because the two getters report the same code and differ in
        // the line.
        tStatusLong missing;
        EXPECT_FALSE(c.get(framework, missing));
        expectLine(missing, nZQVELD000::kStatusUnrecognised, c.line);
    }
}

// ---- Trees with faults -------------------------------------------------------------------

struct FaultCase {
    const char* name;
    // Changes a copy of the full tree before discovery reads it.
    std::function<void(Profile&)> edit;
    int64_t code;
    uint64_t line; // 0: the line is not the framework's
    // Runs also when initialize reported an error, because the framework keeps what it had made
    // before the fault.
    std::function<void(const InstructionFramework&)> expect;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// The pair decides the outcome of the version check. In the cases below, 1 with oldest 1 asks for
// a newer driver, and 1 with oldest 2 is not recognised, as a version below its own oldest makes
// no sense.
void setVersions(Profile& profile, uint16_t uid, uint16_t version, uint16_t oldest,
                 uint8_t instance = 0)
{
    // The ASSERT stops here if the tree has no such node, before the pointer is used.
    sim::image::ProfileNode* node = p::find(profile, uid, instance);
    ASSERT_NE(node, nullptr);
    node->version = version;
    node->oldest = oldest;
}

// Checks both levels: that the map found no component and that no accessor was made from one. It
// serves a tree without its root, which is no error, as well as discoveries that fail.
void expectNothingMade(const InstructionFramework& f)
{
    EXPECT_FALSE(f.hasDatapath() || f.hasDecimation() || f.hasFetchChannelSelect() ||
                 f.hasMultiRecordAcquisition() || f.hasCalFpga() || f.hasFilters() ||
                 f.hasEqualization() || f.hasTdc() || f.hasSyncPulseGenerator() ||
                 f.hasQClkGenerator() || f.hasCommonTrigger() || f.hasAbSequenceTrigger() ||
                 f.hasEventA() || f.hasEventB() || f.hasResetEvent());
    EXPECT_EQ(f.getDatapathAccessor(), nullptr);
    EXPECT_EQ(f.getCommonTriggerAccessor(), nullptr);
    EXPECT_EQ(f.getTriggerSyncCount(), 0u);
    EXPECT_EQ(f.getEventAAccessors(), nullptr);
}

// The expectations depend on the order in which the framework makes its parts: datapath to
// equalization, then the routing hosts, the synchronisation group, the common trigger and the
// events. A fault keeps what came before it and leaves the rest unmade, while an absent component
// is skipped without an error. Changing that order means revising these cases.
const FaultCase kFaultCases[] = {
    {"NoPersonalityRoot", [](Profile& pr) { p::remove(pr, p::kPersonalityRoot); }, 0, 0,
     expectNothingMade},
    // Discovery itself refuses a directory without nodes, before the root is asked for.
    {"EmptyDirectory", [](Profile& pr) { pr.subsystems.at(0).nodes.clear(); },
     nZQVELD000::kStatusUnrecognised, 0, expectNothingMade},
    {"FiltersNeedANewerDriver", [](Profile& pr) { setVersions(pr, p::kFilters, 1, 1); },
     code(0xBFFA8187), 0,
     [](const InstructionFramework& f) {
         // The four accessors made before the filters remain, and the filters' own and those after
         // it are null. The fault therefore does not undo the work already done.
         EXPECT_NE(f.getDatapathAccessor(), nullptr);
         EXPECT_NE(f.getDecimationAccessor(), nullptr);
         EXPECT_NE(f.getFetchChannelSelectAccessor(), nullptr);
         EXPECT_NE(f.getCalFpgaAccessor(), nullptr);
         EXPECT_EQ(f.getFiltersAccessor(), nullptr);
         EXPECT_EQ(f.getEqualizationAccessor(), nullptr);
         EXPECT_EQ(f.getEventAAccessors(), nullptr);
     }},
    {"DatapathVersionBelowItsOldest", [](Profile& pr) { setVersions(pr, p::kDatapath, 1, 2); },
     nZQVELD000::kStatusUnrecognised, 0,
     [](const InstructionFramework& f) {
         // The has functions tell whether the component was found in the tree, the accessor
         // getters whether its version was accepted as well. Here the first holds and the second
         // does not.
         EXPECT_TRUE(f.hasDatapath());
         EXPECT_EQ(f.getDatapathAccessor(), nullptr);
         EXPECT_EQ(f.getDecimationAccessor(), nullptr);
     }},
    {"FpgaTriggerMultiplexerNeedsANewerDriver",
     [](Profile& pr) { setVersions(pr, p::kFpgaTriggerMultiplexer, 1, 1); }, code(0xBFFA8187), 0,
     [](const InstructionFramework& f) {
         // The multiplexer's host is made after equalization and the PXI host and before the sync
         // pulse generator, so the fault falls between them.
         EXPECT_NE(f.getEqualizationAccessor(), nullptr);
         EXPECT_TRUE(f.hasPxiTriggerRoutingHost());
         EXPECT_FALSE(f.hasFpgaTriggerRoutingHost());
         EXPECT_EQ(f.getSyncPulseGeneratorAccessor(), nullptr);
     }},
    {"EdgeTriggerOfEventBNeedsANewerDriver",
     [](Profile& pr) {
         // The second edge node in pre-order is EventB's.
         int seen = 0;
         // The UID is tested first, so seen goes up on edge triggers alone: the first belongs to
         // EventA, the second to EventB. setVersions cannot be used, as all edge triggers have
         // instance 0.
         for (sim::image::ProfileNode& node : pr.subsystems.at(0).nodes) {
             if (node.uid == p::kEdgeTrigger && ++seen == 2) {
                 node.oldest = 1;
             }
         }
     },
     code(0xBFFA8187), 0,
     [](const InstructionFramework& f) {
         // EventA is whole and the reset event was never started. EventB's group stays although it
         // is half filled, with its level accessor made before the fault, so having a group does
         // not mean having its accessors.
         ASSERT_NE(f.getEventAAccessors(), nullptr);
         ASSERT_NE(f.getEventBAccessors(), nullptr);
         EXPECT_NE(f.getEventBAccessors()->getLevelAccessor(), nullptr);
         EXPECT_EQ(f.getEventBAccessors()->getEdgeAccessor(), nullptr);
         EXPECT_EQ(f.getResetEventAccessors(), nullptr);
     }},
    {"TwoTriggerSynchronisersOfOneInstance",
     [](Profile& pr) {
         pr = withTriggerSyncs({0, 0});
     },
     nZQVELD000::kStatusNotPresent, InstructionFramework::kDuplicateTriggerSyncLine,
     [](const InstructionFramework& f) {
         // The first of the two takes slot 0 and the second finds it occupied. The count stays at
         // 1 and the common trigger, which comes later, is not made.
         EXPECT_EQ(f.getTriggerSyncCount(), 1u);
         EXPECT_EQ(f.getCommonTriggerAccessor(), nullptr);
     }},
    {"TriggerSynchroniserInstancesWithAGap",
     [](Profile& pr) {
         pr = withTriggerSyncs({0, 2});
     },
     nZQVELD000::kStatusNotPresent, InstructionFramework::kTriggerSyncGapLine,
     [](const InstructionFramework& f) {
         // Instance 0 fills its slot, but nothing fills slot 1 before instance 2. The count covers
         // the unbroken run from 0, so it is 1 and not 2 or 3.
         EXPECT_EQ(f.getTriggerSyncCount(), 1u);
         EXPECT_EQ(f.getCommonTriggerAccessor(), nullptr);
     }},
    {"TriggerSynchroniserNeedsANewerDriver",
     [](Profile& pr) { setVersions(pr, p::kTriggerSynchroniser, 1, 1, 1); }, code(0xBFFA8187), 0,
     [](const InstructionFramework& f) { EXPECT_EQ(f.getTriggerSyncCount(), 1u); }},
    {"NoSyncGroup", [](Profile& pr) { p::remove(pr, p::kSyncGroup); }, 0, 0,
     [](const InstructionFramework& f) {
         // Removing the group takes everything below it away, which is not an error. The trigger
         // side does not depend on it and is made in full.
         EXPECT_FALSE(f.hasTdc() || f.hasSyncPulseGenerator() || f.hasQClkGenerator());
         EXPECT_EQ(f.getTriggerSyncCount(), 0u);
         EXPECT_NE(f.getCommonTriggerAccessor(), nullptr);
         EXPECT_NE(f.getResetEventAccessors(), nullptr);
     }},
    {"NoTriggerGroup", [](Profile& pr) { p::remove(pr, p::kTriggerGroup); }, 0, 0,
     [](const InstructionFramework& f) {
         // The mirror of the case before: common trigger, AB sequence trigger and events go with
         // their group, and the two synchronisers stay.
         EXPECT_FALSE(f.hasCommonTrigger() || f.hasAbSequenceTrigger() || f.hasEventA());
         EXPECT_EQ(f.getTriggerSyncCount(), 2u);
     }},
    {"NoAbSequenceTrigger", [](Profile& pr) { p::remove(pr, p::kAbSequenceTrigger); }, 0, 0,
     [](const InstructionFramework& f) {
         // Events are looked for below the AB sequence trigger and disappear with it, although the
         // common trigger in the same group is still made.
         EXPECT_NE(f.getCommonTriggerAccessor(), nullptr);
         EXPECT_FALSE(f.hasEventA() || f.hasEventB() || f.hasResetEvent());
     }},
    {"EventUnderTheTriggerGroupIsNotSeen",
     [](Profile& pr) {
         // Moves the event of instance 0 one level up, beside the AB sequence trigger. The
         // framework does not search there, so EventA counts as absent, with no error, while
         // EventB is found in its usual place.
         p::remove(pr, p::kTriggerEvent, 0);
         addChild(pr, p::kTriggerGroup, 0, p::kTriggerEvent, 0);
     },
     0, 0,
     [](const InstructionFramework& f) {
         EXPECT_FALSE(f.hasEventA());
         EXPECT_EQ(f.getEventAAccessors(), nullptr);
         EXPECT_NE(f.getEventBAccessors(), nullptr);
     }},
    {"EventOfInstanceThreeIsIgnored",
     [](Profile& pr) { addChild(pr, p::kAbSequenceTrigger, 0, p::kTriggerEvent, 3); }, 0, 0,
     [](const InstructionFramework& f) {
         // The extra event is inserted in front of the real ones. A framework that went by
         // position would take it for EventA, so the instances checked here show that the instance
         // decides.
         ASSERT_NE(f.getEventAAccessors(), nullptr);
         EXPECT_EQ(f.getEventAAccessors()->getInstance(), 0);
         ASSERT_NE(f.getResetEventAccessors(), nullptr);
         EXPECT_EQ(f.getResetEventAccessors()->getInstance(), 2);
     }},
    {"EventsWithoutChildren",
     [](Profile& pr) {
         for (uint16_t uid : {p::kLevelTrigger, p::kEdgeTrigger, p::kPulseWidthTrigger,
                              p::kWindowTrigger, p::kTimeQualifyTrigger, p::kAnalogComparator}) {
             p::remove(pr, uid);
         }
     },
     0, 0,
     [](const InstructionFramework& f) {
         // An event without triggers below it still gets its group and its own accessor. Users of
         // a group must therefore expect null from the getters of the individual triggers.
         for (const TriggerEventAccessors* group :
              {f.getEventAAccessors(), f.getEventBAccessors(), f.getResetEventAccessors()}) {
             ASSERT_NE(group, nullptr);
             EXPECT_NE(group->getDataTriggerConfigAccessor(), nullptr);
             EXPECT_EQ(group->getLevelAccessor(), nullptr);
             EXPECT_EQ(group->getAnalogComparatorAccessor(), nullptr);
             EXPECT_FALSE(group->hasEdge());
         }
     }},
    {"NoDatapath", [](Profile& pr) { p::remove(pr, p::kDatapath); }, 0, 0,
     [](const InstructionFramework& f) {
         // Compare with the datapath whose version is refused: absence lets the framework carry on
         // to decimation and the events, a refused version stops it.
         EXPECT_FALSE(f.hasDatapath());
         EXPECT_EQ(f.getDatapathAccessor(), nullptr);
         EXPECT_NE(f.getDecimationAccessor(), nullptr);
         EXPECT_NE(f.getEventAAccessors(), nullptr);
     }},
};

class FrameworkFaultTest : public FrameworkTest, public ::testing::WithParamInterface<FaultCase> {};

// Each case edits its own copy of the full tree and initializes once. The code is checked in every
// case, and the expectation runs whether or not there was an error, since the state after a fault
// is part of what is promised.
TEST_P(FrameworkFaultTest, ReportsAndKeepsWhatWasMade)
{
    const FaultCase& c = GetParam();
    Profile profile = p::full();
    c.edit(profile);
    tStatusLong status;
    InstructionFramework& framework = initialize(profile, status);
    EXPECT_EQ(status.code, c.code);
    // Where the fault comes from discovery or a version check, the line is not one of the
    // framework's and the code alone is compared.
    if (c.line != 0) {
        expectLine(status, c.code, c.line);
    }
    c.expect(framework);
}

INSTANTIATE_TEST_SUITE_P(Trees, FrameworkFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FrameworkTest, MultiRecordAcquisitionIsCheckedWhenHandedOut)
{
    Profile profile = p::full();
    // Version 1 with oldest 0 is refused for this component with a different code than the one for
    // a newer driver, and not until the context is requested.
    setVersions(profile, p::kMultiRecordAcquisition, 1, 0);
    tStatus status;
    InstructionFramework& framework = initialize(profile, status);
    ASSERT_EQ(status.code, 0) << "its check waits until the context is asked for";
    EXPECT_TRUE(framework.hasMultiRecordAcquisition());
    // A failed check gives no context here, unlike the getter for the TDC, so a null test is
    // enough to notice it.
    EXPECT_EQ(framework.getMultiRecordAcquisitionContext(status), nullptr);
    EXPECT_EQ(status.code, code(0xBFFA8186));
}

TEST_F(FrameworkTest, TheTdcContextIsHandedOutAlsoWhenItsCheckFails)
{
    Profile profile = p::full();
    setVersions(profile, p::kTimeToDigital, 1, 1);
    tStatus status;
    InstructionFramework& framework = initialize(profile, status);
    ASSERT_EQ(status.code, 0);
    // The context and the error come back together. A caller that looks at the pointer alone would
    // miss the failed check and has to test the status as well.
    zqkbo::ContextInterface* tdc = framework.getTdcContext(status);
    ASSERT_NE(tdc, nullptr);
    EXPECT_EQ(uidOf(tdc), p::kTimeToDigital);
    EXPECT_EQ(status.code, code(0xBFFA8187));
}

TEST_F(FrameworkTest, AnUnreadableDirectoryLeavesTheFrameworkEmpty)
{
    // The steps of the fixture's initialize() are written out here, because the signature has to
    // be spoiled after the profile is loaded and before discovery reads it.
    load(p::full());
    block().subsystems().directory().setSignature(0x1234);
    framework_ = std::make_unique<InstructionFramework>(&port());
    tStatus status;
    framework_->initialize(status);
    EXPECT_EQ(status.code, code(0xBFFA8183));
    // The framework object still exists after the failure, and its getters answer with null and
    // zero as they do for a tree without a root.
    expectNothingMade(*framework_);
}

TEST_F(FrameworkTest, ASecondInitializeReplacesEverything)
{
    tStatus status;
    InstructionFramework& framework = initialize(p::full(), status);
    // Runs on the same object with the same tree, so anything left over from the first run would
    // collide with the second.
    framework.initialize(status);
    ASSERT_EQ(status.code, 0);
    // The new accessors reach the new map's contexts (the earlier ones are gone with theirs).
    expectAccessor(framework.getDatapathAccessor(), p::kDatapath);
    // UID and instance would match for an old context as well. Comparing the address with the one
    // in the current map shows that the accessor was made anew.
    EXPECT_EQ(framework.getDatapathAccessor()->context(),
              framework.getSubsystemMap()->getDatapathContext());
    // The count is 2 again and not 4. Slots still occupied from the first run would also have
    // turned instance 0 into a duplicate and failed the initialize.
    ASSERT_EQ(framework.getTriggerSyncCount(), 2u);
    expectAccessor(framework.getTriggerSyncAccessor(1, status), p::kTriggerSynchroniser, 1);
    expectEventGroup(framework.getResetEventAccessors(), 2);
}

} // namespace
