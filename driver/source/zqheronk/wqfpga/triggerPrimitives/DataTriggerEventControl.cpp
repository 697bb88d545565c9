/*
 * Builds, walks and releases the controls of one trigger event, where any of the seven may be
 * absent. An absent control is a null slot, and everything else relies on that: the walk skips it,
 * the destructor deletes nothing for it and its getter reports it. Commit, registration and
 * unregistration all go through the same walk, so they visit the controls in one order. A further
 * control needs a line in the constructor, the destructor and the walk.
 */
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl.h"

#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/OptionalControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AnalogComparatorControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerConfigControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/EdgeTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/LevelTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/PulseWidthTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TimeQualifyTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/WindowTriggerControl.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

// A control over the member's accessor when the group has the member; -52000 when it cannot be
// allocated.
template <typename tControl>
void create(tControl*& slot, bool present, zqkbo::RegisterAccessor* accessor, uint8_t instance,
            nZQVELDS100::tStatus& status)
{
    // A member that is present but has a null accessor is treated like an absent one: the slot
    // stays null and no error is set here.
    if (present && accessor != nullptr) {
        slot = new (status, 1) tControl(accessor, instance, status);
    }
}

} // namespace

DataTriggerEventControl::DataTriggerEventControl(const TriggerEventAccessors& group,
                                                 nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The instance is common to all the controls of the event. Nothing tests the status between
    // the creations; an error from one is carried by the status into the next.
    uint8_t instance = group.getInstance();
    create(dataTriggerConfig_, group.hasDataTriggerConfig(), group.getDataTriggerConfigAccessor(),
           instance, status);
    create(edge_, group.hasEdge(), group.getEdgeAccessor(), instance, status);
    create(analogComparator_, group.hasAnalogComparator(), group.getAnalogComparatorAccessor(),
           instance, status);
    create(window_, group.hasWindow(), group.getWindowAccessor(), instance, status);
    create(pulseWidth_, group.hasPulseWidth(), group.getPulseWidthAccessor(), instance, status);
    create(timeQualify_, group.hasTimeQualify(), group.getTimeQualifyAccessor(), instance, status);
    create(level_, group.hasLevel(), group.getLevelAccessor(), instance, status);
}

// Reverse of the creation order. It has to stay in this file, where the control types are
// complete; the header only declares them, and deleting through an incomplete type would not run
// the destructors properly.
DataTriggerEventControl::~DataTriggerEventControl()
{
    delete level_;
    delete timeQualify_;
    delete pulseWidth_;
    delete window_;
    delete analogComparator_;
    delete edge_;
    delete dataTriggerConfig_;
}

// The slots have different types, so they cannot sit in one array to loop over; the generic lambda
// is instantiated for each type instead. The operation gets a reference and need not test for
// null.
template <typename tOperation> void DataTriggerEventControl::forEachControl(tOperation operation)
{
    auto apply = [&operation](auto* control) {
        if (control != nullptr) {
            operation(*control);
        }
    };
    apply(dataTriggerConfig_);
    apply(edge_);
    apply(analogComparator_);
    apply(window_);
    apply(pulseWidth_);
    apply(timeQualify_);
    apply(level_);
}

void DataTriggerEventControl::commit(bool force, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The walk does not stop at a failing control: the later ones are still called, with the error
    // already in the status.
    forEachControl([force, &status](auto& control) { control.commit(force, status); });
}

void DataTriggerEventControl::registerRegMaps(bexki::BEXDispatcher& dispatcher,
                                              nZQVELDS100::tStatus& status)
{
    // The status is passed on without a test here, so each present control is called even when it
    // already holds an error.
    forEachControl(
        [&dispatcher, &status](auto& control) { control.registerRegMaps(dispatcher, status); });
}

void DataTriggerEventControl::unregisterRegMaps(bexki::BEXDispatcher& dispatcher,
                                                nZQVELDS100::tStatus& status)
{
    // Same slot order as the registration, not the reverse.
    forEachControl(
        [&dispatcher, &status](auto& control) { control.unregisterRegMaps(dispatcher, status); });
}

DataTriggerConfigControl*
DataTriggerEventControl::getDataTriggerConfigControl(nZQVELDS100::tStatus& status) const
{
    // Each getter passes a constant of its own, 207 for the edge slot and 237 for the window slot
    // for example, which tells apart the missing controls that share one error code. The control
    // stays owned by this object, so the pointer must not be deleted or used after it is gone.
    return handOutControl(dataTriggerConfig_, kSourceFile, kNoDataTriggerConfigLine, status);
}

EdgeTriggerControl*
DataTriggerEventControl::getEdgeTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(edge_, kSourceFile, kNoEdgeLine, status);
}

AnalogComparatorControl*
DataTriggerEventControl::getAnalogComparatorControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(analogComparator_, kSourceFile, kNoAnalogComparatorLine, status);
}

WindowTriggerControl*
DataTriggerEventControl::getWindowTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(window_, kSourceFile, kNoWindowLine, status);
}

PulseWidthTriggerControl*
DataTriggerEventControl::getPulseWidthTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(pulseWidth_, kSourceFile, kNoPulseWidthLine, status);
}

TimeQualifyTriggerControl*
DataTriggerEventControl::getTimeQualifyTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(timeQualify_, kSourceFile, kNoTimeQualifyLine, status);
}

LevelTriggerControl*
DataTriggerEventControl::getLevelTriggerControl(nZQVELDS100::tStatus& status) const
{
    return handOutControl(level_, kSourceFile, kNoLevelLine, status);
}

} // namespace zqheronk
