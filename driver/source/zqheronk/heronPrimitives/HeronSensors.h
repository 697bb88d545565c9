// The readings of the FPGA's I2C sensor engine: five temperatures and the power of three supply
// rails, each as a value and a divisor (the reading is value / divisor).
#ifndef ZQHERONK_HERONPRIMITIVES_HERONSENSORS_H
#define ZQHERONK_HERONPRIMITIVES_HERONSENSORS_H

#include <stdint.h>

#include "heronRegMaps/board/HeronRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronTempSensors {
public:
    static constexpr uint8_t kSensors = 5; // 0 FpgaDx, 1 Dram, 2 CalCircuit, 3 Afe, 4 Board
    static constexpr uint32_t kDivisor = 32;

    explicit HeronTempSensors(heronRegMaps::tHeronRegMap* map) : map_(map) {}

    void setRegMap(heronRegMaps::tHeronRegMap* map) { map_ = map; }
    // The engine must have its temperature sensors configured.
    void initialize(nZQVELDS100::tStatus& status);
    // sensor below kSensors; the outputs are written only when the read succeeded.
    void read(uint8_t sensor, uint32_t& value, uint32_t& divisor, nZQVELDS100::tStatus& status);

private:
    heronRegMaps::tHeronRegMap* map_; // not owned
};

class HeronPowerSensor {
public:
    static constexpr uint32_t kRails = 3; // 0 12V, 1 3V3, 2 VccInt
    static constexpr uint32_t kDivisor = 1000;

    // The scale is the rail's from the start, so a read before initialize is defined.
    HeronPowerSensor(heronRegMaps::tHeronRegMap* map, uint32_t rail);

    void setRegMap(heronRegMaps::tHeronRegMap* map) { map_ = map; }
    // The engine must have the power sensors configured and report no I2C error.
    void initialize(nZQVELDS100::tStatus& status);
    // The rail's power register times the scale; after a failed read, of the cached copy.
    uint32_t read(nZQVELDS100::tStatus& status);

private:
    heronRegMaps::tHeronRegMap* map_; // not owned
    uint32_t rail_;
    uint32_t scale_;
};

} // namespace zqheronk

#endif
