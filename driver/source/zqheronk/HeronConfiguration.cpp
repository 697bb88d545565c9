/*
 * Switches I/O port 2 back on by a configuration write and a wait on its status, then routes it
 * through the bridge and reads BAR 0 back.
 */
#include "source/zqheronk/HeronConfiguration.h"

#include "atomickfpddk/kernel/shared/HardwareWait.h"

namespace zqheronk {

namespace {

// The FPGA's register block in BAR 0.
constexpr uint32_t kFpgaBlockOffset = 0x80000;

} // namespace

uint32_t HeronConfiguration::enableIoPort2(nZQVELDS100::tStatus& status)
{
    writeConfig(zqkfp::kIoPort2Address, zqkfp::kIoPort2Port, 6, status);
    if (!waitForIoPort2Status(0xF0, true, status)) {
        ZQ_SET_CODE(status, zqkfp::kStatusHardwareFault);
    }
    const zqkfp::ConfigAddress& port2 = zqkfp::kIoPort2Address;
    // Elements 1 to 4 land at bits 8, 11, 14 and 17: 1, 2, 3, 4 give 0x8D100.
    uint32_t route =
        static_cast<uint32_t>(port2.a[1]) << 8 | static_cast<uint32_t>(port2.a[2]) << 11 |
        static_cast<uint32_t>(port2.a[3]) << 14 | static_cast<uint32_t>(port2.a[4]) << 17;
    bridge().write32(kRegIoPortRouting, route | 1u << 20, status);
    bridge().write32(kRegIoPortRouting, route | 3u << 20, status);
    return bridge().read32(kFpgaBlockOffset, status);
}

} // namespace zqheronk
