// The module's interrupt line as the bus-interface chip drives it: when the chip reports its line
// active, the line's own thread delivers one interrupt to the service routines reserved on it.
// The routine therefore never runs inside a register access (the driver writes registers while
// it holds the interrupt lock). Activations that arrive before a delivery starts make one
// delivery, as a level-triggered line would.
#ifndef ZQ_SIM_INTERRUPT_LINE_H
#define ZQ_SIM_INTERRUPT_LINE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "businterface/busInterfaceChip.h"

namespace sim {

class InterruptLine {
public:
    // deliver raises the interrupt and returns how many services claimed it.
    InterruptLine(BusInterfaceChip& chip, std::function<uint32_t()> deliver);
    ~InterruptLine();
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    // Off by default: tests that raise the interrupt themselves keep the line to themselves.
    void setAutomatic(bool automatic);
    bool automatic() const;

    // Waits (in real time, bounded) until no activation is pending and no delivery runs.
    bool waitUntilIdle(int limitMs = 10000);
    uint64_t deliveries() const; // service-routine calls made by the line's thread
    uint64_t claimed() const;    // deliveries that a service claimed

private:
    void activate();
    void run();

    BusInterfaceChip& chip_;
    std::function<uint32_t()> deliver_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::thread thread_;
    bool automatic_ = false;
    bool stop_ = false;
    bool pending_ = false;
    bool delivering_ = false;
    uint64_t deliveries_ = 0;
    uint64_t claimed_ = 0;
};

} // namespace sim

#endif
