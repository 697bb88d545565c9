/*
 * Carries out one session's commands on an FPGA that other sessions may share. A typical command
 * passes prologue, takes the FPGA lock and forwards to the device or the interrupt handler: shared
 * for transfers, waits and FIFO work, exclusive for configuring, downloading and resetting. The
 * open count, refusal code and flash flag belong to the device, while the references, mapped
 * sinks, expected signature and invalid code belong to the session. Where the session mutex and
 * the FPGA lock are held together, the mutex comes first.
 */
#include "atomickfpddk/kernel/session/Session.h"

#include "atomickfpddk/kernel/hmb/HMBManager.h"
#include "atomickfpddk/kernel/shared/KitStatus.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

// Returned by 32-bit queries when the status is fatal. A register may hold all ones as well, so
// only the status tells failure from data.
constexpr uint32_t kFailed32 = 0xFFFFFFFF;
constexpr uint64_t kFailed64 = ~0ull;

constexpr nZQVELDS100::tSourcePlace kDownloadNotConfirmed{"SignatureChecker", 41};

// Where each command records the invalid code, and the other codes the debug log places.
constexpr const char kSessionSource[] = "kernel/session/Session";
constexpr nZQVELDS100::tSourcePlace kDestroyInvalid{kSessionSource, 66};
constexpr nZQVELDS100::tSourcePlace kGetAttribute32Invalid{kSessionSource, 90};
constexpr nZQVELDS100::tSourcePlace kSetAttribute32Invalid{kSessionSource, 100};
constexpr nZQVELDS100::tSourcePlace kIsSessionValidInvalid{kSessionSource, 108};
constexpr nZQVELDS100::tSourcePlace kConfigurePersonalityCommonInvalid{kSessionSource, 125};
constexpr nZQVELDS100::tSourcePlace kDownloadToFpgaInvalid{kSessionSource, 172};
constexpr nZQVELDS100::tSourcePlace kAbortWaitsInvalid{kSessionSource, 197};
constexpr nZQVELDS100::tSourcePlace kResetInvalid{kSessionSource, 206};
constexpr nZQVELDS100::tSourcePlace kAbortInvalid{kSessionSource, 224};
constexpr nZQVELDS100::tSourcePlace kClientFunctionCallInvalid{kSessionSource, 246};
constexpr nZQVELDS100::tSourcePlace kReleasePersonalityInvalid{kSessionSource, 273};
constexpr nZQVELDS100::tSourcePlace kReadBlockInvalid{kSessionSource, 398};
constexpr nZQVELDS100::tSourcePlace kWriteBlockInvalid{kSessionSource, 412};
constexpr nZQVELDS100::tSourcePlace kRead32Invalid{kSessionSource, 422};
constexpr nZQVELDS100::tSourcePlace kWrite32Invalid{kSessionSource, 433};
constexpr nZQVELDS100::tSourcePlace kGetMemoryMappedIoWindowSizeInvalid{kSessionSource, 441};
constexpr nZQVELDS100::tSourcePlace kIrqNodeReserveInvalid{kSessionSource, 448};
constexpr nZQVELDS100::tSourcePlace kIrqNodeUnreserveInvalid{kSessionSource, 456};
constexpr nZQVELDS100::tSourcePlace kWaitOnIrqsInvalid{kSessionSource, 467};
constexpr nZQVELDS100::tSourcePlace kUnlockFifoBufferInvalid{kSessionSource, 477};
constexpr nZQVELDS100::tSourcePlace kStartFifoInvalid{kSessionSource, 490};
constexpr nZQVELDS100::tSourcePlace kStopFifoInvalid{kSessionSource, 503};
constexpr nZQVELDS100::tSourcePlace kAcquireFifoBytesInvalid{kSessionSource, 520};
constexpr nZQVELDS100::tSourcePlace kReleaseFifoBytesInvalid{kSessionSource, 537};
constexpr nZQVELDS100::tSourcePlace kUnreserveFifoInvalid{kSessionSource, 552};
constexpr nZQVELDS100::tSourcePlace kDeployFifoSettingsInvalid{kSessionSource, 567};
constexpr nZQVELDS100::tSourcePlace kDownloadToFlashInvalid{kSessionSource, 582};
constexpr nZQVELDS100::tSourcePlace kSetFlashAutoloadModeInvalid{kSessionSource, 604};
constexpr nZQVELDS100::tSourcePlace kGetFlashAutoloadModeInvalid{kSessionSource, 615};
constexpr nZQVELDS100::tSourcePlace kClearFlashInvalid{kSessionSource, 623};
constexpr nZQVELDS100::tSourcePlace kGetP2PEndpointIdInvalid{kSessionSource, 645};
constexpr nZQVELDS100::tSourcePlace kNoHostMemoryBuffers{kSessionSource, 252};
constexpr nZQVELDS100::tSourcePlace kUnknownClientFunction{kSessionSource, 259};
constexpr nZQVELDS100::tSourcePlace kMapAlreadyListed{kSessionSource, 331};
constexpr nZQVELDS100::tSourcePlace kMapNoHostMemoryBuffers{kSessionSource, 343};
constexpr nZQVELDS100::tSourcePlace kMapUnknownType{kSessionSource, 348};
constexpr nZQVELDS100::tSourcePlace kFlashDownloadHeld{kSessionSource, 589};
constexpr nZQVELDS100::tSourcePlace kFlashDownloadRunning{kSessionSource, 592};
constexpr nZQVELDS100::tSourcePlace kFlashAutoloadRunning{kSessionSource, 609};
constexpr nZQVELDS100::tSourcePlace kFlashClearHeld{kSessionSource, 630};
constexpr nZQVELDS100::tSourcePlace kFlashClearRunning{kSessionSource, 633};

// The session mutex as a scope guard.
using SessionLock = nZQVELD000::tAutoLock<nZQVELD000::tMutex>;

// Success again, as a fresh status reads (the long form forgets where the old code came from).
void resetToSuccess(tStatus& status)
{
    // The code exists in both forms of status, but the text fields only in the long one, so the
    // cast is valid only after isLong. Clearing the first element empties each string.
    status.code = 0;
    if (status.isLong()) {
        auto& record = static_cast<nZQVELDS100::tStatusLong&>(status);
        record.component[0] = '\0';
        record.file[0] = '\0';
        record.line = 0;
        record.stackTrace[0] = 0;
    }
}

} // namespace

// Replaces a block without carrying its bytes over. Size 0 frees the old block and returns null.
// If the allocation fails the result is also null, but the old block is still alive and still the
// caller's, so a null result must be read together with the size that was asked for.
void* reallocateBlock(void* oldBlock, uint64_t newSize)
{
    uint8_t* block = nullptr;
    if (newSize != 0) {
        tStatus status;
        block = new (status, 0) uint8_t[newSize];
        if (block == nullptr) {
            return nullptr;
        }
    }
    delete[] static_cast<uint8_t*>(oldBlock);
    return block;
}

// A new session holds no reference and does not count as open until a configure succeeds. Its
// expected signature has count 0, which cannot equal a four-word read-back, so until a configure
// stores a real one only the wildcard satisfies checkDownload.
Session::Session(kernel::Fpga* fpga, uint32_t* openCount, ReaderWriterLock* fpgaLock,
                 nZQVELD000::tMutex* sessionMutex, nZQVELD000::tAtomic<int32_t>* refusalCode,
                 DownloadToFlashProgressCheckerSimple* flashProgress,
                 FpgaDownloadPolicySingleFpgaSession* downloadPolicy,
                 OpenFpgaSessionPolicyCommon* openPolicy, IrqHandler* irqHandler,
                 SignatureRegisterCommon* signatureRegister)
    : fpga_(fpga), openCount_(openCount), fpgaLock_(fpgaLock), sessionMutex_(sessionMutex),
      refusalCode_(refusalCode), flashProgress_(flashProgress), downloadPolicy_(downloadPolicy),
      openPolicy_(openPolicy), irqHandler_(irqHandler), references_(0),
      signatureRegister_(signatureRegister), expectedSignature_{{0, 0, 0, 0}, 0}, invalidCode_(0)
{
}

Session::~Session()
{
    tStatus status;
    if (!prologue(kDestroyInvalid, status)) {
        return;
    }
    {
        // The inner block gives the shared lock back before the loop, because releasePersonality
        // takes the same lock exclusively and would otherwise wait for this thread.
        SharedLock shared(*fpgaLock_);
        fpga_->releaseSessionFifos(0, sessionId(), status);
    }
    while (references_ > 0) {
        // Each call gives back one reference, so a session configured three times needs three
        // rounds. Passing false leaves the FPGA running even when the last reference goes.
        releasePersonality(0, false);
    }
}

// The gate in front of the commands. It returns false for an invalidated session and also when the
// caller's status is already fatal, so a chain of calls sharing one status stops at the first
// error.
bool Session::prologue(const nZQVELDS100::tSourcePlace& place, tStatus& status) const
{
    // Loaded once, so the code tested is the code recorded even if invalidate runs at the same
    // moment.
    int32_t code = invalidCode_.load();
    if (code != 0) {
        // The device's guard refuses with "I/O disabled" while its gate is shut; the reason
        // that matters to this session is the one it was invalidated with.
        if (status.code == nZQVELD000::kStatusIODisabled) {
            resetToSuccess(status);
        }
        ZQ_SET_CODE_AT(status, code, place);
    }
    return status.isNotFatal();
}

// Zero is ignored, so a session cannot be made valid again this way; a later non-zero code
// replaces an earlier one. No lock is taken, so a command already past prologue carries on.
void Session::invalidate(int32_t code)
{
    if (code != 0) {
        invalidCode_.store(code);
    }
}

// Runs without the FPGA lock, so it does not wait behind a download or reset in progress.
uint32_t Session::getAttribute32(uint32_t attribute, tStatus& status)
{
    if (!prologue(kGetAttribute32Invalid, status)) {
        return kFailed32;
    }
    uint32_t value = fpga_->getAttribute32(attribute, status);
    return status.isFatal() ? kFailed32 : value;
}

void Session::setAttribute32(uint32_t attribute, uint32_t value, tStatus& status)
{
    if (prologue(kSetAttribute32Invalid, status)) {
        fpga_->setAttribute32(attribute, value, status);
    }
}

// Also answers false when the status passed in was already fatal, whatever the state of the
// session.
bool Session::isSessionValid(tStatus& status)
{
    return prologue(kIsSessionValidInvalid, status);
}

// Must follow a download directly, with the FPGA lock still held exclusively and the signature
// offset and expected signature already set. configurePersonalityCommon stores the new signature
// beforehand; downloadToFpga compares against whatever an earlier configure left.
void Session::checkDownload(tStatus& status)
{
    if (status.isFatal()) {
        // The download's own error stays; -61018 says what it means to the session.
        ZQ_SET_CODE_AT(status, kStatusDownloadFailed, kDownloadNotConfirmed);
        return;
    }
    Signature readBack = signatureRegister_->readSignature(status);
    if (!signaturesMatch(expectedSignature_, readBack)) {
        // If the read itself failed, the words are zeros and the mismatch says nothing about the
        // image, so the message is kept for a read that worked.
        if (status.isNotFatal()) {
            ZQ_PRINT_LEVEL(kZqxdbgLevelError,
                           "Error %d (StatusCode::DownloadError): Downloaded Bitfile Signature and "
                           "Signature on FPGA do not match after download.",
                           static_cast<int32_t>(kStatusDownloadFailed));
        }
        ZQ_SET_CODE_AT(status, kStatusDownloadFailed, kDownloadNotConfirmed);
    }
}

// Opens the personality for this session, downloading only if the policy asks for it. The order
// is: policy, veto, register offsets, teardown and download, then interrupts and resources, and
// the counts last. The exclusive lock covers it all, so no transfer or wait sees a half-configured
// FPGA.
void Session::configurePersonalityCommon(const BitfileDescriptor& bitfile,
                                         const CommonRegisterSet& registers, uint32_t reserved,
                                         uint32_t attributes, const FifoList& fifos,
                                         const Signature& expected, int32_t refusalCode,
                                         uint8_t& downloaded, tStatus& status, IDownloadVeto* veto)
{
    (void)reserved;
    // Cleared first and set only on the last line, so a refused or failed call reports 0 even if a
    // download was attempted.
    downloaded = 0;
    if (!prologue(kConfigurePersonalityCommonInvalid, status)) {
        return;
    }
    ExclusiveLock exclusive(*fpgaLock_);
    // The policy reads the loaded image's signature where this description says it is. The
    // other registers change only once the open is allowed: a refused description must not move
    // the reset, control and interrupt registers of the personality another session holds.
    uint32_t heldSignatureOffset = signatureRegister_->getRegisterOffset();
    // Has to precede isOpenAllowed, which reads the signature through this offset. The exits up to
    // the veto put the old offset back.
    signatureRegister_->setRegisterOffset(registers.getSignatureOffset());
    uint8_t needDownload = 0;
    if (!openPolicy_->isOpenAllowed(attributes, expected, needDownload, status) ||
        status.isFatal()) {
        signatureRegister_->setRegisterOffset(heldSignatureOffset);
        return;
    }
    // Asked only when a download is really due, and before anything of the running personality is
    // touched.
    if (needDownload != 0 && veto != nullptr) {
        veto->checkDownloadAllowed(status);
        if (status.isFatal()) {
            signatureRegister_->setRegisterOffset(heldSignatureOffset);
            return;
        }
    }
    // From here the new description stays in force, even if a later step fails.
    fpga_->setCommonRegisters(registers);
    irqHandler_->setRegisterBase(registers.getIrqBaseOffset());
    if (needDownload != 0) {
        // Stored before the download because checkDownload compares the read-back with this field.
        expectedSignature_ = expected;
        // The old personality is taken down before its image is replaced. An error in these steps
        // returns before the download, and the wait nodes are freed only once interrupts were
        // disabled without error.
        fpga_->releasePersonalityResources();
        fpga_->destroyP2PEndpoints(status);
        irqHandler_->disableIrqs(status);
        if (status.isFatal()) {
            return;
        }
        irqHandler_->freeWaitNodes();
        fpga_->download(bitfile, status);
        checkDownload(status);
    }
    // Used as it is: no interrupts, FIFOs or host memory buffers are touched, and a signature
    // kept from before stays.
    if ((attributes & kAttributeUseAsIs) == 0) {
        // After a failed download only the stored signature changes here.
        expectedSignature_ = expected;
        irqHandler_->enableIrqs(status);
        fpga_->createPersonalityResources(fifos, status);
        fpga_->createP2PEndpoints(fifos, status);
    }
    // Leaving here keeps both counts unchanged, so a failed configure has no reference to release
    // later.
    if (status.isFatal()) {
        return;
    }
    // The refusal code of the latest successful configure applies to the whole device. The open
    // count sums over all sessions and references_ covers this one: two sessions configured twice
    // each give 4 and 2. A session that configured twice on its own already has an open count of
    // 2, so its explicit download is refused.
    refusalCode_->store(refusalCode);
    *openCount_ += 1;
    references_ += 1;
    downloaded = needDownload;
}

// Replaces the image under the existing personality: offsets, FIFOs, endpoints and counts stay as
// they are. It is therefore open only to a session that shares the FPGA with no other reference.
void Session::downloadToFpga(const BitfileDescriptor& bitfile, tStatus& status)
{
    if (!prologue(kDownloadToFpgaInvalid, status)) {
        return;
    }
    {
        // A process that maps a resource of the personality would keep it across the download.
        SessionLock lock(*sessionMutex_);
        if (!mapped_.isEmpty()) {
            ZQ_SET_CODE(status, kStatusResourcesMapped);
            return;
        }
    }
    ExclusiveLock exclusive(*fpgaLock_);
    if (!downloadPolicy_->isDownloadAllowed(kDownloadExplicit, status)) {
        return;
    }
    // Interrupts go off before the logic that raises them is replaced.
    irqHandler_->disableIrqs(status);
    fpga_->download(bitfile, status);
    checkDownload(status);
    // Does nothing after a failure: interrupts stay off until the next good download or reset.
    irqHandler_->enableIrqs(status);
}

void Session::abortWaits(int32_t code, tStatus& status)
{
    if (!prologue(kAbortWaitsInvalid, status)) {
        return;
    }
    // Shared on purpose: the exclusive lock would be granted only after the very waits this call
    // is meant to end.
    SharedLock shared(*fpgaLock_);
    fpga_->abortFifoWaits(code);
    irqHandler_->abortWaits(code);
}

// Gives the lock back on return, so that reset and abort can then take it exclusively. It does not
// go through prologue, as both callers have done so.
void Session::abortAllWaits()
{
    // A waiter holds the lock shared for its whole wait.
    SharedLock shared(*fpgaLock_);
    fpga_->abortFifoWaits(static_cast<int32_t>(kStatusWaitsAborted));
    irqHandler_->abortWaits(static_cast<int32_t>(kStatusWaitsAborted));
}

// Ends running waits, then resets with interrupts off. The session mutex is held throughout, which
// keeps the list of mapped sinks from changing meanwhile.
void Session::reset(tStatus& status)
{
    if (!prologue(kResetInvalid, status)) {
        return;
    }
    SessionLock session(*sessionMutex_);
    // Without this, the exclusive lock below could be held up for the full timeout of a wait.
    abortAllWaits();
    ExclusiveLock exclusive(*fpgaLock_);
    irqHandler_->disableIrqs(status);
    fpga_->reset(status);
    irqHandler_->enableIrqs(status);
    if (status.isNotFatal()) {
        // Cleared under the exclusive lock, when no waiter is inside, and only after success; a
        // failed reset leaves the handler's abort in place.
        irqHandler_->clearAbort();
    }
}

// Follows the same steps as reset, but leaves the interrupt enables alone and calls the device's
// abort instead.
void Session::abort(tStatus& status)
{
    if (!prologue(kAbortInvalid, status)) {
        return;
    }
    SessionLock session(*sessionMutex_);
    abortAllWaits();
    ExclusiveLock exclusive(*fpgaLock_);
    fpga_->abort(status);
    if (status.isNotFatal()) {
        irqHandler_->clearAbort();
    }
}

// Accepts a single function, the host memory buffer one, and passes the operation with a and b to
// the manager. The last two arguments are ignored.
void Session::clientFunctionCall(const nZQVELD000::tEventDescriptor& caller, int32_t function,
                                 uint32_t operation, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                                 tStatus& status)
{
    (void)c;
    (void)d;
    if (!prologue(kClientFunctionCallInvalid, status)) {
        return;
    }
    if (function != kFunctionHostMemoryBuffer) {
        ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kUnknownClientFunction);
        return;
    }
    SharedLock shared(*fpgaLock_);
    // Fetched and used under one hold of the lock, so a configure, which needs it exclusively,
    // cannot come between.
    HMBManager* manager = fpga_->getHMBManager();
    if (manager == nullptr) {
        ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kNoHostMemoryBuffers);
        return;
    }
    manager->clientFunctionCall(caller, operation, a, b, status);
}

// Gives back one reference in two stages: the FIFOs under the shared lock, then the counts under
// the exclusive one. Errors stay in a local status and do not reach the caller. With an open count
// of 2, the first release leaves 1 and never resets; the second reaches 0 and resets if asked to.
void Session::releasePersonality(uint64_t ownerToken, bool reset)
{
    tStatus status;
    if (!prologue(kReleasePersonalityInvalid, status)) {
        return;
    }
    {
        // The block ends before the exclusive lock is requested, since a thread still holding its
        // share would wait for itself.
        SharedLock shared(*fpgaLock_);
        if (references_ == 0) {
            return;
        }
        fpga_->releaseSessionFifos(ownerToken, sessionId(), status);
    }
    ExclusiveLock exclusive(*fpgaLock_);
    // A second release of the same reference may have come in between.
    if (references_ == 0) {
        return;
    }
    *openCount_ -= 1;
    references_ -= 1;
    if (*openCount_ == 0 && reset) {
        // A fresh status, so an error from releasing the FIFOs cannot stand in the way of the
        // reset. Interrupts are left disabled afterwards.
        tStatus resetStatus;
        irqHandler_->disableIrqs(resetStatus);
        fpga_->reset(resetStatus);
    }
}

// Checks a transfer in advance without moving data or taking the lock. The tests run left to
// right, so the device is asked only for a valid session with a good status.
bool Session::admitsBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize,
                          uint32_t stride, tStatus& status)
{
    // An invalid session's code is recorded by the transfer that follows, at its own place.
    return invalidCode_.load() == 0 && status.isNotFatal() &&
           fpga_->admitsBlock(offset, byteCount, elementSize, stride, status);
}

void Session::readBlock(uint32_t offset, void* buffer, uint32_t byteCount, uint32_t elementSize,
                        uint32_t stride, tStatus& status)
{
    if (!prologue(kReadBlockInvalid, status)) {
        return;
    }
    // Shared, so sessions can transfer side by side while a download or reset waits for them to
    // finish.
    SharedLock shared(*fpgaLock_);
    fpga_->readBlock(offset, buffer, byteCount, elementSize, stride, status);
}

void Session::writeBlock(uint32_t offset, const void* buffer, uint32_t byteCount,
                         uint32_t elementSize, uint32_t stride, tStatus& status)
{
    if (!prologue(kWriteBlockInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->writeBlock(offset, buffer, byteCount, elementSize, stride, status);
}

uint32_t Session::read32(uint32_t offset, tStatus& status)
{
    if (!prologue(kRead32Invalid, status)) {
        return kFailed32;
    }
    SharedLock shared(*fpgaLock_);
    uint32_t value = fpga_->read32(offset, status);
    // A value that came with a fatal status is replaced, so callers never receive a doubtful
    // reading as data.
    return status.isFatal() ? kFailed32 : value;
}

void Session::write32(uint32_t offset, uint32_t value, tStatus& status)
{
    if (!prologue(kWrite32Invalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->write32(offset, value, status);
}

uint32_t Session::getMemoryMappedIoWindowSize(tStatus& status)
{
    if (!prologue(kGetMemoryMappedIoWindowSizeInvalid, status)) {
        return kFailed32;
    }
    // Queried without the FPGA lock, unlike the register transfers above.
    uint32_t size = fpga_->getMemoryMappedIoWindowSize(status);
    return status.isFatal() ? kFailed32 : size;
}

void Session::irqNodeReserve(tStatus& status)
{
    if (!prologue(kIrqNodeReserveInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    irqHandler_->irqNodeReserve(status);
}

void Session::irqNodeUnreserve(tStatus& status)
{
    if (!prologue(kIrqNodeUnreserveInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    irqHandler_->irqNodeUnreserve(status);
}

// Holds the lock shared until an interrupt fires, the time runs out or the wait is aborted.
// Anything needing the lock exclusively is held up that long, which is why reset and abort end the
// waits first.
uint32_t Session::waitOnIrqs(uint32_t mask, uint32_t timeoutMs, uint8_t& timedOut, tStatus& status)
{
    if (!prologue(kWaitOnIrqsInvalid, status)) {
        return kFailed32;
    }
    SharedLock shared(*fpgaLock_);
    uint32_t fired = irqHandler_->waitOnIrqs(mask, timeoutMs, timedOut, status);
    return status.isFatal() ? kFailed32 : fired;
}

// As in the other FIFO commands, the device receives both the owner token and this session's id
// along with the FIFO number.
void Session::unlockFifoBuffer(uint64_t ownerToken, uint32_t fifoNumber, tStatus& status)
{
    if (!prologue(kUnlockFifoBufferInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->unlockFifoBuffer(ownerToken, sessionId(), fifoNumber, status);
}

void Session::startFifo(uint64_t ownerToken, uint32_t fifoNumber, tStatus& status)
{
    if (!prologue(kStartFifoInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->startFifo(ownerToken, sessionId(), fifoNumber, status);
}

void Session::stopFifo(uint64_t ownerToken, uint32_t fifoNumber, tStatus& status)
{
    if (!prologue(kStopFifoInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->stopFifo(ownerToken, sessionId(), fifoNumber, status);
}

uint64_t Session::acquireFifoBytes(uint64_t ownerToken, uint32_t fifoNumber, uint64_t bytes,
                                   uint32_t timeoutMs, uint8_t& timedOut, tStatus& status)
{
    // Cleared before prologue, so a refused call is not mistaken for a timeout.
    timedOut = 0;
    if (!prologue(kAcquireFifoBytesInvalid, status)) {
        return kFailed64;
    }
    // Kept for the whole wait, up to timeoutMs, as in waitOnIrqs.
    SharedLock shared(*fpgaLock_);
    uint64_t acquired = fpga_->acquireFifoBytes(ownerToken, sessionId(), fifoNumber, bytes,
                                                timeoutMs, timedOut, status);
    return status.isFatal() ? kFailed64 : acquired;
}

void Session::releaseFifoBytes(uint64_t ownerToken, uint32_t fifoNumber, uint64_t bytes,
                               tStatus& status)
{
    if (!prologue(kReleaseFifoBytesInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->releaseFifoBytes(ownerToken, sessionId(), fifoNumber, bytes, status);
}

void Session::unreserveFifo(uint64_t ownerToken, uint32_t fifoNumber, tStatus& status)
{
    if (!prologue(kUnreserveFifoInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->unreserveFifo(ownerToken, sessionId(), fifoNumber, status);
}

void Session::deployFifoSettings(const nZQVELD000::tEventDescriptor& caller, uint64_t ownerToken,
                                 uint32_t fifoNumber, const FifoSettings& settings, tStatus& status)
{
    if (!prologue(kDeployFifoSettingsInvalid, status)) {
        return;
    }
    SharedLock shared(*fpgaLock_);
    fpga_->deployFifoSettings(caller, ownerToken, sessionId(), fifoNumber, settings, status);
}

// Checks an open personality and a running flash operation, and records the refusal at the
// caller's place for each. A null held place skips the first check, for operations that are
// allowed while sessions are open. The FPGA lock must be held exclusively, so that neither the
// count nor the flag changes before the caller acts on the answer.
bool Session::flashOperationAllowed(const FlashRefusalPlaces& places, tStatus& status) const
{
    if (places.held != nullptr && *openCount_ != 0) {
        ZQ_SET_CODE_AT(status, refusalCode_->load(), *places.held);
    }
    if (flashProgress_->isDownloadToFlashInProgress()) {
        ZQ_SET_CODE_AT(status, kStatusNotAllowedNow, places.running);
    }
    return status.isNotFatal();
}

// Runs a long flash operation in three stages: claim the flag under the exclusive lock, work
// without the lock, then drop the flag under the lock again. The operation reports through the
// status it captured, so the flag is dropped after a failure too.
template <typename Operation>
void Session::rewriteFlash(Operation operation, const FlashRefusalPlaces& places, tStatus& status)
{
    if (!prologue(places.invalid, status)) {
        return;
    }
    {
        ExclusiveLock exclusive(*fpgaLock_);
        if (!flashOperationAllowed(places, status)) {
            return;
        }
        // Set in the same hold of the lock that tested it; otherwise two callers could both find
        // the flash idle and start.
        flashProgress_->setInProgress(true);
    }
    // Other flash operations stay out by the flag while the lock is free for everything else.
    operation();
    ExclusiveLock exclusive(*fpgaLock_);
    flashProgress_->setInProgress(false);
}

// The lambda carries the data and status into rewriteFlash, which calls it before returning, so
// capturing by reference is enough.
void Session::downloadToFlash(const uint8_t* data, uint32_t size, tStatus& status)
{
    rewriteFlash([&] { fpga_->downloadToFlash(data, size, status); },
                 {kDownloadToFlashInvalid, &kFlashDownloadHeld, kFlashDownloadRunning}, status);
}

void Session::clearFlash(tStatus& status)
{
    rewriteFlash([&] { fpga_->clearFlash(status); },
                 {kClearFlashInvalid, &kFlashClearHeld, kFlashClearRunning}, status);
}

void Session::setFlashAutoloadMode(uint32_t mode, tStatus& status)
{
    if (!prologue(kSetFlashAutoloadModeInvalid, status)) {
        return;
    }
    ExclusiveLock exclusive(*fpgaLock_);
    // The null place lets the mode change while a personality is open; only a running flash
    // operation counts against it. The answer is not tested here, and a refusal reaches the next
    // call through the status.
    flashOperationAllowed({kSetFlashAutoloadModeInvalid, nullptr, kFlashAutoloadRunning}, status);
    fpga_->setFlashAutoloadMode(mode, status);
}

uint32_t Session::getFlashAutoloadMode(tStatus& status)
{
    if (!prologue(kGetFlashAutoloadModeInvalid, status)) {
        return kFailed32;
    }
    // Reads the mode without consulting the progress flag, so it can be asked for while a flash
    // operation runs.
    SharedLock shared(*fpgaLock_);
    uint32_t mode = fpga_->getFlashAutoloadMode(status);
    return status.isFatal() ? kFailed32 : mode;
}

uint32_t Session::getP2PEndpointId(uint32_t fifoNumber, tStatus& status)
{
    if (!prologue(kGetP2PEndpointIdInvalid, status)) {
        return kFailed32;
    }
    uint32_t id = fpga_->getP2PEndpointId(fifoNumber, status);
    return status.isFatal() ? kFailed32 : id;
}

// Picks the resource by the type encoded in the identifier. Register and host memory buffer
// mappings are passed straight on; only peer-to-peer sinks are entered in mapped_, the list that
// makes downloadToFpga refuse.
void Session::map(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap,
                  tStatus& status)
{
    if (!prologue(nZQVELDS100::tSourcePlace{__FILE_NAME__, __LINE__}, status)) {
        return;
    }
    auto id = static_cast<MemoryMapId>(userMap.identifier());
    switch (mapType(id)) {
    case kMapTypeRegisters: {
        SharedLock shared(*fpgaLock_);
        fpga_->mapRegisters(caller, userMap, status);
        return;
    }
    case kMapTypeHostMemoryBuffer: {
        SharedLock shared(*fpgaLock_);
        HMBManager* manager = fpga_->getHMBManager();
        if (manager == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kMapNoHostMemoryBuffers);
            return;
        }
        manager->map(caller, userMap, status);
        return;
    }
    case kMapTypeP2PSink: {
        {
            // Released before the session mutex is taken. Holding it there would reverse the order
            // used by reset, and the two could block each other for good.
            SharedLock shared(*fpgaLock_);
            fpga_->linkP2PSink(caller, userMap, mapIndex(id), status);
        }
        // Only a sink that was linked is listed: a failed link must not refuse later downloads.
        if (status.isFatal()) {
            return;
        }
        SessionLock lock(*sessionMutex_);
        // Keeps each id in the list once, which unmap relies on when it stops at the first match.
        for (uint64_t i = 0; i < mapped_.size(); ++i) {
            if (mapped_[i] == id) {
                ZQ_SET_CODE_AT(status, nZQVELD000::kStatusUnrecognised, kMapAlreadyListed);
                return;
            }
        }
        mapped_.append(id, status);
        return;
    }
    default:
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kMapUnknownType);
        return;
    }
}

// Takes no status and skips prologue, so an invalidated session can still drop its mappings.
// Register mappings need no action here.
void Session::unmap(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& userMap)
{
    auto id = static_cast<MemoryMapId>(userMap.identifier());
    if (mapType(id) == kMapTypeHostMemoryBuffer) {
        SharedLock shared(*fpgaLock_);
        // There may be no manager, in which case there is nothing to undo.
        if (HMBManager* manager = fpga_->getHMBManager()) {
            manager->unmap(caller, userMap);
        }
    } else if (mapType(id) == kMapTypeP2PSink) {
        // The kit's order: the session mutex before the FPGA lock.
        SessionLock lock(*sessionMutex_);
        SharedLock shared(*fpgaLock_);
        for (uint64_t i = 0; i < mapped_.size(); ++i) {
            if (mapped_[i] == id) {
                // Erasing shifts the later entries, so the loop stops right after. A sink that is
                // not listed is not unlinked either.
                mapped_.erase(i);
                fpga_->unlinkP2PSink(caller, userMap, mapIndex(id));
                break;
            }
        }
    }
}

// Counts linked peer-to-peer sinks only; register and host memory buffer mappings are not in the
// list. The value may be out of date once the mutex is released.
uint64_t Session::getMappedResourceCount()
{
    SessionLock lock(*sessionMutex_);
    return mapped_.size();
}

} // namespace zqkfp
