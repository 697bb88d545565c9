/*
 * Controls when a device may do I/O and moves it through its PnP states. Each I/O takes a counted
 * reference that is granted only while the gate is open; suspending or stopping changes the gate
 * first, cancels pending asynchronous requests and later waits for the count to reach 0. Sessions
 * have a reference count of their own, so one can be ended while the device keeps running.
 * Asynchronous requests sit on a device list and, if they have a session, on its list too, both
 * guarded by the async I/O lock. The default handlers mostly refuse with kStatusNotSupported or do
 * nothing.
 */
#include "zqveld/quarks/deviceCore.h"

#include "tok.h"

namespace nZQVELD000 {

const char* pnpStateName(uint32_t state)
{
    switch (state) {
    case kPnPStateNotStarted:
        return "kPnPStateNotStarted";
    case kPnPStateReady:
        return "kPnPStateReady";
    case kPnPStateIOSuspended:
        return "kPnPStateIOSuspended";
    case kPnPStateSleep:
        return "kPnPStateSleep";
    case kPnPStateNotPresent:
        return "kPnPStateNotPresent";
    default:
        return "invalid";
    }
}

// ---- tAsyncIO
// ------------------------------------------------------------------------------------

tAsyncIO::tAsyncIO()
    : status_(), device_(nullptr), session_(nullptr), pending_(0), cancelRequested_(0),
      completed_(0)
{
    // Two links, because a request can be on the device list and on a session list at the same
    // time.
    deviceLink_.initialize();
    deviceLink_.request = this;
    sessionLink_.initialize();
    sessionLink_.request = this;
}

tAsyncIO::~tAsyncIO() {}

// ---- tIOReferences
// -------------------------------------------------------------------------------

tIOReferences::tIOReferences(nZQVELDS100::tStatus& status)
    : word_(0), zero_(true, true, status), lock_(nZQTOK100_createSpinLock())
{
    if (lock_ == 0) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
    }
}

tIOReferences::~tIOReferences()
{
    if (lock_ != 0) {
        nZQTOK100_destroySpinLock(lock_);
    }
}

// The low 32 bits of word_ count references and the high 32 bits count waiters. Without waiters a
// compare-exchange is enough; once a waiter shows up, the loop ends and the release goes through
// the lock.
void tIOReferences::release()
{
    uint64_t word = word_.loadSeqCst();
    while ((word >> 32) == 0) {
        if (word_.compareExchangeSeqCst(word, word - 1)) {
            return;
        }
    }
    // The decrement and the signal happen under the lock that lockedCount takes, so a waiter
    // cannot see 0, return and let the object be destroyed while this thread still has to use
    // zero_.
    uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(lock_);
    // The cast drops the waiter half: with one waiter and one reference, the old value has a low
    // half of 1, so this was the last reference.
    if (static_cast<uint32_t>(word_.fetchSubSeqCst(1)) == 1) {
        zero_.set();
    }
    nZQTOK110_releaseSpinLockInterrupt(lock_, saved);
}

uint32_t tIOReferences::lockedCount()
{
    uint64_t saved = nZQTOK110_acquireSpinLockInterrupt(lock_);
    uint32_t references = count();
    nZQTOK110_releaseSpinLockInterrupt(lock_, saved);
    return references;
}

void tIOReferences::waitUntilZero(bool interruptible, nZQVELDS100::tStatus& status,
                                  uint32_t timeoutMs)
{
    // Announced before the count is first read, so that later releases take the locked path and
    // signal.
    word_.fetchAddSeqCst(kWaiter);
    // A wake-up is only a hint and the count is read again. The timeout applies to each wait, not
    // to the loop as a whole.
    while (lockedCount() != 0 && status.isNotFatal()) {
        zero_.wait(timeoutMs, interruptible, status);
    }
    // Read again because the loop also ends on a fatal status, such as a failed wait, with
    // references still held.
    const bool zero = lockedCount() == 0;
    word_.fetchSubSeqCst(kWaiter);
    if (zero) {
        // Another waiter may have missed the one signal an auto-reset event gives.
        zero_.set();
    }
}

// ---- tSession
// ------------------------------------------------------------------------------------

tSession::tSession(tDeviceInterface* deviceInterface, nZQVELDS100::tStatus& status)
    : interface_(deviceInterface), ioReferences_(status), closing_(0)
{
}

tSession::~tSession() {}

// ---- tDeviceCore: construction and defaults
// ------------------------------------------------------

tDeviceCore::tDeviceCore(nZQVELDS100::tStatus& status)
    : asyncIOLock_(nZQTOK100_createSpinLock()), pnpState_(kPnPStateNotStarted),
      previousPnPState_(kPnPStateNotStarted), openSessions_(0), ioReferences_(status),
      gateEvent_(true, true, status), gate_(kIOGateClosed), wakeFlag_(1)
{
    if (asyncIOLock_ == 0) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
    }
}

tDeviceCore::~tDeviceCore()
{
    if (asyncIOLock_ != 0) {
        nZQTOK100_destroySpinLock(asyncIOLock_);
    }
}

tDeviceInterface** tDeviceCore::getDeviceInterfaces()
{
    return nullptr;
}

tProperty** tDeviceCore::getDeviceProperties(nZQVELDS100::tStatus&)
{
    return nullptr;
}

tSession* tDeviceCore::createSession(const tEventDescriptor&, tDeviceInterface*,
                                     nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
    return nullptr;
}

// The flag is set before the cancel pass, so a startAsyncIO that checks it afterwards is refused.
// The lock is dropped in between because cancelSessionAsyncIO takes it itself.
void tDeviceCore::closeSession(const tEventDescriptor& descriptor)
{
    tSession* session = descriptor.session;
    if (session == nullptr) {
        return;
    }
    acquireAsyncIOLock();
    session->closing_.store(1);
    releaseAsyncIOLock();
    cancelSessionAsyncIO(session);
}

void tDeviceCore::destroySession(const tEventDescriptor&, tSession*) {}

uint64_t tDeviceCore::read(const tEventDescriptor&, tUserBuffer&, nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
    return 0;
}

uint64_t tDeviceCore::write(const tEventDescriptor&, tUserBuffer&, nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
    return 0;
}

uint64_t tDeviceCore::ioControl(const tEventDescriptor&, uint32_t, tUserBuffer&, tUserBuffer&,
                                nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
    return 0;
}

void tDeviceCore::mapMemory(const tEventDescriptor&, tUserMemoryMap&, nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
}

void tDeviceCore::unmapMemory(const tEventDescriptor&, tUserMemoryMap&) {}

void tDeviceCore::onStart(const tEventDescriptor&, nZQVELDS100::tStatus&) {}

void tDeviceCore::onStop(const tEventDescriptor&) {}

// Levels 0 and 1 close the gate, so acquireIO fails; from level 2 on it is suspended and acquireIO
// waits for a resume. The gate changes before the cancel pass to hold off new requests. Nothing is
// drained here.
bool tDeviceCore::suspendIO(const tEventDescriptor&, uint32_t level, bool noOpenSessions)
{
    if (noOpenSessions && openSessions_.load() != 0) {
        return false;
    }
    setIOGate(level < 2 ? kIOGateClosed : kIOGateSuspended);
    cancelAllAsyncIO();
    return true;
}

void tDeviceCore::resumeIO(const tEventDescriptor&)
{
    setIOGate(kIOGateOpen);
}

void tDeviceCore::onSleep(const tEventDescriptor&) {}

void tDeviceCore::onWake(const tEventDescriptor&) {}

void tDeviceCore::disableIO(const tEventDescriptor&)
{
    setIOGate(kIOGateClosed);
}

void tDeviceCore::createIONotifier(const tEventDescriptor&, uint32_t, const tIONotifierParams&,
                                   nZQVELDS100::tStatus& status)
{
    ZQ_SET_CODE(status, kStatusNotSupported);
}

void tDeviceCore::destroyIONotifier(const tEventDescriptor&, uint32_t) {}

void tDeviceCore::configureDMA(uint32_t type, nZQVELDS100::tStatus&)
{
    dmaConfiguration_.type = type;
    dmaConfiguration_.deviceRecord = nullptr;
}

void tDeviceCore::acquireAsyncIOLock()
{
    nZQTOK100_acquireSpinLockDPC(asyncIOLock_);
}

void tDeviceCore::releaseAsyncIOLock()
{
    nZQTOK100_releaseSpinLockDPC(asyncIOLock_);
}

// ---- I/O gate and references
// ---------------------------------------------------------------------

// The gate and the reference count are a store-then-check handshake: the drain changes the gate
// and then reads the count, a new reference counts and then reads the gate; both sides are
// sequentially consistent, so a drain never sees 0 while a reference is taken behind it.
uint32_t tDeviceCore::ioGate() const
{
    uint32_t word = gate_.load();
    uint32_t state = word & kIOGateStateMask;
    // Holds override the stored state, and closing outranks suspending: an open state with a
    // closing hold reads as closed, and with only a suspending hold as suspended.
    if (state == kIOGateClosed || (word & kIOGateClosingHolds) != 0) {
        return kIOGateClosed;
    }
    if (state == kIOGateSuspended || (word & kIOGateSuspendingHolds) != 0) {
        return kIOGateSuspended;
    }
    return kIOGateOpen;
}

void tDeviceCore::setIOGate(uint32_t gate)
{
    uint32_t word = gate_.loadSeqCst();
    // Swaps only the state bits and retries if another thread changed the word, so holds set by
    // others survive.
    while (!gate_.compareExchangeSeqCst(word, (word & ~kIOGateStateMask) | gate)) {
    }
    gateEvent_.set();
}

void tDeviceCore::holdIOGate(uint32_t hold)
{
    // The mask keeps callers from touching the state bits. A hold is a bit, not a count: setting
    // the same one twice is undone by a single release.
    gate_.fetchOrSeqCst(hold & (kIOGateClosingHolds | kIOGateSuspendingHolds));
    gateEvent_.set();
}

void tDeviceCore::releaseIOGateHold(uint32_t hold)
{
    gate_.fetchAndSeqCst(~(hold & (kIOGateClosingHolds | kIOGateSuspendingHolds)));
    gateEvent_.set();
}

bool tDeviceCore::countIOReference(tSession* session)
{
    ioReferences_.take();
    // Compares the whole word, so a hold bit refuses the reference just as a changed state does.
    // The session is counted only after this check, which leaves just the device reference to give
    // back on failure.
    if (gate_.loadSeqCst() == kIOGateOpen) {
        if (session != nullptr) {
            session->ioReferences_.take();
        }
        return true;
    }
    // The gate changed in between: the reference was never taken.
    ioReferences_.release();
    return false;
}

// On true the caller owns a device reference, plus a session reference if it passed a session, and
// must return both with releaseIO using the same session.
bool tDeviceCore::acquireIO(tSession* session, nZQVELDS100::tStatus& status, uint32_t timeoutMs)
{
    for (;;) {
        if (status.isFatal()) {
            return false;
        }
        uint32_t gate = ioGate();
        if (gate == kIOGateOpen) {
            if (countIOReference(session)) {
                return true;
            }
            // The gate changed between the look and the count; its new state decides whether to
            // retry, fail or wait.
            continue;
        }
        if (gate == kIOGateClosed) {
            ZQ_SET_CODE(status, kStatusIODisabled);
            return false;
        }
        while (ioGate() == kIOGateSuspended && status.isNotFatal()) {
            gateEvent_.wait(timeoutMs, true, status);
        }
        if (status.isFatal()) {
            return false;
        }
        // The next waiter re-checks the gate too.
        gateEvent_.set();
    }
}

void tDeviceCore::releaseIO(tSession* session)
{
    // The session must not be touched after its release, since endSession may then destroy it. The
    // device reference goes last, so a device drain cannot finish before the session reference is
    // returned.
    if (session != nullptr) {
        session->ioReferences_.release();
    }
    ioReferences_.release();
}

void tDeviceCore::waitForIODrained(bool interruptible, nZQVELDS100::tStatus& status,
                                   uint32_t timeoutMs)
{
    ioReferences_.waitUntilZero(interruptible, status, timeoutMs);
}

// ---- PnP state machine
// ---------------------------------------------------------------------------

void tDeviceCore::setPnPState(uint32_t state)
{
    // The old state is saved before it is overwritten. These are separate steps, so transitions
    // must not run at the same time.
    previousPnPState_.store(pnpState_.load());
    pnpState_.store(state);
}

// Walks one state at a time until the target is reached. Ready to NotStarted runs suspendIO, the
// drain and onStop; Sleep to Ready runs onWake and resumeIO. When a step fails, the device stays
// in the last state it reached.
bool tDeviceCore::transitionPnPState(const tEventDescriptor& descriptor, uint32_t target,
                                     uint32_t suspendLevel, bool noOpenSessions,
                                     nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    while (pnpState_.load() != target) {
        switch (pnpState_.load()) {
        case kPnPStateNotStarted:
            if (target == kPnPStateNotPresent) {
                disableIO(descriptor);
                setPnPState(kPnPStateNotPresent);
                return true;
            }
            // The gate is left as onStart leaves it; this step does not call resumeIO.
            onStart(descriptor, status);
            if (status.isFatal()) {
                return false;
            }
            setPnPState(kPnPStateReady);
            break;
        case kPnPStateReady:
            // A refusal returns false without setting a status here, so callers must check the
            // return value as well.
            if (!suspendIO(descriptor, suspendLevel, noOpenSessions)) {
                return false;
            }
            setPnPState(kPnPStateIOSuspended);
            break;
        case kPnPStateIOSuspended:
            if (target == kPnPStateReady) {
                resumeIO(descriptor);
                setPnPState(kPnPStateReady);
                return true;
            }
            // Draining here and not in suspendIO lets a return to Ready skip the wait, while
            // onSleep and onStop come after it.
            waitForIODrained(false, status, kWaitForever);
            if (target == kPnPStateSleep) {
                onSleep(descriptor);
                setPnPState(kPnPStateSleep);
                return true;
            }
            onStop(descriptor);
            setPnPState(kPnPStateNotStarted);
            break;
        case kPnPStateSleep:
            // Waking leads to IOSuspended, not Ready, so I/O resumes only in a further step after
            // onWake has returned.
            onWake(descriptor);
            setPnPState(kPnPStateIOSuspended);
            break;
        default:
            // NotPresent is final: no step leaves it.
            ZQ_SET_CODE(status, kStatusNotPresent);
            return false;
        }
    }
    return true;
}

// ---- Sessions
// ------------------------------------------------------------------------------------

tSession* tDeviceCore::openSession(const tEventDescriptor& descriptor,
                                   tDeviceInterface* deviceInterface, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    tSession* session = createSession(descriptor, deviceInterface, status);
    // Only a usable session is counted. endSession subtracts one without checking, so it must be
    // called just for sessions counted here.
    if (session != nullptr && status.isNotFatal()) {
        openSessions_.fetchAdd(1);
    }
    return session;
}

// Marks the session closing and cancels its requests, then waits for the references that remain,
// for example those of requests that declined the cancel. Only then may the session be destroyed.
// The session must not be null.
void tDeviceCore::endSession(tSession* session)
{
    tEventDescriptor descriptor{session};
    closeSession(descriptor);
    nZQVELDS100::tStatus local;
    session->ioReferences_.waitUntilZero(false, local, kWaitForever);
    openSessions_.fetchSub(1);
    destroySession(descriptor, session);
}

// ---- Asynchronous requests
// -----------------------------------------------------------------------

void tDeviceCore::startAsyncIO(tAsyncIO* request, tSession* session, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    bool closing = false;
    if (session != nullptr) {
        acquireAsyncIOLock();
        closing = session->closing_.load() != 0;
        releaseAsyncIOLock();
    }
    if (closing) {
        ZQ_SET_CODE(status, kStatusSessionClosing);
        return;
    }
    // No wait for a suspended gate: a request is refused unless the gate is open.
    bool counted = false;
    // Repeats only while the gate still reads open but changed during the count; any other gate
    // state ends the loop uncounted.
    while (!counted && ioGate() == kIOGateOpen) {
        counted = countIOReference(session);
    }
    if (!counted) {
        ZQ_SET_CODE(status, kStatusIODisabled);
        return;
    }
    // Resets the fields so that a request object can be used again. The reference taken above now
    // belongs to the request; on a cancel, cancelLocked gives it back.
    request->pending_ = 1;
    request->device_ = this;
    request->session_ = session;
    request->cancelRequested_ = 0;
    request->completed_ = 0;
    request->status_ = nZQVELDS100::tStatus();
    request->startCallback();
    acquireAsyncIOLock();
    asyncRequests_.append(&request->deviceLink_);
    if (session != nullptr) {
        session->asyncRequests_.append(&request->sessionLink_);
    }
    releaseAsyncIOLock();
}

// The caller must hold the async I/O lock. completeCallback runs under it too, so it must not call
// anything that takes this spin lock again.
void tDeviceCore::cancelLocked(tAsyncIO* request)
{
    if (request->pending_ == 0 || request->cancelRequested_ != 0 || request->completed_ != 0) {
        return;
    }
    bool cancelled = request->cancel();
    // Remembered even when cancel() declines, so later passes do not ask again; such a request
    // stays linked and pending.
    request->cancelRequested_ = 1;
    // pending_ is tested again because cancel() may itself have finished the request.
    if (cancelled && request->pending_ != 0) {
        tList::unlink(&request->sessionLink_);
        tList::unlink(&request->deviceLink_);
        request->pending_ = 0;
        // Read before the callback, after which the request may no longer exist.
        tSession* session = request->session_;
        request->completeCallback(nullptr);
        releaseIO(session);
    }
}

void tDeviceCore::cancelAsyncIO(tAsyncIO* request)
{
    acquireAsyncIOLock();
    cancelLocked(request);
    releaseAsyncIOLock();
}

void tDeviceCore::cancelSessionAsyncIO(tSession* session)
{
    acquireAsyncIOLock();
    tListNode* node = session->asyncRequests_.first();
    while (node != session->asyncRequests_.end()) {
        // Fetched first, because cancelLocked may unlink the node and its callback may release the
        // request.
        tListNode* next = node->next;
        cancelLocked(tAsyncIO::fromLink(node));
        node = next;
    }
    releaseAsyncIOLock();
}

// Requests with a session are on the device list as well, so one pass covers both kinds.
void tDeviceCore::cancelAllAsyncIO()
{
    acquireAsyncIOLock();
    tListNode* node = asyncRequests_.first();
    while (node != asyncRequests_.end()) {
        tListNode* next = node->next;
        cancelLocked(tAsyncIO::fromLink(node));
        node = next;
    }
    releaseAsyncIOLock();
}

} // namespace nZQVELD000
