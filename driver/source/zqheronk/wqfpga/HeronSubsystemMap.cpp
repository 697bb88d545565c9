/*
 * Resolves the components the driver works with into plain pointers, once, while the map is
 * constructed. The base class gets the port first; the root is then context 0, and every lookup
 * goes downward from it through childOf, so a parent has to be found before its children. A
 * missing component is no error: its pointer stays null, and so do those of the components below
 * it. The caller's status takes errors from the base class, the root, the event records'
 * allocation and the reading of an event's instance.
 */
#include "source/zqheronk/wqfpga/HeronSubsystemMap.h"

#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

// A direct child of parent, or null; a miss (or no parent) reports nothing.
zqkbo::ContextInterface* childOf(zqkbo::ContextInterface* parent, uint16_t uid,
                                 uint8_t instance = 0)
{
    // Accepting a null parent lets a lookup follow another without a check in between; the miss
    // simply passes down.
    if (parent == nullptr) {
        return nullptr;
    }
    // The search gets a throwaway status, so an absent component cannot turn the caller's status
    // fatal.
    nZQVELDS100::tStatus local;
    return parent->findChild(uid, instance, local);
}

} // namespace

// Before C++17 a static constexpr array that is indexed at run time, as fill does, needs this
// definition outside the class to link.
constexpr uint16_t TriggerEventContexts::kMemberUids[];

void TriggerEventContexts::fill(zqkbo::ContextInterface* event, nZQVELDS100::tStatus& status)
{
    // The instance is read before any member is written, so a failed read leaves the record as it
    // was.
    uint8_t instance = instanceOf(*event, status);
    if (status.isFatal()) {
        return;
    }
    instance_ = instance;
    contexts_[kDataTriggerConfig] = event;
    // Slot 0 already holds the event's own node, so the search starts at kLevel. Member 3,
    // kPulseWidth, for example, is searched with UID 2012.
    for (uint8_t member = kLevel; member < kMemberCount; ++member) {
        contexts_[member] = childOf(event, kMemberUids[member]);
    }
}

HeronSubsystemMap::HeronSubsystemMap(zqregport::RegisterPort& port, nZQVELDS100::tStatus& status)
    : zqkbo::SubsystemMap(port, status)
{
    if (status.isFatal()) {
        return;
    }
    zqkbo::ContextInterface* root = getContext(0, status);
    if (status.isFatal()) {
        return;
    }
    // After an error above, this line is not reached and all component pointers keep their null
    // defaults.
    root_ = root;
    lookUp(status);
}

HeronSubsystemMap::~HeronSubsystemMap()
{
    // The test comes before the decrement, so the unsigned counter visits 2, 1, 0 and stops. Only
    // the event records are deleted here, not the contexts.
    for (uint8_t event = kEventCount; event-- > 0;) {
        delete events_[event];
    }
}

void HeronSubsystemMap::lookUp(nZQVELDS100::tStatus& status)
{
    personalityRoot_ = childOf(root_, uid::kPersonalityRoot);
    if (personalityRoot_ == nullptr) {
        return;
    }
    datapath_ = childOf(personalityRoot_, uid::kDatapath);
    decimation_ = childOf(personalityRoot_, uid::kDecimation);
    fetchChannelSelect_ = childOf(personalityRoot_, uid::kFetchChannelSelect);
    multiRecordAcquisition_ = childOf(personalityRoot_, uid::kMultiRecordAcquisition);
    calFpga_ = childOf(personalityRoot_, uid::kCalFpga);
    filters_ = childOf(personalityRoot_, uid::kFilters);
    equalization_ = childOf(personalityRoot_, uid::kEqualization);
    pxiTriggerRoutingHost_ = childOf(personalityRoot_, uid::kPxiTriggerRoutingHost);
    fpgaTriggerRoutingHost_ = childOf(personalityRoot_, uid::kFpgaTriggerRoutingHost);
    // This runs ahead of the early returns below, so a missing trigger group does not cost the
    // sync components.
    lookUpSyncGroup();

    triggerGroup_ = childOf(personalityRoot_, uid::kTriggerGroup);
    if (triggerGroup_ == nullptr) {
        return;
    }
    commonTrigger_ = childOf(triggerGroup_, uid::kCommonTrigger);
    abSequenceTrigger_ = childOf(triggerGroup_, uid::kAbSequenceTrigger);
    if (abSequenceTrigger_ == nullptr) {
        return;
    }
    lookUpEvents(status);
}

void HeronSubsystemMap::lookUpSyncGroup()
{
    syncGroup_ = childOf(personalityRoot_, uid::kSyncGroup);
    if (syncGroup_ == nullptr) {
        return;
    }
    tdc_ = childOf(syncGroup_, uid::kTdc);
    syncPulseGenerator_ = childOf(syncGroup_, uid::kSyncPulseGenerator);
    qClkGenerator_ = childOf(syncGroup_, uid::kQClkGenerator);
    // A list cut short by a failed allocation is kept as far as it goes; the instance check of
    // the accessors then finds the gap.
    nZQVELDS100::tStatus local;
    syncGroup_->getChildren(uid::kTriggerSync, triggerSyncs_, local);
}

void HeronSubsystemMap::lookUpEvents(nZQVELDS100::tStatus& status)
{
    for (uint8_t event = kEventA; event < kEventCount; ++event) {
        zqkbo::ContextInterface* node = childOf(abSequenceTrigger_, uid::kTriggerEvent, event);
        // A gap does not end the search: event B is still found when event A is absent.
        if (node == nullptr) {
            continue;
        }
        TriggerEventContexts* contexts = new (status, 1) TriggerEventContexts();
        if (contexts == nullptr) {
            return;
        }
        // The record is stored before it is filled, so the destructor frees it even when fill
        // reports an error.
        events_[event] = contexts;
        contexts->fill(node, status);
    }
}

} // namespace zqheronk
