// Proof, after a bitstream download, that the new bitstream's Pipit block answers.
#ifndef ZQHERONK_HERONPRIMITIVES_PIPITPRIMITIVE_H
#define ZQHERONK_HERONPRIMITIVES_PIPITPRIMITIVE_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

class PipitPrimitive {
public:
    static constexpr uint64_t kSignatureOffset = 0x40000;
    static constexpr uint32_t kSignature = 0x3D5E9A00;

    // wholeBar: the address of the whole-BAR window's kernel address.
    explicit PipitPrimitive(const uint64_t* wholeBar) : wholeBar_(wholeBar) {}

    void checkSignature(nZQVELDS100::tStatus& status);

private:
    const uint64_t* wholeBar_; // not owned
};

} // namespace zqheronk

#endif
