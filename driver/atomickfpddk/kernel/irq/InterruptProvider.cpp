/*
 * Connects the PCI device's interrupt to one registered handler and supplies the lock that keeps
 * threads and the service routine apart. Registration runs from the provider to the connector,
 * which reserves the interrupt and stores the resulting spin lock in the ISR lock; an interrupt
 * travels the other way, from the device into the provider and on to the handler. The mutex guards
 * the spin lock pointer itself, so the lock works for threads before, during and after a
 * reservation.
 */
#include "atomickfpddk/kernel/irq/InterruptProvider.h"

#include "tok.h"
#include "zqveld/quarks/debug.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

// Every interrupt of the device is delivered under its lock.
constexpr uint32_t kPreferredIsrFlag = 2;

} // namespace

// ---- ISR lock --------------------------------------------------------------------------------

IsrLockPrimary::IsrLockPrimary(tStatus& status) : record_(nullptr), mutex_(nZQTOK150_createMutex())
{
    if (mutex_ == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
    }
}

IsrLockPrimary::~IsrLockPrimary()
{
    if (mutex_ != 0) {
        nZQTOK150_destroyMutex(mutex_);
    }
}

void IsrLockPrimary::lockMutex()
{
    if (mutex_ != 0) {
        nZQTOK150_acquireMutex(mutex_);
    }
}

void IsrLockPrimary::unlockMutex()
{
    if (mutex_ != 0) {
        nZQTOK150_releaseMutex(mutex_);
    }
}

// Takes no mutex, since waiting for one could sleep in interrupt context. It needs a reservation,
// because the spin lock exists only with one.
void IsrLockPrimary::acquireInsideIsr()
{
    ZQ_ASSERT(record_ != nullptr, "ASSERT(isrLock != NULL) Acquiring NULL ISR lock\n");
    record_->acquire();
}

void IsrLockPrimary::releaseInsideIsr()
{
    ZQ_ASSERT(record_ != nullptr, "ASSERT(isrLock != NULL) Releasing NULL ISR lock\n");
    record_->release();
}

void IsrLockPrimary::acquireOutsideIsr()
{
    // The mutex comes first because record_ changes only under it: the pointer tested here is
    // still the same one when releaseOutsideIsr tests it, so the spin lock is released exactly
    // when it was acquired.
    lockMutex();
    if (record_ != nullptr) {
        record_->acquire();
    }
}

void IsrLockPrimary::releaseOutsideIsr()
{
    // The spin lock goes back before the mutex: once the mutex is free, a disconnect may
    // destroy the spin lock with the reservation.
    if (record_ != nullptr) {
        record_->release();
    }
    unlockMutex();
}

// ---- Connector -------------------------------------------------------------------------------

PciDeviceToInterruptConnectorPrimary::PciDeviceToInterruptConnectorPrimary(
    nZQVELD000::tPCIDevice& device, tStatus& status)
    : device_(device), isrLock_(status)
{
}

PciDeviceToInterruptConnectorPrimary::~PciDeviceToInterruptConnectorPrimary()
{
    // Runs while isrLock_ is still alive; the member and its mutex are destroyed after this body.
    disconnectPrimaryInterruptHandler();
}

void PciDeviceToInterruptConnectorPrimary::connectPrimaryInterruptHandler(
    nZQVELD000::iPrimaryInterruptHandler* handler, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    isrLock_.lockMutex();
    // A non-null record_ means a reservation stands. Checking and setting it under one hold of the
    // mutex keeps two threads from both reserving.
    if (isrLock_.record_ != nullptr) {
        ZQ_SET_CODE(status, kStatusInternalError);
    } else {
        isrLock_.record_ =
            device_.reserveInterruptWithLock(handler, status, getPreferredDeviceIsrFlag());
    }
    isrLock_.unlockMutex();
}

void PciDeviceToInterruptConnectorPrimary::disconnectPrimaryInterruptHandler()
{
    // Threads that want the ISR lock wait on the mutex meanwhile, so none of them is left
    // holding a spin lock that goes away with the reservation.
    isrLock_.lockMutex();
    if (isrLock_.record_ != nullptr) {
        device_.releaseInterruptWithLock(isrLock_.record_);
        isrLock_.record_ = nullptr;
    }
    isrLock_.unlockMutex();
}

IsrLockPrimary& PciDeviceToInterruptConnectorPrimary::getIsrLock()
{
    return isrLock_;
}

uint32_t PciDeviceToInterruptConnectorPrimary::getPreferredDeviceIsrFlag()
{
    return kPreferredIsrFlag;
}

// ---- Provider --------------------------------------------------------------------------------

DeviceInterruptProviderPrimary::DeviceInterruptProviderPrimary(
    PciDeviceToInterruptConnectorPrimary& connector)
    : connector_(connector), handler_(nullptr)
{
}

DeviceInterruptProviderPrimary::~DeviceInterruptProviderPrimary()
{
    unregisterDeviceIsr();
}

void DeviceInterruptProviderPrimary::registerDeviceIsr(IInterruptHandler& handler, tStatus& status)
{
    if (handler_.load() != nullptr) {
        if (status.isNotFatal()) {
            ZQ_PRINT_LEVEL(
                kZqxdbgLevelError,
                "Error %d (StatusCode::InternalError): ISR and handler already registered",
                static_cast<int32_t>(kStatusInternalError));
        }
        ZQ_SET_CODE(status, kStatusInternalError);
        return;
    }
    if (status.isFatal()) {
        return;
    }
    // Stored before the interrupt is reserved, because an interrupt may arrive as soon as the
    // reservation exists and must find its handler. A failed reservation takes the pointer back.
    handler_.store(&handler);
    connector_.connectPrimaryInterruptHandler(this, status);
    if (status.isFatal()) {
        handler_.store(nullptr);
    }
}

void DeviceInterruptProviderPrimary::unregisterDeviceIsr()
{
    // The reverse order of registration: once the disconnect returns, no service call is running,
    // so the pointer can be cleared and the caller may destroy the handler.
    connector_.disconnectPrimaryInterruptHandler();
    handler_.store(nullptr);
}

IsrLockPrimary& DeviceInterruptProviderPrimary::getIsrLock()
{
    return connector_.getIsrLock();
}

uint8_t DeviceInterruptProviderPrimary::recognizeInterrupt()
{
    IInterruptHandler* handler = handler_.load();
    if (handler == nullptr) {
        return 0;
    }
    uint8_t ours = handler->recognizeInterrupt();
    if (ours == 0) {
        return 0;
    }
    // Handling follows only a non-zero recognition, so an interrupt that belongs to another device
    // is passed over with 0.
    handler->handleInterrupt();
    return ours;
}

uint8_t DeviceInterruptProviderPrimary::handleInterrupt()
{
    return recognizeInterrupt();
}

} // namespace zqkfp
