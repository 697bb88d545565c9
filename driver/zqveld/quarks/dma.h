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

// The most pages a range of bytes can touch: one more than it covers when it is not aligned.
inline uint64_t pagesTouchedAtMost(uint64_t bytes, uint64_t pageSize)
{
    return bytes <= 1 ? bytes : bytes / pageSize + (bytes % pageSize != 0 ? 1 : 0) + 1;
}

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

protected:
    // The pages a reservation of maximumBytes needs; false when capacity pages are enough or the
    // status holds an error (-52005 when TOK has no page size).
    static bool morePagesNeeded(uint64_t maximumBytes, uint64_t capacity, uint64_t& needed,
                                nZQVELDS100::tStatus& status);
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
    uint64_t capacity_;     // pages
    uint32_t segmentCount_; // of the mapping, asked of TOK once when it is made
    uint32_t index_;
    bool mapped_;
};

// The map over the page list's physical addresses, without TOK's scatter-gather list. On a
// machine with memory above 4 GiB and a device granted only 32-bit addressing, the pages of the
// range above 4 GiB are replaced by bounce pages below it: prepareForDMA copies the range into
// them, completeDMA copies what the device wrote back.
class tDirectDMAMap : public tDMAMap {
public:
    explicit tDirectDMAMap(tDMAConfiguration& configuration);
    ~tDirectDMAMap() override;
    tDirectDMAMap(const tDirectDMAMap&) = delete;
    tDirectDMAMap& operator=(const tDirectDMAMap&) = delete;

    // -52000 when the page table cannot grow (the old one stays).
    void reserve(uint64_t maximumBytes, nZQVELDS100::tStatus& status) override;
    void release() override;
    // -52005 for an empty range or one that leaves the page list; -52008 when TOK has no
    // physical address for a page; -52000 when no bounce buffer can be had.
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
    uint64_t bouncedPages() const { return bounced_; }
    // A page that could not be mapped to kernel space for a bounce copy (sticky until unmap).
    bool bounceCopyFailed() const { return copyFailed_; }

private:
    // One page of the mapped range: the bytes of it in the range, where the device finds them,
    // and the bounce page that stands in for it (kNoBounce when none).
    struct tPage {
        uint64_t begin;
        uint64_t length;
        uint64_t address;
        uint64_t bouncePage;
    };
    static constexpr uint64_t kNoBounce = ~0ull;
    void bounce(nZQVELDS100::tStatus& status);
    // Copies the range's bytes [0, limit) between the buffer and the bounce pages.
    void copy(bool toBounce, uint64_t limit);

    tDMAConfiguration* configuration_;
    bool bounceAbove4G_;
    uint64_t offset_;
    uint64_t size_;
    uint32_t direction_;
    nZQTOK_tPageList buffer_; // the mapped page list
    uint64_t firstPage_;      // of the range, in the TOK list
    uint64_t capacity_;       // pages
    tPage* pages_;
    tSGLSegment* segments_;
    uint32_t pageCount_;
    uint32_t segmentCount_;
    uint32_t index_;
    tPageList bounceBuffer_;
    uint64_t bounced_;
    bool copyFailed_;
    bool mapped_;
};

} // namespace nZQVELD000

#endif
