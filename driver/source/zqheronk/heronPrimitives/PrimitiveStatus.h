// Status codes of the hardware primitives, and how they report one: with the component name, the
// primitive's source name and a line of its own, so a failure names the step that failed.
#ifndef ZQHERONK_HERONPRIMITIVES_PRIMITIVESTATUS_H
#define ZQHERONK_HERONPRIMITIVES_PRIMITIVESTATUS_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

// Codes are 32-bit patterns, sign-extended.
constexpr int64_t kStatusNeedsNewerDriver = static_cast<int32_t>(0xBFFA9025u);
constexpr int64_t kStatusOlderThanSupported = static_cast<int32_t>(0xBFFA9023u);
constexpr int64_t kStatusBoardFault = static_cast<int32_t>(0xBFFA9177u);

inline void reportAt(nZQVELDS100::tStatus& status, int64_t code, const char* sourceFile,
                     uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, sourceFile, line);
}

} // namespace zqheronk

#endif
