/*
 * Maps a page list range for DMA through a TOK list object, which holds the mapping and its
 * segments; the class keeps the segment count and an index beside it. reserve creates the list,
 * map fills it, and the iterator methods read it one segment at a time. unmap keeps the list for
 * the next map, while release destroys it. The page count test that both kinds of map use in
 * reserve is here too.
 */
#include "tok.h"
#include "zqveld/quarks/dma.h"

namespace nZQVELD000 {

tStandardDMAMap::tStandardDMAMap(tDMAConfiguration& configuration)
    : configuration_(&configuration), offset_(0), size_(0), direction_(0), list_(nullptr),
      capacity_(0), segmentCount_(0), index_(0), mapped_(false)
{
}

// False means either that the capacity suffices or that status is fatal, so a caller that goes on
// has to check status. needed is written only when there is no error.
bool tDMAMap::morePagesNeeded(uint64_t maximumBytes, uint64_t capacity, uint64_t& needed,
                              nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    uint64_t pageSize = nZQTOK100_getPageSize();
    if (pageSize == 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return false;
    }
    needed = pagesTouchedAtMost(maximumBytes, pageSize);
    return capacity < needed;
}

tStandardDMAMap::~tStandardDMAMap()
{
    release();
}

void tStandardDMAMap::reserve(uint64_t maximumBytes, nZQVELDS100::tStatus& status)
{
    uint64_t needed = 0;
    if (!morePagesNeeded(maximumBytes, capacity_, needed, status)) {
        return;
    }
    // The new list is created first, so a failure keeps the old list and its mapping. Capacity
    // shrinks only through release.
    nZQTOK_tSGL list = nZQTOK220_tSGL_createForPCI(configuration_->pciHandle(), needed);
    if (list == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    if (list_ != nullptr) {
        unmap();
        nZQTOK220_tSGL_destroy(list_);
    }
    list_ = list;
    capacity_ = needed;
}

void tStandardDMAMap::release()
{
    if (list_ != nullptr) {
        unmap();
        nZQTOK220_tSGL_destroy(list_);
        list_ = nullptr;
    }
    capacity_ = 0;
}

void tStandardDMAMap::map(const tPageList& pageList, uint64_t offset, uint64_t size,
                          uint32_t direction, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A second map would otherwise leave TOK's first mapping behind.
    if (mapped_) {
        unmap();
    }
    if (pageList.handle == nullptr || offset > pageList.size || size > pageList.size - offset ||
        pageList.baseOffset > UINT64_MAX - offset) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    offset_ = offset;
    size_ = size;
    direction_ = direction;
    reserve(size, status);
    if (status.isFatal()) {
        unmap();
        return;
    }
    if (list_ == nullptr) {
        // Nothing was reserved: a map of 0 bytes has no list to go into.
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        unmap();
        return;
    }
    // The offset is counted from the start of TOK's page list, so baseOffset is added; any
    // non-zero direction becomes 1.
    int32_t code = nZQTOK220_tSGL_map(list_, pageList.handle, pageList.baseOffset + offset, size,
                                      direction != 0 ? 1 : 0);
    if (code != kTOKSuccess) {
        ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(code));
        unmap();
        return;
    }
    mapped_ = true;
    segmentCount_ = nZQTOK220_tSGL_numSegments(list_);
    index_ = 0;
}

void tStandardDMAMap::unmap()
{
    if (list_ != nullptr) {
        nZQTOK220_tSGL_unmap(list_);
    }
    index_ = 0;
    segmentCount_ = 0;
    offset_ = 0;
    size_ = 0;
    mapped_ = false;
}

void tStandardDMAMap::prepareForDMA()
{
    if (list_ != nullptr) {
        nZQTOK220_tSGL_prepareForDMA(list_);
    }
}

void tStandardDMAMap::completeDMA(uint64_t bytes)
{
    if (list_ != nullptr) {
        nZQTOK220_tSGL_completeDMA(list_, bytes);
    }
}

uint32_t tStandardDMAMap::numSGLSegments()
{
    return segmentCount_;
}

void tStandardDMAMap::resetSGLIterator()
{
    // TOK's position in the list and index_ have to go back together, because nextSGLSegment reads
    // from the one and stops by the other.
    if (list_ != nullptr) {
        nZQTOK220_tSGL_iterate(list_);
    }
    index_ = 0;
}

bool tStandardDMAMap::moreSGLSegments()
{
    return index_ < segmentCount_;
}

tSGLSegment tStandardDMAMap::nextSGLSegment()
{
    // segmentCount_ is non-zero only while list_ holds a mapping, so past this test list_ is not
    // null.
    if (index_ >= segmentCount_) {
        return tSGLSegment{0, 0};
    }
    tSGLSegment segment{nZQTOK220_tSGL_getSegmentAddress(list_),
                        nZQTOK220_tSGL_getSegmentSize(list_)};
    // Address and size are read first, as this moves the list on to the next segment.
    nZQTOK220_tSGL_nextSegment(list_);
    ++index_;
    return segment;
}

} // namespace nZQVELD000
