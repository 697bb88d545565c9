/*
 * Keeps one handler per interrupt source, derives the chip's enable mask from the slots that are
 * filled, and dispatches status words in the service routine. Setting a slot does not touch the
 * chip, so a caller installs or removes handlers first and then calls an update method, which
 * reaches the chip through applyInterruptEnables. Slots and enables change under the provider's
 * ISR lock, which keeps the service routine out meanwhile. The chip-specific manager sits between
 * the provider, which calls recognizeInterrupt and then handleInterrupt, and a bridge object
 * chosen at construction: status ring, MSI or plain status queue.
 */
#include "atomickfpddk/kernel/irq/InterruptManager.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELDS100::tStatus;
using namespace nInterruptWord;

// ---- Base ------------------------------------------------------------------------------------

InterruptManagerBase::InterruptManagerBase(DeviceInterruptProviderPrimary& provider)
    : dmaHandler_(nullptr), irqHandler_(nullptr), fpgaIpHandler_(nullptr),
      boardSpecificHandler_(nullptr), statusRingHandler_(nullptr), provider_(provider)
{
}

InterruptManagerBase::~InterruptManagerBase()
{
    provider_.unregisterDeviceIsr();
}

void InterruptManagerBase::disconnect()
{
    provider_.unregisterDeviceIsr();
}

template <typename T> void InterruptManagerBase::setSlot(T*& slot, T* handler, tStatus& status)
{
    IsrLockGuard guard(getIsrLock());
    // Replacing a handler takes two calls, null first and then the new one. A status that comes in
    // fatal leaves the slot as it was, even when the call would empty it.
    if (slot != nullptr && handler != nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
    if (status.isNotFatal()) {
        slot = handler;
    }
}

void InterruptManagerBase::setIrqInterruptHandler(IIrqInterruptHandler* handler, tStatus& status)
{
    setSlot(irqHandler_, handler, status);
}

void InterruptManagerBase::setFpgaIpInterruptHandler(IFpgaIpInterruptHandler* handler,
                                                     tStatus& status)
{
    setSlot(fpgaIpHandler_, handler, status);
}

void InterruptManagerBase::setDmaInterruptHandler(IBoardDmaInterruptHandler* handler,
                                                  tStatus& status)
{
    setSlot(dmaHandler_, handler, status);
}

void InterruptManagerBase::setBoardSpecificInterruptHandler(IBoardSpecificInterruptHandler* handler,
                                                            tStatus& status)
{
    setSlot(boardSpecificHandler_, handler, status);
}

void InterruptManagerBase::setStatusRingHandler(IStatusRingHandler* handler, tStatus& status)
{
    setSlot(statusRingHandler_, handler, status);
}

uint32_t InterruptManagerBase::enableMask(bool fpga, bool dma, bool boardSpecific, bool statusRing)
{
    // With FPGA and DMA handlers installed this gives 0x200 | 0x10000000 = 0x10000200.
    return (fpga ? kFpga : 0) | (dma ? kDma : 0) | (boardSpecific ? kBoardSpecific : 0) |
           (statusRing ? kEnableStatusRing : 0);
}

// With all false every argument is false whatever the slots hold, so the mask becomes 0 while the
// handlers stay installed, and a later updateInterruptEnables can restore it.
void InterruptManagerBase::updateEnables(bool boardSpecific, bool all, tStatus& status)
{
    IsrLockGuard guard(getIsrLock());
    // User interrupts and the FPGA IP interrupt share one enable bit, so it has to stay on while
    // either handler is installed.
    applyInterruptEnables(all && (irqHandler_ != nullptr || fpgaIpHandler_ != nullptr),
                          all && dmaHandler_ != nullptr,
                          all && boardSpecific && boardSpecificHandler_ != nullptr,
                          all && statusRingHandler_ != nullptr, status);
}

void InterruptManagerBase::updateInterruptEnables(tStatus& status)
{
    updateEnables(true, true, status);
}

void InterruptManagerBase::disableInterrupts(tStatus& status)
{
    updateEnables(false, false, status);
}

void InterruptManagerBase::updateInterruptEnablesExceptBoardSpecific(tStatus& status)
{
    updateEnables(false, true, status);
}

IsrLockPrimary& InterruptManagerBase::getIsrLock()
{
    return provider_.getIsrLock();
}

// ---- Vornex ----------------------------------------------------------------------------------

InterruptManagerVornex::InterruptManagerVornex(DeviceInterruptProviderPrimary& provider,
                                               nZQVELD000::tPCIDevice& device, bool useStatusRing,
                                               IoAccessorMappedLittleEndian& bridge,
                                               tStatus& status)
    : InterruptManagerBase(provider), bridge_(nullptr), ring_(nullptr),
      useStatusRing_(useStatusRing ? 1 : 0)
{
    if (status.isFatal()) {
        return;
    }
    const MappedAddress* mapped = bridge.getMappedAddress();
    nZQVELD000::tVornexRegisters chip{
        reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(mapped->kernelAddress)),
        mapped->size};
    bool msi = device.record().msiGranted != 0;
    if (useStatusRing) {
        ring_ = new (status, 1) nZQVELD000::tVornexInterruptManagerISP(
            chip, device.dmaConfiguration(), 8, 8, msi, status);
        // The object can be allocated and still fail in its constructor; it is deleted here so
        // that bridge_ ends up null. The other methods test bridge_ for null and then do nothing.
        if (ring_ != nullptr && status.isFatal()) {
            delete ring_;
            ring_ = nullptr;
        }
        bridge_ = ring_;
    } else if (msi) {
        bridge_ = new (status, 1) VeldVornexInterruptManagerMsi(chip);
    } else {
        bridge_ = new (status, 1) nZQVELD000::tVornexInterruptManager(chip, false);
    }
}

InterruptManagerVornex::~InterruptManagerVornex()
{
    // The service routine uses bridge_, so the interrupt is disconnected before the bridge is
    // deleted. ring_ points to the same object as bridge_ in status ring mode and is therefore not
    // deleted a second time.
    disconnect();
    delete bridge_;
    bridge_ = nullptr;
    ring_ = nullptr;
}

void InterruptManagerVornex::connect(tStatus& status)
{
    provider_.registerDeviceIsr(*this, status);
}

void InterruptManagerVornex::applyInterruptEnables(bool fpga, bool dma, bool boardSpecific,
                                                   bool statusRing, tStatus& status)
{
    if (status.isFatal() || bridge_ == nullptr) {
        return;
    }
    bridge_->setInterruptEnables(enableMask(fpga, dma, boardSpecific, statusRing));
}

uint8_t InterruptManagerVornex::recognizeInterrupt()
{
    return bridge_ != nullptr && bridge_->recognizeInterrupt() ? 1 : 0;
}

void InterruptManagerVornex::handleInterrupt()
{
    if (bridge_ == nullptr) {
        return;
    }
    for (uint32_t taken = 0; taken < kMaximumWordsPerInterrupt; ++taken) {
        uint32_t word = bridge_->dequeueInterrupt();
        // Tested before the source bits, because 0xFFFFFFFF has all of them set and would
        // otherwise be dispatched to every handler.
        if (word == kNothingQueued) {
            break;
        }
        if ((word & kFpga) != 0) {
            if (irqHandler_ != nullptr) {
                irqHandler_->handleIrqInterrupt();
            }
            if (fpgaIpHandler_ != nullptr) {
                fpgaIpHandler_->handleFpgaIpInterrupt();
            }
        }
        if ((word & kBoardSpecific) != 0 && boardSpecificHandler_ != nullptr) {
            boardSpecificHandler_->handleBoardSpecificInterrupt();
        }
        // A word of 0x50000005 carries the DMA and the more bits: the handler gets channel 5 with
        // the whole word, and the loop goes on to the next word.
        if ((word & kDma) != 0 && dmaHandler_ != nullptr) {
            dmaHandler_->handleDmaInterrupt(word & kDmaChannelMask, word);
        }
        if ((word & kMore) == 0) {
            break;
        }
    }
    // Only the ring variant has this area. The length passed on is capped: 48 bytes stay 48, while
    // 4096 become 64.
    if (statusRingHandler_ != nullptr && ring_ != nullptr && ring_->ringArea() != nullptr) {
        uint64_t length = ring_->ringAreaBytes();
        statusRingHandler_->handleStatusRing(ring_->ringArea(), length < kStatusRingAreaLength
                                                                    ? static_cast<uint32_t>(length)
                                                                    : kStatusRingAreaLength);
    }
    // Comes after the handlers, and the loop above leaves by break so that this is still reached:
    // with MSI, recognizeInterrupt has masked the chip's interrupt and this call turns it on
    // again.
    bridge_->acknowledgeInterrupts();
}

void InterruptManagerVornex::deactivate()
{
    if (bridge_ != nullptr) {
        bridge_->deactivate();
    }
}

void InterruptManagerVornex::reactivate()
{
    if (bridge_ != nullptr) {
        bridge_->reactivate();
    }
}

// ---- MSI -------------------------------------------------------------------------------------

VeldVornexInterruptManagerMsi::VeldVornexInterruptManagerMsi(
    const nZQVELD000::tVornexRegisters& chip)
    : tVornexInterruptManager(chip, true)
{
}

VeldVornexInterruptManagerMsi::~VeldVornexInterruptManagerMsi()
{
    write32(nZQVELD000::nVornexRegister::kInterruptControl,
            nZQVELD000::nVornexRegister::kInterruptMask);
}

// Masks the chip until acknowledgeInterrupts writes the re-enable value, so the two must be called
// as a pair, with the handling in between.
bool VeldVornexInterruptManagerMsi::recognizeInterrupt()
{
    write32(nZQVELD000::nVornexRegister::kInterruptControl,
            nZQVELD000::nVornexRegister::kInterruptMask);
    return true;
}

void VeldVornexInterruptManagerMsi::acknowledgeInterrupts()
{
    write32(nZQVELD000::nVornexRegister::kInterruptControl,
            nZQVELD000::nVornexRegister::kInterruptReenable);
}

} // namespace zqkfp
