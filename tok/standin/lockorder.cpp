// The lock-order validator: every pair of TOK mutexes held together keeps the order in which it
// was first taken; taking them the other way round later aborts with both locks and both stacks.
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

using Stack = std::vector<void*>;

Stack captureStack()
{
    Stack frames(24);
    int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    frames.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return frames;
}

void printStack(const char* title, const Stack& stack)
{
    std::fprintf(stderr, "  %s:\n", title);
    std::fflush(stderr);
    backtrace_symbols_fd(stack.data(), static_cast<int>(stack.size()), STDERR_FILENO);
}

struct PairKey {
    uint64_t first;
    uint64_t second;
    bool operator==(const PairKey& other) const
    {
        return first == other.first && second == other.second;
    }
};
struct PairHash {
    size_t operator()(const PairKey& key) const
    {
        return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
};

struct OrderState {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, Stack> created;
    // (A, B): B was taken while A was held; the stack where that was first seen.
    std::unordered_map<PairKey, Stack, PairHash> ordered;
    // Every pair a mutex belongs to, so that its pairs go with it when it is destroyed.
    std::unordered_map<uint64_t, std::unordered_set<uint64_t>> partners;
};

OrderState& order()
{
    static auto* state = new OrderState;
    return *state;
}

[[noreturn]] void reportInversion(uint64_t held, uint64_t taking, const Stack& earlier)
{
    std::ostringstream message;
    message << "lock order inversion: TOK mutex " << taking << " is taken while holding TOK mutex "
            << held << ", but mutex " << held << " was taken while holding mutex " << taking
            << " before";
    std::fprintf(stderr, "TOK stand-in: %s\n", message.str().c_str());
    {
        std::shared_lock<std::shared_mutex> guard(order().lock);
        auto heldCreated = order().created.find(held);
        auto takingCreated = order().created.find(taking);
        if (takingCreated != order().created.end()) {
            printStack("mutex being taken was created at", takingCreated->second);
        }
        if (heldCreated != order().created.end()) {
            printStack("mutex held was created at", heldCreated->second);
        }
    }
    printStack("the earlier order was first seen at", earlier);
    printStack("the inverted order is taken at", captureStack());
    detail::misuse(message.str());
}

} // namespace

namespace detail {

void lockOrderCreated(uint64_t mutex)
{
    Stack stack = captureStack();
    std::unique_lock<std::shared_mutex> guard(order().lock);
    order().created[mutex] = std::move(stack);
}

void lockOrderDestroyed(uint64_t mutex)
{
    auto& state = order();
    std::unique_lock<std::shared_mutex> guard(state.lock);
    state.created.erase(mutex);
    auto partners = state.partners.find(mutex);
    if (partners == state.partners.end()) {
        return;
    }
    for (uint64_t other : partners->second) {
        state.ordered.erase({mutex, other});
        state.ordered.erase({other, mutex});
        auto back = state.partners.find(other);
        if (back != state.partners.end()) {
            back->second.erase(mutex);
        }
    }
    state.partners.erase(partners);
}

bool KnownPredecessors::contains(uint64_t mutex) const
{
    for (const auto& slot : handles) {
        uint64_t known = slot.load(std::memory_order_acquire);
        if (known == mutex) {
            return true;
        }
        if (known == 0) {
            return false;
        }
    }
    return false;
}

void KnownPredecessors::add(uint64_t mutex)
{
    for (auto& slot : handles) {
        uint64_t expected = 0;
        if (slot.compare_exchange_strong(expected, mutex) || expected == mutex) {
            return;
        }
    }
    // Full: later acquires under this mutex check the recorded pairs instead.
}

void KnownPredecessors::clear()
{
    for (auto& slot : handles) {
        slot.store(0, std::memory_order_relaxed);
    }
}

void lockOrderBeforeAcquire(uint64_t mutex, KnownPredecessors& known)
{
    const auto& held = threadContext().heldMutexes;
    // The common case, every held mutex known to come before this one, is a walk of the held
    // mutexes: a recorded pair (A, B) means (B, A) can never be recorded, so nothing is looked up.
    bool allKnown = true;
    for (uint64_t outer : held) {
        if (!known.contains(outer)) {
            allKnown = false;
            break;
        }
    }
    if (allKnown) {
        return;
    }
    auto& state = order();
    {
        std::shared_lock<std::shared_mutex> guard(state.lock);
        for (uint64_t outer : held) {
            auto inverted = state.ordered.find({mutex, outer});
            if (inverted != state.ordered.end()) {
                Stack earlier = inverted->second;
                guard.unlock();
                reportInversion(outer, mutex, earlier);
            }
            if (state.ordered.count({outer, mutex}) != 0) {
                known.add(outer);
                allKnown = true;
            } else {
                allKnown = false;
                break;
            }
        }
    }
    if (allKnown) {
        return;
    }
    Stack here = captureStack();
    std::unique_lock<std::shared_mutex> guard(state.lock);
    for (uint64_t outer : held) {
        auto inverted = state.ordered.find({mutex, outer});
        if (inverted != state.ordered.end()) {
            Stack earlier = inverted->second;
            guard.unlock();
            reportInversion(outer, mutex, earlier);
        }
        if (state.ordered.emplace(PairKey{outer, mutex}, here).second) {
            state.partners[outer].insert(mutex);
            state.partners[mutex].insert(outer);
        }
        known.add(outer);
    }
}

void lockOrderAcquired(uint64_t mutex)
{
    threadContext().heldMutexes.push(mutex, "TOK mutexes");
}

void lockOrderReleased(uint64_t mutex)
{
    threadContext().heldMutexes.remove(mutex);
}

} // namespace detail

} // namespace tokstub
