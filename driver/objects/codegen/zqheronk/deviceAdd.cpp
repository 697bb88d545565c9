#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// No device type is built into the driver yet: every add is refused as not supported.
int32_t deviceAdd(const void*, uint64_t, uint64_t* deviceContext)
{
    if (deviceContext != nullptr) {
        *deviceContext = 0;
    }
    return nZQVELDS100::toTOKCode(nZQVELD000::kStatusNotSupported);
}

} // namespace zqheronk
