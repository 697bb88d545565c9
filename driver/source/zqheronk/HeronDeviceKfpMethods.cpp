// The FPGA-session method bodies: each runs for the calling session and forwards to its kit
// session, which checks the session, takes the FPGA lock and acts on the device's FPGA object.
// The device answers its two attributes itself; user buffers named in the records are copied
// through kernel buffers or have their pages locked.
#include <string.h>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/session/Session.h"
#include "source/zqheronk/HeronDeviceMethods.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqheronk {

using nZQVELD000::tEventDescriptor;
using nZQVELDS100::tStatus;
using tGuardedCall = tMethodGuard::tGuardedCall;

namespace {

// The two attribute numbers that never reach a kit session when read. Only the first is also
// special when written; see zqkfp_setAttribute32.
constexpr uint32_t kAttributeDeviceWord = 1;
constexpr uint32_t kAttributeProductId = 2;
constexpr uint32_t kStackBlockBytes = 64;
// Above this a client other than root gets no kernel buffer: no caller can make the kernel
// allocate gigabytes.
constexpr uint64_t kMaxUnprivilegedAllocation = 64ull << 20;

// -52000, the code of a failed allocation, for a size no client but root may have.
bool allocationAllowed(uint64_t size, tStatus& status)
{
    // An earlier failure also answers false, so callers can chain this after other steps and
    // allocate nothing once one of them has failed.
    if (status.isFatal()) {
        return false;
    }
    // The limit itself is still allowed: 67108864 bytes pass for anyone, while 67108865 need
    // effective user 0. The user is asked for only above the limit.
    if (size > kMaxUnprivilegedAllocation && nZQTOK230_getCurrentEffectiveUserID() != 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return false;
    }
    return true;
}

// A zeroed kernel buffer of size bytes: from the body's stack up to 64 bytes, else from the
// array allocator. Zeroed, so bytes the FPGA leaves unread never carry kernel memory out.
class BlockBuffer {
public:
    // data() is null after a refused or failed allocation, with the refusal in the status, so the
    // status has to go along to whatever uses the pointer. A size of 0 still gives a usable
    // address, that of the local array.
    BlockBuffer(uint32_t size, tStatus& status) : data_(nullptr)
    {
        if (!allocationAllowed(size, status)) {
            return;
        }
        // 64 bytes still fit the local array; 65 go to the allocator. Small register blocks thus
        // cost no allocation.
        if (size <= kStackBlockBytes) {
            data_ = local_;
        } else {
            data_ = new (status, 0) uint8_t[size];
        }
        // The allocation may have failed, and clearing through null would bring the kernel down.
        if (data_ != nullptr) {
            memset(data_, 0, size);
        }
    }
    ~BlockBuffer()
    {
        // Only a block from the allocator is given back. A null data_ also gets here, and delete[]
        // on null does nothing.
        if (data_ != local_) {
            delete[] data_;
        }
    }
    // A copy would point into the other object's local array, or free the same block a second
    // time.
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t local_[kStackBlockBytes];
    uint8_t* data_;
};

// Runs a kit command under the caller's I/O reference only.
template <typename Command> class IoReferenceCall : public tGuardedCall {
public:
    // The command is held by value, but the lambdas passed in capture by reference, so this object
    // must not outlive the method body that made it.
    explicit IoReferenceCall(Command command) : command_(command) {}
    void run(tStatus& status) override { command_(status); }

private:
    Command command_;
};

// Lets a body write its I/O-reference-only part as a lambda instead of a class of its own. If the
// device cannot take the reference the lambda does not run, and the outputs it would have set stay
// as they were. zqkfp_getAttribute32 and zqkfp_releasePersonality are the users.
template <typename Command>
void withIoReference(IHeronMethodsDevice& device, const tEventDescriptor& caller, tStatus& status,
                     Command command)
{
    IoReferenceCall<Command> call(command);
    device.withIoReference(caller, status, call);
}

// A description's download refused while another session holds the reservation. It is looked
// at before the kit takes its FPGA lock (the reservation's mutex comes before that lock); the
// body holds the operation mutex, under which alone a reservation is taken, so none can appear
// in between.
class ReservationVeto : public zqkfp::IDownloadVeto {
public:
    // The check is made here, in the constructor, so the object must be built before the kit is
    // called. Its outcome goes into a status of its own and not into the method's: a reservation
    // held elsewhere fails the call only if the kit asks whether it may download.
    ReservationVeto(IHeronMethodsDevice& device, const tEventDescriptor& caller)
    {
        device.refuseIfReservedElsewhere(caller, refusal_);
    }
    // Only hands over the outcome already stored. It must not look at the reservation again,
    // because the kit may hold its FPGA lock here and the reservation's mutex has to be taken
    // before that one.
    void checkDownloadAllowed(tStatus& status) override { tStatus::merge(status, refusal_); }

private:
    tStatus refusal_;
};

// -52005 for exactly one of address and size 0.
bool bothOrNeither(uint64_t address, uint64_t size, tStatus& status)
{
    // Address 0 with size 4096 compares true with false and is refused, as is a real address with
    // size 0. Two zeros or two nonzero values pass, so an empty bitfile or image is a valid
    // request that callers must handle.
    if ((address == 0) != (size == 0)) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return false;
    }
    // A consistent pair still answers false when the status was already fatal on entry.
    return status.isNotFatal();
}

} // namespace

void HeronDeviceMethods::zqkfp_getAttribute32(const tEventDescriptor& caller,
                                              const methods::zqkfp_getAttribute32_Input& in,
                                              methods::zqkfp_getAttribute32_Output& out,
                                              tStatus& status)
{
    // A call that comes in with a failure gets all ones as its value, even for the attributes the
    // device could answer.
    if (status.isFatal()) {
        out.value = 0xFFFFFFFF;
        return;
    }
    // Answered from the device object alone, with no I/O reference and no kit session.
    if (in.attribute == kAttributeDeviceWord) {
        out.value = device_.attributeWord();
        return;
    }
    // Comes from the subsystem ID in the device's creation record, 16 bits widened to the 32 of
    // the output.
    if (in.attribute == kAttributeProductId) {
        out.value = device_.productID();
        return;
    }
    // The remaining attributes need the kit, so the I/O reference is held around both the session
    // lookup and the read. Without a kit session out.value is left untouched.
    withIoReference(device_, caller, status, [&](tStatus& inner) {
        zqkfp::Session* kit = device_.getKitSession(caller, inner);
        if (kit != nullptr) {
            out.value = kit->getAttribute32(in.attribute, inner);
        }
    });
}

void HeronDeviceMethods::zqkfp_setAttribute32(const tEventDescriptor& caller,
                                              const methods::zqkfp_setAttribute32_Input& in,
                                              methods::zqkfp_setAttribute32_Output&,
                                              tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Only the device word is caught here. A write to kAttributeProductId is not treated apart and
    // takes the same way as the kit's attributes below.
    if (in.attribute == kAttributeDeviceWord) {
        device_.setAttributeWord(in.value);
        return;
    }
    // Goes through the device and not straight to the kit session as the read does, so the device
    // decides how the write is guarded.
    device_.setKfpAttribute32(caller, in.attribute, in.value, status);
}

void HeronDeviceMethods::zqkfp_isSessionValid(const tEventDescriptor& caller,
                                              const methods::zqkfp_isSessionValid_Input&,
                                              methods::zqkfp_isSessionValid_Output& out,
                                              tStatus& status)
{
    // The pattern of the short bodies below: the kit session is looked up from the calling
    // session, and when there is none the kit call is skipped and the output record keeps what it
    // held.
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        out.valid = kit->isSessionValid(status) ? 1 : 0;
    }
}

void HeronDeviceMethods::zqkfp_configurePersonalityCommon(
    const tEventDescriptor& caller, const methods::zqkfp_configurePersonalityCommon_Input& in,
    methods::zqkfp_configurePersonalityCommon_Output& out, tStatus& status)
{
    // Looked up first, so that no description is copied in and no bitfile page is locked for a
    // caller without a kit session.
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit == nullptr) {
        return;
    }
    // Its destructor unlocks the bitfile's pages and frees the FIFO records, whatever happened.
    zqkfp::ConfigurePersonalityCommonDeserializer description(
        caller, in.headerAddress, in.headerSize, in.fifoRecordsAddress, in.fifoRecordsSize,
        in.bitfileAddress, in.bitfileSize, status, true);
    // Must stand before the kit call, which takes the FPGA lock: the constructor looks at the
    // reservation, and doing that under the FPGA lock would turn the lock order round.
    ReservationVeto veto(device_, caller);
    // The description owns what its getters return, so it has to live until this call is back. The
    // kit gets the veto by pointer and reports through out.downloaded whether it downloaded.
    kit->configurePersonalityCommon(description.getBitfile(), description.getRegisterSet(),
                                    description.getReserved(), description.getAttributes(),
                                    description.getFifoList(), description.getExpectedSignature(),
                                    description.getRefusalCode(), out.downloaded, status, &veto);
}

// The incoming status is ignored altogether: a caller whose earlier step failed can still release
// its personality.
void HeronDeviceMethods::zqkfp_releasePersonality(const tEventDescriptor& caller,
                                                  const methods::zqkfp_releasePersonality_Input& in,
                                                  tStatus&)
{
    // Nothing is reported: the record carries no status.
    tStatus fresh;
    // With no I/O reference or no kit session nothing is released, and the caller is not told,
    // since the fresh status ends with this body.
    withIoReference(device_, caller, fresh, [&](tStatus& inner) {
        zqkfp::Session* kit = device_.getKitSession(caller, inner);
        if (kit != nullptr) {
            kit->releasePersonality(in.ownerToken, in.reset != 0);
        }
    });
}

void HeronDeviceMethods::zqkfp_downloadToFpga(const tEventDescriptor& caller,
                                              const methods::zqkfp_downloadToFpga_Input& in,
                                              methods::zqkfp_downloadToFpga_Output&,
                                              tStatus& status)
{
    // Refused before the session lookup and before any page is locked. Two zeros go on to the kit
    // as an empty bitfile.
    if (!bothOrNeither(in.bitfileAddress, in.bitfileSize, status)) {
        return;
    }
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit == nullptr) {
        return;
    }
    zqkfp::BitfileDescriptor bitfile =
        zqkfp::lockUserBitfile(in.bitfileAddress, in.bitfileSize, status);
    // Called even when locking failed; the failure is in the status passed along. There is no
    // early return, so the page list below is released on each path that locked one.
    kit->downloadToFpga(bitfile, status);
    // This descriptor is released by hand, unlike the description in
    // zqkfp_configurePersonalityCommon. The pages have to stay locked until the download has
    // returned, and a null list means there is nothing to give back.
    if (bitfile.pageList != nullptr) {
        nZQTOK220_tPageList_destroy(bitfile.pageList);
    }
}

void HeronDeviceMethods::zqkfp_abortWaits(const tEventDescriptor& caller,
                                          const methods::zqkfp_abortWaits_Input&,
                                          methods::zqkfp_abortWaits_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The code the ended waits are given. The cast is needed because the kit takes codes as
        // signed 32-bit values, in which errors are negative.
        kit->abortWaits(static_cast<int32_t>(zqkfp::kStatusWaitsAborted), status);
    }
}

void HeronDeviceMethods::zqkfp_reset(const tEventDescriptor& caller,
                                     const methods::zqkfp_reset_Input&,
                                     methods::zqkfp_reset_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // Resets through the caller's kit session. This is not the module reset, which
        // HeronDevice::reset carries out under a mutex of its own.
        kit->reset(status);
    }
}

void HeronDeviceMethods::zqkfp_abort(const tEventDescriptor& caller,
                                     const methods::zqkfp_abort_Input&,
                                     methods::zqkfp_abort_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->abort(status);
    }
}

void HeronDeviceMethods::zqkfp_clientFunctionCall(const tEventDescriptor& caller,
                                                  const methods::zqkfp_clientFunctionCall_Input& in,
                                                  methods::zqkfp_clientFunctionCall_Output&,
                                                  tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The function, operation and four arguments pass through uninterpreted; their meaning
        // belongs to the kit's client function. The caller's descriptor goes along with them.
        kit->clientFunctionCall(caller, in.function, in.operation, in.argument1, in.argument2,
                                in.argument3, in.argument4, status);
    }
}

void HeronDeviceMethods::zqkfp_readBlock(const tEventDescriptor& caller,
                                         const methods::zqkfp_readBlock_Input& in,
                                         methods::zqkfp_readBlock_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    nZQVELD000::tUserBuffer user(caller, in.bufferAddress, in.byteCount, status);
    // The user range is checked against the byte count before anything else is done with it. Both
    // conditions end the call before the FPGA is touched.
    if (kit == nullptr || !user.admits(0, in.byteCount, status)) {
        return;
    }
    // Has no result to test: a refused offset, size or stride shows only in the status. The steps
    // below all take that status, and BlockBuffer allocates nothing once it is fatal.
    kit->admitsBlock(in.fpgaOffset, in.byteCount, in.elementSize, in.stride, status);
    // A read consumes what it reads (registers that clear on read, FIFO-like ones): nothing is
    // allocated or read for a caller who cannot take the data.
    user.clear(0, in.byteCount, status);
    // A count of 48 stays on the stack and 4096 comes from the allocator. Above 64 MiB a client
    // other than root gets -52000 here, before the FPGA is read.
    BlockBuffer buffer(in.byteCount, status);
    kit->readBlock(in.fpgaOffset, buffer.data(), in.byteCount, in.elementSize, in.stride, status);
    // The FPGA is read into kernel memory first and copied out afterwards, so the kit never works
    // on a user address.
    user.write(0, buffer.data(), in.byteCount, status);
}

void HeronDeviceMethods::zqkfp_writeBlock(const tEventDescriptor& caller,
                                          const methods::zqkfp_writeBlock_Input& in,
                                          methods::zqkfp_writeBlock_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    nZQVELD000::tUserBuffer user(caller, in.bufferAddress, in.byteCount, status);
    if (kit == nullptr || !user.admits(0, in.byteCount, status)) {
        return;
    }
    // Checked before the user's data is looked at, so a block the FPGA side refuses costs neither
    // an allocation nor a copy.
    kit->admitsBlock(in.fpgaOffset, in.byteCount, in.elementSize, in.stride, status);
    // The source is probed before the buffer is made: a bad address with a large count must not
    // make the kernel allocate that much first.
    user.isReadable(0, in.byteCount, status);
    BlockBuffer buffer(in.byteCount, status);
    // The whole block is copied in before the kit is asked to write, so a fault in the user's
    // memory is already in the status when writeBlock gets it.
    user.read(0, buffer.data(), in.byteCount, status);
    kit->writeBlock(in.fpgaOffset, buffer.data(), in.byteCount, in.elementSize, in.stride, status);
}

void HeronDeviceMethods::zqkfp_read32(const tEventDescriptor& caller,
                                      const methods::zqkfp_read32_Input& in,
                                      methods::zqkfp_read32_Output& out, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // One register value, returned directly: no user buffer and no kernel buffer are involved,
        // unlike in zqkfp_readBlock.
        out.value = kit->read32(in.offset, status);
    }
}

void HeronDeviceMethods::zqkfp_write32(const tEventDescriptor& caller,
                                       const methods::zqkfp_write32_Input& in,
                                       methods::zqkfp_write32_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->write32(in.offset, in.value, status);
    }
}

void HeronDeviceMethods::zqkfp_getMemoryMappedIoWindowSize(
    const tEventDescriptor& caller, const methods::zqkfp_getMemoryMappedIoWindowSize_Input&,
    methods::zqkfp_getMemoryMappedIoWindowSize_Output& out, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        out.size = kit->getMemoryMappedIoWindowSize(status);
    }
}

void HeronDeviceMethods::zqkfp_irqNodeReserve(const tEventDescriptor& caller,
                                              const methods::zqkfp_irqNodeReserve_Input&,
                                              methods::zqkfp_irqNodeReserve_Output&,
                                              tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // Neither this call nor its counterpart below carries a token, so the calling session's
        // kit session is all that tells whose node is meant.
        kit->irqNodeReserve(status);
    }
}

void HeronDeviceMethods::zqkfp_irqNodeUnreserve(const tEventDescriptor& caller,
                                                const methods::zqkfp_irqNodeUnreserve_Input&,
                                                methods::zqkfp_irqNodeUnreserve_Output&,
                                                tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->irqNodeUnreserve(status);
    }
}

void HeronDeviceMethods::zqkfp_waitOnIrqs(const tEventDescriptor& caller,
                                          const methods::zqkfp_waitOnIrqs_Input& in,
                                          methods::zqkfp_waitOnIrqs_Output& out, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The kit fills timedOut by reference and returns the fired bits, so a caller has to look
        // at both outputs and the status to know how the wait ended. A wait may also be ended from
        // outside, through zqkfp_abortWaits or the device's abortFpgaWaits.
        out.firedBits = kit->waitOnIrqs(in.interruptMask, in.timeoutMs, out.timedOut, status);
    }
}

void HeronDeviceMethods::zqkfp_unlockFifoBuffer(const tEventDescriptor& caller,
                                                const methods::zqkfp_unlockFifoBuffer_Input& in,
                                                methods::zqkfp_unlockFifoBuffer_Output&,
                                                tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The FIFO bodies from here to zqkfp_deployFifoSettings name their FIFO by owner token and
        // number together, and both reach the kit unchanged. Keep passing both when adding one.
        kit->unlockFifoBuffer(in.ownerToken, in.fifoNumber, status);
    }
}

void HeronDeviceMethods::zqkfp_startFifo(const tEventDescriptor& caller,
                                         const methods::zqkfp_startFifo_Input& in,
                                         methods::zqkfp_startFifo_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->startFifo(in.ownerToken, in.fifoNumber, status);
    }
}

void HeronDeviceMethods::zqkfp_stopFifo(const tEventDescriptor& caller,
                                        const methods::zqkfp_stopFifo_Input& in,
                                        methods::zqkfp_stopFifo_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->stopFifo(in.ownerToken, in.fifoNumber, status);
    }
}

void HeronDeviceMethods::zqkfp_acquireFifoBytes(const tEventDescriptor& caller,
                                                const methods::zqkfp_acquireFifoBytes_Input& in,
                                                methods::zqkfp_acquireFifoBytes_Output& out,
                                                tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // Has three results, like zqkfp_waitOnIrqs: the returned value, timedOut filled by
        // reference, and the status. It too can be waiting for data when a wait is aborted.
        out.result = kit->acquireFifoBytes(in.ownerToken, in.fifoNumber, in.bytes, in.timeoutMs,
                                           out.timedOut, status);
    }
}

void HeronDeviceMethods::zqkfp_releaseFifoBytes(const tEventDescriptor& caller,
                                                const methods::zqkfp_releaseFifoBytes_Input& in,
                                                methods::zqkfp_releaseFifoBytes_Output&,
                                                tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // Takes no timeout, unlike the acquire.
        kit->releaseFifoBytes(in.ownerToken, in.fifoNumber, in.bytes, status);
    }
}

void HeronDeviceMethods::zqkfp_unreserveFifo(const tEventDescriptor& caller,
                                             const methods::zqkfp_unreserveFifo_Input& in,
                                             methods::zqkfp_unreserveFifo_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->unreserveFifo(in.ownerToken, in.fifoNumber, status);
    }
}

void HeronDeviceMethods::zqkfp_deployFifoSettings(const tEventDescriptor& caller,
                                                  const methods::zqkfp_deployFifoSettings_Input& in,
                                                  methods::zqkfp_deployFifoSettings_Output&,
                                                  tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The only one of these FIFO bodies that also hands the kit the caller's descriptor.
        kit->deployFifoSettings(caller, in.ownerToken, in.fifoNumber, in.settings, status);
    }
}

void HeronDeviceMethods::zqkfp_downloadToFlash(const tEventDescriptor& caller,
                                               const methods::zqkfp_downloadToFlash_Input& in,
                                               methods::zqkfp_downloadToFlash_Output&,
                                               tStatus& status)
{
    if (!bothOrNeither(in.imageAddress, in.imageSize, status)) {
        return;
    }
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    // The size limit comes before any look at the user's memory: a 65 MiB image from a client
    // other than root ends here with -52000.
    if (kit == nullptr || !allocationAllowed(in.imageSize, status)) {
        return;
    }
    // Stays null for an empty image, and the kit is then called with null and size 0.
    uint8_t* image = nullptr;
    if (in.imageSize != 0) {
        // Checked before the kernel allocates the image's size, for root too.
        nZQVELD000::tUserBuffer user(caller, in.imageAddress, in.imageSize, status);
        // Returning from here is fine because nothing has been allocated yet.
        if (!user.isReadable(0, in.imageSize, status)) {
            return;
        }
        image = static_cast<uint8_t*>(nZQTOK100_malloc(in.imageSize));
        if (image == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        // If the copy below stops partway, the rest of the image holds zeros and not old kernel
        // memory.
        memset(image, 0, in.imageSize);
        // A failed copy does not return at once: the status carries it into the kit call, and the
        // buffer still has to be freed below.
        user.read(0, image, in.imageSize, status);
    }
    kit->downloadToFlash(image, in.imageSize, status);
    // Once the allocation has succeeded no path returns before this line, so add no early return
    // in between. The kit must be done with the image when downloadToFlash returns.
    nZQTOK100_free(image);
}

void HeronDeviceMethods::zqkfp_setFlashAutoloadMode(
    const tEventDescriptor& caller, const methods::zqkfp_setFlashAutoloadMode_Input& in,
    methods::zqkfp_setFlashAutoloadMode_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->setFlashAutoloadMode(in.mode, status);
    }
}

void HeronDeviceMethods::zqkfp_getFlashAutoloadMode(
    const tEventDescriptor& caller, const methods::zqkfp_getFlashAutoloadMode_Input&,
    methods::zqkfp_getFlashAutoloadMode_Output& out, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // The mode is set only when there is a kit session; otherwise the output keeps its earlier
        // content.
        out.mode = kit->getFlashAutoloadMode(status);
    }
}

void HeronDeviceMethods::zqkfp_clearFlash(const tEventDescriptor& caller,
                                          const methods::zqkfp_clearFlash_Input&,
                                          methods::zqkfp_clearFlash_Output&, tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        kit->clearFlash(status);
    }
}

void HeronDeviceMethods::zqkfp_getP2PEndpointId(const tEventDescriptor& caller,
                                                const methods::zqkfp_getP2PEndpointId_Input& in,
                                                methods::zqkfp_getP2PEndpointId_Output& out,
                                                tStatus& status)
{
    zqkfp::Session* kit = device_.getKitSession(caller, status);
    if (kit != nullptr) {
        // Goes by the FIFO number alone; unlike the FIFO bodies above, the record carries no owner
        // token.
        out.endpointId = kit->getP2PEndpointId(in.fifoNumber, status);
    }
}

} // namespace zqheronk
