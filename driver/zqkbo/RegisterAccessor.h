// One component's registers by component-relative offset: each access is one register-port
// instruction at the context's subsystem and base + offset. Register maps of the personality's
// components reach their hardware through it.
#ifndef ZQKBO_REGISTERACCESSOR_H
#define ZQKBO_REGISTERACCESSOR_H

#include <stdint.h>

#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqkbo/ContextInterface.h"
#include "zqregport/RegisterPort.h"

namespace zqkbo {

class RegisterAccessor final : public bex::tRegisterAccessor {
public:
    static constexpr int32_t kTimeoutMs = 1000;

    // Neither is owned. Writes wait for completion only while the acknowledge flag is set.
    RegisterAccessor(zqregport::RegisterPort* port, ContextInterface* context, bool acknowledge)
        : port_(port), context_(context), defaultAcknowledge_(acknowledge),
          acknowledge_(acknowledge)
    {
    }
    ~RegisterAccessor() = default;
    RegisterAccessor(const RegisterAccessor&) = delete;
    RegisterAccessor& operator=(const RegisterAccessor&) = delete;

    // 0 when the read did not happen or failed.
    uint64_t read(uint32_t offset, nZQVELDS100::tStatus& status);
    uint8_t read8(uint32_t offset, nZQVELDS100::tStatus& status);
    uint16_t read16(uint32_t offset, nZQVELDS100::tStatus& status);
    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) override;
    void write(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status);
    // Only the low 8 (16) bits of the value are written, zero-extended.
    void write8(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status);
    void write16(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status);
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) override;
    // The 64-bit registers of a map.
    uint64_t read64(uint32_t offset, nZQVELDS100::tStatus& status) override;
    void write64(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status) override;

    void setAck(bool acknowledge) { acknowledge_ = acknowledge; }
    bool restoreAck()
    {
        acknowledge_ = defaultAcknowledge_;
        return acknowledge_;
    }

    ContextInterface* context() const { return context_; }

private:
    zqregport::RegisterPort* port_;
    ContextInterface* context_;
    bool defaultAcknowledge_;
    bool acknowledge_;
};

} // namespace zqkbo

#endif
