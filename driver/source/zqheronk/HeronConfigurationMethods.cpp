// Configuration and commit: deploys store pending settings, the device-wide commit writes what
// changed, reads return the committed copies (-52010, with the copy, before the first commit).
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronMethodRecords.h"
#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

void HeronDeviceMethods::commit(const tEventDescriptor&, const commit_Input&, commit_Output&,
                                tStatus& status)
{
    if (HeronPrimitives* container = getPrimitives(status)) {
        container->commit(false, &device_.getSettlingTimer(), status);
    }
}

void HeronDeviceMethods::deployClockingSettings(const tEventDescriptor&,
                                                const deployClockingSettings_Input& in,
                                                deployClockingSettings_Output&, tStatus& status)
{
    if (ClockingPrimitive* clocking = getClocking(status)) {
        clocking->deploySettings(unpackRecord<zqheronktypes::ClockingSettings>(in.settings),
                                 status);
    }
}

void HeronDeviceMethods::deployAdcSettings(const tEventDescriptor&,
                                           const deployAdcSettings_Input& in,
                                           deployAdcSettings_Output&, tStatus& status)
{
    if (AdcPrimitive* adc = getAdc(status)) {
        adc->deploySettings(unpackRecord<zqheronktypes::AdcSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::deployAfeChannelSettings(const tEventDescriptor&,
                                                  const deployAfeChannelSettings_Input& in,
                                                  deployAfeChannelSettings_Output&, tStatus& status)
{
    if (AfeChannelPrimitive* frontEnd = getChannel(in.channel, status)) {
        frontEnd->deploySettings(unpackRecord<zqheronktypes::AfeChannelSettings>(in.settings),
                                 status);
    }
}

void HeronDeviceMethods::deployAfeAiSettings(const tEventDescriptor&,
                                             const deployAfeAiSettings_Input& in,
                                             deployAfeAiSettings_Output&, tStatus& status)
{
    if (AfeAiPrimitive* analogInput = getAnalogInput(status)) {
        analogInput->deploySettings(unpackRecord<zqheronktypes::AfeAiSettings>(in.settings),
                                    status);
    }
}

void HeronDeviceMethods::commitDynamicDigitalDelay(const tEventDescriptor&,
                                                   const commitDynamicDigitalDelay_Input& in,
                                                   commitDynamicDigitalDelay_Output&,
                                                   tStatus& status)
{
    if (ClockingPrimitive* clocking = getClocking(status)) {
        clocking->commitDynamicDigitalDelay(in.stepCount, status);
    }
}

void HeronDeviceMethods::readClockingSettings(const tEventDescriptor&,
                                              const readClockingSettings_Input&,
                                              readClockingSettings_Output& out, tStatus& status)
{
    if (ClockingPrimitive* clocking = getClocking(status)) {
        zqheronktypes::ClockingSettings settings{};
        clocking->readSettings(settings, status);
        packRecord(settings, out.settings);
    }
}

void HeronDeviceMethods::readAfeChannelSettings(const tEventDescriptor&,
                                                const readAfeChannelSettings_Input& in,
                                                readAfeChannelSettings_Output& out, tStatus& status)
{
    if (AfeChannelPrimitive* frontEnd = getChannel(in.channel, status)) {
        packRecord(frontEnd->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::readAfeAiSettings(const tEventDescriptor&, const readAfeAiSettings_Input&,
                                           readAfeAiSettings_Output& out, tStatus& status)
{
    if (AfeAiPrimitive* analogInput = getAnalogInput(status)) {
        packRecord(analogInput->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::readAdcSettings(const tEventDescriptor&, const readAdcSettings_Input&,
                                         readAdcSettings_Output& out, tStatus& status)
{
    if (AdcPrimitive* adc = getAdc(status)) {
        packRecord(adc->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::waitUntilSettled(const tEventDescriptor&, const waitUntilSettled_Input&,
                                          waitUntilSettled_Output&, tStatus& status)
{
    device_.getSettlingTimer().waitUntilSettled();
    if (AfeAiPrimitive* analogInput = getAnalogInput(status)) {
        analogInput->waitUntilSettled(status);
    }
}

void HeronDeviceMethods::resetDatapath(const tEventDescriptor&, const resetDatapath_Input&,
                                       resetDatapath_Output&, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->resetDatapath(status);
    }
}

} // namespace zqheronk
