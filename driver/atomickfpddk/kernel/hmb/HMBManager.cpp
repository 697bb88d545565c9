#include "atomickfpddk/kernel/hmb/HMBManager.h"

#include "atomickfpddk/kernel/shared/KitStatus.h"
#include "tok.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

uint32_t FpgaWindowRegisterAccessor::read32(uint32_t offset, tStatus& status)
{
    return window_.read32(offset, status);
}

void FpgaWindowRegisterAccessor::write32(uint32_t offset, uint32_t value, tStatus& status)
{
    window_.write32(offset, value, status);
}

HMBManager::HMBManager(IoAccessorMappedLittleEndian& window, uint32_t hmbBase, tStatus& status)
    : accessor_(window), hmbBase_(hmbBase), highest_(0), table_(nullptr), mutex_(status),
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
    if (identity_ == kIdentityVersion1) {
        entryCount_ = 1;
        largestShared_ = kVersion1LargestSharedBuffer;
    } else if (identity_ == kIdentityVersion2) {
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
    nZQTOK240_memSet(table_, 0, bytes);
}

HMBManager::~HMBManager()
{
    nZQTOK100_free(table_);
}

const HMBEntry* HMBManager::getEntry(uint32_t index) const
{
    return table_ != nullptr && index < entryCount_ ? &table_[index] : nullptr;
}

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
    table_[entry.index] = entry;
    programEntry(entry.index, entry.busAddress, entry.attribute, status);
    // Raised also when the programming failed; the count is written only after a success.
    raiseHighestIndex(entry.index, status);
}

void HMBManager::raiseHighestIndex(uint16_t index, tStatus& status)
{
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> lock(mutex_);
    if (index > highest_) {
        highest_ = index;
    }
    // Nothing is written while the status holds an error.
    map_.entryCount.writeCount(static_cast<uint16_t>(highest_ + 1u), status, false);
}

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
        if (attribute != kHMBNoAttribute) {
            map_.entryAttribute[index].write(attribute, status);
        }
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
}

} // namespace zqkfp
