// The per-open FPGA context of the kit: every FPGA-session method ends in one of its commands,
// which checks that the session is still valid, takes the device-wide FPGA lock shared or
// exclusive and forwards to the FPGA object, the user-interrupt handler or the policies. The
// session also holds its personality references and the signature its personality expects.
#ifndef ZQKFP_SESSION_H
#define ZQKFP_SESSION_H

#include <stdint.h>

#include "atomickfpddk/kernel/fifo/FpgaFifo.h"
#include "atomickfpddk/kernel/fpga/Fpga.h"
#include "atomickfpddk/kernel/irq/IrqHandler.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace zqkfp {

// Codes of the kit's session.
constexpr int64_t kStatusSessionInvalidated = -63036;
constexpr int64_t kStatusDownloadFailed = -61018;
constexpr int64_t kStatusWaitsAborted = -50405;
constexpr int64_t kStatusNotAllowedNow = -61252;
constexpr int64_t kStatusResourcesMapped = -61217;

// What a user mapping of a session names: type << 12 | a 12-bit index.
using MemoryMapId = uint16_t;
enum : uint16_t {
    kMapTypeRegisters = 1,
    kMapTypeHostMemoryBuffer = 2,
    kMapTypeP2PSink = 4,
};
inline uint16_t mapType(MemoryMapId id)
{
    return static_cast<uint16_t>(id >> 12);
}
inline uint32_t mapIndex(MemoryMapId id)
{
    return id & 0xFFFu;
}

// The block-replacement callback handed to the routing resources: a block of newSize bytes in
// place of the old one (freed), null for a size of 0; when no block can be had, null and the old
// block is kept. Contents are not copied.
void* reallocateBlock(void* oldBlock, uint64_t newSize);

// What else a description's download must be allowed by (the device's reservations); a
// refusal is recorded in the status.
class IDownloadVeto {
public:
    virtual void checkDownloadAllowed(nZQVELDS100::tStatus& status) = 0;

protected:
    ~IDownloadVeto() {}
};

class Session {
public:
    enum : int32_t {
        kFunctionHostMemoryBuffer = 0,
    };

    // Every pointer names a device-wide object of the board resources; the session owns none.
    Session(kernel::Fpga* fpga, uint32_t* openCount, ReaderWriterLock* fpgaLock,
            nZQVELD000::tMutex* sessionMutex, nZQVELD000::tAtomic<int32_t>* refusalCode,
            DownloadToFlashProgressCheckerSimple* flashProgress,
            FpgaDownloadPolicySingleFpgaSession* downloadPolicy,
            OpenFpgaSessionPolicyCommon* openPolicy, IrqHandler* irqHandler,
            SignatureRegisterCommon* signatureRegister);
    // A valid session gives back its FIFOs and its personality references; an invalid one
    // leaves them (the device rebuilds its board resources).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Results on failure are 0xFFFFFFFF (all ones for acquireFifoBytes, false for isSessionValid).
    uint32_t getAttribute32(uint32_t attribute, nZQVELDS100::tStatus& status);
    void setAttribute32(uint32_t attribute, uint32_t value, nZQVELDS100::tStatus& status);
    bool isSessionValid(nZQVELDS100::tStatus& status);

    // The description's fields; downloads when the open policy asks for it, then sets up
    // interrupts, FIFOs and host memory buffers (unless the FPGA is to be used as it is), and
    // registers the open only when everything succeeded. A veto refusing the download leaves
    // everything as it was.
    void configurePersonalityCommon(const BitfileDescriptor& bitfile,
                                    const CommonRegisterSet& registers, uint32_t reserved,
                                    uint32_t attributes, const FifoList& fifos,
                                    const Signature& expected, int32_t refusalCode,
                                    uint8_t& downloaded, nZQVELDS100::tStatus& status,
                                    IDownloadVeto* veto = nullptr);
    // Only while at most this session holds the personality and has nothing mapped (-61217);
    // checked against the signature of this session's last description.
    void downloadToFpga(const BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status);
    void abortWaits(int32_t code, nZQVELDS100::tStatus& status);
    // Both end every FIFO and interrupt wait with -50405 first, so that the exclusive lock can
    // be granted.
    void reset(nZQVELDS100::tStatus& status);
    void abort(nZQVELDS100::tStatus& status);
    // Function 0 is the host-memory-buffer manager's (arguments a and b: entry pointer and byte
    // count); anything else, or no manager, -63193.
    void clientFunctionCall(const nZQVELD000::tEventDescriptor& caller, int32_t function,
                            uint32_t operation, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                            nZQVELDS100::tStatus& status);
    // Reports nothing. Gives back one personality reference (and this session's FIFOs for the
    // token); the last holder's release with reset turns interrupts off and resets the FPGA. A
    // session that holds no reference changes nothing.
    void releasePersonality(uint64_t ownerToken, bool reset);

    // Whether a block lies inside the FPGA window, before anything is allocated for it.
    bool admitsBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                     nZQVELDS100::tStatus& status);
    void readBlock(uint32_t offset, void* buffer, uint32_t byteCount, uint32_t elementSize,
                   uint32_t stride, nZQVELDS100::tStatus& status);
    void writeBlock(uint32_t offset, const void* buffer, uint32_t byteCount, uint32_t elementSize,
                    uint32_t stride, nZQVELDS100::tStatus& status);
    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status);
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status);
    uint32_t getMemoryMappedIoWindowSize(nZQVELDS100::tStatus& status);

    void irqNodeReserve(nZQVELDS100::tStatus& status);
    void irqNodeUnreserve(nZQVELDS100::tStatus& status);
    uint32_t waitOnIrqs(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut,
                        nZQVELDS100::tStatus& status);

    void unlockFifoBuffer(uint64_t ownerToken, uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    void startFifo(uint64_t ownerToken, uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    void stopFifo(uint64_t ownerToken, uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    uint64_t acquireFifoBytes(uint64_t ownerToken, uint32_t fifoNumber, uint64_t bytes,
                              uint32_t timeoutMs, uint8_t& timedOut, nZQVELDS100::tStatus& status);
    void releaseFifoBytes(uint64_t ownerToken, uint32_t fifoNumber, uint64_t bytes,
                          nZQVELDS100::tStatus& status);
    void unreserveFifo(uint64_t ownerToken, uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    void deployFifoSettings(const nZQVELD000::tEventDescriptor& caller, uint64_t ownerToken,
                            uint32_t fifoNumber, const FifoSettings& settings,
                            nZQVELDS100::tStatus& status);

    void downloadToFlash(const uint8_t* data, uint32_t size, nZQVELDS100::tStatus& status);
    void setFlashAutoloadMode(uint32_t mode, nZQVELDS100::tStatus& status);
    uint32_t getFlashAutoloadMode(nZQVELDS100::tStatus& status);
    void clearFlash(nZQVELDS100::tStatus& status);
    uint32_t getP2PEndpointId(uint32_t fifoNumber, nZQVELDS100::tStatus& status);

    // A resource into the caller's process, by the map's identifier: the FPGA register window,
    // a host memory buffer (-63193 without the block) or a peer-to-peer sink, which is listed
    // as mapped (-52003 when it is already); any other type -52005.
    void map(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap,
             nZQVELDS100::tStatus& status);
    // Reports nothing: a host memory buffer drops its mapping, a sink leaves the list.
    void unmap(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap);
    uint64_t getMappedResourceCount();

    // From the device (a hardware shutdown, sleep): every later command fails with the code.
    // There is no way back, so 0 changes nothing.
    void invalidate(int32_t code);

    uint32_t getReferences() const { return references_; }
    int32_t getInvalidCode() const { return invalidCode_.load(); }
    const Signature& getExpectedSignature() const { return expectedSignature_; }

private:
    // Records the invalid code (in place of a pending "I/O disabled"); true while the status
    // is free of errors afterwards.
    bool prologue(const nZQVELDS100::tSourcePlace& place, nZQVELDS100::tStatus& status) const;
    // How the FIFO manager tells this session's entries from others'.
    uint64_t sessionId() const { return reinterpret_cast<uintptr_t>(this); }
    // After a download: -61018 when it failed or the FPGA's signature is not the expected one.
    void checkDownload(nZQVELDS100::tStatus& status);
    // Where a flash command records its codes; no held place for one that keeps the flash.
    struct FlashRefusalPlaces {
        nZQVELDS100::tSourcePlace invalid;
        const nZQVELDS100::tSourcePlace* held;
        nZQVELDS100::tSourcePlace running;
    };
    // With the FPGA lock held exclusively: refuses a flash operation while a download to flash
    // runs and, for one that rewrites the flash, while any session holds a personality.
    bool flashOperationAllowed(const FlashRefusalPlaces& places,
                               nZQVELDS100::tStatus& status) const;
    // A download to flash or a clear of the flash: allowed and marked in progress under the
    // exclusive FPGA lock, run with the lock free, unmarked under the lock again.
    template <typename Operation>
    void rewriteFlash(Operation operation, const FlashRefusalPlaces& places,
                      nZQVELDS100::tStatus& status);
    // Ends every FIFO and interrupt wait with "waits aborted".
    void abortAllWaits();

    kernel::Fpga* fpga_;
    uint32_t* openCount_;
    ReaderWriterLock* fpgaLock_;
    nZQVELD000::tMutex* sessionMutex_;
    nZQVELD000::tAtomic<int32_t>* refusalCode_;
    DownloadToFlashProgressCheckerSimple* flashProgress_;
    FpgaDownloadPolicySingleFpgaSession* downloadPolicy_;
    OpenFpgaSessionPolicyCommon* openPolicy_;
    IrqHandler* irqHandler_;
    uint32_t references_; // changed under the FPGA lock held exclusively
    SignatureRegisterCommon* signatureRegister_;
    Signature expectedSignature_;
    nZQVELD000::tAtomic<int32_t> invalidCode_;       // set by the device's fault path at any time
    nZQVELD000::tGrowableArray<MemoryMapId> mapped_; // under the session mutex
};

} // namespace zqkfp

#endif
