// Status, sensors, identity and debug: the health readings and thresholds, the front ends'
// overload flags, the board status bytes and the self-test, the CPLD's revision date, the
// hardware revision, the probe compensation and health pulse, the hardware reservation, and
// 32-bit access to BAR 0 for root (the framing has already refused other callers).
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronDeviceProperties.h"
#include "source/zqheronk/heronPrimitives/DeviceStatusPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"
#include "source/zqheronk/utilities/DeviceCapabilityAccessor.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// The board's window checks offset and width against the size of BAR 0 (-52005; a read then
// gives all ones), so no access reaches past the mapping.
void HeronDeviceMethods::debug_readBar32(const tEventDescriptor&, const debug_readBar32_Input& in,
                                         debug_readBar32_Output& out, tStatus& status)
{
    // Without a window nothing is read and out.value keeps what it held, so the caller has to look
    // at status first.
    if (zqkfp::IoAccessorMappedLittleEndian* bar = device_.getWholeBarAccessor(status)) {
        out.value = bar->read32(in.offset, status);
    }
}

void HeronDeviceMethods::debug_writeBar32(const tEventDescriptor&, const debug_writeBar32_Input& in,
                                          debug_writeBar32_Output&, tStatus& status)
{
    if (zqkfp::IoAccessorMappedLittleEndian* bar = device_.getWholeBarAccessor(status)) {
        // The offset is passed on exactly as the caller gave it; the accessor does the range
        // check, so no second check is kept here.
        bar->write32(in.offset, in.value, status);
    }
}

// Value and divisor are returned as two separate outputs and no division is done here, so a caller
// needs both to interpret a reading.
void HeronDeviceMethods::readTempSensor(const tEventDescriptor&, const readTempSensor_Input& in,
                                        readTempSensor_Output& out, tStatus& status)
{
    if (HeronDeviceMonitor* sensors = getMonitor(status)) {
        sensors->readTempSensor(in.sensor, out.value, out.divisor, status);
    }
}

void HeronDeviceMethods::readPowerSensor(const tEventDescriptor&, const readPowerSensor_Input& in,
                                         readPowerSensor_Output& out, tStatus& status)
{
    // The monitor is fetched again on every call and no pointer to it is kept between calls. When
    // there is none, both outputs stay unassigned.
    if (HeronDeviceMonitor* sensors = getMonitor(status)) {
        sensors->readPowerSensor(in.sensor, out.value, out.divisor, status);
    }
}

void HeronDeviceMethods::changeTempThreshold(const tEventDescriptor&,
                                             const changeTempThreshold_Input& in,
                                             changeTempThreshold_Output&, tStatus& status)
{
    if (HeronDeviceMonitor* sensors = getMonitor(status)) {
        // The threshold record goes to the monitor unchanged; this body applies no range check of
        // its own.
        sensors->changeTempThreshold(in.threshold, status);
    }
}

void HeronDeviceMethods::changePowerThreshold(const tEventDescriptor&,
                                              const changePowerThreshold_Input& in,
                                              changePowerThreshold_Output&, tStatus& status)
{
    if (HeronDeviceMonitor* sensors = getMonitor(status)) {
        sensors->changePowerThreshold(in.threshold, status);
    }
}

// The result is a bit mask in which bit n stands for channel n, the layout clearChannelOverload
// relies on. A value of 2 therefore means channel 1 alone.
void HeronDeviceMethods::checkChannelOverload(const tEventDescriptor&,
                                              const checkChannelOverload_Input&,
                                              checkChannelOverload_Output& out, tStatus& status)
{
    if (AfeAiPrimitive* board = getAnalogInput(status)) {
        out.overloadFlags = board->checkChannelOverload(status);
    }
}

// Each flagged channel first, channel 0 before 1, then the board's clear; a failed step ends it.
void HeronDeviceMethods::clearChannelOverload(const tEventDescriptor&,
                                              const clearChannelOverload_Input&,
                                              clearChannelOverload_Output&, tStatus& status)
{
    // The board is needed twice, for reading the flags and for the final clear, so without it no
    // channel is touched either.
    AfeAiPrimitive* board = getAnalogInput(status);
    if (board == nullptr) {
        return;
    }
    // Read once, before anything is cleared, so the loop works on one snapshot. If this read
    // fails, the loop condition and the last test below both stop the work.
    uint8_t flags = board->checkChannelOverload(status);
    // With flags 0x2, index 0 tests 0x2 & 0x1 and is skipped, index 1 tests 0x2 & 0x2 and is
    // cleared, and the board's clear follows.
    for (uint32_t index = 0; index < 2 && status.isNotFatal(); ++index) {
        if ((flags & (1u << index)) == 0) {
            continue;
        }
        if (AfeChannelPrimitive* frontEnd = getChannel(index, status)) {
            frontEnd->clearChannelOverload(status);
        }
    }
    // Runs even when no channel was flagged, because only an error in status holds it back.
    if (status.isNotFatal()) {
        board->clearChannelOverload(status);
    }
}

void HeronDeviceMethods::checkDeviceStatus(const tEventDescriptor&, const checkDeviceStatus_Input&,
                                           checkDeviceStatus_Output& out, tStatus& status)
{
    // The lookup has two stages: the container, then the reader inside it. The conditional keeps
    // the second call from being made on a null container, and either null leaves the output bytes
    // unassigned.
    HeronPrimitives* container = getPrimitives(status);
    DeviceStatusPrimitive* reader =
        container == nullptr ? nullptr : container->getDeviceStatusPrimitive(status);
    if (reader != nullptr) {
        DeviceStatusBytes bytes = reader->checkStatus(status);
        // The bound is the output array's size in bytes, which equals its element count only while
        // the elements are one byte wide. A longer array also needs as many entries in
        // DeviceStatusBytes. The copy does not depend on status, so callers check status before
        // using the bytes.
        for (uint32_t i = 0; i < sizeof(out.statusBytes); ++i) {
            out.statusBytes[i] = bytes.value[i];
        }
    }
}

// Only the board, clock and ADC interface bytes decide; the I2C and front-end bytes do not.
void HeronDeviceMethods::selfTest(const tEventDescriptor&, const selfTest_Input&, selfTest_Output&,
                                  tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    DeviceStatusPrimitive* reader =
        container == nullptr ? nullptr : container->getDeviceStatusPrimitive(status);
    if (reader == nullptr) {
        return;
    }
    DeviceStatusBytes bytes = reader->checkStatus(status);
    // Status is tested first so that a failed read keeps its own error instead of being reported
    // as a self-test fault. Bytes 0, 0, 4 give the fault; bytes 0, 0, 0 followed by a nonzero
    // fourth byte pass.
    if (status.isNotFatal() &&
        (bytes.value[0] != 0 || bytes.value[1] != 0 || bytes.value[2] != 0)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusSelfTestFault);
    }
}

void HeronDeviceMethods::enableProbeCompensation(const tEventDescriptor&,
                                                 const enableProbeCompensation_Input& in,
                                                 enableProbeCompensation_Output&, tStatus& status)
{
    if (AfeAiPrimitive* board = getAnalogInput(status)) {
        // Any nonzero value enables, so 2 acts like 1.
        board->enableProbeCompensation(in.enable != 0, status);
    }
}

void HeronDeviceMethods::reserveHardwareAndAcquisition(const tEventDescriptor& caller,
                                                       const reserveHardwareAndAcquisition_Input&,
                                                       reserveHardwareAndAcquisition_Output&,
                                                       tStatus& status)
{
    // The caller goes along because the reservation belongs to a session, which the device finds
    // from this descriptor.
    device_.reserveHardware(caller, status);
}

void HeronDeviceMethods::unreserveHardwareAndAcquisition(
    const tEventDescriptor& caller, const unreserveHardwareAndAcquisition_Input&,
    unreserveHardwareAndAcquisition_Output&, tStatus& status)
{
    device_.unreserveHardware(caller, status);
}

// 0 and no error when the personality has no datapath control.
void HeronDeviceMethods::readDeviceTime(const tEventDescriptor&, const readDeviceTime_Input&,
                                        readDeviceTime_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->readDeviceTime(out.deviceTime, status);
    }
}

// Routing is asked on a status of its own: a personality without routing resources answers 0
// and no error.
void HeronDeviceMethods::isRoutingSupported(const tEventDescriptor&,
                                            const isRoutingSupported_Input&,
                                            isRoutingSupported_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        tStatus routingStatus;
        bool present = personality->getRoutingResources(routingStatus) != nullptr;
        // Both conditions must hold: a pointer that comes with an error in routingStatus still
        // answers 0. Without a personality this line is not reached and the error is in the
        // caller's status.
        out.supported = present && routingStatus.isNotFatal() ? 1 : 0;
    }
}

void HeronDeviceMethods::reset(const tEventDescriptor& caller, const reset_Input&, reset_Output&,
                               tStatus& status)
{
    device_.reset(caller, status);
}

void HeronDeviceMethods::readCpldRevisionDate(const tEventDescriptor&,
                                              const readCpldRevisionDate_Input&,
                                              readCpldRevisionDate_Output& out, tStatus& status)
{
    HeronPrimitives* container = getPrimitives(status);
    HeronCpld* cpld = container == nullptr ? nullptr : container->getCpld(status);
    // Year, month, day and hour are filled by a single call, so without a CPLD object none of the
    // four is assigned.
    if (cpld != nullptr) {
        cpld->readRevisionDate(out.year, out.month, out.day, out.hour, status);
    }
}

void HeronDeviceMethods::readHardwareRevision(const tEventDescriptor&,
                                              const readHardwareRevision_Input&,
                                              readHardwareRevision_Output& out, tStatus& status)
{
    // Takes the revision from the properties object, the same one that
    // refreshHardwareRevisionProperty updates. A caller that wants the value read afresh calls
    // that method first.
    if (HeronDeviceProperties* properties = device_.getHeronProperties(status)) {
        out.hardwareRevision = properties->getHardwareRevision();
    }
}

void HeronDeviceMethods::configureSystemLevelHealthPulse(
    const tEventDescriptor&, const configureSystemLevelHealthPulse_Input& in,
    configureSystemLevelHealthPulse_Output&, tStatus& status)
{
    if (AfeAiPrimitive* board = getAnalogInput(status)) {
        // Selector and mode are handed on as given, so judging their values is left to the
        // primitive.
        board->configureSystemLevelHealthPulse(in.selector, in.mode, status);
    }
}

// The capability is read afresh on a copy of the status, so a failed read reaches the caller
// only as the missing data the revision lookup reports (-52003) or a missing field (-52012).
void HeronDeviceMethods::refreshHardwareRevisionProperty(
    const tEventDescriptor&, const refreshHardwareRevisionProperty_Input&,
    refreshHardwareRevisionProperty_Output&, tStatus& status)
{
    // Fetched before the capability is read, so the PCI device is not accessed when there is no
    // object to refresh.
    HeronDeviceProperties* properties = device_.getHeronProperties(status);
    if (properties == nullptr) {
        return;
    }
    // A copy, not an empty status: the accessor also sees an error the caller already holds, while
    // errors of its own stay in the copy.
    tStatus readStatus = status;
    DeviceSpecificCapabilityAccessor specific(device_.getPciDevice(), readStatus);
    // Gets the caller's status, not the copy, so what the lookup itself finds wrong does reach the
    // caller. The accessor must stay alive until this call returns.
    properties->refreshHardwareRevision(specific, status);
}

} // namespace zqheronk
