/*
 * Gives register access by offset within one component. The context turns the offset into a
 * subsystem and address, and the port does the transfer with kTimeoutMs as its limit. The sized
 * methods all go through read or write and differ only in how they cut the value. context_ and
 * port_ are used without a null check, so both must be set before any access.
 */
#include "zqkbo/RegisterAccessor.h"

namespace zqkbo {

uint64_t RegisterAccessor::read(uint32_t offset, nZQVELDS100::tStatus& status)
{
    zqregport::ReadInstruction instruction = context_->contextualizeRead(offset, status);
    uint64_t data = 0;
    port_->read(instruction, data, status, kTimeoutMs);
    // A register may also hold 0, so only the status tells a failure.
    return status.isFatal() ? 0 : data;
}

uint8_t RegisterAccessor::read8(uint32_t offset, nZQVELDS100::tStatus& status)
{
    // Keeps the low 8 bits: 0x1234 gives 0x34.
    return static_cast<uint8_t>(read(offset, status));
}

uint16_t RegisterAccessor::read16(uint32_t offset, nZQVELDS100::tStatus& status)
{
    return static_cast<uint16_t>(read(offset, status));
}

uint32_t RegisterAccessor::read32(uint32_t offset, nZQVELDS100::tStatus& status)
{
    return static_cast<uint32_t>(read(offset, status));
}

uint64_t RegisterAccessor::read64(uint32_t offset, nZQVELDS100::tStatus& status)
{
    return read(offset, status);
}

void RegisterAccessor::write(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status)
{
    zqregport::WriteInstruction instruction = context_->contextualizeWrite(offset, value, status);
    port_->write(instruction, acknowledge_, status, kTimeoutMs);
}

void RegisterAccessor::write8(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status)
{
    // Higher bits are dropped without an error: 0x1FF is written as 0xFF.
    write(offset, value & 0xFFu, status);
}

void RegisterAccessor::write16(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status)
{
    write(offset, value & 0xFFFFu, status);
}

void RegisterAccessor::write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status)
{
    write(offset, value, status);
}

void RegisterAccessor::write64(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status)
{
    write(offset, value, status);
}

} // namespace zqkbo
