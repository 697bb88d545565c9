// The method dispatcher and the framing every method's records get: exact sizes, the caller's
// status in, the resulting status out, the root check inside the guard.
#include "objects/codegen/zqheronk/heronInterface.h"

#include "tok.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/ioControl.h"

namespace zqheronk {

using nZQVELDS100::tStatus;
using namespace methods;

namespace {

// The root check and the body, as the guard runs them.
class tMethodCall : public tMethodGuard::tGuardedCall {
public:
    tMethodCall(tMethodBodies& bodies, uint32_t index, const nZQVELD000::tEventDescriptor& caller,
                const void* input, void* output)
        : bodies_(bodies), index_(index), caller_(caller), input_(input), output_(output)
    {
    }

    void run(tStatus& status) override
    {
        // A guard that recorded a refusal, or a caller's record that arrived with an error, stops
        // here. The first error therefore stands and is not replaced by kStatusNotRoot.
        if (status.isFatal()) {
            return;
        }
        if ((kMethodTable[index_].flags & kMethodRootOnly) != 0 &&
            nZQTOK230_getCurrentEffectiveUserID() != 0) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusNotRoot);
            return;
        }
        kMethodInvokers[index_](bodies_, caller_, input_, output_, status);
    }

private:
    // References and pointers are borrowed for one call: input and output are buffers on the stack
    // of frame, so a guard must not keep the call object after it returns.
    tMethodBodies& bodies_;
    uint32_t index_;
    const nZQVELD000::tEventDescriptor& caller_;
    const void* input_;
    void* output_;
};

int32_t readStatus(const uint8_t* record, int32_t offset)
{
    // Copied bytewise, so the offset in the record needs no alignment.
    int32_t value;
    __builtin_memcpy(&value, record + offset, sizeof(value));
    return value;
}

} // namespace

void setStatusFromKernelCode(int32_t tokCode, tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELDS100::fromTOKCode(tokCode));
}

void tMethodBodies::unbound(const nZQVELD000::tEventDescriptor&, uint32_t, tStatus& status)
{
    ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
}

tInterfaceTemplate_heron::tInterfaceTemplate_heron(nZQVELD000::tDeviceCore* device,
                                                   tMethodBodies& bodies, tMethodGuard& guard,
                                                   const char* name,
                                                   nZQVELD000::tProperty** properties)
    : tDeviceInterface(device, name, properties), bodies_(bodies), guard_(guard)
{
}

int32_t tInterfaceTemplate_heron::find(uint32_t code)
{
    // The family by bits 15..8, the method in it by bits 7..0; the rest of the code (direction
    // and header size) must match the table's code too.
    uint8_t slot = kFamilySlot[(code >> 8) & 0xFF];
    // Tested before slot is used as an index, since kNoFamily has no row in kMethodIndex.
    if (slot == kNoFamily) {
        return -1;
    }
    int32_t index = kMethodIndex[slot][code & 0xFF];
    // The sign is tested first so that a negative index never reaches the table. A code that
    // agrees in its low 16 bits but has another size or direction gives -1.
    return index >= 0 && kMethodTable[index].code == code ? index : -1;
}

uint64_t tInterfaceTemplate_heron::decodeIOControl(const nZQVELD000::tEventDescriptor& caller,
                                                   uint32_t code, uint64_t inputAddress,
                                                   uint32_t inputSize, uint64_t outputAddress,
                                                   uint32_t outputSize, tStatus& status)
{
    int32_t index = find(code);
    if (index < 0) {
        return tDeviceInterface::decodeIOControl(caller, code, inputAddress, inputSize,
                                                 outputAddress, outputSize, status);
    }
    // One index serves kMethodTable, kUnmarshallers and kMethodInvokers, so the three must keep
    // the same order.
    return (this->*kUnmarshallers[index])(caller, inputAddress, inputSize, outputAddress,
                                          outputSize, status);
}

// Two statuses are kept apart. The status parameter reports the transport: wrong sizes and failed
// copies. methodStatus holds the method's own result and travels inside the output record, so a
// method can fail while the ioctl itself succeeds.
uint64_t tInterfaceTemplate_heron::frame(uint32_t index, const nZQVELD000::tEventDescriptor& caller,
                                         uint64_t inputAddress, uint32_t inputSize,
                                         uint64_t outputAddress, uint32_t outputSize,
                                         tStatus& status)
{
    const MethodInfo& method = kMethodTable[index];
    // From here on the sizes equal the table's, so the fixed buffers below hold the records as
    // long as kMaxInputSize and kMaxOutputSize cover the largest entries.
    if (inputSize != method.inputSize || outputSize != method.outputSize) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    alignas(8) uint8_t input[kMaxInputSize];
    alignas(8) uint8_t output[kMaxOutputSize];
    int32_t copied = nZQTOK100_replicateInboundIOControlBuffer(input, inputAddress, inputSize);
    if (copied < 0) {
        setStatusFromKernelCode(copied, status);
        return 0;
    }
    // Bytes the method does not set reach the caller as zero instead of old stack contents.
    __builtin_memset(output, 0, sizeof(output));
    // The zeroed record goes out first: a method that reads the hardware runs only for a caller
    // who can take its results.
    if (outputSize != 0) {
        nZQVELD200_copyIoctlOutBufferForCodegen(outputAddress, output, outputSize, status);
        if (status.isFatal()) {
            return outputSize;
        }
    }

    tStatus methodStatus;
    // Lets a caller chain calls: a record arriving with -52005 for an unguarded method without
    // kMethodRunsAlways skips the body, and the same -52005 is written to the output. Without a
    // status field in the input, methodStatus keeps its initial state.
    if (method.inputStatusOffset >= 0) {
        methodStatus.code = readStatus(input, method.inputStatusOffset);
    }
    tMethodCall call(bodies_, index, caller, input, output);
    switch (method.guard) {
    case GuardKind::kExclusive:
    case GuardKind::kGuarded:
        // The guard is entered even when methodStatus already holds an error; run then leaves the
        // body out.
        guard_.guard(caller, method.guard, methodStatus, call);
        break;
    case GuardKind::kIoReference:
    case GuardKind::kNone:
        if (methodStatus.isNotFatal() || (method.flags & kMethodRunsAlways) != 0) {
            kMethodInvokers[index](bodies_, caller, input, output, methodStatus);
        }
        break;
    }
    // Written after the body, so it replaces whatever the body stored at that offset.
    if (method.outputStatusOffset >= 0) {
        int32_t code = static_cast<int32_t>(static_cast<uint32_t>(methodStatus.code));
        __builtin_memcpy(output + method.outputStatusOffset, &code, sizeof(code));
    }
    // The full record goes out even when the method failed, because the failure code is inside it.
    // A failed copy here lands on the ioctl's status, after the method has already taken effect.
    if (outputSize != 0) {
        nZQVELD200_copyIoctlOutBufferForCodegen(outputAddress, output, outputSize, status);
    }
    return outputSize;
}

} // namespace zqheronk
