// The module's board as the FPGA kit sees it: both register windows over BAR 0 (each owning
// its own mapping), the PYX2 configuration and download engine, the interrupt plumbing with the
// status ring, the DMA channel and FIFO factories, and the shutdown hand-off. A download through
// the kit is bracketed by the device's reload hooks.
#ifndef ZQHERONK_HERON_BOARD_H
#define ZQHERONK_HERON_BOARD_H

#include <stdint.h>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedPci.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "atomickfpddk/kernel/irq/InterruptProvider.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "source/zqheronk/IShutdownHandler.h"
#include "source/zqheronk/kfpResources/HeronShutdownInterruptHandler.h"
#include "zqveld/quarks/pciDevice.h"

namespace zqheronk {

class HeronBoard : public zqkfp::IBoard {
public:
    static constexpr uint64_t kFpgaWindowOffset = 0x80000;
    static constexpr uint64_t kFpgaWindowSize = 0x80000;

    // Failures go to the status; the device's start then fails.
    HeronBoard(nZQVELD000::tPCIDevice& device, IShutdownHandler& shutdown, IFpgaReloadHooks& reload,
               ShutdownThreadController& thread, nZQVELDS100::tStatus& status);
    ~HeronBoard() override;
    HeronBoard(const HeronBoard&) = delete;
    HeronBoard& operator=(const HeronBoard&) = delete;

    zqkfp::IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &fpgaWindow_; }
    zqkfp::BoardFifoFactoryVornex* getFifoFactory() override { return &fifos_; }
    zqkfp::P2PEndpointManagerNoP2P* getP2PEndpointManager() override { return &p2p_; }
    bool isFpgaProgrammed(nZQVELDS100::tStatus& status) override;
    void download(const zqkfp::BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status) override;
    zqkfp::InterruptManagerBase* getInterruptManager() override { return &interrupts_; }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return &flash_; }
    virtual zqkfp::IoAccessorMappedLittleEndian* getWholeBarIoAccessor() { return &wholeBar_; }
    // Leaves the FPGA unprogrammed.
    virtual void clearFpga(nZQVELDS100::tStatus& status);

    // Unpacks a stored bitstream and downloads it; an unpacked size of 0 unprograms the FPGA.
    // A block that does not unpack to exactly unpackedSize is not downloaded (0xBFFA9024).
    void downloadBitstream(const uint8_t* block, uint32_t packedSize, uint64_t unpackedSize,
                           nZQVELDS100::tStatus& status);

    HeronConfiguration& configuration() { return configuration_; }

private:
    [[maybe_unused]] nZQVELD000::tPCIDevice& device_;
    IFpgaReloadHooks& reload_;
    [[maybe_unused]] ShutdownThreadController& thread_;
    zqkfp::IoAccessorMappedPci wholeBar_;
    zqkfp::IoAccessorMappedPci fpgaWindow_;
    HeronConfiguration configuration_;
    zqkfp::DownloadPyx2 download_;
    zqkfp::PciDeviceToInterruptConnectorPrimary connector_;
    zqkfp::DeviceInterruptProviderPrimary provider_;
    zqkfp::InterruptManagerVornex interrupts_;
    zqkfp::VornexDmaChannelFactoryInterrupt channels_;
    zqkfp::BoardFifoFactoryVornex fifos_;
    HeronShutdownInterruptHandler shutdownHandler_;
    ShutdownInterruptSide shutdownInterrupt_;
    zqkfp::FlashDownloadManagerNoFlash flash_;
    zqkfp::P2PEndpointManagerNoP2P p2p_;
};

} // namespace zqheronk

#endif
