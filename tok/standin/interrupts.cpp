// Interrupt reservation and delivery: every interrupt runs on one dedicated stand-in thread, at
// interrupt level, so a line is never re-entered and the sleep checks apply to its services.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct Service {
    uint32_t number;
    // The pointer is also the identity of the reservation. The driver's record must stay valid
    // until it is relinquished, since each delivery reads it again.
    nZQTOK_tInterruptService* service;
    std::string name;
    uint32_t flags;
};

struct InterruptState {
    std::mutex lock; // the reservations and the fault switch
    std::vector<Service> services;
    uint64_t reservations = 0;
    uint64_t failAt = 0;
    int32_t failCode = kTOKFailure;
    // Taken before lock wherever both are needed, in deliver and in relinquish; the opposite order
    // in one of them could deadlock.
    std::mutex delivery; // held while services run; relinquish waits for it
};

InterruptState& interrupts()
{
    static InterruptState state;
    return state;
}

// Runs every service reserved on the line and returns how many claimed the interrupt, or 0 when
// none is reserved.
uint32_t deliver(uint32_t number)
{
    auto& state = interrupts();
    std::lock_guard<std::mutex> running(state.delivery);
    // The records are copied under the lock and called after it is released, so a service can
    // reach code that takes the lock. Holding delivery keeps relinquish from finishing while the
    // copies are in use.
    std::vector<nZQTOK_tInterruptService> services;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        for (const Service& service : state.services) {
            if (service.number == number) {
                services.push_back(*service.service);
            }
        }
    }
    uint32_t claimed = 0;
    for (const nZQTOK_tInterruptService& service : services) {
        detail::InterruptContext level;
        // Any nonzero return counts as one claim: three services on a shared line returning 0, 1
        // and 1 give 2.
        claimed += service.function(service.context) != 0 ? 1 : 0;
    }
    return claimed;
}

// The interrupt thread: lives as long as the process and takes one interrupt at a time.
class InterruptThread {
public:
    // The thread starts running here, so thread_ is declared last and the mutex, conditions and
    // queue exist before run() uses them. It is detached because run() does not return and could
    // not be joined.
    InterruptThread() : thread_([this] { run(); }) { thread_.detach(); }

    // Blocks until the services have run. It must not be called from a service, because the thread
    // that would complete the request would be the one waiting for it.
    uint32_t raise(uint32_t number)
    {
        // The request lives on the caller's stack and the queue holds only its address. That works
        // because raise does not return before done is set.
        Request request{number, 0, false};
        std::unique_lock<std::mutex> guard(lock_);
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(guard, [&request] { return request.done; });
        return request.claimed;
    }

private:
    struct Request {
        uint32_t number;
        uint32_t claimed;
        bool done;
    };

    void run()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            // Released during delivery so that other threads can queue their interrupts while
            // services run.
            guard.unlock();
            uint32_t claimed = deliver(request->number);
            guard.lock();
            request->claimed = claimed;
            // Set under the lock, after claimed. Once the lock is free the raiser may return and
            // its request is gone, so it is not touched again.
            request->done = true;
            // All raisers share one condition, so all are woken and each checks its own request;
            // waking just one could pick a raiser whose request is still queued.
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
    std::thread thread_;
};

} // namespace

uint32_t raiseInterrupt(uint32_t number)
{
    // Created on the first interrupt and deliberately not deleted, so the detached thread does not
    // lose its mutex and queue during static destruction at exit.
    static InterruptThread* thread = new InterruptThread;
    return thread->raise(number);
}

void failInterruptReservation(uint64_t nth, int32_t code)
{
    std::lock_guard<std::mutex> guard(interrupts().lock);
    // Counted from now: after 4 reservations, nth 1 makes the fifth fail with the given code.
    interrupts().failAt = nth == 0 ? 0 : interrupts().reservations + nth;
    interrupts().failCode = code;
}

std::vector<InterruptReservation> interruptReservations()
{
    std::lock_guard<std::mutex> guard(interrupts().lock);
    std::vector<InterruptReservation> result;
    for (const Service& service : interrupts().services) {
        result.push_back({service.number, service.name, service.flags});
    }
    return result;
}

namespace detail {

// Existing reservations survive a reset. The failure code may stay as it is, since it is unused
// while failAt is 0 and is set again together with it.
void resetInterrupts()
{
    std::lock_guard<std::mutex> guard(interrupts().lock);
    interrupts().reservations = 0;
    interrupts().failAt = 0;
}

const ResetRegistration kResetInterrupts(&resetInterrupts);

} // namespace detail

} // namespace tokstub

extern "C" {

int32_t nZQTOK1400_reserveInterrupt(uint32_t number, nZQTOK_tInterruptService* service,
                                    const char* name, uint32_t flags)
{
    tokstub::detail::checkMaySleep("nZQTOK1400_reserveInterrupt");
    auto& state = tokstub::interrupts();
    std::lock_guard<std::mutex> guard(state.lock);
    if (service == nullptr || service->function == nullptr || name == nullptr) {
        tokstub::detail::misuse("nZQTOK1400_reserveInterrupt without a service function or name");
    }
    for (const tokstub::Service& existing : state.services) {
        if (existing.service == service) {
            tokstub::detail::misuse("nZQTOK1400_reserveInterrupt of a service record that is "
                                    "reserved already");
        }
        // Sharing needs the flag on both sides: if either the existing or the new reservation
        // lacks it, the AND is 0 and the line is refused. This returns before the count below, so
        // a refusal does not advance the fault switch.
        if (existing.number == number && ((existing.flags & flags & kTOKInterruptShared) == 0)) {
            return kTOKFailure; // the line is taken and not shared
        }
    }
    if (++state.reservations == state.failAt) {
        return state.failCode;
    }
    state.services.push_back({number, service, name, flags});
    tokstub::countResource("interrupt reservation", 1);
    return 0;
}

void nZQTOK100_relinquishInterrupt(uint32_t number, nZQTOK_tInterruptService* service)
{
    tokstub::detail::checkMaySleep("nZQTOK100_relinquishInterrupt");
    auto& state = tokstub::interrupts();
    // Waits for a running delivery to end, so once this returns the service is no longer executing
    // and the driver may release its record.
    std::lock_guard<std::mutex> running(state.delivery);
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.services.begin(); it != state.services.end(); ++it) {
        if (it->number == number && it->service == service) {
            state.services.erase(it);
            tokstub::countResource("interrupt reservation", -1);
            return;
        }
    }
    tokstub::detail::misuse("nZQTOK100_relinquishInterrupt of an interrupt that is not reserved");
}

} // extern "C"
