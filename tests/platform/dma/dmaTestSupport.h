// What the DMA tests share: a device with a DMA configuration, BAR 0 with the bus-interface chip
// attached where TOK's memory accesses reach it, and locked user buffers.
#ifndef ZQ_TEST_DMA_SUPPORT_H
#define ZQ_TEST_DMA_SUPPORT_H

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "bar0.h"
#include "busInterfaceChip.h"
#include "fixture.h"
#include "tokstub.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/vornex.h"

namespace dmatest {

constexpr uint64_t kPCIHandle = 0x5C10000;

// The part of a device-creation record that DMA reads: the TOK PCI handle and the NUMA node.
struct DeviceRecord {
    alignas(8) uint8_t bytes[528] = {};
    explicit DeviceRecord(uint32_t numaNode = 0xFFFFFFFFu, uint64_t pciHandle = kPCIHandle)
    {
        std::memcpy(bytes + 24, &pciHandle, sizeof(pciHandle));
        std::memcpy(bytes + 520, &numaNode, sizeof(numaNode));
    }
};

// A device's DMA configuration as its DMA set-up leaves it.
struct Device {
    DeviceRecord record;
    nZQVELD000::tDMAConfiguration configuration;
    explicit Device(nZQVELD000::tDMAType type = nZQVELD000::kDMAType64Bit,
                    uint32_t numaNode = 0xFFFFFFFFu)
        : record(numaNode)
    {
        configuration.setType(type);
        configuration.setDeviceRecord(record.bytes);
    }
};

// User memory locked into a TOK page list, as a DMA FIFO's buffer is.
class UserBuffer {
public:
    // size bytes starting offset bytes into the first page.
    UserBuffer(uint64_t size, uint64_t offset = 0) : size_(size), offset_(offset)
    {
        uint64_t pageSize = nZQTOK100_getPageSize();
        pages_ = (offset + size + pageSize - 1) / pageSize;
        bytes_ = (pages_ + 1) * pageSize;   // room to start on a page of this size
        mapping_ = static_cast<uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        auto start = (reinterpret_cast<uint64_t>(mapping_) + pageSize - 1) / pageSize * pageSize;
        memory_ = reinterpret_cast<uint8_t*>(start);
        handle_ = nZQTOK220_tPageList_createFromUser(start, pages_, 16);
    }
    ~UserBuffer()
    {
        if (handle_ != nullptr) {
            nZQTOK220_tPageList_destroy(handle_);
        }
        munmap(mapping_, bytes_);
    }
    UserBuffer(const UserBuffer&) = delete;
    UserBuffer& operator=(const UserBuffer&) = delete;

    nZQVELD000::tPageList pageList() const { return {size_, offset_, handle_}; }
    uint8_t* data() const { return memory_ + offset_; }
    uint64_t size() const { return size_; }
    nZQTOK_tPageList handle() const { return handle_; }

private:
    uint64_t size_;
    uint64_t offset_;
    uint64_t pages_ = 0;
    uint64_t bytes_ = 0;
    uint8_t* mapping_ = nullptr;
    uint8_t* memory_ = nullptr;
    nZQTOK_tPageList handle_ = nullptr;
};

// BAR 0 of the module with its bus-interface chip, reached through TOK's memory accesses.
class Module {
public:
    explicit Module(sim::ChipParameters parameters = {})
        : bar_(std::make_unique<sim::Bar0>()),
          chip_(std::make_unique<sim::BusInterfaceChip>(*bar_, parameters))
    {
        tokstub::attachIoRegion(bar_->base(), bar_->size(), bar_.get());
    }
    ~Module()
    {
        tokstub::detachIoRegion(bar_->base());
        chip_.reset();
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    sim::Bar0& bar() { return *bar_; }
    sim::BusInterfaceChip& chip() { return *chip_; }
    nZQVELD000::tVornexRegisters registers() { return {bar_->base(), bar_->size()}; }

    // The writes of one width to one offset, in order, since the log was last cleared.
    std::vector<uint64_t> writesTo(uint64_t offset) const
    {
        std::vector<uint64_t> values;
        for (const sim::Access& access : bar_->accessLog()) {
            if (access.write && access.offset == offset) {
                values.push_back(access.value);
            }
        }
        return values;
    }

private:
    std::unique_ptr<sim::Bar0> bar_;
    std::unique_ptr<sim::BusInterfaceChip> chip_;
};

} // namespace dmatest

#endif
