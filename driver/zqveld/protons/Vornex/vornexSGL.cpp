/*
 * Builds the chain of descriptor links that a device walks during a DMA transfer. initialize()
 * fixes the link size and opens the first link; the add methods write descriptors into current_
 * and open another link when it is full. A finalize method then evens out the links, closes the
 * chain as a ring or with a last link, writes the headers and commits the memory, after which
 * getFirstLinkAddress() tells where the device begins. Links are host records whose bytes lie in
 * mapped pieces owned by the list. A refused link size stays in refusal_ and fails later additions
 * and finalizing.
 */
#include "zqveld/quarks/vornexSGL.h"

#include "tok.h"

namespace nZQVELD000 {

using namespace nVornexSGLFormat;

namespace {

constexpr uint32_t kDescriptorFlags = 5;               // TOK allocation flags of link memory
constexpr uint64_t kMaximumSegmentPiece = 0xFFFFF000u; // largest page-aligned u32 count

// The copy through __builtin_memcpy keeps the byte pointer clear of alignment and aliasing rules;
// the value lands in the host's byte order.
inline void put32(uint8_t* at, uint32_t value)
{
    __builtin_memcpy(at, &value, sizeof(value));
}

inline void put64(uint8_t* at, uint64_t value)
{
    __builtin_memcpy(at, &value, sizeof(value));
}

inline uint32_t get32(const uint8_t* at)
{
    uint32_t value;
    __builtin_memcpy(&value, at, sizeof(value));
    return value;
}

// A descriptor's second word is 0 only in a data descriptor.
inline uint32_t descriptorBytes(const uint8_t* descriptor)
{
    return get32(descriptor + 4) != 0 ? kImmediateDescriptorBytes : kDataDescriptorBytes;
}

// In bytes, not a number of descriptors; used includes the header from the start, so this cannot
// go below 0.
inline uint32_t descriptorsOf(const tVornexSGLChunkyLink* link)
{
    return link->used - kHeaderBytes;
}

inline uint32_t roomIn(const tVornexSGLChunkyLink* link)
{
    return link->used < link->capacity ? link->capacity - link->used : 0;
}

// The most bytes of whole descriptors, from the first descriptor on, that fit in limit.
uint32_t wholeDescriptorsFromFront(const tVornexSGLChunkyLink* link, uint32_t limit)
{
    const uint8_t* descriptors = link->kernelAddress + kHeaderBytes;
    uint32_t total = descriptorsOf(link);
    uint32_t taken = 0;
    while (taken < total) {
        // Descriptors differ in size, so a place to cut is found only by walking from the front:
        // with 16, 8 and 16 bytes and a limit of 30 the walk ends at 24.
        uint32_t size = descriptorBytes(descriptors + taken);
        if (taken + size > limit || taken + size > total) {
            break;
        }
        taken += size;
    }
    return taken;
}

// Where the longest run of whole descriptors at the end of the link that fits in limit starts.
uint32_t tailStart(const tVornexSGLChunkyLink* link, uint32_t limit)
{
    const uint8_t* descriptors = link->kernelAddress + kHeaderBytes;
    uint32_t total = descriptorsOf(link);
    uint32_t at = 0;
    // Descriptors of 16, 8 and 16 bytes with a limit of 30 give a start of 16: the last 24 bytes
    // fit, all 40 do not.
    while (at < total && total - at > limit) {
        at += descriptorBytes(descriptors + at);
    }
    return at > total ? total : at;
}

} // namespace

tVornexSGL::tVornexSGL()
    : linkSize_(0), refusal_(0), first_(nullptr), current_(nullptr), configuration_(nullptr),
      pieces_(nullptr)
{
}

tVornexSGL::~tVornexSGL()
{
    releaseAll();
}

// The pieces go even when there is no first link, because a piece outlives an appendLink() that
// failed to get its link record.
void tVornexSGL::releaseAll()
{
    reset();
    if (first_ != nullptr) {
        nZQTOK100_free(first_);
        first_ = nullptr;
        current_ = nullptr;
    }
    while (pieces_ != nullptr) {
        tLinkMemory* piece = pieces_;
        pieces_ = piece->next;
        delete piece;
    }
}

// Drops whatever the list held, so it can be called again with another size. A fatal status on
// entry leaves the old list untouched. If the first link cannot be made, the configuration stays
// set and a later addition tries again.
void tVornexSGL::initialize(tDMAConfiguration& configuration, uint32_t linkSize,
                            nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    releaseAll();
    // A link must hold its header and at least one data descriptor.
    if (linkSize < kHeaderBytes + kDataDescriptorBytes) {
        configuration_ = nullptr;
        linkSize_ = 0;
        refusal_ = static_cast<int32_t>(kStatusInvalidArgument);
        ZQ_SET_CODE(status, refusal_);
        return;
    }
    refusal_ = 0;
    configuration_ = &configuration;
    linkSize_ = linkSize;
    appendLink(status);
}

bool tVornexSGL::refusedList(nZQVELDS100::tStatus& status) const
{
    if (refusal_ != 0) {
        ZQ_SET_CODE(status, refusal_);
        return true;
    }
    if (first_ == nullptr) {
        ZQ_SET_CODE(status,
                    configuration_ == nullptr ? kStatusNoDMAConfiguration : kStatusInvalidArgument);
        return true;
    }
    return false;
}

// Walks must use this instead of next: in a closed ring the last link points back to the first,
// and only the comparison with current_ ends the walk.
tVornexSGLChunkyLink* tVornexSGL::after(const tVornexSGLChunkyLink* link) const
{
    return link == current_ ? nullptr : link->next;
}

uint32_t tVornexSGL::linkCount() const
{
    uint32_t count = 0;
    for (const tVornexSGLChunkyLink* link = first_; link != nullptr; link = after(link)) {
        ++count;
    }
    return count;
}

// Empties the list but keeps its first link and that link's memory, so the bus address of the
// first link stays the same and refilling needs no allocation until a second link is opened.
void tVornexSGL::reset()
{
    if (first_ == nullptr) {
        return;
    }
    tVornexSGLChunkyLink* link = after(first_);
    while (link != nullptr) {
        tVornexSGLChunkyLink* following = after(link);
        nZQTOK100_free(link);
        link = following;
    }
    first_->used = kHeaderBytes;
    first_->next = nullptr;
    first_->previous = nullptr;
    nZQTOK240_memSet(first_->kernelAddress, 0, kHeaderBytes);
    current_ = first_;
    if (pieces_ == nullptr) {
        return;
    }
    // New pieces go to the head of the list, so the one left at the tail is the oldest, from which
    // the first link was cut. Its space is then marked as used again.
    while (pieces_->next != nullptr) {
        tLinkMemory* piece = pieces_;
        pieces_ = piece->next;
        delete piece;
    }
    pieces_->reset();
    pieces_->consume(linkSize_);
}

// The capacity is the length of the first bus segment alone, since a link must not cross into
// another one; appendLink() refuses a piece whose first segment is too short. On failure the piece
// is deleted and null returned.
tVornexSGL::tLinkMemory* tVornexSGL::allocateLinkMemory(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    tLinkMemory* piece = new (status, 1) tLinkMemory(*configuration_);
    if (piece == nullptr) {
        return nullptr;
    }
    configuration_->allocateDMABuffer(piece->pageList, linkSize_, kDescriptorFlags, status,
                                      kLinkAlignment);
    if (status.isNotFatal()) {
        uint64_t pages = piece->pageList.size / nZQTOK100_getPageSize();
        piece->kernelAddress = static_cast<uint8_t*>(
            nZQTOK220_tPageList_mapToKernel(piece->pageList.handle, 0, pages));
        if (piece->kernelAddress == nullptr) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
        }
    }
    piece->map.map(piece->pageList, 0, piece->pageList.size, 0, status);
    if (status.isFatal()) {
        delete piece;
        return nullptr;
    }
    piece->map.resetSGLIterator();
    tSGLSegment first = piece->map.nextSGLSegment();
    piece->busAddress = first.busAddress;
    piece->capacity = first.length;
    return piece;
}

// Cuts the link from the newest piece while that has linkSize_ bytes left, and otherwise gets a
// new piece. Only the header is zeroed, as descriptors are written in full when they are added.
// The record is linked in both directions because evenOut() walks backwards. On failure the chain
// is as it was.
tVornexSGLChunkyLink* tVornexSGL::appendLink(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (configuration_ == nullptr) {
        ZQ_SET_CODE(status, kStatusNoDMAConfiguration);
        return nullptr;
    }
    tLinkMemory* piece = pieces_;
    if (piece == nullptr || piece->used > piece->capacity ||
        piece->capacity - piece->used < linkSize_) {
        piece = allocateLinkMemory(status);
        if (piece == nullptr) {
            return nullptr;
        }
        // The device fetches a link as one bus-contiguous block: a piece whose first segment is
        // shorter than a link would send it to the wrong memory.
        if (piece->capacity < linkSize_) {
            delete piece;
            ZQ_SET_CODE(status, kStatusHardwareInconsistent);
            return nullptr;
        }
        piece->next = pieces_;
        pieces_ = piece;
    }
    auto* link = static_cast<tVornexSGLChunkyLink*>(nZQTOK100_malloc(sizeof(tVornexSGLChunkyLink)));
    if (link == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return nullptr;
    }
    link->used = kHeaderBytes;
    link->previous = current_;
    link->next = nullptr;
    link->busAddress = piece->busAddress + piece->used;
    link->capacity = linkSize_;
    link->kernelAddress = piece->kernelAddress + piece->used;
    nZQTOK240_memSet(link->kernelAddress, 0, kHeaderBytes);
    if (current_ != nullptr) {
        current_->next = link;
    }
    if (first_ == nullptr) {
        first_ = link;
    }
    piece->consume(linkSize_);
    current_ = link;
    return link;
}

// On true, current_ has room for the given bytes. A requested new link is opened only if the
// current one holds descriptors, so no empty link is left in the middle of the chain.
bool tVornexSGL::ensureRoom(uint32_t bytes, bool newLink, nZQVELDS100::tStatus& status)
{
    if (refusal_ != 0) {
        ZQ_SET_CODE(status, refusal_);
        return false;
    }
    if (newLink && current_ != nullptr && current_->used > kHeaderBytes) {
        if (appendLink(status) == nullptr) {
            return false;
        }
    }
    if (current_ == nullptr || roomIn(current_) < bytes) {
        if (appendLink(status) == nullptr) {
            return false;
        }
        // Never write a descriptor past its link.
        if (roomIn(current_) < bytes) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return false;
        }
    }
    return true;
}

// The zero second word marks this as a data descriptor for descriptorBytes(). A count of 0 is
// refused. The offset in the result is 0 here; only addImmediateDescriptor() reports a real one.
tVornexSGLDescriptorPlace tVornexSGL::addDataDescriptor(uint64_t busAddress, uint32_t count,
                                                        nZQVELDS100::tStatus& status, bool newLink)
{
    if (status.isFatal()) {
        return {current_, 0};
    }
    if (count == 0) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return {current_, 0};
    }
    if (!ensureRoom(kDataDescriptorBytes, newLink, status)) {
        return {current_, 0};
    }
    uint8_t* at = current_->kernelAddress + current_->used;
    put32(at, count);
    put32(at + 4, 0);
    put64(at + 8, busAddress);
    current_->used += kDataDescriptorBytes;
    return {current_, 0};
}

// Spreads the pattern over 32 bits: width 1 turns 0xAB into 0xABABABAB, width 2 turns 0x1234 into
// 0x12341234, and widths 0 and 3 take the pattern as it is. The offset returned is the
// descriptor's place in its link, counted from the header, and holds only until finalizing moves
// descriptors.
tVornexSGLDescriptorPlace tVornexSGL::addImmediateDescriptor(uint32_t count, uint32_t pattern,
                                                             uint32_t width,
                                                             nZQVELDS100::tStatus& status,
                                                             bool newLink)
{
    if (status.isFatal()) {
        return {current_, 0};
    }
    uint32_t replicated = pattern;
    uint32_t widthCode = kImmediateWidth32;
    if (width == 1) {
        replicated = (pattern & 0xFFu) * 0x01010101u;
        widthCode = kImmediateWidth8;
    } else if (width == 2) {
        replicated = (pattern & 0xFFFFu) * 0x00010001u;
        widthCode = kImmediateWidth16;
    } else if (width != 0 && width != 3) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return {current_, 0};
    }
    // A larger count would run into the width bits and the immediate mark.
    if (count >= kImmediateCountLimit) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return {current_, 0};
    }
    if (!ensureRoom(kImmediateDescriptorBytes, newLink, status)) {
        return {current_, 0};
    }
    uint32_t offset = current_->used;
    uint8_t* at = current_->kernelAddress + offset;
    put32(at, replicated);
    put32(at + 4, kImmediate | widthCode | count);
    current_->used += kImmediateDescriptorBytes;
    return {current_, offset};
}

// Appends the segments of a map in order, filling the current link first. What is left of a
// segment when a link is full stays in the local segment and goes on in the next link. A map
// without segments adds nothing.
void tVornexSGL::addDMAMap(tDMAMap& map, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    map.resetSGLIterator();
    uint32_t left = map.numSGLSegments();
    tSGLSegment segment{0, 0};
    // The next segment, each asked of the map once; false at the end or at an empty segment.
    auto take = [&]() {
        if (left == 0) {
            return false;
        }
        segment = map.nextSGLSegment();
        --left;
        if (segment.length == 0) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return false;
        }
        return true;
    };
    for (;;) {
        if (segment.length == 0 && !take()) {
            return;
        }
        // The room of a link once: then as many descriptors as it holds in a tight loop.
        if (!ensureRoom(kDataDescriptorBytes, false, status)) {
            return;
        }
        uint8_t* start = current_->kernelAddress + current_->used;
        uint8_t* at = start;
        for (uint32_t room = roomIn(current_) / kDataDescriptorBytes; room != 0; --room) {
            if (segment.length == 0 && !take()) {
                break;
            }
            // A descriptor counts 32 bits: a longer segment takes several descriptors.
            uint64_t piece =
                segment.length < kMaximumSegmentPiece ? segment.length : kMaximumSegmentPiece;
            // A segment of 0x180000000 bytes becomes pieces of 0xFFFFF000 and 0x80001000, the
            // second starting at the bus address right behind the first.
            put32(at, static_cast<uint32_t>(piece));
            put32(at + 4, 0);
            put64(at + 8, segment.busAddress);
            at += kDataDescriptorBytes;
            segment.busAddress += piece;
            segment.length -= piece;
        }
        // Counted before the status is looked at, so descriptors written ahead of an empty segment
        // stay in the list.
        current_->used += static_cast<uint32_t>(at - start);
        if (status.isFatal()) {
            return;
        }
    }
}

bool tVornexSGL::isMarkedTwoLinkRing() const
{
    return first_ != nullptr && linkCount() == 2 &&
           (get32(current_->kernelAddress + 4) & kFlagTwoLinkRing) != 0;
}

// Pulls descriptors forward until no link can take the first descriptor of the next one that holds
// any. Whole descriptors move, from the front of the source to the end of the target, so the order
// of the transfer is kept.
void tVornexSGL::compact()
{
    for (tVornexSGLChunkyLink* target = first_; target != nullptr; target = after(target)) {
        tVornexSGLChunkyLink* source = after(target);
        while (source != nullptr && roomIn(target) != 0) {
            uint32_t taken = wholeDescriptorsFromFront(source, roomIn(target));
            if (taken != 0) {
                uint8_t* from = source->kernelAddress + kHeaderBytes;
                nZQTOK180_memCpy(target->kernelAddress + target->used, from, taken);
                target->used += taken;
                // The ranges may overlap, hence memMove. The rest must start right behind the
                // header again, where the device and the walks expect it.
                nZQTOK180_memMove(from, from + taken, descriptorsOf(source) - taken);
                source->used -= taken;
            }
            if (descriptorsOf(source) != 0) {
                break; // the next descriptor does not fit into the target
            }
            source = after(source);
        }
    }
    // Empty links can only be left at the end; the last one that holds descriptors takes over.
    tVornexSGLChunkyLink* last = first_;
    for (tVornexSGLChunkyLink* link = first_; link != nullptr; link = after(link)) {
        if (descriptorsOf(link) != 0) {
            last = link;
        }
    }
    if (last == current_) {
        return;
    }
    // Saved first because a closed ring keeps its pointer to the first link here, and the new last
    // link has to inherit it. The freed records give no space back to their piece; that comes with
    // reset().
    tVornexSGLChunkyLink* successor = current_->next;
    tVornexSGLChunkyLink* link = last->next;
    while (link != nullptr) {
        tVornexSGLChunkyLink* following = after(link);
        nZQTOK100_free(link);
        link = following;
    }
    last->next = successor;
    current_ = last;
}

// Spreads the free space of a last link that is at most half full over the whole chain, moving
// backwards. With 16-byte descriptors, a link size of 4096, 4 links and 1040 bytes used in the
// last, 191 descriptors are free, 47 a link, so the target is 4096 - 752 = 3344. The last link
// takes 2304 bytes from its neighbour, which then takes 1552 from the one before, and so on; the
// first ends at 3296.
void tVornexSGL::evenOut()
{
    if (first_ == current_ || current_->used * 2 > linkSize_) {
        return;
    }
    uint32_t links = linkCount();
    uint32_t per = ((linkSize_ - current_->used) / kDataDescriptorBytes) / links;
    uint32_t target =
        per == 0 ? linkSize_ - kDataDescriptorBytes : linkSize_ - per * kDataDescriptorBytes;
    tVornexSGLChunkyLink* receiver = current_;
    do {
        tVornexSGLChunkyLink* donor = receiver->previous;
        if (receiver->used < target) {
            uint32_t lack = target - receiver->used;
            uint32_t start = tailStart(donor, lack);
            uint32_t moved = descriptorsOf(donor) - start;
            if (moved != 0) {
                uint8_t* front = receiver->kernelAddress + kHeaderBytes;
                // The donor's tail comes before the receiver's descriptors in the transfer, so it
                // goes in front of them and they make way.
                nZQTOK180_memMove(front + moved, front, descriptorsOf(receiver));
                nZQTOK180_memCpy(front, donor->kernelAddress + kHeaderBytes + start, moved);
                receiver->used += moved;
                donor->used -= moved;
            }
        }
        receiver = donor;
    } while (receiver != first_ && receiver->used < target);
}

// compact() has to come first: evenOut() looks only at the room in the last link and counts on the
// others being nearly full. A ring already closed with the two-link mark keeps its descriptors in
// place when it is finalized again.
void tVornexSGL::balance()
{
    if (first_ == nullptr || first_ == current_ || isMarkedTwoLinkRing()) {
        return;
    }
    compact();
    evenOut();
}

// Fills both links with copies of the first link's descriptors so that the ring still repeats them
// in order. With a set A B C and room for 7 equal descriptors, the first link becomes A B C A B C
// A and the second B C A B C, after which the ring returns to A. The set must not be empty, and
// the second link must be.
void tVornexSGL::repeatSingleLink(tVornexSGLChunkyLink* second)
{
    uint8_t* set = first_->kernelAddress + kHeaderBytes;
    uint32_t bytes = descriptorsOf(first_);
    while (roomIn(first_) >= bytes) {
        nZQTOK180_memCpy(first_->kernelAddress + first_->used, set, bytes);
        first_->used += bytes;
    }
    // As much of one more copy as fits, cut at a descriptor boundary; the rest opens the second.
    uint32_t cut = 0;
    while (cut < bytes && cut + descriptorBytes(set + cut) <= roomIn(first_)) {
        cut += descriptorBytes(set + cut);
    }
    nZQTOK180_memCpy(first_->kernelAddress + first_->used, set, cut);
    first_->used += cut;
    nZQTOK180_memCpy(second->kernelAddress + kHeaderBytes, set + cut, bytes - cut);
    second->used = kHeaderBytes + bytes - cut;
    while (roomIn(second) >= bytes) {
        nZQTOK180_memCpy(second->kernelAddress + second->used, set, bytes);
        second->used += bytes;
    }
}

void tVornexSGL::setCloseFlags(uint32_t flags)
{
    put32(current_->kernelAddress + 4, flags);
}

// The mark goes into the header of the last link, where isMarkedTwoLinkRing() looks for it.
void tVornexSGL::closeRing(bool markTwoLinks)
{
    if (current_ == nullptr) {
        return;
    }
    current_->next = first_;
    setCloseFlags(markTwoLinks ? kFlagTwoLinkRing : 0);
}

void tVornexSGL::closeWithLastLink()
{
    if (current_ == nullptr) {
        return;
    }
    current_->next = nullptr;
    setCloseFlags(kFlagLastLink);
}

// A header describes the link that follows, by size and bus address, so sizes must be final before
// this runs. The size of the first link is in no header but that of a ring's last link, which is
// why getFirstLinkAddress() returns it as well. The flags word between the two fields is left as
// it was set.
void tVornexSGL::writeHeaders()
{
    for (tVornexSGLChunkyLink* link = first_; link != nullptr; link = after(link)) {
        const tVornexSGLChunkyLink* successor = link->next;
        put32(link->kernelAddress, successor != nullptr ? successor->used : 0);
        put64(link->kernelAddress + 8, successor != nullptr ? successor->busAddress : 0);
    }
}

void tVornexSGL::commitPieces()
{
    for (tLinkMemory* piece = pieces_; piece != nullptr; piece = piece->next) {
        piece->commit();
    }
}

// The order matters: balancing changes the sizes the headers hold, closing sets the successor of
// the last link, and the commit must follow the last write to link memory. A single link is given
// a second one, so a finished ring has at least two links; the mark is set only when it has
// exactly two.
void tVornexSGL::finalizeRing(bool markTwoLinks, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (refusedList(status)) {
        return;
    }
    balance();
    if (first_ == current_) {
        // A ring with nothing in it would make the repetition below loop for ever.
        if (descriptorsOf(first_) == 0) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return;
        }
        tVornexSGLChunkyLink* second = appendLink(status);
        if (second == nullptr) {
            return;
        }
        repeatSingleLink(second);
    }
    closeRing(markTwoLinks && linkCount() == 2);
    writeHeaders();
    commitPieces();
}

// Unlike a ring, this accepts a list without descriptors, which ends as one link with only its
// header, and it needs no second link.
void tVornexSGL::finalizeWithLastLink(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (refusedList(status)) {
        return;
    }
    balance();
    closeWithLastLink();
    writeHeaders();
    commitPieces();
}

// To be asked after finalizing, since balancing and repetition change the size of the first link.
// Address and size are both 0 when there is no link.
tVornexSGLFirstLink tVornexSGL::getFirstLinkAddress() const
{
    if (first_ == nullptr) {
        return {0, 0};
    }
    return {first_->busAddress, first_->used};
}

} // namespace nZQVELD000
