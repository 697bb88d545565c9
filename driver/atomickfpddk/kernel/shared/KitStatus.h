// Codes that several parts of the kit record.
#ifndef ZQKFP_KIT_STATUS_H
#define ZQKFP_KIT_STATUS_H

#include <stdint.h>

namespace zqkfp {

// An operation this system does not support (flash, peer-to-peer links, unknown client
// functions).
constexpr int64_t kStatusKitNotSupported = -63193;

} // namespace zqkfp

#endif
