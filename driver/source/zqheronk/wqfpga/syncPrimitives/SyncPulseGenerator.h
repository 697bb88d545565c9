// The sync-pulse generator: one self-clearing strobe that sends a sync pulse.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCPULSEGENERATOR_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_SYNCPULSEGENERATOR_H

#include "heronRegMaps/personality/BasicSyncPulseGenRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class SyncPulseGenerator {
public:
    // The map is not owned.
    explicit SyncPulseGenerator(basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap* map) : map_(map)
    {
    }
    SyncPulseGenerator(const SyncPulseGenerator&) = delete;
    SyncPulseGenerator& operator=(const SyncPulseGenerator&) = delete;

    // Written on every call: the strobe drops from the shadow after each write.
    void sendPulse(nZQVELDS100::tStatus& status)
    {
        map_->syncPulse.writeSyncPulse(true, status, false);
    }

private:
    basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap* map_;
};

} // namespace zqheronk

#endif
