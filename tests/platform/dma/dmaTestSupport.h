// What the DMA tests share: the module's PCI device with its DMA configuration and BAR 0 (with
// the bus-interface chip) mapped, a bare DMA configuration, and locked user buffers.
#ifndef ZQ_TEST_DMA_SUPPORT_H
#define ZQ_TEST_DMA_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "bar/bar0.h"
#include "businterface/busInterfaceChip.h"
#include "fixture.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "tokstub.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/vornex.h"

namespace dmatest {

// The DMA mask a device of the type declares (none without DMA).
inline uint64_t maskFor(nZQVELD000::tDMAType type)
{
    return type == nZQVELD000::kDMAType64Bit   ? ~0ull
           : type == nZQVELD000::kDMAType32Bit ? 0xFFFFFFFFull
                                               : 0;
}

// A DMA configuration over a creation record of its own and a bare PCI function that declared
// the type's mask, for what needs no device model.
struct Device {
    tokstub::BarePciFunction function;
    nZQVELD000::tDeviceCreationRecord record{};
    nZQVELD000::tDMAConfiguration configuration;
    explicit Device(nZQVELD000::tDMAType type = nZQVELD000::kDMAType64Bit,
                    uint32_t numaNode = 0xFFFFFFFFu)
        : function(maskFor(type))
    {
        record.tokPCIHandle = function.handle();
        record.numaNode = numaNode;
        configuration.type = type;
        configuration.deviceRecord = &record;
    }
};

// User memory locked into a TOK page list, as a DMA FIFO's buffer is.
class UserBuffer {
public:
    // size bytes starting offset bytes into the first page.
    UserBuffer(uint64_t size, uint64_t offset = 0)
        : size_(size), offset_(offset), pages_(pagesFor(size, offset)),
          user_((pages_ + 1) * nZQTOK100_getPageSize()) // room to start on a page of this size
    {
        uint64_t pageSize = nZQTOK100_getPageSize();
        auto start = (user_.address() + pageSize - 1) / pageSize * pageSize;
        memory_ = user_.data() + (start - user_.address());
        handle_ = nZQTOK220_tPageList_createFromUser(start, pages_, 16);
    }
    ~UserBuffer()
    {
        if (handle_ != nullptr) {
            nZQTOK220_tPageList_destroy(handle_);
        }
    }
    UserBuffer(const UserBuffer&) = delete;
    UserBuffer& operator=(const UserBuffer&) = delete;

    nZQVELD000::tPageList pageList() const { return {size_, offset_, handle_}; }
    uint8_t* data() const { return memory_ + offset_; }
    uint64_t size() const { return size_; }
    nZQTOK_tPageList handle() const { return handle_; }

private:
    static uint64_t pagesFor(uint64_t size, uint64_t offset)
    {
        uint64_t pageSize = nZQTOK100_getPageSize();
        return (offset + size + pageSize - 1) / pageSize;
    }
    uint64_t size_;
    uint64_t offset_;
    uint64_t pages_;
    tokstub::UserMemory user_;
    uint8_t* memory_ = nullptr;
    nZQTOK_tPageList handle_ = nullptr;
};

// The simulated module attached to the stand-in with its bus-interface chip, and the module's
// PCI device with DMA configured and BAR 0 mapped, as the device's start leaves them.
class Module {
public:
    explicit Module(sim::ChipParameters chip = {}, uint32_t dmaType = nZQVELD000::kDMAType64Bit,
                    uint32_t numaNode = 0xFFFFFFFFu, uint64_t widestDMAMask = ~0ull)
    {
        module_.chip().reconfigure(chip);
        module_.attach();
        tokstub::limitDMAMask(module_.pciHandle(), widestDMAMask);
        nZQVELD000::tDeviceCreationRecord record = creationRecordFor(module_, 0xDE0001);
        record.numaNode = numaNode;
        nZQVELDS100::tStatus status;
        device_ = new (status, 1) nZQVELD000::tPCIDevice(record, status);
        if (device_ != nullptr) {
            device_->configureDMA(dmaType, status);
            bar0_ = device_->mapBAR(0, status, 0);
        }
        ok_ = status.isNotFatal();
        module_.bar0().clearAccessLog();
    }
    ~Module()
    {
        if (device_ != nullptr) {
            device_->unmapBAR(bar0_, 0);
            delete device_;
        }
        module_.detach();
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool ok() const { return ok_; }
    sim::Module& module() { return module_; }
    sim::Bar0& bar() { return module_.bar0(); }
    sim::BusInterfaceChip& chip() { return module_.chip(); }
    nZQVELD000::tPCIDevice& device() { return *device_; }
    nZQVELD000::tDMAConfiguration& dma() { return device_->dmaConfiguration(); }
    nZQVELD000::tVornexRegisters registers() { return {bar0_, module_.bar0().size()}; }

    // The writes to one offset, in order, since the log was last cleared.
    std::vector<uint64_t> writesTo(uint64_t offset)
    {
        std::vector<uint64_t> values;
        for (const sim::Access& access : bar().accessLog()) {
            if (access.write && access.offset == offset) {
                values.push_back(access.value);
            }
        }
        return values;
    }

private:
    sim::Module module_;
    nZQVELD000::tPCIDevice* device_ = nullptr;
    volatile uint8_t* bar0_ = nullptr;
    bool ok_ = false;
};

} // namespace dmatest

#endif
