// How a getter hands out a control the personality may not have.
#ifndef ZQHERONK_WQFPGA_OPTIONALCONTROL_H
#define ZQHERONK_WQFPGA_OPTIONALCONTROL_H

#include <stdint.h>

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// None once the status holds an error; otherwise the control, or none with -52006 at the
// getter's source and line.
template <typename tControl>
tControl* handOutControl(tControl* control, const char* sourceFile, uint64_t line,
                         nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (control == nullptr) {
        reportAt(status, nZQVELD000::kStatusNotPresent, sourceFile, line);
    }
    return control;
}

} // namespace zqheronk

#endif
