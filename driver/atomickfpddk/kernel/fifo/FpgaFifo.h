// DMA FIFOs between the FPGA personality and locked user memory: one FpgaFifo per FIFO of the
// personality with a host side, claimed by a session, given a buffer and a mode, started,
// stopped, and streamed through by acquiring and releasing regions of its buffer. The manager
// holds them by FIFO number with the session that owns each.
#ifndef ZQKFP_FPGA_FIFO_H
#define ZQKFP_FPGA_FIFO_H

#include <stdint.h>

#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "zqveld/quarks/dma.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqkfp {

// The 32-byte settings record of a FIFO as user space writes it.
struct FifoSettings {
    uint64_t address; // of the buffer in the caller's memory
    uint64_t size;    // bytes
    uint8_t reserved16[12];
    uint32_t mode;
};
static_assert(sizeof(FifoSettings) == 32, "FIFO settings record");

class FpgaFifo {
public:
    enum : uint32_t { kUnconfigured = 0, kConfigured = 1, kRunning = 2 };
    // TOK's access flags for a streaming buffer's pages.
    static constexpr uint32_t kPageListFlags = 16;

    FpgaFifo(const FifoInfo& info, BoardFifoFactoryVornex& factory, nZQVELDS100::tStatus& status);
    virtual ~FpgaFifo();
    FpgaFifo(const FpgaFifo&) = delete;
    FpgaFifo& operator=(const FpgaFifo&) = delete;

    // The mode, then the buffer (refused while running: -61499). The buffer must be a non-empty
    // range of the caller's memory (-52005); pages that cannot be locked give -52000.
    virtual void deploy(const nZQVELD000::tEventDescriptor& caller, const FifoSettings& settings,
                        nZQVELDS100::tStatus& status);
    // A running FIFO is stopped first: the channel must not reach pages that are given back.
    virtual void unlockBuffer(nZQVELDS100::tStatus& status);
    virtual void start(nZQVELDS100::tStatus& status);
    virtual void stop(nZQVELDS100::tStatus& status);
    // Holds the FIFO for the whole wait; abort wakes it.
    virtual uint64_t acquire(uint64_t bytes, uint32_t timeoutMs, uint8_t& timedOut,
                             nZQVELDS100::tStatus& status);
    virtual void release(uint64_t bytes, nZQVELDS100::tStatus& status);
    virtual void abort(int32_t code, nZQVELDS100::tStatus& status);
    virtual void clearAbort(nZQVELDS100::tStatus& status);

    uint32_t state() const { return state_.load(); }
    uint8_t kind() const { return kind_; }
    BoardFifoVornex* boardFifo() const { return board_; }

private:
    void configure(uint64_t address, uint64_t size, nZQVELDS100::tStatus& status);
    void dropPageList();
    void stopLocked(nZQVELDS100::tStatus& status);

    BoardFifoFactoryVornex& factory_;
    BoardFifoVornex* board_;
    nZQVELD000::tPageList pageList_; // handle null while no buffer is locked
    nZQVELD000::tMutex mutex_;
    nZQVELD000::tAtomic<uint32_t> state_;
    uint8_t kind_;
    uint8_t builtWithoutError_;
};

class FpgaFifoManager {
public:
    FpgaFifoManager(BoardFifoFactoryVornex& factory, nZQVELDS100::tStatus& status);
    virtual ~FpgaFifoManager();
    FpgaFifoManager(const FpgaFifoManager&) = delete;
    FpgaFifoManager& operator=(const FpgaFifoManager&) = delete;

    // Once per personality: one entry per FIFO record, numbered by the records' FIFO numbers,
    // which must be distinct and below the number of records, with a DMA channel for every
    // host FIFO's number and its register block inside the FPGA window (-52005, and no table).
    virtual void createFifos(const FifoList& fifos, nZQVELDS100::tStatus& status);
    // Claims an unowned entry for (token, session); the owner gets the FIFO (null when the
    // number has no host side). -52005 beyond the table, -63082 for another owner.
    virtual FpgaFifo* acquireFifo(uint32_t number, uint64_t token, uint64_t session,
                                  nZQVELDS100::tStatus& status);
    // Token 0 releases the session's entry whatever token claimed it; -52010 for a non-owner.
    virtual void unreserveFifo(uint64_t token, uint64_t session, uint32_t number,
                               nZQVELDS100::tStatus& status);
    virtual void releaseSessionFifos(uint64_t token, uint64_t session,
                                     nZQVELDS100::tStatus& status);
    // Every FIFO, each on a status of its own (merged into the caller's), so that one failing
    // FIFO does not keep the others' waiters asleep.
    virtual void abortAll(int32_t code, nZQVELDS100::tStatus& status);
    virtual void clearAbortAll(nZQVELDS100::tStatus& status);
    virtual void stopAll(nZQVELDS100::tStatus& status);
    virtual void destroyAll();

    uint64_t size();

private:
    struct FifoWithSessionInfo {
        uint64_t ownerToken;
        uint64_t ownerSession;
        FpgaFifo* fifo;
    };
    void releaseEntry(FifoWithSessionInfo& entry, nZQVELDS100::tStatus& status);

    BoardFifoFactoryVornex& factory_;
    nZQVELD000::tMutex mutex_;
    nZQVELD000::tGrowableArray<FifoWithSessionInfo> table_;
};

} // namespace zqkfp

#endif
