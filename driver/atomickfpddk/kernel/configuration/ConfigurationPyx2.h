// The PYX2 configuration and timing controller of the bus-interface chip: its power-on
// self-configuration, its control register and its configuration I/O port 2.
#ifndef ZQKFP_CONFIGURATION_PYX2_H
#define ZQKFP_CONFIGURATION_PYX2_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

// A configuration-space address a0..a4.
struct ConfigAddress {
    uint8_t a[5];
};

// I/O port 2 is configuration address {0, 2, 0, 0, 0} on port 0.
constexpr ConfigAddress kIoPort2Address = {{0, 2, 0, 0, 0}};
constexpr uint32_t kIoPort2Port = 0;

class ConfigurationPyx2 {
public:
    // Register offsets in the bridge window.
    enum : uint32_t {
        kRegPoscStatus = 0x58,
        kRegControl = 0xA4,
        kRegIoPortConfig = 0x604,
        kRegIoPortRouting = 0x680,
        kRegConfigCommand = 0x688,
        kRegConfigData = 0x68C,
    };

    // Touches no hardware.
    explicit ConfigurationPyx2(IoAccessorMappedLittleEndian& bridge);
    // Also waits for the POSC and initialises the control register.
    ConfigurationPyx2(IoAccessorMappedLittleEndian& bridge, nZQVELDS100::tStatus& status);
    ConfigurationPyx2(const ConfigurationPyx2&) = delete;
    ConfigurationPyx2& operator=(const ConfigurationPyx2&) = delete;

    virtual void disableIoPort2(nZQVELDS100::tStatus& status);
    virtual uint32_t enableIoPort2(nZQVELDS100::tStatus& status);
    virtual void initializeControl(nZQVELDS100::tStatus& status);
    virtual void waitForPosc(nZQVELDS100::tStatus& status);

    void writeConfig(const ConfigAddress& address, uint32_t port, uint32_t data,
                     nZQVELDS100::tStatus& status);
    uint32_t readConfig(const ConfigAddress& address, uint32_t port, nZQVELDS100::tStatus& status);
    void configureIoPort2(int32_t a, bool b, bool overwrite, uint32_t value,
                          nZQVELDS100::tStatus& status);

    // The command word of a configuration-space access (operation 1 write, 2 read).
    static uint32_t commandWord(const ConfigAddress& address, uint32_t port, uint32_t operation);

protected:
    IoAccessorMappedLittleEndian& bridge() { return bridge_; }
    // Reads port 2's status until (value & 0xF1) is expected, for at most the handshake limit.
    // Without yielding when yieldBetweenReads is false. False when it never got there.
    bool waitForIoPort2Status(uint32_t expected, bool yieldBetweenReads,
                              nZQVELDS100::tStatus& status);

private:
    IoAccessorMappedLittleEndian& bridge_;
};

} // namespace zqkfp

#endif
