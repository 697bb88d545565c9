/*
 * Drives a host-memory-buffer block through its register map: it programs clients' DMA entries and
 * gives processes mappings of the register page, one exclusive buffer and one shared buffer.
 * Register accesses run from map_ through the accessor to the bounded window, where an error
 * already in the status stops them, so several steps can run in a row before one check. The table,
 * the highest index and the state of both buffers outlast a disable, which lets enableAll and
 * reprogram restore the block afterwards. The mutex guards this state, and the private mapping
 * helpers expect map to hold it.
 */
#include "atomickfpddk/kernel/hmb/HMBManager.h"

#include "atomickfpddk/kernel/shared/KitStatus.h"
#include "tok.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

// The window checks bounds and status; after an earlier error, or for an offset outside the
// window, the result is 0xFFFFFFFF.
uint32_t FpgaWindowRegisterAccessor::read32(uint32_t offset, tStatus& status)
{
    return window_.read32(offset, status);
}

void FpgaWindowRegisterAccessor::write32(uint32_t offset, uint32_t value, tStatus& status)
{
    window_.write32(offset, value, status);
}

// Members are built in the order the class declares them, so window_ and accessor_ exist before
// map_ takes the accessor's address. Each early return leaves table_ null, which makes
// programmableEntries return 0 and so keeps client entries out.
HMBManager::HMBManager(IoAccessorMappedLittleEndian& window, uint32_t hmbBase, tStatus& status)
    : sharedReferences_(0), exclusiveMapped_(0), window_(window), accessor_(window),
      hmbBase_(hmbBase), highest_(0), shared_{0, 0, nullptr}, exclusive_{0, 0, nullptr},
      sharedBusAddress_(0), exclusiveBusAddress_(0), table_(nullptr), mutex_(status),
      map_(&accessor_), identity_(kIdentityUnread), entryCount_(0), largestShared_(0),
      largestExclusive_(0)
{
    map_.access.base = hmbBase;
    map_.reinitialize();
    if (status.isFatal()) {
        return;
    }
    identity_ = map_.identity.readIdentity(status);
    if (status.isFatal()) {
        return;
    }
    // Version 1 has one entry, a fixed shared limit and no exclusive buffer: largestExclusive_
    // stays 0, so mapExclusive refuses every size.
    if (identity_ == kIdentityVersion1) {
        entryCount_ = 1;
        largestShared_ = kVersion1LargestSharedBuffer;
    } else if (identity_ == kIdentityVersion2) {
        // The block reports powers of two: a log2 of 6 gives 1 << 6 = 64 entries. The three reads
        // share one check, and a failure zeroes all three limits so that no value derived from a
        // failed read stays behind.
        entryCount_ = 1u << map_.capabilities.readEntryCountLog2(status);
        largestShared_ = 1u << map_.capabilities.readSharedSizeLog2(status);
        largestExclusive_ = 1u << map_.capabilities.readExclusiveSizeLog2(status);
        if (status.isFatal()) {
            entryCount_ = largestShared_ = largestExclusive_ = 0;
            return;
        }
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    uint64_t bytes = uint64_t{entryCount_} * sizeof(HMBEntry);
    table_ = static_cast<HMBEntry*>(nZQTOK100_malloc(bytes));
    if (table_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return;
    }
    // Zeroed so that reprogram can recognise the slots above 0 that no client has filled.
    nZQTOK240_memSet(table_, 0, bytes);
}

// Mapped buffers are disabled before their pages are freed, so the block is told to stop using the
// memory first. Errors end in the local status because a destructor has nowhere to report them.
HMBManager::~HMBManager()
{
    tStatus status;
    disableAll(status);
    freeBuffer(shared_);
    freeBuffer(exclusive_);
    nZQTOK100_free(table_);
}

// Hands out a pointer into the table itself and takes no lock: it is valid only while the manager
// lives, and the contents change when a client programs that slot again.
const HMBEntry* HMBManager::getEntry(uint32_t index) const
{
    return table_ != nullptr && index < entryCount_ ? &table_[index] : nullptr;
}

// A version-2 block reporting 64 entries yields 32, the number with registers; version 1 yields
// its single entry. Without a table the result is 0, so the index check in clientFunctionCall also
// rules out a null table_ further down.
uint32_t HMBManager::programmableEntries() const
{
    if (table_ == nullptr) {
        return 0;
    }
    if (identity_ == kIdentityVersion2 && entryCount_ > kVersion2EntryRegisters) {
        return kVersion2EntryRegisters;
    }
    return entryCount_;
}

void HMBManager::clientFunctionCall(const nZQVELD000::tEventDescriptor& caller, uint32_t operation,
                                    uint64_t userPointer, uint64_t byteCount, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (operation != kOperationProgramEntry) {
        ZQ_SET_CODE(status, kStatusKitNotSupported);
        return;
    }
    if (byteCount != sizeof(HMBEntry)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // The entry is copied once into a local, and the checks and the programming use that copy, so
    // a caller changing its memory meanwhile cannot alter an index that has already been checked.
    HMBEntry entry;
    nZQVELD000::tUserBuffer buffer(caller, userPointer, byteCount, status);
    buffer.read(0, &entry, sizeof entry, status);
    if (status.isFatal()) {
        return;
    }
    // An entry that can never be programmed is refused before the table or the count change, so
    // that the block never announces more entries than it has.
    if (entry.index >= programmableEntries()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    // The table is filled before the registers are written, and the copy stays there even when the
    // programming fails.
    table_[entry.index] = entry;
    programEntry(entry.index, entry.busAddress, entry.attribute, status);
    // Raised also when the programming failed; the count is written only after a success.
    raiseHighestIndex(entry.index, status);
}

// With highest_ at 5, index 9 raises it and writes a count of 10, while index 3 leaves it and
// writes 6 again. clientFunctionCall calls this with mutex_ already held, so the same thread must
// be able to lock it twice.
void HMBManager::raiseHighestIndex(uint16_t index, tStatus& status)
{
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    if (index > highest_) {
        highest_ = index;
    }
    // Nothing is written while the status holds an error.
    map_.entryCount.writeCount(static_cast<uint16_t>(highest_ + 1u), status, false);
}

// Splits the address over two 32-bit registers: 0x123456789 becomes low 0x23456789 and high 0x1.
// Version 1 takes only entry 0 and ignores the attribute.
void HMBManager::programEntry(uint32_t index, uint64_t busAddress, uint8_t attribute,
                              tStatus& status)
{
    uint32_t low = static_cast<uint32_t>(busAddress);
    uint32_t high = static_cast<uint32_t>(busAddress >> 32);
    if (identity_ == kIdentityVersion1 && index == 0) {
        map_.legacyAddressLow.write(low, status);
        map_.legacyAddressHigh.write(high, status);
    } else if (identity_ == kIdentityVersion2 && index < kVersion2EntryRegisters) {
        map_.entryAddressLow[index].write(low, status);
        map_.entryAddressHigh[index].write(high, status);
        // The shared buffer's entry 0 is programmed with kHMBNoAttribute, so its attribute
        // register keeps the value it had.
        if (attribute != kHMBNoAttribute) {
            map_.entryAttribute[index].write(attribute, status);
        }
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
}

// Writes only the address; callers enable the buffer afterwards, so that the block does not start
// on an old one.
void HMBManager::programExclusive(uint64_t busAddress, tStatus& status)
{
    if (identity_ != kIdentityVersion2) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    map_.exclusiveAddressLow.write(static_cast<uint32_t>(busAddress), status);
    map_.exclusiveAddressHigh.write(static_cast<uint32_t>(busAddress >> 32), status);
}

// Version 1 has one register that takes 1 or 0. Version 2 has separate enable and disable fields,
// so switching off means writing true to the disable field, not false to the enable field.
void HMBManager::enableShared(bool enable, tStatus& status)
{
    if (identity_ == kIdentityVersion1) {
        map_.legacyEnable.write(enable ? 1 : 0, status);
    } else if (identity_ == kIdentityVersion2) {
        if (enable) {
            map_.control.writeEnableShared(true, status, false);
        } else {
            map_.control.writeDisableShared(true, status, false);
        }
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
}

// Version 1 has no exclusive buffer and records a different code from an unknown identity.
void HMBManager::enableExclusive(bool enable, tStatus& status)
{
    if (identity_ == kIdentityVersion1) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    } else if (identity_ == kIdentityVersion2) {
        if (enable) {
            map_.control.writeEnableExclusive(true, status, false);
        } else {
            map_.control.writeDisableExclusive(true, status, false);
        }
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
}

// Leaves the reference count and the mapped flag alone, because enableAll and reprogram read them
// to decide what to bring back.
void HMBManager::disableAll(tStatus& status)
{
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    if (sharedReferences_ != 0) {
        enableShared(false, status);
    }
    if (exclusiveMapped_ != 0) {
        enableExclusive(false, status);
    }
}

// Writes no address or entry count, so it relies on the block having kept them; reprogram handles
// the case where they were lost.
void HMBManager::enableAll(tStatus& status)
{
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    if (sharedReferences_ != 0) {
        enableShared(true, status);
    }
    if (exclusiveMapped_ != 0) {
        enableExclusive(true, status);
    }
}

void HMBManager::reprogram(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    if (sharedReferences_ != 0) {
        auto count = static_cast<uint16_t>(highest_ + 1u);
        // A block that still counts the entries kept them through the download.
        if (map_.entryCount.readCount(status) != count) {
            map_.entryCount.writeCount(count, status, false);
            uint32_t entries = programmableEntries();
            // Slot 0 is left to the shared buffer below. The second bound keeps the index inside
            // the table and the registers, since raiseHighestIndex accepts any 16-bit index.
            for (uint32_t index = 1; index <= highest_ && index < entries; ++index) {
                const HMBEntry& entry = table_[index];
                // A zero-filled slot holds index 0 and is skipped: slot 3 is written only when its
                // entry says 3.
                if (entry.index == index) {
                    programEntry(index, entry.busAddress, entry.attribute, status);
                }
            }
            // Entry 0 is rebuilt from the shared buffer's own address and not from table_[0],
            // which may hold an address a client supplied.
            programEntry(0, sharedBusAddress_, kHMBNoAttribute, status);
        }
        enableShared(true, status);
    }
    if (exclusiveMapped_ != 0) {
        // The exclusive buffer's address has registers of its own that the entry count says
        // nothing about, so it is written every time.
        programExclusive(exclusiveBusAddress_, status);
        enableExclusive(true, status);
    }
}

bool HMBManager::allocateBuffer(uint64_t bytes, nZQVELD000::tPageList& buffer, uint64_t& busAddress,
                                tStatus& status)
{
    uint64_t pageSize = nZQTOK100_getPageSize();
    if (pageSize == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusTOKFailure);
        return false;
    }
    // Rounds up without first adding to bytes, which could overflow: 5000 bytes with 4096-byte
    // pages give 1 + 1 = 2 pages. Both callers refuse a size of 0 beforehand.
    uint64_t pages = bytes / pageSize + (bytes % pageSize != 0 ? 1 : 0);
    nZQTOK_tPageList handle =
        nZQTOK220_tPageList_createFromAllocation(pages, kBufferAllocationFlags);
    if (handle == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    uint64_t first = nZQTOK220_tPageList_getPhysicalAddress(handle, 0);
    // Each page must directly follow the one before: with first at 0x100000 and 4096-byte pages,
    // page 1 must be at 0x101000. first doubles as the failure mark, so a gap and a physical
    // address of 0 both lead to the release below.
    for (uint64_t page = 1; first != 0 && page < pages; ++page) {
        if (nZQTOK220_tPageList_getPhysicalAddress(handle, page) != first + page * pageSize) {
            first = 0;
        }
    }
    if (first == 0) {
        nZQTOK220_tPageList_destroy(handle);
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    // The outputs are set only on success. The size kept is the rounded one, 8192 for a request of
    // 5000, and mapShared holds later mappings to it.
    buffer = nZQVELD000::tPageList{pages * pageSize, 0, handle};
    busAddress = first;
    return true;
}

// Resetting the list makes a repeated call do nothing, which the destructor needs when unmap has
// already freed a buffer.
void HMBManager::freeBuffer(nZQVELD000::tPageList& buffer)
{
    if (buffer.handle != nullptr) {
        nZQTOK220_tPageList_destroy(buffer.handle);
    }
    buffer = nZQVELD000::tPageList{0, 0, nullptr};
}

void HMBManager::map(const nZQVELD000::tEventDescriptor&, nZQVELD000::tUserMemoryMap& userMap,
                     tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    // Only the low 12 bits select the target: 0x5FFE gives 0xFFE, the register page.
    uint32_t index = userMap.identifier() & 0xFFFu;
    if (index == kMapRegisterPage) {
        mapRegisterPage(userMap, status);
    } else if (index == kMapExclusiveBuffer) {
        mapExclusive(userMap, status);
    } else {
        mapShared(userMap, status);
    }
}

void HMBManager::mapRegisterPage(nZQVELD000::tUserMemoryMap& userMap, tStatus& status)
{
    if (userMap.size() != kRegisterPageBytes) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    // The offset comes from the block, so it is checked before any physical memory is exposed to a
    // process. Comparing it with the window size first keeps the later subtraction from wrapping.
    uint64_t offset = map_.registerPageOffset.readOffset(status);
    if (status.isFatal()) {
        return;
    }
    // The page the block names must lie inside the FPGA window.
    if (offset > window_.getSize() || kRegisterPageBytes > window_.getSize() - offset) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusHardwareInconsistent);
        return;
    }
    userMap.mapPhysical(window_.getPhysicalAddress() + offset, kRegisterPageBytes, 0, status);
}

void HMBManager::mapExclusive(nZQVELD000::tUserMemoryMap& userMap, tStatus& status)
{
    if (userMap.size() == 0 || userMap.size() > largestExclusive_) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    if (exclusiveMapped_ != 0) {
        ZQ_SET_CODE(status, kStatusExclusiveBufferMapped);
        return;
    }
    if (!allocateBuffer(userMap.size(), exclusive_, exclusiveBusAddress_, status)) {
        return;
    }
    // These steps share the one check after them, and the flag is set only past it, so a failure
    // gives the pages back and a later attempt allocates afresh.
    userMap.mapPageList(exclusive_.handle, 0, userMap.size(), status);
    programExclusive(exclusiveBusAddress_, status);
    enableExclusive(true, status);
    if (status.isFatal()) {
        freeBuffer(exclusive_);
        return;
    }
    exclusiveMapped_ = 1;
}

void HMBManager::mapShared(nZQVELD000::tUserMemoryMap& userMap, tStatus& status)
{
    // One more reference would wrap the count to 0, which stands for no buffer, while processes
    // still map it.
    if (sharedReferences_ == 0xFFFFFFFFu) {
        ZQ_SET_CODE(status, kStatusSharedBufferOverflow);
        return;
    }
    // Later mappings share the pages of the first and touch no register. Only a successful one is
    // counted.
    if (sharedReferences_ != 0) {
        if (userMap.size() > shared_.size) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
            return;
        }
        userMap.mapPageList(shared_.handle, 0, userMap.size(), status);
        if (status.isNotFatal()) {
            ++sharedReferences_;
        }
        return;
    }
    if (userMap.size() == 0 || userMap.size() > largestShared_) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    if (!allocateBuffer(userMap.size(), shared_, sharedBusAddress_, status)) {
        return;
    }
    userMap.mapPageList(shared_.handle, 0, userMap.size(), status);
    // The count includes entry 0: with no client entries highest_ is 0 and the count is 1. Count
    // and address are both in place before the enable.
    map_.entryCount.writeCount(static_cast<uint16_t>(highest_ + 1u), status, false);
    programEntry(0, sharedBusAddress_, kHMBNoAttribute, status);
    enableShared(true, status);
    if (status.isFatal()) {
        freeBuffer(shared_);
        return;
    }
    sharedReferences_ = 1;
}

void HMBManager::unmap(const nZQVELD000::tEventDescriptor&, nZQVELD000::tUserMemoryMap& userMap)
{
    // There is no status to hand back, so register errors are dropped and the pages are freed
    // regardless.
    tStatus status;
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    uint32_t index = userMap.identifier() & 0xFFFu;
    if (index == kMapRegisterPage) {
        return;
    }
    if (index == kMapExclusiveBuffer) {
        if (exclusiveMapped_ != 0) {
            exclusiveMapped_ = 0;
            enableExclusive(false, status);
            freeBuffer(exclusive_);
        }
        return;
    }
    // Testing for 0 first keeps an unmatched call from wrapping the count. From 2 references, the
    // first unmap leaves the buffer running; the second reaches 0, disables it and then frees it.
    if (sharedReferences_ != 0 && --sharedReferences_ == 0) {
        enableShared(false, status);
        freeBuffer(shared_);
    }
}

} // namespace zqkfp
