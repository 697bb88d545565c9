/*
 * Brings a board up from two windows in its PCI BARs and takes it down again. The constructor
 * checks and maps the windows, readies the configuration logic through the bridge window, then
 * stacks the interrupt and DMA objects, each built on earlier ones. One status runs through all of
 * it, and a fatal code stops the later stages, leaving their pointers null for the destructor to
 * cope with.
 */
#include "atomickfpddk/kernel/board/BoardPyx2.h"

#include "zqveld/quarks/memory.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

using nZQVELD000::tDeviceCreationRecord;

// The BAR's kernel mapping, null (with -52005) for a BAR the function does not have.
volatile uint8_t* mapWindowBar(nZQVELD000::tPCIDevice& device, uint32_t bar, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    // The range test comes first because it guards the index into memory[].
    if (bar >= tDeviceCreationRecord::kResourceCount || device.record().memory[bar].length == 0) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return nullptr;
    }
    return device.mapBAR(bar, status, 0);
}

const nZQVELD000::tDeviceResource& barOf(nZQVELD000::tPCIDevice& device, uint32_t bar)
{
    // Static, so the returned reference stays valid. Its zero length makes fpgaSize() fail for a
    // missing BAR, as even the smallest window is 1 byte.
    static const nZQVELD000::tDeviceResource kNone = {0, 0, 0};
    return bar < tDeviceCreationRecord::kResourceCount ? device.record().memory[bar] : kNone;
}

// From the offset to the end of the BAR; 0 (with -52005) for an offset beyond it.
uint64_t bridgeSize(nZQVELD000::tPCIDevice& device, const BoardWindowRecord& windows,
                    tStatus& status)
{
    uint64_t length = barOf(device, windows.bridgeBar).length;
    // Tested before the unsigned subtraction, which would otherwise wrap to a huge size. An offset
    // equal to the length passes and gives 0.
    if (windows.bridgeOffset > length) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    return length - windows.bridgeOffset;
}

// 1 << exponent; 0 (with -52005) for a window that does not fit in the BAR from its offset.
uint64_t fpgaSize(nZQVELD000::tPCIDevice& device, const BoardWindowRecord& windows, tStatus& status)
{
    uint64_t size = uint64_t{1} << (windows.fpgaSizeLog2 & 31);
    uint64_t length = barOf(device, windows.fpgaBar).length;
    // Comparing with the remainder avoids overflow in offset + size. In a BAR of 0x100000 bytes at
    // offset 0x80000, exponent 19 (0x80000 bytes) just fits and 20 is refused.
    if (windows.fpgaOffset > length || size > length - windows.fpgaOffset) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return 0;
    }
    return size;
}

} // namespace

// A failed board is still a constructed object, so its destructor runs; the five null pointers
// make that work after an early return.
BoardPyx2::BoardPyx2(nZQVELD000::tPCIDevice& device, const BoardWindowRecord& windows,
                     tStatus& status)
    : device_(device), bridgeWindow_(device, mapWindowBar(device, windows.bridgeBar, status),
                                     windows.bridgeOffset, bridgeSize(device, windows, status),
                                     barOf(device, windows.bridgeBar).start, false),
      fpgaWindow_(device, mapWindowBar(device, windows.fpgaBar, status), windows.fpgaOffset,
                  fpgaSize(device, windows, status), barOf(device, windows.fpgaBar).start, false),
      configuration_(bridgeWindow_), download_(bridgeWindow_, configuration_), connector_(nullptr),
      provider_(nullptr), interrupts_(nullptr), channels_(nullptr), fifos_(nullptr)
{
    if (status.isFatal()) {
        return;
    }
    configuration_.waitForPosc(status);
    configuration_.initializeControl(status);
    if (status.isFatal()) {
        return;
    }
    if (download_.isFpgaProgrammed(status)) {
        configuration_.enableIoPort2(status);
    }
    buildStreaming(status);
}

void BoardPyx2::buildStreaming(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    connector_ = new (status, 1) PciDeviceToInterruptConnectorPrimary(device_, status);
    if (connector_ == nullptr || status.isFatal()) {
        return;
    }
    provider_ = new (status, 1) DeviceInterruptProviderPrimary(*connector_);
    if (provider_ == nullptr) {
        return;
    }
    // Kept in a local until the status is known to be good: the destructor calls into a non-null
    // interrupts_, so a manager that failed to build must not be stored there.
    auto* interrupts =
        new (status, 1) InterruptManagerVornex(*provider_, device_, true, bridgeWindow_, status);
    if (interrupts != nullptr && status.isFatal()) {
        delete interrupts;
        return;
    }
    interrupts_ = interrupts;
    if (interrupts_ == nullptr) {
        return;
    }
    auto* channels = new (status, 1)
        VornexDmaChannelFactoryInterrupt(*bridgeWindow_.getMappedAddress(), *interrupts_, status);
    if (channels != nullptr && status.isFatal()) {
        delete channels;
        return;
    }
    channels_ = channels;
    if (channels_ == nullptr) {
        return;
    }
    fifos_ = new (status, 1)
        BoardFifoFactoryVornex(device_.dmaConfiguration(), *fpgaWindow_.getMappedAddress(),
                               bridgeWindow_.getMappedAddress(), *channels_);
    if (fifos_ == nullptr) {
        return;
    }
    // The handler is installed before the enables are updated, so they are computed with it in
    // place.
    interrupts_->connect(status);
    interrupts_->setDmaInterruptHandler(channels_, status);
    interrupts_->updateInterruptEnables(status);
}

BoardPyx2::~BoardPyx2()
{
    if (interrupts_ != nullptr) {
        // Separate statuses keep a failure in one step from carrying over into the next; neither
        // is reported.
        tStatus handler;
        interrupts_->setDmaInterruptHandler(nullptr, handler);
        tStatus enables;
        interrupts_->updateInterruptEnables(enables);
        interrupts_->disconnect();
    }
    // Reverse order of building, since each object was given references to earlier ones. Deleting
    // a null pointer does nothing, so a partly built stack needs no checks.
    delete fifos_;
    delete channels_;
    delete interrupts_;
    delete provider_;
    delete connector_;
    // The windows release their BAR mappings.
}

bool BoardPyx2::isFpgaProgrammed(tStatus& status)
{
    return download_.isFpgaProgrammed(status);
}

// The streaming objects made at construction are not rebuilt here.
void BoardPyx2::download(const BitfileDescriptor& bitfile, tStatus& status)
{
    download_.downloadFromPageList(bitfile, status);
}

} // namespace zqkfp
