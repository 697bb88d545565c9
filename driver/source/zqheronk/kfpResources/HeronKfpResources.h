// Everything the FPGA kit needs of one started device: the shutdown-interrupt thread, the board,
// the state every FPGA session shares and the kit's FPGA object. Built at each start, destroyed
// at the stop; the thread runs from construction to destruction.
#ifndef ZQHERONK_HERON_KFP_RESOURCES_H
#define ZQHERONK_HERON_KFP_RESOURCES_H

#include <stdint.h>

#include "atomickfpddk/kernel/irq/IrqHandler.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "source/zqheronk/kfpResources/HeronBoard.h"
#include "source/zqheronk/kfpResources/HeronKfpFpga.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/mutex.h"

namespace zqheronk {

class HeronKfpResources {
public:
    // The code a session gets when it may not download.
    static constexpr int32_t kRefusalCode = -61141;

    HeronKfpResources(nZQVELD000::tPCIDevice& device, IShutdownHandler& shutdown,
                      IFpgaReloadHooks& reload, nZQVELDS100::tStatus& status);
    // The FPGA object and the board go first; the thread is stopped and joined last.
    ~HeronKfpResources() = default;
    HeronKfpResources(const HeronKfpResources&) = delete;
    HeronKfpResources& operator=(const HeronKfpResources&) = delete;

    HeronBoard* getBoard() { return &board_; }
    zqkfp::ReaderWriterLock* getFpgaLock() { return &fpgaLock_; }
    nZQVELD000::tMutex* getSessionMutex() { return &sessionMutex_; }
    uint32_t* getOpenCount() { return &openCount_; }
    nZQVELD000::tAtomic<int32_t>* getRefusalCode() { return &refusalCode_; }
    zqkfp::FpgaDownloadPolicySingleFpgaSession* getFpgaDownloadPolicy() { return &downloadPolicy_; }
    zqkfp::SignatureRegisterCommon* getSignatureRegister() { return &signatureRegister_; }
    zqkfp::OpenFpgaSessionPolicyCommon* getOpenFpgaSessionPolicy() { return &openPolicy_; }
    zqkfp::IrqHandler* getIrqHandler() { return &irqHandler_; }
    zqkfp::kernel::Fpga* getFpgaInterface() { return &fpga_; }
    HeronKfpFpga* getKfpFpga() { return &fpga_; }
    zqkfp::DownloadToFlashProgressCheckerSimple* getFlashProgressChecker()
    {
        return &flashProgress_;
    }

private:
    // Starts the thread once the controller exists, before the board is built.
    struct ThreadStarter {
        ThreadStarter(ShutdownThreadController& thread, nZQVELDS100::tStatus& status)
        {
            thread.start(status);
        }
    };

    ShutdownThreadController thread_;
    ThreadStarter threadStarted_;
    HeronBoard board_;
    zqkfp::ReaderWriterLock fpgaLock_;
    nZQVELD000::tMutex sessionMutex_;
    uint32_t openCount_;
    nZQVELD000::tAtomic<int32_t> refusalCode_;
    zqkfp::FpgaDownloadPolicySingleFpgaSession downloadPolicy_;
    zqkfp::SignatureRegisterCommon signatureRegister_;
    zqkfp::OpenFpgaSessionPolicyCommon openPolicy_;
    zqkfp::IrqHandler irqHandler_;
    HeronKfpFpga fpga_;
    zqkfp::DownloadToFlashProgressCheckerSimple flashProgress_;
};

} // namespace zqheronk

#endif
