// One simulated digitizer module as TOK sees it: a PCI Express function with its configuration
// space, its place in the machine's bridge hierarchy, and BAR 0 with the bus-interface chip (its
// firmware-capability region, interrupt unit and DMA channels). Tests change the model (or switch
// faults on) and attach it.
#ifndef ZQ_SIM_MODULE_H
#define ZQ_SIM_MODULE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "bar/bar0.h"
#include "board/board.h"
#include "businterface/busInterfaceChip.h"
#include "businterface/capabilityRegion.h"
#include "businterface/interruptLine.h"
#include "businterface/serialEeprom.h"
#include "fpga/configurationEngine.h"
#include "fpga/fpgaFabric.h"
#include "fpga/fpgaFifos.h"
#include "fpga/fpgaUserInterrupts.h"
#include "pci/configSpace.h"
#include "tokstub.h"

namespace sim {

enum class Model : uint16_t {
    k7Z10 = 0x6C42,
    k7Z11 = 0x6C41,
    k7Z13 = 0x6CD9,
};

// Where the function sits: its domain and numbers, the bridges above it (and beside it), and
// what the firmware assigned it: BAR 0's bus address and the legacy interrupt line.
struct Placement {
    static constexpr uint64_t kBar0Physical = 0xF8000000;
    static constexpr uint64_t kBar0Stride = 0x1000000; // between the BARs of neighbouring slots
    static constexpr uint32_t kLegacyInterrupt = 16;

    int32_t domain = 0;
    uint8_t bus = 1;
    uint8_t device = 0;
    uint8_t function = 0;
    std::vector<nZQTOK_tPCIBridge> bridges = {{0, 0x1C, 0, 1, 1, 0}};
    uint64_t bar0Physical = kBar0Physical;
    uint32_t legacyInterrupt = kLegacyInterrupt;

    // The n-th module of a chassis (0 is the default placement): a bus, a BAR 0 and a legacy
    // line of its own, below the same bridge.
    static Placement inSlot(unsigned n);
};

class Module {
public:
    static constexpr uint16_t kVendor = 0x1E5C;
    static constexpr uint16_t kDevice = 0xB2D7;
    static constexpr uint8_t kRevision = 1;
    // Where BAR 0 and the legacy line are in the default placement.
    static constexpr uint64_t kBar0Physical = Placement::kBar0Physical;
    static constexpr uint32_t kLegacyInterrupt = Placement::kLegacyInterrupt;

    // What the firmware-capability region holds after construction.
    static constexpr uint32_t kApertureOffset = 0x1000;
    static constexpr unsigned kWindowBits = 8;
    static constexpr uint32_t kSerialNumberAt = 0x40;
    static constexpr uint32_t kGeographicAddressAt = 0x50;
    static constexpr uint32_t kDeviceSpecificAt = 0x60;
    static constexpr uint32_t kGeographicRegister = 0x400; // in the region, through the window
    static constexpr uint32_t kGeographicDescriptor = 0x00040104;
    static constexpr uint64_t kSerialNumber = 0x000000A51C0FFEE5ull;
    static constexpr uint8_t kSlot = 5;
    // Keys 1 to 4 (key 3 is the hardware revision) with values that pass the device's checks.
    static std::vector<uint8_t> defaultDeviceSpecific();

    explicit Module(Model model = Model::k7Z10);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Bar0& bar0() { return bar0_; }
    BusInterfaceChip& chip() { return chip_; }
    // The board-level blocks in BAR 0: FPGA board registers, flash controller, CPLD, and the
    // chips behind the CPLD's SPI master (the model's ADC among them).
    Board& board() { return board_; }
    ConfigSpace& config() { return config_; }
    CapabilityRegion& capabilities() { return capabilities_; }
    // The EEPROM behind the chip's SPI engine, reached through the same window as the
    // capability region while bit 7 of the window control is clear.
    SerialEeprom& eeprom() { return eeprom_; }
    // The bus-interface chip's configuration engine and the FPGA it programs.
    ConfigurationEngine& configuration() { return configuration_; }
    FpgaFabric& fpga() { return fpga_; }
    // The FPGA side of streaming: the DMA FIFOs and user-interrupt block the programmed image
    // names.
    FpgaFifos& fifos() { return fpga_.fifos(); }
    FpgaUserInterrupts& userInterrupts() { return fpga_.userInterrupts(); }
    // The personality's register port at BAR 0 + 0x82000 and the subsystems behind it.
    RegisterPortBlock& registerPort() { return fpga_.registerPort(); }
    // The interrupt line: when automatic, the chip's interrupts reach the driver on the line's
    // own thread through raiseInterrupt().
    InterruptLine& interruptLine() { return line_; }
    Placement& placement() { return placement_; } // change before attach

    // Makes the function known to the stand-in: configuration space, domain, bridges, BAR 0.
    void attach();
    void detach();
    bool attached() const { return attached_; }
    uint64_t pciHandle() const { return pciHandle_; }
    // TOK's record of the function, as the add-device callback receives it.
    nZQTOK_tPCIRecord pciRecord() const;
    // Raises the module's interrupt (its MSI vector when TOK granted one, else its legacy
    // line) and returns once it was delivered: how many services claimed it.
    uint32_t raiseInterrupt();

private:
    Model model_;
    Bar0 bar0_;
    Board board_{bar0_, model_ == Model::k7Z10 ? AdcType::Adc08D500 : AdcType::Adc08D1520};
    ConfigSpace config_;
    SerialEeprom eeprom_{bar0_};
    CapabilityRegion capabilities_;
    BusInterfaceChip chip_;
    FpgaFabric fpga_;
    ConfigurationEngine configuration_;
    Placement placement_;
    std::atomic<bool> attached_{false};
    uint64_t pciHandle_ = 0;
    InterruptLine line_;
};

} // namespace sim

#endif
