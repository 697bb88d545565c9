// The device object of one module: the PCI device with its method interface, properties, board
// resources, hardware primitives, routing-resources manager, settle timer and sessions, and the
// sticky status that a bad capability, a front end that is not ready or a hardware fault leaves.
#ifndef ZQHERONK_HERON_DEVICE_H
#define ZQHERONK_HERON_DEVICE_H

#include <stdint.h>

#include "objects/codegen/zqheronk/heronInterface.h"
#include "source/zqheronk/HeronDeviceMethods.h"
#include "source/zqheronk/HeronDeviceProperties.h"
#include "source/zqheronk/IHeronMethodsDevice.h"
#include "source/zqheronk/IShutdownHandler.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/kfpResources/HeronKfpResources.h"
#include "zqryn/routingResourcesManager.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/pciDevice.h"

namespace zqheronk {

class HeronPrimitives;
class HeronSession;

class HeronDevice : public nZQVELD000::tPCIDevice,
                    public IShutdownHandler,
                    public IFpgaReloadHooks,
                    public tMethodGuard,
                    public IHeronMethodsDevice {
public:
    enum : uint32_t { kNotifierKind = 0x80000000, kInterfaceCount = 1 };
    static constexpr uint32_t kGuardTimeoutMs = 0xFFFFFFFF;
    // Every session's FPGA-kit session ends with this when the FPGA goes away under it.
    static constexpr int32_t kFpgaGoneCode = -63036;
    static constexpr int64_t kStatusFrontEndNotReady = static_cast<int32_t>(0xBFFA9034u);
    static constexpr uint32_t kStatusAlreadyReserved = 0xBFFA9144u;
    static constexpr int64_t kStatusFpgaNotProgrammed = static_cast<int32_t>(0xBFFA9186u);

    // The three device mutexes and the routing manager's: -52000 when one cannot be made.
    HeronDevice(const nZQVELD000::tDeviceCreationRecord& record, nZQVELDS100::tStatus& status);
    ~HeronDevice() override;

    nZQVELD000::tDeviceInterface** getDeviceInterfaces() override { return interfaces_; }
    nZQVELD000::tProperty** getDeviceProperties(nZQVELDS100::tStatus& status) override;
    nZQVELD000::tSession* createSession(const nZQVELD000::tEventDescriptor& descriptor,
                                        nZQVELD000::tDeviceInterface* deviceInterface,
                                        nZQVELDS100::tStatus& status) override;
    void destroySession(const nZQVELD000::tEventDescriptor& descriptor,
                        nZQVELD000::tSession* session) override;
    void onStart(const nZQVELD000::tEventDescriptor& descriptor,
                 nZQVELDS100::tStatus& status) override;
    void onStop(const nZQVELD000::tEventDescriptor& descriptor) override;
    bool suspendIO(const nZQVELD000::tEventDescriptor& descriptor, uint32_t level,
                   bool noOpenSessions) override;
    void resumeIO(const nZQVELD000::tEventDescriptor& descriptor) override;
    void onSleep(const nZQVELD000::tEventDescriptor& descriptor) override;
    void onWake(const nZQVELD000::tEventDescriptor& descriptor) override;
    void createIONotifier(const nZQVELD000::tEventDescriptor& descriptor, uint32_t kind,
                          const nZQVELD000::tIONotifierParams& params,
                          nZQVELDS100::tStatus& status) override;
    void destroyIONotifier(const nZQVELD000::tEventDescriptor& descriptor, uint32_t kind) override;
    // The sticky status first: every guarded operation of a faulty device reports it.
    bool acquireIO(nZQVELD000::tSession* session, nZQVELDS100::tStatus& status,
                   uint32_t timeoutMs) override;
    // The guards' I/O reference: the same as acquireIO without a time-limit and releaseIO, in
    // one call each.
    bool acquireGuardReference(nZQVELD000::tSession* session, nZQVELDS100::tStatus& status)
    {
        int64_t sticky = sticky_.load();
        if (sticky < 0 && status.isNotFatal()) {
            ZQ_SET_CODE(status, sticky);
        }
        return tDeviceCore::acquireIO(session, status, kGuardTimeoutMs);
    }
    void releaseGuardReference(nZQVELD000::tSession* session) { tDeviceCore::releaseIO(session); }

    // The hardware fault, from the shutdown-interrupt thread.
    void handleShutdown(uint32_t cause, nZQVELDS100::tStatus& status) override;
    // -52002 each: the device supports neither.
    void reservedShutdownOperation1(nZQVELDS100::tStatus& status) override;
    void reservedShutdownOperation2(nZQVELDS100::tStatus& status) override;
    // Around a download of a user bitstream through the board.
    void prepareForFpgaReload(nZQVELDS100::tStatus& status) override;
    void completeFpgaReload(nZQVELDS100::tStatus& status) override;
    // The operation guard of the method interface; the I/O-reference kind goes to
    // withIoReference.
    void guard(const nZQVELD000::tEventDescriptor& caller, methods::GuardKind kind,
               nZQVELDS100::tStatus& status, tGuardedCall& call) override;

    // What a guard of this device is built with; nothing calls it.
    struct GuardLocks {
        nZQVELDS100::tStatus& status;
        nZQVELD000::tMutex& operationMutex;   // A
        nZQVELD000::tMutex& reservationMutex; // B
        nZQVELD000::tList& reservation;
    };
    GuardLocks getGuardLocks(nZQVELDS100::tStatus& status)
    {
        return GuardLocks{status, operationMutex_, reservationMutex_, reservation_};
    }

    // The I/O-reference-only methods' guard: an I/O reference around the body, no mutex; the
    // body runs with the caller's status only when the reference was taken.
    void withIoReference(const nZQVELD000::tEventDescriptor& caller, nZQVELDS100::tStatus& status,
                         tGuardedCall& call) override;

    void downloadFpgaBitfile(uint16_t productID, nZQVELDS100::tStatus& status);
    void downloadFpgaBitfileIfOk(uint16_t productID, nZQVELDS100::tStatus& status);
    // New primitives replacing the old ones; the routing resources are detached first.
    void recreatePrimitives(nZQVELDS100::tStatus& status);
    void bindRoutingResources();
    void bindRoutingResourcesIfNeeded(nZQVELDS100::tStatus& status);
    void detachRoutingSessions();
    // Ends every request waiting for an FPGA interrupt or FIFO data with the code.
    void abortFpgaWaits(nZQVELDS100::tStatus& status, int32_t code);
    // What the method bodies reach of the device.
    HeronPrimitives* getPrimitives(nZQVELDS100::tStatus& status) override;
    SettlingTimer& getSettlingTimer() override { return settle_; }
    zqkfp::IoAccessorMappedLittleEndian* getWholeBarAccessor(nZQVELDS100::tStatus& status) override;
    HeronDeviceProperties* getHeronProperties(nZQVELDS100::tStatus& status) override;
    nZQVELD000::tPCIDevice& getPciDevice() override { return *this; }
    zqryn::RoutingSessionInterface* getRoutingSession(const nZQVELD000::tEventDescriptor& caller,
                                                      nZQVELDS100::tStatus& status) override;
    // The reset method's body: runs under the method's guard (mutex A and the caller's one I/O
    // reference), then takes mutex C.
    void reset(const nZQVELD000::tEventDescriptor& descriptor,
               nZQVELDS100::tStatus& status) override;
    void clearSessionReservations();
    // The two reservation methods' bodies, under mutex B (they are exclusive): 0xBFFA9144 when
    // the caller already holds the reservation.
    void reserveHardware(const nZQVELD000::tEventDescriptor& caller,
                         nZQVELDS100::tStatus& status) override;
    void unreserveHardware(const nZQVELD000::tEventDescriptor& caller,
                           nZQVELDS100::tStatus& status) override;

    // The status every guarded method reports first; only ever receives errors.
    int64_t stickyCode() const { return sticky_.load(); }
    void recordSticky(int64_t code);
    uint16_t productID() const override { return record().subsystemID; }
    HeronDeviceProperties* properties() const { return properties_; }
    HeronKfpResources* boardResources() const { return resources_; }
    HeronPrimitives* primitives() const { return primitives_; }
    SettlingTimer& settlingTimer() { return settle_; }
    volatile uint8_t* bar0() const { return bar0_; }
    bool routingBound() const { return __atomic_load_n(&routingBound_, __ATOMIC_ACQUIRE) != 0; }
    uint32_t resetCount() const { return resetCounter_; }
    uint32_t attributeWord() const override { return attribute_; }
    void setAttributeWord(uint32_t value) override { attribute_ = value; }
    // What the FPGA-session bodies reach of the device.
    zqkfp::Session* getKitSession(const nZQVELD000::tEventDescriptor& caller,
                                  nZQVELDS100::tStatus& status) override;
    void setKfpAttribute32(const nZQVELD000::tEventDescriptor& caller, uint32_t attribute,
                           uint32_t value, nZQVELDS100::tStatus& status) override;
    void refuseIfReservedElsewhere(const nZQVELD000::tEventDescriptor& caller,
                                   nZQVELDS100::tStatus& status) override;

private:
    friend class HeronSession;
    friend class HeronAutoIoGate;

    // The device's session list, with its own leaf lock: open, close and the reset and fault
    // walks never wait while holding it.
    struct SessionList {
        explicit SessionList(nZQVELDS100::tStatus& status) : lock(status) {}
        nZQVELD000::tMutex lock;
        nZQVELD000::tList sessions;
    };
    static HeronSession* sessionOf(nZQVELD000::tListNode* node);
    // Under the list's lock: visit must not wait.
    void forEachSession(void (*visit)(HeronSession& session));

    // The gate holds of the device's own operations, each given back alone.
    static constexpr uint32_t kResetHold = 0x100u;        // closing
    static constexpr uint32_t kFaultHold = 0x200u;        // closing
    static constexpr uint32_t kFaultCheckHold = 0x10000u; // suspending: callers wait the verdict
    static_assert((kResetHold & kIOGateClosingHolds) == kResetHold, "a closing hold");
    static_assert((kFaultHold & kIOGateClosingHolds) == kFaultHold, "a closing hold");
    static_assert((kFaultCheckHold & kIOGateSuspendingHolds) == kFaultCheckHold,
                  "a suspending hold");

    void openIOGate();
    void stopShutdownHandling();
    void resumeShutdownHandling();
    // The parts of the fault handler.
    bool takeShutdownCause(uint32_t& cause, nZQVELDS100::tStatus& status);
    void stopEverySession(int32_t cause, nZQVELDS100::tStatus& status);
    void waitForResetDrain(nZQVELDS100::tStatus& status);
    void stickyInto(nZQVELDS100::tStatus& status) const;
    void destroyPrimitives();
    bool frontEndReady(nZQVELDS100::tStatus& status);
    // The start's steps from the board resources on, with the capability list open.
    void bringUp(nZQVELDS100::tStatus& status);
    void teardownFpga(nZQVELDS100::tStatus& status);

    HeronDeviceMethods bodies_;
    tInterfaceTemplate_heron interface_;
    nZQVELD000::tDeviceInterface* interfaces_[kInterfaceCount + 1];
    uint32_t interfaceCount_;
    nZQVELD000::tAtomic<int64_t> sticky_;
    HeronDeviceProperties* properties_;
    volatile uint8_t* bar0_;
    uint32_t attribute_;
    HeronKfpResources* resources_;
    HeronPrimitives* primitives_;
    // A removal's suspend and the fault handler may detach the routing at once: atomic.
    uint8_t routingBound_;
    zqryn::RoutingResourcesManager routing_;
    SettlingTimer settle_;
    SessionList sessions_;
    nZQVELD000::tMutex operationMutex_;   // A: every guarded and exclusive body
    nZQVELD000::tMutex reservationMutex_; // B: exclusive bodies, the reservation
    nZQVELD000::tMutex resetMutex_;       // C: reset
    uint32_t resetCounter_;               // only grows, atomically
    nZQVELD000::tList reservation_;       // empty, or the holder's node
    // Held for short steps only: the fault handler's reads and destruction of the primitives,
    // and a reset's rebuild. A set flag keeps a reset from rebuilding what the fault tears down.
    nZQVELD000::tMutex faultMutex_;
    uint8_t faultPending_;
    // Held by the fault handler for the whole of its run; a stop waits on it before the board
    // resources go, and the flag keeps later calls out until new resources stand.
    nZQVELD000::tMutex shutdownMutex_;
    uint8_t shutdownHandling_;
};

// Allocates, constructs and readies the bus information of a device; null (the code in the
// status) on any failure.
HeronDevice* createHeronDevice(nZQVELD000::tDeviceCreationRecord& record,
                               nZQVELDS100::tStatus& status);

} // namespace zqheronk

#endif
