// Clock synchronisation: each body reaches the personality's sync engine (-52006 without a
// personality or without the synchronisation subsystem) and makes one call of it.
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronMethodRecords.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "source/zqheronk/wqfpga/syncPrimitives/SyncEngine.h"
#include "source/zqheronk/wqfpga/syncPrimitives/TriggerSynchronizationSettings.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// Returns null when either the personality or its sync engine is missing, with the cause already
// in the status. Each method below tests the pointer before its one call, so in that case the
// output record is left as it was.
SyncEngine* HeronDeviceMethods::getSyncEngine(tStatus& status)
{
    HeronWQFpga* personality = getPersonality(status);
    return personality == nullptr ? nullptr : personality->getSyncEngine(status);
}

void HeronDeviceMethods::qclksync_configureQClk(const tEventDescriptor&,
                                                const qclksync_configureQClk_Input& in,
                                                qclksync_configureQClk_Output&, tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        // Both values pass through in record order, with no check here.
        engine->configureQClk(in.first, in.second, status);
    }
}

// Exactly the three bytes of the settings; the record's fourth byte is not read.
void HeronDeviceMethods::qclksync_configureTriggerSynchronization(
    const tEventDescriptor&, const qclksync_configureTriggerSynchronization_Input& in,
    qclksync_configureTriggerSynchronization_Output&, tStatus& status)
{
    // The index is not checked against a range here; the engine gets it as the client sent it. The
    // settings are unpacked into a separate object, so the engine does not work on the raw record
    // bytes.
    if (SyncEngine* engine = getSyncEngine(status)) {
        engine->configureTriggerSynchronization(
            in.index, unpackRecord<zqheronktypes::TriggerSynchronizationSettings>(in.settings),
            status);
    }
}

void HeronDeviceMethods::qclksync_enableTdc(const tEventDescriptor&,
                                            const qclksync_enableTdc_Input& in,
                                            qclksync_enableTdc_Output&, tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        // The engine has a separate call for each direction. Only 0 disables; 1, 2 or 255 enable.
        if (in.enable != 0) {
            engine->enableTdc(status);
        } else {
            engine->disableTdc(status);
        }
    }
}

void HeronDeviceMethods::qclksync_sendSyncPulse(const tEventDescriptor&,
                                                const qclksync_sendSyncPulse_Input&,
                                                qclksync_sendSyncPulse_Output&, tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        engine->sendSyncPulse(status);
    }
}

// The caller's time-out goes to the engine as it came: a negative one is refused there (-52005),
// and 0 polls once.
void HeronDeviceMethods::qclksync_fetchSyncMeasurement(
    const tEventDescriptor&, const qclksync_fetchSyncMeasurement_Input& in,
    qclksync_fetchSyncMeasurement_Output& out, tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        // The cast keeps the bit pattern, so a time-out of -1 arrives as 0xFFFFFFFF. The three
        // results go straight into the output record, so after an error they are whatever the
        // engine left there.
        engine->fetchSyncMeasurement(static_cast<uint32_t>(in.timeoutMs), out.firstTime,
                                     out.secondTime, out.thirdResult, status);
    }
}

void HeronDeviceMethods::qclksync_adjustQclkDivisors(const tEventDescriptor&,
                                                     const qclksync_adjustQclkDivisors_Input& in,
                                                     qclksync_adjustQclkDivisors_Output&,
                                                     tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        // Unlike in the fetch above, the time-out is passed without a cast.
        engine->adjustQclkDivisors(in.adjustment, in.timeoutMs, status);
    }
}

void HeronDeviceMethods::qclksync_enableQClk(const tEventDescriptor&,
                                             const qclksync_enableQClk_Input& in,
                                             qclksync_enableQClk_Output&, tStatus& status)
{
    if (SyncEngine* engine = getSyncEngine(status)) {
        // This engine call takes the direction as an argument, so the byte becomes a bool instead
        // of choosing between two calls as in qclksync_enableTdc.
        engine->enableQClk(in.enable != 0, status);
    }
}

} // namespace zqheronk
