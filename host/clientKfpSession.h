// The client's FPGA-kit steps: a personality configured through the FPGA-session methods and a
// buffer streamed both ways through its two FIFOs.
#ifndef ZQ_HOST_CLIENT_KFP_SESSION_H
#define ZQ_HOST_CLIENT_KFP_SESSION_H

#include <cstdint>
#include <functional>
#include <vector>

#include "deviceFile.h"

namespace zqclient {

// Where the client's personality has its interrupt block and its two FIFOs' registers.
constexpr uint32_t kKfpIrqBase = 0x3000;
constexpr uint32_t kKfpToHostRegisters = 0x3100;
constexpr uint32_t kKfpFromHostRegisters = 0x3200;

// What the client knows of its personality: the image, the signature it reads back, the byte
// the FPGA sends at each position toward the host and what it took in from the host. The
// harness's module moves the FIFOs' data and delivers its interrupts from load on.
struct KfpPersonality {
    std::function<void()> load;
    std::vector<uint8_t> image;
    uint32_t signature[4];
    std::function<uint8_t(uint64_t position)> sentByFpga;
    std::function<std::vector<uint8_t>()> receivedByFpga;
};

// Configures the personality, streams, then releases it with a reset; false when a step failed
// or a byte differs (each printed).
bool streamThroughPersonality(DeviceFile& file, const KfpPersonality& personality);

} // namespace zqclient

#endif
