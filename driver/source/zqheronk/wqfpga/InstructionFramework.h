// What the personality's controls are built from: the components the subsystem map found, each
// version-checked, with one register accessor per component (or a routing host), the trigger
// synchronisers' accessors by instance and one accessor group per trigger event. Built empty,
// filled once by initialize; it never writes a register itself.
#ifndef ZQHERONK_WQFPGA_INSTRUCTIONFRAMEWORK_H
#define ZQHERONK_WQFPGA_INSTRUCTIONFRAMEWORK_H

#include <stdint.h>

#include "source/zqheronk/wqfpga/HeronSubsystemMap.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqpxiroutingmatrix/PxiTriggerRoutingHost.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronTriggerRoutingHost;

// One trigger event's register accessors, in the order of its contexts.
class TriggerEventAccessors {
public:
    using Member = TriggerEventContexts::Member;

    // Makes an accessor for every present context; nothing on an incoming error.
    TriggerEventAccessors(zqregport::RegisterPort* port, TriggerEventContexts* contexts,
                          nZQVELDS100::tStatus& status);
    ~TriggerEventAccessors();
    TriggerEventAccessors(const TriggerEventAccessors&) = delete;
    TriggerEventAccessors& operator=(const TriggerEventAccessors&) = delete;

    TriggerEventContexts* getContexts() const { return contexts_; }
    uint8_t getInstance() const { return contexts_->getInstance(); }
    zqkbo::RegisterAccessor* getAccessor(Member member) const { return accessors_[member]; }

    bool hasDataTriggerConfig() const { return contexts_->hasDataTriggerConfig(); }
    bool hasLevel() const { return contexts_->hasLevel(); }
    bool hasEdge() const { return contexts_->hasEdge(); }
    bool hasPulseWidth() const { return contexts_->hasPulseWidth(); }
    bool hasWindow() const { return contexts_->hasWindow(); }
    bool hasTimeQualify() const { return contexts_->hasTimeQualify(); }
    bool hasAnalogComparator() const { return contexts_->hasAnalogComparator(); }
    zqkbo::RegisterAccessor* getDataTriggerConfigAccessor() const
    {
        return getAccessor(TriggerEventContexts::kDataTriggerConfig);
    }
    zqkbo::RegisterAccessor* getLevelAccessor() const
    {
        return getAccessor(TriggerEventContexts::kLevel);
    }
    zqkbo::RegisterAccessor* getEdgeAccessor() const
    {
        return getAccessor(TriggerEventContexts::kEdge);
    }
    zqkbo::RegisterAccessor* getPulseWidthAccessor() const
    {
        return getAccessor(TriggerEventContexts::kPulseWidth);
    }
    zqkbo::RegisterAccessor* getWindowAccessor() const
    {
        return getAccessor(TriggerEventContexts::kWindow);
    }
    zqkbo::RegisterAccessor* getTimeQualifyAccessor() const
    {
        return getAccessor(TriggerEventContexts::kTimeQualify);
    }
    zqkbo::RegisterAccessor* getAnalogComparatorAccessor() const
    {
        return getAccessor(TriggerEventContexts::kAnalogComparator);
    }

private:
    TriggerEventContexts* contexts_;                                              // not owned
    zqkbo::RegisterAccessor* accessors_[TriggerEventContexts::kMemberCount] = {}; // owned
};

class InstructionFramework {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/InstructionFramework";
    static constexpr uint64_t kDuplicateTriggerSyncLine = 203;
    static constexpr uint64_t kTriggerSyncGapLine = 219;
    static constexpr uint64_t kNoPxiTriggerRoutingHostLine = 355;
    static constexpr uint64_t kNoFpgaTriggerRoutingHostLine = 375;
    static constexpr uint64_t kTriggerSyncIndexLine = 454;
    // Software versions the components are checked against.
    static constexpr uint16_t kVersion = 0, kOldestVersion = 0;
    static constexpr uint16_t kMultiRecordAcquisitionVersion = 4;
    static constexpr uint16_t kMultiRecordAcquisitionOldestVersion = 2;

    // The port is not owned.
    explicit InstructionFramework(zqregport::RegisterPort* port) : port_(port) {}
    ~InstructionFramework();
    InstructionFramework(const InstructionFramework&) = delete;
    InstructionFramework& operator=(const InstructionFramework&) = delete;

    // Reads the directory and makes the accessors; on an error what was made so far stays.
    void initialize(nZQVELDS100::tStatus& status);

    HeronSubsystemMap* getSubsystemMap() const { return map_; }

    bool hasDatapath() const { return map_ != nullptr && map_->hasDatapath(); }
    zqkbo::RegisterAccessor* getDatapathAccessor() const { return datapath_; }
    bool hasDecimation() const { return map_ != nullptr && map_->hasDecimation(); }
    zqkbo::RegisterAccessor* getDecimationAccessor() const { return decimation_; }
    bool hasFetchChannelSelect() const { return map_ != nullptr && map_->hasFetchChannelSelect(); }
    zqkbo::RegisterAccessor* getFetchChannelSelectAccessor() const { return fetchChannelSelect_; }
    bool hasMultiRecordAcquisition() const
    {
        return map_ != nullptr && map_->hasMultiRecordAcquisition();
    }
    // The context once it passed its version check; none otherwise.
    zqkbo::ContextInterface* getMultiRecordAcquisitionContext(nZQVELDS100::tStatus& status) const;
    bool hasCalFpga() const { return map_ != nullptr && map_->hasCalFpga(); }
    zqkbo::RegisterAccessor* getCalFpgaAccessor() const { return calFpga_; }
    bool hasFilters() const { return map_ != nullptr && map_->hasFilters(); }
    zqkbo::RegisterAccessor* getFiltersAccessor() const { return filters_; }
    bool hasEqualization() const { return map_ != nullptr && map_->hasEqualization(); }
    zqkbo::RegisterAccessor* getEqualizationAccessor() const { return equalization_; }
    // The routing hosts: whether the host was made, not whether the component was found.
    bool hasPxiTriggerRoutingHost() const { return pxiTriggerRoutingHost_ != nullptr; }
    zqpxiroutingmatrix::PxiTriggerRoutingHost*
    getPxiTriggerRoutingHost(nZQVELDS100::tStatus& status) const;
    bool hasFpgaTriggerRoutingHost() const { return fpgaTriggerRoutingHost_ != nullptr; }
    HeronTriggerRoutingHost* getFpgaTriggerRoutingHost(nZQVELDS100::tStatus& status) const;
    bool hasTdc() const { return map_ != nullptr && map_->hasTdc(); }
    // The context also when its version check fails (the status tells).
    zqkbo::ContextInterface* getTdcContext(nZQVELDS100::tStatus& status) const;
    bool hasSyncPulseGenerator() const { return map_ != nullptr && map_->hasSyncPulseGenerator(); }
    zqkbo::RegisterAccessor* getSyncPulseGeneratorAccessor() const { return syncPulseGenerator_; }
    bool hasQClkGenerator() const { return map_ != nullptr && map_->hasQClkGenerator(); }
    zqkbo::RegisterAccessor* getQClkGeneratorAccessor() const { return qClkGenerator_; }
    uint64_t getTriggerSyncCount() const { return triggerSyncCount_; }
    // The accessor of the synchroniser with that instance.
    zqkbo::RegisterAccessor* getTriggerSyncAccessor(uint64_t index,
                                                    nZQVELDS100::tStatus& status) const;
    bool hasCommonTrigger() const { return map_ != nullptr && map_->hasCommonTrigger(); }
    zqkbo::RegisterAccessor* getCommonTriggerAccessor() const { return commonTrigger_; }
    bool hasAbSequenceTrigger() const { return map_ != nullptr && map_->hasAbSequenceTrigger(); }
    zqkbo::RegisterAccessor* getAbSequenceTriggerAccessor() const { return abSequenceTrigger_; }
    bool hasEventA() const { return map_ != nullptr && map_->hasEventA(); }
    TriggerEventAccessors* getEventAAccessors() const
    {
        return events_[HeronSubsystemMap::kEventA];
    }
    bool hasEventB() const { return map_ != nullptr && map_->hasEventB(); }
    TriggerEventAccessors* getEventBAccessors() const
    {
        return events_[HeronSubsystemMap::kEventB];
    }
    bool hasResetEvent() const { return map_ != nullptr && map_->hasResetEvent(); }
    TriggerEventAccessors* getResetEventAccessors() const
    {
        return events_[HeronSubsystemMap::kResetEvent];
    }

private:
    // Version check 0 / 0, then an accessor into the slot (replacing what it held).
    void makeAccessor(zqkbo::ContextInterface* context, zqkbo::RegisterAccessor*& slot,
                      nZQVELDS100::tStatus& status);
    void makeTriggerSyncAccessors(nZQVELDS100::tStatus& status);
    void destroyTriggerSyncAccessors();
    // Destroys what initialize made, last made first, then the map.
    void release();

    zqregport::RegisterPort* port_; // not owned
    HeronSubsystemMap* map_ = nullptr;
    zqkbo::RegisterAccessor* datapath_ = nullptr;
    zqkbo::RegisterAccessor* decimation_ = nullptr;
    zqkbo::RegisterAccessor* fetchChannelSelect_ = nullptr;
    zqkbo::RegisterAccessor* calFpga_ = nullptr;
    zqkbo::RegisterAccessor* filters_ = nullptr;
    zqkbo::RegisterAccessor* equalization_ = nullptr;
    zqpxiroutingmatrix::PxiTriggerRoutingHost* pxiTriggerRoutingHost_ = nullptr;
    HeronTriggerRoutingHost* fpgaTriggerRoutingHost_ = nullptr;
    zqkbo::RegisterAccessor* syncPulseGenerator_ = nullptr;
    zqkbo::RegisterAccessor* qClkGenerator_ = nullptr;
    zqkbo::RegisterAccessor** triggerSyncs_ = nullptr; // owned array of owned accessors
    uint64_t triggerSyncSlots_ = 0;
    uint64_t triggerSyncCount_ = 0;
    zqkbo::RegisterAccessor* commonTrigger_ = nullptr;
    zqkbo::RegisterAccessor* abSequenceTrigger_ = nullptr;
    TriggerEventAccessors* events_[HeronSubsystemMap::kEventCount] = {};
};

} // namespace zqheronk

#endif
