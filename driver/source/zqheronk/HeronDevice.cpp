/*
 * Carries the device through its life: start, suspend, sleep, wake, stop and deletion, and guards
 * each method call. bringUp builds in a fixed order, from BAR 0 and DMA over the board resources
 * and the FPGA bitstream to the primitives and routing, and opens the I/O gate last. The first
 * error found outside a caller's reach is kept as the sticky code, which guarded methods then
 * report. Mutex A (operationMutex_) covers running methods, mutex B (reservationMutex_) covers
 * reservations and session destruction, and the session list has its own lock, taken after B.
 */
#include "source/zqheronk/HeronDevice.h"

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedPci.h"
#include "source/zqheronk/FpgaBitfiles.h"
#include "source/zqheronk/HeronAutoIoGate.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "source/zqheronk/HeronSession.h"
#include "source/zqheronk/utilities/DeviceCapabilityAccessor.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

namespace {

constexpr uint32_t kBar0 = 0;
constexpr uint32_t kDMA64Bit = 2;

} // namespace

// The members that need kernel objects all report into the one status, so a failed constructor
// still leaves a complete object; createHeronDevice checks status and deletes it.
HeronDevice::HeronDevice(const nZQVELD000::tDeviceCreationRecord& record, tStatus& status)
    : tPCIDevice(record, status), bodies_(*this), interface_(this, bodies_, *this), interfaces_{},
      interfaceCount_(kInterfaceCount), sticky_(0), properties_(nullptr), bar0_(nullptr),
      attribute_(0xFFFFFFFF), resources_(nullptr), primitives_(nullptr), routingBound_(0),
      routing_(status), sessions_(status), operationMutex_(status), reservationMutex_(status),
      resetMutex_(status), resetCounter_(0), faultMutex_(status), faultPending_(0),
      shutdownMutex_(status), shutdownHandling_(0)
{
    interfaces_[0] = &interface_;
    interfaces_[1] = nullptr;
}

HeronDevice::~HeronDevice()
{
    // Primitives go before the board resources, the reverse of the order in which bringUp creates
    // them.
    destroyPrimitives();
    delete resources_;
    delete properties_;
    // A start that failed after mapping BAR 0 never reached onStop.
    if (bar0_ != nullptr) {
        unmapBAR(bar0_, 0);
    }
    // The mutexes, the settle timer (a pending deadline is not waited out) and the routing
    // manager go with the members.
}

nZQVELD000::tProperty** HeronDevice::getDeviceProperties(tStatus&)
{
    // Null until onStart has built the properties.
    return properties_ != nullptr ? properties_->getProperties() : nullptr;
}

void HeronDevice::recordSticky(int64_t code)
{
    // Zero and positive codes are no errors and must not take the slot. The exchange below
    // succeeds only while the slot holds 0, so after -52006 a later -52010 changes nothing, even
    // when two threads record at once.
    if (code >= 0) {
        return;
    }
    int64_t expected = 0;
    // The first error stays, as in any status.
    sticky_.compareExchange(expected, code);
}

void HeronDevice::stickyInto(tStatus& status) const
{
    int64_t code = sticky_.load();
    // An error the caller already carries is kept; the sticky code fills in only where there is
    // none.
    if (code < 0 && status.isNotFatal()) {
        ZQ_SET_CODE(status, code);
    }
}

void HeronDevice::openIOGate()
{
    setIOGate(nZQVELD000::kIOGateOpen);
}

bool HeronDevice::acquireIO(nZQVELD000::tSession* session, tStatus& status, uint32_t timeoutMs)
{
    // Merged before the base call, so an acquisition on a device with a sticky error carries that
    // code.
    stickyInto(status);
    return tDeviceCore::acquireIO(session, status, timeoutMs);
}

// ---- Start and stop ---------------------------------------------------------------------------

void HeronDevice::onStart(const nZQVELD000::tEventDescriptor&, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    const nZQVELD000::tDeviceResource& bar = record().memory[kBar0];
    {
        // The engine's power-on self-configuration, over a bridge window of its own.
        zqkfp::IoAccessorMappedPci bridge(*this, mapBAR(kBar0, status, 0), 0, bar.length, bar.start,
                                          false);
        // Both objects live just for this block; the lasting mapping in bar0_ is made later by
        // bringUp. Errors from mapping the window show in status, hence the test before the wait.
        HeronConfiguration configuration(bridge);
        if (status.isNotFatal()) {
            configuration.waitForPosc(status);
        }
    }
    nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex> capabilities(*this, status);
    // A copy, so a device without the specific capability does not fail the start through status.
    tStatus specificStatus = status;
    DeviceSpecificCapabilityAccessor specific(*this, specificStatus);

    // Seeded with the present code and handed to the properties, which may add an error of their
    // own; it is written back below only if fatal.
    tStatus sticky;
    sticky.code = sticky_.load();
    auto* properties = new (status, 1)
        HeronDeviceProperties(*this, capabilities, specific, productID(), sticky, status);
    // The old properties of an earlier start are replaced only once the new object exists, so a
    // failed allocation leaves the pointer valid.
    if (properties != nullptr) {
        delete properties_;
        properties_ = properties;
    }
    if (sticky.isFatal()) {
        recordSticky(sticky.code);
    }
    if (sticky_.load() < 0) {
        // Published all the same: every guarded method reports the sticky code.
        openIOGate();
        return;
    }
    // Reached only with a clean sticky code. If bringUp fails, it returns before its openIOGate
    // call.
    bringUp(status);
}

void HeronDevice::bringUp(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    bar0_ = mapBAR(kBar0, status, 0);
    configureDMA(kDMA64Bit, status);
    if (status.isFatal()) {
        return;
    }
    // Shutdown handling is held off while resources_ changes hands, so no handler meets the object
    // being deleted. It is resumed before status is tested, or a failed construction would leave
    // it stopped.
    stopShutdownHandling();
    auto* resources = new (status, 1) HeronKfpResources(*this, *this, *this, status);
    if (resources != nullptr) {
        delete resources_;
        resources_ = resources;
    }
    resumeShutdownHandling();
    if (status.isFatal()) {
        return;
    }
    downloadFpgaBitfile(productID(), status);
    if (status.isFatal()) {
        return;
    }
    recreatePrimitives(status);
    if (status.isFatal()) {
        return;
    }
    // A front end that is not ready does not fail the start: the error becomes sticky, the gate
    // still opens and guarded methods report it. An error of the query itself stays in status and
    // ends the start below.
    if (primitives_ != nullptr && !frontEndReady(status) && status.isNotFatal()) {
        recordSticky(kStatusFrontEndNotReady);
    }
    if (status.isFatal()) {
        return;
    }
    // The acquire load pairs with the release store in detachRoutingSessions: whoever reads 0 also
    // sees the routing resources cleared. Binding is skipped if they are still bound.
    if (primitives_ != nullptr && __atomic_load_n(&routingBound_, __ATOMIC_ACQUIRE) == 0) {
        bindRoutingResources();
    }
    // A fault being handled keeps it shut with its own hold until it is done.
    openIOGate();
}

void HeronDevice::onStop(const nZQVELD000::tEventDescriptor&)
{
    stopShutdownHandling();
    detachRoutingSessions();
    {
        // Sessions still open keep their FPGA-kit sessions until they close; those must not reach
        // the board resources destroyed here. A close destroys its session under mutex B after
        // taking it off the list, so holding B here keeps its kit session either gone or
        // invalidated before the resources go.
        tAutoLock<tMutex> reservation(reservationMutex_);
        // Lock order is mutex B first, then the list lock inside forEachSession, the same as in
        // clearSessionReservations.
        forEachSession(
            [](HeronSession& session) { session.kitSession().invalidate(kFpgaGoneCode); });
        delete resources_;
        // The null pointer is also the mark of a stopped device: createSession refuses new
        // sessions on it, and abortFpgaWaits and onSleep return early.
        resources_ = nullptr;
    }
    if (bar0_ != nullptr) {
        unmapBAR(bar0_, 0);
        // Cleared so that the destructor does not unmap the window a second time.
        bar0_ = nullptr;
    }
}

bool HeronDevice::suspendIO(const nZQVELD000::tEventDescriptor& descriptor, uint32_t level,
                            bool noOpenSessions)
{
    // The base decides first; if it refuses, no wait is aborted and routing stays bound.
    if (!tPCIDevice::suspendIO(descriptor, level, noOpenSessions)) {
        return false;
    }
    // A method may wait for ever for an FPGA interrupt or FIFO data while it holds mutex A: end
    // those waits before taking it, or the removal would never get it.
    tStatus sticky;
    stickyInto(sticky);
    abortFpgaWaits(sticky, kFpgaGoneCode);
    {
        // Taken so that no method holding mutex A is still using the routing resources when they
        // are cleared.
        tAutoLock<tMutex> operation(operationMutex_);
        detachRoutingSessions();
    }
    return true;
}

void HeronDevice::resumeIO(const nZQVELD000::tEventDescriptor& descriptor)
{
    // suspendIO detached the routing, so it is bound again before the gate opens; the other way
    // round a method could get in and find no routes.
    if (primitives_ != nullptr && __atomic_load_n(&routingBound_, __ATOMIC_ACQUIRE) == 0) {
        bindRoutingResources();
    }
    (void)descriptor;
    openIOGate();
}

void HeronDevice::onSleep(const nZQVELD000::tEventDescriptor&)
{
    // Done before the resources test, so reservations are dropped even on a device that has no
    // board resources.
    clearSessionReservations();
    if (resources_ == nullptr) {
        return;
    }
    tStatus sticky;
    stickyInto(sticky);
    if (resources_->getBoard()->isFpgaProgrammed(sticky)) {
        teardownFpga(sticky);
    }
    // A power event has no status to return, so a failed teardown is kept as the sticky code for
    // later calls to report.
    if (sticky.isFatal()) {
        recordSticky(sticky.code);
    }
    forEachSession([](HeronSession& session) { session.kitSession().invalidate(kFpgaGoneCode); });
}

void HeronDevice::teardownFpga(tStatus& status)
{
    // The order matters: users of the FPGA are stopped first, its resources are released while the
    // bitstream is still loaded, and the FPGA is cleared last.
    prepareForFpgaReload(status);
    resources_->getKfpFpga()->uninitializeFpgaResources(status);
    resources_->getBoard()->clearFpga(status);
}

void HeronDevice::onWake(const nZQVELD000::tEventDescriptor&)
{
    if (wakeFlag() == 0) {
        return;
    }
    stopShutdownHandling();
    delete resources_;
    resources_ = nullptr;
    tStatus sticky;
    // Starting from the sticky code means a device that failed earlier skips the download below
    // and keeps its first error.
    stickyInto(sticky);
    auto* resources = new (sticky, 1) HeronKfpResources(*this, *this, *this, sticky);
    resources_ = resources;
    resumeShutdownHandling();
    if (sticky.isNotFatal()) {
        // Repeats bringUp's order, since the FPGA lost its configuration: bitstream, then
        // primitives, then the FPGA resources that teardownFpga released.
        downloadFpgaBitfile(productID(), sticky);
        recreatePrimitives(sticky);
        resources_->getKfpFpga()->reinitializeFpgaResources(sticky);
    }
    if (sticky.isFatal()) {
        recordSticky(sticky.code);
    }
}

// ---- The bitstream ----------------------------------------------------------------------------

void HeronDevice::downloadFpgaBitfile(uint16_t id, tStatus& status)
{
    FpgaBitfile bitfile = getFpgaBitfile(id, status);
    if (status.isFatal() || resources_ == nullptr) {
        return;
    }
    HeronBoard& board = *resources_->getBoard();
    board.downloadBitstream(bitfile.block, bitfile.packedSize, bitfile.unpackedSize, status);
    // The second status test is needed because isFpgaProgrammed can fail too; its own error is
    // then kept and not replaced by the not-programmed code.
    if (status.isNotFatal() && !board.isFpgaProgrammed(status) && status.isNotFatal()) {
        ZQ_SET_CODE(status, kStatusFpgaNotProgrammed);
    }
}

void HeronDevice::downloadFpgaBitfileIfOk(uint16_t id, tStatus& status)
{
    if (status.isNotFatal()) {
        downloadFpgaBitfile(id, status);
    }
}

// ---- Routing and the FPGA waits ---------------------------------------------------------------

void HeronDevice::detachRoutingSessions()
{
    // Resources are cleared before the flag falls to 0, so nobody who sees the flag at 0 can bind
    // over routes that are still being removed.
    routing_.clearRoutingResources();
    __atomic_store_n(&routingBound_, 0, __ATOMIC_RELEASE);
}

void HeronDevice::bindRoutingResourcesIfNeeded(tStatus& status)
{
    if (status.isNotFatal() && primitives_ != nullptr &&
        __atomic_load_n(&routingBound_, __ATOMIC_ACQUIRE) == 0) {
        bindRoutingResources();
    }
}

void HeronDevice::abortFpgaWaits(tStatus& status, int32_t code)
{
    (void)status;
    if (resources_ == nullptr) {
        return;
    }
    zqkfp::ReaderWriterLock& lock = *resources_->getFpgaLock();
    // Shared is enough to use the two objects, and it does not require other shared holders to
    // leave first. FIFO waits and interrupt waits are separate, so both get the code.
    lock.lockShared();
    resources_->getKfpFpga()->abortFifoWaits(code);
    resources_->getIrqHandler()->abortWaits(code);
    lock.unlockShared();
}

// ---- Sessions ---------------------------------------------------------------------------------

HeronSession* HeronDevice::sessionOf(nZQVELD000::tListNode* node)
{
    return static_cast<HeronSession::Node*>(node)->session;
}

void HeronDevice::forEachSession(void (*visit)(HeronSession& session))
{
    // The lock is held across all visits and next is read after each one, so a visitor must
    // neither unlink nor delete the session it is given.
    tAutoLock<tMutex> locked(sessions_.lock);
    for (nZQVELD000::tListNode* node = sessions_.sessions.first(); node != sessions_.sessions.end();
         node = node->next) {
        visit(*sessionOf(node));
    }
}

nZQVELD000::tSession* HeronDevice::createSession(const nZQVELD000::tEventDescriptor&,
                                                 nZQVELD000::tDeviceInterface* deviceInterface,
                                                 tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (sticky_.load() >= 0 && resources_ == nullptr) {
        // Stopped: a session of the instrument would have no board resources to stand on.
        ZQ_SET_CODE(status, nZQVELD000::kStatusIODisabled);
        return nullptr;
    }
    if (sticky_.load() < 0) {
        // Nothing of the instrument is reachable: every guarded method fails on the sticky code.
        auto* bare = new (status, 1) nZQVELD000::tSession(deviceInterface, status);
        // The constructor reports through status, so an object can exist and still be unusable; it
        // is deleted here. A bare session is never appended to the list, which keeps the cast in
        // sessionOf valid.
        if (bare != nullptr && status.isFatal()) {
            delete bare;
            bare = nullptr;
        }
        return bare;
    }
    auto* session = new (status, 1) HeronSession(*this, deviceInterface, status);
    if (session == nullptr) {
        return nullptr;
    }
    if (status.isFatal()) {
        delete session;
        return nullptr;
    }
    tAutoLock<tMutex> locked(sessions_.lock);
    // Appended last, when the session is complete, so forEachSession cannot meet one that is half
    // built or about to be deleted.
    sessions_.sessions.append(&session->listNode_);
    return session;
}

void HeronDevice::destroySession(const nZQVELD000::tEventDescriptor&, nZQVELD000::tSession* session)
{
    // Held for the whole delete: once onStop gets mutex B, a session being closed is entirely
    // gone.
    tAutoLock<tMutex> reservation(reservationMutex_);
    delete session;
}

void HeronDevice::createIONotifier(const nZQVELD000::tEventDescriptor& descriptor, uint32_t kind,
                                   const nZQVELD000::tIONotifierParams& params, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (kind != kNotifierKind) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
        return;
    }
    // With a sticky error the session may be a bare one, and the cast below would be wrong for it.
    // The call then returns with status unchanged.
    if (sticky_.load() < 0 || descriptor.session == nullptr) {
        return;
    }
    static_cast<HeronSession*>(descriptor.session)->routingSession().createNotifier(params, status);
}

void HeronDevice::destroyIONotifier(const nZQVELD000::tEventDescriptor& descriptor, uint32_t kind)
{
    if (kind != kNotifierKind || sticky_.load() < 0 || descriptor.session == nullptr) {
        return;
    }
    static_cast<HeronSession*>(descriptor.session)->routingSession().destroyNotifier();
}

// A session opened on a device with a sticky error is a bare one; the guard has refused it before
// a body asks, and the sticky status never clears, so the check below only keeps that true.
zqryn::RoutingSessionInterface*
HeronDevice::getRoutingSession(const nZQVELD000::tEventDescriptor& caller, tStatus& status)
{
    if (status.isNotFatal() && (sticky_.load() < 0 || caller.session == nullptr)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return status.isFatal() ? nullptr
                            : &static_cast<HeronSession*>(caller.session)->routingSession();
}

// ---- The method guard -------------------------------------------------------------------------

void HeronDevice::guard(const nZQVELD000::tEventDescriptor& caller, methods::GuardKind kind,
                        tStatus& status, tGuardedCall& call)
{
    if (kind == methods::GuardKind::kIoReference) {
        withIoReference(caller, status, call);
        return;
    }
    // The gate stays in scope until the function ends, so whatever it acquired covers the whole of
    // call.run. If it could not be passed, the reason is in status and the call is not made.
    HeronAutoIoGate gate(*this, caller.session, kind == methods::GuardKind::kExclusive, status,
                         operationMutex_, reservationMutex_, reservation_);
    if (status.isNotFatal()) {
        call.run(status);
    }
}

void HeronDevice::withIoReference(const nZQVELD000::tEventDescriptor& caller, tStatus& status,
                                  tGuardedCall& call)
{
    // A status of its own, so the result of taking the reference is not confused with an error the
    // caller brought; that error does not stop the call from running.
    tStatus reference;
    bool taken = acquireGuardReference(caller.session, reference);
    if (reference.isNotFatal()) {
        call.run(status);
    } else {
        tStatus::merge(status, reference);
    }
    // Follows taken and not the status, so each reference taken is given back once, also when an
    // error came with it.
    if (taken) {
        releaseGuardReference(caller.session);
    }
}

void HeronDevice::reserveHardware(const nZQVELD000::tEventDescriptor& caller, tStatus& status)
{
    if (status.isFatal() || caller.session == nullptr) {
        return;
    }
    // The list never holds more than one node through this method. The holder asking a second time
    // is refused like any other session.
    if (reservation_.isNotEmpty()) {
        ZQ_SET_CODE(status, static_cast<int32_t>(kStatusAlreadyReserved));
        return;
    }
    reservation_.append(&static_cast<HeronSession*>(caller.session)->reservationNode_);
}

void HeronDevice::unreserveHardware(const nZQVELD000::tEventDescriptor&, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // An empty list is no error, so unreserving twice leaves status alone.
    if (reservation_.isNotEmpty()) {
        nZQVELD000::tList::unlink(reservation_.first());
    }
}

void HeronDevice::clearSessionReservations()
{
    tAutoLock<tMutex> reservation(reservationMutex_);
    // The nodes of all listed sessions are unlinked without looking for the holder, which leaves
    // none of them reserving the hardware.
    forEachSession(
        [](HeronSession& session) { nZQVELD000::tList::unlink(&session.reservationNode_); });
}

// ---- Creation ---------------------------------------------------------------------------------

HeronDevice* createHeronDevice(nZQVELD000::tDeviceCreationRecord& record, tStatus& status)
{
    // Cleared before the constructor is given the record.
    record.physicalDeviceObject = 0;
    auto* device = new (status, 1) HeronDevice(record, status);
    if (device == nullptr) {
        return nullptr;
    }
    if (status.isNotFatal()) {
        device->initializeBusInfo(status);
    }
    // Catches a failed constructor as well as failed bus information, so the caller gets either a
    // usable device or null with the error in status.
    if (status.isFatal()) {
        delete device;
        return nullptr;
    }
    return device;
}

} // namespace zqheronk
