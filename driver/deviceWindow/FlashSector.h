// One cached sector of a flash window: the working copy that reads and writes see, and the
// device copy, what the flash is believed to hold. Offsets are relative to the sector.
#ifndef DEVICEWINDOW_FLASHSECTOR_H
#define DEVICEWINDOW_FLASHSECTOR_H

#include <stdint.h>

#include "deviceWindow/DeviceWindow.h"
#include "deviceWindow/FlashController.h"
#include "zqveld/quarks/status.h"

namespace devicewindow {

class FlashSector : public DeviceWindow {
public:
    // Loads the whole sector. When that fails the copies hold nothing of the flash: the owner
    // must discard the sector.
    FlashSector(uint64_t sectorOffset, FlashController& controller, nZQVELDS100::tStatus& status);
    ~FlashSector() override;

    void read(uint64_t offset, uint64_t size, uint8_t* buffer,
              nZQVELDS100::tStatus& status) override;
    void write(const uint8_t* buffer, uint64_t offset, uint64_t size,
               nZQVELDS100::tStatus& status) override;
    // Writes the whole sector when the range differs from the device copy, when forced, or when
    // an earlier write of the sector failed (the flash then holds neither copy).
    void flush(uint64_t offset, uint64_t size, bool force, nZQVELDS100::tStatus& status) override;
    void readFromDevice(uint64_t offset, uint64_t size, uint8_t* buffer,
                        nZQVELDS100::tStatus& status) override;
    void writeToDevice(const uint8_t* buffer, uint64_t offset, uint64_t size, bool force,
                       nZQVELDS100::tStatus& status) override;
    // Reads the whole sector again; only the range of the working copy takes the flash's bytes.
    // A failed read leaves both copies as they were.
    void refresh(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) override;
    uint64_t getSize() const override;
    void checkRange(uint64_t offset, uint64_t size, nZQVELDS100::tStatus& status) const override;

private:
    // The whole sector from the flash into a new buffer; null when the read failed.
    uint8_t* load(nZQVELDS100::tStatus& status);

    FlashController& controller_;
    uint64_t sectorOffset_;
    uint8_t* working_;
    uint8_t* device_;
    bool unwritten_; // the last write of the device copy failed
};

} // namespace devicewindow

#endif
