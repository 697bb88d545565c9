// The client session of the main job: every step is one method of the device interface.
#include "clientSession.h"

#include <cstdio>

#include "clientSteps.h"
#include "deviceFile.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "source/zqheronk/heronPrimitives/ClockingSettings.h"
#include "source/zqheronk/heronPrimitives/adc/AdcSettings.h"
#include "source/zqheronk/heronPrimitives/afe/AfeSettings.h"
#include "zqpardacq/Records.h"

namespace zqclient {

namespace {

namespace methods = zqheronk::methods;

// Overlays a typed settings record on the raw bytes of a method's input record. The sizes must be
// equal, so a record that grows or shrinks on one side alone stops the build here and never
// reaches the driver.
template <typename tRecord, typename tBlock> void copyInto(const tRecord& record, tBlock& block)
{
    static_assert(sizeof(record) == sizeof(block.bytes));
    std::memcpy(block.bytes, &record, sizeof(record));
}

// Unlike copyInto, this accepts different sizes and copies the smaller of the two. With a 40-byte
// record and a 32-byte block, the last 8 bytes keep what the empty braces gave them; with a larger
// block, its tail is ignored.
template <typename tRecord, typename tBlock> tRecord copyFrom(const tBlock& block)
{
    tRecord record{};
    std::memcpy(&record, block.bytes,
                sizeof(block.bytes) < sizeof(record) ? sizeof(block.bytes) : sizeof(record));
    return record;
}

// Clocking, the ADC and both front ends deployed, then one commit writes them all.
void configure(DeviceFile& file, Steps& steps)
{
    std::printf("  configuring\n");
    // One variable serves the whole function. Each call overwrites it, so a step must be checked
    // before the next call is made.
    int32_t tok = 0;

    zqheronktypes::ClockingSettings clocking{};
    clocking.referenceDacCode = 0x8000;
    clocking.referenceSource = 0;
    // The whole record is copied to the driver, so the braces give the fields not set below a
    // defined value.
    methods::deployClockingSettings_Input clockingIn{};
    copyInto(clocking, clockingIn.settings);
    // The output type has to be named because it cannot be deduced; its size is also the output
    // size sent in the request header.
    auto clockingOut = file.call<methods::deployClockingSettings_Output>(
        methods::kCode_deployClockingSettings, clockingIn, &tok);
    // The TOK code is judged before the status, because after a refusal the output may still hold
    // its 0xEE preset. A failure is recorded in steps but does not end the function, and a
    // positive status is only a warning, so the line below is still printed.
    if (steps.check("deploy clocking", tok, clockingOut.status)) {
        std::printf("    clocking: internal reference, reference DAC code 0x%04X\n",
                    clocking.referenceDacCode);
    }

    zqheronktypes::AdcSettings adc{};
    adc.mode = 0;
    adc.flag = 1;
    adc.core0 = {0, 0, 256};
    adc.core1 = {0, 0, 256};
    methods::deployAdcSettings_Input adcIn{};
    copyInto(adc, adcIn.settings);
    auto adcOut =
        file.call<methods::deployAdcSettings_Output>(methods::kCode_deployAdcSettings, adcIn, &tok);
    if (steps.check("deploy ADC", tok, adcOut.status)) {
        // Only core 0 is read for this line. The words about both cores hold because core 1 was
        // given the same 256 above, and "flag on" is fixed text, so changing either setting means
        // changing the message.
        std::printf("    ADC: mode %u, flag on, full scale %u on both cores\n", adc.mode,
                    adc.core0.fullScale);
    }

    // The settings record carries no channel number; the input record beside it does. Both are
    // built afresh in each pass, so nothing carries over from front end 0 to front end 1.
    for (uint32_t channel = 0; channel < 2; ++channel) {
        zqheronktypes::AfeChannelSettings frontEnd{};
        frontEnd.kestrelBit4 = 1;
        frontEnd.kestrelBits21to11 = 1024;
        frontEnd.kestrelBits10to7 = 7;
        frontEnd.offsetDac = 0x8000;
        frontEnd.gain = 1;
        methods::deployAfeChannelSettings_Input frontEndIn{};
        frontEndIn.channel = channel;
        copyInto(frontEnd, frontEndIn.settings);
        auto frontEndOut = file.call<methods::deployAfeChannelSettings_Output>(
            methods::kCode_deployAfeChannelSettings, frontEndIn, &tok);
        if (steps.check("deploy front end", tok, frontEndOut.status)) {
            std::printf("    front end %u: input on, gain code %u, offset DAC 0x%04X\n", channel,
                        frontEnd.gain, frontEnd.offsetDac);
        }
    }

    // This must follow the deploy calls, which do not write the settings by themselves. The call
    // without an input record sends a single zero status.
    auto committed = file.call<methods::commit_Output>(methods::kCode_commit, &tok);
    if (steps.check("commit", tok, committed.status)) {
        std::printf("    committed\n");
    }
    // The wait comes after the commit because only then have the new front-end settings been
    // written.
    auto settled =
        file.call<methods::waitUntilSettled_Output>(methods::kCode_waitUntilSettled, &tok);
    if (steps.check("wait until settled", tok, settled.status)) {
        std::printf("    analog front end settled\n");
    }

    // The values come back from the driver instead of from the local adc record, so the line below
    // also tells the truth when the deployment or the commit failed.
    auto readBack =
        file.call<methods::readAdcSettings_Output>(methods::kCode_readAdcSettings, &tok);
    if (steps.check("read ADC settings", tok, readBack.status)) {
        auto settings = copyFrom<zqheronktypes::AdcSettings>(readBack.settings);
        std::printf("    ADC as committed: mode %u, flag %u, full scale %u / %u\n", settings.mode,
                    settings.flag, settings.core0.fullScale, settings.core1.fullScale);
    }
}

// Sensors, the device-status bytes, the self-test and the identity of the module.
void readHealth(DeviceFile& file, Steps& steps)
{
    std::printf("  health\n");
    int32_t tok = 0;
    // The position of a name is the sensor number sent to the driver. A new sensor needs a name at
    // its own index and a higher loop bound.
    static const char* const kTemperatures[] = {"FPGA", "DRAM", "calibration circuit", "front end",
                                                "board"};
    for (uint8_t sensor = 0; sensor < 5; ++sensor) {
        methods::readTempSensor_Input in{sensor, 0};
        auto out =
            file.call<methods::readTempSensor_Output>(methods::kCode_readTempSensor, in, &tok);
        // A zero divisor skips the line without counting as a failure, since check has already
        // accepted the call. Otherwise the cast keeps the fraction: a value of 12160 with a
        // divisor of 256 prints 47.50.
        if (steps.check("read temperature", tok, out.status) && out.divisor != 0) {
            std::printf("    temperature of the %s: %.2f degrees C\n", kTemperatures[sensor],
                        double(out.value) / out.divisor);
        }
    }
    static const char* const kRails[] = {"12 V", "3.3 V", "VccInt"};
    // Works like the temperatures, with three decimals: a value of 1500 with a divisor of 1000
    // prints 1.500 W.
    for (uint8_t sensor = 0; sensor < 3; ++sensor) {
        methods::readPowerSensor_Input in{sensor, 0};
        auto out =
            file.call<methods::readPowerSensor_Output>(methods::kCode_readPowerSensor, in, &tok);
        if (steps.check("read power", tok, out.status) && out.divisor != 0) {
            std::printf("    power of the %s rail: %.3f W\n", kRails[sensor],
                        double(out.value) / out.divisor);
        }
    }

    auto status =
        file.call<methods::checkDeviceStatus_Output>(methods::kCode_checkDeviceStatus, &tok);
    if (steps.check("check device status", tok, status.status)) {
        static const char* const kBytes[] = {"board fault", "clock busy", "ADC interface error",
                                             "I2C error", "front end not ready"};
        std::printf("    device status:");
        // The bytes are shown as plain numbers and do not affect the session's result; only the
        // method's status does. The first four are followed by a comma and the fifth by the line
        // end.
        for (int i = 0; i < 5; ++i) {
            std::printf(" %s %u%s", kBytes[i], status.statusBytes[i], i < 4 ? "," : "\n");
        }
    }
    auto selfTest = file.call<methods::selfTest_Output>(methods::kCode_selfTest, &tok);
    // A refused call gives no verdict, so this line needs a TOK code of 0. It comes before check,
    // which prints nothing for a status of 0.
    if (tok == 0) {
        std::printf("    self-test: %s\n", selfTest.status == 0 ? "passed" : "FAILED");
    }
    steps.check("self-test", tok, selfTest.status);

    auto date =
        file.call<methods::readCpldRevisionDate_Output>(methods::kCode_readCpldRevisionDate, &tok);
    if (steps.check("read CPLD revision date", tok, date.status)) {
        // The fields are printed as hexadecimal digits: a year field of 0x2021 reads 2021, where
        // decimal output would show 8225.
        std::printf("    CPLD revision of %04X-%02X-%02X, %02X h\n", date.year, date.month,
                    date.day, date.hour);
    }
    auto revision =
        file.call<methods::readHardwareRevision_Output>(methods::kCode_readHardwareRevision, &tok);
    if (steps.check("read hardware revision", tok, revision.status)) {
        std::printf("    hardware revision %u\n", revision.hardwareRevision);
    }
}

// The acquisition component made, committed and started; then a software trigger.
void acquire(DeviceFile& file, Steps& steps)
{
    std::printf("  multi-record acquisition\n");
    int32_t tok = 0;
    methods::mra_initialize_Input init{0, 0};
    auto initialized =
        file.call<methods::mra_initialize_Output>(methods::kCode_mra_initialize, init, &tok);
    // The remaining steps work on the component made here, so this is the one failure that leaves
    // the function early. It is already recorded in steps, and the session goes on with its next
    // group.
    if (!steps.check("initialize", tok, initialized.status)) {
        return;
    }
    methods::mra_getTraits_Input traitsIn{0, 0};
    auto traits =
        file.call<methods::mra_getTraits_Output>(methods::kCode_mra_getTraits, traitsIn, &tok);
    // The traits are only shown; nothing below uses them, so a failure here does not stop the
    // acquisition.
    if (steps.check("get traits", tok, traits.status)) {
        auto values = copyFrom<zqpardacq::Traits>(traits.traits);
        std::printf("    memory of %llu bytes, fetch width %u bits\n",
                    static_cast<unsigned long long>(values.memorySize), values.fetchWidthBits);
    }
    methods::mra_commit_Input commitIn{0, 1};
    auto committed =
        file.call<methods::mra_commit_Output>(methods::kCode_mra_commit, commitIn, &tok);
    steps.check("commit", tok, committed.status);
    auto initiated = file.call<methods::mra_initiate_Output>(methods::kCode_mra_initiate, &tok);
    if (steps.check("initiate", tok, initiated.status)) {
        std::printf("    acquisition armed\n");
    }

    // The trigger follows the initiate call so that an armed acquisition is there to receive it.
    methods::sendSoftwareTrigger_Input trigger{0, 0};
    auto sent = file.call<methods::sendSoftwareTrigger_Output>(methods::kCode_sendSoftwareTrigger,
                                                               trigger, &tok);
    if (steps.check("send software trigger", tok, sent.status)) {
        std::printf("    software trigger 0 sent\n");
    }
    // This is a single look at the state, not a wait, so "busy" is an ordinary answer and no
    // failure.
    auto idle = file.call<methods::mra_getAcquisitionStateMachineIdle_Output>(
        methods::kCode_mra_getAcquisitionStateMachineIdle, &tok);
    if (steps.check("read state machine", tok, idle.status)) {
        std::printf("    acquisition state machine %s\n", idle.idle != 0 ? "idle" : "busy");
    }
    // An overflow is printed but leaves the session's result alone; only a failed call counts.
    auto overflow = file.call<methods::mra_checkWriteOverflow_Output>(
        methods::kCode_mra_checkWriteOverflow, &tok);
    if (steps.check("check write overflow", tok, overflow.status)) {
        std::printf("    write overflow: %s\n", overflow.writeOverflow != 0 ? "yes" : "no");
    }
}

} // namespace

// After a successful open, every group of steps runs even when an earlier one failed, so one run
// shows as many problems as it can. The result is gathered at the end.
bool runClientSession(tokstub::Driver& driver, uint64_t interfaceHandle,
                      const KfpPersonality* personality)
{
    // The constructor opens the file and the destructor closes it.
    DeviceFile file(driver, interfaceHandle);
    // On this path the destructor has nothing to close, because close acts only when the open
    // returned 0.
    if (file.openCode() != 0) {
        std::printf("  opening the device file failed with TOK code %d\n", file.openCode());
        return false;
    }
    std::printf("  opened the device file\n");
    Steps steps;
    int32_t tok = 0;
    // The reset stands before configure because it rebuilds the primitives that configure then
    // sets up.
    auto reset = file.call<methods::reset_Output>(methods::kCode_reset, &tok);
    if (steps.check("reset", tok, reset.status)) {
        std::printf("  device reset: primitives and personality rebuilt\n");
    }
    configure(file, steps);
    readHealth(file, steps);
    acquire(file, steps);
    readRegisterMaps(file, steps);
    readCalibrationFlash(file, steps);
    // This group gets the driver and the handle instead of the open file, because it opens a file
    // of its own.
    routeATrigger(driver, interfaceHandle, steps);
    // Without a personality the streaming counts as successful and is skipped. Its result is kept
    // apart because the function is not given steps to record a failure in.
    bool streamed = personality == nullptr || streamThroughPersonality(file, *personality);
    // Closing here puts the close before the message. It also clears the file's context, so the
    // destructor does not close a second time.
    file.close();
    std::printf("  closed the device file\n");
    return steps.ok() && streamed;
}

} // namespace zqclient
