// The device interrupt as the kit sees it: the connector reserves the PCI device's interrupt
// with its lock and owns the ISR lock over it; the provider receives the interrupt and hands it
// to the one registered handler (the interrupt manager).
#ifndef ZQKFP_INTERRUPT_PROVIDER_H
#define ZQKFP_INTERRUPT_PROVIDER_H

#include <stdint.h>

#include "atomickfpddk/kernel/irq/InterruptHandlers.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

// Excludes the interrupt service routine: threads take a TOK mutex (so that they exclude one
// another too) and then the device's interrupt spin lock; the routine, which already runs under
// that spin lock, takes only the spin lock. Without a reserved interrupt there is no spin lock
// and threads take the mutex alone.
class IsrLockPrimary {
public:
    // -52000 when TOK has no mutex to give.
    explicit IsrLockPrimary(nZQVELDS100::tStatus& status);
    virtual ~IsrLockPrimary();
    IsrLockPrimary(const IsrLockPrimary&) = delete;
    IsrLockPrimary& operator=(const IsrLockPrimary&) = delete;

    virtual void acquireInsideIsr();
    virtual void releaseInsideIsr();
    virtual void acquireOutsideIsr();
    virtual void releaseOutsideIsr();

private:
    friend class PciDeviceToInterruptConnectorPrimary;
    void lockMutex();
    void unlockMutex();

    nZQVELD000::tInterruptLock* record_; // changed only under the mutex
    uint64_t mutex_;
};

class IsrLockGuard {
public:
    explicit IsrLockGuard(IsrLockPrimary& lock) : lock_(lock) { lock_.acquireOutsideIsr(); }
    ~IsrLockGuard() { lock_.releaseOutsideIsr(); }
    IsrLockGuard(const IsrLockGuard&) = delete;
    IsrLockGuard& operator=(const IsrLockGuard&) = delete;

private:
    IsrLockPrimary& lock_;
};

class PciDeviceToInterruptConnectorPrimary {
public:
    PciDeviceToInterruptConnectorPrimary(nZQVELD000::tPCIDevice& device,
                                         nZQVELDS100::tStatus& status);
    virtual ~PciDeviceToInterruptConnectorPrimary();
    PciDeviceToInterruptConnectorPrimary(const PciDeviceToInterruptConnectorPrimary&) = delete;
    PciDeviceToInterruptConnectorPrimary&
    operator=(const PciDeviceToInterruptConnectorPrimary&) = delete;

    // One reservation at a time: a second one while the first stands is refused (-61499).
    virtual void connectPrimaryInterruptHandler(nZQVELD000::iPrimaryInterruptHandler* handler,
                                                nZQVELDS100::tStatus& status);
    // Returns once no service call runs any more.
    virtual void disconnectPrimaryInterruptHandler();
    virtual IsrLockPrimary& getIsrLock();
    virtual uint32_t getPreferredDeviceIsrFlag();

    nZQVELD000::tPCIDevice& device() { return device_; }

private:
    nZQVELD000::tPCIDevice& device_;
    IsrLockPrimary isrLock_;
};

class DeviceInterruptProviderPrimary : public nZQVELD000::iPrimaryInterruptHandler {
public:
    explicit DeviceInterruptProviderPrimary(PciDeviceToInterruptConnectorPrimary& connector);
    ~DeviceInterruptProviderPrimary() override;
    DeviceInterruptProviderPrimary(const DeviceInterruptProviderPrimary&) = delete;
    DeviceInterruptProviderPrimary& operator=(const DeviceInterruptProviderPrimary&) = delete;

    // A second handler is refused (-61499, with a message); the first stays registered.
    virtual void registerDeviceIsr(IInterruptHandler& handler, nZQVELDS100::tStatus& status);
    virtual void unregisterDeviceIsr();
    virtual IsrLockPrimary& getIsrLock();
    // Interrupt context: the handler's recognition and, when it claims the interrupt, its
    // handling; the recognition byte comes back (0 without a handler).
    virtual uint8_t recognizeInterrupt();

    uint8_t handleInterrupt() override;

private:
    PciDeviceToInterruptConnectorPrimary& connector_;
    nZQVELD000::tAtomic<IInterruptHandler*> handler_;
};

} // namespace zqkfp

#endif
