// The bus-interface chip's firmware-capability region: a separate image that BAR 0 shows through
// an aperture of 2^n bytes. The window-control register (0xC0) tells where the aperture is and
// how big; the window-select register (0xE0) picks the part of the image it shows.
//
// The aperture is the chip's one window, which the SPI port (the EEPROM) shares: while bit 7 of
// the window control is set (a capability reader sets it for the length of its walk and then
// restores both registers) the window shows the capability image; while it is clear, window
// accesses go to the SPI port, with the select register holding the EEPROM address of the
// window's start. Neither side depends on what the other left in the select register or in the
// SPI engine's configuration.
#ifndef ZQ_SIM_CAPABILITYREGION_H
#define ZQ_SIM_CAPABILITYREGION_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "bar/bar0.h"
#include "businterface/serialEeprom.h"

namespace sim {

class CapabilityRegion {
public:
    static constexpr uint64_t kWindowControl = 0xC0;
    static constexpr uint64_t kWindowSelect = 0xE0;
    static constexpr uint32_t kReadFlag = 0x80;

    // Capability IDs the driver reads.
    static constexpr uint16_t kDeviceSpecific = 1;
    static constexpr uint16_t kSerialNumber = 4;
    static constexpr uint16_t kGeographicAddress = 0x4741;

    explicit CapabilityRegion(Bar0& bar0, uint32_t apertureOffset = 0x1000, unsigned windowBits = 8,
                              size_t imageSize = 0x10000);

    // The chip's configuration: where the aperture lies in BAR 0 and its size exponent. Also
    // resets both window registers to what the chip shows after reset.
    void setWindow(uint32_t apertureOffset, unsigned windowBits);
    // Overrides what the window-control register reads as (a chip that reports nonsense).
    void setWindowControlValue(uint32_t value);
    void resize(size_t imageSize);

    // The image.
    void clear();
    void write32(uint32_t offset, uint32_t value);
    void write16(uint32_t offset, uint16_t value);
    void write8(uint32_t offset, uint8_t value);
    void writeBytes(uint32_t offset, const std::vector<uint8_t>& bytes);

    // List building. A header is ID << 16 | next offset bits | link type.
    static uint32_t header(uint16_t id, uint32_t next, unsigned linkType)
    {
        return (uint32_t(id) << 16) | (next & 0xFFFC) | (linkType & 3);
    }
    // P at offset 12, the list descriptor at P and the first capability's offset at 20 (or 16).
    void setListHead(uint32_t descriptorOffset, uint32_t firstCapability,
                     bool firstAtTwenty = true);
    void addSerialNumber(uint32_t at, uint64_t serial, uint32_t next, unsigned linkType = 0);
    void addGeographicAddress(uint32_t at, uint32_t registerAddress, uint32_t descriptor,
                              uint32_t next, unsigned linkType = 0);
    void addDeviceSpecific(uint32_t at, const std::vector<uint8_t>& data, uint32_t next,
                           unsigned linkType = 0);

    // What the window shows while bit 7 of the window control is clear (null: the image).
    void setSpiPort(SerialEeprom* port);

    // Fault: every read of the image through the aperture returns all ones (the chip does not
    // answer).
    void failReads(bool fail);

    // What the driver left and did.
    uint32_t windowControl() const;
    uint32_t windowSelect() const;
    std::vector<uint32_t> selectWrites() const;
    uint64_t unflaggedReads() const; // aperture reads while bit 7 of the control was clear
                                     // (they reach the SPI port when there is one)
    uint64_t apertureReads() const;

private:
    uint64_t readAperture(uint64_t offset, unsigned width);
    void writeAperture(uint64_t offset, unsigned width, uint64_t value);
    void installHandlers();

    Bar0& bar0_;
    mutable std::mutex lock_;
    std::vector<uint8_t> image_;
    uint32_t apertureOffset_;
    unsigned windowBits_;
    bool installed_ = false;
    uint64_t installedOffset_ = 0;
    uint32_t control_ = 0;
    uint32_t select_ = 0;
    std::vector<uint32_t> selectWrites_;
    uint64_t unflaggedReads_ = 0;
    uint64_t apertureReads_ = 0;
    bool failReads_ = false;
    SerialEeprom* spiPort_ = nullptr;
};

} // namespace sim

#endif
