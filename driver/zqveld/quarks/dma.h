// DMA-able memory and the bus addresses a device uses for it: the device's DMA configuration,
// DMA buffers as TOK page lists, and DMA maps that turn a range of a page list into bus-address
// segments.
#ifndef ZQVELD_DMA_H
#define ZQVELD_DMA_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

enum tDMAType : uint32_t {
    kDMATypeNone = 0,
    kDMAType32Bit = 1,
    kDMAType64Bit = 2,
};

// A DMA buffer or a range of locked memory: size in bytes, offset of the range within the TOK
// page list, and the TOK page list.
struct tPageList {
    uint64_t size;
    uint64_t baseOffset;
    nZQTOK_tPageList handle;
};

// The addressing the device was granted and the device it belongs to (its creation record gives
// the TOK PCI handle and the NUMA node).
class tDMAConfiguration {
public:
    static constexpr uint32_t kNoNUMANode = 0xFFFFFFFFu;

    tDMAConfiguration() : type_(kDMATypeNone), deviceRecord_(nullptr) {}
    virtual ~tDMAConfiguration() {}
    tDMAConfiguration(const tDMAConfiguration&) = delete;
    tDMAConfiguration& operator=(const tDMAConfiguration&) = delete;

    // Allocates whole pages covering size bytes; the page size must be a multiple of alignment.
    virtual void allocateDMABuffer(tPageList& pageList, uint64_t size, uint32_t flags,
                                   nZQVELDS100::tStatus& status, uint64_t alignment);
    virtual void freeDMABuffer(tPageList& pageList);

    // Set by the device's DMA set-up; the record is the device's copy of its creation record.
    void setType(tDMAType type) { type_ = type; }
    void setDeviceRecord(const void* record) { deviceRecord_ = static_cast<const uint8_t*>(record); }

    tDMAType type() const { return type_; }
    bool hasDevice() const { return deviceRecord_ != nullptr; }
    uint64_t pciHandle() const;   // 0 without a device
    uint32_t numaNode() const;    // kNoNUMANode without a device

    // Where the creation record keeps what DMA needs.
    static constexpr uint64_t kRecordPCIHandleOffset = 24;
    static constexpr uint64_t kRecordNUMANodeOffset = 520;

private:
    tDMAType type_;
    const uint8_t* deviceRecord_;
};

struct tSGLSegment {
    uint64_t busAddress;
    uint64_t length;
};

// A range of a page list mapped for the device, handed out as bus-address segments.
class tDMAMap {
public:
    virtual ~tDMAMap() {}
    virtual void reserve(uint64_t maximumBytes, nZQVELDS100::tStatus& status) = 0;
    virtual void release() = 0;
    // direction != 0: the device writes the memory.
    virtual void map(const tPageList& pageList, uint64_t offset, uint64_t size, uint32_t direction,
                     nZQVELDS100::tStatus& status) = 0;
    virtual void unmap() = 0;
    virtual void prepareForDMA() = 0;
    virtual void completeDMA(uint64_t bytes) = 0;
    virtual uint32_t numSGLSegments() = 0;
    virtual void resetSGLIterator() = 0;
    virtual bool moreSGLSegments() = 0;
    virtual tSGLSegment nextSGLSegment() = 0;
};

// The map over TOK's scatter-gather list for PCI.
class tStandardDMAMap : public tDMAMap {
public:
    explicit tStandardDMAMap(tDMAConfiguration& configuration);
    ~tStandardDMAMap() override;
    tStandardDMAMap(const tStandardDMAMap&) = delete;
    tStandardDMAMap& operator=(const tStandardDMAMap&) = delete;

    void reserve(uint64_t maximumBytes, nZQVELDS100::tStatus& status) override;
    void release() override;
    void map(const tPageList& pageList, uint64_t offset, uint64_t size, uint32_t direction,
             nZQVELDS100::tStatus& status) override;
    void unmap() override;
    void prepareForDMA() override;
    void completeDMA(uint64_t bytes) override;
    uint32_t numSGLSegments() override;
    void resetSGLIterator() override;
    bool moreSGLSegments() override;
    tSGLSegment nextSGLSegment() override;

    uint64_t capacity() const { return capacity_; }
    bool isMapped() const { return mapped_; }

private:
    tDMAConfiguration* configuration_;
    uint64_t offset_;
    uint64_t size_;
    uint32_t direction_;
    nZQTOK_tSGL list_;
    uint64_t capacity_;   // pages
    uint32_t index_;
    bool mapped_;
};

} // namespace nZQVELD000

#endif
