/*
 * Stands in for device registers by turning each memory-mapped read or write into a call on the
 * model attached at that address. All six access functions go through withRegion, which finds the
 * region holding the whole access and gives the model an offset from its base. Accesses share the
 * lock while attach and detach take it exclusively, so several threads can be inside a model at
 * once. An access that fits no region is reported as misuse.
 */
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct Region {
    uintptr_t base;
    uint64_t size;
    // Not owned: detaching only drops the pointer, so the model must live at least as long as its
    // region is attached.
    IoRegion* model;
};

struct MmioState {
    std::shared_mutex lock;
    std::vector<Region> regions;
};

MmioState& mmio()
{
    static MmioState state;
    return state;
}

template <typename Access>
auto withRegion(const volatile void* address, unsigned width, Access access)
{
    auto at = reinterpret_cast<uintptr_t>(address);
    // Held while the model runs, so a detach waits for accesses in progress and the model can be
    // destroyed afterwards. A model must not attach or detach regions from within an access, as it
    // would wait for itself.
    std::shared_lock<std::shared_mutex> guard(mmio().lock);
    for (const Region& region : mmio().regions) {
        // The first test keeps the subtraction from going below zero. For a region of 0x100 bytes
        // and a width of 4, offset 0xFC is the last that fits; 0xFD would run past the end.
        if (at >= region.base && at - region.base <= region.size - width) {
            return access(region.model, at - region.base);
        }
    }
    std::ostringstream message;
    message << "memory-mapped access of " << width << " bytes at " << address
            << " outside every mapped region";
    detail::misuse(message.str());
}

} // namespace

void attachIoRegion(const volatile void* base, uint64_t size, IoRegion* region)
{
    std::unique_lock<std::shared_mutex> guard(mmio().lock);
    mmio().regions.push_back({reinterpret_cast<uintptr_t>(base), size, region});
}

void detachIoRegion(const volatile void* base)
{
    // A null region matches any model, so this removes the earliest attached region at the base.
    detachIoRegion(base, nullptr);
}

void detachIoRegion(const volatile void* base, IoRegion* region)
{
    std::unique_lock<std::shared_mutex> guard(mmio().lock);
    auto& regions = mmio().regions;
    for (auto it = regions.begin(); it != regions.end(); ++it) {
        // Several models can be attached at one base. Naming the model picks which of them goes;
        // the base must equal the one given to attach, not merely lie inside the region.
        if (it->base == reinterpret_cast<uintptr_t>(base) &&
            (region == nullptr || it->model == region)) {
            regions.erase(it);
            return;
        }
    }
    detail::misuse("detach of an I/O region that is not attached");
}

} // namespace tokstub

extern "C" {

uint8_t nZQTOK100_memoryRead8(const volatile void* address)
{
    // The model is told the width, and the cast then cuts its result to that width, so higher bits
    // it returns are dropped.
    return static_cast<uint8_t>(
        tokstub::withRegion(address, 1, [](tokstub::IoRegion* model, uint64_t offset) {
            return model->ioRead(offset, 1);
        }));
}

uint16_t nZQTOK100_memoryRead16(const volatile void* address)
{
    return static_cast<uint16_t>(
        tokstub::withRegion(address, 2, [](tokstub::IoRegion* model, uint64_t offset) {
            return model->ioRead(offset, 2);
        }));
}

uint32_t nZQTOK100_memoryRead32(const volatile void* address)
{
    return static_cast<uint32_t>(
        tokstub::withRegion(address, 4, [](tokstub::IoRegion* model, uint64_t offset) {
            return model->ioRead(offset, 4);
        }));
}

void nZQTOK100_memoryWrite8(volatile void* address, uint8_t value)
{
    // The lambda's 0 only gives withRegion something to return; writes have no result.
    tokstub::withRegion(address, 1, [value](tokstub::IoRegion* model, uint64_t offset) {
        model->ioWrite(offset, 1, value);
        return 0;
    });
}

void nZQTOK100_memoryWrite16(volatile void* address, uint16_t value)
{
    tokstub::withRegion(address, 2, [value](tokstub::IoRegion* model, uint64_t offset) {
        model->ioWrite(offset, 2, value);
        return 0;
    });
}

void nZQTOK100_memoryWrite32(volatile void* address, uint32_t value)
{
    tokstub::withRegion(address, 4, [value](tokstub::IoRegion* model, uint64_t offset) {
        model->ioWrite(offset, 4, value);
        return 0;
    });
}

} // extern "C"
