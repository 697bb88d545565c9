/*
 * Emulates a window-control register, a window-select register and an aperture in BAR 0 that shows
 * either a byte image or a serial EEPROM port. setWindow fixes the aperture's place and size and
 * registers its address range; after that, each access to the range is routed by bit 7 of the
 * control value. The write and add functions build a capability list in the image, which aperture
 * reads then serve. lock_ guards the registers, the image and the counters, and is released before
 * the port is called.
 */
#include "businterface/capabilityRegion.h"
#include "trace.h"

#include <algorithm>

namespace sim {

CapabilityRegion::CapabilityRegion(Bar0& bar0, uint32_t apertureOffset, unsigned windowBits,
                                   size_t imageSize)
    : bar0_(bar0), image_(imageSize, 0), apertureOffset_(apertureOffset), windowBits_(windowBits)
{
    setWindow(apertureOffset, windowBits);
    bar0_.onRead(kWindowControl, [this](uint64_t, unsigned) {
        std::lock_guard<std::mutex> guard(lock_);
        return uint64_t(control_);
    });
    // A write changes only the value read back and, through bit 7, the routing of accesses. The
    // aperture stays where setWindow put it.
    bar0_.onWrite(kWindowControl, [this](uint64_t, unsigned, uint64_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        control_ = static_cast<uint32_t>(value);
    });
    bar0_.onRead(kWindowSelect, [this](uint64_t, unsigned) {
        std::lock_guard<std::mutex> guard(lock_);
        return uint64_t(select_);
    });
    bar0_.onWrite(kWindowSelect, [this](uint64_t, unsigned, uint64_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        select_ = static_cast<uint32_t>(value);
        if (tracing()) {
            selectWrites_.push_back(select_);
        }
    });
}

// The low 8 bits of the offset are dropped because the control word carries the size exponent
// there: 0x1000 with 8 bits gives 0x1008. The exponent is at most 31, so bit 7 starts out clear.
void CapabilityRegion::setWindow(uint32_t apertureOffset, unsigned windowBits)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        apertureOffset_ = apertureOffset & ~0xFFu;
        windowBits_ = windowBits & 31;
        control_ = apertureOffset_ | windowBits_;
        select_ = 0;
    }
    // Called after the block has released lock_, since installHandlers takes the same
    // non-recursive mutex.
    installHandlers();
}

void CapabilityRegion::setWindowControlValue(uint32_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    control_ = value;
}

void CapabilityRegion::installHandlers()
{
    uint64_t offset;
    uint64_t length;
    {
        std::lock_guard<std::mutex> guard(lock_);
        offset = apertureOffset_;
        length = uint64_t(1) << windowBits_;
    }
    // Clips the range to the end of the BAR, down to 0 when the aperture starts at or past it.
    // Only the registered range shrinks; windowBits_ keeps the configured size for the address
    // calculation.
    length = std::min<uint64_t>(length, bar0_.size() > offset ? bar0_.size() - offset : 0);
    // The old range is found by installedOffset_, because apertureOffset_ already holds the new
    // place.
    if (installed_) {
        bar0_.removeRange(installedOffset_);
    }
    installed_ = true;
    installedOffset_ = offset;
    bar0_.onRange(
        offset, length, [this](uint64_t at, unsigned width) { return readAperture(at, width); },
        [this](uint64_t at, unsigned width, uint64_t value) { writeAperture(at, width, value); });
}

uint64_t CapabilityRegion::readAperture(uint64_t offset, unsigned width)
{
    std::unique_lock<std::mutex> guard(lock_);
    ++apertureReads_;
    if ((control_ & kReadFlag) == 0) {
        ++unflaggedReads_;
        // Without a port, an unflagged read is still counted but falls through to the image.
        if (spiPort_ != nullptr) {
            SerialEeprom* port = spiPort_;
            uint32_t select = select_;
            uint64_t position = offset - apertureOffset_;
            guard.unlock();
            return port->windowRead(select, position, width);
        }
    }
    // Width 4 gives 0xFFFFFFFF. Width 8 is handled apart because shifting a 64-bit value by 64 is
    // undefined.
    if (failReads_) {
        return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
    }
    uint64_t windowSize = uint64_t(1) << windowBits_;
    // Select bits below the window size are ignored. With an aperture at 0x1000 and 8 window bits,
    // select 0x1234 and a read at 0x1010 give image offset 0x1200 + 0x10 = 0x1210.
    uint64_t at = (uint64_t(select_) & ~(windowSize - 1)) + (offset - apertureOffset_);
    uint64_t value = 0;
    // Assembles the value little-endian, lowest address in the lowest byte; bytes past the end of
    // the image read as 0xFF.
    for (unsigned i = 0; i < width; ++i) {
        uint64_t byte = at + i < image_.size() ? image_[at + i] : 0xFF;
        value |= byte << (8 * i);
    }
    return value;
}

void CapabilityRegion::writeAperture(uint64_t offset, unsigned width, uint64_t value)
{
    std::unique_lock<std::mutex> guard(lock_);
    if ((control_ & kReadFlag) != 0 || spiPort_ == nullptr) {
        return; // the image is read-only
    }
    SerialEeprom* port = spiPort_;
    uint32_t select = select_;
    uint64_t position = offset - apertureOffset_;
    guard.unlock();
    port->windowWrite(select, position, width, value);
}

// The port is not owned. An access copies the pointer under the lock and uses it after unlocking,
// so the object must outlive accesses in progress.
void CapabilityRegion::setSpiPort(SerialEeprom* port)
{
    std::lock_guard<std::mutex> guard(lock_);
    spiPort_ = port;
}

void CapabilityRegion::resize(size_t imageSize)
{
    std::lock_guard<std::mutex> guard(lock_);
    image_.resize(imageSize, 0);
}

void CapabilityRegion::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(image_.begin(), image_.end(), 0);
}

void CapabilityRegion::write32(uint32_t offset, uint32_t value)
{
    writeBytes(offset,
               {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

void CapabilityRegion::write16(uint32_t offset, uint16_t value)
{
    writeBytes(offset, {uint8_t(value), uint8_t(value >> 8)});
}

void CapabilityRegion::write8(uint32_t offset, uint8_t value)
{
    writeBytes(offset, {value});
}

void CapabilityRegion::writeBytes(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Grows the image with zeros to fit the write. The sum is 64 bits wide so that an offset near
    // 4 GiB does not wrap.
    if (uint64_t(offset) + bytes.size() > image_.size()) {
        image_.resize(uint64_t(offset) + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + offset);
}

void CapabilityRegion::setListHead(uint32_t descriptorOffset, uint32_t firstCapability,
                                   bool firstAtTwenty)
{
    // The 1 or 0 stored at the descriptor goes with slot 20 or 16; both slots count from the start
    // of the image, not from the descriptor.
    write32(12, descriptorOffset);
    write32(descriptorOffset, firstAtTwenty ? 1 : 0);
    write32(firstAtTwenty ? 20 : 16, firstCapability);
}

void CapabilityRegion::addSerialNumber(uint32_t at, uint64_t serial, uint32_t next,
                                       unsigned linkType)
{
    write32(at, header(kSerialNumber, next, linkType));
    // Low half first: serial 0x1122334455667788 puts 0x55667788 at +4 and 0x11223344 at +8.
    write32(at + 4, static_cast<uint32_t>(serial));
    write32(at + 8, static_cast<uint32_t>(serial >> 32));
}

void CapabilityRegion::addGeographicAddress(uint32_t at, uint32_t registerAddress,
                                            uint32_t descriptor, uint32_t next, unsigned linkType)
{
    write32(at, header(kGeographicAddress, next, linkType));
    write32(at + 4, registerAddress);
    write32(at + 8, descriptor);
}

void CapabilityRegion::addDeviceSpecific(uint32_t at, const std::vector<uint8_t>& data,
                                         uint32_t next, unsigned linkType)
{
    write32(at, header(kDeviceSpecific, next, linkType));
    // The length covers the data alone, without the 8 bytes before it. No padding is added, and
    // header() clears the low two bits of next, so the following capability needs a multiple of 4:
    // 5 data bytes at 0x40 end at 0x4D, and the next one can start at 0x50.
    write32(at + 4, static_cast<uint32_t>(data.size()));
    writeBytes(at + 8, data);
}

void CapabilityRegion::failReads(bool fail)
{
    std::lock_guard<std::mutex> guard(lock_);
    failReads_ = fail;
}

uint32_t CapabilityRegion::windowControl() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return control_;
}

uint32_t CapabilityRegion::windowSelect() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return select_;
}

std::vector<uint32_t> CapabilityRegion::selectWrites() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return selectWrites_;
}

uint64_t CapabilityRegion::unflaggedReads() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return unflaggedReads_;
}

uint64_t CapabilityRegion::apertureReads() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return apertureReads_;
}

} // namespace sim
