// One trigger synchroniser: its enable and two select bits in one register.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCHRONIZER_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_TRIGGERSYNCHRONIZER_H

#include <stdint.h>

#include "heronRegMaps/personality/BasicTriggerSyncRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class TriggerSynchronizer {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/syncPrimitives/TriggerSynchronizer";
    static constexpr uint64_t kBadCodeLine = 32;

    // The map is not owned.
    explicit TriggerSynchronizer(basictriggersyncregmap::tBasicTriggerSyncRegMap* map) : map_(map)
    {
    }
    TriggerSynchronizer(const TriggerSynchronizer&) = delete;
    TriggerSynchronizer& operator=(const TriggerSynchronizer&) = delete;

    // Bit 0, one flush.
    void setEnable(bool enable, nZQVELDS100::tStatus& status);
    // Bit 1 set for code 1 being 0, bit 2 likewise for code 2; one flush. A code other than 0
    // or 1 is refused (and counts as 0).
    void setSelectBits(uint8_t code1, uint8_t code2, nZQVELDS100::tStatus& status);

private:
    basictriggersyncregmap::tBasicTriggerSyncRegMap* map_;
};

} // namespace zqheronk

#endif
