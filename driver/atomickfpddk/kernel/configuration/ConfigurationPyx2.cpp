/*
 * Reaches the controller's configuration space through a command and data register pair in the
 * bridge window, and builds the handling of I/O port 2 on that. A write puts down the data and
 * then the command; a read issues the command, polls for its completion bit and then fetches the
 * data. Port 2 is switched by writing its configuration word and re-reading it until the status
 * bits match. Polls are bounded by a time limit, and failures travel in the caller's status, which
 * also ends the loops early once it is fatal.
 */
#include "atomickfpddk/kernel/configuration/ConfigurationPyx2.h"

#include "atomickfpddk/kernel/shared/HardwareWait.h"
#include "tok.h"
#include "zqveld/quarks/debug.h"

namespace zqkfp {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr const char kSource[] = "kernel/configuration/ConfigurationPyx2";
// Each wait has its own place, so the recorded fault tells which one ran out although the code is
// the same.
constexpr tSourcePlace kConfigReadTimedOut{kSource, 86};
constexpr tSourcePlace kIoPort2DisableTimedOut{kSource, 131};
constexpr tSourcePlace kIoPort2EnableTimedOut{kSource, 185};
constexpr tSourcePlace kPoscTimedOut{kSource, 255};

constexpr uint32_t kOperationWrite = 1;
constexpr uint32_t kOperationRead = 2;
constexpr uint32_t kReadComplete = 1u << 2;
constexpr uint32_t kIoPort2StatusMask = 0xF1;
constexpr uint32_t kIoPort2Disabled = 0x01;
constexpr uint32_t kIoPort2Enabled = 0xF0;

void reportHardwareFault(tStatus& status, const char* what, const tSourcePlace& place)
{
    // A wait also ends when an earlier access failed; the message is then left out, since the
    // cause was not a timeout.
    if (status.isNotFatal()) {
        ZQ_PRINT_LEVEL(kZqxdbgLevelError, "Error %d (StatusCode::HardwareFault): %s",
                       static_cast<int32_t>(kStatusHardwareFault), what);
    }
    ZQ_SET_CODE_AT(status, kStatusHardwareFault, place);
}

} // namespace

ConfigurationPyx2::ConfigurationPyx2(IoAccessorMappedLittleEndian& bridge) : bridge_(bridge) {}

ConfigurationPyx2::ConfigurationPyx2(IoAccessorMappedLittleEndian& bridge, tStatus& status)
    : bridge_(bridge)
{
    // Virtual calls made during construction reach this class's own versions, so a subclass's
    // override is not used here. The control register is touched only after the wait for the POSC.
    waitForPosc(status);
    initializeControl(status);
}

// Port 2's address {0, 2, 0, 0, 0} on port 0 gives 2 << 8 | 1 = 0x201 for a write and 0x202 for a
// read. A field that is too large spills into its neighbour.
uint32_t ConfigurationPyx2::commandWord(const ConfigAddress& address, uint32_t port,
                                        uint32_t operation)
{
    // The fields are shifted without masking, as the controller expects them.
    return port << 24 | static_cast<uint32_t>(address.a[0]) << 20 |
           static_cast<uint32_t>(address.a[4]) << 17 | static_cast<uint32_t>(address.a[3]) << 14 |
           static_cast<uint32_t>(address.a[2]) << 11 | static_cast<uint32_t>(address.a[1]) << 8 |
           operation;
}

void ConfigurationPyx2::writeConfig(const ConfigAddress& address, uint32_t port, uint32_t data,
                                    tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The data must be in place before the command, which starts the access.
    bridge_.write32(kRegConfigData, data, status);
    bridge_.write32(kRegConfigCommand, commandWord(address, port, kOperationWrite), status);
}

uint32_t ConfigurationPyx2::readConfig(const ConfigAddress& address, uint32_t port, tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    bridge_.write32(kRegConfigCommand, commandWord(address, port, kOperationRead), status);
    nZQVELD000::tPollTimeout wait = startHardwareWait(kHandshakeLimitMs);
    while ((bridge_.read32(kRegConfigCommand, status) & kReadComplete) == 0 &&
           status.isNotFatal() && !wait.expired()) {
    }
    // Read once more after the loop, so a completion that came just as the time ran out still
    // counts.
    uint32_t command = bridge_.read32(kRegConfigCommand, status);
    if ((command & kReadComplete) != 0 && status.isNotFatal()) {
        return bridge_.read32(kRegConfigData, status);
    }
    reportHardwareFault(status, "timed out reading PYX2 config", kConfigReadTimedOut);
    // Zero is also a possible register value, so a caller must look at the status to tell a
    // failure.
    return 0;
}

void ConfigurationPyx2::waitForPosc(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tPollTimeout wait = startHardwareWait(kPoscLimitMs);
    // The POSC is finished when the low two bits read exactly 2; the other bits are ignored.
    while ((bridge_.read32(kRegPoscStatus, status) & 3u) != 2u && status.isNotFatal() &&
           !wait.expired()) {
        nZQTOK200_yield();
    }
    if ((bridge_.read32(kRegPoscStatus, status) & 3u) == 2u) {
        return;
    }
    reportHardwareFault(status, "timed out waiting for the POSC to finish", kPoscTimedOut);
}

void ConfigurationPyx2::initializeControl(tStatus& status)
{
    uint32_t control = bridge_.read32(kRegControl, status);
    // Sets bits 31, 15 and 14 and keeps the rest as read.
    bridge_.write32(kRegControl, control | 0x8000C000u, status);
}

bool ConfigurationPyx2::waitForIoPort2Status(uint32_t expected, bool yieldBetweenReads,
                                             tStatus& status)
{
    nZQVELD000::tPollTimeout wait = startHardwareWait(kHandshakeLimitMs);
    while ((readConfig(kIoPort2Address, kIoPort2Port, status) & kIoPort2StatusMask) != expected &&
           status.isNotFatal() && !wait.expired()) {
        if (yieldBetweenReads) {
            nZQTOK200_yield();
        }
    }
    // A failed read yields 0, which matches neither the disabled value 0x01 nor the enabled value
    // 0xF0, so it cannot pass for success.
    return (readConfig(kIoPort2Address, kIoPort2Port, status) & kIoPort2StatusMask) == expected;
}

void ConfigurationPyx2::disableIoPort2(tStatus& status)
{
    writeConfig(kIoPort2Address, kIoPort2Port, 1, status);
    if (!waitForIoPort2Status(kIoPort2Disabled, false, status)) {
        reportHardwareFault(status, "timed out disabling IOPort 2", kIoPort2DisableTimedOut);
    }
}

// The result is 0 even on failure; the outcome is in the status. The arguments make the
// configuration word 4 | 2 = 6, the port setting 3 << 4 = 0x30 and the routing word 3 << 20 | 2 <<
// 8 = 0x300200.
uint32_t ConfigurationPyx2::enableIoPort2(tStatus& status)
{
    configureIoPort2(1, true, true, 3, status);
    return 0;
}

void ConfigurationPyx2::configureIoPort2(int32_t a, bool b, bool overwrite, uint32_t value,
                                         tStatus& status)
{
    writeConfig(kIoPort2Address, kIoPort2Port, (a == 1 ? 4u : 0u) | (b ? 2u : 0u), status);
    if (!waitForIoPort2Status(kIoPort2Enabled, false, status)) {
        reportHardwareFault(status, "timed out enabling IOPort2", kIoPort2EnableTimedOut);
    }
    // Without overwrite, only bits 4 to 7 are replaced and the others survive. The value is not
    // masked, so one above 15 would run into the bits above.
    uint32_t config = overwrite ? 0 : (bridge_.read32(kRegIoPortConfig, status) & ~0xF0u);
    bridge_.write32(kRegIoPortConfig, config | value << 4, status);
    const ConfigAddress& port2 = kIoPort2Address;
    bridge_.write32(kRegIoPortRouting,
                    static_cast<uint32_t>(port2.a[4]) << 17 | value << 20 |
                        static_cast<uint32_t>(port2.a[3]) << 14 |
                        static_cast<uint32_t>(port2.a[2]) << 11 |
                        static_cast<uint32_t>(port2.a[1]) << 8,
                    status);
}

} // namespace zqkfp
