// The ioctl callback: the two notifier codes, and the request header of every other code.
#include "zqveld/quarks/ioControl.h"

#include "tok.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/ioNotifier.h"
#include "zqveld/quarks/userBuffer.h"

namespace nZQVELD000 {

// Wraps the caller's two ranges as user buffers that share one status, so a problem recorded while
// building either is visible to the device's handler.
uint64_t tDeviceInterface::decodeIOControl(const tEventDescriptor& descriptor, uint32_t code,
                                           uint64_t inputAddress, uint32_t inputSize,
                                           uint64_t outputAddress, uint32_t outputSize,
                                           nZQVELDS100::tStatus& status)
{
    tUserBuffer input(descriptor, inputAddress, inputSize, status);
    tUserBuffer output(descriptor, outputAddress, outputSize, status);
    return device_->ioControl(descriptor, code, input, output, status);
}

// Two notifier codes are served directly, each with its own reading of the argument; for every
// other code the argument is the address of a tIOControlHeader in the caller's memory. Internal
// statuses are turned into TOK codes on the way out.
int32_t driverIOControl(void* sessionContext, uint32_t code, uint64_t argument)
{
    auto* session = static_cast<tSession*>(sessionContext);
    if (session == nullptr) {
        return nZQVELDS100::toTOKCode(kStatusNotSupported);
    }
    tDeviceInterface* deviceInterface = session->deviceInterface();
    tDeviceCore* device = deviceInterface->device();
    tEventDescriptor caller{session};

    if (code == kIOControlDestroyNotifier) {
        // The argument is the notifier kind itself, not a pointer.
        device->destroyIONotifier(caller, static_cast<uint32_t>(argument));
        return 0;
    }
    if (code == kIOControlCreateNotifier) {
        nZQVELDS100::tStatus status;
        // Zeroed because createIONotifier is called even after a failed copy; the failure travels
        // in the status, and the fields it is given are then not uninitialised.
        tIONotifierCreateRecord record{};
        int32_t copied =
            nZQTOK100_replicateInboundIOControlBuffer(&record, argument, sizeof(record));
        ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(copied));
        tIONotifierParams params{record.context, record.port};
        device->createIONotifier(caller, record.kind, params, status);
        return nZQVELDS100::toTOKCode(status.code);
    }

    tIOControlHeader header;
    int32_t copied = nZQTOK100_replicateInboundIOControlBuffer(&header, argument, sizeof(header));
    // The copy's result is a TOK code already, so it is returned untranslated.
    if (copied < 0) {
        return copied;
    }
    // The header came from the caller, result field included, so the old value is discarded first.
    header.result = 0;
    nZQVELDS100::tStatus status;
    uint64_t result =
        deviceInterface->decodeIOControl(caller, code, header.inputAddress, header.inputSize,
                                         header.outputAddress, header.outputSize, status);
    // Only the low 32 bits are kept: 0x100000002 becomes 2.
    header.result = static_cast<int32_t>(static_cast<uint32_t>(result));
    if (header.result != 0) {
        // Just the result field is written, at its offset inside the caller's header, so the
        // addresses and sizes there stay as they were. A zero result writes nothing.
        nZQTOK100_replicateOutboundIOControlBuffer(argument + offsetof(tIOControlHeader, result),
                                                   &header.result, sizeof(header.result));
    }
    return nZQVELDS100::toTOKCode(status.code);
}

} // namespace nZQVELD000

// Any copy failure becomes kStatusInvalidArgument, unlike tUserBuffer::write, which keeps the
// translated TOK code. No range is checked here, so the size must already suit the destination.
void nZQVELD200_copyIoctlOutBufferForCodegen(uint64_t userDestination, const void* source,
                                             uint32_t size, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (nZQTOK100_replicateOutboundIOControlBuffer(userDestination, source, size) != 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }
}
