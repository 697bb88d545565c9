// The kit's view of the board: its register windows, the factories of the streaming parts,
// whether the FPGA holds an image, and downloads.
#ifndef ZQKFP_IBOARD_H
#define ZQKFP_IBOARD_H

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

class BoardFifoFactoryVornex;
class P2PEndpointManagerNoP2P;
class InterruptManagerBase;
class FlashDownloadManagerNoFlash;

class IBoard {
public:
    virtual ~IBoard() = default;
    virtual IoAccessorMappedLittleEndian* getFpgaIoAccessor() = 0;
    virtual BoardFifoFactoryVornex* getFifoFactory() = 0;
    virtual P2PEndpointManagerNoP2P* getP2PEndpointManager() = 0;
    virtual bool isFpgaProgrammed(nZQVELDS100::tStatus& status) = 0;
    virtual void download(const BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status) = 0;
    virtual InterruptManagerBase* getInterruptManager() = 0;
    virtual FlashDownloadManagerNoFlash* getFlashDownloadManager() = 0;
};

} // namespace zqkfp

#endif
