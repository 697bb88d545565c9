// The steps of the main job's client session: how each outcome is printed, and the groups of
// steps kept in files of their own.
#ifndef ZQ_HOST_CLIENT_STEPS_H
#define ZQ_HOST_CLIENT_STEPS_H

#include <cstdint>
#include <cstdio>

#include "deviceFile.h"
#include "tokstub.h"

namespace zqclient {

// Prints a step's outcome; false when the framing refused the call or the method failed.
class Steps {
public:
    bool check(const char* step, int32_t tokCode, int32_t status)
    {
        if (tokCode != 0) {
            std::printf("    %s: refused by the driver (TOK code %d)\n", step, tokCode);
            ok_ = false;
        } else if (status < 0) {
            std::printf("    %s: failed with status %d\n", step, status);
            ok_ = false;
        } else if (status > 0) {
            std::printf("    %s: done, with warning %d\n", step, status);
        }
        return tokCode == 0 && status >= 0;
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
};

// The register maps by name, and one register of the clock chip read through its map.
void readRegisterMaps(DeviceFile& file, Steps& steps);
// The calibration flash window's size and its first bytes.
void readCalibrationFlash(DeviceFile& file, Steps& steps);
// A trigger route calculated, reserved, programmed and released on a file of its own: routing
// binds to the files opened after the personality was built.
void routeATrigger(tokstub::Driver& driver, uint64_t interfaceHandle, Steps& steps);

} // namespace zqclient

#endif
