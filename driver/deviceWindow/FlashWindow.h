// A window onto a flash memory that caches it one sector at a time: a sector is loaded whole
// when it is first touched and written whole when its bytes changed (or when forced).
#ifndef DEVICEWINDOW_FLASHWINDOW_H
#define DEVICEWINDOW_FLASHWINDOW_H

#include <stdint.h>

#include "deviceWindow/DeviceWindow.h"
#include "deviceWindow/FlashController.h"
#include "deviceWindow/FlashSector.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace devicewindow {

class FlashWindow : public DeviceWindow {
public:
    // The controller stays its owner's.
    FlashWindow(FlashController& controller, nZQVELDS100::tStatus& status);
    ~FlashWindow() override;

    void read(uint64_t offset, uint64_t size, uint8_t* buffer,
              nZQVELDS100::tStatus& status) override;
    void write(const uint8_t* buffer, uint64_t offset, uint64_t size,
               nZQVELDS100::tStatus& status) override;
    void flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status) override;
    void readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                        nZQVELDS100::tStatus& status) override;
    void writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                       nZQVELDS100::tStatus& status) override;
    void refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) override;
    uint64_t getSize() const override;
    // -240029 for a range beyond the flash.
    void checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const override;

    // read, write, flush and refresh without the window's mutex, for a caller that holds it or
    // needs no other thread kept out.
    void readUnlocked(uint64_t offset, uint64_t size, uint8_t* buffer,
                      nZQVELDS100::tStatus& status);
    void writeUnlocked(const uint8_t* buffer, uint64_t offset, uint64_t size,
                       nZQVELDS100::tStatus& status);
    void flushUnlocked(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status);
    void refreshUnlocked(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status);

private:
    enum Walk { kWalkRead, kWalkWrite, kWalkFlush, kWalkRefresh };

    // Runs the kind's sector operation on each sector part of the range, in order.
    void walk(Walk kind, uint64_t offset, uint64_t size, uint8_t* in, const uint8_t* out,
              bool force, nZQVELDS100::tStatus& status);
    // The cached sector, loaded when first used (loaded tells); a sector whose load fails is not
    // kept.
    FlashSector* sectorAt(uint64_t index, bool& loaded, nZQVELDS100::tStatus& status);

    FlashController& controller_;
    FlashSector** sectors_;
    uint64_t sectorCount_;
    nZQVELD000::tMutex mutex_;
};

} // namespace devicewindow

#endif
