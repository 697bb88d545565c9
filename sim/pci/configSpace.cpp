/*
 * Keeps a 4096-byte configuration space image and serves the driver's reads and writes from it.
 * Each setter stores its setting under lock_ and has rebuild() derive the whole image again, while
 * the read faults are kept apart and checked in configRead(). Tests reach the bytes directly
 * through peek() and poke(), past the faults and the write rules.
 */
#include "pci/configSpace.h"
#include "trace.h"

#include <algorithm>
#include <cstring>

namespace sim {

ConfigSpace::ConfigSpace() : bytes_(kSize, 0)
{
    rebuild();
}

void ConfigSpace::setIdentity(uint16_t vendor, uint16_t device, uint16_t subsystemVendor,
                              uint16_t subsystem, uint8_t revision)
{
    std::lock_guard<std::mutex> guard(lock_);
    vendor_ = vendor;
    device_ = device;
    subsystemVendor_ = subsystemVendor;
    subsystem_ = subsystem;
    revision_ = revision;
    rebuild();
}

void ConfigSpace::setLink(uint8_t maxSpeed, uint8_t maxWidth, uint8_t speed, uint8_t width)
{
    std::lock_guard<std::mutex> guard(lock_);
    maxSpeed_ = maxSpeed;
    maxWidth_ = maxWidth;
    speed_ = speed;
    width_ = width;
    rebuild();
}

void ConfigSpace::setPciExpress(bool present)
{
    std::lock_guard<std::mutex> guard(lock_);
    pciExpress_ = present;
    rebuild();
}

void ConfigSpace::setCapabilityList(bool present)
{
    std::lock_guard<std::mutex> guard(lock_);
    capabilityList_ = present;
    rebuild();
}

void ConfigSpace::setCyclicCapabilityList(bool cyclic)
{
    std::lock_guard<std::mutex> guard(lock_);
    cyclic_ = cyclic;
    rebuild();
}

// Offsets accumulate and outlast rebuild(); failAllReads(false) does not remove them.
void ConfigSpace::failReadsAt(uint32_t offset)
{
    std::lock_guard<std::mutex> guard(lock_);
    failing_.insert(offset);
}

void ConfigSpace::failAllReads(bool fail)
{
    std::lock_guard<std::mutex> guard(lock_);
    failAll_ = fail;
}

void ConfigSpace::poke(uint32_t offset, unsigned width, uint32_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    store(offset, width, value);
}

uint32_t ConfigSpace::peek(uint32_t offset, unsigned width) const
{
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, width);
    return value;
}

std::vector<ConfigWrite> ConfigSpace::writes() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

// Takes no lock, since callers already hold the non-recursive lock_; only the constructor runs
// without it. The caller keeps offset + width inside the image. The low bytes of value are copied,
// which assumes a little-endian host.
void ConfigSpace::store(uint32_t offset, unsigned width, uint32_t value)
{
    std::memcpy(bytes_.data() + offset, &value, width);
}

// The image follows from the settings; a test's own pokes last until the next setting changes.
void ConfigSpace::rebuild()
{
    // Clearing first removes what an earlier setting left, such as a PCI Express entry now
    // switched off. It also returns the Command register to 0x0006, whatever the driver wrote.
    std::fill(bytes_.begin(), bytes_.end(), 0);
    store(0x00, 2, vendor_);
    store(0x02, 2, device_);
    store(0x04, 2, 0x0006);                       // memory space, bus master
    store(0x06, 2, capabilityList_ ? 0x0010 : 0); // Status: capability list
    store(0x08, 1, revision_);
    store(0x09, 1, 0x00);
    store(0x0A, 1, 0x80); // class: signal processing, other
    store(0x0B, 1, 0x11);
    store(0x2C, 2, subsystemVendor_);
    store(0x2E, 2, subsystem_);
    store(0x34, 1, capabilityList_ ? kPowerManagement : 0);
    store(0x3D, 1, 1); // interrupt pin INTA

    uint32_t last = pciExpress_ ? kPciExpress : kMsi;
    // The chain runs 0x40, 0x50, 0x60, and ends at MSI without PCI Express. The last entry's next
    // pointer is 0, or 0x40 when cyclic, which sends an unbounded walk round forever.
    uint32_t lastNext = cyclic_ ? kPowerManagement : 0;
    store(kPowerManagement, 1, 0x01);
    store(kPowerManagement + 1, 1, kMsi);
    store(kPowerManagement + 2, 2, 0x0003);
    store(kMsi, 1, 0x05);
    store(kMsi + 1, 1, last == kMsi ? lastNext : kPciExpress);
    store(kMsi + 2, 2, 0x0080); // 64-bit addresses
    if (pciExpress_) {
        store(kPciExpress, 1, 0x10);
        store(kPciExpress + 1, 1, lastNext);
        store(kPciExpress + 2, 2, 0x0002); // version 2, endpoint
        // Speed sits in bits 0 to 3 and width in bits 4 to 9: speed 2 with 4 lanes gives 0x42.
        store(kPciExpress + 12, 4, (maxSpeed_ & 0xFu) | (uint32_t(maxWidth_ & 0x3Fu) << 4));
        store(kPciExpress + 18, 2, (speed_ & 0xFu) | (uint32_t(width_ & 0x3Fu) << 4));
    }
}

int32_t ConfigSpace::configRead(uint32_t offset, unsigned width, uint32_t& value)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The offset test comes first so that the subtraction cannot wrap. A 4-byte read at 4094 is
    // refused, as only 2 bytes remain.
    if (offset >= kSize || width > kSize - offset) {
        return kTOKInvalidArgument;
    }
    if (failAll_) {
        return kTOKFailure;
    }
    for (unsigned i = 0; i < width; ++i) {
        // A fault at 0x52 also fails a 4-byte read at 0x50.
        if (failing_.count(offset + i) != 0) {
            return kTOKFailure;
        }
    }
    value = 0;
    std::memcpy(&value, bytes_.data() + offset, width);
    return 0;
}

int32_t ConfigSpace::configWrite(uint32_t offset, unsigned width, uint32_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (offset >= kSize || width > kSize - offset) {
        return kTOKInvalidArgument;
    }
    if (tracing()) {
        writes_.push_back({offset, width, value});
    }
    // Only the Command register is writable here; identity and capabilities are read-only.
    if (offset == 0x04 && width == 2) {
        store(offset, width, value);
    }
    return 0;
}

} // namespace sim
