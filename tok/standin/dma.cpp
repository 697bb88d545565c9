// Page lists, scatter-gather lists for PCI and the bus-address registry through which a simulated
// device reaches host memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "standin.h"
#include "tokstub.h"

// A run of pages and its place on the bus: page i lies at host + i * pageSize and at bus[i]. The
// two mapping counts must both be zero before nZQTOK220_tPageList_destroy accepts the list.
struct nZQTOK_tPageListObject {
    uint64_t magic;
    uint8_t* host; // first page; the pages follow one another in host memory
    uint64_t pages;
    uint64_t pageSize;
    bool owned;             // allocated by the stand-in (else user memory)
    bool aliasable = false; // owned memory from allocateAliasable (else aligned_alloc)
    std::vector<uint64_t> bus;
    uint32_t kernelMappings = 0;
    uint32_t sglMappings = 0;
};

// A mapping of part of one page list as the device sees it. Mapping fills mapped, segments and
// grantedPages, unmapping empties them, and cursor is where the caller's segment walk stands.
struct nZQTOK_tSGLObject {
    struct Segment {
        uint64_t bus;
        uint64_t length;
    };
    uint64_t magic;
    uint64_t pciHandle;
    uint64_t capacity;
    nZQTOK_tPageListObject* mapped = nullptr;
    std::vector<Segment> segments;
    size_t cursor = 0;
    std::vector<uint64_t> grantedPages; // bus addresses of the pages it granted access to
};

namespace tokstub {

namespace {

constexpr uint64_t kPageListMagic = 0x5a51504c4953540aull;
constexpr uint64_t kSGLMagic = 0x5a515347474c0a0aull;
constexpr uint64_t kFourGiB = 0x100000000ull;
// New lists get rising addresses from here, or from kHighBusStart when they may lie above 4 GiB.
// Neither range holds 0, which nZQTOK220_tSGL_getSegmentAddress returns past the last segment.
constexpr uint64_t kLowBusStart = 0x10000000ull;
constexpr uint64_t kHighBusStart = 0x700000000ull;

using PageList = nZQTOK_tPageListObject;
using SGL = nZQTOK_tSGLObject;

// One page as the bus sees it, with the byte ranges that mappings opened to the device.
struct Grant {
    uint64_t begin; // offsets within the page
    uint64_t end;
    bool deviceWrites;
    const SGL* owner; // null: taken as a physical address, open until the page list goes
};
// A page starts with no grants, so a device access to it is refused until a scatter-gather mapping
// or a physical-address request adds one.
struct BusPage {
    uint8_t* host;
    uint64_t size;
    std::vector<Grant> grants;
};

// A kernel mapping of pages of a list: its own alias of the pages, or the list's memory itself
// (aliasLength 0), which several mappings may share.
struct PageListMapping {
    uint32_t count = 0;
    uint64_t aliasLength = 0;
};

// The registry of lists, bus pages and mappings; lock guards it, apart from the segment walk,
// which reads only its own list. Each call counter pairs with a failAt number: the call whose
// number equals it fails.
struct DmaState {
    std::mutex lock;
    std::unordered_set<PageList*> pageLists;
    std::unordered_set<SGL*> sgls;
    // Ordered by bus address, so translate finds the page holding an address as the last one that
    // starts at or below it.
    std::map<uint64_t, BusPage> busPages;
    std::map<std::pair<PageList*, uintptr_t>, PageListMapping> kernelMappings;
    dma::Layout layout = dma::Layout::Contiguous;
    uint64_t maxSegment = 0;
    uint64_t nextLow = kLowBusStart;
    uint64_t nextHigh = kHighBusStart;
    bool memoryOver4G = true;
    uint64_t pageListCalls = 0, failPageListAt = 0;
    uint64_t kernelMapCalls = 0, failKernelMapAt = 0;
    uint64_t sglCreateCalls = 0, failSGLCreateAt = 0;
    uint64_t sglMapCalls = 0, failSGLMapAt = 0;
    int32_t failSGLMapCode = kTOKInvalidArgument;
    std::vector<dma::PageListCreation> creations;
    std::vector<dma::SGLCreation> sglCreations;
    dma::SyncCounts sync;
    std::vector<bus::Violation> violations;
};

DmaState& state()
{
    static DmaState dmaState;
    return dmaState;
}

// Turns a count from now into an absolute call number: after 5 calls, nth 1 gives 6, the next
// call. Zero means no failure, and no call matches it because the counters are raised before they
// are compared.
uint64_t failAtFor(uint64_t calls, uint64_t nth)
{
    return nth == 0 ? 0 : calls + nth;
}

// The lock must be held. The pointer is looked up in the registry before anything reads through
// it, so one that is not registered is never dereferenced.
PageList* pageListOf(nZQTOK_tPageList handle, const char* operation)
{
    auto* list = static_cast<PageList*>(handle);
    if (list == nullptr || state().pageLists.count(list) == 0) {
        detail::misuse(std::string(operation) + " of an unknown page-list handle");
    }
    return list;
}

SGL* sglOf(nZQTOK_tSGL handle, const char* operation)
{
    auto* list = static_cast<SGL*>(handle);
    if (list == nullptr || state().sgls.count(list) == 0) {
        detail::misuse(std::string(operation) + " of an unknown scatter-gather list handle");
    }
    return list;
}

// The segment walk is the hot path of every descriptor builder; it checks the handle's mark
// instead of taking the registry lock (a list is used by one thread at a time).
SGL* sglOfUnlocked(nZQTOK_tSGL handle, const char* operation)
{
    auto* list = static_cast<SGL*>(handle);
    if (list == nullptr || list->magic != kSGLMagic) {
        detail::misuse(std::string(operation) + " of an unknown scatter-gather list handle");
    }
    return list;
}

// Bus addresses for a new list, page-aligned; false when the requested range is exhausted.
bool assignBusAddresses(PageList& list, bool below4G)
{
    DmaState& s = state();
    uint64_t ps = list.pageSize;
    bool scattered = s.layout == dma::Layout::Scattered;
    uint64_t stride = scattered ? 2 * ps : ps;
    // Bounds the product below: pages * stride could otherwise wrap and pass as a small span.
    if (list.pages > (UINT64_MAX / 4) / stride) {
        return false;
    }
    uint64_t span = list.pages * stride;
    // Without memory above 4 GiB every new list, user memory included, comes from the low range.
    below4G = below4G || !s.memoryOver4G;
    uint64_t& next = below4G ? s.nextLow : s.nextHigh;
    uint64_t start = (next + ps - 1) / ps * ps;
    // The order matters: start must be under 4 GiB before kFourGiB - start can be taken without
    // wrapping. A refusal leaves next as it was.
    if (below4G && (start >= kFourGiB || span > kFourGiB - start)) {
        return false;
    }
    next = start + span;
    list.bus.resize(list.pages);
    for (uint64_t i = 0; i < list.pages; ++i) {
        // Scattered pages run downwards with a page-sized gap, so no two neighbours in the list
        // join into one segment: three 4 KiB pages from 0x10000000 get 0x10004000, 0x10002000 and
        // 0x10000000.
        list.bus[i] = scattered ? start + (list.pages - 1 - i) * stride : start + i * ps;
    }
    return true;
}

// Builds a list in steps: log the call, check it, give it bus addresses, find host memory, then
// publish its pages and handle. Nothing enters busPages or pageLists until the last check that can
// refuse is past, so a refusal only has to delete the list.
nZQTOK_tPageList createPageList(uint64_t pages, uint32_t flags, bool numa, uint32_t node,
                                bool fromUser, uint64_t userAddress)
{
    DmaState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    uint64_t call = ++s.pageListCalls;
    // Logged as not created; the flag is set at the end, and back() is still this entry then
    // because the lock is held throughout.
    s.creations.push_back({pages, flags, numa, node, fromUser, userAddress, false});
    uint64_t ps = nZQTOK100_getPageSize();
    if (call == s.failPageListAt || pages == 0 || pages > (UINT64_MAX / 4) / ps) {
        return nullptr;
    }
    // Only pages the caller owns can be locked, as a kernel's page locking would refuse others.
    if (fromUser && (userAddress == 0 || userAddress % ps != 0 ||
                     !tokstub::detail::isUserMemory(userAddress, pages * ps))) {
        return nullptr;
    }
    auto* list = new PageList{};
    list->magic = kPageListMagic;
    list->pages = pages;
    list->pageSize = ps;
    list->owned = !fromUser;
    if (!assignBusAddresses(*list, !fromUser && (flags & kTOKPageListBelow4G) != 0)) {
        delete list;
        return nullptr;
    }
    if (fromUser) {
        list->host = reinterpret_cast<uint8_t*>(userAddress);
    } else {
        // Memory a kernel mapping can alias page by page when the page size allows it.
        list->aliasable = ps % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) == 0;
        // freeAliasable and free are not interchangeable, so aliasable records which allocator
        // nZQTOK220_tPageList_destroy has to match.
        list->host = list->aliasable ? detail::allocateAliasable(pages * ps)
                                     : static_cast<uint8_t*>(std::aligned_alloc(ps, pages * ps));
        if (list->host == nullptr) {
            delete list;
            return nullptr;
        }
        // allocateAliasable hands out zeroed memory and aligned_alloc does not; with this, both
        // kinds of list start as zeros.
        if (!list->aliasable) {
            std::memset(list->host, 0, pages * ps);
        }
    }
    for (uint64_t i = 0; i < pages; ++i) {
        s.busPages[list->bus[i]] = BusPage{list->host + i * ps, ps, {}};
    }
    s.pageLists.insert(list);
    s.creations.back().created = true;
    countResource("page list", 1);
    return list;
}

// Takes away what this mapping opened and leaves the grants of other lists, and those with no
// owner, on the same pages.
void removeGrants(SGL& list)
{
    DmaState& s = state();
    for (uint64_t page : list.grantedPages) {
        auto found = s.busPages.find(page);
        if (found == s.busPages.end()) {
            continue;
        }
        auto& grants = found->second.grants;
        grants.erase(std::remove_if(grants.begin(), grants.end(),
                                    [&](const Grant& grant) { return grant.owner == &list; }),
                     grants.end());
    }
    list.grantedPages.clear();
}

void logViolation(uint64_t address, uint64_t length, bool deviceWrite, const std::string& what)
{
    state().violations.push_back({address, length, deviceWrite, what});
    countResource("bus violation", 1);
}

// Host memory behind [address, address + length) when every byte is granted in the direction;
// the pieces are appended to chunks. Called with the lock held.
bool translate(uint64_t pciHandle, uint64_t address, uint64_t length, bool deviceWrite,
               std::vector<std::pair<uint8_t*, uint64_t>>& chunks)
{
    DmaState& s = state();
    if (length == 0) {
        return true;
    }
    // Comes first: address + length - 1 in the mask test is only meaningful once the range cannot
    // wrap.
    if (address > UINT64_MAX - length) {
        logViolation(address, length, deviceWrite, "range wraps around the bus");
        return false;
    }
    if (address + length - 1 > effectiveDMAMask(pciHandle)) {
        logViolation(address, length, deviceWrite, "beyond the device's DMA mask");
        return false;
    }
    uint64_t at = address;
    uint64_t left = length;
    // Goes page by page: with 4 KiB pages, 0x200 bytes at 0x10000F00 are 0x100 bytes at offset
    // 0xF00 of one page and 0x100 at offset 0 of the page at 0x10001000.
    while (left != 0) {
        auto found = s.busPages.upper_bound(at);
        if (found == s.busPages.begin()) {
            logViolation(address, length, deviceWrite, "no memory at this bus address");
            return false;
        }
        --found;
        uint64_t pageStart = found->first;
        BusPage& page = found->second;
        // The nearest page below may end before this address, as in the gaps of the scattered
        // layout.
        if (at - pageStart >= page.size) {
            logViolation(address, length, deviceWrite, "no memory at this bus address");
            return false;
        }
        uint64_t offset = at - pageStart;
        uint64_t chunk = std::min(left, page.size - offset);
        bool granted = false;
        bool otherDirection = false;
        for (const Grant& grant : page.grants) {
            // One grant must cover the whole piece; two that each cover a part of it are not added
            // up.
            if (grant.begin <= offset && offset + chunk <= grant.end) {
                if (grant.deviceWrites == deviceWrite) {
                    granted = true;
                    break;
                }
                otherDirection = true;
            }
        }
        if (!granted) {
            logViolation(address, length, deviceWrite,
                         otherDirection ? "mapped for the other direction" : "not mapped for DMA");
            return false;
        }
        chunks.emplace_back(page.host + offset, chunk);
        at += chunk;
        left -= chunk;
    }
    return true;
}

} // namespace

namespace dma {

void setLayout(Layout layout)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().layout = layout;
}

void setMaxSegmentBytes(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(state().lock);
    // Zero means no limit. Lists already mapped keep the segments they have.
    state().maxSegment = bytes;
}

void failPageListCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().failPageListAt = failAtFor(state().pageListCalls, nth);
}

void failKernelMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().failKernelMapAt = failAtFor(state().kernelMapCalls, nth);
}

void failSGLCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().failSGLCreateAt = failAtFor(state().sglCreateCalls, nth);
}

void failSGLMapping(uint64_t nth, int32_t code)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().failSGLMapAt = failAtFor(state().sglMapCalls, nth);
    state().failSGLMapCode = code;
}

std::vector<PageListCreation> pageListCreations()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().creations;
}

std::vector<SGLCreation> sglCreations()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().sglCreations;
}

SyncCounts syncCounts()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().sync;
}

std::vector<uint64_t> busAddresses(nZQTOK_tPageList pageList)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return pageListOf(pageList, "dma::busAddresses")->bus;
}

void setMemoryOver4G(bool present)
{
    std::lock_guard<std::mutex> guard(state().lock);
    // Lists made earlier keep their addresses; the flag counts only when a new list gets its own.
    state().memoryOver4G = present;
}

} // namespace dma

namespace bus {

bool read(uint64_t pciHandle, uint64_t busAddress, void* destination, uint64_t length)
{
    std::vector<std::pair<uint8_t*, uint64_t>> chunks;
    std::lock_guard<std::mutex> guard(state().lock);
    // The whole range is translated before a byte is copied, so a refused read leaves destination
    // untouched.
    if (!translate(pciHandle, busAddress, length, false, chunks)) {
        return false;
    }
    auto* to = static_cast<uint8_t*>(destination);
    for (const auto& [host, count] : chunks) {
        std::memcpy(to, host, count);
        to += count;
    }
    return true;
}

bool write(uint64_t pciHandle, uint64_t busAddress, const void* source, uint64_t length)
{
    std::vector<std::pair<uint8_t*, uint64_t>> chunks;
    std::lock_guard<std::mutex> guard(state().lock);
    if (!translate(pciHandle, busAddress, length, true, chunks)) {
        return false;
    }
    const auto* from = static_cast<const uint8_t*>(source);
    for (const auto& [host, count] : chunks) {
        std::memcpy(host, from, count);
        from += count;
    }
    return true;
}

std::vector<Violation> violations()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().violations;
}

void clearViolations()
{
    std::lock_guard<std::mutex> guard(state().lock);
    countResource("bus violation", -static_cast<int64_t>(state().violations.size()));
    state().violations.clear();
}

} // namespace bus

namespace detail {

void resetDma()
{
    // Has to run before the guard below: clearViolations takes the same mutex, which is not
    // recursive.
    bus::clearViolations();
    DmaState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.layout = dma::Layout::Contiguous;
    s.maxSegment = 0;
    s.memoryOver4G = true;
    s.failPageListAt = s.failKernelMapAt = s.failSGLCreateAt = s.failSGLMapAt = 0;
    s.failSGLMapCode = kTOKInvalidArgument;
    s.creations.clear();
    s.sglCreations.clear();
    s.sync = {};
    // While a list is alive its addresses stay taken. Starting over then would give a new list the
    // same bus addresses and overwrite the live list's entries in busPages.
    if (s.pageLists.empty()) {
        s.nextLow = kLowBusStart;
        s.nextHigh = kHighBusStart;
    }
}

const ResetRegistration kResetDma(&resetDma);

} // namespace detail

} // namespace tokstub

extern "C" {

nZQTOK_tPageList nZQTOK220_tPageList_createFromAllocation(uint64_t pages, uint32_t flags)
{
    return tokstub::createPageList(pages, flags, false, 0xFFFFFFFFu, false, 0);
}

nZQTOK_tPageList nZQTOK1_tPageList_createFromAllocationNUMA(uint64_t pages, uint32_t flags,
                                                            uint32_t numaNode)
{
    return tokstub::createPageList(pages, flags, true, numaNode, false, 0);
}

nZQTOK_tPageList nZQTOK220_tPageList_createFromUser(uint64_t userAddress, uint64_t pages,
                                                    uint32_t flags)
{
    return tokstub::createPageList(pages, flags, false, 0xFFFFFFFFu, true, userAddress);
}

void nZQTOK220_tPageList_destroy(nZQTOK_tPageList pageList)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::pageListOf(pageList, "nZQTOK220_tPageList_destroy");
    // Checked before anything is taken apart. Freeing the host memory with a mapping live would
    // leave a kernel address or a device grant pointing at memory that is gone.
    if (list->kernelMappings != 0) {
        tokstub::detail::misuse(
            "nZQTOK220_tPageList_destroy of a list still mapped to kernel space");
    }
    if (list->sglMappings != 0) {
        tokstub::detail::misuse("nZQTOK220_tPageList_destroy of a list still mapped for DMA");
    }
    for (uint64_t page : list->bus) {
        s.busPages.erase(page);
    }
    s.pageLists.erase(list);
    if (list->owned && list->aliasable) {
        tokstub::detail::freeAliasable(list->host);
    } else if (list->owned) {
        std::free(list->host);
    }
    list->magic = 0;
    delete list;
    tokstub::countResource("page list", -1);
}

void* nZQTOK220_tPageList_mapToKernel(nZQTOK_tPageList pageList, uint64_t firstPage,
                                      uint64_t pageCount)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::pageListOf(pageList, "nZQTOK220_tPageList_mapToKernel");
    uint64_t call = ++s.kernelMapCalls;
    // firstPage is tested first so that pages - firstPage cannot wrap. For a list of 4 pages,
    // first page 3 with a count of 2 is refused, since only 1 page is left.
    if (call == s.failKernelMapAt || pageCount == 0 || firstPage >= list->pages ||
        pageCount > list->pages - firstPage) {
        return nullptr;
    }
    // A mapping of its own that covers exactly the pages asked for (an access past them faults,
    // as in a kernel), unless the pages cannot be aliased: then the list's memory itself.
    uint8_t* direct = list->host + firstPage * list->pageSize;
    uint64_t length = pageCount * list->pageSize;
    uint8_t* address = tokstub::detail::mapAlias(direct, length);
    // An alias has an address of its own and so a fresh entry; without one, repeated mappings of
    // the same first page share the entry under the direct address and count up.
    tokstub::PageListMapping& mapping =
        address != nullptr ? s.kernelMappings[{list, reinterpret_cast<uintptr_t>(address)}]
                           : s.kernelMappings[{list, reinterpret_cast<uintptr_t>(direct)}];
    if (address == nullptr) {
        address = direct;
    } else {
        mapping.aliasLength = length;
    }
    ++mapping.count;
    ++list->kernelMappings;
    tokstub::countResource("page-list kernel mapping", 1);
    return address;
}

void nZQTOK220_tPageList_unmapFromKernel(nZQTOK_tPageList pageList, void* kernelAddress)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::pageListOf(pageList, "nZQTOK220_tPageList_unmapFromKernel");
    auto found = s.kernelMappings.find({list, reinterpret_cast<uintptr_t>(kernelAddress)});
    if (found == s.kernelMappings.end()) {
        tokstub::detail::misuse(
            "nZQTOK220_tPageList_unmapFromKernel of an address that is not mapped");
    }
    // The alias goes with its last mapping; an entry with aliasLength 0 is the list's own memory
    // and has nothing to unmap.
    if (--found->second.count == 0) {
        if (found->second.aliasLength != 0) {
            tokstub::detail::unmapAlias(static_cast<uint8_t*>(kernelAddress),
                                        found->second.aliasLength);
        }
        s.kernelMappings.erase(found);
    }
    --list->kernelMappings;
    tokstub::countResource("page-list kernel mapping", -1);
}

// Creates an empty list with no pages mapped; pageCapacity limits how many pages one map call may
// touch, not how many segments result.
nZQTOK_tSGL nZQTOK220_tSGL_createForPCI(uint64_t pciHandle, uint64_t pageCapacity)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    uint64_t call = ++s.sglCreateCalls;
    s.sglCreations.push_back({pciHandle, pageCapacity});
    if (call == s.failSGLCreateAt || pciHandle == 0) {
        return nullptr;
    }
    tokstub::effectiveDMAMask(pciHandle); // a handle TOK does not know is misuse
    auto* list = new tokstub::SGL{};
    list->magic = tokstub::kSGLMagic;
    list->pciHandle = pciHandle;
    list->capacity = pageCapacity;
    s.sgls.insert(list);
    tokstub::countResource("scatter-gather list", 1);
    return list;
}

void nZQTOK220_tSGL_destroy(nZQTOK_tSGL handle)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::sglOf(handle, "nZQTOK220_tSGL_destroy");
    if (list->mapped != nullptr) {
        tokstub::detail::misuse("nZQTOK220_tSGL_destroy of a list that is still mapped");
    }
    s.sgls.erase(list);
    list->magic = 0;
    delete list;
    tokstub::countResource("scatter-gather list", -1);
}

// Opens size bytes from offset to the device and lists them as bus segments. The checks all run
// before the first change to either list, so a refused call leaves no grant and no segment behind.
int32_t nZQTOK220_tSGL_map(nZQTOK_tSGL handle, nZQTOK_tPageList pageList, uint64_t offset,
                           uint64_t size, uint8_t deviceWrites)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::sglOf(handle, "nZQTOK220_tSGL_map");
    auto* pages = tokstub::pageListOf(pageList, "nZQTOK220_tSGL_map");
    uint64_t call = ++s.sglMapCalls;
    if (call == s.failSGLMapAt) {
        return s.failSGLMapCode;
    }
    uint64_t ps = pages->pageSize;
    uint64_t total = pages->pages * ps;
    // A list carries one mapping at a time, so the caller must unmap first. Testing offset before
    // total - offset keeps the subtraction from wrapping.
    if (list->mapped != nullptr || size == 0 || offset >= total || size > total - offset) {
        return kTOKInvalidArgument;
    }
    uint64_t firstPage = offset / ps;
    // Pages touched, not size / ps: with 4 KiB pages, offset 0xF00 and size 0x200 end at byte
    // 0x10FF, so pages 0 and 1 are used and the capacity must be at least 2.
    uint64_t lastPage = (offset + size - 1) / ps;
    if (lastPage - firstPage + 1 > list->capacity) {
        return kTOKInvalidArgument;
    }
    // This TOK keeps no bounce buffers: memory the function cannot reach is refused.
    uint64_t mask = tokstub::effectiveDMAMask(list->pciHandle);
    for (uint64_t page = firstPage; page <= lastPage; ++page) {
        uint64_t end = page == lastPage ? (offset + size - 1) % ps + 1 : ps;
        // Tests the last byte used on the page, so a page that crosses the mask passes when the
        // bytes mapped stay within it.
        if (pages->bus[page] + end - 1 > mask) {
            return kTOKInvalidArgument;
        }
    }
    list->segments.clear();
    list->grantedPages.clear();
    for (uint64_t page = firstPage; page <= lastPage; ++page) {
        // For offset 0xF00 and size 0x200 the first page is opened from 0xF00 to 0x1000 and the
        // second from 0 to 0x100; this mapping opens nothing else on them.
        uint64_t begin = page == firstPage ? offset % ps : 0;
        uint64_t end = page == lastPage ? (offset + size - 1) % ps + 1 : ps;
        uint64_t busAddress = pages->bus[page] + begin;
        uint64_t length = end - begin;
        s.busPages[pages->bus[page]].grants.push_back({begin, end, deviceWrites != 0, list});
        list->grantedPages.push_back(pages->bus[page]);
        // Adds to the last segment when the bus addresses meet and it has room, else opens a new
        // one. Two adjoining 4 KiB pages with a limit of 0x1800 give segments of 0x1800 and 0x800;
        // with no limit they give one of 0x2000.
        while (length != 0) {
            auto& segments = list->segments;
            bool joins = !segments.empty() &&
                         segments.back().bus + segments.back().length == busAddress &&
                         (s.maxSegment == 0 || segments.back().length < s.maxSegment);
            if (joins) {
                uint64_t room = s.maxSegment == 0
                                    ? length
                                    : std::min(length, s.maxSegment - segments.back().length);
                segments.back().length += room;
                busAddress += room;
                length -= room;
            } else {
                uint64_t piece = s.maxSegment == 0 ? length : std::min(length, s.maxSegment);
                segments.push_back({busAddress, piece});
                busAddress += piece;
                length -= piece;
            }
        }
    }
    list->mapped = pages;
    list->cursor = 0;
    ++pages->sglMappings;
    tokstub::countResource("DMA mapping", 1);
    return kTOKSuccess;
}

void nZQTOK220_tSGL_unmap(nZQTOK_tSGL handle)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::sglOf(handle, "nZQTOK220_tSGL_unmap");
    // An unmap of a list that is not mapped is allowed and changes nothing, so the counts below go
    // down once for each map.
    if (list->mapped == nullptr) {
        return;
    }
    tokstub::removeGrants(*list);
    --list->mapped->sglMappings;
    list->mapped = nullptr;
    list->segments.clear();
    list->cursor = 0;
    tokstub::countResource("DMA mapping", -1);
}

// The simulated device reaches the list's own host memory, so nothing is copied here; the call
// only checks the handle and is counted for syncCounts.
void nZQTOK220_tSGL_prepareForDMA(nZQTOK_tSGL handle)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    tokstub::sglOf(handle, "nZQTOK220_tSGL_prepareForDMA");
    ++s.sync.prepares;
}

void nZQTOK220_tSGL_completeDMA(nZQTOK_tSGL handle, uint64_t)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    tokstub::sglOf(handle, "nZQTOK220_tSGL_completeDMA");
    ++s.sync.completes;
}

uint32_t nZQTOK220_tSGL_numSegments(nZQTOK_tSGL handle)
{
    auto* list = tokstub::sglOfUnlocked(handle, "nZQTOK220_tSGL_numSegments");
    return static_cast<uint32_t>(list->segments.size());
}

// Starts the walk: rewind here, then read address and size and step with
// nZQTOK220_tSGL_nextSegment, once per segment. The walk changes cursor without the lock, so two
// threads must not walk one list together.
void nZQTOK220_tSGL_iterate(nZQTOK_tSGL handle)
{
    tokstub::sglOfUnlocked(handle, "nZQTOK220_tSGL_iterate")->cursor = 0;
}

uint64_t nZQTOK220_tSGL_getSegmentAddress(nZQTOK_tSGL handle)
{
    auto* list = tokstub::sglOfUnlocked(handle, "nZQTOK220_tSGL_getSegmentAddress");
    return list->cursor < list->segments.size() ? list->segments[list->cursor].bus : 0;
}

uint64_t nZQTOK220_tSGL_getSegmentSize(nZQTOK_tSGL handle)
{
    auto* list = tokstub::sglOfUnlocked(handle, "nZQTOK220_tSGL_getSegmentSize");
    return list->cursor < list->segments.size() ? list->segments[list->cursor].length : 0;
}

void nZQTOK220_tSGL_nextSegment(nZQTOK_tSGL handle)
{
    auto* list = tokstub::sglOfUnlocked(handle, "nZQTOK220_tSGL_nextSegment");
    // Stops one past the last segment, where address and size both read as 0, so extra steps
    // change nothing.
    if (list->cursor < list->segments.size()) {
        ++list->cursor;
    }
}

uint64_t nZQTOK220_tPageList_getPhysicalAddress(nZQTOK_tPageList pageList, uint64_t page)
{
    auto& s = tokstub::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* list = tokstub::pageListOf(pageList, "nZQTOK220_tPageList_getPhysicalAddress");
    if (page >= list->pages) {
        tokstub::detail::misuse("nZQTOK220_tPageList_getPhysicalAddress of a page beyond the list");
    }
    // No IOMMU stands between a device and a physical address: the whole page is open to every
    // device in both directions until the list is destroyed.
    auto& grants = s.busPages[list->bus[page]].grants;
    // Asking twice for the same page adds nothing: the ownerless pair, one grant for each
    // direction, is put in once.
    bool open = std::any_of(grants.begin(), grants.end(),
                            [](const tokstub::Grant& grant) { return grant.owner == nullptr; });
    if (!open) {
        grants.push_back({0, list->pageSize, true, nullptr});
        grants.push_back({0, list->pageSize, false, nullptr});
    }
    return list->bus[page];
}

uint8_t nZQTOK200_isAddressableMemOver4G(void)
{
    std::lock_guard<std::mutex> guard(tokstub::state().lock);
    return tokstub::state().memoryOver4G ? 1 : 0;
}

// Takes no lock itself, because nZQTOK220_tPageList_mapToKernel locks the same mutex. The result
// is released with nZQTOK220_tPageList_unmapFromKernel like any other mapping.
void* nZQTOK220_tPageList_mapOnePageToKernel(nZQTOK_tPageList pageList, uint64_t page)
{
    return nZQTOK220_tPageList_mapToKernel(pageList, page, 1);
}

} // extern "C"
