/*
 * Reads one word through the whole-BAR window and reports -52006 when it differs from the expected
 * signature.
 */
#include "source/zqheronk/heronPrimitives/PipitPrimitive.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "tok.h"

namespace zqheronk {

namespace {

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/PipitPrimitive";

} // namespace

void PipitPrimitive::checkSignature(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // wholeBar_ points at the word holding the kernel address, so the base is fetched again at
    // each check.
    auto address = static_cast<uintptr_t>(*wholeBar_ + kSignatureOffset);
    uint32_t signature = nZQTOK100_memoryRead32(reinterpret_cast<const volatile void*>(address));
    if (signature != kSignature) {
        reportAt(status, nZQVELD000::kStatusNotPresent, kSourceFile, 29);
    }
}

} // namespace zqheronk
