/*
 * Masks and enables the chip's interrupts and hands out the interrupt words it has queued. A
 * handler calls recognizeInterrupt(), which claims and masks, then dequeueInterrupt() for the
 * words, then acknowledgeInterrupts(), which enables again. The base class reads the words from a
 * register; the ISP class reads them from a ring in host memory that the chip fills, and so must
 * also start and stop that ring. With claimAlways_ set, an interrupt is claimed without a look at
 * the chip and is not masked.
 */
#include "tok.h"
#include "zqveld/quarks/mmio.h"
#include "zqveld/quarks/vornex.h"

namespace nZQVELD000 {

using namespace nVornexRegister;

namespace {

constexpr uint32_t kRingFlags = 4; // TOK allocation flags of status memory
constexpr uint64_t kRingAlignment = 8;
constexpr uint32_t kRingEntriesLimit = 64; // entries x 1024 must stay below the ring-on bit
constexpr uint64_t kRingAreaLimit = 1024;  // the area length must stay below the entry field

} // namespace

// Three choices each set one bit of a pair: 0x200 or 0x100, 0x800 or 0x400, 0x8000000 or
// 0x4000000. Flags of 0 give 0x54000500; flags of 0x01000200 give 0xA4000600.
uint32_t iVornexInterruptManager::interruptControlWord(uint32_t flags)
{
    uint32_t word;
    if (flags == 0) {
        word = 0x50000000u;
    } else {
        word = (flags & 0x01000000u) != 0 ? 0xA0000000u : 0x90000000u;
        word |= flags & 0x200u;
    }
    if (flags == 0 || (flags & 0x200u) == 0) {
        word |= 0x100u;
    }
    word |= (flags & 0x800u) != 0 ? 0x800u : 0x400u;
    word |= (flags & 0x02000000u) != 0 ? 0x8000000u : 0x4000000u;
    return word;
}

tVornexInterruptManager::tVornexInterruptManager(const tVornexRegisters& chip, bool claimAlways)
    : chip_(chip), claimAlways_(claimAlways ? 1 : 0)
{
    write32(kInterruptControl, kInterruptEnable);
}

tVornexInterruptManager::~tVornexInterruptManager()
{
    write32(kInterruptControl, kInterruptMask);
}

uint32_t tVornexInterruptManager::read32(uint64_t offset)
{
    return nZQTOK100_memoryRead32(chip_.base + offset);
}

void tVornexInterruptManager::write32(uint64_t offset, uint32_t value)
{
    nZQTOK100_memoryWrite32(chip_.base + offset, value);
}

void tVornexInterruptManager::write64(uint64_t offset, uint64_t value)
{
    writeRegister64(chip_.base + offset, value);
}

void tVornexInterruptManager::deactivate()
{
    write32(kInterruptControl, kInterruptMask);
}

void tVornexInterruptManager::reactivate()
{
    write32(kInterruptControl, kInterruptEnable);
}

bool tVornexInterruptManager::recognizeInterrupt()
{
    if (claimAlways_ != 0) {
        return true;
    }
    uint32_t status = read32(kInterruptStatus);
    // Nothing is masked for an interrupt that is not claimed, and a read of kNoDevice is not
    // claimed whatever its pending bit says.
    if ((status & kInterruptPending) == 0 || status == kNoDevice) {
        return false;
    }
    write32(kInterruptControl, kInterruptMask);
    return true;
}

void tVornexInterruptManager::setInterruptEnables(uint32_t flags)
{
    write32(kInterruptControl, interruptControlWord(flags));
}

uint32_t tVornexInterruptManager::dequeueInterrupt()
{
    uint32_t word = read32(kInterruptQueue);
    return word == kNoDevice ? 0 : word;
}

void tVornexInterruptManager::acknowledgeInterrupts()
{
    // Without the claim check recognizeInterrupt() masked nothing, so there is nothing to enable
    // again.
    if (claimAlways_ == 0) {
        write32(kInterruptControl, kInterruptReenable);
    }
}

tVornexInterruptManagerISP::tVornexInterruptManagerISP(const tVornexRegisters& chip,
                                                       tDMAConfiguration& configuration, uint32_t a,
                                                       uint32_t b, bool claimAlways,
                                                       nZQVELDS100::tStatus& status)
    : tVornexInterruptManager(chip, claimAlways), ring_{0, 0, nullptr}, map_(configuration),
      kernelAddress_(nullptr), entries_(0), readIndex_(0), active_(0),
      ringBytes_((static_cast<uint64_t>(a) + b) * 8), configuration_(&configuration)
{
    if (status.isFatal()) {
        return;
    }
    // The ring starts with 2b words of 4 bytes, followed by an area of 8a bytes. With a = 16 and b
    // = 4 it has 160 bytes: 8 words in the first 32, then an area of 128. The limits below
    // therefore allow b up to 31 and a up to 127.
    uint64_t entries = 2ull * b;
    // The ring-control word packs the area length, the entry count and the ring-on bit side by
    // side; sizes that spill into the next field would program a different ring.
    if (entries >= kRingEntriesLimit || ringBytes_ - 4 * entries >= kRingAreaLimit) {
        ZQ_SET_CODE(status, kStatusInvalidArgument);
        return;
    }
    entries_ = static_cast<uint32_t>(entries);
    configuration.allocateDMABuffer(ring_, ringBytes_, kRingFlags, status, kRingAlignment);
    if (status.isFatal()) {
        return;
    }
    kernelAddress_ = static_cast<volatile uint32_t*>(
        nZQTOK220_tPageList_mapToKernel(ring_.handle, 0, ring_.size / nZQTOK100_getPageSize()));
    if (kernelAddress_ == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    map_.map(ring_, 0, ringBytes_, 1, status);
    if (status.isFatal()) {
        return;
    }
    // The chip writes the whole ring from one bus address.
    map_.resetSGLIterator();
    if (map_.nextSGLSegment().length < ringBytes_) {
        ZQ_SET_CODE(status, kStatusHardwareInconsistent);
        // Once unmapped, the ring is ignored by dequeueInterrupt(), acknowledgeInterrupts() and
        // reactivate(), which test isMapped().
        map_.unmap();
        return;
    }
    map_.prepareForDMA();
    startRing();
}

// The ring goes off before its memory is unmapped and freed, or the chip could write into pages
// that belong to someone else. After a failed construction active_ is still 0 and the ring
// register is left alone.
tVornexInterruptManagerISP::~tVornexInterruptManagerISP()
{
    if (active_ != 0) {
        write32(kRingControl, 0);
    }
    map_.unmap();
    if (kernelAddress_ != nullptr) {
        nZQTOK220_tPageList_unmapFromKernel(ring_.handle, const_cast<uint32_t*>(kernelAddress_));
    }
    configuration_->freeDMABuffer(ring_);
    map_.release();
}

// The ring is off while its cells and address change and goes on with both in place. For 160 bytes
// and 8 entries the control word is 128 | 8192 | kRingOn. Reading restarts at the first word.
void tVornexInterruptManagerISP::startRing()
{
    readIndex_ = 0;
    map_.resetSGLIterator();
    tSGLSegment first = map_.nextSGLSegment();
    write32(kRingControl, 0);
    for (uint32_t i = 0; i < kRingCellCount; ++i) {
        write64(kRingCells + 8 * i, 0);
    }
    write64(kRingAddress, first.busAddress);
    write32(kRingControl,
            static_cast<uint32_t>(ringBytes_ - 4ull * entries_) | entries_ * 1024 | kRingOn);
    write32(kInterruptControl, kInterruptRingStarted);
    active_ = 1;
}

void tVornexInterruptManagerISP::deactivate()
{
    write32(kInterruptControl, kInterruptMask);
    write32(kRingControl, 0);
    // Reading the register back pushes the posted write out to the chip, so the ring is told to
    // stop before this returns. The memory stays mapped for reactivate().
    read32(kRingControl);
    active_ = 0;
}

void tVornexInterruptManagerISP::reactivate()
{
    write32(kInterruptControl, kInterruptEnable);
    if (map_.isMapped()) {
        startRing();
    }
}

bool tVornexInterruptManagerISP::recognizeInterrupt()
{
    if (claimAlways_ != 0) {
        return true;
    }
    // On a shared line only an interrupt the chip reports as pending is ours.
    uint32_t control = read32(kInterruptControl);
    if ((control & kInterruptPending) == 0 || control == kNoDevice) {
        return false;
    }
    write32(kInterruptControl, kInterruptMask);
    return true;
}

// The DMA is completed once a round, before the first word is read. After entries_ words the
// answer is 0 until acknowledgeInterrupts() sets the index back.
uint32_t tVornexInterruptManagerISP::dequeueInterrupt()
{
    if (!map_.isMapped() || readIndex_ >= entries_) {
        return 0;
    }
    if (readIndex_ == 0) {
        map_.completeDMA(0);
    }
    // The device writes the ring: each word is read once, after the completion, as one access.
    return __atomic_load_n(const_cast<uint32_t*>(&kernelAddress_[readIndex_++]), __ATOMIC_SEQ_CST);
}

// The first word is cleared so that an old interrupt is not read again as a new one. The register
// write comes last, as the next interrupt may arrive right after it; unlike the base class, it is
// made with claimAlways_ too.
void tVornexInterruptManagerISP::acknowledgeInterrupts()
{
    if (map_.isMapped()) {
        map_.prepareForDMA();
        readIndex_ = 0;
        kernelAddress_[0] = 0;
    }
    write32(kInterruptControl, kInterruptReenableRing);
}

// The area lies behind the entry words, at byte 32 for 8 entries; null when the ring was never
// mapped into the kernel.
const volatile uint8_t* tVornexInterruptManagerISP::ringArea() const
{
    if (kernelAddress_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const volatile uint8_t*>(kernelAddress_) + 4ull * entries_;
}

} // namespace nZQVELD000
