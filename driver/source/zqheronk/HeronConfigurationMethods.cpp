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
#include "zqveld/quarks/userBuffer.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using namespace methods;

// The device's settling timer goes in with the commit because waitUntilSettled and calibrateAdc
// wait on that same timer later. Without a container nothing is committed and status stays as
// getPrimitives left it.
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
    // The lookup doubles as the precondition: a null primitive ends the call with nothing
    // deployed. The other deploys and reads of this file follow the same pattern.
    if (ClockingPrimitive* clocking = getClocking(status)) {
        // The wire record is unpacked into the typed settings first, so the primitive deals only
        // with its own type and the record layout stays a concern of this layer.
        clocking->deploySettings(unpackRecord<zqheronktypes::ClockingSettings>(in.settings),
                                 status);
    }
}

void HeronDeviceMethods::deployAdcSettings(const tEventDescriptor&,
                                           const deployAdcSettings_Input& in,
                                           deployAdcSettings_Output&, tStatus& status)
{
    // Deploying alone does not bring the new ADC settings into a later readAdcSettings; a commit
    // has to come in between, since reads return the committed copy.
    if (AdcPrimitive* adc = getAdc(status)) {
        adc->deploySettings(unpackRecord<zqheronktypes::AdcSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::deployAfeChannelSettings(const tEventDescriptor&,
                                                  const deployAfeChannelSettings_Input& in,
                                                  deployAfeChannelSettings_Output&, tStatus& status)
{
    // No range test is made on in.channel here. The number goes to getChannel together with
    // status, and a null result skips the deploy.
    if (AfeChannelPrimitive* frontEnd = getChannel(in.channel, status)) {
        frontEnd->deploySettings(unpackRecord<zqheronktypes::AfeChannelSettings>(in.settings),
                                 status);
    }
}

void HeronDeviceMethods::deployAfeAiSettings(const tEventDescriptor&,
                                             const deployAfeAiSettings_Input& in,
                                             deployAfeAiSettings_Output&, tStatus& status)
{
    // Unlike the channel settings above, these take no channel number: one analog input primitive
    // serves the whole device.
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
    // The step count goes straight to the clocking primitive and not through the container's
    // commit, so no other primitive is committed by this call and no settling timer is handed
    // over.
    if (ClockingPrimitive* clocking = getClocking(status)) {
        clocking->commitDynamicDigitalDelay(in.stepCount, status);
    }
}

void HeronDeviceMethods::readClockingSettings(const tEventDescriptor&,
                                              const readClockingSettings_Input&,
                                              readClockingSettings_Output& out, tStatus& status)
{
    if (ClockingPrimitive* clocking = getClocking(status)) {
        // Value-initialised, so the record packed below has defined contents even if the read
        // leaves the structure untouched.
        zqheronktypes::ClockingSettings settings{};
        clocking->readSettings(settings, status);
        // Packed without a look at status on purpose of the read contract: before the first commit
        // the caller gets the error code and the copy together. A check for a fatal status here
        // would lose the copy.
        packRecord(settings, out.settings);
    }
}

void HeronDeviceMethods::readAfeChannelSettings(const tEventDescriptor&,
                                                const readAfeChannelSettings_Input& in,
                                                readAfeChannelSettings_Output& out, tStatus& status)
{
    if (AfeChannelPrimitive* frontEnd = getChannel(in.channel, status)) {
        // readSettings runs first, as the argument of packRecord, so an error it puts into status
        // does not keep its result out of the reply. With no channel object out.settings is not
        // written at all.
        packRecord(frontEnd->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::readAfeAiSettings(const tEventDescriptor&, const readAfeAiSettings_Input&,
                                           readAfeAiSettings_Output& out, tStatus& status)
{
    if (AfeAiPrimitive* analogInput = getAnalogInput(status)) {
        // The result is packed whatever status says, as in the other settings reads, so callers
        // have to look at status before they take the values as committed.
        packRecord(analogInput->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::readAdcSettings(const tEventDescriptor&, const readAdcSettings_Input&,
                                         readAdcSettings_Output& out, tStatus& status)
{
    if (AdcPrimitive* adc = getAdc(status)) {
        // Returns the settings of the last commit, not those of a deploy still pending; a caller
        // that wants to check a deploy must commit first.
        packRecord(adc->readSettings(status), out.settings);
    }
}

void HeronDeviceMethods::waitUntilSettled(const tEventDescriptor&, const waitUntilSettled_Input&,
                                          waitUntilSettled_Output&, tStatus& status)
{
    // This wait comes before any lookup and takes no status, so the deadline is slept out even
    // when the call arrives with an error or the analog input turns out to be missing.
    device_.getSettlingTimer().waitUntilSettled();
    // The analog input has a wait of its own besides the shared timer. Both have to end before the
    // signal path counts as settled, and only this second one can report an error.
    if (AfeAiPrimitive* analogInput = getAnalogInput(status)) {
        analogInput->waitUntilSettled(status);
    }
}

// The decimation, fetch selection, datapath, calibration block, filters and equalization: the
// personality forwards to the control, and does nothing when the personality lacks it.
void HeronDeviceMethods::deployDecimationFactor(const tEventDescriptor&,
                                                const deployDecimationFactor_Input& in,
                                                deployDecimationFactor_Output&, tStatus& status)
{
    // The factor is a plain number and needs no unpacking. It is passed on as received, so any
    // limit on it has to be enforced behind the personality.
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->deployDecimationFactor(in.decimationFactor, status);
    }
}

void HeronDeviceMethods::deployFetchChannelSelectSettings(
    const tEventDescriptor&, const deployFetchChannelSelectSettings_Input& in,
    deployFetchChannelSelectSettings_Output&, tStatus& status)
{
    // A null personality and a personality without the control differ for the caller: the first
    // shows in what getPersonality puts into status, the second leaves the call without effect.
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->deployFetchChannelSelectSettings(
            unpackRecord<zqheronktypes::FetchChannelSelectSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::deployDatapathSettings(const tEventDescriptor&,
                                                const deployDatapathSettings_Input& in,
                                                deployDatapathSettings_Output&, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->deployDatapathSettings(
            unpackRecord<zqheronktypes::DatapathSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::deployCalFpgaSettings(const tEventDescriptor&,
                                               const deployCalFpgaSettings_Input& in,
                                               deployCalFpgaSettings_Output&, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->deployCalFpgaSettings(
            unpackRecord<zqheronktypes::CalFpgaSettings>(in.settings), status);
    }
}

void HeronDeviceMethods::deployFiltersSettings(const tEventDescriptor&,
                                               const deployFiltersSettings_Input& in,
                                               deployFiltersSettings_Output&, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->deployFiltersSettings(
            unpackRecord<zqheronktypes::FiltersSettings>(in.settings), status);
    }
}

// The coefficients stay in the caller's memory until the control reads them through the buffer,
// which refuses any range outside it; the control checks size and channel.
void HeronDeviceMethods::deployEqualizationSettings(const tEventDescriptor& caller,
                                                    const deployEqualizationSettings_Input& in,
                                                    deployEqualizationSettings_Output&,
                                                    tStatus& status)
{
    // Looked up before the buffer is built, but tested only after it, so the buffer's constructor
    // runs in either case and both report into the same status.
    HeronWQFpga* personality = getPersonality(status);
    nZQVELD000::tUserBuffer coefficients(caller, in.coefficientsAddress, in.coefficientsSize,
                                         status);
    // Only the pointer is tested. A failure to set up the buffer travels on in status, which the
    // control receives with the buffer. The buffer is a local, so the control must have finished
    // with the coefficients when it returns.
    if (personality != nullptr) {
        personality->deployEqualizationSettings(in.channel, in.enable, coefficients, status);
    }
}

void HeronDeviceMethods::readDatapathSettings(const tEventDescriptor&,
                                              const readDatapathSettings_Input&,
                                              readDatapathSettings_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        // Starts as zeros, which is what the caller gets when the personality lacks the datapath
        // control and leaves the array alone.
        uint16_t values[3] = {};
        personality->readDatapathSettings(values, status);
        // The array is matched to the structure by position: values of 4, 5 and 6 fill its first,
        // second and third field. Reordering the fields of DatapathSettings would swap settings
        // without a compile error.
        packRecord(zqheronktypes::DatapathSettings{values[0], values[1], values[2]}, out.settings);
    }
}

void HeronDeviceMethods::readFiltersSettings(const tEventDescriptor&,
                                             const readFiltersSettings_Input&,
                                             readFiltersSettings_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        // The value-initialised structure is the reply for a personality without filters, since
        // the read then does nothing and the pack below still runs.
        zqheronktypes::FiltersSettings settings{};
        personality->readFiltersSettings(settings, status);
        packRecord(settings, out.settings);
    }
}

// The enable state is the channel's bit of the committed mask: 2 for an enabled channel 1.
void HeronDeviceMethods::readEqualizationSettings(const tEventDescriptor& caller,
                                                  const readEqualizationSettings_Input& in,
                                                  readEqualizationSettings_Output& out,
                                                  tStatus& status)
{
    // The reply takes two ways: the enable state goes into the output record, while the
    // coefficients are written to the caller's memory through the buffer. The address and size in
    // the input therefore describe a destination here, where in the deploy they describe a source.
    HeronWQFpga* personality = getPersonality(status);
    nZQVELD000::tUserBuffer coefficients(caller, in.coefficientsAddress, in.coefficientsSize,
                                         status);
    if (personality != nullptr) {
        // Since the state is a mask bit, callers must test it for non-zero and not compare it with
        // 1: with a committed mask of 3, channel 0 reads 1 and channel 1 reads 2.
        personality->readEqualizationSettings(in.channel, out.enableState, coefficients, status);
    }
}

void HeronDeviceMethods::readCalFpgaSettings(const tEventDescriptor&,
                                             const readCalFpgaSettings_Input&,
                                             readCalFpgaSettings_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        zqheronktypes::CalFpgaSettings settings{};
        personality->readCalFpgaSettings(settings, status);
        packRecord(settings, out.settings);
    }
}

void HeronDeviceMethods::readDatapathPipelineDelay(const tEventDescriptor&,
                                                   const readDatapathPipelineDelay_Input&,
                                                   readDatapathPipelineDelay_Output& out,
                                                   tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        // Written by the personality directly into the output record, with no local copy in
        // between; if the personality does nothing, this body leaves the field as it came in.
        personality->readDatapathPipelineDelay(out.pipelineDelay, status);
    }
}

void HeronDeviceMethods::readNumSamplesPerWord(const tEventDescriptor&,
                                               const readNumSamplesPerWord_Input&,
                                               readNumSamplesPerWord_Output& out, tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        personality->readNumSamplesPerWord(out.samplesPerWord, status);
    }
}

void HeronDeviceMethods::fetchAveragerAttributes(const tEventDescriptor&,
                                                 const fetchAveragerAttributes_Input& in,
                                                 fetchAveragerAttributes_Output& out,
                                                 tStatus& status)
{
    if (HeronWQFpga* personality = getPersonality(status)) {
        // The caller's timeout is handed on unchanged. The four results are filled by reference in
        // the order of the arguments, so swapping two of them here would swap results without any
        // error.
        personality->fetchAveragerAttributes(in.timeoutMs, out.firstResult, out.secondResult,
                                             out.thirdResult, out.fourthResult, status);
    }
}

// The settle deadline is slept out once the ADC was found; the filters are reloaded after the
// calibration, so a device without a personality calibrates and then reports -52006.
void HeronDeviceMethods::calibrateAdc(const tEventDescriptor&, const calibrateAdc_Input&,
                                      calibrateAdc_Output&, tStatus& status)
{
    AdcPrimitive* converter = getAdc(status);
    // Without a converter the call ends before the sleep, so a missing ADC is reported at once and
    // the filters are not touched.
    if (converter == nullptr) {
        return;
    }
    // Calibrating before the deadline would measure an analog path that may still be moving after
    // a commit. Only the shared timer is awaited here, not the analog input's own wait that
    // waitUntilSettled adds.
    device_.getSettlingTimer().waitUntilSettled();
    converter->calibrate(status);
    // There is no early return after the calibration: its error stays in status, and that status
    // is passed to the lookups and to the reload.
    HeronWQFpga* personality = getPersonality(status);
    FiltersControl* filters =
        personality == nullptr ? nullptr : personality->getFiltersControl(status);
    // Null either because there is no personality or because it has no filters; in both cases the
    // finished calibration stands and just the reload is left out.
    if (filters != nullptr) {
        filters->reloadFilters(status);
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
