/*
 * Runs an iThreadClient's main on a TOK thread. start fills start_ and record_, then creates the
 * thread, which reaches the client through threadEntry and the trampoline. A successful start sets
 * started_ and running_ together; join clears running_ alone, which lets a later start go through.
 */
#include "zqveld/quarks/thread.h"

#include "zqveld/quarks/trace.h"

namespace nZQVELD000 {

tThreadController::tThreadController()
    : start_{0, nullptr, nullptr}, record_{nullptr, nullptr, 0}, running_(0), started_(0)
{
}

int32_t tThreadController::runClient(iThreadClient* client)
{
    return client->main();
}

int32_t tThreadController::threadEntry(void* argument)
{
    // This is the controller's own start_ member, so the controller must outlive the thread's read
    // of it.
    auto* start = static_cast<tStart*>(argument);
    start->trampoline(start->client);
    return 0;
}

void tThreadController::start(iThreadClient* client, nZQVELDS100::tStatus& status)
{
    start(client, 0, kComponentName, status);
}

void tThreadController::start(iThreadClient* client, int32_t priority, nZQVELDS100::tStatus& status)
{
    start(client, priority, kComponentName, status);
}

void tThreadController::start(iThreadClient* client, int32_t priority, const char* name,
                              nZQVELDS100::tStatus& status)
{
    // Only join clears running_, so a thread whose main has returned but which was not joined
    // still refuses a restart.
    if (running_ != 0) {
        ZQ_SET_CODE(status, kStatusThreadRunning);
        return;
    }
    if (started_ != 0) {
        start_.threadHandle = 0;
        started_ = 0;
        running_ = 0;
    }
    if (status.isFatal()) {
        return;
    }
    // Filled before the thread is created, because the new thread may read it at once.
    start_.client = client;
    start_.trampoline = &tThreadController::runClient;
    record_.entry = &tThreadController::threadEntry;
    record_.argument = &start_;
    if (nZQTOK250_createNamedThread(&record_, name, priority) < 0) {
        ZQ_SET_CODE(status, kStatusTOKFailure);
    } else {
        start_.threadHandle = record_.handle;
    }
    started_ = status.isNotFatal() ? 1 : 0;
    running_ = started_;
}

void tThreadController::join()
{
    // A second join, or one without a successful start, does nothing.
    if (started_ != 0 && running_ != 0) {
        nZQTOK200_joinThread(&record_);
        running_ = 0;
    }
}

void tThreadController::dump(tTrace& trace) const
{
    trace.printf("tThreadController %p: thread 0x%llx, client %p, started %u, running %u\n",
                 static_cast<const void*>(this),
                 static_cast<unsigned long long>(start_.threadHandle),
                 static_cast<const void*>(start_.client), started_, running_);
}

} // namespace nZQVELD000
