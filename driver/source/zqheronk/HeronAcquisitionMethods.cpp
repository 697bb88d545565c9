// Multi-record acquisition: mra_initialize makes the personality's acquisition control; every
// other method forwards, one for one, to that control's command component (-52006 without a
// personality, before the first initialise, or when the component could not be built). Flags
// count as true when their byte is not 0.
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronMethodRecords.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "source/zqheronk/wqfpga/subsystemControl/MultiRecordAcquisitionControl.h"
#include "zqpardacq/CommandControl.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// Walks from the personality to its acquisition control and on to that control's command
// component, stopping at the first null. The same status goes through each step, so the cause of a
// null is recorded where it arose. Callers test only the returned pointer.
zqpardacq::CommandControl* HeronDeviceMethods::getAcquisition(tStatus& status)
{
    HeronWQFpga* personality = getPersonality(status);
    MultiRecordAcquisitionControl* control =
        personality == nullptr ? nullptr : personality->getMultiRecordAcquisition(status);
    return control == nullptr ? nullptr : control->getCommandControl(status);
}

void HeronDeviceMethods::mra_initialize(const tEventDescriptor&, const mra_initialize_Input& in,
                                        mra_initialize_Output&, tStatus& status)
{
    // Goes to the personality directly rather than through getAcquisition, because the control
    // that getAcquisition looks for does not exist until this call has made it. The memory limit
    // is passed on unchecked.
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->initializeMultiRecordAcquisition(in.softwareMemoryLimit, status);
    }
}

void HeronDeviceMethods::mra_getTraits(const tEventDescriptor&, const mra_getTraits_Input& in,
                                       mra_getTraits_Output& out, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        // The braces value-initialise the local traits, so a field the component leaves alone does
        // not carry stray stack bytes to the client.
        zqpardacq::Traits traits{};
        command->getTraits(traits, status, in.refresh != 0);
        // Runs even when getTraits has recorded an error, so the output is meaningful only
        // together with the status.
        packRecord(traits, out.traits);
    }
}

// The flag list holds byte positions in the combined record. The immediate-trigger group on its
// own has its flags at 0, 1 and 2, so here it starts at byte 56: 56 + 0, 56 + 1, 56 + 2. The
// acquisition group comes first, which is why 24, 25 and 26 are the same in both methods that use
// them. A change to either group's layout has to be made in both lists.
void HeronDeviceMethods::mra_deploySettings(const tEventDescriptor&,
                                            const mra_deploySettings_Input& in,
                                            mra_deploySettings_Output&, tStatus& status)
{
    // The acquisition group's three flags, then the immediate-trigger group's.
    static const uint32_t kFlags[] = {24, 25, 26, 56, 57, 58};
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->deploySettings(unpackRecord<zqpardacq::Settings>(in.settings, kFlags), status);
    }
}

void HeronDeviceMethods::mra_deployAcquisitionSettings(
    const tEventDescriptor&, const mra_deployAcquisitionSettings_Input& in,
    mra_deployAcquisitionSettings_Output&, tStatus& status)
{
    static const uint32_t kFlags[] = {24, 25, 26};
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->deployAcquisitionSettings(
            unpackRecord<zqpardacq::AcquisitionSettings>(in.settings, kFlags), status);
    }
}

void HeronDeviceMethods::mra_deployRecordSettings(const tEventDescriptor&,
                                                  const mra_deployRecordSettings_Input& in,
                                                  mra_deployRecordSettings_Output&, tStatus& status)
{
    // No flag list is passed, since no byte of the record settings is treated as a flag.
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->deployRecordSettings(unpackRecord<zqpardacq::RecordSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::mra_deployImmediateTriggerSettings(
    const tEventDescriptor&, const mra_deployImmediateTriggerSettings_Input& in,
    mra_deployImmediateTriggerSettings_Output&, tStatus& status)
{
    // Counted from the start of this group's own record, not from that of the combined settings.
    static const uint32_t kFlags[] = {0, 1, 2};
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->deployImmediateTriggerSettings(
            unpackRecord<zqpardacq::ImmediateTriggerSettings>(in.settings, kFlags), status);
    }
}

void HeronDeviceMethods::mra_deployPriorityArbiterSettings(
    const tEventDescriptor&, const mra_deployPriorityArbiterSettings_Input& in,
    mra_deployPriorityArbiterSettings_Output&, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        // A byte of 2 arrives as true, just as 1 does.
        command->deployPriorityArbiterSettings(in.enable != 0, status);
    }
}

void HeronDeviceMethods::mra_deployMemoryReadGrantTime(
    const tEventDescriptor&, const mra_deployMemoryReadGrantTime_Input& in,
    mra_deployMemoryReadGrantTime_Output&, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        // The grant time goes on as it came: no range is checked and no unit converted here. The
        // write variant below does the same.
        command->deployMemoryReadGrantTime(in.grantTime, status);
    }
}

void HeronDeviceMethods::mra_deployMemoryWriteGrantTime(
    const tEventDescriptor&, const mra_deployMemoryWriteGrantTime_Input& in,
    mra_deployMemoryWriteGrantTime_Output&, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->deployMemoryWriteGrantTime(in.grantTime, status);
    }
}

void HeronDeviceMethods::mra_requestRecord(const tEventDescriptor&,
                                           const mra_requestRecord_Input& in,
                                           mra_requestRecord_Output&, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        command->requestRecord(unpackRecord<zqpardacq::RecordRequest>(in.request), status);
    }
}

void HeronDeviceMethods::mra_checkWriteOverflow(const tEventDescriptor&,
                                                const mra_checkWriteOverflow_Input&,
                                                mra_checkWriteOverflow_Output& out, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        // Starts false so that the output byte is defined even if the component fails before
        // setting it. A 0 therefore proves nothing on its own: the caller has to look at the
        // status first. Without a component the output is not written at all.
        bool overflow = false;
        command->checkWriteOverflow(overflow, status);
        out.writeOverflow = overflow ? 1 : 0;
    }
}

void HeronDeviceMethods::mra_getAcquisitionStateMachineIdle(
    const tEventDescriptor&, const mra_getAcquisitionStateMachineIdle_Input&,
    mra_getAcquisitionStateMachineIdle_Output& out, tStatus& status)
{
    if (zqpardacq::CommandControl* command = getAcquisition(status)) {
        // As with the overflow flag, an idle of 0 can mean busy or a failed query, and only the
        // status tells them apart.
        bool idle = false;
        command->getAcquisitionStateMachineIdle(idle, status);
        out.idle = idle ? 1 : 0;
    }
}

// The commands and the commits: one call each, the commits with the record's force byte.
#define ZQ_MRA_COMMAND(method, operation)                                                          \
    void HeronDeviceMethods::method(const tEventDescriptor&, const method##_Input&,                \
                                    method##_Output&, tStatus& status)                             \
    {                                                                                              \
        if (zqpardacq::CommandControl* command = getAcquisition(status)) {                         \
            command->operation(status);                                                            \
        }                                                                                          \
    }
// The force flag follows the status in these calls, whereas the deploy calls take their value
// first.
#define ZQ_MRA_COMMIT(method, operation)                                                           \
    void HeronDeviceMethods::method(const tEventDescriptor&, const method##_Input& in,             \
                                    method##_Output&, tStatus& status)                             \
    {                                                                                              \
        if (zqpardacq::CommandControl* command = getAcquisition(status)) {                         \
            command->operation(status, in.force != 0);                                             \
        }                                                                                          \
    }

// Each line expands to a whole method definition, so none needs a semicolon. The first argument is
// also pasted into the record names: mra_abort needs mra_abort_Input and mra_abort_Output, and a
// declaration in HeronDeviceMethods. The second names the CommandControl member to call. A method
// that reads more from its record than the force byte has to be written out like those above.
// Nothing here checks that a deploy came before its commit.
ZQ_MRA_COMMAND(mra_updateInputSampleFormat, updateInputSampleFormat)
ZQ_MRA_COMMAND(mra_updateFetchFifoFormat, updateFetchFifoFormat)
ZQ_MRA_COMMAND(mra_initiate, initiate)
ZQ_MRA_COMMAND(mra_reset, reset)
ZQ_MRA_COMMAND(mra_abort, abort)
ZQ_MRA_COMMAND(mra_requestCurrentSampleNumber, requestCurrentSampleNumber)
ZQ_MRA_COMMIT(mra_commit, commit)
ZQ_MRA_COMMIT(mra_commitAcquisitionSettings, commitAcquisitionSettings)
ZQ_MRA_COMMIT(mra_commitRecordSettings, commitRecordSettings)
ZQ_MRA_COMMIT(mra_commitImmediateTriggerSettings, commitImmediateTriggerSettings)
ZQ_MRA_COMMIT(mra_commitPriorityArbiterSettings, commitPriorityArbiterSettings)
ZQ_MRA_COMMIT(mra_commitMemoryReadGrantTime, commitMemoryReadGrantTime)
ZQ_MRA_COMMIT(mra_commitMemoryWriteGrantTime, commitMemoryWriteGrantTime)

#undef ZQ_MRA_COMMAND
#undef ZQ_MRA_COMMIT

} // namespace zqheronk
