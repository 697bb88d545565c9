// The kit's own board over a PCI device whose bus-interface chip carries the PYX2 configuration
// controller: a bridge window and an FPGA window, each over a BAR the record names, the PYX2
// configuration and download engine, and the interrupt plumbing with the status ring, the DMA
// channel factory and the FIFO factory. Peer-to-peer and flash are a subclass's.
#ifndef ZQKFP_BOARD_PYX2_H
#define ZQKFP_BOARD_PYX2_H

#include <stdint.h>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/ConfigurationPyx2.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedPci.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "atomickfpddk/kernel/irq/InterruptProvider.h"
#include "zqveld/quarks/pciDevice.h"

namespace zqkfp {

// Where the board's two windows lie: the bridge window from its offset to the end of its BAR,
// the FPGA window of 1 << (fpgaSizeLog2 & 31) bytes at its offset in its BAR.
struct BoardWindowRecord {
    uint32_t bridgeBar;
    uint32_t bridgeOffset;
    uint32_t fpgaBar;
    uint32_t fpgaOffset;
    uint32_t fpgaSizeLog2;
};

class BoardPyx2 : public IBoard {
public:
    // Waits for the POSC and initialises the controller; switches I/O port 2 on when the FPGA
    // holds an image; then builds and connects the interrupt manager with the DMA channel factory
    // in its DMA slot, and the FIFO factory over the device's DMA configuration. A window that
    // leaves its BAR (or a BAR that is none of the six) records -52005 and builds nothing more.
    BoardPyx2(nZQVELD000::tPCIDevice& device, const BoardWindowRecord& windows,
              nZQVELDS100::tStatus& status);
    ~BoardPyx2() override;
    BoardPyx2(const BoardPyx2&) = delete;
    BoardPyx2& operator=(const BoardPyx2&) = delete;

    IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &fpgaWindow_; }
    // Null until built.
    BoardFifoFactoryVornex* getFifoFactory() override { return fifos_; }
    bool isFpgaProgrammed(nZQVELDS100::tStatus& status) override;
    void download(const BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status) override;
    // Null until built.
    InterruptManagerBase* getInterruptManager() override { return interrupts_; }

    IoAccessorMappedLittleEndian& getBridgeIoAccessor() { return bridgeWindow_; }
    ConfigurationPyx2& configuration() { return configuration_; }

private:
    void buildStreaming(nZQVELDS100::tStatus& status);

    nZQVELD000::tPCIDevice& device_;
    IoAccessorMappedPci bridgeWindow_;
    IoAccessorMappedPci fpgaWindow_;
    ConfigurationPyx2 configuration_;
    DownloadPyx2 download_;
    PciDeviceToInterruptConnectorPrimary* connector_;
    DeviceInterruptProviderPrimary* provider_;
    InterruptManagerVornex* interrupts_;
    VornexDmaChannelFactoryInterrupt* channels_;
    BoardFifoFactoryVornex* fifos_;
};

} // namespace zqkfp

#endif
