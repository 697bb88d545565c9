/*
 * Lets threads sleep until chosen FPGA interrupt bits fire. Each blocking wait takes a node from
 * the free list, queues it with its mask and opens those bits in the FPGA's mask register; the
 * service routine closes the register, reads the status, wakes the matching waiters and reopens
 * only what the others still need. Both lists and combinedMask_ are shared under the interrupt
 * manager's ISR lock. setRegisterBase must come before enableIrqs, and waiting, reserving and
 * acknowledging need both. Status bits are cleared only by acknowledgeIrqs, not by a wait.
 */
#include "atomickfpddk/kernel/irq/IrqHandler.h"

#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELD000::tList;
using nZQVELD000::tListNode;
using nZQVELDS100::tStatus;

// Lives in the platform allocator's memory; the link comes first, so a listed link is its node.
struct IrqHandler::WaitNode {
    tListNode link;
    uint32_t mask;
    uint32_t fired;
    nZQVELD000::tEvent event;

    explicit WaitNode(tStatus& status) : mask(0), fired(0), event(true, false, status)
    {
        link.initialize();
    }
};

IrqHandler::WaitNode* IrqHandler::nodeOf(tListNode* link)
{
    return reinterpret_cast<WaitNode*>(link);
}

IrqHandler::IrqHandler(IoAccessorMappedLittleEndian& fpgaWindow,
                       InterruptManagerBase& interruptManager)
    : combinedMask_(0), fpgaWindow_(fpgaWindow), interruptManager_(interruptManager),
      statusOffset_(kNoBase), maskOffset_(kNoBase), baseOffset_(kNoBase), enabled_(0), aborted_(0),
      abortCode_(0)
{
}

IrqHandler::~IrqHandler()
{
    if (isEnabled()) {
        tStatus status;
        disableIrqs(status);
    }
    // The service routine never touches the free nodes, so they go whatever the disable did.
    freeWaitNodes();
}

bool IrqHandler::usable() const
{
    return baseOffset_ != kNoBase && enabled_.load() != 0;
}

void IrqHandler::setRegisterBase(uint32_t base)
{
    baseOffset_ = base;
    maskOffset_ = base + kMaskRegister;
    statusOffset_ = base + kStatusRegister;
}

void IrqHandler::writeMask(uint32_t mask)
{
    tStatus status;
    fpgaWindow_.write32(maskOffset_, mask, status);
}

// The handler goes into its slot first because updateInterruptEnables computes the chip's mask
// from the slots, and the FPGA block is switched on last, when something can take its interrupts.
// The size check adds in 64 bits, so a base near 0xFFFFFFFF cannot wrap round and pass.
void IrqHandler::enableIrqs(tStatus& status)
{
    if (baseOffset_ == kNoBase) {
        ZQ_SET_CODE(status, kStatusIrqsNotEnabled);
        return;
    }
    // The base comes from the personality description: the whole block must be in the window.
    if (uint64_t{baseOffset_} + kBlockSize > fpgaWindow_.getSize()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    if (status.isFatal() || isEnabled()) {
        return;
    }
    interruptManager_.setIrqInterruptHandler(this, status);
    // Remembers whether the slot is ours: when it was refused, another object's handler is in it
    // and the undo below must leave it alone.
    bool installed = status.isNotFatal();
    interruptManager_.updateInterruptEnables(status);
    fpgaWindow_.write32(baseOffset_ + kEnableRegister, 1, status);
    if (status.isNotFatal()) {
        enabled_.store(1);
        return;
    }
    // Undone as a disable would, without touching a handler that another object installed.
    tStatus undo;
    fpgaWindow_.write32(baseOffset_ + kEnableRegister, 0, undo);
    fpgaWindow_.read32(baseOffset_ + kEnableRegister, undo);
    if (installed) {
        interruptManager_.setIrqInterruptHandler(nullptr, undo);
    }
    interruptManager_.updateInterruptEnables(undo);
}

void IrqHandler::disableIrqs(tStatus& status)
{
    if (!isEnabled() || status.isFatal()) {
        return;
    }
    fpgaWindow_.write32(baseOffset_ + kEnableRegister, 0, status);
    // The read back pushes the posted write out to the device, so the block is off before its
    // handler is removed.
    fpgaWindow_.read32(baseOffset_ + kEnableRegister, status);
    interruptManager_.setIrqInterruptHandler(nullptr, status);
    interruptManager_.updateInterruptEnables(status);
    enabled_.store(0);
}

void IrqHandler::irqNodeReserve(tStatus& status)
{
    if (!usable()) {
        ZQ_SET_CODE(status, kStatusIrqsNotEnabled);
        return;
    }
    WaitNode* node = new (status, 1) WaitNode(status);
    if (node == nullptr) {
        return;
    }
    // The allocation can succeed while the node's event fails to initialise; such a node must not
    // reach the free list.
    if (status.isFatal()) {
        delete node;
        return;
    }
    // Only the append is done under the lock; allocating memory while holding a spin lock is not
    // allowed to sleep, so the node is made beforehand.
    IsrLockGuard guard(interruptManager_.getIsrLock());
    freeNodes_.append(&node->link);
}

void IrqHandler::irqNodeUnreserve(tStatus& status)
{
    if (!usable()) {
        ZQ_SET_CODE(status, kStatusIrqsNotEnabled);
        return;
    }
    WaitNode* node = nullptr;
    {
        IsrLockGuard guard(interruptManager_.getIsrLock());
        if (freeNodes_.isNotEmpty()) {
            node = nodeOf(freeNodes_.first());
            tList::unlink(&node->link);
        }
    }
    // Freed after the lock is released. With an empty free list node is still null and the delete
    // does nothing.
    delete node;
}

void IrqHandler::freeWaitNodes()
{
    while (freeNodes_.isNotEmpty()) {
        WaitNode* node = nodeOf(freeNodes_.first());
        tList::unlink(&node->link);
        delete node;
    }
}

// Rebuilt from the list instead of clearing the leaver's bits, since waiters may share some: if
// masks 0x3 and 0x6 were queued and 0x3 leaves, the result is 0x6 and bit 1 stays open.
uint32_t IrqHandler::remainingMask()
{
    uint32_t mask = 0;
    for (tListNode* link = waiters_.first(); link != waiters_.end(); link = link->next) {
        mask |= nodeOf(link)->mask;
    }
    combinedMask_ = mask;
    return mask;
}

// Called with the ISR lock held. For value 0x5 and waiters with masks 0x1, 0x6 and 0x8, the first
// two wake with fired 0x1 and 0x4, and 0x8 is returned as the mask still wanted.
uint32_t IrqHandler::wakeWaiters(uint32_t value)
{
    uint32_t combined = 0;
    tListNode* link = waiters_.first();
    while (link != waiters_.end()) {
        // Read before the node may be unlinked, which takes link out of the chain.
        tListNode* next = link->next;
        WaitNode* node = nodeOf(link);
        uint32_t hits = value & node->mask;
        if (hits != 0) {
            node->fired = hits;
            tList::unlink(link);
            node->event.set();
        } else {
            combined |= node->mask;
        }
        link = next;
    }
    combinedMask_ = combined;
    return combined;
}

uint32_t IrqHandler::waitCore(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut, tStatus& status)
{
    // A poll needs no node: it reads the status register directly and reports a time-out when none
    // of the requested bits is set.
    if (timeoutMs == nZQVELD000::kNoWait) {
        uint32_t fired = fpgaWindow_.read32(statusOffset_, status) & mask;
        if (status.isFatal()) {
            return kFailed;
        }
        timedOut = fired == 0 ? 1 : 0;
        return fired;
    }
    if (status.isFatal()) {
        return kFailed;
    }
    IsrLockPrimary& lock = interruptManager_.getIsrLock();
    lock.acquireOutsideIsr();
    // Tested under the same hold of the lock that queues the node, so an abort either is seen here
    // or finds the node in the list and wakes it.
    if (aborted_ != 0) {
        ZQ_SET_CODE(status, abortCode_);
        lock.releaseOutsideIsr();
        return 0;
    }
    if (!freeNodes_.isNotEmpty()) {
        ZQ_SET_CODE(status, kStatusNoFreeWaitNode);
        lock.releaseOutsideIsr();
        return 0;
    }
    WaitNode* node = nodeOf(freeNodes_.first());
    tList::unlink(&node->link);
    node->mask = mask;
    node->fired = 0;
    waiters_.append(&node->link);
    combinedMask_ |= mask;
    writeMask(combinedMask_);
    lock.releaseOutsideIsr();

    // Interruptible: a client may wait here for ever under the device's operation mutex, and a
    // signal must be able to end the wait (-52025) and give the node back.
    tStatus waited;
    node->event.wait(timeoutMs, true, waited);
    bool expired = waited.code == nZQVELD000::kStatusTimeout;
    // An expired wait is not an error: its code is dropped and the caller learns of it through
    // timedOut.
    if (expired) {
        waited.code = 0;
        timedOut = 1;
    }
    tStatus::merge(status, waited);

    uint32_t fired = 0;
    lock.acquireOutsideIsr();
    if (status.isNotFatal() && !expired) {
        // wakeWaiters has already unlinked the node and recorded its bits, so only the result has
        // to be collected.
        fired = node->fired;
        timedOut = 0;
    } else {
        if (node->link.isLinked()) {
            tList::unlink(&node->link);
            writeMask(remainingMask());
        }
        // A wake-up that raced with the time-out is forgotten.
        node->event.reset();
    }
    // On either path the node has left the waiters by now, so it can go back to the free list.
    freeNodes_.append(&node->link);
    if (aborted_ != 0) {
        ZQ_SET_CODE(status, abortCode_);
        fired = 0;
    }
    lock.releaseOutsideIsr();
    return fired;
}

uint32_t IrqHandler::waitOnIrqs(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut,
                                tStatus& status)
{
    timedOut = 0;
    if (status.isFatal()) {
        return kFailed;
    }
    if (!usable()) {
        ZQ_SET_CODE(status, kStatusIrqsNotEnabled);
        return kFailed;
    }
    // Nothing could ever wake it.
    if (mask == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return kFailed;
    }
    int64_t incoming = status.code;
    for (;;) {
        // Repeats because another thread can take the newly reserved node before this one gets the
        // lock again.
        uint32_t fired = waitCore(mask, timeoutMs, timedOut, status);
        if (status.code != kStatusNoFreeWaitNode) {
            return fired;
        }
        // Another node, reserved for good, and the wait once more; the caller's warning stays.
        status.code = incoming;
        irqNodeReserve(status);
        if (status.isFatal()) {
            return kFailed;
        }
    }
}

void IrqHandler::acknowledgeIrqs(uint32_t mask, tStatus& status)
{
    if (!usable()) {
        ZQ_SET_CODE(status, kStatusIrqsNotEnabled);
        return;
    }
    fpgaWindow_.write32(statusOffset_, mask, status);
}

void IrqHandler::abortWaits(int32_t code)
{
    IsrLockGuard guard(interruptManager_.getIsrLock());
    // Set even when interrupts are not enabled, so that later blocking waits are refused until
    // clearAbort.
    aborted_ = 1;
    abortCode_ = code;
    if (!usable()) {
        return;
    }
    // All bits set matches every waiter, since waitOnIrqs refuses a zero mask. No waiter remains,
    // hence the mask of 0.
    wakeWaiters(0xFFFFFFFF);
    writeMask(0);
}

void IrqHandler::clearAbort()
{
    IsrLockGuard guard(interruptManager_.getIsrLock());
    aborted_ = 0;
    abortCode_ = 0;
}

void IrqHandler::handleIrqInterrupt()
{
    tStatus status;
    // Closes all sources while the waiters are sorted out. A bit whose waiters were all woken
    // stays closed afterwards, so a status bit not yet acknowledged does not interrupt again until
    // a new wait asks for it.
    fpgaWindow_.write32(maskOffset_, 0, status);
    uint32_t value = fpgaWindow_.read32(statusOffset_, status);
    if (status.isFatal()) {
        return;
    }
    fpgaWindow_.write32(maskOffset_, wakeWaiters(value), status);
}

} // namespace zqkfp
