// The host-memory-buffer block of a personality: which of its two versions is present, a copy
// of every entry a session programs, and the entries' registers through the block's map.
#ifndef ZQKFP_HMB_MANAGER_H
#define ZQKFP_HMB_MANAGER_H

#include <stdint.h>

#include "atomickfpddk/kernel/hmb/Dram2DP.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/dmaConfiguration.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace zqkfp {

// The client function's input and each entry of the table.
struct HMBEntry {
    uint8_t index;
    uint8_t attribute; // kHMBNoAttribute: none
    uint8_t unused[6];
    uint64_t busAddress;
};
static_assert(sizeof(HMBEntry) == 16, "host-memory-buffer entry");

constexpr uint8_t kHMBNoAttribute = 0xFF;

// Codes of the host memory buffers.
constexpr int64_t kStatusSharedBufferOverflow = -63198;
constexpr int64_t kStatusExclusiveBufferMapped = -63151;

// The map reaches the block through the FPGA window's checked 32-bit accesses.
class FpgaWindowRegisterAccessor final : public bex::tRegisterAccessor {
public:
    explicit FpgaWindowRegisterAccessor(IoAccessorMappedLittleEndian& window) : window_(window) {}
    ~FpgaWindowRegisterAccessor() = default;
    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) override;
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) override;

private:
    IoAccessorMappedLittleEndian& window_;
};

class HMBManager {
public:
    enum : uint32_t {
        kIdentityVersion1 = 0x0DDBA111,
        kIdentityVersion2 = 0xDEBBB0FF,
        kIdentityUnread = 0xFFFFFFFF,
    };
    enum : uint32_t {
        kOperationProgramEntry = 3,
    };
    // Indexes of a mapping's identifier that name the block's own buffers; any other index is
    // the shared buffer.
    enum : uint32_t {
        kMapRegisterPage = 0xFFE,
        kMapExclusiveBuffer = 0xFFF,
    };
    static constexpr uint64_t kRegisterPageBytes = 4096;
    // TOK's allocation flags for the buffers: below 4 GiB, as the other DMA memory of the kit.
    static constexpr uint32_t kBufferAllocationFlags = 7;
    // Entries with registers of their own in a version-2 block.
    static constexpr uint32_t kVersion2EntryRegisters = 32;
    static constexpr uint32_t kVersion1LargestSharedBuffer = 0x400000;

    // Reads the block's identity (and on version 2 its capabilities); any other identity records
    // -52005, and the caller then discards the manager.
    HMBManager(IoAccessorMappedLittleEndian& window, uint32_t hmbBase,
               nZQVELDS100::tStatus& status);
    ~HMBManager();
    HMBManager(const HMBManager&) = delete;
    HMBManager& operator=(const HMBManager&) = delete;

    // Operation 3 programs the entry of the 16 bytes at userPointer; any other is not supported.
    void clientFunctionCall(const nZQVELD000::tEventDescriptor& caller, uint32_t operation,
                            uint64_t userPointer, uint64_t byteCount, nZQVELDS100::tStatus& status);
    // Around FPGA downloads and resets: the buffers that processes mapped are disabled, and
    // enabled again after a reset; after a download reprogram writes the entries again when the
    // block lost them, and the buffers' own entries, and enables the buffers.
    void disableAll(nZQVELDS100::tStatus& status);
    void enableAll(nZQVELDS100::tStatus& status);
    void reprogram(nZQVELDS100::tStatus& status);
    // A mapping into the caller's process, by the index of the map's identifier: the register
    // page (4096 bytes), the exclusive buffer (-63151 while mapped) or the shared buffer
    // (created by its first mapping, counted by every one; -63198 when the count is full); a
    // size the block cannot take -52003.
    void map(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap,
             nZQVELDS100::tStatus& status);
    void unmap(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap);
    // highest := the larger of highest and index; the block's entry count follows it.
    void raiseHighestIndex(uint16_t index, nZQVELDS100::tStatus& status);

    uint32_t getIdentity() const { return identity_; }
    uint32_t getEntryCount() const { return entryCount_; }
    uint32_t getLargestSharedBuffer() const { return largestShared_; }
    uint32_t getLargestExclusiveBuffer() const { return largestExclusive_; }
    uint16_t getHighestIndex() const { return highest_; }
    uint32_t getSharedReferences() const { return sharedReferences_; }
    bool isExclusiveMapped() const { return exclusiveMapped_ != 0; }
    // The stored copy of an entry (null beyond the table).
    const HMBEntry* getEntry(uint32_t index) const;

private:
    // Entries that can be programmed: the table, and on version 2 no more than the registers.
    uint32_t programmableEntries() const;
    void programEntry(uint32_t index, uint64_t busAddress, uint8_t attribute,
                      nZQVELDS100::tStatus& status);
    void programExclusive(uint64_t busAddress, nZQVELDS100::tStatus& status);
    void enableShared(bool enable, nZQVELDS100::tStatus& status);
    void enableExclusive(bool enable, nZQVELDS100::tStatus& status);
    // Whole pages for bytes, physically contiguous (the block takes one address); false with
    // -52000 when TOK has none, and nothing is kept.
    bool allocateBuffer(uint64_t bytes, nZQVELD000::tPageList& buffer, uint64_t& busAddress,
                        nZQVELDS100::tStatus& status);
    static void freeBuffer(nZQVELD000::tPageList& buffer);
    void mapRegisterPage(nZQVELD000::tUserMemoryMap& userMap, nZQVELDS100::tStatus& status);
    void mapExclusive(nZQVELD000::tUserMemoryMap& userMap, nZQVELDS100::tStatus& status);
    void mapShared(nZQVELD000::tUserMemoryMap& userMap, nZQVELDS100::tStatus& status);

    uint32_t sharedReferences_;
    uint8_t exclusiveMapped_;
    IoAccessorMappedLittleEndian& window_;
    FpgaWindowRegisterAccessor accessor_;
    [[maybe_unused]] uint32_t hmbBase_;
    uint16_t highest_;
    nZQVELD000::tPageList shared_;
    nZQVELD000::tPageList exclusive_;
    uint64_t sharedBusAddress_;
    uint64_t exclusiveBusAddress_;
    HMBEntry* table_;
    nZQVELD000::tMutex mutex_;
    nDram2DP::tDram2DP map_;
    uint32_t identity_;
    uint32_t entryCount_;
    uint32_t largestShared_;
    uint32_t largestExclusive_;
};

} // namespace zqkfp

#endif
