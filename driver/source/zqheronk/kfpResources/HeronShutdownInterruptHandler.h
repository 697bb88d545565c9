// Links the kit's shutdown-interrupt thread to the device's fault handler.
#ifndef ZQHERONK_HERON_SHUTDOWN_INTERRUPT_HANDLER_H
#define ZQHERONK_HERON_SHUTDOWN_INTERRUPT_HANDLER_H

#include "atomickfpddk/kernel/irq/ShutdownInterruptThread.h"
#include "source/zqheronk/IShutdownHandler.h"

namespace zqheronk {

class HeronShutdownInterruptHandler : public zqkfp::IBoardFpgaIpHandler {
public:
    explicit HeronShutdownInterruptHandler(IShutdownHandler& device) : device_(device) {}
    HeronShutdownInterruptHandler(const HeronShutdownInterruptHandler&) = delete;
    HeronShutdownInterruptHandler& operator=(const HeronShutdownInterruptHandler&) = delete;

    // On the thread, never in the service routine. The fault handler finds the cause itself;
    // nothing here can fail, so its status is dropped.
    void handle() override
    {
        nZQVELDS100::tStatus status;
        device_.handleShutdown(0, status);
    }

private:
    IShutdownHandler& device_;
};

using ShutdownThread = zqkfp::ShutdownInterruptThread<zqkfp::IBoardFpgaIpHandler>;
using ShutdownThreadController =
    zqkfp::ShutdownInterruptThreadController<ShutdownThread, zqkfp::IBoardFpgaIpHandler>;
using ShutdownInterruptSide =
    zqkfp::ShutdownInterruptHandler<ShutdownThreadController, zqkfp::IBoardFpgaIpHandler>;

} // namespace zqheronk

#endif
