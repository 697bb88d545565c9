/*
 * Brings the board up over BAR 0, connects its interrupts, takes them down again and passes
 * bitstreams to the download engine. Construction builds the register windows first, since the
 * configuration, interrupt, DMA and FIFO objects work through them. A kit download runs between
 * the reload hooks, while clearing the FPGA and downloading a stored bitstream call the engine
 * without them.
 */
#include "source/zqheronk/kfpResources/HeronBoard.h"

#include "source/zqheronk/FpgaBitfiles.h"
#include "tok.h"

namespace zqheronk {

namespace {

constexpr uint32_t kBar0 = 0;

volatile uint8_t* mapBar0(nZQVELD000::tPCIDevice& device, nZQVELDS100::tStatus& status)
{
    return device.mapBAR(kBar0, status, 0);
}

const nZQVELD000::tDeviceResource& bar0(nZQVELD000::tPCIDevice& device)
{
    return device.record().memory[kBar0];
}

// The FPGA window lies inside BAR 0: a BAR too small for it gives an empty window.
uint64_t fpgaWindowSize(nZQVELD000::tPCIDevice& device)
{
    // The window ends at 0x100000, so a BAR of 0xC0000 bytes gives size 0, not the half that would
    // fit.
    uint64_t length = bar0(device).length;
    return length >= HeronBoard::kFpgaWindowOffset + HeronBoard::kFpgaWindowSize
               ? HeronBoard::kFpgaWindowSize
               : 0;
}

} // namespace

// Members are built in the order the class declares them, not the order listed here. Moving a
// declaration can hand a constructor a reference to an object that does not exist yet.
HeronBoard::HeronBoard(nZQVELD000::tPCIDevice& device, IShutdownHandler& shutdown,
                       IFpgaReloadHooks& reload, ShutdownThreadController& thread,
                       nZQVELDS100::tStatus& status)
    : device_(device), reload_(reload), thread_(thread),
      wholeBar_(device, mapBar0(device, status), 0, bar0(device).length, bar0(device).start, false),
      fpgaWindow_(device, mapBar0(device, status), kFpgaWindowOffset, fpgaWindowSize(device),
                  bar0(device).start, true),
      configuration_(wholeBar_), download_(wholeBar_, configuration_), connector_(device, status),
      provider_(connector_), interrupts_(provider_, device, true, wholeBar_, status),
      channels_(*wholeBar_.getMappedAddress(), interrupts_, status),
      fifos_(device.dmaConfiguration(), *fpgaWindow_.getMappedAddress(),
             wholeBar_.getMappedAddress(), channels_),
      shutdownHandler_(shutdown), shutdownInterrupt_(thread, &shutdownHandler_)
{
    // These steps reach registers through the BAR mapping, so they are skipped if building any
    // member failed.
    if (status.isNotFatal()) {
        configuration_.waitForPosc(status);
        configuration_.initializeControl(status);
    }
    interrupts_.connect(status);
    // Both handlers are in place before the interrupt enables are updated; the shutdown handler is
    // attached last, once the rest is set up.
    interrupts_.setDmaInterruptHandler(&channels_, status);
    interrupts_.setFpgaIpInterruptHandler(&shutdownInterrupt_, status);
    interrupts_.updateInterruptEnables(status);
    shutdownInterrupt_.attachHandler();
}

HeronBoard::~HeronBoard()
{
    // The thread calls nothing from here on, even if it is woken before it is joined.
    shutdownInterrupt_.detachHandler();
    nZQVELDS100::tStatus teardown;
    interrupts_.setFpgaIpInterruptHandler(nullptr, teardown);
    interrupts_.setDmaInterruptHandler(nullptr, teardown);
    // A separate status, so that an error while removing the handlers cannot keep the enables from
    // being updated. A destructor has no caller to report to, and both results are dropped.
    nZQVELDS100::tStatus enables;
    interrupts_.updateInterruptEnables(enables);
    interrupts_.disconnect();
    // The members go in reverse order: channel table, manager, provider, ISR lock, then both
    // BAR 0 mappings with their windows.
}

bool HeronBoard::isFpgaProgrammed(nZQVELDS100::tStatus& status)
{
    return download_.isFpgaProgrammed(status);
}

void HeronBoard::download(const zqkfp::BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status)
{
    reload_.prepareForFpgaReload(status);
    download_.downloadFromPageList(bitfile, status);
    // Called after a failed download too, with the same status, so the device's hooks stay paired
    // and the second one can see the failure.
    reload_.completeFpgaReload(status);
}

void HeronBoard::clearFpga(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Port 2 is disabled only while a programmed FPGA is present; the empty download that follows
    // is what unprograms it.
    if (isFpgaProgrammed(status)) {
        configuration_.disableIoPort2(status);
    }
    download_.download(nullptr, 0, status);
}

void HeronBoard::downloadBitstream(const uint8_t* block, uint32_t packedSize, uint64_t unpackedSize,
                                   nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (unpackedSize == 0) {
        download_.download(nullptr, 0, status);
        return;
    }
    // The engine takes a 32-bit length.
    if (unpackedSize > UINT32_MAX) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // The buffer has at least 8 bytes: a 5-byte bitstream gets 8, the last three zero, while the
    // engine is still told 5.
    uint64_t capacity = unpackedSize < 8 ? 8 : unpackedSize;
    auto* buffer = static_cast<uint8_t*>(nZQTOK100_malloc(capacity));
    if (buffer == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
        return;
    }
    for (uint64_t i = 0; i < capacity; ++i) {
        buffer[i] = 0;
    }
    // There is no early return after a failed unpack: the fatal status goes on to the engine call,
    // and the buffer is freed on either path.
    unpackFpgaBitfile(block, packedSize, buffer, unpackedSize, status);
    download_.download(buffer, static_cast<uint32_t>(unpackedSize), status);
    nZQTOK100_free(buffer);
}

} // namespace zqheronk
