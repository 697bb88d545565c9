/*
 * Answers questions about one component from fields held in memory: where its registers are, what
 * it is, whether its version suits the software, and which children it has. The contextualize
 * methods only build instructions; carrying them out is left to the caller. The child lookups
 * identify each child through the packed word from getInfo, so its layout and their masks must
 * change together. Each operation first checks the status and leaves its outputs alone if an error
 * is already there.
 */
#include "zqkbo/Context.h"

#include "zqveld/quarks/fixedPoint.h"

namespace zqkbo {

namespace {

constexpr char kSourceFile[] = "Context";

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

} // namespace

// Frees the pointer array only, not the contexts it points to.
Context::~Context()
{
    delete[] children_;
}

// The offset is relative to base_ and is not range-checked. The {0, 0} returned on an error could
// also be a real place, so callers must go by the status.
zqregport::ReadInstruction Context::contextualizeRead(uint64_t offset,
                                                      nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return {0, 0};
    }
    return {subsystem_, base_ + offset};
}

zqregport::WriteInstruction Context::contextualizeWrite(uint64_t offset, uint64_t data,
                                                        nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return {0, 0, 0};
    }
    return {subsystem_, base_ + offset, data};
}

uint64_t Context::getInfo(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return 0;
    }
    // Each field is widened before its shift, since 32 and 48 are beyond a 16-bit field's promoted
    // type. UID 5, instance 2, version 3 and oldest 1 give 0x0001000300020005.
    return uint64_t{uid_} | uint64_t{instance_} << 16 | uint64_t{version_} << 32 |
           uint64_t{oldest_} << 48;
}

// Either pointer may be null when the caller wants only the other value.
void Context::getSubsystemAndOffset(uint8_t* subsystem, uint64_t* base,
                                    nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    if (subsystem != nullptr) {
        *subsystem = subsystem_;
    }
    if (base != nullptr) {
        *base = base_;
    }
}

void Context::checkVersion(uint16_t softwareVersion, uint16_t softwareOldest, bool report,
                           bool* hardwareTooOld, bool* softwareTooOld,
                           nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    // Without report the flags are the only result, so a missing one is an invalid argument.
    if (!report && (hardwareTooOld == nullptr || softwareTooOld == nullptr)) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    nZQVELD000::tVersionCheckResult check;
    // Without report both incompatibility codes are passed as 0, so that finding one does not
    // become an error.
    nZQVELD000::checkInterfaceVersion(check, softwareVersion, softwareOldest, version_, oldest_,
                                      report ? static_cast<uint32_t>(kCodeComponentTooOld) : 0,
                                      report ? static_cast<uint32_t>(kCodeSoftwareTooOld) : 0,
                                      static_cast<uint32_t>(nZQVELD000::kStatusInvalidArgument),
                                      static_cast<uint32_t>(nZQVELD000::kStatusUnrecognised));
    if (check.getStatus() != 0) {
        record(status, check.getStatus(), __LINE__);
    }
    // The flags are also set when a code was just recorded, so a reporting caller can still see
    // which side is too old. The early returns above leave them unwritten.
    if (hardwareTooOld != nullptr) {
        *hardwareTooOld = check.isTooOld();
    }
    if (softwareTooOld != nullptr) {
        *softwareTooOld = check.isTooNew();
    }
}

ContextInterface* Context::findChild(uint16_t uid, uint8_t instance,
                                     nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    for (uint64_t i = 0; i < childCount_; ++i) {
        uint64_t info = children_[i]->getInfo(status);
        // Only the low 8 bits of the 16-bit instance are compared, so instance 0x101 also matches
        // 1; the first match in array order wins.
        if ((info & 0xFFFF) == uid && ((info >> 16) & 0xFF) == instance) {
            return children_[i];
        }
    }
    record(status, kCodeNoSuchChild, __LINE__);
    return nullptr;
}

void Context::getChildren(uint16_t uid, ContextList& children, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    children.clear();
    // The loop stops once an append fails, leaving the list with the children added so far.
    // Callers must check the status before treating it as complete.
    for (uint64_t i = 0; i < childCount_ && status.isNotFatal(); ++i) {
        if ((children_[i]->getInfo(status) & 0xFFFF) == uid) {
            children.append(children_[i], status);
        }
    }
}

void Context::getAllChildren(ContextList& children, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    children.clear();
    for (uint64_t i = 0; i < childCount_ && status.isNotFatal(); ++i) {
        children.append(children_[i], status);
    }
}

} // namespace zqkbo
