// The one implementation of a context; the subsystem map builds them and owns them.
#ifndef ZQKBO_CONTEXT_H
#define ZQKBO_CONTEXT_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"

namespace zqkbo {

// Holds plain values that are read through const methods; there are no setters, so the fields are
// filled in directly by the friend class.
class Context final : public ContextInterface {
public:
    // A fresh context has zero fields and no children, and can be destroyed as it is.
    Context() = default;
    ~Context() override;
    // A copy would share children_, and both destructors would free it.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    zqregport::ReadInstruction contextualizeRead(uint64_t offset,
                                                 nZQVELDS100::tStatus& status) const override;
    zqregport::WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data,
                                                   nZQVELDS100::tStatus& status) const override;
    uint64_t getInfo(nZQVELDS100::tStatus& status) const override;
    void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* base,
                               nZQVELDS100::tStatus& status) const override;
    void checkVersion(uint16_t softwareVersion, uint16_t softwareOldest, bool report,
                      bool* hardwareTooOld, bool* softwareTooOld,
                      nZQVELDS100::tStatus& status) const override;
    ContextInterface* findChild(uint16_t uid, uint8_t instance,
                                nZQVELDS100::tStatus& status) const override;
    void getChildren(uint16_t uid, ContextList& children,
                     nZQVELDS100::tStatus& status) const override;
    void getAllChildren(ContextList& children, nZQVELDS100::tStatus& status) const override;

private:
    friend class SubsystemMap;

    uint8_t subsystem_ = 0;
    // Added to each offset to form the register address.
    uint64_t base_ = 0;
    uint16_t uid_ = 0;
    // Kept and reported with 16 bits, although findChild compares only the low 8.
    uint16_t instance_ = 0;
    uint16_t version_ = 0;
    uint16_t oldest_ = 0;
    Context** children_ = nullptr; // owned array; the children belong to the map
    // Must match the filled length of children_: the lookups dereference every entry below it
    // without a null check.
    uint64_t childCount_ = 0;
};

} // namespace zqkbo

#endif
