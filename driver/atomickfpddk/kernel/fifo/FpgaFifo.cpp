/*
 * Guards each board FIFO with a state and a mutex, and keeps a table that lends FIFOs to sessions.
 * A FIFO goes from unconfigured to configured in deploy, to running in start, and back to
 * configured in stop; acquire and release work only while it runs. The manager fills its table
 * once from a checked list, indexed by FIFO number, and records a token and session as the owner
 * of an entry. Where both locks are needed, the manager's is taken before the FIFO's.
 */
#include "atomickfpddk/kernel/fifo/FpgaFifo.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELD000::tAutoLock;
using nZQVELD000::tMutex;
using nZQVELDS100::tStatus;

// ---- FIFO ------------------------------------------------------------------------------------

FpgaFifo::FpgaFifo(const FifoInfo& info, BoardFifoFactoryVornex& factory, tStatus& status)
    : factory_(factory), board_(nullptr), pageList_{0, 0, nullptr}, mutex_(status),
      state_(kUnconfigured), kind_(info.getDescriptor().resource.fifoKind), builtWithoutError_(0)
{
    // The kind doubles as the transfer direction, so a kind that is neither 0 nor 1 makes the
    // board FIFO report an error.
    board_ =
        factory_.createBoardFifo(info.getFifoNumber(), info.getRegisterOffset(), kind_, status);
    builtWithoutError_ = status.isNotFatal() && board_ != nullptr ? 1 : 0;
}

FpgaFifo::~FpgaFifo()
{
    if (builtWithoutError_ != 0) {
        tStatus status;
        stop(status);
    }
    // The board FIFO goes before the page list, because its destructor unmaps the pages that the
    // list keeps locked.
    factory_.destroyBoardFifo(board_);
    board_ = nullptr;
    dropPageList();
}

// The board must have let go of the buffer first, through setBuffer(nullptr) or its destructor.
// Clearing the handle makes a second call harmless.
void FpgaFifo::dropPageList()
{
    if (pageList_.handle != nullptr) {
        nZQTOK220_tPageList_destroy(pageList_.handle);
    }
    pageList_ = {0, 0, nullptr};
}

// The caller holds mutex_. The old buffer is given up before the new range is checked, so a
// refused range leaves the FIFO without a buffer.
void FpgaFifo::configure(uint64_t address, uint64_t size, tStatus& status)
{
    if (state_.load() == kRunning) {
        ZQ_SET_CODE(status, kStatusFifoRunning);
        return;
    }
    // Reset before the work begins, so a failure further down leaves a FIFO that start refuses.
    state_.store(kUnconfigured);
    board_->setBuffer(nullptr, status);
    dropPageList();
    if (status.isFatal()) {
        return;
    }
    uint64_t pageSize = nZQTOK100_getPageSize();
    // The range comes from user space.
    if (size == 0 || address > UINT64_MAX - size || pageSize == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // With 4096-byte pages, address 0x12345F00 and size 0x300, start is 0x12345000 and covered is
    // 0xF00 + 0x300 = 0x1200. That is one full page and a remainder, so two pages are locked.
    uint64_t start = address - address % pageSize;
    uint64_t covered = address - start + size;
    uint64_t pages = covered / pageSize + (covered % pageSize != 0 ? 1 : 0);
    nZQTOK_tPageList handle = nZQTOK220_tPageList_createFromUser(start, pages, kPageListFlags);
    if (handle == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return;
    }
    pageList_ = {size, address - start, handle};
    board_->setBuffer(&pageList_, status);
    if (status.isFatal()) {
        dropPageList();
        return;
    }
    state_.store(kConfigured);
}

void FpgaFifo::deploy(const nZQVELD000::tEventDescriptor&, const FifoSettings& settings,
                      tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    // The mode goes first because setBuffer applies its size limit according to the mode.
    board_->setMode(settings.mode, status);
    if (status.isFatal()) {
        return;
    }
    configure(settings.address, settings.size, status);
}

void FpgaFifo::unlockBuffer(tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (state_.load() == kRunning) {
        // A separate status keeps a failed stop from making setBuffer return early, which would
        // leave the buffer mapped when its pages are dropped.
        tStatus stopping;
        stopLocked(stopping);
    }
    board_->setBuffer(nullptr, status);
    dropPageList();
    state_.store(kUnconfigured);
}

void FpgaFifo::start(tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (state_.load() != kConfigured) {
        ZQ_SET_CODE(status, kStatusFifoNotConfigured);
        return;
    }
    board_->start(status);
    // After a failed start the board has already tried to stop itself, and the FIFO stays
    // configured, so start can be called again with the same buffer.
    if (status.isNotFatal()) {
        state_.store(kRunning);
    }
}

// For callers that already hold mutex_. A FIFO that is not running counts as stopped, without an
// error.
void FpgaFifo::stopLocked(tStatus& status)
{
    if (status.isFatal() || state_.load() != kRunning) {
        return;
    }
    board_->stop(status);
    // The buffer stays mapped, so start may follow without a new deploy.
    state_.store(kConfigured);
}

void FpgaFifo::stop(tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    stopLocked(status);
}

uint64_t FpgaFifo::acquire(uint64_t bytes, uint32_t timeoutMs, uint8_t& timedOut, tStatus& status)
{
    timedOut = 0;
    if (status.isFatal() || board_ == nullptr) {
        return 0;
    }
    // The mutex is held for the whole wait, so start, stop, release and deploy on this FIFO block
    // until the wait ends. Only abort and clearAbort get past it.
    tAutoLock<tMutex> lock(mutex_);
    if (state_.load() != kRunning) {
        ZQ_SET_CODE(status, kStatusFifoNotRunning);
        return 0;
    }
    return board_->acquire(bytes, timeoutMs, timedOut, status);
}

void FpgaFifo::release(uint64_t bytes, tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (state_.load() != kRunning) {
        ZQ_SET_CODE(status, kStatusFifoNotRunning);
        return;
    }
    board_->release(bytes, status);
}

void FpgaFifo::abort(int32_t code, tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    // Without the FIFO's mutex: a waiter in acquire holds it until the abort wakes it.
    board_->abort(code);
    // Takes the mutex, so it can proceed only once the woken waiter has left acquire. The abort
    // code stays in force in the channel until clearAbort.
    stop(status);
}

void FpgaFifo::clearAbort(tStatus& status)
{
    if (status.isFatal() || board_ == nullptr) {
        return;
    }
    board_->clearAbort();
}

// ---- Manager ---------------------------------------------------------------------------------

namespace {

// FIFOs that fail this test keep a table entry with a null pointer and use no DMA channel.
bool hasHostSide(const FifoInfo& info)
{
    return info.getDescriptor().resource.fifoKind < kFifoKindPeerToPeer && info.isHostFifoPresent();
}

} // namespace

FpgaFifoManager::FpgaFifoManager(BoardFifoFactoryVornex& factory, tStatus& status)
    : factory_(factory), mutex_(status)
{
}

FpgaFifoManager::~FpgaFifoManager()
{
    destroyAll();
}

uint64_t FpgaFifoManager::size()
{
    tAutoLock<tMutex> lock(mutex_);
    return table_.size();
}

void FpgaFifoManager::createFifos(const FifoList& fifos, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    // A filled table is left as it is and no error is reported; destroyAll has to empty it before
    // a new list takes effect.
    if (table_.size() != 0) {
        return;
    }
    // The records come from user space: every number needs an entry of its own, and every
    // host FIFO a DMA channel of its number and a register block inside the FPGA window.
    uint64_t count = fifos.size();
    if (count == 0) {
        return;
    }
    auto* taken = static_cast<uint8_t*>(nZQTOK100_malloc(count));
    if (taken == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return;
    }
    nZQTOK240_memSet(taken, 0, count);
    bool refused = false;
    for (uint64_t i = 0; i < count && !refused; ++i) {
        uint32_t number = fifos[i].getFifoNumber();
        // With three records the numbers 2, 0, 1 pass, while 0, 1, 3 fail on the range and 0, 1, 1
        // on the repeat. Numbers that pass fill the table without gaps.
        refused =
            number >= count || taken[number] != 0 ||
            (hasHostSide(fifos[i]) && !factory_.canHost(number, fifos[i].getRegisterOffset()));
        if (!refused) {
            taken[number] = 1;
        }
    }
    nZQTOK100_free(taken);
    if (refused) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // All entries are appended before any FIFO is built, because the records may come in any order
    // and are stored by number.
    for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) {
        table_.append({0, 0, nullptr}, status);
    }
    if (status.isFatal()) {
        table_.clear();
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const FifoInfo& info = fifos[i];
        if (!hasHostSide(info)) {
            continue;
        }
        FpgaFifo* fifo = new (status, 1) FpgaFifo(info, factory_, status);
        // A FIFO whose constructor failed is deleted at once and its entry stays null. FIFOs built
        // before the error remain in the table.
        if (fifo != nullptr && status.isFatal()) {
            delete fifo;
            fifo = nullptr;
        }
        table_[info.getFifoNumber()].fifo = fifo;
    }
}

FpgaFifo* FpgaFifoManager::acquireFifo(uint32_t number, uint64_t token, uint64_t session,
                                       tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (number >= table_.size()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return nullptr;
    }
    FifoWithSessionInfo& entry = table_[number];
    // Two zeros mark a free entry, so a caller needs a nonzero token or session to hold one. The
    // first caller becomes the owner: after (5, 9) has claimed it, (5, 9) gets the FIFO again and
    // (6, 9) is refused.
    if (entry.ownerToken == 0 && entry.ownerSession == 0) {
        entry.ownerToken = token;
        entry.ownerSession = session;
    }
    if (entry.ownerToken == token && entry.ownerSession == session) {
        // Null without an error when the FIFO has no host side, so callers must test the pointer.
        // The pointer is valid until destroyAll.
        return entry.fifo;
    }
    ZQ_SET_CODE(status, kStatusFifoOwnedElsewhere);
    return nullptr;
}

// The caller holds the manager's mutex. Stop and unlock get a status each, so a failed stop does
// not skip the unlock, and the owner is cleared in either case.
void FpgaFifoManager::releaseEntry(FifoWithSessionInfo& entry, tStatus& status)
{
    if (entry.fifo != nullptr) {
        tStatus stopping;
        entry.fifo->stop(stopping);
        tStatus unlocking;
        entry.fifo->unlockBuffer(unlocking);
        tStatus::merge(status, stopping);
        tStatus::merge(status, unlocking);
    }
    entry.ownerToken = 0;
    entry.ownerSession = 0;
}

void FpgaFifoManager::unreserveFifo(uint64_t token, uint64_t session, uint32_t number,
                                    tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    tAutoLock<tMutex> lock(mutex_);
    if (number >= table_.size()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    FifoWithSessionInfo& entry = table_[number];
    // Token 0 stands for whichever token of the session owns the entry.
    if (entry.ownerSession == session && (token == 0 || entry.ownerToken == token)) {
        releaseEntry(entry, status);
        return;
    }
    ZQ_SET_CODE(status, kStatusFifoNotRunning);
}

void FpgaFifoManager::releaseSessionFifos(uint64_t token, uint64_t session, tStatus& status)
{
    tAutoLock<tMutex> lock(mutex_);
    for (uint64_t i = 0; i < table_.size(); ++i) {
        FifoWithSessionInfo& entry = table_[i];
        if (entry.ownerSession == session && (token == 0 || entry.ownerToken == token)) {
            // Errors stay in this local status: one failing FIFO does not keep the session's
            // others from being released, and the caller is not told.
            tStatus own;
            releaseEntry(entry, own);
        }
    }
    (void)status;
}

void FpgaFifoManager::abortAll(int32_t code, tStatus& status)
{
    tAutoLock<tMutex> lock(mutex_);
    for (uint64_t i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo != nullptr) {
            // FpgaFifo::abort does nothing on a fatal status, so with a shared one the first
            // failure would leave the remaining FIFOs waiting.
            tStatus own;
            table_[i].fifo->abort(code, own);
            tStatus::merge(status, own);
        }
    }
}

void FpgaFifoManager::clearAbortAll(tStatus& status)
{
    tAutoLock<tMutex> lock(mutex_);
    for (uint64_t i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo != nullptr) {
            tStatus own;
            // Only lifts the abort. FIFOs that abortAll stopped need a new start.
            table_[i].fifo->clearAbort(own);
            tStatus::merge(status, own);
        }
    }
}

void FpgaFifoManager::stopAll(tStatus& status)
{
    tAutoLock<tMutex> lock(mutex_);
    for (uint64_t i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo != nullptr) {
            tStatus own;
            // Owners and buffers are kept, unlike in releaseEntry.
            table_[i].fifo->stop(own);
            tStatus::merge(status, own);
        }
    }
}

void FpgaFifoManager::destroyAll()
{
    tAutoLock<tMutex> lock(mutex_);
    for (uint64_t i = 0; i < table_.size(); ++i) {
        // The destructor stops a running FIFO and unlocks its buffer. Pointers handed out by
        // acquireFifo are dead from here on.
        delete table_[i].fifo;
        table_[i].fifo = nullptr;
    }
    table_.clear();
}

} // namespace zqkfp
