/*
 * Creates, drives and destroys the control objects for the trigger components that the
 * personality's framework reports. initialize fills the slots, and from then on a null slot means
 * the component is absent: the walk over the controls, the capability record and the hand-out
 * methods all rely on that. Commit, registration and unregistration each pass one operation to
 * forEachControl, so the three share a single order. The status travels through every step and
 * carries an early failure to the later ones.
 */
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerEngine.h"

#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/OptionalControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

// A new control replaces the slot's earlier one; when none could be made the slot stays.
template <typename tControl> void replace(tControl*& slot, tControl* made)
{
    // The new control is fully constructed before the earlier one is deleted, so both exist for a
    // moment. A null result keeps the earlier control usable.
    if (made != nullptr) {
        delete slot;
        slot = made;
    }
}

} // namespace

// Defined here, where the control types are complete, because the header only forward-declares
// them and deleting an incomplete type would not run its destructor properly.
TriggerEngine::~TriggerEngine()
{
    // The test reads the index before decrementing it, so the body sees 2, 1, 0. A plain event >=
    // 0 condition would never end on an unsigned type.
    for (uint8_t event = kEventCount; event-- > 0;) {
        delete events_[event];
    }
    delete abSequence_;
    delete common_;
}

void TriggerEngine::initialize(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Both the presence flag and an accessor are needed. If either is missing the slot is left as
    // it was, which on a first call means null.
    if (framework_->hasCommonTrigger() && framework_->getCommonTriggerAccessor() != nullptr) {
        replace(common_, new (status, 1)
                             CommonTriggerControl(framework_->getCommonTriggerAccessor(), status));
    }
    if (framework_->hasAbSequenceTrigger() &&
        framework_->getAbSequenceTriggerAccessor() != nullptr) {
        replace(abSequence_, new (status, 1) AbSequenceTriggerControl(
                                 framework_->getAbSequenceTriggerAccessor(), status));
    }
    // The order here and in groups must match the Event enumeration, since one index selects the
    // flag, the accessors and the slot.
    const bool present[kEventCount] = {framework_->hasEventA(), framework_->hasEventB(),
                                       framework_->hasResetEvent()};
    TriggerEventAccessors* const groups[kEventCount] = {framework_->getEventAAccessors(),
                                                        framework_->getEventBAccessors(),
                                                        framework_->getResetEventAccessors()};
    for (uint8_t event = 0; event < kEventCount; ++event) {
        if (present[event] && groups[event] != nullptr) {
            replace(events_[event],
                    new (status, 1) DataTriggerEventControl(*groups[event], status));
        }
    }
    // After a failure the controls already made stay in their slots and are freed by the
    // destructor. In this code the flag gates only the capability record.
    initialized_ = status.isNotFatal();
}

template <typename tOperation> void TriggerEngine::forEachControl(tOperation operation)
{
    // The controls are of different types, so a generic lambda handles the null test for each, and
    // the operation passed in must accept every one of them.
    auto apply = [&operation](auto* control) {
        if (control != nullptr) {
            operation(*control);
        }
    };
    apply(common_);
    apply(abSequence_);
    for (DataTriggerEventControl* event : events_) {
        apply(event);
    }
}

void TriggerEngine::commit(bool force, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The walk does not stop at a failure. Later controls are still called, and see the error
    // through the status captured by reference.
    forEachControl([force, &status](auto& control) { control.commit(force, status); });
}

void TriggerEngine::registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    forEachControl(
        [&dispatcher, &status](auto& control) { control.registerRegMaps(dispatcher, status); });
}

void TriggerEngine::unregisterRegMaps(bexki::BEXDispatcher& dispatcher,
                                      nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    forEachControl(
        [&dispatcher, &status](auto& control) { control.unregisterRegMaps(dispatcher, status); });
}

zqheronktypes::TriggerCapabilities
TriggerEngine::readTriggerCapabilities(nZQVELDS100::tStatus& status) const
{
    // Value-initialised, so the early returns and the absent events give zeros rather than
    // indeterminate bytes to user space.
    zqheronktypes::TriggerCapabilities capabilities{};
    if (status.isFatal()) {
        return capabilities;
    }
    if (!initialized_) {
        reportAt(status, nZQVELD000::kStatusUnrecognised, kSourceFile, kNotInitializedLine);
        return capabilities;
    }
    capabilities.commonTrigger = common_ != nullptr ? 1 : 0;
    capabilities.abSequenceTrigger = abSequence_ != nullptr ? 1 : 0;
    for (uint8_t k = 0; k < kEventCount; ++k) {
        const DataTriggerEventControl* event = events_[k];
        if (event == nullptr) {
            continue;
        }
        // Slot k and record k name the same event, as both arrays run EventA, EventB, ResetEvent.
        zqheronktypes::TriggerEventCapabilities& flags = capabilities.events[k];
        flags.present = 1;
        flags.dataTriggerConfig = event->hasDataTriggerConfigControl() ? 1 : 0;
        flags.analogComparator = event->hasAnalogComparatorControl() ? 1 : 0;
        flags.edge = event->hasEdgeTriggerControl() ? 1 : 0;
        flags.window = event->hasWindowTriggerControl() ? 1 : 0;
        flags.pulseWidth = event->hasPulseWidthTriggerControl() ? 1 : 0;
        flags.timeQualify = event->hasTimeQualifyTriggerControl() ? 1 : 0;
        flags.level = event->hasLevelTriggerControl() ? 1 : 0;
    }
    return capabilities;
}

CommonTriggerControl* TriggerEngine::getCommonTriggerControl(nZQVELDS100::tStatus& status) const
{
    // Each hand-out method passes its own line constant, so a report tells which control was asked
    // for.
    return handOutControl(common_, kSourceFile, kNoCommonTriggerLine, status);
}

AbSequenceTriggerControl*
TriggerEngine::getAbSequenceTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(abSequence_, kSourceFile, kNoAbSequenceTriggerLine, status);
}

DataTriggerEventControl* TriggerEngine::getEventAControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(events_[kEventA], kSourceFile, kNoEventALine, status);
}

DataTriggerEventControl* TriggerEngine::getEventBControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(events_[kEventB], kSourceFile, kNoEventBLine, status);
}

DataTriggerEventControl* TriggerEngine::getResetEventControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(events_[kResetEvent], kSourceFile, kNoResetEventLine, status);
}

} // namespace zqheronk
