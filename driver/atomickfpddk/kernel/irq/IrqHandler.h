// FPGA user interrupts: sessions wait for a mask of the personality's user interrupts with a
// time-out. Each waiter has a wait node of its own; the FPGA's interrupt mask register holds the
// union of the masks of all current waiters, and the service routine wakes every waiter whose
// mask the fired interrupts hit.
#ifndef ZQKFP_IRQ_HANDLER_H
#define ZQKFP_IRQ_HANDLER_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/irq/InterruptHandlers.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

// Interrupts off, or no register base: nothing can be waited for.
constexpr int64_t kStatusIrqsNotEnabled = nZQVELD000::kStatusNotCommitted;
// No reserved wait node is free (the wait reserves one and tries again).
constexpr int64_t kStatusNoFreeWaitNode = -63191;

class IrqHandler : public IIrqInterruptHandler {
public:
    // The personality's interrupt block, from its base in the FPGA window.
    static constexpr uint32_t kEnableRegister = 0;
    static constexpr uint32_t kMaskRegister = 8;
    static constexpr uint32_t kStatusRegister = 12;
    static constexpr uint32_t kBlockSize = 16;
    static constexpr uint32_t kNoBase = 0xFFFFFFFF;
    static constexpr uint32_t kFailed = 0xFFFFFFFF;

    IrqHandler(IoAccessorMappedLittleEndian& fpgaWindow, InterruptManagerBase& interruptManager);
    ~IrqHandler() override;
    IrqHandler(const IrqHandler&) = delete;
    IrqHandler& operator=(const IrqHandler&) = delete;

    virtual void setRegisterBase(uint32_t base);
    // -52010 without a base; -52005 when the block does not lie inside the FPGA window.
    virtual void enableIrqs(nZQVELDS100::tStatus& status);
    // Waiters are not woken.
    virtual void disableIrqs(nZQVELDS100::tStatus& status);
    virtual void irqNodeReserve(nZQVELDS100::tStatus& status);
    virtual void irqNodeUnreserve(nZQVELDS100::tStatus& status);
    // Only while interrupts are off (nothing waits then).
    virtual void freeWaitNodes();
    // The fired bits of mask; 0 with timedOut set when the time-out (ms, 0xFFFFFFFF: forever)
    // passed first; 0 with the abort code after an abort; 0xFFFFFFFF on any other error. A mask
    // of 0 could never wake and is refused (-52005).
    virtual uint32_t waitOnIrqs(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut,
                                nZQVELDS100::tStatus& status);
    virtual void acknowledgeIrqs(uint32_t mask, nZQVELDS100::tStatus& status);
    // Wakes every waiter with the code; every later wait fails with it until clearAbort.
    virtual void abortWaits(int32_t code);
    virtual void clearAbort();
    // Interrupt context.
    void handleIrqInterrupt() override;

    bool isEnabled() const { return enabled_.load() != 0; }
    bool isAborted() const { return aborted_ != 0; }

private:
    struct WaitNode;

    bool usable() const;
    uint32_t waitCore(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut,
                      nZQVELDS100::tStatus& status);
    uint32_t wakeWaiters(uint32_t value);
    uint32_t remainingMask();
    void writeMask(uint32_t mask);
    static WaitNode* nodeOf(nZQVELD000::tListNode* link);

    nZQVELD000::tList freeNodes_;
    uint32_t combinedMask_;
    nZQVELD000::tList waiters_;
    IoAccessorMappedLittleEndian& fpgaWindow_;
    InterruptManagerBase& interruptManager_;
    uint32_t statusOffset_;
    uint32_t maskOffset_;
    uint32_t baseOffset_;
    nZQVELD000::tAtomic<uint8_t> enabled_; // read before the ISR lock is taken
    uint8_t aborted_;
    int32_t abortCode_;
};

} // namespace zqkfp

#endif
