// Stands in for the device's board resources until the instrument's board exists: the board
// interface over the kit's streaming parts on the simulated module (tests/kit/irq/kitBoard.h),
// with the PYX2 controller and download engine, no peer-to-peer and no flash, and every
// device-wide object an FPGA-kit session points to. It uses no test framework (the benchmarks
// build on it too).
#ifndef ZQ_TESTS_KIT_TESTBOARD_H
#define ZQ_TESTS_KIT_TESTBOARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/fpga/Fpga.h"
#include "atomickfpddk/kernel/irq/IrqHandler.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "atomickfpddk/kernel/session/Session.h"
#include "kitBoard.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/mutex.h"

using kittest::kFpgaWindowOffset;
using kittest::kFpgaWindowSize;

// The board's no-peer-to-peer manager; with linking set its sinks link, so that the session's
// list of mapped resources can be reached.
class TestP2PManager : public zqkfp::P2PEndpointManagerNoP2P {
public:
    void linkSinkWithUserMode(const nZQVELD000::tEventDescriptor& caller,
                              nZQVELD000::tUserMemoryMap& map, uint32_t index,
                              nZQVELDS100::tStatus& status) override
    {
        if (!linking) {
            P2PEndpointManagerNoP2P::linkSinkWithUserMode(caller, map, index, status);
            return;
        }
        linked.push_back(index);
    }
    void unlinkSinkWithUserMode(const nZQVELD000::tEventDescriptor&, nZQVELD000::tUserMemoryMap&,
                                uint32_t index) override
    {
        unlinked.push_back(index);
    }
    bool linking = false;
    std::vector<uint32_t> linked;
    std::vector<uint32_t> unlinked;
};

class TestBoard : public zqkfp::IBoard {
public:
    explicit TestBoard(kittest::KitBoard& kit)
        : kit_(kit), configuration_(kit.bridge()), download_(kit.bridge(), configuration_)
    {
    }

    zqkfp::IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &kit_.fpgaWindow(); }
    zqkfp::BoardFifoFactoryVornex* getFifoFactory() override { return &kit_.fifoFactory(); }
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
    zqkfp::InterruptManagerBase* getInterruptManager() override { return &kit_.interrupts(); }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return &flash_; }

    int downloads = 0;
    TestP2PManager& p2p() { return p2p_; }

private:
    kittest::KitBoard& kit_;
    zqheronk::HeronConfiguration configuration_;
    zqkfp::DownloadPyx2 download_;
    TestP2PManager p2p_;
    zqkfp::FlashDownloadManagerNoFlash flash_;
};

// The device-wide objects, built in the order the device's board resources build them.
class TestBoardResources {
public:
    TestBoardResources(kittest::KitBoard& kit, nZQVELDS100::tStatus& status)
        : board(kit), fpgaLock(status), sessionMutex(status),
          downloadPolicy(&openCount, &refusalCode), signatureRegister(*board.getFpgaIoAccessor()),
          openPolicy(downloadPolicy, signatureRegister, board),
          irqHandler(*board.getFpgaIoAccessor(), *board.getInterruptManager()),
          fpgaObject(board, signatureRegister, &refusalCode, status)
    {
    }

    // A session as the device hands one to each open.
    std::unique_ptr<zqkfp::Session> openSession()
    {
        return std::make_unique<zqkfp::Session>(&fpgaObject, &openCount, &fpgaLock, &sessionMutex,
                                                &refusalCode, &flashProgress, &downloadPolicy,
                                                &openPolicy, &irqHandler, &signatureRegister);
    }

    TestBoard board;
    zqkfp::ReaderWriterLock fpgaLock;
    nZQVELD000::tMutex sessionMutex;
    uint32_t openCount = 0;
    nZQVELD000::tAtomic<int32_t> refusalCode{-61141};
    zqkfp::FpgaDownloadPolicySingleFpgaSession downloadPolicy;
    zqkfp::SignatureRegisterCommon signatureRegister;
    zqkfp::OpenFpgaSessionPolicyCommon openPolicy;
    zqkfp::IrqHandler irqHandler;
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
