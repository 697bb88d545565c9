// Physical device memory (BARs) and its kernel mappings.
#include <memory>
#include <mutex>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Simulates device memory that a driver maps into the kernel. A model attaches a physical range
// together with the bytes that back it; a map call finds the range holding the request, returns a
// pointer into the backing and attaches a Window there, which passes accesses on to the model.
// Unmapping finds the mapping again by that pointer. Detaching a range cuts its windows off from
// the model, but the mappings stay listed until they are unmapped. One mutex guards the ranges,
// the mappings and the failure counter.
struct Device {
    uint64_t physical;
    uint64_t size;
    uint8_t* backing;
    IoRegion* model;
};

// One kernel mapping: TOK accesses through it reach the model at the mapping's offset.
class Window : public IoRegion {
public:
    Window(IoRegion* model, uint64_t offset) : model_(model), offset_(offset) {}
    uint64_t ioRead(uint64_t offset, unsigned width) override
    {
        // For device memory at 0x1000 mapped from 0x1100, offset_ is 0x100, so an access at 0x20
        // in the mapping reaches the model at 0x120.
        return model_->ioRead(offset_ + offset, width);
    }
    void ioWrite(uint64_t offset, unsigned width, uint64_t value) override
    {
        model_->ioWrite(offset_ + offset, width, value);
    }

private:
    IoRegion* model_;
    uint64_t offset_;
};

struct Mapping {
    KernelMapping record;
    uint64_t device; // physical base of the device memory it maps
    // Held by pointer because attachIoRegion is given the Window's address, which must not change
    // when the vector grows or an erase moves its elements.
    std::unique_ptr<Window> window;
    // Cleared when the device memory goes first, so that unmapping does not detach the region a
    // second time.
    bool attached;
};

struct PhysicalState {
    std::mutex lock;
    std::vector<Device> devices;
    std::vector<Mapping> mappings;
    uint64_t mapCalls = 0;
    // The value of mapCalls at which a mapping fails, not a countdown; 0 means no failure is
    // planned.
    uint64_t failAt = 0;
};

PhysicalState& physical()
{
    static PhysicalState state;
    return state;
}

} // namespace

void attachPhysicalMemory(uint64_t physicalAddress, uint64_t size, uint8_t* backing,
                          IoRegion* model)
{
    std::lock_guard<std::mutex> guard(physical().lock);
    for (const Device& device : physical().devices) {
        // Two ranges overlap when each starts before the other ends. 0x1000 to 0x2000 and 0x2000
        // to 0x3000 only touch, so both are accepted. Without overlaps, a mapped address belongs
        // to one device at most.
        if (physicalAddress < device.physical + device.size &&
            device.physical < physicalAddress + size) {
            detail::misuse("attachPhysicalMemory over device memory already attached");
        }
    }
    physical().devices.push_back({physicalAddress, size, backing, model});
}

void detachPhysicalMemory(uint64_t physicalAddress)
{
    std::lock_guard<std::mutex> guard(physical().lock);
    auto& devices = physical().devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->physical == physicalAddress) {
            // A mapping the driver leaked stays counted, but no longer reaches the model.
            for (Mapping& mapping : physical().mappings) {
                if (mapping.device == physicalAddress && mapping.attached) {
                    detachIoRegion(mapping.record.address, mapping.window.get());
                    mapping.attached = false;
                }
            }
            // The erase invalidates the iterator, so the loop must be left at once.
            devices.erase(it);
            return;
        }
    }
    detail::misuse("detachPhysicalMemory of device memory that is not attached");
}

void failKernelMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(physical().lock);
    // Turns a count from now into an absolute call number: after 5 calls, nth 1 stores 6 and the
    // very next mapping fails. The counter passes that number once, so one request causes one
    // failure.
    physical().failAt = nth == 0 ? 0 : physical().mapCalls + nth;
}

std::vector<KernelMapping> kernelMappings()
{
    // Mappings whose device memory is already detached are still in the result, which is how a
    // leak shows.
    std::lock_guard<std::mutex> guard(physical().lock);
    std::vector<KernelMapping> result;
    for (const Mapping& mapping : physical().mappings) {
        result.push_back(mapping.record);
    }
    return result;
}

namespace detail {

void resetPhysical()
{
    std::lock_guard<std::mutex> guard(physical().lock);
    // Attached devices and open mappings survive the reset; only the planned failure and its
    // counter start afresh.
    physical().failAt = 0;
    physical().mapCalls = 0;
}

const ResetRegistration kResetPhysical(&resetPhysical);

} // namespace detail

} // namespace tokstub

extern "C" {

void* nZQTOK230_mapPhysicalToKernel(uint64_t physicalAddress, uint64_t length, uint32_t cached)
{
    auto& state = tokstub::physical();
    std::lock_guard<std::mutex> guard(state.lock);
    // The increment comes first, so a call with length 0 also counts towards the planned failure.
    if (++state.mapCalls == state.failAt || length == 0) {
        return nullptr;
    }
    for (const tokstub::Device& device : state.devices) {
        // The checks subtract instead of adding, so a huge length cannot wrap round and pass. For
        // a device at 0x1000 of size 0x1000, a request at 0x1F00 has 0x100 bytes left: length
        // 0x100 fits and 0x101 does not.
        if (physicalAddress >= device.physical &&
            physicalAddress - device.physical <= device.size &&
            length <= device.size - (physicalAddress - device.physical)) {
            uint64_t offset = physicalAddress - device.physical;
            uint8_t* address = device.backing + offset;
            tokstub::Mapping mapping{{physicalAddress, length, cached, address},
                                     device.physical,
                                     std::make_unique<tokstub::Window>(device.model, offset),
                                     true};
            tokstub::attachIoRegion(address, length, mapping.window.get());
            // Moving the mapping hands over the pointer to the Window, not the Window, so the
            // address attached above stays valid.
            state.mappings.push_back(std::move(mapping));
            tokstub::countResource("kernel mapping", 1);
            return address;
        }
    }
    tokstub::detail::misuse("nZQTOK230_mapPhysicalToKernel of memory that belongs to no device");
}

void nZQTOK230_unmapPhysicalFromKernel(void* address, uint32_t cached)
{
    auto& state = tokstub::physical();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.mappings.begin(); it != state.mappings.end(); ++it) {
        if (it->record.address == address) {
            if (it->record.cached != cached) {
                tokstub::detail::misuse(
                    "nZQTOK230_unmapPhysicalFromKernel with another cache mode than the mapping's");
            }
            // Must come before the erase, which destroys the Window that the region still refers
            // to.
            if (it->attached) {
                tokstub::detachIoRegion(address, it->window.get());
            }
            state.mappings.erase(it);
            tokstub::countResource("kernel mapping", -1);
            return;
        }
    }
    tokstub::detail::misuse("nZQTOK230_unmapPhysicalFromKernel of an address that is not mapped");
}

} // extern "C"
