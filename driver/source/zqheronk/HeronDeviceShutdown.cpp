// The hardware-fault shutdown: the FPGA powered itself down on a temperature or power fault, and
// the device goes out of service for good with the cause as its sticky status.
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"

namespace zqheronk {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

namespace {

constexpr int32_t kOverTemperature = -63170;
constexpr int32_t kOverPower = -63171;
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

bool isShutdownCause(int32_t cause)
{
    return cause == kOverTemperature || cause == kOverPower;
}

} // namespace

// Holds the gate while it reads the cause; closes it for a real fault, gives it back otherwise.
bool HeronDevice::takeShutdownCause(uint32_t& cause, tStatus& status)
{
    tAutoLock<tMutex> fault(faultMutex_);
    faultPending_ = 1;
    // Every FPGA user interrupt wakes this thread too: requests arriving while the cause is read
    // wait for the verdict instead of failing, and a gate that a reset or a stop closed stays as
    // it was.
    holdIOGate(kFaultCheckHold);
    auto code = static_cast<int32_t>(cause);
    if (primitives_ != nullptr) {
        tStatus read;
        HeronDeviceMonitor* monitor = primitives_->getDeviceMonitor(read);
        if (monitor != nullptr) {
            monitor->readShutdownCause(code, read);
        }
    }
    if (!isShutdownCause(code)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        faultPending_ = 0;
        releaseIOGateHold(kFaultCheckHold);
        return false;
    }
    holdIOGate(kFaultHold);
    releaseIOGateHold(kFaultCheckHold);
    cause = static_cast<uint32_t>(code);
    if (primitives_ != nullptr) {
        HeronDeviceMonitor* monitor = primitives_->getDeviceMonitor(status);
        if (monitor != nullptr) {
            monitor->enableShutdownInterrupts(false, status);
        }
    }
    return true;
}

// No request may still be inside the instrument when the caller destroys it.
void HeronDevice::stopEverySession(int32_t cause, tStatus& status)
{
    forEachSession([](HeronSession& session) { session.kitSession().invalidate(kFpgaGoneCode); });
    cancelAllAsyncIO();
    if (resources_ != nullptr) {
        abortFpgaWaits(status, cause);
    }
    tStatus drain;
    waitForIODrained(false, drain, kWaitForever);
    detachRoutingSessions();
    clearSessionReservations();
}

void HeronDevice::stopShutdownHandling()
{
    tAutoLock<tMutex> handler(shutdownMutex_);
    shutdownHandling_ = 0;
}

void HeronDevice::resumeShutdownHandling()
{
    tAutoLock<tMutex> handler(shutdownMutex_);
    shutdownHandling_ = resources_ != nullptr ? 1 : 0;
}

void HeronDevice::handleShutdown(uint32_t cause, tStatus& status)
{
    tAutoLock<tMutex> handler(shutdownMutex_);
    // The board resources are going or not built yet: the thread that called is being stopped.
    if (shutdownHandling_ == 0) {
        return;
    }
    if (!takeShutdownCause(cause, status)) {
        return;
    }
    auto code = static_cast<int32_t>(cause);
    stopEverySession(code, status);
    if (resources_ != nullptr) {
        {
            // A download holds the FPGA lock when its rebuild takes the fault mutex: the lock
            // below is taken only after the fault mutex is given back.
            tAutoLock<tMutex> fault(faultMutex_);
            prepareForFpgaReload(status);
            destroyPrimitives();
        }
        HeronKfpFpga& fpga = *resources_->getKfpFpga();
        fpga.uninitializeFpgaResources(status);
        // The personality is gone for good and every session is invalid: no FIFO is used again,
        // so their buffers' pages are unlocked now rather than at the removal.
        resources_->getFpgaLock()->lockExclusive();
        fpga.fifoManager().destroyAll();
        resources_->getFpgaLock()->unlockExclusive();
        resources_->getBoard()->clearFpga(status);
    }
    recordSticky(code);
    {
        tAutoLock<tMutex> fault(faultMutex_);
        faultPending_ = 0;
    }
    // The guarded methods now report the cause; a removal or a stop that shut the gate
    // meanwhile keeps it shut.
    releaseIOGateHold(kFaultHold);
}

void HeronDevice::reservedShutdownOperation1(tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
}

void HeronDevice::reservedShutdownOperation2(tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
}

} // namespace zqheronk
