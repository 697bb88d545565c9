// The device's side of a hardware shutdown: what the shutdown-interrupt thread calls.
#ifndef ZQHERONK_ISHUTDOWN_HANDLER_H
#define ZQHERONK_ISHUTDOWN_HANDLER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

class IShutdownHandler {
public:
    virtual ~IShutdownHandler() {}
    // cause 0: the handler reads the real cause from the hardware.
    virtual void handleShutdown(uint32_t cause, nZQVELDS100::tStatus& status) = 0;
    // Two operations the interface reserves, listed the other way round from the device's
    // order; nothing calls them and the device answers -52002 to both.
    virtual void reservedShutdownOperation2(nZQVELDS100::tStatus& status) = 0;
    virtual void reservedShutdownOperation1(nZQVELDS100::tStatus& status) = 0;
};

// The device's two brackets around a download of the FPGA through the board.
class IFpgaReloadHooks {
public:
    virtual ~IFpgaReloadHooks() {}
    virtual void prepareForFpgaReload(nZQVELDS100::tStatus& status) = 0;
    // Does nothing when the download failed.
    virtual void completeFpgaReload(nZQVELDS100::tStatus& status) = 0;
};

} // namespace zqheronk

#endif
