/*
 * Maps a range of a page list for DMA by looking up each page's physical address and merging
 * neighbours into segments, which the caller walks with the iterator methods. With a 32-bit
 * configuration and bounceAbove4G_ set, pages reaching above 4 GiB have their address swapped for
 * that of a bounce page. prepareForDMA and completeDMA then copy between buffer and bounce pages,
 * so they belong right before and after the transfer. The page and segment tables outlive unmap
 * and are reused by the next map.
 */
#include "tok.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/memory.h"

namespace nZQVELD000 {

namespace {
constexpr uint64_t kLast32BitAddress = 0xFFFFFFFFull;
} // namespace

tDirectDMAMap::tDirectDMAMap(tDMAConfiguration& configuration)
    : configuration_(&configuration), bounceAbove4G_(nZQTOK200_isAddressableMemOver4G() != 0),
      offset_(0), size_(0), direction_(0), buffer_(nullptr), firstPage_(0), capacity_(0),
      pages_(nullptr), segments_(nullptr), pageCount_(0), segmentCount_(0),
      index_(0), bounceBuffer_{0, 0, nullptr}, bounced_(0), copyFailed_(false), mapped_(false)
{
}

tDirectDMAMap::~tDirectDMAMap()
{
    release();
}

void tDirectDMAMap::reserve(uint64_t maximumBytes, nZQVELDS100::tStatus& status)
{
    uint64_t needed = 0;
    if (!morePagesNeeded(maximumBytes, capacity_, needed, status)) {
        return;
    }
    // map stores the page count in 32 bits, so a larger table could not be counted.
    if (needed > UINT32_MAX) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    // Both new tables exist before the old ones are touched, so a failed allocation leaves the
    // current mapping in place. There are as many segments as pages because in the worst case no
    // two pages merge.
    auto* pages = new (status, 1) tPage[needed];
    auto* segments = new (status, 1) tSGLSegment[needed];
    if (pages == nullptr || segments == nullptr) {
        delete[] pages;
        delete[] segments;
        return;
    }
    // The range in the old table goes with it.
    unmap();
    delete[] pages_;
    delete[] segments_;
    pages_ = pages;
    segments_ = segments;
    capacity_ = needed;
}

void tDirectDMAMap::release()
{
    unmap();
    delete[] pages_;
    delete[] segments_;
    pages_ = nullptr;
    segments_ = nullptr;
    capacity_ = 0;
}

void tDirectDMAMap::map(const tPageList& pageList, uint64_t offset, uint64_t size,
                        uint32_t direction, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (mapped_) {
        unmap();
    }
    // The order matters: offset is checked first so that the subtraction can't wrap, and a size of
    // 0 is turned away before size - 1 is formed. The last two tests keep start and last within 64
    // bits.
    if (pageList.handle == nullptr || size == 0 || offset > pageList.size ||
        size > pageList.size - offset || pageList.baseOffset > UINT64_MAX - offset ||
        size - 1 > UINT64_MAX - (pageList.baseOffset + offset)) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    // Growing the tables calls unmap, which zeroes the range fields, so this comes before any of
    // them is set.
    reserve(size, status);
    if (status.isFatal()) {
        return;
    }
    uint64_t pageSize = nZQTOK100_getPageSize();
    // With 4096-byte pages, start 4000 and size 200, last is 4199 and count is 2: the first page
    // holds bytes 4000 to 4095 (96), the second bytes 0 to 103 (104).
    uint64_t start = pageList.baseOffset + offset;
    uint64_t last = start + size - 1;
    firstPage_ = start / pageSize;
    uint64_t count = last / pageSize - firstPage_ + 1; // within the capacity reserved for size
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t physical = nZQTOK220_tPageList_getPhysicalAddress(pageList.handle, firstPage_ + i);
        if (physical == 0) {
            ZQ_SET_CODE(status, kStatusTOKFailure);
            unmap();
            return;
        }
        uint64_t begin = i == 0 ? start % pageSize : 0;
        uint64_t end = i == count - 1 ? last % pageSize + 1 : pageSize;
        pages_[i] = tPage{begin, end - begin, physical + begin, kNoBounce};
    }
    buffer_ = pageList.handle;
    pageCount_ = static_cast<uint32_t>(count);
    offset_ = offset;
    size_ = size;
    direction_ = direction;
    if (bounceAbove4G_ && configuration_->type == kDMAType32Bit) {
        bounce(status);
        if (status.isFatal()) {
            unmap();
            return;
        }
    }
    segmentCount_ = 0;
    // Runs after bounce, since that changes addresses. Pages at 0x1000 and 0x2000 of 0x1000 bytes
    // each become one segment of 0x2000 bytes.
    for (uint32_t i = 0; i < pageCount_; ++i) {
        tSGLSegment* previous = segmentCount_ != 0 ? &segments_[segmentCount_ - 1] : nullptr;
        if (previous != nullptr && previous->busAddress + previous->length == pages_[i].address) {
            previous->length += pages_[i].length;
        } else {
            segments_[segmentCount_++] = tSGLSegment{pages_[i].address, pages_[i].length};
        }
    }
    mapped_ = true;
    index_ = 0;
}

// Every page that reaches above 4 GiB gets a bounce page of its own, at the same place in it.
void tDirectDMAMap::bounce(nZQVELDS100::tStatus& status)
{
    uint64_t needed = 0;
    for (uint32_t i = 0; i < pageCount_; ++i) {
        // Tests the page's last byte: 0x1000 bytes at 0xFFFFF000 end exactly at the limit and need
        // no bounce.
        if (pages_[i].address + pages_[i].length - 1 > kLast32BitAddress) {
            ++needed;
        }
    }
    if (needed == 0) {
        return;
    }
    uint64_t pageSize = nZQTOK100_getPageSize();
    configuration_->allocateDMABuffer(bounceBuffer_, needed * pageSize, 0, status, 8);
    if (status.isFatal()) {
        return;
    }
    uint64_t next = 0;
    for (uint32_t i = 0; i < pageCount_; ++i) {
        if (pages_[i].address + pages_[i].length - 1 <= kLast32BitAddress) {
            continue;
        }
        uint64_t physical = nZQTOK220_tPageList_getPhysicalAddress(bounceBuffer_.handle, next);
        if (physical == 0) {
            ZQ_SET_CODE(status, kStatusTOKFailure);
            return;
        }
        pages_[i].address = physical + pages_[i].begin;
        pages_[i].bouncePage = next++;
    }
    bounced_ = needed;
}

void tDirectDMAMap::copy(bool toBounce, uint64_t limit)
{
    uint64_t at = 0; // of the page's first byte within the range
    // Skipped pages still advance at, and limit cuts the last copy short: with lengths 96 and 104
    // and a limit of 150, the second page gets 54 bytes.
    for (uint32_t i = 0; i < pageCount_ && at < limit; at += pages_[i].length, ++i) {
        const tPage& page = pages_[i];
        if (page.bouncePage == kNoBounce) {
            continue;
        }
        uint64_t count = limit - at < page.length ? limit - at : page.length;
        auto* buffer =
            static_cast<uint8_t*>(nZQTOK220_tPageList_mapOnePageToKernel(buffer_, firstPage_ + i));
        auto* bounce = static_cast<uint8_t*>(
            nZQTOK220_tPageList_mapOnePageToKernel(bounceBuffer_.handle, page.bouncePage));
        if (buffer != nullptr && bounce != nullptr) {
            if (toBounce) {
                nZQTOK180_memCpy(bounce + page.begin, buffer + page.begin, count);
            } else {
                nZQTOK180_memCpy(buffer + page.begin, bounce + page.begin, count);
            }
        } else {
            // There is no status to set here, so the failure is only flagged and the loop goes on
            // with the next page.
            copyFailed_ = true;
        }
        if (buffer != nullptr) {
            nZQTOK220_tPageList_unmapFromKernel(buffer_, buffer);
        }
        if (bounce != nullptr) {
            nZQTOK220_tPageList_unmapFromKernel(bounceBuffer_.handle, bounce);
        }
    }
}

// Also cleans up after a map that failed halfway, so it can't depend on mapped_; the tables stay
// for reuse.
void tDirectDMAMap::unmap()
{
    if (bounceBuffer_.handle != nullptr) {
        configuration_->freeDMABuffer(bounceBuffer_);
    }
    buffer_ = nullptr;
    firstPage_ = 0;
    pageCount_ = 0;
    segmentCount_ = 0;
    index_ = 0;
    offset_ = 0;
    size_ = 0;
    bounced_ = 0;
    copyFailed_ = false;
    mapped_ = false;
}

// The device reads the bounce pages, or writes only part of them: either way they start as the
// buffer is.
void tDirectDMAMap::prepareForDMA()
{
    if (mapped_ && bounced_ != 0) {
        copy(true, size_);
    }
}

void tDirectDMAMap::completeDMA(uint64_t bytes)
{
    // A direction of 0 copies nothing back. A count of 0 or above size_ stands for the whole
    // range.
    if (mapped_ && bounced_ != 0 && direction_ != 0) {
        copy(false, bytes == 0 || bytes > size_ ? size_ : bytes);
    }
}

uint32_t tDirectDMAMap::numSGLSegments()
{
    return mapped_ ? segmentCount_ : 0;
}

void tDirectDMAMap::resetSGLIterator()
{
    index_ = 0;
}

bool tDirectDMAMap::moreSGLSegments()
{
    return mapped_ && index_ < segmentCount_;
}

tSGLSegment tDirectDMAMap::nextSGLSegment()
{
    if (!moreSGLSegments()) {
        return tSGLSegment{0, 0};
    }
    return segments_[index_++];
}

} // namespace nZQVELD000
