// Stands in for the device's board resources until the instrument's board exists: a board over
// the simulated module (its two windows, the PYX2 controller and download engine, no peer-to-peer
// and no flash) and every device-wide object an FPGA-kit session points to.
#ifndef ZQ_TESTS_KIT_TESTBOARD_H
#define ZQ_TESTS_KIT_TESTBOARD_H

#include <cstdint>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/fpga/Fpga.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/mutex.h"

class TestBoard : public zqkfp::IBoard {
public:
    TestBoard(zqkfp::IoAccessorMappedLittleEndian& bridge, zqkfp::IoAccessorMappedLittleEndian& fpga)
        : fpga_(fpga), configuration_(bridge), download_(bridge, configuration_)
    {
    }

    zqkfp::IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &fpga_; }
    zqkfp::BoardFifoFactoryVornex* getFifoFactory() override { return nullptr; }
    zqkfp::P2PEndpointManagerNoP2P* getP2PEndpointManager() override { return &p2p_; }
    bool isFpgaProgrammed(nZQVELDS100::tStatus& status) override
    {
        return download_.isFpgaProgrammed(status);
    }
    void download(const zqkfp::BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status) override
    {
        ++downloads;
        download_.downloadFromPageList(bitfile, status);
    }
    zqkfp::InterruptManagerBase* getInterruptManager() override { return nullptr; }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return &flash_; }

    int downloads = 0;

private:
    zqkfp::IoAccessorMappedLittleEndian& fpga_;
    zqheronk::HeronConfiguration configuration_;
    zqkfp::DownloadPyx2 download_;
    zqkfp::P2PEndpointManagerNoP2P p2p_;
    zqkfp::FlashDownloadManagerNoFlash flash_;
};

// The device-wide objects, built as the device's board resources build them.
class TestBoardResources {
public:
    TestBoardResources(zqkfp::IoAccessorMappedLittleEndian& bridge,
                       zqkfp::IoAccessorMappedLittleEndian& fpga, nZQVELDS100::tStatus& status)
        : board(bridge, fpga), fpgaLock(status), sessionMutex(status),
          downloadPolicy(&openCount, &refusalCode), signatureRegister(fpga),
          openPolicy(downloadPolicy, signatureRegister, board),
          fpgaObject(board, signatureRegister, &refusalCode, status)
    {
    }

    TestBoard board;
    zqkfp::ReaderWriterLock fpgaLock;
    nZQVELD000::tMutex sessionMutex;
    uint32_t openCount = 0;
    nZQVELD000::tAtomic<int32_t> refusalCode{-61141};
    zqkfp::FpgaDownloadPolicySingleFpgaSession downloadPolicy;
    zqkfp::SignatureRegisterCommon signatureRegister;
    zqkfp::OpenFpgaSessionPolicyCommon openPolicy;
    zqkfp::kernel::Fpga fpgaObject;
    zqkfp::DownloadToFlashProgressCheckerSimple flashProgress;
};

// A register set as a personality description gives it.
inline zqkfp::CommonRegisterSet commonRegisters(uint32_t control, uint32_t reset, uint32_t irqBase,
                                                uint32_t signature, uint32_t hmb)
{
    uint8_t bytes[20];
    const uint32_t values[5] = {control, reset, irqBase, signature, hmb};
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<uint8_t>(values[i] >> (8 * b));
        }
    }
    zqkfp::Deserializer reader(bytes, sizeof bytes);
    nZQVELDS100::tStatus status;
    return zqkfp::CommonRegisterSet(reader, status);
}

#endif
