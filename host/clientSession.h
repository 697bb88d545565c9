// The main job's client session: what a user-mode client does with one module, through ioctls on
// the device's file, printing what its user wants to see.
#ifndef ZQ_HOST_CLIENT_SESSION_H
#define ZQ_HOST_CLIENT_SESSION_H

#include <cstdint>

#include "clientKfpSession.h"
#include "tokstub.h"

namespace zqclient {

// Opens the device interface, configures clocking, the ADC and both front ends, commits, reads
// the sensors and the device status, arms a multi-record acquisition and sends a software
// trigger, lists the register maps and reads one, reads the calibration flash, and routes a
// trigger on a second file; with a personality, configures it and streams through its FIFOs;
// closes the file. False when a step failed (each failure is printed).
bool runClientSession(tokstub::Driver& driver, uint64_t interfaceHandle,
                      const KfpPersonality* personality = nullptr);

} // namespace zqclient

#endif
