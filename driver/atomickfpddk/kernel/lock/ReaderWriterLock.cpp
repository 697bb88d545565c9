#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

ReaderWriterLockBase::ReaderWriterLockBase(tStatus& status)
    : writerMutex_(status), eventMutex_(status), noReaders_(false, false, status),
      readerGate_(false, true, status), count_(1), writerPending_(0)
{
}

ReaderWriterLockBase::~ReaderWriterLockBase() = default;

void ReaderWriterLockBase::waitForWriter()
{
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
    readerGate_.reset();
    writerPending_.store(1);
    if (count_.fetchSub(1) != 1) {
        tStatus ignored;
        noReaders_.wait(nZQVELD000::kWaitForever, false, ignored);
    } else {
        noReaders_.set();
    }
}

void ReaderWriterLockBase::unlockExclusive()
{
    {
        // Under the event mutex, so that a late reader's signal cannot outlive this reset into
        // the next writer's wait.
        nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(eventMutex_);
        count_.fetchAdd(1);
        noReaders_.reset();
        writerPending_.store(0);
        readerGate_.set();
    }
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

} // namespace zqkfp
