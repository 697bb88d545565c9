// The host-memory-buffer block of a personality: which of its two versions is present, a copy
// of every entry a session programs, and the entries' registers through the block's map.
#ifndef ZQKFP_HMB_MANAGER_H
#define ZQKFP_HMB_MANAGER_H

#include <stdint.h>

#include "atomickfpddk/kernel/hmb/Dram2DP.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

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
    // Around FPGA downloads and resets: only the shared and the exclusive buffer are disabled,
    // enabled and programmed again, and they exist only once a process maps them, which this
    // device never allows (it refuses every user mapping). So there is nothing to do.
    void disableAll(nZQVELDS100::tStatus&) {}
    void enableAll(nZQVELDS100::tStatus&) {}
    void reprogram(nZQVELDS100::tStatus&) {}
    // highest := the larger of highest and index; the block's entry count follows it.
    void raiseHighestIndex(uint16_t index, nZQVELDS100::tStatus& status);

    uint32_t getIdentity() const { return identity_; }
    uint32_t getEntryCount() const { return entryCount_; }
    uint32_t getLargestSharedBuffer() const { return largestShared_; }
    uint32_t getLargestExclusiveBuffer() const { return largestExclusive_; }
    uint16_t getHighestIndex() const { return highest_; }
    // The stored copy of an entry (null beyond the table).
    const HMBEntry* getEntry(uint32_t index) const;

private:
    // Entries that can be programmed: the table, and on version 2 no more than the registers.
    uint32_t programmableEntries() const;
    void programEntry(uint32_t index, uint64_t busAddress, uint8_t attribute,
                      nZQVELDS100::tStatus& status);

    FpgaWindowRegisterAccessor accessor_;
    uint32_t hmbBase_;
    uint16_t highest_;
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
