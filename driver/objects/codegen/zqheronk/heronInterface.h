// The device interface "zqheronk_heron": decodes the ioctl methods of the generated method table
// and frames every record around the device's body.
#ifndef ZQHERONK_HERONINTERFACE_H
#define ZQHERONK_HERONINTERFACE_H

#include <stdint.h>

#include "objects/codegen/zqheronk/heronMethods.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// What a device puts around a guarded or exclusive body (its operation guard).
class tMethodGuard {
public:
    // The root check and the body of one method; run does nothing once the status holds an error.
    class tGuardedCall {
    public:
        virtual void run(nZQVELDS100::tStatus& status) = 0;

    protected:
        ~tGuardedCall() {}
    };

    // Takes what kind (kExclusive or kGuarded) asks for, records a refusal in the status, calls
    // call.run once with the guard held, and gives everything back.
    virtual void guard(const nZQVELD000::tEventDescriptor& caller, methods::GuardKind kind,
                       nZQVELDS100::tStatus& status, tGuardedCall& call) = 0;

protected:
    ~tMethodGuard() {}
};

class tInterfaceTemplate_heron : public nZQVELD000::tDeviceInterface {
public:
    // The device lists the interface by its name and without properties; a test device may
    // give it others.
    tInterfaceTemplate_heron(nZQVELD000::tDeviceCore* device, methods::tMethodBodies& bodies,
                             tMethodGuard& guard, const char* name = methods::kInterfaceName,
                             nZQVELD000::tProperty** properties = nullptr);

    // A listed code runs its method; any other goes to the device's ioControl.
    uint64_t decodeIOControl(const nZQVELD000::tEventDescriptor& caller, uint32_t code,
                             uint64_t inputAddress, uint32_t inputSize, uint64_t outputAddress,
                             uint32_t outputSize, nZQVELDS100::tStatus& status) override;

    // The index of code in methods::kMethodTable, or -1.
    static int32_t find(uint32_t code);

    // One unmarshaller per method (generated): the framing around that method's body.
    ZQ_METHOD_UNMARSHALLERS

private:
    typedef uint64_t (tInterfaceTemplate_heron::*tUnmarshaller)(
        const nZQVELD000::tEventDescriptor& caller, uint64_t inputAddress, uint32_t inputSize,
        uint64_t outputAddress, uint32_t outputSize, nZQVELDS100::tStatus& status);
    // In the order of methods::kMethodTable.
    static const tUnmarshaller kUnmarshallers[methods::kMethodCount];

    // The framing every unmarshaller applies, for the method at index in the table.
    uint64_t frame(uint32_t index, const nZQVELD000::tEventDescriptor& caller,
                   uint64_t inputAddress, uint32_t inputSize, uint64_t outputAddress,
                   uint32_t outputSize, nZQVELDS100::tStatus& status);

    methods::tMethodBodies& bodies_;
    tMethodGuard& guard_;
};

// Records the TOK code as a status code (a failed copy of a record).
void setStatusFromKernelCode(int32_t tokCode, nZQVELDS100::tStatus& status);

} // namespace zqheronk

#endif
