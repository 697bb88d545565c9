/*
 * Admits many readers or one writer through a counter that starts at 1. A reader adds 1 and a
 * writer takes the starting 1 away, so it reaches 0 only once a writer has asked and no reader
 * remains inside. Readers that meet a pending writer back out and wait at the gate until reopening
 * restores the 1.
 */
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

ReaderWriterLockBase::ReaderWriterLockBase(tStatus& status)
    : writerMutex_(status), readerGate_(false, true, status), count_(1), writerPending_(0),
      eventMutex_(status), noReaders_(false, false, status)
{
}

ReaderWriterLockBase::~ReaderWriterLockBase() = default;

void ReaderWriterLockBase::waitForWriter()
{
    // The count goes back before the sleep, or the writer would wait for a reader that is waiting
    // for it.
    releaseReader();
    tStatus ignored;
    readerGate_.wait(nZQVELD000::kWaitForever, false, ignored);
}

void ReaderWriterLockBase::releaseReader()
{
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(eventMutex_);
    if (count_.fetchSub(1) == 1) {
        noReaders_.set();
    }
}

void ReaderWriterLockBase::lockExclusive()
{
    writerMutex_.acquire();
    tStatus ignored;
    closeAndWaitForReaders(false, ignored);
}

bool ReaderWriterLockBase::closeAndWaitForReaders(bool interruptible, tStatus& status)
{
    // The gate closes before the flag rises, so a reader that sees the flag cannot slip through a
    // gate still open.
    readerGate_.reset();
    writerPending_.store(1);
    // With two readers inside, the count goes from 3 to 2 here and their exits bring it to 0.
    if (count_.fetchSub(1) != 1) {
        return noReaders_.wait(nZQVELD000::kWaitForever, interruptible, status);
    }
    noReaders_.set();
    return true;
}

void ReaderWriterLockBase::reopen()
{
    // Under the event mutex, so that a late reader's signal cannot outlive this reset into the
    // next writer's wait.
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(eventMutex_);
    // With the 1 restored, a late reader backing out goes from 2 to 1 and sends no signal.
    count_.fetchAdd(1);
    noReaders_.reset();
    writerPending_.store(0);
    readerGate_.set();
}

void ReaderWriterLockBase::unlockExclusive()
{
    reopen();
    writerMutex_.release();
}

ReaderWriterLockBase::State ReaderWriterLockBase::inspect()
{
    tStatus gate;
    tStatus noReaders;
    State state{count_.load(), writerPending_.load(),
                readerGate_.wait(nZQVELD000::kNoWait, false, gate),
                noReaders_.wait(nZQVELD000::kNoWait, false, noReaders)};
    return state;
}

// ---- Interruptible variant ---------------------------------------------------------------------

ReaderWriterLockInterruptible::ReaderWriterLockInterruptible(tStatus& status)
    : ReaderWriterLockBase(status), writerDone_(false, false, status)
{
}

void ReaderWriterLockInterruptible::lockShared(tStatus& status)
{
    while (status.isNotFatal()) {
        count_.fetchAdd(1);
        if (writerPending_.load() == 0) {
            return;
        }
        releaseReader();
        readerGate_.wait(nZQVELD000::kWaitForever, true, status);
    }
}

void ReaderWriterLockInterruptible::lockExclusive(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    writerMutex_.acquire();
    // The mutex is free while a writer holds the lock, so the flag marks ownership. It is tested
    // again after each wake, since another writer may have entered first.
    while (writerPending_.load() == 1) {
        writerMutex_.release();
        if (!writerDone_.wait(nZQVELD000::kWaitForever, true, status)) {
            return;
        }
        writerMutex_.acquire();
    }
    if (!closeAndWaitForReaders(true, status)) {
        // Nothing stays changed: the readers inside keep the lock.
        reopen();
        writerMutex_.release();
        return;
    }
    writerDone_.reset();
    writerMutex_.release();
}

void ReaderWriterLockInterruptible::unlockExclusive()
{
    writerMutex_.acquire();
    // Writers woken here still block on the mutex until reopen has cleared the flag.
    writerDone_.set();
    reopen();
    writerMutex_.release();
}

} // namespace zqkfp
