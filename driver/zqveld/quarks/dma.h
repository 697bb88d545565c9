// DMA maps: a range of a page list mapped for the device and handed out as bus-address segments.
#ifndef ZQVELD_DMA_H
#define ZQVELD_DMA_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/dmaConfiguration.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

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
    uint64_t capacity_; // pages
    uint32_t index_;
    bool mapped_;
};

} // namespace nZQVELD000

#endif
