// The interrupt manager: five handler slots (DMA, FPGA user interrupts, FPGA IP, board, status
// ring), the chip's interrupt enables computed from the installed handlers, and the dispatch of
// the bus-interface chip's status words to them in the interrupt service routine.
#ifndef ZQKFP_INTERRUPT_MANAGER_H
#define ZQKFP_INTERRUPT_MANAGER_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/irq/InterruptHandlers.h"
#include "atomickfpddk/kernel/irq/InterruptProvider.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/vornex.h"

namespace zqkfp {

// Bits of a status word and of the enable mask.
namespace nInterruptWord {
constexpr uint32_t kFpga = 0x200;
constexpr uint32_t kBoardSpecific = 0x800;
constexpr uint32_t kDma = 0x10000000;
constexpr uint32_t kDmaChannelMask = 0x3FFF;
constexpr uint32_t kMore = 0x40000000;
constexpr uint32_t kNothingQueued = 0xFFFFFFFF;
constexpr uint32_t kEnableStatusRing = 0x100;
} // namespace nInterruptWord

class InterruptManagerBase {
public:
    explicit InterruptManagerBase(DeviceInterruptProviderPrimary& provider);
    // Unregisters from the provider (again, when a derived class did already).
    virtual ~InterruptManagerBase();
    InterruptManagerBase(const InterruptManagerBase&) = delete;
    InterruptManagerBase& operator=(const InterruptManagerBase&) = delete;

    virtual void connect(nZQVELDS100::tStatus& status) = 0;
    virtual void disconnect();
    // Each slot takes one handler: a second one is refused (-52005); null empties the slot.
    // The enables are not changed: the caller updates them afterwards.
    virtual void setIrqInterruptHandler(IIrqInterruptHandler* handler,
                                        nZQVELDS100::tStatus& status);
    virtual void setFpgaIpInterruptHandler(IFpgaIpInterruptHandler* handler,
                                           nZQVELDS100::tStatus& status);
    virtual void setDmaInterruptHandler(IBoardDmaInterruptHandler* handler,
                                        nZQVELDS100::tStatus& status);
    virtual void setBoardSpecificInterruptHandler(IBoardSpecificInterruptHandler* handler,
                                                  nZQVELDS100::tStatus& status);
    virtual void setStatusRingHandler(IStatusRingHandler* handler, nZQVELDS100::tStatus& status);
    virtual void updateInterruptEnables(nZQVELDS100::tStatus& status);
    virtual void disableInterrupts(nZQVELDS100::tStatus& status);
    virtual void updateInterruptEnablesExceptBoardSpecific(nZQVELDS100::tStatus& status);
    virtual IsrLockPrimary& getIsrLock();
    virtual void applyInterruptEnables(bool fpga, bool dma, bool boardSpecific, bool statusRing,
                                       nZQVELDS100::tStatus& status) = 0;

    // The enable mask for a set of installed handlers.
    static uint32_t enableMask(bool fpga, bool dma, bool boardSpecific, bool statusRing);

protected:
    // Slots are changed under the ISR lock and read in the service routine.
    IBoardDmaInterruptHandler* dmaHandler_;
    IIrqInterruptHandler* irqHandler_;
    IFpgaIpInterruptHandler* fpgaIpHandler_;
    IBoardSpecificInterruptHandler* boardSpecificHandler_;
    IStatusRingHandler* statusRingHandler_;
    DeviceInterruptProviderPrimary& provider_;

private:
    template <typename T> void setSlot(T*& slot, T* handler, nZQVELDS100::tStatus& status);
    void updateEnables(bool boardSpecific, bool all, nZQVELDS100::tStatus& status);
};

// The bus-interface chip's interrupt manager over its status ring, its status queue, or (with
// MSI) with every interrupt claimed.
class InterruptManagerVornex : public InterruptManagerBase, public IInterruptHandler {
public:
    // The most status words one service-routine call takes from the status queue: a chip that
    // keeps reporting more is not followed for ever.
    static constexpr uint32_t kMaximumWordsPerInterrupt = 1024;
    static constexpr uint32_t kStatusRingAreaLength = 64;

    InterruptManagerVornex(DeviceInterruptProviderPrimary& provider, nZQVELD000::tPCIDevice& device,
                           bool useStatusRing, IoAccessorMappedLittleEndian& bridge,
                           nZQVELDS100::tStatus& status);
    ~InterruptManagerVornex() override;

    void connect(nZQVELDS100::tStatus& status) override;
    void applyInterruptEnables(bool fpga, bool dma, bool boardSpecific, bool statusRing,
                               nZQVELDS100::tStatus& status) override;
    uint8_t recognizeInterrupt() override;
    void handleInterrupt() override;
    virtual void deactivate();
    virtual void reactivate();

    nZQVELD000::iVornexInterruptManager* bridgeManager() const { return bridge_; }
    bool usesStatusRing() const { return useStatusRing_ != 0; }

private:
    nZQVELD000::iVornexInterruptManager* bridge_;
    nZQVELD000::tVornexInterruptManagerISP* ring_; // the bridge manager when it has the ring
    uint8_t useStatusRing_;
};

// With MSI the interrupt is the device's alone: every one is claimed without reading the chip.
class VeldVornexInterruptManagerMsi : public nZQVELD000::tVornexInterruptManager {
public:
    explicit VeldVornexInterruptManagerMsi(const nZQVELD000::tVornexRegisters& chip);
    ~VeldVornexInterruptManagerMsi() override;

    bool recognizeInterrupt() override;
    void acknowledgeInterrupts() override;
};

} // namespace zqkfp

#endif
