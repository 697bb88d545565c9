/*
 * Sends fixed-size messages to a listener's port over a kernel socket. The buffer made by create
 * is held back for the closing message, so destroy needs no allocation, while each notification
 * allocates its own. Ownership follows the send result: zero hands the buffer to TOK, anything
 * else leaves it to be released here.
 */
#include "zqveld/quarks/ioNotifier.h"

#include "tok.h"

namespace nZQVELD000 {

namespace {

void fill(tIONotifierMessage& message, uint64_t context, const void* data, uint32_t length)
{
    // The whole structure is sent whatever the payload length, so unused payload and padding are
    // cleared to keep stack contents out of the message. With length 0 the data pointer may be
    // null.
    nZQTOK240_memSet(&message, 0, sizeof(message));
    message.context = context;
    message.length = length;
    if (length != 0) {
        nZQTOK180_memCpy(message.payload, data, length);
    }
}

} // namespace

tIONotifier::tIONotifier() : context_(0), socketBuffer_(nullptr), port_(0) {}

tIONotifier::~tIONotifier()
{
    destroy();
}

void tIONotifier::create(const tIONotifierParams& params, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A repeated create replaces the earlier channel; its buffer is given back first.
    if (socketBuffer_ != nullptr) {
        nZQTOK250_releaseKernelSocketBuffer(socketBuffer_);
        socketBuffer_ = nullptr;
    }
    // If this fails the pointer stays null and destroy has nothing to send; context and port keep
    // their earlier values.
    socketBuffer_ = nZQTOK250_createKernelSocketBuffer(sizeof(tIONotifierMessage));
    if (socketBuffer_ == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    context_ = params.context;
    port_ = params.port;
}

void tIONotifier::destroy()
{
    // A null buffer means never created or already closed, so the destructor may follow an
    // explicit destroy.
    if (socketBuffer_ == nullptr) {
        return;
    }
    tIONotifierMessage message;
    fill(message, context_, nullptr, 0);
    int32_t result =
        nZQTOK250_kernelSocketSend(socketBuffer_, port_, kMessageClosed, &message, sizeof(message));
    // TOK keeps a buffer only when the send succeeded.
    if (result != 0) {
        nZQTOK250_releaseKernelSocketBuffer(socketBuffer_);
    }
    socketBuffer_ = nullptr;
    port_ = 0;
}

void tIONotifier::notify(const void* data, uint32_t length, nZQVELDS100::tStatus& status)
{
    // The length is checked before fill, which copies into the fixed payload without a bound of
    // its own.
    if (length > tIONotifierMessage::kMaxPayload) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    if (status.isFatal()) {
        return;
    }
    // Each notification has a buffer of its own, so two may be sent at once.
    void* buffer = nZQTOK250_createKernelSocketBuffer(sizeof(tIONotifierMessage));
    if (buffer == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    tIONotifierMessage message;
    fill(message, context_, data, length);
    int32_t result =
        nZQTOK250_kernelSocketSend(buffer, port_, kMessageNotification, &message, sizeof(message));
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(result));
    if (result != 0) {
        nZQTOK250_releaseKernelSocketBuffer(buffer);
    }
}

} // namespace nZQVELD000
