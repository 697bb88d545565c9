// The system's recursive mutex over a TOK mutex, and its scope guard.
#ifndef ZQVELD_MUTEX_H
#define ZQVELD_MUTEX_H

#include <stdint.h>

#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tMutex {
public:
    // -52000 when TOK has no mutex to give.
    explicit tMutex(nZQVELDS100::tStatus& status);
    ~tMutex();
    tMutex(const tMutex&) = delete;
    tMutex& operator=(const tMutex&) = delete;

    // The owner nests without taking the TOK mutex again; it must release as often.
    void acquire();
    void release();
    bool isHeldByCaller() const;
    bool isValid() const { return handle_ != 0; }

private:
    uint64_t handle_;
    tAtomic<uint64_t> owner_; // read without the TOK mutex by would-be owners
    uint32_t depth_;
};

template <typename T> class tAutoLock {
public:
    explicit tAutoLock(T& lock) : lock_(&lock) { lock_->acquire(); }
    ~tAutoLock() { lock_->release(); }
    tAutoLock(const tAutoLock&) = delete;
    tAutoLock& operator=(const tAutoLock&) = delete;

private:
    T* lock_;
};

} // namespace nZQVELD000

#endif
