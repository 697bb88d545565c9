/*
 * Passes session commands on to the board, the FPGA window, the FIFO table and the peer-to-peer
 * manager, and orders the steps of download, reset and abort. Register offsets start as
 * kNoRegister and are filled in by setCommonRegisters, which has to run before
 * createPersonalityResources or no host-memory-buffer manager is built. Download and reset share
 * one frame: stop the users of DMA, pulse abort, change the FPGA, then bring the users back.
 * Errors collect in the caller's status, which most steps receive even after an earlier one
 * failed.
 */
#include "atomickfpddk/kernel/fpga/Fpga.h"

#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "tok.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/time.h"

namespace zqkfp {
namespace kernel {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr const char kSource[] = "kernel/fpga/Fpga";
constexpr tSourcePlace kGetUnknownAttribute{kSource, 41};
constexpr tSourcePlace kSetUnknownAttribute{kSource, 66};
constexpr tSourcePlace kElementSizeZero{kSource, 279};
constexpr tSourcePlace kMapSizeWrong{kSource, 343};
constexpr tSourcePlace kStillInResetAfterDownload{kSource, 109};
constexpr tSourcePlace kStillInResetAfterReset{kSource, 138};
constexpr tSourcePlace kWindowTooLarge{"shared/Common", 763};

// Holds a TOK mutex for the length of a scope, so each way out of a block transfer gives it back.
// It cannot be copied, because a second object would release the same mutex again.
class BlockLock {
public:
    explicit BlockLock(uint64_t mutex) : mutex_(mutex) { nZQTOK150_acquireMutex(mutex_); }
    ~BlockLock() { nZQTOK150_releaseMutex(mutex_); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    uint64_t mutex_;
};

} // namespace

// The accessor and the FIFO factory are dereferenced here, so the board must have both before this
// object is built. The status is shared with the FIFO table, so a failure may come from there as
// well as from the mutex.
Fpga::Fpga(IBoard& board, SignatureRegisterCommon& signatureRegister,
           nZQVELD000::tAtomic<int32_t>* refusalCode, tStatus& status)
    : controlOffset_(kNoRegister), resetOffset_(kNoRegister), hmbOffset_(kNoRegister),
      signatureRegister_(signatureRegister), blockMutex_(nZQTOK150_createMutex()), board_(board),
      window_(*board.getFpgaIoAccessor()), fifos_(*board.getFifoFactory(), status),
      p2p_(board.getP2PEndpointManager()), refusalCode_(refusalCode), hmbManager_(nullptr)
{
    if (blockMutex_ == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
    }
}

Fpga::~Fpga()
{
    // The manager and the mutex are owned here; the peer-to-peer manager and the refusal code are
    // plain pointers that are not deleted.
    delete hmbManager_;
    if (blockMutex_ != 0) {
        nZQTOK150_destroyMutex(blockMutex_);
    }
}

uint32_t Fpga::getAttribute32(uint32_t number, tStatus& status)
{
    if (status.isFatal()) {
        return 0xFFFFFFFF;
    }
    switch (number) {
    case kAttributeFpgaProgrammed: {
        bool programmed = board_.isFpgaProgrammed(status);
        return status.isFatal() ? 0xFFFFFFFF : (programmed ? 1u : 0u);
    }
    case kAttributeRefusalCode:
        // The signed code goes out as its 32-bit pattern: -61499 reads as 4294905797. A stored -1
        // looks the same as the failure value 0xFFFFFFFF, so the status decides.
        return static_cast<uint32_t>(refusalCode_->load());
    default:
        ZQ_SET_CODE_AT(status, kStatusUnknownAttribute, kGetUnknownAttribute);
        return 0xFFFFFFFF;
    }
}

void Fpga::setAttribute32(uint32_t number, uint32_t value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Attribute 48 can be read but not written, so it ends in the unknown-attribute code below.
    if (number == kAttributeRefusalCode) {
        refusalCode_->store(static_cast<int32_t>(value));
        return;
    }
    ZQ_SET_CODE_AT(status, kStatusUnknownAttribute, kSetUnknownAttribute);
}

// An offset of kNoRegister switches off the steps that need it: the abort pulse, the wait for
// reset, or the host-memory buffers. A manager that exists already is not rebuilt for a new
// offset; releasePersonalityResources has to come first.
void Fpga::setCommonRegisters(const CommonRegisterSet& registers)
{
    controlOffset_ = registers.getControlOffset();
    resetOffset_ = registers.getResetOffset();
    hmbOffset_ = registers.getHostMemoryBufferBaseOffset();
    signatureRegister_.setRegisterOffset(registers.getSignatureOffset());
}

// Single accesses do not take the block mutex, so they can fall between the accesses of a block
// transfer on another thread.
uint32_t Fpga::read32(uint32_t offset, tStatus& status)
{
    return window_.read32(offset, status);
}

void Fpga::write32(uint32_t offset, uint32_t value, tStatus& status)
{
    window_.write32(offset, value, status);
}

void Fpga::readBlock(uint32_t offset, void* buffer, uint32_t byteCount, uint32_t elementSize,
                     uint32_t stride, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Shared with writeBlock, so that two block transfers do not mix their accesses.
    BlockLock lock(blockMutex_);
    window_.readBlock(offset, buffer, byteCount, elementSize, stride, status);
}

void Fpga::writeBlock(uint32_t offset, const void* buffer, uint32_t byteCount, uint32_t elementSize,
                      uint32_t stride, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A size of zero would make the chunk limit zero, and the loop would write empty chunks
    // without the remaining count ever going down.
    if (elementSize == 0) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kElementSizeZero);
        return;
    }
    BlockLock lock(blockMutex_);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Computed in 64 bits because ten times a large element size can exceed 32 bits. With 4-byte
    // elements the limit is 40, so 100 bytes go out as 40, 40 and 20, with a read after the first
    // two.
    uint64_t chunkLimit = uint64_t{kElementsPerChunk} * elementSize;
    uint64_t remaining = byteCount;
    while (remaining > 0 && status.isNotFatal()) {
        uint32_t chunk = static_cast<uint32_t>(remaining < chunkLimit ? remaining : chunkLimit);
        // The data pointer moves on but the offset does not: element 10 goes to the same place as
        // element 0. A failed chunk ends the loop with the earlier chunks already written.
        window_.writeBlock(offset, bytes, chunk, elementSize, stride, status);
        bytes += chunk;
        remaining -= chunk;
        if (remaining > 0 && resetOffset_ != kNoRegister) {
            // Paces the next chunk behind the ones already posted.
            window_.read32(resetOffset_, status);
        }
    }
}

uint32_t Fpga::getMemoryMappedIoWindowSize(tStatus& status)
{
    if (status.isFatal() || !window_.isMappable()) {
        return 0;
    }
    uint64_t size = window_.getSize();
    if (size > 0xFFFFFFFFu) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusInvalidArgument, kWindowTooLarge);
    }
    // The cast keeps the low 32 bits, so the result counts only while the status is not fatal.
    return static_cast<uint32_t>(size);
}

void Fpga::mapRegisters(const nZQVELD000::tEventDescriptor&, nZQVELD000::tUserMemoryMap& map,
                        tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Only the personality's window may reach a process, never the bridge's registers.
    if (!window_.isMappable() || map.size() != window_.getSize()) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusUnrecognised, kMapSizeWrong);
        return;
    }
    map.mapPhysical(window_.getPhysicalAddress(), window_.getSize(), 0, status);
}

void Fpga::createPersonalityResources(const FifoList& fifos, tStatus& status)
{
    fifos_.createFifos(fifos, status);
    if (hmbManager_ == nullptr && hmbOffset_ != kNoRegister) {
        hmbManager_ = new (status, 1) HMBManager(window_, hmbOffset_, status);
        // The status also carries the result of createFifos, so a failed FIFO table leaves no
        // manager either. Setting the pointer to null lets a later call try again.
        if (status.isFatal()) {
            delete hmbManager_;
            hmbManager_ = nullptr;
        }
    }
}

void Fpga::releasePersonalityResources()
{
    fifos_.destroyAll();
    delete hmbManager_;
    // Null makes download and reset pass over the manager, and lets the next
    // createPersonalityResources build a new one.
    hmbManager_ = nullptr;
}

void Fpga::unlockFifoBuffer(uint64_t token, uint64_t session, uint32_t number, tStatus& status)
{
    // acquireFifo claims an unowned entry, so the first FIFO command of a session also reserves
    // the FIFO, even when that command is an unlock or a stop. Null means a refusal, told by the
    // status, or a number without a host side.
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        fifo->unlockBuffer(status);
    }
}

void Fpga::startFifo(uint64_t token, uint64_t session, uint32_t number, tStatus& status)
{
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        fifo->start(status);
    }
}

void Fpga::stopFifo(uint64_t token, uint64_t session, uint32_t number, tStatus& status)
{
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        fifo->stop(status);
    }
}

void Fpga::deployFifoSettings(const nZQVELD000::tEventDescriptor& caller, uint64_t token,
                              uint64_t session, uint32_t number, const FifoSettings& settings,
                              tStatus& status)
{
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        fifo->deploy(caller, settings, status);
    }
}

uint64_t Fpga::acquireFifoBytes(uint64_t token, uint64_t session, uint32_t number, uint64_t bytes,
                                uint32_t timeoutMs, uint8_t& timedOut, tStatus& status)
{
    // Cleared first, so the caller reads no timeout when there is no FIFO to wait on.
    timedOut = 0;
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        return fifo->acquire(bytes, timeoutMs, timedOut, status);
    }
    return 0;
}

void Fpga::releaseFifoBytes(uint64_t token, uint64_t session, uint32_t number, uint64_t bytes,
                            tStatus& status)
{
    if (FpgaFifo* fifo = fifos_.acquireFifo(number, token, session, status)) {
        fifo->release(bytes, status);
    }
}

void Fpga::unreserveFifo(uint64_t token, uint64_t session, uint32_t number, tStatus& status)
{
    // Goes straight to the table, since acquireFifo would claim an unowned entry just to give it
    // up.
    fifos_.unreserveFifo(token, session, number, status);
}

void Fpga::releaseSessionFifos(uint64_t token, uint64_t session, tStatus& status)
{
    fifos_.releaseSessionFifos(token, session, status);
}

void Fpga::abortFifoWaits(int32_t code)
{
    // The caller passes no status, so errors of single FIFOs end here. A fresh one also keeps
    // earlier failures from reaching the abort.
    tStatus status;
    fifos_.abortAll(code, status);
}

void Fpga::createP2PEndpoints(const FifoList& fifos, tStatus& status)
{
    p2p_->createP2PEndpoints(fifos, status);
    // New endpoints are enabled at once, by the same call that brings them back after a download
    // or reset.
    p2p_->reenableAllP2PFifos(status);
}

void Fpga::destroyP2PEndpoints(tStatus& status)
{
    p2p_->destroyAllP2PFifos(status);
}

uint32_t Fpga::getP2PEndpointId(uint32_t fifoNumber, tStatus& status)
{
    return p2p_->getEndpointId(fifoNumber, status);
}

void Fpga::linkP2PSink(const nZQVELD000::tEventDescriptor& caller, nZQVELD000::tUserMemoryMap& map,
                       uint32_t index, tStatus& status)
{
    p2p_->linkSinkWithUserMode(caller, map, index, status);
}

void Fpga::unlinkP2PSink(const nZQVELD000::tEventDescriptor& caller,
                         nZQVELD000::tUserMemoryMap& map, uint32_t index)
{
    p2p_->unlinkSinkWithUserMode(caller, map, index);
}

void Fpga::downloadToFlash(const uint8_t* data, uint32_t size, tStatus& status)
{
    // The status is tested before the board is asked for its flash manager, so a failed caller
    // never reaches the flash.
    if (status.isNotFatal()) {
        board_.getFlashDownloadManager()->downloadToFlash(data, size, status);
    }
}

void Fpga::setFlashAutoloadMode(uint32_t mode, tStatus& status)
{
    if (status.isNotFatal()) {
        board_.getFlashDownloadManager()->setFlashAutoloadMode(mode, status);
    }
}

uint32_t Fpga::getFlashAutoloadMode(tStatus& status)
{
    if (status.isFatal()) {
        return 0xFFFFFFFF;
    }
    return board_.getFlashDownloadManager()->getFlashAutoloadMode(status);
}

void Fpga::clearFlash(tStatus& status)
{
    if (status.isNotFatal()) {
        board_.getFlashDownloadManager()->clearFlash(status);
    }
}

// Stops the users of DMA but keeps the FIFO table and the managers. reinitializeFpgaResources does
// not undo all of it: the host-memory buffers are brought back by the caller, through reprogram
// after a download and enableAll after a reset.
void Fpga::uninitializeFpgaResources(tStatus& status)
{
    if (hmbManager_ != nullptr) {
        hmbManager_->disableAll(status);
    }
    p2p_->stopAllP2PFifos(status);
    fifos_.stopAll(status);
}

void Fpga::reinitializeFpgaResources(tStatus& status)
{
    fifos_.clearAbortAll(status);
    p2p_->reenableAllP2PFifos(status);
}

void Fpga::abortPulse(tStatus& status)
{
    // A personality without a control register has nothing to pulse.
    if (controlOffset_ == kNoRegister || !board_.isFpgaProgrammed(status)) {
        return;
    }
    // Both writes replace the whole register, so its other bits are written as 0 too.
    window_.write32(controlOffset_, kControlAbort, status);
    window_.write32(controlOffset_, 0, status);
}

// Needs a reset register; both callers test for one first. With a pause of 2 ms, the 25 ms limit
// allows about 12 reads and the 2500 ms limit about 1250, fewer when sleeps run long.
bool Fpga::stillInReset(uint32_t limitMs, tStatus& status)
{
    nZQVELD000::tPollTimeout wait(limitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    uint32_t value = window_.read32(resetOffset_, status);
    while ((value & kResetHeld) != 0 && status.isNotFatal() && !wait.expired()) {
        nZQTOK250_sleepTimeout(kResetPollPauseUs);
        value = window_.read32(resetOffset_, status);
    }
    // A failed read also gives false, so that the caller does not add a reset timeout to it; false
    // alone therefore does not prove that reset was left.
    if ((value & kResetHeld) == 0 || status.isFatal()) {
        return false;
    }
    // The thread may have been held up between its last read and the expiry test, so one more read
    // decides.
    return (window_.read32(resetOffset_, status) & kResetHeld) != 0 && status.isNotFatal();
}

// Transfers are stopped before the FPGA is loaded, while its old logic can still answer the abort
// pulse. No offset is changed here, so the pulse and the wait both use those stored last by
// setCommonRegisters.
void Fpga::download(const BitfileDescriptor& bitfile, tStatus& status)
{
    uninitializeFpgaResources(status);
    abortPulse(status);
    board_.download(bitfile, status);
    // Comes before the status test, so that it is called after a failed download as well.
    reinitializeFpgaResources(status);
    if (status.isFatal()) {
        return;
    }
    // A personality without a reset register has no reset to leave.
    if (resetOffset_ != kNoRegister && stillInReset(kResetAfterDownloadLimitMs, status)) {
        ZQ_PRINT_LEVEL(kZqxdbgLevelError,
                       "Error %d (StatusCode::ResetTimeout): timed out waiting for FPGA to come "
                       "out of reset after download",
                       static_cast<int32_t>(kStatusResetTimeout));
        ZQ_SET_CODE_AT(status, kStatusResetTimeout, kStillInResetAfterDownload);
    }
    if (hmbManager_ != nullptr) {
        // Loading the FPGA loses its register contents, so the manager has to program them again
        // rather than just enable the buffers.
        hmbManager_->reprogram(status);
    }
}

void Fpga::resetFpga(tStatus& status)
{
    if (!board_.isFpgaProgrammed(status)) {
        return;
    }
    abortPulse(status);
    if (resetOffset_ == kNoRegister) {
        return;
    }
    // Nothing here writes the bit back to 0: the personality clears it when it leaves reset, and
    // stillInReset waits for that.
    window_.write32(resetOffset_, kResetHeld, status);
    if (status.isNotFatal() && stillInReset(kResetAfterResetLimitMs, status)) {
        ZQ_SET_CODE_AT(status, kStatusResetTimeout, kStillInResetAfterReset);
    }
}

void Fpga::reset(tStatus& status)
{
    uninitializeFpgaResources(status);
    resetFpga(status);
    reinitializeFpgaResources(status);
    if (hmbManager_ != nullptr) {
        // The FPGA was not loaded again, so the buffers that uninitializeFpgaResources disabled
        // are enabled, not reprogrammed.
        hmbManager_->enableAll(status);
    }
}

// Lighter than reset: the host-memory buffers are not touched and the reset register is not
// written. The peer-to-peer FIFOs are disabled and not enabled again here.
void Fpga::abort(tStatus& status)
{
    fifos_.stopAll(status);
    // Errors of the peer-to-peer side are not reported.
    tStatus copy = status;
    p2p_->disableAllP2PFifos(copy);
    abortPulse(status);
    // Comes last, so that the abort state of the FIFOs is cleared after the pulse has gone out.
    fifos_.clearAbortAll(status);
}

} // namespace kernel
} // namespace zqkfp
