// User memory that a request points to, copied from and to through TOK's checked copies.
#ifndef ZQVELD_USERBUFFER_H
#define ZQVELD_USERBUFFER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

struct tEventDescriptor;

class tUserBuffer {
public:
    // Only records the range: every access checks it.
    tUserBuffer(const tEventDescriptor&, uint64_t address, uint64_t size, nZQVELDS100::tStatus&)
        : address_(address), size_(size)
    {
    }

    // offset + count must lie within the buffer and count within 32 bits (-52005 otherwise).
    void read(uint64_t offset, void* destination, uint64_t count,
              nZQVELDS100::tStatus& status) const;
    void write(uint64_t offset, const void* source, uint64_t count,
               nZQVELDS100::tStatus& status) const;

    uint64_t address() const { return address_; }
    uint64_t size() const { return size_; }
    // Whether read or write would accept the range (-52005 recorded when not).
    bool admits(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const;
    // Writes zeros over the range: before anything is allocated or read for a copy out, it
    // proves that the caller can take the data, and a call that fails later leaves zeros there.
    bool clear(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const;
    // Whether every page of the range can be read now, before anything is allocated for it: one
    // byte of each page is copied in (the copy's code recorded when one cannot be).
    bool isReadable(uint64_t offset, uint64_t count, nZQVELDS100::tStatus& status) const;

private:
    uint64_t address_;
    uint64_t size_;
};

} // namespace nZQVELD000

#endif
