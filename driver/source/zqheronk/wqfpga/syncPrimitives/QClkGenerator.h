// The QClk generator: enable, reset, the two divisors and their coarse adjustment.
#ifndef ZQHERONK_WQFPGA_SYNCPRIMITIVES_QCLKGENERATOR_H
#define ZQHERONK_WQFPGA_SYNCPRIMITIVES_QCLKGENERATOR_H

#include <stdint.h>

#include "heronRegMaps/personality/BasicQClkGenRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class QClkGenerator {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/syncPrimitives/QClkGenerator";
    static constexpr uint64_t kNegativeTimeoutLine = 45;

    // The map is not owned.
    explicit QClkGenerator(basicqclkgenregmap::tBasicQClkGenRegMap* map) : map_(map) {}
    QClkGenerator(const QClkGenerator&) = delete;
    QClkGenerator& operator=(const QClkGenerator&) = delete;

    void setEnable(bool enable, nZQVELDS100::tStatus& status);
    // The reset strobe.
    void reset(nZQVELDS100::tStatus& status);
    // Both divisors in one 64-bit write: first in bits 63:32, second in 31:0.
    void setDivisors(uint32_t first, uint32_t second, nZQVELDS100::tStatus& status);
    // From the shadow; nothing is read.
    void getDivisors(uint32_t& first, uint32_t& second, nZQVELDS100::tStatus& status) const;
    // Writes the adjustment, starts it and polls, with interruptible pauses, until the hardware
    // reports it done or the time-out (seconds, clamped to 2147483) has passed (-52007), or a
    // signal to the caller ends the wait (-52025). 0 changes nothing; a negative time-out is
    // refused.
    void adjustDivisors(int32_t adjustment, int32_t timeoutSeconds, nZQVELDS100::tStatus& status);

private:
    basicqclkgenregmap::tBasicQClkGenRegMap* map_;
};

} // namespace zqheronk

#endif
