// The module's two nonvolatile memories as raw memory windows reached by name: "calFlash", the
// calibration flash, open to every caller, and "eepromWindow", the EEPROM, for root only. Owns the
// windows and the hardware adapters under them.
#ifndef ZQHERONK_HERONNONVOLATILEMEMORY_H
#define ZQHERONK_HERONNONVOLATILEMEMORY_H

#include <stdint.h>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "deviceWindow/DeviceWindowDispatcher.h"
#include "deviceWindow/FlashWindow.h"
#include "deviceWindow/MemoryWindow.h"
#include "source/zqheronk/nonvolatileMemory/HeronEepromMemoryAccessor.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashController.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashRegisters.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronNonvolatileMemory : public devicewindow::DeviceWindowDispatcher {
public:
    static constexpr const char kFlashWindowName[] = "calFlash";
    static constexpr const char kEepromWindowName[] = "eepromWindow";

    // The flash registers and the whole-BAR mapping stay their owner's.
    HeronNonvolatileMemory(HeronFlashRegisters* flashRegisters,
                           const zqkfp::MappedAddress* wholeBar, nZQVELDS100::tStatus& status);
    // Unflushed changes in the windows' caches are dropped.
    ~HeronNonvolatileMemory() override;

    // The registry's lookup (the window found, null when none), refusing the EEPROM window to a
    // caller who is not root (-52026): the window out-pointer is then left as it was.
    void getRegistration(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                         devicewindow::DeviceWindow** windowOut, nZQVELDS100::tStatus& status,
                         nZQVELD000::tMutex** lockOut) override;

private:
    HeronFlashController flashController_;
    devicewindow::FlashWindow flashWindow_;
    HeronEepromMemoryAccessor eepromAccessor_;
    devicewindow::MemoryWindow eepromWindow_;
};

} // namespace zqheronk

#endif
