// Runs a call on a thread of its own, so a test can watch it block and let it go.
#ifndef ZQ_TESTS_ASYNCCALL_H
#define ZQ_TESTS_ASYNCCALL_H

#include <atomic>
#include <thread>
#include <utility>

#include "tok.h"

class AsyncCall {
public:
    template <typename Call>
    explicit AsyncCall(Call&& call)
        : thread_([this, call = std::forward<Call>(call)]() mutable {
              handle_.store(nZQTOK100_getThreadHandle());
              call();
              done_.store(true);
          })
    {
        while (handle_.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~AsyncCall() { join(); }
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;

    bool done() const { return done_.load(); }
    // The TOK thread handle of the thread, for signals.
    uint64_t tokHandle() const { return handle_.load(); }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<uint64_t> handle_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

#endif
