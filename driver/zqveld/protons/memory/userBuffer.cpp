/*
 * Gives bounded access to a range of the caller's memory. Every transfer first passes admits,
 * which checks it against the range and the address space, and then goes through read or write.
 * Clearing and probing are built from those two, so their copy failures carry the same recorded
 * places.
 */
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
    // Each comparison subtracts from a value already known to be large enough, so no sum can wrap.
    // With a size of 0x1000 and offset 0xF00, a count of 0x100 passes and 0x101 does not.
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

bool tUserBuffer::clear(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const
{
    static const uint8_t kZeros[4096] = {};
    if (!admits(offset, count, status)) {
        return false;
    }
    // Works in blocks of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808. After a
    // failed block the earlier ones stay cleared.
    for (uint64_t done = 0; done < count && status.isNotFatal();) {
        uint64_t chunk = count - done < sizeof(kZeros) ? count - done : sizeof(kZeros);
        write(offset + done, kZeros, chunk, status);
        done += chunk;
    }
    return status.isNotFatal();
}

bool tUserBuffer::isReadable(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const
{
    if (!admits(offset, count, status)) {
        return false;
    }
    uint64_t pageSize = nZQTOK100_getPageSize();
    if (pageSize == 0) {
        pageSize = 4096;
    }
    // One byte proves its page; the walk goes from page start to page start.
    uint64_t end = offset + count;
    for (uint64_t at = offset; at < end && status.isNotFatal();) {
        uint8_t byte = 0;
        read(at, &byte, 1, status);
        // Measured from the real address, as the buffer may start inside a page. With 4096-byte
        // pages, address 0x1F00 and 0x1200 bytes, the probes fall on 0x1F00, 0x2000 and 0x3000.
        uint64_t toNextPage = pageSize - (address_ + at) % pageSize;
        // Leaving here when the range ends within this page also keeps the next position from
        // wrapping.
        if (toNextPage >= end - at) {
            break;
        }
        at += toNextPage;
    }
    return status.isNotFatal();
}

} // namespace nZQVELD000
