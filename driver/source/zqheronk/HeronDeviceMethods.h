// The device's method bodies: each one reaches the element it needs through the device's
// primitives container (or the personality object in it) and makes one call, or a short fixed
// sequence of calls, that validates, stores and programs. The bodies keep no state; every one
// runs inside the device's operation guard and does nothing once the status holds an error.
// Records come as the generated method interface lays them out; the settings records are copied
// into the primitives' and controls' own types, whose sizes are checked against the table's.
#ifndef ZQHERONK_HERON_DEVICE_METHODS_H
#define ZQHERONK_HERON_DEVICE_METHODS_H

#include "objects/codegen/zqheronk/heronMethods.h"
#include "source/zqheronk/IHeronMethodsDevice.h"

namespace zqpardacq {
class CommandControl;
}

namespace zqryn {
class RoutingSessionInterface;
}

namespace zqheronk {

class AdcPrimitive;
class AfeAiPrimitive;
class AfeChannelPrimitive;
class ClockingPrimitive;
class HeronDeviceMonitor;
class HeronDeviceRegisters;
class HeronNonvolatileMemory;
class HeronWQFpga;
class SyncEngine;
class TriggerEngine;
class CommonTriggerControl;
class DataTriggerEventControl;

class HeronDeviceMethods : public methods::tMethodBodies {
public:
    explicit HeronDeviceMethods(IHeronMethodsDevice& device) : device_(device) {}
    HeronDeviceMethods(const HeronDeviceMethods&) = delete;
    HeronDeviceMethods& operator=(const HeronDeviceMethods&) = delete;

#define ZQ_METHOD_BODY(name)                                                                       \
    void name(const nZQVELD000::tEventDescriptor& caller, const methods::name##_Input& in,         \
              methods::name##_Output& out, nZQVELDS100::tStatus& status) override;

    // Configuration and commit.
    ZQ_METHOD_BODY(commit)
    ZQ_METHOD_BODY(deployClockingSettings)
    ZQ_METHOD_BODY(deployAdcSettings)
    ZQ_METHOD_BODY(deployAfeChannelSettings)
    ZQ_METHOD_BODY(deployAfeAiSettings)
    ZQ_METHOD_BODY(commitDynamicDigitalDelay)
    ZQ_METHOD_BODY(readClockingSettings)
    ZQ_METHOD_BODY(readAfeChannelSettings)
    ZQ_METHOD_BODY(readAfeAiSettings)
    ZQ_METHOD_BODY(readAdcSettings)
    ZQ_METHOD_BODY(waitUntilSettled)
    ZQ_METHOD_BODY(resetDatapath)
    ZQ_METHOD_BODY(deployDecimationFactor)
    ZQ_METHOD_BODY(deployFetchChannelSelectSettings)
    ZQ_METHOD_BODY(deployDatapathSettings)
    ZQ_METHOD_BODY(deployCalFpgaSettings)
    ZQ_METHOD_BODY(deployFiltersSettings)
    ZQ_METHOD_BODY(deployEqualizationSettings)
    ZQ_METHOD_BODY(readDatapathSettings)
    ZQ_METHOD_BODY(readFiltersSettings)
    ZQ_METHOD_BODY(readEqualizationSettings)
    ZQ_METHOD_BODY(readCalFpgaSettings)
    ZQ_METHOD_BODY(readDatapathPipelineDelay)
    ZQ_METHOD_BODY(readNumSamplesPerWord)
    ZQ_METHOD_BODY(fetchAveragerAttributes)
    ZQ_METHOD_BODY(calibrateAdc)

    // Status, sensors, identity and debug.
    ZQ_METHOD_BODY(debug_readBar32)
    ZQ_METHOD_BODY(debug_writeBar32)
    ZQ_METHOD_BODY(readTempSensor)
    ZQ_METHOD_BODY(readPowerSensor)
    ZQ_METHOD_BODY(changeTempThreshold)
    ZQ_METHOD_BODY(changePowerThreshold)
    ZQ_METHOD_BODY(checkChannelOverload)
    ZQ_METHOD_BODY(clearChannelOverload)
    ZQ_METHOD_BODY(checkDeviceStatus)
    ZQ_METHOD_BODY(selfTest)
    ZQ_METHOD_BODY(enableProbeCompensation)
    ZQ_METHOD_BODY(reserveHardwareAndAcquisition)
    ZQ_METHOD_BODY(unreserveHardwareAndAcquisition)
    ZQ_METHOD_BODY(readCpldRevisionDate)
    ZQ_METHOD_BODY(readHardwareRevision)
    ZQ_METHOD_BODY(configureSystemLevelHealthPulse)
    ZQ_METHOD_BODY(refreshHardwareRevisionProperty)
    ZQ_METHOD_BODY(readDeviceTime)
    ZQ_METHOD_BODY(isRoutingSupported)
    ZQ_METHOD_BODY(reset)

    // Multi-record acquisition.
    ZQ_METHOD_BODY(mra_initialize)
    ZQ_METHOD_BODY(mra_getTraits)
    ZQ_METHOD_BODY(mra_updateInputSampleFormat)
    ZQ_METHOD_BODY(mra_updateFetchFifoFormat)
    ZQ_METHOD_BODY(mra_deploySettings)
    ZQ_METHOD_BODY(mra_deployAcquisitionSettings)
    ZQ_METHOD_BODY(mra_deployRecordSettings)
    ZQ_METHOD_BODY(mra_deployImmediateTriggerSettings)
    ZQ_METHOD_BODY(mra_deployPriorityArbiterSettings)
    ZQ_METHOD_BODY(mra_deployMemoryReadGrantTime)
    ZQ_METHOD_BODY(mra_deployMemoryWriteGrantTime)
    ZQ_METHOD_BODY(mra_commit)
    ZQ_METHOD_BODY(mra_commitAcquisitionSettings)
    ZQ_METHOD_BODY(mra_commitRecordSettings)
    ZQ_METHOD_BODY(mra_commitImmediateTriggerSettings)
    ZQ_METHOD_BODY(mra_commitPriorityArbiterSettings)
    ZQ_METHOD_BODY(mra_commitMemoryReadGrantTime)
    ZQ_METHOD_BODY(mra_commitMemoryWriteGrantTime)
    ZQ_METHOD_BODY(mra_initiate)
    ZQ_METHOD_BODY(mra_reset)
    ZQ_METHOD_BODY(mra_abort)
    ZQ_METHOD_BODY(mra_requestCurrentSampleNumber)
    ZQ_METHOD_BODY(mra_requestRecord)
    ZQ_METHOD_BODY(mra_checkWriteOverflow)
    ZQ_METHOD_BODY(mra_getAcquisitionStateMachineIdle)

    // Clock synchronisation.
    ZQ_METHOD_BODY(qclksync_configureQClk)
    ZQ_METHOD_BODY(qclksync_configureTriggerSynchronization)
    ZQ_METHOD_BODY(qclksync_enableTdc)
    ZQ_METHOD_BODY(qclksync_sendSyncPulse)
    ZQ_METHOD_BODY(qclksync_fetchSyncMeasurement)
    ZQ_METHOD_BODY(qclksync_adjustQclkDivisors)
    ZQ_METHOD_BODY(qclksync_enableQClk)

    // Triggers.
    ZQ_METHOD_BODY(readTriggerCapabilities)
    ZQ_METHOD_BODY(deployCommonTriggerSettings)
    ZQ_METHOD_BODY(readCommonTriggerSettings)
    ZQ_METHOD_BODY(sendSoftwareTrigger)
    ZQ_METHOD_BODY(readAutoTriggeredStatus)
    ZQ_METHOD_BODY(deployAbSequenceTriggerSettings)
    ZQ_METHOD_BODY(deployDataTriggerConfigSettings)
    ZQ_METHOD_BODY(deployEdgeTriggerSettings)
    ZQ_METHOD_BODY(deployAnalogComparatorSettings)
    ZQ_METHOD_BODY(deployWindowTriggerSettings)
    ZQ_METHOD_BODY(deployPulseWidthTriggerSettings)
    ZQ_METHOD_BODY(deployTimeQualifyTriggerSettings)
    ZQ_METHOD_BODY(deployLevelTriggerSettings)

    // ---- Routing (HeronDeviceRoutingMethods.cpp) ----------------------------------------------
    ZQ_METHOD_BODY(routing_queryVersion)
    ZQ_METHOD_BODY(routing_calculateRoute)
    ZQ_METHOD_BODY(routing_destroyRoute)
    ZQ_METHOD_BODY(routing_reserveRoute)
    ZQ_METHOD_BODY(routing_programRoute)
    ZQ_METHOD_BODY(routing_unreserveRoute)
    ZQ_METHOD_BODY(routing_unprogramRoute)
    ZQ_METHOD_BODY(routing_getRouteTerminalPath)
    ZQ_METHOD_BODY(routing_getTopographyName)
    ZQ_METHOD_BODY(routing_resetTerminal)
    ZQ_METHOD_BODY(routing_calculateResetTerminal)
    // ---- End of routing -----------------------------------------------------------------------

    // ---- Register maps (HeronDeviceRegisterMapMethods.cpp) ------------------------------------
    ZQ_METHOD_BODY(bex_write)
    ZQ_METHOD_BODY(bex_read)
    ZQ_METHOD_BODY(bex_flushRegister)
    ZQ_METHOD_BODY(bex_refreshRegister)
    ZQ_METHOD_BODY(bex_getNumberOfRegistrations)
    ZQ_METHOD_BODY(bex_getRegistrationNames)
    ZQ_METHOD_BODY(bex_flushRegMap)
    ZQ_METHOD_BODY(bex_set)
    ZQ_METHOD_BODY(bex_get)
    ZQ_METHOD_BODY(bex_writeEx)
    ZQ_METHOD_BODY(bex_readEx)
    ZQ_METHOD_BODY(bex_setEx)
    ZQ_METHOD_BODY(bex_getEx)
    ZQ_METHOD_BODY(bex_flushRegisterEx)
    ZQ_METHOD_BODY(bex_refreshRegisterEx)
    ZQ_METHOD_BODY(bex_getRegisterFormat)
    ZQ_METHOD_BODY(bex_getSizeOfRegistrationList)
    ZQ_METHOD_BODY(bex_getRegistrationList)
    // ---- End of register maps -----------------------------------------------------------------

    // ---- Device windows (HeronDeviceWindowMethods.cpp) ----------------------------------------
    ZQ_METHOD_BODY(deviceWindow_flush)
    ZQ_METHOD_BODY(deviceWindow_getNumberOfRegistrations)
    ZQ_METHOD_BODY(deviceWindow_getRegistrationNames)
    ZQ_METHOD_BODY(deviceWindow_getSizeInBytes)
    ZQ_METHOD_BODY(deviceWindow_write)
    ZQ_METHOD_BODY(deviceWindow_read)
    ZQ_METHOD_BODY(deviceWindow_set)
    ZQ_METHOD_BODY(deviceWindow_get)
    ZQ_METHOD_BODY(deviceWindow_refresh)
    // ---- End of device windows ----------------------------------------------------------------

    // ---- FPGA-kit sessions: each forwards to the caller's kit session ----
    ZQ_METHOD_BODY(zqkfp_getAttribute32)
    ZQ_METHOD_BODY(zqkfp_setAttribute32)
    ZQ_METHOD_BODY(zqkfp_isSessionValid)
    ZQ_METHOD_BODY(zqkfp_configurePersonalityCommon)
    void zqkfp_releasePersonality(const nZQVELD000::tEventDescriptor& caller,
                                  const methods::zqkfp_releasePersonality_Input& in,
                                  nZQVELDS100::tStatus& status) override;
    ZQ_METHOD_BODY(zqkfp_downloadToFpga)
    ZQ_METHOD_BODY(zqkfp_abortWaits)
    ZQ_METHOD_BODY(zqkfp_reset)
    ZQ_METHOD_BODY(zqkfp_abort)
    ZQ_METHOD_BODY(zqkfp_clientFunctionCall)
    ZQ_METHOD_BODY(zqkfp_readBlock)
    ZQ_METHOD_BODY(zqkfp_writeBlock)
    ZQ_METHOD_BODY(zqkfp_read32)
    ZQ_METHOD_BODY(zqkfp_write32)
    ZQ_METHOD_BODY(zqkfp_getMemoryMappedIoWindowSize)
    ZQ_METHOD_BODY(zqkfp_irqNodeReserve)
    ZQ_METHOD_BODY(zqkfp_irqNodeUnreserve)
    ZQ_METHOD_BODY(zqkfp_waitOnIrqs)
    ZQ_METHOD_BODY(zqkfp_unlockFifoBuffer)
    ZQ_METHOD_BODY(zqkfp_startFifo)
    ZQ_METHOD_BODY(zqkfp_stopFifo)
    ZQ_METHOD_BODY(zqkfp_acquireFifoBytes)
    ZQ_METHOD_BODY(zqkfp_releaseFifoBytes)
    ZQ_METHOD_BODY(zqkfp_unreserveFifo)
    ZQ_METHOD_BODY(zqkfp_deployFifoSettings)
    ZQ_METHOD_BODY(zqkfp_downloadToFlash)
    ZQ_METHOD_BODY(zqkfp_setFlashAutoloadMode)
    ZQ_METHOD_BODY(zqkfp_getFlashAutoloadMode)
    ZQ_METHOD_BODY(zqkfp_clearFlash)
    ZQ_METHOD_BODY(zqkfp_getP2PEndpointId)
    // ---- end of FPGA-kit sessions ----

#undef ZQ_METHOD_BODY

protected:
    // The element a body needs, each with the caller's status: null once it holds an error.
    HeronPrimitives* getPrimitives(nZQVELDS100::tStatus& status);
    ClockingPrimitive* getClocking(nZQVELDS100::tStatus& status);
    AdcPrimitive* getAdc(nZQVELDS100::tStatus& status);
    AfeAiPrimitive* getAnalogInput(nZQVELDS100::tStatus& status);
    // Channels other than 0 and 1 are refused by the container (-52005).
    AfeChannelPrimitive* getChannel(uint32_t channel, nZQVELDS100::tStatus& status);
    HeronDeviceMonitor* getMonitor(nZQVELDS100::tStatus& status);
    // -52006 when the device has no personality object.
    HeronWQFpga* getPersonality(nZQVELDS100::tStatus& status);
    // -52006 before the first mra_initialize or without the command component.
    zqpardacq::CommandControl* getAcquisition(nZQVELDS100::tStatus& status);
    // -52006 when the personality has no synchronisation engine.
    SyncEngine* getSyncEngine(nZQVELDS100::tStatus& status);
    // -52006 when the personality has no trigger engine, or the engine no common trigger.
    TriggerEngine* getTriggerEngine(nZQVELDS100::tStatus& status);
    CommonTriggerControl* getCommonTrigger(nZQVELDS100::tStatus& status);
    // The event's control once the engine was found: -52005 for an event above 2, -52006 when
    // the personality lacks it.
    DataTriggerEventControl* getTriggerEvent(uint8_t event, nZQVELDS100::tStatus& status);

    // ---- Routing, register maps and device windows: what their bodies reach -------------------
    zqryn::RoutingSessionInterface* getRouting(const nZQVELD000::tEventDescriptor& caller,
                                               nZQVELDS100::tStatus& status);
    HeronDeviceRegisters* getRegisterMaps(nZQVELDS100::tStatus& status);
    HeronNonvolatileMemory* getWindows(nZQVELDS100::tStatus& status);
    // ---- End of routing, register maps and device windows -------------------------------------

    IHeronMethodsDevice& device_;
};

} // namespace zqheronk

#endif
