#include "zqveld/quarks/mutex.h"

#include "tok.h"

namespace nZQVELD000 {

namespace {

constexpr nZQVELDS100::tSourcePlace kNoTOKMutex{"zqveld/quarks/synchronization", 884};

} // namespace

tMutex::tMutex(nZQVELDS100::tStatus& status)
    : handle_(nZQTOK150_createMutex()), owner_(0), depth_(0)
{
    if (handle_ == 0) {
        ZQ_SET_CODE_AT(status, kStatusMemoryFull, kNoTOKMutex);
    }
}

tMutex::~tMutex()
{
    if (handle_ != 0) {
        nZQTOK150_destroyMutex(handle_);
    }
}

void tMutex::acquire()
{
    uint64_t self = nZQTOK100_getThreadHandle();
    // A mutex TOK refused has reported -52000 to its owner's construction; the owner is only
    // torn down, and the null handle never reaches TOK.
    if (owner_.load() != self) {
        if (handle_ != 0) {
            nZQTOK150_acquireMutex(handle_);
        }
        owner_.store(self);
    }
    ++depth_;
}

void tMutex::release()
{
    if (--depth_ == 0) {
        owner_.store(0);
        if (handle_ != 0) {
            nZQTOK150_releaseMutex(handle_);
        }
    }
}

bool tMutex::isHeldByCaller() const
{
    return owner_.load() == nZQTOK100_getThreadHandle();
}

} // namespace nZQVELD000
