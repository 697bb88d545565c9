#include "zqveld/quarks/userBuffer.h"

#include "tok.h"

namespace nZQVELD000 {

namespace {

constexpr char kSource[] = "zqveld/protons/memory/linux-2.4K/tUserBuffer";
constexpr nZQVELDS100::tSourcePlace kReadRefused{kSource, 44};
constexpr nZQVELDS100::tSourcePlace kWriteRefused{kSource, 57};

} // namespace

// TOK copies at most 32 bits' worth at once; a larger count would be cut short silently.
bool tUserBuffer::admits(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return false;
    }
    if (count > UINT32_MAX || offset > size_ || count > size_ - offset ||
        offset > UINT64_MAX - address_ || count > UINT64_MAX - address_ - offset) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return false;
    }
    return true;
}

void tUserBuffer::read(uint64_t offset, void* destination, uint64_t count,
                       nZQVELDS100::tStatus& status) const
{
    if (admits(offset, count, status)) {
        int32_t result = nZQTOK100_replicateInboundIOControlBuffer(destination, address_ + offset,
                                                                   static_cast<uint32_t>(count));
        ZQ_SET_CODE_AT(status, nZQVELDS100::fromTOKCode(result), kReadRefused);
    }
}

void tUserBuffer::write(uint64_t offset, const void* source, uint64_t count,
                        nZQVELDS100::tStatus& status) const
{
    if (admits(offset, count, status)) {
        int32_t result = nZQTOK100_replicateOutboundIOControlBuffer(address_ + offset, source,
                                                                    static_cast<uint32_t>(count));
        ZQ_SET_CODE_AT(status, nZQVELDS100::fromTOKCode(result), kWriteRefused);
    }
}

} // namespace nZQVELD000
