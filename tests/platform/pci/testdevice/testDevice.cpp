// A small PCI device and its add-device callback, compiled only into a test build of the driver
// object: it exercises the platform layer's device, callbacks, ioctl decoding and notifier the
// way the instrument's device will.
#include "testDevice.h"

#include "objects/codegen/zqheronk/creationRecord.h"
#include "objects/codegen/zqheronk/heronInterface.h"
#include "source/zqheronk/FpgaBitfiles.h"
#include "tok.h"
#include "zqveld/quarks/deviceInterface.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/firmwareCapability.h"
#include "zqveld/quarks/ioNotifier.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/userBuffer.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace testdevice {

namespace {

using namespace nZQVELD000;
using nZQVELDS100::tStatus;

// Serves scripted requests and reports back what the layers beneath handed to it. deviceAdd
// matches the PCI record, builds the device, publishes it as the device context, moves it to ready
// and registers its interface and properties, undoing all of this on failure. ioControl sends each
// code to a helper, which answers through the output buffer, the status and the returned value. A
// session's I/O reference travels from hold to handleInterrupt through the atomic slot held_. One
// recorder acts as both guard and method bodies of the interface, and probe reads its log out and
// resets it.
class tTestSession : public tSession {
public:
    tTestSession(tDeviceInterface* deviceInterface, tStatus& status)
        : tSession(deviceInterface, status)
    {
    }
    tIONotifier notifier;
};

// The method interface's guard and its unbound bodies, recording what they see.
class tMethodRecorder : public zqheronk::methods::tMethodBodies, public zqheronk::tMethodGuard {
public:
    tMethodRecorder() : log_{}, refusal_(0), guardHeld_(false) {}

    // A refusal is only written into the status here; call.run still gets control with that
    // status, so the log can show whether a body ran after a refusal and what it found there.
    // guardHeld_ is true just while call.run is active, which is how unbound tells a guarded body
    // call from an unguarded one.
    void guard(const tEventDescriptor&, zqheronk::methods::GuardKind kind, tStatus& status,
               tGuardedCall& call) override
    {
        ++log_.guardCalls;
        log_.guardKind = static_cast<uint32_t>(kind);
        if (refusal_ != 0) {
            ZQ_SET_CODE(status, refusal_);
        }
        guardHeld_ = true;
        call.run(status);
        guardHeld_ = false;
    }

    // Answers the log and forgets it.
    MethodLog take(int64_t refusal)
    {
        // The log is copied before it is cleared, and the new refusal applies only to later guard
        // calls. A probe that passes a refusal therefore gets the log of the calls made under the
        // previous setting.
        MethodLog log = log_;
        log_ = MethodLog{};
        refusal_ = refusal;
        return log;
    }

protected:
    void unbound(const tEventDescriptor& caller, uint32_t code, tStatus& status) override
    {
        ++log_.bodyCalls;
        log_.bodyCode = code;
        // The incoming code has to be saved before the base class is called, since the base is
        // handed the same status and answers through it.
        log_.statusAtBody = status.code;
        log_.bodiesInGuard += guardHeld_ ? 1 : 0;
        tMethodBodies::unbound(caller, code, status);
    }

private:
    MethodLog log_;
    int64_t refusal_;
    bool guardHeld_;
};

class tTestDevice : public tPCIDevice, public iPrimaryInterruptHandler {
public:
    // The interface receives the recorder twice, once for each of its two roles, and the address
    // of interfaceProperties_ while that array is still unset. The constructor body fills the
    // array, so it is complete before deviceAdd registers the interface properties.
    tTestDevice(const tDeviceCreationRecord& record, tStatus& status)
        : tPCIDevice(record, status),
          interface_(this, recorder_, recorder_, kInterfaceName, interfaceProperties_),
          bar0_(nullptr), lock_(nullptr), held_(nullptr), interrupts_(0), serialNumber_(0),
          geographicAddress_(0), specificLength_(0)
    {
        interfaces_[0] = &interface_;
        // Both pointer arrays end in a null entry, which is why each has two slots for its single
        // element.
        interfaces_[1] = nullptr;
        kindProperty_.name = "testInterfaceKind";
        kindProperty_.type = kPropertyTypeUnsigned32;
        kindProperty_.handle = 0;
        // Clear the wide member before setting the narrow one: where the two share storage, the
        // reverse order would wipe out the 7.
        kindProperty_.value.unsigned64 = 0;
        kindProperty_.value.unsigned32 = 7;
        interfaceProperties_[0] = &kindProperty_;
        interfaceProperties_[1] = nullptr;
    }

    tDeviceInterface** getDeviceInterfaces() override { return interfaces_; }

    tSession* createSession(const tEventDescriptor&, tDeviceInterface* deviceInterface,
                            tStatus& status) override
    {
        // Two failures are told apart: a null result means there is no object to clean up, while a
        // fatal status with an object means that construction failed, so the half-built session is
        // deleted here and the caller gets null.
        auto* session = new (status, 1) tTestSession(deviceInterface, status);
        if (session != nullptr && status.isFatal()) {
            delete session;
            return nullptr;
        }
        return session;
    }

    void destroySession(const tEventDescriptor&, tSession* session) override
    {
        // The cast relies on createSession being the source of the session, as it makes nothing
        // but tTestSession objects. The notifier member is destroyed along with the session.
        delete static_cast<tTestSession*>(session);
    }

    void createIONotifier(const tEventDescriptor& caller, uint32_t kind,
                          const tIONotifierParams& params, tStatus& status) override
    {
        // Leaving early keeps the error that is already in the status; otherwise an unknown kind
        // would go on to report kStatusNotSupported in its place.
        if (status.isFatal()) {
            return;
        }
        if (kind != kNotifierKind) {
            ZQ_SET_CODE(status, kStatusNotSupported);
            return;
        }
        // caller.session must be a session made by createSession, because it is cast without a
        // check.
        static_cast<tTestSession*>(caller.session)->notifier.create(params, status);
    }

    void destroyIONotifier(const tEventDescriptor& caller, uint32_t kind) override
    {
        if (kind == kNotifierKind) {
            static_cast<tTestSession*>(caller.session)->notifier.destroy();
        }
    }

    uint64_t ioControl(const tEventDescriptor& caller, uint32_t code, tUserBuffer& input,
                       tUserBuffer& output, tStatus& status) override
    {
        switch (code) {
        case kCodeEcho:
            return echo(input, output, status);
        case kCodeHold:
            return hold(caller, status);
        case kCodeNotify:
            return notify(caller, input, status);
        case kCodeIdentity:
            return identity(output, status);
        case kCodeUnpackBitfile:
            return unpackBitfile(input, output, status);
        case kCodeMethodProbe:
            return probe(input, output, status);
        default:
            return tPCIDevice::ioControl(caller, code, input, output, status);
        }
    }

    // Maps the first page of BAR 0 for the identifier kMappableIdentifier only.
    void mapMemory(const tEventDescriptor& caller, tUserMemoryMap& map, tStatus& status) override
    {
        if (map.identifier() != kMappableIdentifier) {
            tPCIDevice::mapMemory(caller, map, status);
            return;
        }
        // The length is one page of the size in use rather than a fixed 4096, since mapPhysical
        // works in whole pages of that size. The 0 asks for an uncached mapping.
        map.mapPhysical(record().memory[0].start, nZQTOK100_getPageSize(), 0, status);
    }

    // The steps run without a check after each one, passing the same status along, and a single
    // test near the end decides between undoing the start and admitting I/O.
    void onStart(const tEventDescriptor& caller, tStatus& status) override
    {
        configureDMA(kDMAType64Bit, status);
        {
            // The inner block ends the accessor's lifetime before the BAR is mapped and the
            // interrupt is reserved.
            tZQCapabilityPCIAccessor<tVornex> capabilities(*this, status);
            tSerialNumber<tVornex> serial;
            tGeographicAddress<tVornex> geographic;
            tDeviceSpecific<tVornex> specific;
            capabilities.readCapability(serial, status);
            capabilities.readCapability(geographic, status);
            capabilities.readCapability(specific, status);
            if (status.isNotFatal()) {
                serialNumber_ = serial.serialNumber();
                geographicAddress_ = geographic.geographicAddress();
                // Keeps no more than specific_ can hold: a capability of 48 bytes is stored as its
                // first 32 with specificLength_ 32, while one of 12 is stored whole. The copy
                // loops here and in identity rely on this limit.
                specificLength_ =
                    specific.length() < sizeof(specific_) ? specific.length() : sizeof(specific_);
                for (uint32_t i = 0; i < specificLength_; ++i) {
                    specific_[i] = specific.data()[i];
                }
            }
        }
        bar0_ = mapBAR(0, status, 0);
        // From this point handleInterrupt may run, so whatever it touches has to be ready by now.
        // It uses only held_ and interrupts_, both set in the constructor.
        lock_ = reserveInterruptWithLock(this, status, 0);
        if (status.isFatal()) {
            onStop(caller);
            return;
        }
        // I/O is resumed last, once the BAR and the interrupt are in place, so that no request is
        // admitted to a device that is only partly started.
        resumeIO(caller);
    }

    void onStop(const tEventDescriptor&) override
    {
        // Undoes onStart in reverse: the interrupt goes before the BAR mapping. Clearing both
        // pointers keeps a stale address from being used later, for instance by identity, which
        // reports bar0_.
        releaseInterruptWithLock(lock_);
        lock_ = nullptr;
        unmapBAR(bar0_, 0);
        bar0_ = nullptr;
    }

    uint8_t handleInterrupt() override
    {
        interrupts_.fetchAdd(1);
        // Swapping in null takes the session out of the slot in one atomic step, so a reference
        // kept by hold is given back exactly once. With an empty slot the interrupt is merely
        // counted.
        tSession* held = held_.exchange(nullptr);
        if (held != nullptr) {
            releaseIO(held);
        }
        return 1;
    }

private:
    uint64_t echo(tUserBuffer& input, tUserBuffer& output, tStatus& status)
    {
        uint8_t bytes[64] = {};
        // At most 64 bytes are echoed and at least the 16 of an EchoInput are needed. An input of
        // 100 bytes with an output of 40 reads 64 and writes 40; an input of 15 is refused.
        uint64_t size = input.size() < sizeof(bytes) ? input.size() : sizeof(bytes);
        if (size < sizeof(EchoInput)) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return 0;
        }
        input.read(0, bytes, size, status);
        if (status.isFatal()) {
            return 0;
        }
        EchoInput request;
        // Copying the bytes into a proper EchoInput avoids reading the byte array through a
        // pointer to another type.
        nZQTOK180_memCpy(&request, bytes, sizeof(request));
        output.write(0, bytes, size < output.size() ? size : output.size(), status);
        // The requested code is set after the write, because a failed status would stop the buffer
        // from copying anything.
        ZQ_SET_CODE(status, request.code);
        return request.result;
    }

    // One reference at a time: the one that takes the slot keeps its reference, any other gives
    // its own back.
    uint64_t hold(const tEventDescriptor& caller, tStatus& status)
    {
        // The reference is taken before the slot is filled, because an interrupt may empty the
        // slot and release the reference straight away. kNoWait makes a refused request return
        // instead of blocking.
        if (!acquireIO(caller.session, status, kNoWait)) {
            return 0;
        }
        tSession* empty = nullptr;
        // The exchange succeeds only while the slot is null, so a second hold fails even when it
        // comes from the same session.
        if (!held_.compareExchange(empty, caller.session)) {
            releaseIO(caller.session);
            ZQ_SET_CODE(status, kStatusInvalidArgument);
        }
        return 0;
    }

    uint64_t notify(const tEventDescriptor& caller, tUserBuffer& input, tStatus& status)
    {
        uint8_t payload[64] = {};
        // A longer payload is refused rather than cut short, which also keeps the later narrowing
        // of the size to 32 bits lossless.
        if (input.size() > sizeof(payload)) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return 0;
        }
        input.read(0, payload, input.size(), status);
        static_cast<tTestSession*>(caller.session)
            ->notifier.notify(payload, static_cast<uint32_t>(input.size()), status);
        return 0;
    }

    uint64_t identity(tUserBuffer& output, tStatus& status)
    {
        // Zeroing the whole record leaves the unused tail of deviceSpecific at 0 and keeps stale
        // kernel stack contents from reaching the user.
        Identity record = {};
        record.serialNumber = serialNumber_;
        record.geographicAddress = geographicAddress_;
        record.deviceSpecificLength = specificLength_;
        for (uint32_t i = 0; i < specificLength_; ++i) {
            record.deviceSpecific[i] = specific_[i];
        }
        record.dmaType = dmaConfiguration().type;
        record.interrupts = interrupts_.load();
        record.bar0 = reinterpret_cast<uint64_t>(bar0_);
        // The record is written whole or not at all: an output shorter than its 64 bytes is
        // refused by the buffer, and the method then returns 0.
        output.write(0, &record, sizeof(record), status);
        return status.isFatal() ? 0 : sizeof(record);
    }

    // As the board's download unpacks it: into a buffer of the unpacked size, freed afterwards.
    uint64_t unpackBitfile(tUserBuffer& input, tUserBuffer& output, tStatus& status)
    {
        uint32_t productID = 0;
        if (input.size() < sizeof(productID)) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return 0;
        }
        input.read(0, &productID, sizeof(productID), status);
        // The range is checked before the narrowing below: 0x1B2D7 would otherwise turn into
        // 0xB2D7 and select another product's bitstream.
        if (status.isFatal() || productID > 0xFFFF) {
            ZQ_SET_CODE(status, kStatusInvalidArgument);
            return 0;
        }
        zqheronk::FpgaBitfile bitfile =
            zqheronk::getFpgaBitfile(static_cast<uint16_t>(productID), status);
        if (status.isFatal()) {
            return 0;
        }
        // Checked before allocating, so that a short output costs neither the allocation nor the
        // unpacking.
        if (output.size() < bitfile.unpackedSize) {
            ZQ_SET_CODE(status, kStatusBufferTooSmall);
            return 0;
        }
        auto* buffer = static_cast<uint8_t*>(allocateBlock(bitfile.unpackedSize, status, 1));
        zqheronk::unpackFpgaBitfile(bitfile.block, bitfile.packedSize, buffer, bitfile.unpackedSize,
                                    status);
        if (status.isNotFatal()) {
            output.write(0, buffer, bitfile.unpackedSize, status);
        }
        // Reached on failure as well as success, so the buffer is released whichever step set the
        // status.
        freeBlock(buffer);
        return status.isFatal() ? 0 : bitfile.unpackedSize;
    }

    uint64_t probe(tUserBuffer& input, tUserBuffer& output, tStatus& status)
    {
        MethodProbeInput request{};
        input.read(0, &request, sizeof(request), status);
        if (status.isFatal()) {
            return 0;
        }
        // Taking the log clears it even if the write below fails, in which case those counts are
        // lost.
        MethodLog log = recorder_.take(request.guardRefusal);
        output.write(0, &log, sizeof(log), status);
        return status.isFatal() ? 0 : sizeof(log);
    }

    // Must stay declared before interface_: members are constructed in declaration order and
    // destroyed in reverse, so the recorder outlives the interface that was given it.
    tMethodRecorder recorder_;
    zqheronk::tInterfaceTemplate_heron interface_;
    tDeviceInterface* interfaces_[2];
    tProperty kindProperty_;
    tProperty* interfaceProperties_[2];
    volatile uint8_t* bar0_;
    tInterruptLock* lock_;
    // Holds at most one session, together with the I/O reference that hold acquired for it; null
    // means that none is pending.
    tAtomic<tSession*> held_;
    tAtomic<uint32_t> interrupts_;
    uint64_t serialNumber_;
    uint32_t geographicAddress_;
    uint32_t specificLength_;
    uint8_t specific_[32];
};

} // namespace

} // namespace testdevice

namespace zqheronk {

// The context is both input and output: it is read for the creation record, cleared, and set to
// the device once that is built. On each failure path it ends as 0. The result is 0 or a
// translated status code.
int32_t deviceAdd(const void* pciRecord, uint64_t, uint64_t* deviceContext)
{
    using namespace nZQVELD000;
    nZQVELDS100::tStatus status;
    const auto& pci = *static_cast<const nZQTOK_tPCIRecord*>(pciRecord);
    if (pci.vendorID != 0x1E5C || pci.deviceID != 0xB2D7) {
        *deviceContext = 0;
        return nZQVELDS100::toTOKCode(kStatusUnrecognised);
    }
    tDeviceCreationRecord record;
    // Needs the incoming context value, so it has to come before the line that clears it.
    zqheronk::fillCreationRecord(pci, *deviceContext, record);
    zqheronk::requestMsi(pci, record);
    *deviceContext = 0;

    auto* device = new (status, 1) testdevice::tTestDevice(record, status);
    if (device != nullptr && status.isNotFatal()) {
        device->initializeBusInfo(status);
    }
    if (device != nullptr && status.isFatal()) {
        // Nothing has been published yet, so a plain delete is enough here; later failures go
        // through the driver's remove and delete calls instead.
        delete device;
        return nZQVELDS100::toTOKCode(status.code);
    }
    if (device == nullptr) {
        return nZQVELDS100::toTOKCode(status.code);
    }
    // Converted to tDevice before it becomes an integer, since the class has several bases and a
    // reader of the context must get back the pointer type that was stored.
    tDevice* published = device;
    *deviceContext = reinterpret_cast<uint64_t>(published);
    tEventDescriptor caller{nullptr};
    device->transitionPnPState(caller, kPnPStateReady, 0, false, status);
    if (status.isNotFatal()) {
        tDeviceInterface* deviceInterface = device->getDeviceInterfaces()[0];
        uint64_t handle =
            nZQTOK240_registerDeviceInterface(driverDescriptor(), device->tokDeviceHandle(),
                                              deviceInterface->name(), 0, deviceInterface);
        // A zero handle is the only sign of a failed registration, so it is turned into a status
        // that the checks below can see.
        if (handle == 0) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
        }
        deviceInterface->setTokHandle(handle);
    }
    if (status.isNotFatal()) {
        device->buildBusProperties();
    }
    device->registerBusProperties(status);
    device->registerDeviceProperties(status);
    device->registerInterfaceProperties(status);
    if (status.isNotFatal()) {
        // Userspace is told last, after the interface and its properties are registered, so that
        // whoever reacts to the event finds them in place.
        nZQTOK240_notifyUserspaceAddEvent(device->getDeviceInterfaces()[0]->tokHandle());
        return 0;
    }
    driverRemoveDevice(published);
    driverDeleteDevice(published);
    *deviceContext = 0;
    return nZQVELDS100::toTOKCode(status.code);
}

} // namespace zqheronk
