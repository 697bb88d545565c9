// The device-wide FPGA lock: shared for register, FIFO and interrupt traffic, exclusive for
// everything that changes the personality. Writers are preferred: once a writer asks, new readers
// wait at the gate and the writer waits only for the readers already inside. Not re-entrant;
// never used at interrupt level.
#ifndef ZQKFP_READER_WRITER_LOCK_H
#define ZQKFP_READER_WRITER_LOCK_H

#include <stdint.h>

#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

class ReaderWriterLockBase {
public:
    // -52000 when a mutex or an event's lock cannot be created.
    explicit ReaderWriterLockBase(nZQVELDS100::tStatus& status);
    ~ReaderWriterLockBase();
    ReaderWriterLockBase(const ReaderWriterLockBase&) = delete;
    ReaderWriterLockBase& operator=(const ReaderWriterLockBase&) = delete;

    // Without a writer: one atomic addition and a flag test each way.
    void lockShared()
    {
        // The increment and the writer's decrement are read-modify-writes of one cell, so
        // whichever comes second sees the other: the reader sees the writer pending, or the
        // writer sees the reader inside.
        for (;;) {
            count_.fetchAdd(1);
            if (writerPending_.load() == 0) {
                return;
            }
            waitForWriter();
        }
    }
    void unlockShared()
    {
        if (count_.fetchSub(1) != 1) {
            return;
        }
        // The last reader out while a writer waits: signal it under the event mutex.
        count_.fetchAdd(1);
        releaseReader();
    }

    void lockExclusive();
    void unlockExclusive();

    // What the lock looks like now, for tests: free is {1, 0, true, false}.
    struct State {
        uint32_t count;
        uint32_t writerPending;
        bool gateOpen;
        bool noReadersSignalled;
    };
    State inspect();

protected:
    void waitForWriter();
    void releaseReader();
    // lockExclusive's steps after the writer mutex: close the gate, then wait for the readers
    // inside (false with the wait's code when a signal broke an interruptible wait).
    bool closeAndWaitForReaders(bool interruptible, nZQVELDS100::tStatus& status);
    // unlockExclusive's step under the event mutex: count back, pending cleared, gate open.
    void reopen();

    nZQVELD000::tMutex writerMutex_;
    nZQVELD000::tEvent readerGate_;
    nZQVELD000::tAtomic<uint32_t> count_;
    nZQVELD000::tAtomic<uint32_t> writerPending_;

private:
    nZQVELD000::tMutex eventMutex_;
    nZQVELD000::tEvent noReaders_;
};

class ReaderWriterLock : public ReaderWriterLockBase {
public:
    using ReaderWriterLockBase::ReaderWriterLockBase;
};

// The same lock with waits a signal can break: a broken wait records -52025 and leaves the lock
// not acquired and its state as it was. A writer holds the writer mutex only while it enters and
// leaves; other writers wait on the writer-done event instead, interruptibly.
class ReaderWriterLockInterruptible : public ReaderWriterLockBase {
public:
    explicit ReaderWriterLockInterruptible(nZQVELDS100::tStatus& status);

    void lockShared(nZQVELDS100::tStatus& status);
    void lockExclusive(nZQVELDS100::tStatus& status);
    void unlockExclusive();

private:
    nZQVELD000::tEvent writerDone_; // manual, set while no writer holds the lock
};

// Scope guards.
class SharedLock {
public:
    explicit SharedLock(ReaderWriterLockBase& lock) : lock_(lock) { lock_.lockShared(); }
    ~SharedLock() { lock_.unlockShared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    ReaderWriterLockBase& lock_;
};

class ExclusiveLock {
public:
    explicit ExclusiveLock(ReaderWriterLockBase& lock) : lock_(lock) { lock_.lockExclusive(); }
    ~ExclusiveLock() { lock_.unlockExclusive(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    ReaderWriterLockBase& lock_;
};

} // namespace zqkfp

#endif
