/*
 * Turns the chip's line activations into calls of deliver_ on a thread of its own. activate() only
 * sets pending_ and wakes run(), which takes the flag and delivers with lock_ released.
 * setAutomatic starts and joins that thread.
 */
#include "businterface/interruptLine.h"

#include <chrono>

namespace sim {

InterruptLine::InterruptLine(BusInterfaceChip& chip, std::function<uint32_t()> deliver)
    : chip_(chip), deliver_(std::move(deliver))
{
}

InterruptLine::~InterruptLine()
{
    // Returns early if the line is already off, so a thread that was never started is not joined.
    setAutomatic(false);
}

void InterruptLine::setAutomatic(bool automatic)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (automatic == automatic_) {
            return;
        }
    }
    if (automatic) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            automatic_ = true;
            // Reset before the thread starts; a stop_ left from an earlier switch-off would end
            // run() at once.
            stop_ = false;
            pending_ = false;
        }
        thread_ = std::thread([this] { run(); });
        // Whatever the chip already reports pending is delivered too.
        chip_.setInterruptLine([this] { activate(); });
        // Checked after hooking the line, so an activation between the two steps is not lost.
        if (chip_.pending()) {
            activate();
        }
        return;
    }
    // The chip calls the line under its own lock, so it is unhooked without holding ours.
    chip_.setInterruptLine(nullptr);
    {
        std::lock_guard<std::mutex> guard(lock_);
        automatic_ = false;
        stop_ = true;
        wake_.notify_all();
    }
    // Joined without lock_, which run() needs in order to see stop_ and leave.
    thread_.join();
}

bool InterruptLine::automatic() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return automatic_;
}

void InterruptLine::activate()
{
    std::lock_guard<std::mutex> guard(lock_);
    pending_ = true;
    wake_.notify_all();
}

void InterruptLine::run()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || pending_; });
        // Stopping wins over a pending activation, which is then not delivered.
        if (stop_) {
            break;
        }
        // Cleared before the delivery, so an activation that arrives during it causes another one.
        pending_ = false;
        delivering_ = true;
        guard.unlock();
        uint32_t claimedBy = deliver_();
        guard.lock();
        delivering_ = false;
        ++deliveries_;
        if (claimedBy != 0) {
            ++claimed_;
        }
        idle_.notify_all();
    }
    delivering_ = false;
    idle_.notify_all();
}

bool InterruptLine::waitUntilIdle(int limitMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Returns false if the limit passes first.
    return idle_.wait_for(guard, std::chrono::milliseconds(limitMs),
                          [this] { return !pending_ && !delivering_; });
}

uint64_t InterruptLine::deliveries() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return deliveries_;
}

uint64_t InterruptLine::claimed() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return claimed_;
}

} // namespace sim
