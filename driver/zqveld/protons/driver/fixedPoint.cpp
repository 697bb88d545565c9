/*
 * Compares two interface versions, each with the oldest version it accepts, and records flags plus
 * a single result code.
 */
#include "zqveld/quarks/fixedPoint.h"

namespace nZQVELD000 {

void checkInterfaceVersion(tVersionCheckResult& result, uint32_t ownVersion, uint32_t ownOldest,
                           uint32_t peerVersion, uint32_t peerOldest, uint32_t codeTooOld,
                           uint32_t codeTooNew, uint32_t codeOwnInconsistent,
                           uint32_t codePeerInconsistent)
{
    result.tooOld_ = 0;
    result.tooNew_ = 0;
    result.code_ = 0;
    // With own oldest 3 and a peer at 2, the peer is too old. The flag is set even when no code
    // was given.
    if (peerVersion < ownOldest) {
        result.tooOld_ = 1;
        if (codeTooOld != 0) {
            result.code_ = codeTooOld;
        }
    }
    if (ownVersion < peerOldest) {
        result.tooNew_ = 1;
        if (codeTooNew != 0) {
            result.code_ = codeTooNew;
        }
    }
    // A side that contradicts itself wins over an incompatibility.
    if (peerVersion < peerOldest && codePeerInconsistent != 0) {
        result.code_ = codePeerInconsistent;
    }
    // Checked last, so an inconsistency on the own side replaces any earlier code; the flags stay
    // as they were.
    if (ownOldest > ownVersion && codeOwnInconsistent != 0) {
        result.code_ = codeOwnInconsistent;
    }
}

} // namespace nZQVELD000
