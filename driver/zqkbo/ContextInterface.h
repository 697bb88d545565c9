// One component instance of the personality as the subsystem directory describes it: its place
// (register-port subsystem and base address), identity, versions and direct children.
#ifndef ZQKBO_CONTEXTINTERFACE_H
#define ZQKBO_CONTEXTINTERFACE_H

#include <stdint.h>

#include "zqregport/Instructions.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/status.h"

namespace zqkbo {

class ContextInterface;
using ContextList = nZQVELD000::tGrowableArray<ContextInterface*>;

// Codes of the directory and the contexts (32-bit patterns taken as signed values).
enum : int64_t {
    kCodeBadDirectorySignature = static_cast<int32_t>(0xBFFA8183),
    kCodeDirectoryLockTimedOut = static_cast<int32_t>(0xBFFA8184),
    kCodeNoSuchChild = static_cast<int32_t>(0xBFFA8185),
    kCodeComponentTooOld = static_cast<int32_t>(0xBFFA8186),
    kCodeSoftwareTooOld = static_cast<int32_t>(0xBFFA8187),
};

// Every operation does nothing (and returns 0 or null) when the status already holds an error.
class ContextInterface {
public:
    virtual ~ContextInterface() = default;

    virtual zqregport::ReadInstruction contextualizeRead(uint64_t offset,
                                                         nZQVELDS100::tStatus& status) const = 0;
    virtual zqregport::WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data,
                                                           nZQVELDS100::tStatus& status) const = 0;
    // UID | instance << 16 | version << 32 | oldest compatible version << 48.
    virtual uint64_t getInfo(nZQVELDS100::tStatus& status) const = 0;
    virtual void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* base,
                                       nZQVELDS100::tStatus& status) const = 0;
    // Compares the component's versions with the software's. With report, an incompatibility is
    // an error; without, only the flags tell (and both must be given).
    virtual void checkVersion(uint16_t softwareVersion, uint16_t softwareOldest, bool report,
                              bool* hardwareTooOld, bool* softwareTooOld,
                              nZQVELDS100::tStatus& status) const = 0;
    // The first direct child with that UID and instance (low 8 bits).
    virtual ContextInterface* findChild(uint16_t uid, uint8_t instance,
                                        nZQVELDS100::tStatus& status) const = 0;
    // Empties the list, then appends the direct children with that UID (or all), in order.
    virtual void getChildren(uint16_t uid, ContextList& children,
                             nZQVELDS100::tStatus& status) const = 0;
    virtual void getAllChildren(ContextList& children, nZQVELDS100::tStatus& status) const = 0;
};

} // namespace zqkbo

#endif
