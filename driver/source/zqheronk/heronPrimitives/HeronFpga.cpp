/*
 * Checks that the FPGA image is one this driver can work with, owns the optional HeronWQFpga
 * object, and runs the PXI trigger block through its enable and disable handshakes. The identity
 * check runs at construction. The HeronWQFpga object is created later on request, and pxiPresent_
 * remembers whether the trigger block was found, so the conditional disable can skip an image
 * without it.
 */
#include "source/zqheronk/heronPrimitives/HeronFpga.h"

#include "source/zqheronk/heronPrimitives/BoundedPoll.h"
#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/heronPrimitives/RegMapRegistration.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/HeronFpga";
constexpr const char kBoardMapName[] = "HeronRegMap";
constexpr const char kFlashMapName[] = "S25FlashRegMap";

void fail(tStatus& status, int64_t code, uint64_t line)
{
    reportAt(status, code, kSourceFile, line);
}

} // namespace

HeronFpga::HeronFpga(const FpgaRegisterSpace& space, const uint64_t* fpgaWindow, tStatus& status)
    : fpgaWindow_(fpgaWindow), boardAccessor_(&space.boardRegisters.address),
      flashAccessor_(&space.flashController.address), regMap_(&boardAccessor_),
      flashRegMap_(&flashAccessor_), pxiPresent_(0)
{
    // A failed check still leaves a constructed object, so the creator has to look at the status
    // before using it.
    checkIdentity(status);
}

HeronFpga::~HeronFpga()
{
    delete wqFpga_;
}

void HeronFpga::createWQFpga(uint64_t registerPortAddress, SettlingTimer* settlingTimer,
                             tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Tested before anything is replaced, so a null timer leaves an existing object in place.
    if (settlingTimer == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // The window is dereferenced here, not in the constructor, so the pointer given there must
    // still be valid at each creation.
    HeronWQFpga* created = new (status, 1) HeronWQFpga(registerPortAddress, *fpgaWindow_);
    // The previous object goes even when the allocation gave null, and pointers handed out earlier
    // by getWQFpga then dangle.
    delete wqFpga_;
    wqFpga_ = created;
    if (wqFpga_ == nullptr) {
        return;
    }
    wqFpga_->initialize(*settlingTimer, status);
    // An object that failed to initialize is not kept, so after this method a non-null wqFpga_ has
    // been initialized successfully.
    if (status.isFatal()) {
        delete wqFpga_;
        wqFpga_ = nullptr;
    }
}

HeronWQFpga* HeronFpga::getWQFpga(tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (wqFpga_ == nullptr) {
        fail(status, nZQVELD000::kStatusNotPresent, 157);
    }
    return wqFpga_;
}

void HeronFpga::registerWQFpgaMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    // Having no such object is no error here, unlike in getWQFpga.
    if (wqFpga_ != nullptr) {
        wqFpga_->registerRegMaps(dispatcher, status);
    }
}

void HeronFpga::unregisterWQFpgaMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    if (wqFpga_ != nullptr) {
        wqFpga_->unregisterRegMaps(dispatcher, status);
    }
}

void HeronFpga::checkIdentity(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    regMap_.signatureReg.refresh(status);
    // On a signature mismatch the revisions are not read, since they would mean nothing in a
    // foreign image.
    if (regMap_.signatureReg.shadow != kSignature) {
        fail(status, nZQVELD000::kStatusSelfTestFault, 40);
        return;
    }
    regMap_.revisionReg.refresh(status);
    regMap_.oldestCompatRev.refresh(status);
    // Both limits are inclusive: a revision equal to the limit passes. An image that needs a newer
    // driver is reported as such, without the age test.
    if (regMap_.oldestCompatRev.shadow > kDriverRevision) {
        fail(status, kStatusNeedsNewerDriver, 54);
    } else if (regMap_.revisionReg.shadow < kOldestSupportedRevision) {
        fail(status, kStatusOlderThanSupported, 63);
    }
}

void HeronFpga::registerRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    const NamedRegMap maps[] = {{kBoardMapName, &regMap_}, {kFlashMapName, &flashRegMap_}};
    zqheronk::registerRegMaps(dispatcher, maps, status);
}

void HeronFpga::unregisterRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    const char* const names[] = {kBoardMapName, kFlashMapName};
    zqheronk::unregisterRegMaps(dispatcher, names, status);
}

void HeronFpga::waitForPxiTriggerIdle(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Neither sleeps nor yields: the block goes idle within a few register reads.
    auto& pxiStatus = regMap_.pxiTrigStatus;
    pollFor(kPxiIdleLimitMs, PollPause::None, status, [&] {
        pxiStatus.refresh(status);
        return pxiStatus.getBit12();
    });
    // The verdict comes from the copy the last refresh left, so idle seen on the final pass still
    // counts.
    if (!pxiStatus.getBit12()) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, 233);
    }
}

void HeronFpga::initializePxiTriggerBlock(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    regMap_.pxiTrigControl.refresh(status);
    if (status.isFatal()) {
        return;
    }
    // The top byte of the control register identifies the block. Another value is not an error:
    // the block is noted as absent and left alone. A failed read returns earlier and keeps the
    // previous answer.
    pxiPresent_ = regMap_.pxiTrigControl.getBits31_24() == kPxiTriggerBlockId ? 1 : 0;
    if (pxiPresent_ != 0) {
        enablePxiTriggerBlock(status);
    }
}

void HeronFpga::enablePxiTriggerBlock(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The block must report idle after bit 0 is written and before bit 8 enables it. Afterwards
    // the status has to show bit 8 set and bit 12, the idle bit, clear: 0x0100 passes, 0x1100
    // fails the second test, 0x0000 the first.
    regMap_.pxiTrigControl.writeBit0(true, status, false);
    waitForPxiTriggerIdle(status);
    regMap_.pxiTrigControl.writeBit8(true, status, false);
    regMap_.pxiTrigStatus.refresh(status);
    // After a failed step the cached copy is judged; the first error set stays.
    if (!regMap_.pxiTrigStatus.getBit8()) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, 196);
    }
    if (regMap_.pxiTrigStatus.getBit12()) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, 203);
    }
}

void HeronFpga::disablePxiTriggerBlock(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Disabling is complete only once the block reports idle again, hence the wait.
    regMap_.pxiTrigControl.writeBit4(true, status, false);
    waitForPxiTriggerIdle(status);
}

void HeronFpga::disablePxiTriggerBlockIfPresent(tStatus& status)
{
    // disablePxiTriggerBlock does not test for presence itself. Before initializePxiTriggerBlock
    // has found the block the flag is 0 and nothing is written.
    if (pxiPresent_ != 0) {
        disablePxiTriggerBlock(status);
    }
}

} // namespace zqheronk
