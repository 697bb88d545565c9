// Triggers: each body reaches the personality's trigger engine (-52006 without a personality or
// without the engine), then the control it needs; the event of the per-event methods is checked
// only once the engine was found (-52005 above 2).
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronMethodRecords.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AbSequenceTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/AnalogComparatorControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/CommonTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerConfigControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/EdgeTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/LevelTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/PulseWidthTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TimeQualifyTriggerControl.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/TriggerEngine.h"
#include "source/zqheronk/wqfpga/triggerPrimitives/WindowTriggerControl.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// First step of every trigger body. The engine is looked up through the personality on each call
// and not stored, so a body never works on an engine kept from an earlier call.
TriggerEngine* HeronDeviceMethods::getTriggerEngine(tStatus& status)
{
    HeronWQFpga* personality = getPersonality(status);
    return personality == nullptr ? nullptr : personality->getTriggerEngine(status);
}

// Shared by the bodies that need settings or actions common to the whole engine. Null means there
// is nothing to act on, and the callers then leave their outputs unassigned.
CommonTriggerControl* HeronDeviceMethods::getCommonTrigger(tStatus& status)
{
    TriggerEngine* engine = getTriggerEngine(status);
    return engine == nullptr ? nullptr : engine->getCommonTriggerControl(status);
}

// Maps the event number of a request to its control: 0 is event A, 1 is event B and 2 is the reset
// event. The generated per-event deploys below all start here and test the result for null.
DataTriggerEventControl* HeronDeviceMethods::getTriggerEvent(uint8_t event, tStatus& status)
{
    TriggerEngine* engine = getTriggerEngine(status);
    // Returning before the switch decides which error wins: event 7 without an engine keeps the
    // engine lookup's error, while event 7 with an engine gives the invalid argument code.
    if (engine == nullptr) {
        return nullptr;
    }
    switch (event) {
    case 0:
        return engine->getEventAControl(status);
    case 1:
        return engine->getEventBControl(status);
    case 2:
        return engine->getResetEventControl(status);
    default:
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return nullptr;
    }
}

void HeronDeviceMethods::readTriggerCapabilities(const tEventDescriptor&,
                                                 const readTriggerCapabilities_Input&,
                                                 readTriggerCapabilities_Output& out,
                                                 tStatus& status)
{
    if (TriggerEngine* engine = getTriggerEngine(status)) {
        // The engine returns a typed structure and packRecord turns it into the record the
        // interface carries. Packing does not depend on status, so a filled record alone does not
        // show that the read succeeded.
        packRecord(engine->readTriggerCapabilities(status), out.capabilities);
    }
}

void HeronDeviceMethods::deployCommonTriggerSettings(const tEventDescriptor&,
                                                     const deployCommonTriggerSettings_Input& in,
                                                     deployCommonTriggerSettings_Output&,
                                                     tStatus& status)
{
    if (CommonTriggerControl* common = getCommonTrigger(status)) {
        // The record is unpacked only once the control has been found. The template argument names
        // the structure to build and has to be the one this control's deploySettings takes.
        common->deploySettings(unpackRecord<zqheronktypes::CommonTriggerSettings>(in.settings),
                               status);
    }
}

void HeronDeviceMethods::readCommonTriggerSettings(const tEventDescriptor&,
                                                   const readCommonTriggerSettings_Input&,
                                                   readCommonTriggerSettings_Output& out,
                                                   tStatus& status)
{
    if (CommonTriggerControl* common = getCommonTrigger(status)) {
        // The reverse of deployCommonTriggerSettings: the same settings structure is read from the
        // control and packed for the caller.
        packRecord(common->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::sendSoftwareTrigger(const tEventDescriptor&,
                                             const sendSoftwareTrigger_Input& in,
                                             sendSoftwareTrigger_Output&, tStatus& status)
{
    // Looked up before the number is examined, so a missing engine is reported even when the
    // trigger number is out of range too.
    CommonTriggerControl* common = getCommonTrigger(status);
    if (common == nullptr) {
        return;
    }
    // The control has a separate method for each of its four software triggers, so the number is
    // turned into a call here. Number 3 is the last accepted; 4 sends nothing and records the
    // invalid argument code.
    switch (in.triggerNumber) {
    case 0:
        common->sendSoftwareTrigger0(status);
        break;
    case 1:
        common->sendSoftwareTrigger1(status);
        break;
    case 2:
        common->sendSoftwareTrigger2(status);
        break;
    case 3:
        common->sendSoftwareTrigger3(status);
        break;
    default:
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        break;
    }
}

void HeronDeviceMethods::readAutoTriggeredStatus(const tEventDescriptor&,
                                                 const readAutoTriggeredStatus_Input&,
                                                 readAutoTriggeredStatus_Output& out,
                                                 tStatus& status)
{
    if (CommonTriggerControl* common = getCommonTrigger(status)) {
        // Assigned whether or not the read succeeded, so the flag counts only when status holds no
        // error.
        out.autoTriggered = common->readAutoTriggeredStatus(status);
    }
}

void HeronDeviceMethods::deployAbSequenceTriggerSettings(
    const tEventDescriptor&, const deployAbSequenceTriggerSettings_Input& in,
    deployAbSequenceTriggerSettings_Output&, tStatus& status)
{
    // The A/B sequence control hangs directly off the engine and not off a single event, so this
    // deploy has no event number to check and cannot use the per-event macro.
    TriggerEngine* engine = getTriggerEngine(status);
    AbSequenceTriggerControl* sequence =
        engine == nullptr ? nullptr : engine->getAbSequenceTriggerControl(status);
    if (sequence != nullptr) {
        sequence->deploySettings(
            unpackRecord<zqheronktypes::AbSequenceTriggerSettings>(in.settings), status);
    }
}

// The per-event deploys: the event, its sub-control, the control's deploy.
#define ZQ_EVENT_DEPLOY(method, getter, tControl, tSettings)                                       \
    void HeronDeviceMethods::method(const tEventDescriptor&, const method##_Input& in,             \
                                    method##_Output&, tStatus& status)                             \
    {                                                                                              \
        DataTriggerEventControl* event = getTriggerEvent(in.event, status);                        \
        tControl* control = event == nullptr ? nullptr : event->getter(status);                    \
        if (control != nullptr) {                                                                  \
            control->deploySettings(unpackRecord<zqheronktypes::tSettings>(in.settings), status);  \
        }                                                                                          \
    }

// Each use generates one complete method. For this one, in.event 1 selects event B,
// getDataTriggerConfigControl fetches the control from it, and the record is unpacked as
// DataTriggerConfigSettings and deployed. The first argument also forms the _Input and _Output
// type names, so it must match the interface's method name exactly, and the last two must belong
// together for deploySettings to compile.
ZQ_EVENT_DEPLOY(deployDataTriggerConfigSettings, getDataTriggerConfigControl,
                DataTriggerConfigControl, DataTriggerConfigSettings)
ZQ_EVENT_DEPLOY(deployEdgeTriggerSettings, getEdgeTriggerControl, EdgeTriggerControl,
                EdgeTriggerSettings)
ZQ_EVENT_DEPLOY(deployAnalogComparatorSettings, getAnalogComparatorControl, AnalogComparatorControl,
                AnalogComparatorSettings)
ZQ_EVENT_DEPLOY(deployWindowTriggerSettings, getWindowTriggerControl, WindowTriggerControl,
                WindowTriggerSettings)
ZQ_EVENT_DEPLOY(deployPulseWidthTriggerSettings, getPulseWidthTriggerControl,
                PulseWidthTriggerControl, PulseWidthTriggerSettings)
ZQ_EVENT_DEPLOY(deployTimeQualifyTriggerSettings, getTimeQualifyTriggerControl,
                TimeQualifyTriggerControl, TimeQualifyTriggerSettings)
ZQ_EVENT_DEPLOY(deployLevelTriggerSettings, getLevelTriggerControl, LevelTriggerControl,
                LevelTriggerSettings)

#undef ZQ_EVENT_DEPLOY

} // namespace zqheronk
