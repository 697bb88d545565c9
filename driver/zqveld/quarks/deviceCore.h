// The base of every device: PnP states with the start, suspend and stop hooks, the I/O gate that
// admits or refuses work, I/O references of the device and of each session with their drain,
// open-session counting, pending asynchronous requests, and (tDevice) property registration.
#ifndef ZQVELD_DEVICECORE_H
#define ZQVELD_DEVICECORE_H

#include <stdint.h>

#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/dmaConfiguration.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tDeviceCore;
class tDeviceInterface;
class tTrace;
class tSession;
class tUserBuffer;
class tUserMemoryMap;
struct tIONotifierParams;

// Who a request to the device comes from: the session, null at open.
struct tEventDescriptor {
    tSession* session;
};

enum tPnPState : uint32_t {
    kPnPStateNotStarted = 0,
    kPnPStateReady = 1,
    kPnPStateIOSuspended = 2,
    kPnPStateSleep = 3,
    kPnPStateNotPresent = 4,
};
// "invalid" for a value above 4.
const char* pnpStateName(uint32_t state);

enum tIOGate : uint32_t {
    kIOGateClosed = 0,
    kIOGateSuspended = 1,
    kIOGateOpen = 2,
};

enum tPropertyType : uint64_t {
    kPropertyTypeSigned32 = 50,    // 4-byte value in the record
    kPropertyTypeUnsigned32 = 51,  // 4-byte value in the record
    kPropertyTypeText = 85,        // pointer to a NUL-terminated text
    kPropertyTypeSigned64 = 100,   // 8-byte value in the record
    kPropertyTypeUnsigned64 = 101, // 8-byte value in the record
    kPropertyTypeBytes = 187,      // byte count and pointer to the bytes
};

// One published property; lists of them are null-terminated arrays of pointers.
struct tProperty {
    const char* name;
    uint64_t type;
    uint64_t handle; // written by registration, 0 when not registered
    union {
        int32_t signed32;
        uint32_t unsigned32;
        int64_t signed64;
        uint64_t unsigned64;
        const char* text;
        struct {
            uint64_t count;
            const void* data;
        } bytes;
    } value;
};

// An asynchronous request of a derived device, listed on its device and on its session.
class tAsyncIO {
public:
    tAsyncIO();
    virtual ~tAsyncIO();
    tAsyncIO(const tAsyncIO&) = delete;
    tAsyncIO& operator=(const tAsyncIO&) = delete;

    virtual void startCallback() {}
    // Called under the async-I/O lock; true when the request was cancelled and may complete.
    virtual bool cancel() = 0;
    virtual void completeCallback(void* result) { (void)result; }

    bool isPending() const { return pending_ != 0; }
    bool isCancelRequested() const { return cancelRequested_ != 0; }
    tSession* session() const { return session_; }

private:
    friend class tDeviceCore;
    struct tLink : tListNode {
        tAsyncIO* request;
    };
    static tAsyncIO* fromLink(tListNode* node) { return static_cast<tLink*>(node)->request; }
    tLink deviceLink_;
    tLink sessionLink_;
    nZQVELDS100::tStatus status_;
    tDeviceCore* device_;
    tSession* session_;
    uint32_t pending_;
    uint8_t cancelRequested_;
    uint8_t completed_;
};

// An I/O reference count with the event that tells a waiter it reached 0. The event is signalled
// only while someone waits: the low half of the word counts references, the high half waiters. A
// waiter registers before it re-checks the count, so no wake-up is lost; once one is registered,
// releases count down under the lock and signal there, so a waiter that reads 0 under the lock
// never frees what a release still touches.
class tIOReferences {
public:
    // -52000 when the event or the lock gets no lock.
    explicit tIOReferences(nZQVELDS100::tStatus& status);
    ~tIOReferences();
    tIOReferences(const tIOReferences&) = delete;
    tIOReferences& operator=(const tIOReferences&) = delete;

    uint32_t count() const { return static_cast<uint32_t>(word_.loadSeqCst()); }
    void take() { word_.fetchAddSeqCst(1); }
    void release();
    // Waits until the count is 0 while the status is good; the time-out applies to each wait.
    void waitUntilZero(bool interruptible, nZQVELDS100::tStatus& status, uint32_t timeoutMs);

private:
    static constexpr uint64_t kWaiter = uint64_t{1} << 32;
    uint32_t lockedCount();
    tAtomic<uint64_t> word_;
    tEvent zero_;
    uint64_t lock_; // interrupt level: a release may run there
};

// The base of every per-open session.
class tSession {
public:
    // -52000 when the idle event or the reference lock gets no lock.
    tSession(tDeviceInterface* deviceInterface, nZQVELDS100::tStatus& status);
    virtual ~tSession();
    tSession(const tSession&) = delete;
    tSession& operator=(const tSession&) = delete;

    tDeviceInterface* deviceInterface() const { return interface_; }
    uint32_t ioReferenceCount() const { return ioReferences_.count(); }
    bool isClosing() const { return closing_.load() != 0; }

private:
    friend class tDeviceCore;
    tList asyncRequests_;
    tDeviceInterface* interface_;
    // Its zero event is the session's idle event: the closer waits on it.
    tIOReferences ioReferences_;
    tAtomic<uint8_t> closing_; // set under the device's async-I/O lock
};

class tDeviceCore {
public:
    // -52000 when TOK has no spin lock for the async-I/O lock or an event.
    explicit tDeviceCore(nZQVELDS100::tStatus& status);
    virtual ~tDeviceCore();
    tDeviceCore(const tDeviceCore&) = delete;
    tDeviceCore& operator=(const tDeviceCore&) = delete;

    // ---- Operations a derived device overrides, in slot order -------------------------------
    virtual tDeviceInterface** getDeviceInterfaces();                      // null-terminated
    virtual tProperty** getDeviceProperties(nZQVELDS100::tStatus& status); // null-terminated
    virtual tSession* createSession(const tEventDescriptor& descriptor,
                                    tDeviceInterface* deviceInterface,
                                    nZQVELDS100::tStatus& status);
    virtual void closeSession(const tEventDescriptor& descriptor);
    virtual void destroySession(const tEventDescriptor& descriptor, tSession* session);
    virtual uint64_t read(const tEventDescriptor& descriptor, tUserBuffer& buffer,
                          nZQVELDS100::tStatus& status);
    virtual uint64_t write(const tEventDescriptor& descriptor, tUserBuffer& buffer,
                           nZQVELDS100::tStatus& status);
    virtual uint64_t ioControl(const tEventDescriptor& descriptor, uint32_t code,
                               tUserBuffer& input, tUserBuffer& output,
                               nZQVELDS100::tStatus& status);
    virtual void mapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map,
                           nZQVELDS100::tStatus& status);
    virtual void unmapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map);
    virtual void onStart(const tEventDescriptor& descriptor, nZQVELDS100::tStatus& status);
    virtual void onStop(const tEventDescriptor& descriptor);
    // Level below 2 closes the gate, 2 or more suspends it; false (nothing changed) when
    // noOpenSessions is set and sessions are open.
    virtual bool suspendIO(const tEventDescriptor& descriptor, uint32_t level, bool noOpenSessions);
    virtual void resumeIO(const tEventDescriptor& descriptor);
    virtual void onSleep(const tEventDescriptor& descriptor);
    virtual void onWake(const tEventDescriptor& descriptor);
    virtual void disableIO(const tEventDescriptor& descriptor);
    virtual void createIONotifier(const tEventDescriptor& descriptor, uint32_t kind,
                                  const tIONotifierParams& params, nZQVELDS100::tStatus& status);
    virtual void destroyIONotifier(const tEventDescriptor& descriptor, uint32_t kind);
    virtual void initializeBusInfo(nZQVELDS100::tStatus& status) = 0;
    virtual void releaseBusInfo() = 0;
    virtual void configureDMA(uint32_t type, nZQVELDS100::tStatus& status);
    // Takes an I/O reference of the device (and of the session, when given) while the gate is
    // open: -52022 when it is closed; while it is suspended, waits (interruptibly) up to the
    // time-out for it to change: -52007 when the time-out passes, -52025 when interrupted.
    virtual bool acquireIO(tSession* session, nZQVELDS100::tStatus& status, uint32_t timeoutMs);
    virtual void releaseIO(tSession* session);
    virtual void acquireAsyncIOLock();
    virtual void releaseAsyncIOLock();
    virtual void buildBusProperties() = 0;
    virtual tProperty** getBusProperties() = 0;

    // ---- PnP state machine ------------------------------------------------------------------
    // Steps one state at a time to the target through the hooks; false when a hook refused or
    // failed (the state stays before that hook) or the status already holds an error.
    bool transitionPnPState(const tEventDescriptor& descriptor, uint32_t target,
                            uint32_t suspendLevel, bool noOpenSessions,
                            nZQVELDS100::tStatus& status);
    // Waits until the device holds no I/O reference.
    void waitForIODrained(bool interruptible, nZQVELDS100::tStatus& status, uint32_t timeoutMs);

    // ---- Sessions ---------------------------------------------------------------------------
    tSession* openSession(const tEventDescriptor& descriptor, tDeviceInterface* deviceInterface,
                          nZQVELDS100::tStatus& status);
    // The close path: closeSession, then wait until the session holds no I/O reference, then
    // count it closed and destroySession.
    void endSession(tSession* session);

    // ---- Asynchronous requests --------------------------------------------------------------
    // -52009 for a closing session; -52022 unless the gate is open (no wait).
    void startAsyncIO(tAsyncIO* request, tSession* session, nZQVELDS100::tStatus& status);
    void cancelAsyncIO(tAsyncIO* request);
    void cancelSessionAsyncIO(tSession* session);
    void cancelAllAsyncIO();

    uint32_t pnpState() const { return pnpState_.load(); }
    uint32_t previousPnPState() const { return previousPnPState_.load(); }
    // The gate as callers meet it: its state, shut further by any hold.
    uint32_t ioGate() const;
    uint32_t ioReferenceCount() const { return ioReferences_.count(); }
    uint32_t openSessionCount() const { return openSessions_.load(); }
    uint8_t wakeFlag() const { return wakeFlag_; }
    tDMAConfiguration& dmaConfiguration() { return dmaConfiguration_; }

protected:
    // A derived device's operation that shuts the gate for a while (a reset, a fault) takes a
    // hold of its own beside the gate's state, and gives back only that hold: the gate opens
    // when its state is open and no hold is left, so nothing reopens a gate that a removal or
    // another operation shut meanwhile. A closing hold refuses callers, a suspending hold makes
    // them wait; each hold is one bit of its mask.
    static constexpr uint32_t kIOGateClosingHolds = 0x0000FF00u;
    static constexpr uint32_t kIOGateSuspendingHolds = 0x00FF0000u;
    // Sets the gate's state (the PnP hooks'), keeping the holds; wakes the gate's waiters.
    void setIOGate(uint32_t gate);
    void holdIOGate(uint32_t hold);
    void releaseIOGateHold(uint32_t hold);

private:
    static constexpr uint32_t kIOGateStateMask = 0xFFu;
    // Counts a reference while the gate is open; false when the gate is not (or no longer) open.
    bool countIOReference(tSession* session);
    void cancelLocked(tAsyncIO* request);
    void setPnPState(uint32_t state);

    uint64_t asyncIOLock_;
    tAtomic<uint32_t> pnpState_;
    tAtomic<uint32_t> previousPnPState_;
    tAtomic<uint32_t> openSessions_;
    // Its zero event is the device's drained event.
    tIOReferences ioReferences_;
    tList asyncRequests_;
    tEvent gateEvent_;
    // The state in the low byte, the holds above it: exactly kIOGateOpen while the gate is open.
    tAtomic<uint32_t> gate_;
    uint8_t wakeFlag_;
    tDMAConfiguration dmaConfiguration_;
};

// Adds the link to TOK's device record and the registration of the device's, its bus's and its
// interfaces' properties.
class tDevice : public tDeviceCore {
public:
    explicit tDevice(nZQVELDS100::tStatus& status);
    ~tDevice() override;

    // The device-context word of TOK's creation record; the word after it is TOK's device handle.
    void setDeviceContext(uint64_t* context) { deviceContext_ = context; }
    uint64_t* deviceContext() const { return deviceContext_; }
    uint64_t tokDeviceHandle() const { return deviceContext_ != nullptr ? deviceContext_[1] : 0; }
    // TOK's physical device object, further on in the same record (0 without a record).
    static constexpr uint32_t kPhysicalDeviceObjectWord = 16;
    uint64_t tokPhysicalDeviceObject() const
    {
        return deviceContext_ != nullptr ? deviceContext_[kPhysicalDeviceObjectWord] : 0;
    }

    // One line: the device, its TOK device handle and physical device object, its PnP state and
    // the state before it.
    void dump(tTrace& trace) const;

    // A refused registration unregisters the whole list again and records -52003.
    void registerDeviceProperties(nZQVELDS100::tStatus& status);
    void registerBusProperties(nZQVELDS100::tStatus& status);
    void registerInterfaceProperties(nZQVELDS100::tStatus& status);
    void unregisterDeviceProperties();
    void unregisterBusProperties();
    void unregisterInterfaceProperties();

    static void registerProperties(tProperty** list, uint32_t kind, uint64_t owner,
                                   nZQVELDS100::tStatus& status);
    static void unregisterProperties(tProperty** list);

private:
    uint64_t* deviceContext_;
};

} // namespace nZQVELD000

#endif
