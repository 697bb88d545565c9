/*
 * Writes routes into a PXI trigger matrix once the component and the matrix have passed their
 * checks. Construction and setMatrixDefinition leave their errors in sticky_, and writeRoute
 * merges that into the caller's status, so a failed check blocks later routes. A definition must
 * be set before the first route. Trigger and star lines are compared with their current word and
 * may need two writes, while other terminals are written directly.
 */
#include "zqpxiroutingmatrix/PxiTriggerRoutingHost.h"

#include "zqveld/quarks/fixedPoint.h"

namespace zqpxiroutingmatrix {

namespace {

constexpr char kSourceFile[] = "zqpxiroutingmatrix/PxiTriggerRoutingHost";

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

} // namespace

// An error found by discover() lands in sticky_, not in status, so the caller meets it at
// writeRoute. map_ works through this object's own accessor_.
PxiTriggerRoutingHost::PxiTriggerRoutingHost(zqregport::RegisterPort& port,
                                             zqkbo::ContextInterface& context, bool cache,
                                             nZQVELDS100::tStatus& status)
    : context_(context), accessor_(&port, &context, true), map_(&accessor_), cache_(cache)
{
    if (status.isNotFatal()) {
        discover();
    }
}

void PxiTriggerRoutingHost::discover()
{
    uint64_t info = context_.getInfo(sticky_);
    if (sticky_.isNotFatal() && (info & 0xFFFF) != kUid) {
        record(sticky_, nZQVELD000::kStatusUnrecognised, __LINE__);
    }
    if (sticky_.isFatal()) {
        return;
    }
    // Bits 32 to 47 hold the version and bits 48 to 63 the oldest: an upper half of 0x00030004
    // gives version_ 4 and oldest_ 3.
    version_ = static_cast<uint32_t>((info >> 32) & 0xFFFF);
    oldest_ = static_cast<uint32_t>(info >> 48);
    bool hardwareTooOld = false;
    bool softwareTooOld = false;
    context_.checkVersion(4, 3, false, &hardwareTooOld, &softwareTooOld, sticky_);
    if (hardwareTooOld) {
        record(sticky_, kCodeComponentTooOld, __LINE__);
    } else if (softwareTooOld) {
        record(sticky_, kCodeSoftwareTooOld, __LINE__);
    }
    counts_[0] = map_.lineCount0.readCount(sticky_);
    counts_[1] = map_.lineCount1.readCount(sticky_);
    counts_[2] = map_.lineCount2.readCount(sticky_);
    // Below version 4 these registers stay unread, and setMatrixDefinition then compares against
    // the fields' initial values.
    if (version_ > 3) {
        counts_[3] = map_.lineCount3.readCount(sticky_);
        matrixVersion_ = map_.matrixVersion.readVersion(sticky_);
        matrixOldest_ = map_.matrixOldestCompatibleVersion.readVersion(sticky_);
        matrixId_ = map_.matrixId.readId(sticky_);
    }
    // Counts from a failed read mean nothing, so the limits are tested only when no error is held.
    if (sticky_.isNotFatal() &&
        (counts_[0] > 46 || counts_[1] > 32 || counts_[2] > 32 || counts_[3] > 32)) {
        record(sticky_, kCodeLineCount, __LINE__);
    }
}

void PxiTriggerRoutingHost::setMatrixDefinition(const MatrixDefinition& definition)
{
    // Stored even if a check below fails; the error in sticky_ is then what stops writeRoute.
    definition_ = definition;
    definitionSet_ = true;
    if (sticky_.isFatal()) {
        return;
    }
    if (matrixId_ != definition.id) {
        record(sticky_, kCodeWrongMatrix, __LINE__);
        return;
    }
    nZQVELD000::tVersionCheckResult check;
    nZQVELD000::checkInterfaceVersion(
        check, definition.version, definition.oldest, matrixVersion_, matrixOldest_,
        static_cast<uint32_t>(kCodeMatrixTooOld), static_cast<uint32_t>(kCodeDefinitionTooOld),
        static_cast<uint32_t>(nZQVELD000::kStatusInvalidArgument),
        static_cast<uint32_t>(nZQVELD000::kStatusHardwareInconsistent));
    if (check.getStatus() != 0) {
        record(sticky_, check.getStatus(), __LINE__);
    }
}

void PxiTriggerRoutingHost::writeRoute(int32_t destination, int32_t value,
                                       nZQVELDS100::tStatus& status)
{
    nZQVELDS100::tStatus::merge(status, sticky_);
    if (status.isFatal()) {
        return;
    }
    if (!definitionSet_) {
        record(status, kCodeWrongMatrix, __LINE__);
        return;
    }
    if (destination < 0 || destination > kLastTerminal) {
        record(status, kCodeBadDestination, __LINE__);
        return;
    }
    auto offset = static_cast<uint32_t>(destination);
    auto wanted = static_cast<uint32_t>(value);
    uint32_t* cached = nullptr;
    bool line = false;
    uint32_t n = 0;
    if (destination >= kFirstTriggerLine && destination < kFirstTriggerLine + 2 * kLinesPerKind) {
        line = true;
        bool star = destination >= kFirstStarLine;
        // n counts from the first line of its kind, and its limit applies with cache_ off too.
        n = static_cast<uint32_t>(destination - (star ? kFirstStarLine : kFirstTriggerLine));
        // The caches, like the matrices, know 32 lines of each kind.
        if (n >= kCachedLines) {
            record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
            return;
        }
        cached = star ? &starCache_[n] : &triggerCache_[n];
    }
    if (!line) {
        accessor_.write32(offset, wanted, status);
    } else {
        // With cache_ on the register is not read, so the comparison relies on the word last
        // stored here.
        uint32_t current = cache_ ? *cached : accessor_.read32(offset, status);
        bool driveBefore = isDriveEnabled(current);
        bool driveAfter = isDriveEnabled(wanted);
        if (driveBefore == driveAfter) {
            if (wanted != current) {
                accessor_.write32(offset, wanted, status);
            }
        } else {
            // The line is never driven from the wrong source, not even for one write.
            uint32_t first = driveAfter ? getSource(wanted) : getSource(current);
            // Turning the drive on sends the new source first and then the full word; turning it
            // off sends the old source first and then the new word, so the source changes only
            // while the line is undriven.
            accessor_.write32(offset, first, status);
            accessor_.write32(offset, wanted, status);
        }
        // Updated only after success, so that a failed route is not later taken for one already in
        // place and skipped.
        if (cache_ && status.isNotFatal()) {
            *cached = wanted;
        }
    }
    map_.statusReg.refresh(status);
}

} // namespace zqpxiroutingmatrix
