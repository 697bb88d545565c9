/*
 * Turns the components a subsystem map finds behind a register port into register accessors and
 * routing hosts, and hands them out. initialize builds the map, discards what an earlier run made,
 * then fills the member slots; the slot of an absent component stays null. Errors travel in the
 * status argument, and objects already stored remain owned by the framework after a failure. The
 * accessors work on contexts that come from the map, so release destroys the map last. The two
 * context getters store nothing and check the version again on each call.
 */
#include "source/zqheronk/wqfpga/InstructionFramework.h"

#include "source/zqheronk/wqfpga/routingPrimitives/HeronTriggerRoutingHost.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

void report(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    // The line is one of the fixed constants in the header, not the position of the call, so
    // moving code here does not change what an error reports.
    status.setCode(code, nZQVELD000::kComponentName, InstructionFramework::kSourceFile, line);
}

void checkVersion(const zqkbo::ContextInterface& context, uint16_t version, uint16_t oldest,
                  nZQVELDS100::tStatus& status)
{
    context.checkVersion(version, oldest, true, nullptr, nullptr, status);
}

// Version check 0 / 0 and a new accessor into the slot; the slot keeps what it held when either
// fails.
void makeComponentAccessor(zqregport::RegisterPort* port, zqkbo::ContextInterface* context,
                           zqkbo::RegisterAccessor*& slot, nZQVELDS100::tStatus& status)
{
    checkVersion(*context, InstructionFramework::kVersion, InstructionFramework::kOldestVersion,
                 status);
    zqkbo::RegisterAccessor* accessor =
        new (status, 1) zqkbo::RegisterAccessor(port, context, true);
    if (accessor == nullptr) {
        return;
    }
    delete slot;
    slot = accessor;
}

// Takes the pointer by reference so that the slot itself becomes null. Deleting null does nothing,
// so release can run on a framework that is empty, half filled or already released.
template <typename T> void destroy(T*& object)
{
    delete object;
    object = nullptr;
}

} // namespace

// Before C++17 a static constexpr array that is passed by address, as report does, needs this
// definition outside the class to link.
constexpr char InstructionFramework::kSourceFile[];

TriggerEventAccessors::TriggerEventAccessors(zqregport::RegisterPort* port,
                                             TriggerEventContexts* contexts,
                                             nZQVELDS100::tStatus& status)
    : contexts_(contexts)
{
    // The accessor array starts out all null, so leaving early still gives an object that can be
    // destroyed.
    if (status.isFatal()) {
        return;
    }
    for (uint8_t member = 0; member < TriggerEventContexts::kMemberCount; ++member) {
        zqkbo::ContextInterface* context = contexts_->getContext(static_cast<Member>(member));
        if (context == nullptr) {
            // The slot stays null, so getAccessor returns null for a member whose context is
            // absent.
            continue;
        }
        makeComponentAccessor(port, context, accessors_[member], status);
        // Stops at the first failure. Accessors made for earlier members stay in the array and the
        // destructor frees them.
        if (status.isFatal()) {
            return;
        }
    }
}

TriggerEventAccessors::~TriggerEventAccessors()
{
    // The test compares before it decrements, so the unsigned counter never indexes out of range:
    // a count of 3 visits 2, 1, 0 and stops.
    for (uint8_t member = TriggerEventContexts::kMemberCount; member-- > 0;) {
        delete accessors_[member];
    }
}

InstructionFramework::~InstructionFramework()
{
    release();
}

void InstructionFramework::release()
{
    for (uint8_t event = HeronSubsystemMap::kEventCount; event-- > 0;) {
        destroy(events_[event]);
    }
    destroy(abSequenceTrigger_);
    destroy(commonTrigger_);
    destroyTriggerSyncAccessors();
    destroy(qClkGenerator_);
    destroy(syncPulseGenerator_);
    destroy(fpgaTriggerRoutingHost_);
    destroy(pxiTriggerRoutingHost_);
    destroy(equalization_);
    destroy(filters_);
    destroy(calFpga_);
    destroy(fetchChannelSelect_);
    destroy(decimation_);
    destroy(datapath_);
    destroy(map_);
}

void InstructionFramework::destroyTriggerSyncAccessors()
{
    // Goes by the slots, not by the accessors made, because the two differ after a gap. With
    // instances 1 and 2 in a list of two, slot 0 is null, slot 1 is filled and the count is 1; a
    // loop up to the count would leak slot 1.
    for (uint64_t i = 0; i < triggerSyncSlots_; ++i) {
        delete triggerSyncs_[i];
    }
    delete[] triggerSyncs_;
    triggerSyncs_ = nullptr;
    triggerSyncSlots_ = 0;
    triggerSyncCount_ = 0;
}

void InstructionFramework::makeAccessor(zqkbo::ContextInterface* context,
                                        zqkbo::RegisterAccessor*& slot,
                                        nZQVELDS100::tStatus& status)
{
    // A null context means the component is absent, which is no error: the slot and the status
    // stay as they are.
    if (context != nullptr) {
        makeComponentAccessor(port_, context, slot, status);
    }
}

void InstructionFramework::initialize(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    HeronSubsystemMap* map = new (status, 1) HeronSubsystemMap(*port_, status);
    // When the map cannot be allocated, the results of an earlier run are still in place, since
    // release has not run yet.
    if (map == nullptr) {
        return;
    }
    // Whatever an earlier run made points into the earlier map's contexts: it goes with it.
    release();
    // Must follow release, which deletes whatever map_ points to. The map is stored before the
    // status is looked at, so a map that failed while being built is still owned and freed later.
    map_ = map;
    if (status.isFatal()) {
        return;
    }

    // Entry i here belongs to entry i of the contexts array below. Both lists must keep the same
    // order and length, or an accessor would end up on another component's registers.
    zqkbo::RegisterAccessor** components[] = {&datapath_, &decimation_, &fetchChannelSelect_,
                                              &calFpga_,  &filters_,    &equalization_};
    zqkbo::ContextInterface* contexts[] = {map_->getDatapathContext(),
                                           map_->getDecimationContext(),
                                           map_->getFetchChannelSelectContext(),
                                           map_->getCalFpgaContext(),
                                           map_->getFiltersContext(),
                                           map_->getEqualizationContext()};
    for (uint64_t i = 0; i < sizeof(components) / sizeof(components[0]); ++i) {
        makeAccessor(contexts[i], *components[i], status);
        if (status.isFatal()) {
            return;
        }
    }

    if (map_->hasPxiTriggerRoutingHost()) {
        // The host keeps its own discovery failures and reports them on its route writes.
        zqpxiroutingmatrix::PxiTriggerRoutingHost* host =
            new (status, 1) zqpxiroutingmatrix::PxiTriggerRoutingHost(
                *port_, *map_->getPxiTriggerRoutingHostContext(), true, status);
        if (host != nullptr) {
            // The slot is stored before the status is tested, so a host whose constructor reported
            // an error is still freed by release.
            delete pxiTriggerRoutingHost_;
            pxiTriggerRoutingHost_ = host;
            if (status.isNotFatal()) {
                host->setMatrixDefinition({1, 1, 1});
            }
        }
    }
    if (map_->hasFpgaTriggerRoutingHost()) {
        zqkbo::ContextInterface* context = map_->getFpgaTriggerRoutingHostContext();
        // The constructor of this host takes no status, so the version is checked here instead.
        checkVersion(*context, kVersion, kOldestVersion, status);
        HeronTriggerRoutingHost* host = new (status, 1) HeronTriggerRoutingHost(*port_, *context);
        if (host == nullptr) {
            return;
        }
        delete fpgaTriggerRoutingHost_;
        fpgaTriggerRoutingHost_ = host;
    }

    makeAccessor(map_->getSyncPulseGeneratorContext(), syncPulseGenerator_, status);
    if (status.isFatal()) {
        return;
    }
    makeAccessor(map_->getQClkGeneratorContext(), qClkGenerator_, status);
    if (status.isFatal()) {
        return;
    }
    makeTriggerSyncAccessors(status);
    if (status.isFatal()) {
        return;
    }
    makeAccessor(map_->getCommonTriggerContext(), commonTrigger_, status);
    if (status.isFatal()) {
        return;
    }
    makeAccessor(map_->getAbSequenceTriggerContext(), abSequenceTrigger_, status);
    if (status.isFatal()) {
        return;
    }

    for (uint8_t event = 0; event < HeronSubsystemMap::kEventCount; ++event) {
        TriggerEventContexts* contexts =
            map_->getEventContexts(static_cast<HeronSubsystemMap::Event>(event));
        // An event without contexts is skipped and its entry stays null.
        if (contexts == nullptr) {
            continue;
        }
        TriggerEventAccessors* group =
            new (status, 1) TriggerEventAccessors(port_, contexts, status);
        if (group == nullptr) {
            return;
        }
        delete events_[event];
        // Stored even when the constructor reported an error, so that release also frees the
        // accessors of an incomplete group.
        events_[event] = group;
        if (status.isFatal()) {
            return;
        }
    }
}

void InstructionFramework::makeTriggerSyncAccessors(nZQVELDS100::tStatus& status)
{
    const zqkbo::ContextList& list = map_->getTriggerSyncContexts();
    uint64_t n = list.size();
    // The braces set each slot to null. The duplicate test below and the cleanup of a partly
    // filled array both depend on that.
    zqkbo::RegisterAccessor** slots = new (status, 1) zqkbo::RegisterAccessor* [n] {};
    if (slots == nullptr) {
        return;
    }
    destroyTriggerSyncAccessors();
    triggerSyncs_ = slots;
    triggerSyncSlots_ = n;
    // Instance i goes to slot i, whatever the order of the list.
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t k = 0; k < n; ++k) {
            zqkbo::ContextInterface* context = list[k];
            uint8_t instance = instanceOf(*context, status);
            if (status.isFatal()) {
                return;
            }
            // For a list with instances 1, 0 the first pass takes entry 1 into slot 0 and the
            // second takes entry 0 into slot 1. The inner loop goes on after a match so that a
            // second entry with the same instance is found.
            if (instance != i) {
                continue;
            }
            checkVersion(*context, kVersion, kOldestVersion, status);
            if (status.isFatal()) {
                return;
            }
            // A filled slot means that an earlier entry had this instance. The accessor already
            // made stays, and the count does not include the duplicate.
            if (triggerSyncs_[i] != nullptr) {
                report(status, nZQVELD000::kStatusNotPresent, kDuplicateTriggerSyncLine);
                return;
            }
            makeComponentAccessor(port_, context, triggerSyncs_[i], status);
            if (status.isFatal()) {
                return;
            }
            ++triggerSyncCount_;
        }
    }
    // Duplicates have returned by now, so a shortfall means that some instance lies outside 0 to n
    // - 1. Instances 0 and 2 give n = 2 but a count of 1. An empty list passes with 0 on both
    // sides.
    if (triggerSyncCount_ != n) {
        report(status, nZQVELD000::kStatusNotPresent, kTriggerSyncGapLine);
    }
}

zqkbo::ContextInterface*
InstructionFramework::getMultiRecordAcquisitionContext(nZQVELDS100::tStatus& status) const
{
    // An absent component gives null without an error, so callers must test the pointer as well as
    // the status.
    if (status.isFatal() || map_ == nullptr || !map_->hasMultiRecordAcquisition()) {
        return nullptr;
    }
    zqkbo::ContextInterface* context = map_->getMultiRecordAcquisitionContext();
    checkVersion(*context, kMultiRecordAcquisitionVersion, kMultiRecordAcquisitionOldestVersion,
                 status);
    return status.isFatal() ? nullptr : context;
}

zqpxiroutingmatrix::PxiTriggerRoutingHost*
InstructionFramework::getPxiTriggerRoutingHost(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    // Unlike the context getters, a missing host is an error here. An earlier fatal status returns
    // first and is not overwritten.
    if (pxiTriggerRoutingHost_ == nullptr) {
        report(status, nZQVELD000::kStatusUnrecognised, kNoPxiTriggerRoutingHostLine);
    }
    return pxiTriggerRoutingHost_;
}

HeronTriggerRoutingHost*
InstructionFramework::getFpgaTriggerRoutingHost(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    // Follows the PXI getter; its own line constant tells the two errors apart.
    if (fpgaTriggerRoutingHost_ == nullptr) {
        report(status, nZQVELD000::kStatusUnrecognised, kNoFpgaTriggerRoutingHostLine);
    }
    return fpgaTriggerRoutingHost_;
}

zqkbo::ContextInterface* InstructionFramework::getTdcContext(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal() || map_ == nullptr || !map_->hasTdc()) {
        return nullptr;
    }
    zqkbo::ContextInterface* context = map_->getTdcContext();
    checkVersion(*context, kVersion, kOldestVersion, status);
    return context;
}

zqkbo::RegisterAccessor*
InstructionFramework::getTriggerSyncAccessor(uint64_t index, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    // A count of 2 accepts 0 and 1. Before initialize the count is 0, so each index is refused and
    // the null array is not read.
    if (index >= triggerSyncCount_) {
        report(status, nZQVELD000::kStatusNotPresent, kTriggerSyncIndexLine);
        return nullptr;
    }
    return triggerSyncs_[index];
}

} // namespace zqheronk
