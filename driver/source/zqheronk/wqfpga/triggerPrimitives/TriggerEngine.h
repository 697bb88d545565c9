// The personality's trigger logic as the driver controls it: the common-trigger and A/B sequence
// controls and one event control per trigger event, made for exactly the components the loaded
// personality has, committed and registered together, and handed out to the trigger methods.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERENGINE_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_TRIGGERENGINE_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerCapabilities.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class InstructionFramework;
class CommonTriggerControl;
class AbSequenceTriggerControl;
class DataTriggerEventControl;

class TriggerEngine {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/triggerPrimitives/TriggerEngine";
    static constexpr uint64_t kNotInitializedLine = 143;
    static constexpr uint64_t kNoCommonTriggerLine = 182;
    static constexpr uint64_t kNoAbSequenceTriggerLine = 197;
    static constexpr uint64_t kNoEventALine = 212;
    static constexpr uint64_t kNoEventBLine = 227;
    static constexpr uint64_t kNoResetEventLine = 242;
    enum Event : uint8_t { kEventA, kEventB, kResetEvent, kEventCount };

    // Over the personality's subsystem map (not owned); not initialised, no control.
    explicit TriggerEngine(InstructionFramework* framework) : framework_(framework) {}
    // ResetEvent, EventB, EventA, the A/B sequence control, then the common trigger control;
    // nothing is written to the hardware.
    ~TriggerEngine();
    TriggerEngine(const TriggerEngine&) = delete;
    TriggerEngine& operator=(const TriggerEngine&) = delete;

    // Makes a control for every trigger component the map has (each commits its zero record,
    // writing nothing). Initialised only when no error occurred; a step after a failed one gets
    // the failed status and so makes nothing.
    void initialize(nZQVELDS100::tStatus& status);
    bool isInitialized() const { return initialized_; }

    // The common trigger, the A/B sequence, then EventA, EventB and ResetEvent, each present one
    // with the force flag. Nothing once the status holds an error.
    void commit(bool force, nZQVELDS100::tStatus& status);
    // The maps in the same order, each event's in slot order.
    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    // Which controls exist: all zero once the status holds an error, and all zero with -52003
    // before a successful initialize.
    zqheronktypes::TriggerCapabilities readTriggerCapabilities(nZQVELDS100::tStatus& status) const;

    // The control, or none: with -52006 when the personality does not have it, silently once the
    // status holds an error.
    CommonTriggerControl* getCommonTriggerControl(nZQVELDS100::tStatus& status) const;
    AbSequenceTriggerControl* getAbSequenceTriggerControl(nZQVELDS100::tStatus& status) const;
    DataTriggerEventControl* getEventAControl(nZQVELDS100::tStatus& status) const;
    DataTriggerEventControl* getEventBControl(nZQVELDS100::tStatus& status) const;
    DataTriggerEventControl* getResetEventControl(nZQVELDS100::tStatus& status) const;

private:
    // Calls the operation on each present control: common, A/B sequence, then the events.
    template <typename tOperation> void forEachControl(tOperation operation);

    bool initialized_ = false;
    InstructionFramework* framework_; // not owned
    CommonTriggerControl* common_ = nullptr;
    AbSequenceTriggerControl* abSequence_ = nullptr;
    DataTriggerEventControl* events_[kEventCount] = {}; // EventA, EventB, ResetEvent
};

} // namespace zqheronk

#endif
