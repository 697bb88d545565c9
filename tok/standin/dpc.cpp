// Deferred procedure calls: queued by the driver (from any level), run by the test at DPC level.
#include <deque>
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// A handle sits in the queue at most once: queued turns true when it is pushed and false when
// runDPCs() pops it.
struct Dpc {
    void (*function)(void*);
    void* context;
    bool queued = false;
};

struct DpcState {
    std::mutex lock;
    std::unordered_map<uint64_t, Dpc> dpcs;
    std::deque<uint64_t> queue;
    // Counts up and is not wound back by destroyDPC(), so a stale handle does not come to name a
    // newer DPC: 0xD9C000 is followed by 0xD9C001.
    uint64_t nextHandle = 0xD9C000;
};

DpcState& dpcState()
{
    static DpcState state;
    return state;
}

// Callers hold the state's lock.
Dpc& find(uint64_t handle, const char* operation)
{
    auto found = dpcState().dpcs.find(handle);
    if (found == dpcState().dpcs.end()) {
        detail::misuse(std::string(operation) + " of an unknown DPC");
    }
    return found->second;
}

} // namespace

uint64_t createDPC(void (*function)(void* context), void* context)
{
    std::lock_guard<std::mutex> guard(dpcState().lock);
    uint64_t handle = dpcState().nextHandle++;
    dpcState().dpcs[handle] = Dpc{function, context};
    // This takes the driver state's lock inside the DPC lock, so code holding the driver lock must
    // not call back into the DPC functions.
    countResource("DPC", 1);
    return handle;
}

void destroyDPC(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(dpcState().lock);
    // A handle left in the queue after its entry was erased would fail the lookup in runDPCs().
    if (find(handle, "destroyDPC").queued) {
        detail::misuse("destroyDPC of a DPC that is still queued");
    }
    dpcState().dpcs.erase(handle);
    countResource("DPC", -1);
}

bool dpcQueued(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(dpcState().lock);
    return find(handle, "dpcQueued").queued;
}

uint32_t runDPCs()
{
    // Only those queued now: a DPC that schedules itself again runs at the next call.
    size_t due = 0;
    {
        std::lock_guard<std::mutex> guard(dpcState().lock);
        due = dpcState().queue.size();
    }
    uint32_t ran = 0;
    for (; ran < due; ++ran) {
        Dpc dpc{};
        {
            std::lock_guard<std::mutex> guard(dpcState().lock);
            uint64_t handle = dpcState().queue.front();
            dpcState().queue.pop_front();
            Dpc& queued = find(handle, "runDPCs");
            queued.queued = false;
            // The copy lets the function run without the lock, which scheduleDPC takes too and
            // which is not recursive. With queued already cleared, the function may schedule or
            // destroy its own DPC.
            dpc = queued;
        }
        auto& context = detail::threadContext();
        ++context.dpcDepth;
        dpc.function(dpc.context);
        --context.dpcDepth;
    }
    // If two are queued and the first schedules itself again, this returns 2 and leaves one
    // queued.
    return ran;
}

} // namespace tokstub

extern "C" {

uint8_t nZQTOK100_scheduleDPC(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(tokstub::dpcState().lock);
    tokstub::Dpc& dpc = tokstub::find(handle, "nZQTOK100_scheduleDPC");
    if (dpc.queued) {
        return 0;
    }
    dpc.queued = true;
    tokstub::dpcState().queue.push_back(handle);
    return 1;
}

} // extern "C"
