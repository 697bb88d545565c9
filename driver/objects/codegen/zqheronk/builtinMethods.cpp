// The methods without a device body: the debug print threshold and the two EEPROM debug methods
// the device refuses (the EEPROM is reached through its memory window).
#include "objects/codegen/zqheronk/heronMethods.h"
#include "zqveld/quarks/debug.h"

namespace zqheronk {
namespace methods {

using nZQVELDS100::tStatus;

// No guard, no lock and no check: a reader of the threshold sees the old or the new level.
void builtin_setTraceLevel(const nZQVELD000::tEventDescriptor&, const setTraceLevel_Input& input,
                           setTraceLevel_Output&, tStatus&)
{
    zqxdbg_setThreshold(static_cast<int32_t>(input.printLevel));
}

void builtin_debugReadEeprom(const nZQVELD000::tEventDescriptor&, const debugReadEeprom_Input&,
                             debugReadEeprom_Output&, tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
}

void builtin_debugWriteEeprom(const nZQVELD000::tEventDescriptor&, const debugWriteEeprom_Input&,
                              debugWriteEeprom_Output&, tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
}

} // namespace methods
} // namespace zqheronk
