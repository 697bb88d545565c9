// User memory as the test registers it, TOK's checked ioctl-buffer copies, user memory maps and
// the caller's effective user ID.
#include <atomic>
#include <cstring>
#include <mutex>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Decides which addresses count as user memory and makes the ioctl copies, map calls and user ID
// queries answer from what the test set up. A UserMemory object registers its block as a Range for
// its lifetime; each copy first passes admitCopy, which counts it, applies a planned failure and
// checks the range, and only then moves bytes. Ranges, counts and the planned failure share the
// lock in UserState. Map calls only record the request in the test's UserMap, and the user ID is
// kept per thread.
struct Range {
    uint64_t start;
    uint64_t size;
    bool writable;
};

struct UserState {
    std::mutex lock;
    std::vector<Range> ranges;
    UserCopyCounts counts;
    // Copies attempted in both directions since the last reset; failAt is compared with this
    // number.
    uint64_t copies = 0;
    uint64_t failAt = 0;
    int32_t failCode = kTOKInvalidArgument;
};

UserState& user()
{
    // Built on first use, so a block of user memory at namespace scope in another source file can
    // register before this file's own globals are ready.
    static UserState state;
    return state;
}

// Callers hold user().lock. The whole range must lie in one block.
bool inUserMemory(uint64_t start, uint64_t count, bool forWriting)
{
    for (const Range& range : user().ranges) {
        // Compares offsets instead of end addresses, since start + count could wrap around. For a
        // block at 0x1000 of size 0x100, start 0x10F0 leaves 0x10 bytes, so a count of 0x20 is
        // refused.
        if (start >= range.start && start - range.start <= range.size &&
            count <= range.size - (start - range.start)) {
            return !forWriting || range.writable;
        }
    }
    return false;
}

// The result of one copy before it is made: 0 or the TOK code it fails with.
int32_t admitCopy(uint64_t userAddress, uint32_t count, bool outbound)
{
    auto& state = user();
    std::lock_guard<std::mutex> guard(state.lock);
    // Counted before any check, so refused copies show up in the counts as well.
    ++(outbound ? state.counts.outbound : state.counts.inbound);
    // A planned failure takes precedence over the address check and over an empty copy.
    if (++state.copies == state.failAt) {
        return state.failCode;
    }
    // An empty copy accepts any address. An outbound copy writes to user memory, so it needs a
    // writable block.
    if (count != 0 && !inUserMemory(userAddress, count, outbound)) {
        return kTOKInvalidArgument;
    }
    return 0;
}

std::atomic<uint64_t> gUidGeneration{1};
struct ThreadUid {
    // Generations start at 1, so a thread that never set an ID does not match and gets the
    // default.
    uint64_t generation = 0;
    uint32_t uid = 0;
};
thread_local ThreadUid tUid;
constexpr uint32_t kDefaultUid = 1000;

} // namespace

UserMemory::UserMemory(size_t size, bool writable)
    : bytes_(detail::allocateAliasable(size)), size_(size)
{
    if (bytes_ == nullptr) {
        detail::misuse("no memory for a block of user memory");
    }
    std::lock_guard<std::mutex> guard(user().lock);
    user().ranges.push_back({address(), size_, writable});
}

UserMemory::~UserMemory()
{
    {
        // The block leaves the table before its memory is freed, so that no later check admits an
        // address in freed memory.
        std::lock_guard<std::mutex> guard(user().lock);
        auto& ranges = user().ranges;
        for (auto it = ranges.begin(); it != ranges.end(); ++it) {
            if (it->start == address() && it->size == size_) {
                ranges.erase(it);
                break;
            }
        }
    }
    detail::freeAliasable(bytes_);
}

void failUserCopy(uint64_t nth, int32_t code)
{
    std::lock_guard<std::mutex> guard(user().lock);
    // Counts inbound and outbound copies together: after 5 copies, nth = 1 gives 6, the very next
    // one. It fails once, and 0 cancels it.
    user().failAt = nth == 0 ? 0 : user().copies + nth;
    user().failCode = code;
}

UserCopyCounts userCopyCounts()
{
    std::lock_guard<std::mutex> guard(user().lock);
    return user().counts;
}

UserMap::UserMap(uint64_t size, uint64_t virtualAddress, uint32_t accessMode)
    : size(size), virtualAddress(virtualAddress), accessMode(accessMode)
{
}

UserMap::~UserMap() = default;

void setEffectiveUserID(uint32_t uid)
{
    // Applies to the calling thread alone, and only until the next reset changes the generation.
    tUid = {gUidGeneration.load(), uid};
}

namespace detail {

bool isUserMemory(uint64_t start, uint64_t length)
{
    std::lock_guard<std::mutex> guard(user().lock);
    // Read-only blocks count too, as writability is not asked for.
    return inUserMemory(start, length, false);
}

// Registered blocks stay, because their UserMemory objects remove them. The failure code may stay
// as well: it is unused while failAt is 0, and failUserCopy sets both.
void resetUserMemory()
{
    {
        std::lock_guard<std::mutex> guard(user().lock);
        user().counts = {};
        user().copies = 0;
        user().failAt = 0;
    }
    // Forgets what every thread set.
    gUidGeneration.fetch_add(1);
}

const ResetRegistration kResetUserMemory(&resetUserMemory);

} // namespace detail

} // namespace tokstub

namespace {

tokstub::UserMap* userMap(void* map)
{
    if (map == nullptr) {
        tokstub::detail::misuse("user memory map call with a null map handle");
    }
    // The handle's type cannot be checked; it has to be a pointer to a UserMap.
    return static_cast<tokstub::UserMap*>(map);
}

uint64_t pageSize()
{
    return nZQTOK100_getPageSize();
}

} // namespace

extern "C" {

int32_t nZQTOK100_replicateInboundIOControlBuffer(void* kernelDestination, uint64_t userSource,
                                                  uint32_t count)
{
    int32_t result = tokstub::admitCopy(userSource, count, false);
    // Skipping memcpy for 0 bytes matters because memcpy requires valid pointers even then. User
    // addresses are plain addresses in the test process, hence the direct cast.
    if (result == 0 && count != 0) {
        std::memcpy(kernelDestination, reinterpret_cast<const void*>(userSource), count);
    }
    return result;
}

int32_t nZQTOK100_replicateOutboundIOControlBuffer(uint64_t userDestination,
                                                   const void* kernelSource, uint32_t count)
{
    int32_t result = tokstub::admitCopy(userDestination, count, true);
    if (result == 0 && count != 0) {
        std::memcpy(reinterpret_cast<void*>(userDestination), kernelSource, count);
    }
    return result;
}

uint64_t nZQTOK220_tUserMemMap_getSize(void* map)
{
    return userMap(map)->size;
}

uint64_t nZQTOK220_tUserMemMap_getVirtualAddress(void* map)
{
    return userMap(map)->virtualAddress;
}

uint32_t nZQTOK220_tUserMemMap_getAccessMode(void* map)
{
    return userMap(map)->accessMode;
}

int32_t nZQTOK220_tUserMemMap_mapPageList(void* map, void* pageList, uint64_t firstPage,
                                          uint64_t pageCount)
{
    tokstub::UserMap* target = userMap(map);
    // Dividing the size avoids the overflow that pageCount times the page size could cause. With
    // 4096-byte pages, a map of 8192 bytes takes 2 pages and refuses 3.
    if (pageList == nullptr || pageCount > target->size / pageSize()) {
        return kTOKInvalidArgument;
    }
    target->mappings.push_back({false, pageList, 0, firstPage, pageCount, 0});
    return 0;
}

int32_t nZQTOK230_tUserMemMap_mapPhysicalAddress(void* map, uint64_t physicalAddress,
                                                 uint64_t pageCount, uint32_t cached)
{
    tokstub::UserMap* target = userMap(map);
    if (physicalAddress % pageSize() != 0 || pageCount > target->size / pageSize()) {
        return kTOKInvalidArgument;
    }
    // The leading true marks a physical range, where mapPageList stores false; the page-list
    // fields stay null and 0.
    target->mappings.push_back({true, nullptr, physicalAddress, 0, pageCount, cached});
    return 0;
}

uint32_t nZQTOK230_getCurrentEffectiveUserID(void)
{
    // An ID set in generation 1 is returned until a reset moves on to 2; after that the thread is
    // user 1000 again. The reset cannot reach other threads' thread_local values, so each thread
    // notices here.
    if (tokstub::tUid.generation != tokstub::gUidGeneration.load()) {
        return tokstub::kDefaultUid;
    }
    return tokstub::tUid.uid;
}

} // extern "C"
