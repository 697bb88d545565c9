// The kit's streaming parts wired over the simulated module as the board builds them: the
// module attached with its PCI device (DMA configured, BAR 0 mapped), the bridge and FPGA
// windows, the interrupt connector, provider and manager (connected), the DMA channel factory
// in the manager's DMA slot and the FIFO factory. Teardown runs in the board's order. Shared by
// the interrupt and FIFO tests and the FIFO benchmark; it uses no test framework.
#ifndef ZQ_TESTS_KIT_BOARD_H
#define ZQ_TESTS_KIT_BOARD_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"
#include "atomickfpddk/kernel/fifo/FpgaFifo.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "atomickfpddk/kernel/irq/InterruptProvider.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/shared/Deserializer.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "tokstub.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/pciDevice.h"

namespace kittest {

enum class InterruptMode {
    StatusRing,    // the board's choice: status words in a ring in host memory
    StatusRingMsi, // the same with MSI granted: every interrupt is claimed
    StatusQueue,   // status register and queue on a legacy line
    Msi,           // status queue, MSI granted
};

inline const char* name(InterruptMode mode)
{
    switch (mode) {
    case InterruptMode::StatusRing:
        return "status ring";
    case InterruptMode::StatusRingMsi:
        return "status ring with MSI";
    case InterruptMode::StatusQueue:
        return "status queue";
    default:
        return "MSI";
    }
}

inline void PrintTo(InterruptMode mode, std::ostream* out)
{
    *out << name(mode);
}

constexpr uint32_t kFpgaWindowOffset = 0x80000;
constexpr uint32_t kFpgaWindowSize = 0x80000;

class KitBoard {
public:
    explicit KitBoard(InterruptMode mode = InterruptMode::StatusRing, sim::ChipParameters chip = {})
        : mode_(mode)
    {
        module_.chip().reconfigure(chip);
        module_.attach();
        nZQTOK_tPCIRecord pci = module_.pciRecord();
        nZQVELD000::tDeviceCreationRecord record = creationRecordFor(module_, 0xDE0001);
        record.numaNode = 0xFFFFFFFFu;
        bool msi = mode == InterruptMode::Msi || mode == InterruptMode::StatusRingMsi;
        if (msi && nZQTOK230_pciRequestMSI(&pci, 1) == 0) {
            record.msiGranted = 1;
            record.interruptNumber = pci.interruptNumber;
        }
        device_ = new (status, 1) nZQVELD000::tPCIDevice(record, status);
        if (device_ == nullptr) {
            return;
        }
        device_->configureDMA(nZQVELD000::kDMAType64Bit, status);
        bar0_ = device_->mapBAR(0, status, 0);
        if (status.isFatal()) {
            return;
        }
        uint64_t base = reinterpret_cast<uintptr_t>(bar0_);
        uint64_t physical = pci.resources[0].start;
        bridge_ = std::make_unique<zqkfp::IoAccessorMappedLittleEndian>(module_.bar0().size(),
                                                                        physical, base, false);
        fpga_ = std::make_unique<zqkfp::IoAccessorMappedLittleEndian>(
            kFpgaWindowSize, physical + kFpgaWindowOffset, base + kFpgaWindowOffset, true);
        connector_ =
            std::make_unique<zqkfp::PciDeviceToInterruptConnectorPrimary>(*device_, status);
        provider_ = std::make_unique<zqkfp::DeviceInterruptProviderPrimary>(*connector_);
        bool ring = mode == InterruptMode::StatusRing || mode == InterruptMode::StatusRingMsi;
        manager_ = std::make_unique<zqkfp::InterruptManagerVornex>(*provider_, *device_, ring,
                                                                   *bridge_, status);
        manager_->connect(status);
        channels_ = std::make_unique<zqkfp::VornexDmaChannelFactoryInterrupt>(
            *bridge_->getMappedAddress(), *manager_, status);
        manager_->setDmaInterruptHandler(channels_.get(), status);
        manager_->updateInterruptEnables(status);
        fifos_ = std::make_unique<zqkfp::BoardFifoFactoryVornex>(
            device_->dmaConfiguration(), *fpga_->getMappedAddress(), bridge_->getMappedAddress(),
            *channels_);
        module_.bar0().clearAccessLog();
    }

    ~KitBoard()
    {
        module_.interruptLine().setAutomatic(false);
        module_.fifos().setAutomatic(false);
        if (manager_) {
            nZQVELDS100::tStatus teardown;
            manager_->setFpgaIpInterruptHandler(nullptr, teardown);
            manager_->setDmaInterruptHandler(nullptr, teardown);
            manager_->updateInterruptEnables(teardown);
            manager_->disconnect();
        }
        fifos_.reset();
        channels_.reset();
        manager_.reset();
        provider_.reset();
        connector_.reset();
        fpga_.reset();
        bridge_.reset();
        if (device_ != nullptr) {
            device_->unmapBAR(bar0_, 0);
            delete device_;
        }
        module_.detach();
    }
    KitBoard(const KitBoard&) = delete;
    KitBoard& operator=(const KitBoard&) = delete;

    bool ok() const { return status.isNotFatal() && manager_ != nullptr; }
    InterruptMode mode() const { return mode_; }
    // The service routine runs on the module's own interrupt thread from here on.
    void deliverInterrupts() { module_.interruptLine().setAutomatic(true); }
    // Waits until the interrupts the module raised so far were delivered.
    bool settle() { return module_.interruptLine().waitUntilIdle(); }

    sim::Module& module() { return module_; }
    sim::Bar0& bar() { return module_.bar0(); }
    sim::BusInterfaceChip& chip() { return module_.chip(); }
    nZQVELD000::tPCIDevice& device() { return *device_; }
    nZQVELD000::tDMAConfiguration& dma() { return device_->dmaConfiguration(); }
    zqkfp::IoAccessorMappedLittleEndian& bridge() { return *bridge_; }
    zqkfp::IoAccessorMappedLittleEndian& fpgaWindow() { return *fpga_; }
    zqkfp::DeviceInterruptProviderPrimary& provider() { return *provider_; }
    zqkfp::InterruptManagerVornex& interrupts() { return *manager_; }
    zqkfp::VornexDmaChannelFactoryInterrupt& channels() { return *channels_; }
    zqkfp::BoardFifoFactoryVornex& fifoFactory() { return *fifos_; }

    // The values written to one offset of BAR 0, in order, since the log was last cleared.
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
    // The interrupt manager's acknowledgement in this mode.
    uint32_t acknowledgeWord() const
    {
        return mode_ == InterruptMode::StatusRing || mode_ == InterruptMode::StatusRingMsi
                   ? 0x80000001u
                   : 0x80000000u;
    }

    nZQVELDS100::tStatus status;

private:
    InterruptMode mode_;
    sim::Module module_;
    nZQVELD000::tPCIDevice* device_ = nullptr;
    volatile uint8_t* bar0_ = nullptr;
    std::unique_ptr<zqkfp::IoAccessorMappedLittleEndian> bridge_;
    std::unique_ptr<zqkfp::IoAccessorMappedLittleEndian> fpga_;
    std::unique_ptr<zqkfp::PciDeviceToInterruptConnectorPrimary> connector_;
    std::unique_ptr<zqkfp::DeviceInterruptProviderPrimary> provider_;
    std::unique_ptr<zqkfp::InterruptManagerVornex> manager_;
    std::unique_ptr<zqkfp::VornexDmaChannelFactoryInterrupt> channels_;
    std::unique_ptr<zqkfp::BoardFifoFactoryVornex> fifos_;
};

// One 37-byte FIFO record of a personality description, read back as the kit reads it.
inline zqkfp::FifoInfo fifoRecord(uint32_t number, uint8_t kind, uint32_t registerOffset,
                                  bool hostPresent = true)
{
    uint8_t bytes[zqkfp::kFifoRecordSize] = {};
    bytes[0] = zqkfp::kResourceKindFifo;
    bytes[1] = kind;
    std::memcpy(bytes + 16, &number, 4);
    std::memcpy(bytes + 20, &registerOffset, 4);
    bytes[28] = hostPresent ? 1 : 0;
    zqkfp::Deserializer reader(bytes, sizeof(bytes));
    nZQVELDS100::tStatus status;
    return zqkfp::FifoInfo(reader, status);
}

// Memory of the test process that a FIFO locks as its buffer: size bytes from offset bytes into
// a page.
class StreamBuffer {
public:
    StreamBuffer(uint64_t size, uint64_t offset)
        : size_(size), memory_(((offset + size + pageSize() - 1) / pageSize() + 1) * pageSize())
    {
        auto start = (memory_.address() + pageSize() - 1) / pageSize() * pageSize();
        data_ = memory_.data() + (start - memory_.address()) + offset;
    }
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    uint64_t address() const { return reinterpret_cast<uint64_t>(data_); }
    zqkfp::FifoSettings settings(uint32_t mode = 2) const
    {
        zqkfp::FifoSettings settings{};
        settings.address = address();
        settings.size = size_;
        settings.mode = mode;
        return settings;
    }

private:
    static uint64_t pageSize() { return nZQTOK100_getPageSize(); }
    uint64_t size_;
    tokstub::UserMemory memory_;
    uint8_t* data_ = nullptr;
};

// The caller of a method, as the method interface passes it down.
inline const nZQVELD000::tEventDescriptor& caller()
{
    static nZQVELD000::tEventDescriptor descriptor{};
    return descriptor;
}

} // namespace kittest

#endif
