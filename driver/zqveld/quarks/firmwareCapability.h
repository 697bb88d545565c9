// The bus-interface chip's firmware-capability list: a linked list in a register region of BAR 0,
// reached through a window, and the readers of the capabilities the device needs.
#ifndef ZQVELD_FIRMWARECAPABILITY_H
#define ZQVELD_FIRMWARECAPABILITY_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tPCIDevice;

// Where the Vornex chip keeps its window registers in BAR 0.
struct tVornex {
    enum : uint32_t { kWindowControl = 0xC0 }; // region offset | read flag | log2 size
    enum : uint32_t { kWindowSelect = 0xE0 };
};

template <typename tChip> class tZQCapabilityPCIAccessor;

// One kind of capability; remembers where it was last read, so a second read finds the next
// capability with the same ID.
template <typename tChip> class tFirmwareCapability {
public:
    tFirmwareCapability() : offset_(0) {}
    virtual ~tFirmwareCapability() {}
    virtual uint32_t getID() const = 0;
    virtual void readCapability(tZQCapabilityPCIAccessor<tChip>& accessor, uint32_t offset,
                                nZQVELDS100::tStatus& status) = 0;
    uint32_t getOffset() const { return offset_; }

protected:
    uint32_t offset_;
};

template <typename tChip> class tZQCapabilityPCIAccessor {
public:
    enum : uint32_t {
        kAccessDirect = 1,
        kAccessWindowed = 4,
    };
    // Hardware data is bounded: a walk longer than this is a loop or garbage.
    enum : uint32_t { kMaxCapabilities = 4096 };

    // Maps BAR 0 of the device (uncached, until the accessor is destroyed) and locates the list;
    // -52002 when the region holds no valid list.
    tZQCapabilityPCIAccessor(tPCIDevice& device, nZQVELDS100::tStatus& status);
    // Over a BAR 0 mapping that the caller keeps.
    tZQCapabilityPCIAccessor(volatile uint8_t* bar0, uint64_t bar0Length,
                             nZQVELDS100::tStatus& status);
    ~tZQCapabilityPCIAccessor();
    tZQCapabilityPCIAccessor(const tZQCapabilityPCIAccessor&) = delete;
    tZQCapabilityPCIAccessor& operator=(const tZQCapabilityPCIAccessor&) = delete;

    // Finds the next capability with the object's ID (the first one on the first read) and lets
    // the object read it; -52006 when there is none.
    void readCapability(tFirmwareCapability<tChip>& capability, nZQVELDS100::tStatus& status);

    // For the readers, between begin and end of access. Reads of width 1, 2 or 4 bytes at a
    // region offset; -52018 when the access would leave the window or BAR 0.
    uint32_t read(uint64_t regionOffset, unsigned width, nZQVELDS100::tStatus& status);
    // A read of BAR 0 itself, bypassing region and window.
    uint32_t readBar0(uint64_t offset, unsigned width, nZQVELDS100::tStatus& status);

    void beginAccess(nZQVELDS100::tStatus& status);
    void endAccess();
    uint32_t _findNextOffset(uint32_t offset, uint32_t header, nZQVELDS100::tStatus& status);

    uint32_t firstOffset() const { return first_; }
    bool isValid() const { return bar0_ != nullptr; }

private:
    void locateList(nZQVELDS100::tStatus& status);

    tPCIDevice* device_; // set when the accessor made the mapping itself
    volatile uint8_t* bar0_;
    uint64_t bar0Length_;
    uint32_t accessMode_;
    uint32_t savedControl_;
    uint32_t savedSelect_;
    uint32_t regionBase_;
    uint32_t currentWindow_;
    uint32_t windowMask_;
    uint64_t windowSize_;
    uint32_t first_;
};

template <typename tChip> class tDeviceSpecific : public tFirmwareCapability<tChip> {
public:
    enum : uint32_t { kID = 1 };
    // The data is a short key list; a longer length is corrupt.
    enum : uint32_t { kMaxLength = 4096 };

    tDeviceSpecific() : data_(nullptr), length_(0) {}
    ~tDeviceSpecific() override;
    uint32_t getID() const override { return kID; }
    void readCapability(tZQCapabilityPCIAccessor<tChip>& accessor, uint32_t offset,
                        nZQVELDS100::tStatus& status) override;

    const uint8_t* data() const { return data_; }
    uint32_t length() const { return length_; }

private:
    uint8_t* data_;
    uint32_t length_;
};

template <typename tChip> class tSerialNumber : public tFirmwareCapability<tChip> {
public:
    enum : uint32_t { kID = 4 };

    tSerialNumber() : serialNumber_(0) {}
    uint32_t getID() const override { return kID; }
    void readCapability(tZQCapabilityPCIAccessor<tChip>& accessor, uint32_t offset,
                        nZQVELDS100::tStatus& status) override;

    uint64_t serialNumber() const { return serialNumber_; }

private:
    uint64_t serialNumber_;
};

template <typename tChip> class tGeographicAddress : public tFirmwareCapability<tChip> {
public:
    enum : uint32_t { kID = 0x4741 };
    enum : uint32_t { kUnset = 0xFFFFFFFF };
    // Address spaces of the register descriptor (bits 3 to 0).
    enum : uint32_t {
        kSpaceNone = 0,
        kSpaceBar0 = 1,
        kSpaceRegion = 4,
    };

    tGeographicAddress() : geographicAddress_(kUnset) {}
    uint32_t getID() const override { return kID; }
    void readCapability(tZQCapabilityPCIAccessor<tChip>& accessor, uint32_t offset,
                        nZQVELDS100::tStatus& status) override;

    uint32_t geographicAddress() const { return geographicAddress_; }

private:
    uint32_t geographicAddress_;
};

extern template class tZQCapabilityPCIAccessor<tVornex>;
extern template class tDeviceSpecific<tVornex>;
extern template class tSerialNumber<tVornex>;
extern template class tGeographicAddress<tVornex>;

} // namespace nZQVELD000

#endif
