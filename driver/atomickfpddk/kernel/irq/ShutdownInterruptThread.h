// The hardware shutdown arrives as an FPGA IP interrupt, but what follows it must sleep. The
// interrupt side only sets an event; the device's one kernel thread waits on it and calls the
// board's handler at thread level. Interrupts that come before the thread runs make one call.
#ifndef ZQKFP_SHUTDOWN_INTERRUPT_THREAD_H
#define ZQKFP_SHUTDOWN_INTERRUPT_THREAD_H

#include <stdint.h>

#include "atomickfpddk/kernel/irq/InterruptHandlers.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/event.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/thread.h"

namespace zqkfp {

// What the board does about an FPGA IP interrupt, at thread level.
class IBoardFpgaIpHandler {
public:
    virtual ~IBoardFpgaIpHandler() {}
    virtual void handle() = 0;
};

template <typename THandler> class ShutdownInterruptThread : public nZQVELD000::iThreadClient {
public:
    // -52000 when the event has no spin lock.
    explicit ShutdownInterruptThread(nZQVELDS100::tStatus& status)
        : handler_(nullptr), event_(true, false, status), stop_(0)
    {
    }
    ShutdownInterruptThread(const ShutdownInterruptThread&) = delete;
    ShutdownInterruptThread& operator=(const ShutdownInterruptThread&) = delete;

    int32_t main() override
    {
        for (;;) {
            if (stop_.load() != 0) {
                return 0;
            }
            nZQVELDS100::tStatus status;
            event_.wait(nZQVELD000::kWaitForever, false, status);
            THandler* handler = handler_.load();
            if (handler != nullptr) {
                handler->handle();
            }
        }
    }

    // Interrupt context: a waiting thread is released, otherwise the event latches once.
    void signal() { event_.set(); }
    // The board attaches its handler after installing the interrupt side, and detaches it first.
    void attach(THandler* handler) { handler_.store(handler); }
    void detach() { handler_.store(nullptr); }
    // The thread returns at its next pass; signal() wakes it for that.
    void requestStop() { stop_.store(1); }
    bool isValid() const { return event_.isValid(); }

private:
    nZQVELD000::tAtomic<THandler*> handler_;
    nZQVELD000::tEvent event_;
    nZQVELD000::tAtomic<uint8_t> stop_;
};

// Runs a shutdown-interrupt thread object on the device's named kernel thread.
template <typename TThread, typename THandler> class ShutdownInterruptThreadController {
public:
    explicit ShutdownInterruptThreadController(nZQVELDS100::tStatus& status) : thread_(status) {}
    ~ShutdownInterruptThreadController() { stop(); }
    ShutdownInterruptThreadController(const ShutdownInterruptThreadController&) = delete;
    ShutdownInterruptThreadController& operator=(const ShutdownInterruptThreadController&) = delete;

    void start(nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        if (!thread_.isValid()) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        controller_.start(&thread_, status);
    }

    // Sets the stop flag, wakes the thread and joins it.
    void stop()
    {
        if (!controller_.isRunning()) {
            return;
        }
        thread_.requestStop();
        thread_.signal();
        controller_.join();
    }

    TThread& thread() { return thread_; }

private:
    TThread thread_;
    nZQVELD000::tThreadController controller_;
};

// The interrupt side: the FPGA IP slot and the board-specific slot both only wake the thread.
template <typename TController, typename THandler>
class ShutdownInterruptHandler : public IBoardSpecificInterruptHandler,
                                 public IFpgaIpInterruptHandler {
public:
    ShutdownInterruptHandler(TController& controller, THandler* handler)
        : controller_(controller), handler_(handler)
    {
    }
    ShutdownInterruptHandler(const ShutdownInterruptHandler&) = delete;
    ShutdownInterruptHandler& operator=(const ShutdownInterruptHandler&) = delete;

    void handleBoardSpecificInterrupt() override { controller_.thread().signal(); }
    void handleFpgaIpInterrupt() override { controller_.thread().signal(); }

    // Gives the thread the board's handler, and takes it away again.
    void attachHandler() { controller_.thread().attach(handler_); }
    void detachHandler() { controller_.thread().detach(); }

private:
    TController& controller_;
    THandler* handler_;
};

} // namespace zqkfp

#endif
