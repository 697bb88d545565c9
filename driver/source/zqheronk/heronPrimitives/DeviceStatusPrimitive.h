// The five device-status bytes the self-test and device-status methods report: the board's
// fault bit, the clock apply busy bit, the ADC interface error, an I2C error of the sensor
// engine and the front end not ready. Reads through the primitives that own the registers.
#ifndef ZQHERONK_HERONPRIMITIVES_DEVICESTATUSPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_DEVICESTATUSPRIMITIVE_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

class AdcPrimitive;
class AfeAiPrimitive;
class ClockingPrimitive;
class HeronDeviceMonitor;

struct DeviceStatusBytes {
    enum : uint32_t {
        kBoardFault = 0,    // board status bit 0
        kClockBusy = 1,     // CPLD clock status bit 0
        kAdcInterface = 2,  // ADC interface status bit 0
        kI2cError = 3,      // sensor engine error bits 15:8 not all zero
        kFrontEndNotOk = 4, // CPLD front-end status bit 0 clear
        kCount = 5,
    };
    uint8_t value[kCount];
};

class DeviceStatusPrimitive {
public:
    // Borrows all four from the primitives container.
    DeviceStatusPrimitive(AfeAiPrimitive* analogInput, AdcPrimitive* adc,
                          ClockingPrimitive* clocking, HeronDeviceMonitor* monitor);
    virtual ~DeviceStatusPrimitive() {}
    DeviceStatusPrimitive(const DeviceStatusPrimitive&) = delete;
    DeviceStatusPrimitive& operator=(const DeviceStatusPrimitive&) = delete;

    // Reads the five bytes in order, keeps and returns them. With an error already in the
    // status nothing is read and the bytes of the last check come back. A failing read leaves
    // its error: the later reads then do nothing.
    DeviceStatusBytes checkStatus(nZQVELDS100::tStatus& status);

private:
    AfeAiPrimitive* analogInput_; // not owned
    AdcPrimitive* adc_;           // not owned
    ClockingPrimitive* clocking_; // not owned
    HeronDeviceMonitor* monitor_; // not owned
    DeviceStatusBytes last_;
};

} // namespace zqheronk

#endif
