// The session's channel to a user-space socket: short datagrams on a port the client chose.
#ifndef ZQVELD_IONOTIFIER_H
#define ZQVELD_IONOTIFIER_H

#include <stddef.h>
#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

struct tIONotifierParams {
    uint64_t context; // echoed in every datagram
    uint32_t port;
};

// The datagram as the client receives it (little-endian).
struct tIONotifierMessage {
    static constexpr uint32_t kMaxPayload = 32;
    uint64_t context;
    uint32_t length; // 0 in the closing datagram
    uint8_t payload[kMaxPayload];
    uint8_t padding[4];
};
static_assert(sizeof(tIONotifierMessage) == 48, "notifier datagram");
static_assert(offsetof(tIONotifierMessage, payload) == 12, "notifier payload");

class tIONotifier {
public:
    enum : uint32_t {
        kMessageNotification = 1,
        kMessageClosed = 2,
    };

    tIONotifier();
    virtual void create(const tIONotifierParams& params, nZQVELDS100::tStatus& status);
    virtual void destroy();
    virtual ~tIONotifier();
    virtual void notify(const void* data, uint32_t length, nZQVELDS100::tStatus& status);

    bool isCreated() const { return socketBuffer_ != nullptr; }
    uint64_t context() const { return context_; }
    uint32_t port() const { return port_; }

private:
    uint64_t context_;
    void* socketBuffer_;
    uint32_t port_;
};

} // namespace nZQVELD000

#endif
