// The module's PCI configuration space: its identity, its capability list (power management,
// MSI, PCI Express) and the PCI Express link, with switches for the faults a driver must survive.
#ifndef ZQ_SIM_CONFIGSPACE_H
#define ZQ_SIM_CONFIGSPACE_H

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "tokstub.h"

namespace sim {

struct ConfigWrite {
    uint32_t offset;
    unsigned width;
    uint32_t value;
};

class ConfigSpace : public tokstub::PciFunction {
public:
    static constexpr uint32_t kSize = 4096;
    static constexpr uint32_t kPowerManagement = 0x40;
    static constexpr uint32_t kMsi = 0x50;
    static constexpr uint32_t kPciExpress = 0x60;

    ConfigSpace();

    void setIdentity(uint16_t vendor, uint16_t device, uint16_t subsystemVendor, uint16_t subsystem,
                     uint8_t revision);
    // Link capabilities and status of the PCI Express capability (speed codes, lane counts).
    void setLink(uint8_t maxSpeed, uint8_t maxWidth, uint8_t speed, uint8_t width);

    // Faults.
    void setPciExpress(bool present);          // without it the function is plain PCI
    void setCapabilityList(bool present);      // Status bit 4
    void setCyclicCapabilityList(bool cyclic); // the last entry points back to the first
    void failReadsAt(uint32_t offset);         // every read that covers this byte fails
    void failAllReads(bool fail);

    // Raw access for tests that shape their own list.
    void poke(uint32_t offset, unsigned width, uint32_t value);
    uint32_t peek(uint32_t offset, unsigned width) const;

    std::vector<ConfigWrite> writes() const;

    int32_t configRead(uint32_t offset, unsigned width, uint32_t& value) override;
    int32_t configWrite(uint32_t offset, unsigned width, uint32_t value) override;

private:
    void rebuild();
    void store(uint32_t offset, unsigned width, uint32_t value);

    mutable std::mutex lock_;
    std::vector<uint8_t> bytes_;
    uint16_t vendor_ = 0x1E5C;
    uint16_t device_ = 0xB2D7;
    uint16_t subsystemVendor_ = 0x1E5C;
    uint16_t subsystem_ = 0x6C42;
    uint8_t revision_ = 1;
    uint8_t maxSpeed_ = 2;
    uint8_t maxWidth_ = 4;
    uint8_t speed_ = 2;
    uint8_t width_ = 4;
    bool pciExpress_ = true;
    bool capabilityList_ = true;
    bool cyclic_ = false;
    bool failAll_ = false;
    std::set<uint32_t> failing_;
    std::vector<ConfigWrite> writes_;
};

} // namespace sim

#endif
