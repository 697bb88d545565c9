// A bounded little-endian reader over a kernel copy of a user record. A read past the end records
// -52003; once the status holds an error every read yields 0 and does not advance.
#ifndef ZQKFP_DESERIALIZER_H
#define ZQKFP_DESERIALIZER_H

#include <stddef.h>
#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqkfp {

class Deserializer {
public:
    Deserializer(const uint8_t* data, uint64_t size) : current_(data), left_(size) {}

    uint8_t readU8(nZQVELDS100::tStatus& status) { return static_cast<uint8_t>(read(1, status)); }
    uint32_t readU32(nZQVELDS100::tStatus& status)
    {
        return static_cast<uint32_t>(read(4, status));
    }
    int32_t readI32(nZQVELDS100::tStatus& status) { return static_cast<int32_t>(readU32(status)); }

    uint64_t bytesLeft() const { return left_; }

private:
    uint64_t read(uint32_t width, nZQVELDS100::tStatus& status);

    const uint8_t* current_;
    uint64_t left_;
};

// Writing records back is not supported in this system.
class Serializer {
public:
    void refuse(nZQVELDS100::tStatus& status);
};

} // namespace zqkfp

#endif
