// The personality's directory as the driver knows it: the contexts of the components it controls,
// found by UID and instance at fixed places below the root of the tree. A component anywhere
// else is not seen; a missing one leaves its pointer empty.
#ifndef ZQHERONK_WQFPGA_HERONSUBSYSTEMMAP_H
#define ZQHERONK_WQFPGA_HERONSUBSYSTEMMAP_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqkbo/SubsystemMap.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// Component identifiers the driver looks for.
namespace uid {
// A UID names a kind of component, not a single node, and nodes of one kind are told apart by
// their instance. The lookup compares against these values, so a wrong one shows up as an absent
// component and not as an error.
enum : uint16_t {
    kPersonalityRoot = 2000,
    kDatapath = 2004,
    kDecimation = 2001,
    kFetchChannelSelect = 2003,
    kMultiRecordAcquisition = 100,
    kCalFpga = 476,
    kFilters = 2005,
    kEqualization = 513,
    kPxiTriggerRoutingHost = 103,
    kFpgaTriggerRoutingHost = 2018,
    kSyncGroup = 700,
    kTdc = 108,
    kSyncPulseGenerator = 702,
    kQClkGenerator = 701,
    // Several of these may stand below the sync group; they are collected as a list and not looked
    // up one by one.
    kTriggerSync = 704,
    kTriggerGroup = 2002,
    kCommonTrigger = 2009,
    kAbSequenceTrigger = 2017,
    // Looked up with instances 0, 1 and 2, one for each value of HeronSubsystemMap::Event.
    kTriggerEvent = 2008,
    // This UID and those after it are searched below a trigger event's node, so each event has its
    // own set.
    kLevel = 2010,
    kEdge = 2011,
    kPulseWidth = 2012,
    kWindow = 2013,
    kTimeQualify = 2015,
    kAnalogComparator = 2016,
};
} // namespace uid

// The instance of a context: bits 23:16 of its information word.
inline uint8_t instanceOf(const zqkbo::ContextInterface& context, nZQVELDS100::tStatus& status)
{
    // The cast drops the bits above 23: an information word of 0x12345678 shifts to 0x1234 and
    // gives instance 0x34. Some number comes out even when getInfo fails, so callers check the
    // status before using it.
    return static_cast<uint8_t>(context.getInfo(status) >> 16);
}

// One trigger event's contexts: the event's own node (its data trigger configuration) and the
// trigger types below it.
class TriggerEventContexts {
public:
    // The members in the order their accessors are made.
    enum Member : uint8_t {
        // Has to stay first: fill puts the event's own node here and searches only for the members
        // from kLevel on.
        kDataTriggerConfig,
        kLevel,
        kEdge,
        kPulseWidth,
        kWindow,
        kTimeQualify,
        kAnalogComparator,
        // Sizes both the UID table and the pointer array, so it has to stay last.
        kMemberCount,
    };
    // Indexed by Member, so both orders must agree. The unqualified kLevel in this class is the
    // index 1, while uid::kLevel is the identifier 2010. A new member needs an entry here too; one
    // left out at the end would compile as UID 0.
    static constexpr uint16_t kMemberUids[kMemberCount] = {
        uid::kTriggerEvent,     uid::kLevel,  uid::kEdge,
        uid::kPulseWidth,       uid::kWindow, uid::kTimeQualify,
        uid::kAnalogComparator,
    };

    TriggerEventContexts() = default;
    TriggerEventContexts(const TriggerEventContexts&) = delete;
    TriggerEventContexts& operator=(const TriggerEventContexts&) = delete;

    // Fills the record from the event's node; on an error from the node it stays empty.
    void fill(zqkbo::ContextInterface* event, nZQVELDS100::tStatus& status);

    // 0 is the instance of event A and also the value before fill; hasDataTriggerConfig tells the
    // two apart.
    uint8_t getInstance() const { return instance_; }
    // Null when the component is absent. The index is not checked, so it must be below
    // kMemberCount.
    zqkbo::ContextInterface* getContext(Member member) const { return contexts_[member]; }
    bool has(Member member) const { return contexts_[member] != nullptr; }

    // True exactly when fill got past reading the instance, since the event's node is stored right
    // after that. The other named queries depend on their own child node.
    bool hasDataTriggerConfig() const { return has(kDataTriggerConfig); }
    bool hasLevel() const { return has(kLevel); }
    bool hasEdge() const { return has(kEdge); }
    bool hasPulseWidth() const { return has(kPulseWidth); }
    bool hasWindow() const { return has(kWindow); }
    bool hasTimeQualify() const { return has(kTimeQualify); }
    bool hasAnalogComparator() const { return has(kAnalogComparator); }
    // This is the event's node itself and not a child of it.
    zqkbo::ContextInterface* getDataTriggerConfigContext() const
    {
        return getContext(kDataTriggerConfig);
    }
    zqkbo::ContextInterface* getLevelContext() const { return getContext(kLevel); }
    zqkbo::ContextInterface* getEdgeContext() const { return getContext(kEdge); }
    zqkbo::ContextInterface* getPulseWidthContext() const { return getContext(kPulseWidth); }
    zqkbo::ContextInterface* getWindowContext() const { return getContext(kWindow); }
    zqkbo::ContextInterface* getTimeQualifyContext() const { return getContext(kTimeQualify); }
    zqkbo::ContextInterface* getAnalogComparatorContext() const
    {
        return getContext(kAnalogComparator);
    }

private:
    uint8_t instance_ = 0;
    // Null from the start, so every query answers false until fill has run.
    zqkbo::ContextInterface* contexts_[kMemberCount] = {};
};

// All lookups happen in the constructor, and nothing changes the pointers afterwards, so the
// accessors only read members. The map owns its event records and deletes them with itself; a
// pointer from getEventContexts must not be used after the map is gone.
class HeronSubsystemMap final : public zqkbo::SubsystemMap {
public:
    // The trigger events, by the instance of their node.
    enum Event : uint8_t { kEventA, kEventB, kResetEvent, kEventCount };

    // Reads the directory and looks the components up; errors go to the status.
    HeronSubsystemMap(zqregport::RegisterPort& port, nZQVELDS100::tStatus& status);
    ~HeronSubsystemMap() override;

    // Null when the constructor left an error from the base class or from fetching the root.
    zqkbo::ContextInterface* getRootContext() const { return root_; }
    // When this is false, every other query of the map is false too, because the lookup stops at
    // this node.
    bool hasPersonalityRoot() const { return personalityRoot_ != nullptr; }

    // Each query and its getter read the same pointer. A getter returns null for an absent
    // component and reports nothing, so callers ask first or test the result.
    bool hasDatapath() const { return datapath_ != nullptr; }
    zqkbo::ContextInterface* getDatapathContext() const { return datapath_; }
    bool hasDecimation() const { return decimation_ != nullptr; }
    zqkbo::ContextInterface* getDecimationContext() const { return decimation_; }
    bool hasFetchChannelSelect() const { return fetchChannelSelect_ != nullptr; }
    zqkbo::ContextInterface* getFetchChannelSelectContext() const { return fetchChannelSelect_; }
    bool hasMultiRecordAcquisition() const { return multiRecordAcquisition_ != nullptr; }
    zqkbo::ContextInterface* getMultiRecordAcquisitionContext() const
    {
        return multiRecordAcquisition_;
    }
    bool hasCalFpga() const { return calFpga_ != nullptr; }
    zqkbo::ContextInterface* getCalFpgaContext() const { return calFpga_; }
    bool hasFilters() const { return filters_ != nullptr; }
    zqkbo::ContextInterface* getFiltersContext() const { return filters_; }
    bool hasEqualization() const { return equalization_ != nullptr; }
    zqkbo::ContextInterface* getEqualizationContext() const { return equalization_; }
    bool hasPxiTriggerRoutingHost() const { return pxiTriggerRoutingHost_ != nullptr; }
    zqkbo::ContextInterface* getPxiTriggerRoutingHostContext() const
    {
        return pxiTriggerRoutingHost_;
    }
    bool hasFpgaTriggerRoutingHost() const { return fpgaTriggerRoutingHost_ != nullptr; }
    zqkbo::ContextInterface* getFpgaTriggerRoutingHostContext() const
    {
        return fpgaTriggerRoutingHost_;
    }
    // The TDC, the sync pulse generator, the QClk generator and the trigger syncs are searched
    // only below this group, so none of them is found without it.
    bool hasSyncGroup() const { return syncGroup_ != nullptr; }
    bool hasTdc() const { return tdc_ != nullptr; }
    zqkbo::ContextInterface* getTdcContext() const { return tdc_; }
    bool hasSyncPulseGenerator() const { return syncPulseGenerator_ != nullptr; }
    zqkbo::ContextInterface* getSyncPulseGeneratorContext() const { return syncPulseGenerator_; }
    bool hasQClkGenerator() const { return qClkGenerator_ != nullptr; }
    zqkbo::ContextInterface* getQClkGeneratorContext() const { return qClkGenerator_; }
    // A reference into the map, valid only as long as the map. The list is not guaranteed to be
    // complete, so its entries should be matched by instance and not by position.
    const zqkbo::ContextList& getTriggerSyncContexts() const { return triggerSyncs_; }
    // The common trigger and the AB sequence trigger exist only below this group, and the events
    // only below the AB sequence trigger.
    bool hasTriggerGroup() const { return triggerGroup_ != nullptr; }
    bool hasCommonTrigger() const { return commonTrigger_ != nullptr; }
    zqkbo::ContextInterface* getCommonTriggerContext() const { return commonTrigger_; }
    bool hasAbSequenceTrigger() const { return abSequenceTrigger_ != nullptr; }
    zqkbo::ContextInterface* getAbSequenceTriggerContext() const { return abSequenceTrigger_; }

    // The argument indexes the array unchecked; kEventCount itself is out of range.
    bool hasEvent(Event event) const { return events_[event] != nullptr; }
    // The record can be present while some of its trigger types are not, so the members need their
    // own check.
    TriggerEventContexts* getEventContexts(Event event) const { return events_[event]; }
    bool hasEventA() const { return hasEvent(kEventA); }
    TriggerEventContexts* getEventAContexts() const { return getEventContexts(kEventA); }
    bool hasEventB() const { return hasEvent(kEventB); }
    TriggerEventContexts* getEventBContexts() const { return getEventContexts(kEventB); }
    bool hasResetEvent() const { return hasEvent(kResetEvent); }
    TriggerEventContexts* getResetEventContexts() const { return getEventContexts(kResetEvent); }

private:
    void lookUp(nZQVELDS100::tStatus& status);
    void lookUpSyncGroup();
    // Needs the AB sequence trigger; lookUp calls it only once that has been found.
    void lookUpEvents(nZQVELDS100::tStatus& status);

    // Every pointer starts null, so wherever a lookup returns early, the rest already reads as
    // absent.
    zqkbo::ContextInterface* root_ = nullptr;
    zqkbo::ContextInterface* personalityRoot_ = nullptr;
    zqkbo::ContextInterface* datapath_ = nullptr;
    zqkbo::ContextInterface* decimation_ = nullptr;
    zqkbo::ContextInterface* fetchChannelSelect_ = nullptr;
    zqkbo::ContextInterface* multiRecordAcquisition_ = nullptr;
    zqkbo::ContextInterface* calFpga_ = nullptr;
    zqkbo::ContextInterface* filters_ = nullptr;
    zqkbo::ContextInterface* equalization_ = nullptr;
    zqkbo::ContextInterface* pxiTriggerRoutingHost_ = nullptr;
    zqkbo::ContextInterface* fpgaTriggerRoutingHost_ = nullptr;
    zqkbo::ContextInterface* syncGroup_ = nullptr;
    zqkbo::ContextInterface* tdc_ = nullptr;
    zqkbo::ContextInterface* syncPulseGenerator_ = nullptr;
    zqkbo::ContextInterface* qClkGenerator_ = nullptr;
    zqkbo::ContextList triggerSyncs_;
    zqkbo::ContextInterface* triggerGroup_ = nullptr;
    zqkbo::ContextInterface* commonTrigger_ = nullptr;
    zqkbo::ContextInterface* abSequenceTrigger_ = nullptr;
    // The index is the event's instance: events_[2] is the reset event.
    TriggerEventContexts* events_[kEventCount] = {}; // owned
};

} // namespace zqheronk

#endif
