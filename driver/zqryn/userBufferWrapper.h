// A user buffer as the routing sessions see it: read, written and sized, nothing more; the
// session compares every count it is given with the size before it reads or writes.
#ifndef ZQRYN_USERBUFFERWRAPPER_H
#define ZQRYN_USERBUFFERWRAPPER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqryn {

class VELDUserBufferWrapper {
public:
    explicit VELDUserBufferWrapper(const nZQVELD000::tUserBuffer& buffer) : buffer_(&buffer) {}
    virtual ~VELDUserBufferWrapper() = default;

    virtual void readFromBuffer(uint64_t offset, void* destination, uint64_t bytes,
                                nZQVELDS100::tStatus& status) const;
    virtual void writeToBuffer(uint64_t offset, const void* source, uint64_t bytes,
                               nZQVELDS100::tStatus& status) const;
    virtual uint64_t getSize() const;

private:
    const nZQVELD000::tUserBuffer* buffer_;
};

} // namespace zqryn

#endif
