/*
 * Builds the kit's objects in declaration order, each using ones built before it: the thread
 * starts before the board, and the board supplies the register window for the later members.
 * Failures collect in the status while construction runs to its end.
 */
#include "source/zqheronk/kfpResources/HeronKfpResources.h"

namespace zqheronk {

HeronKfpResources::HeronKfpResources(nZQVELD000::tPCIDevice& device, IShutdownHandler& shutdown,
                                     IFpgaReloadHooks& reload, nZQVELDS100::tStatus& status)
    : thread_(status), threadStarted_(thread_, status),
      board_(device, shutdown, reload, thread_, status), fpgaLock_(status), sessionMutex_(status),
      openCount_(0), refusalCode_(kRefusalCode), downloadPolicy_(&openCount_, &refusalCode_),
      signatureRegister_(*board_.getFpgaIoAccessor()),
      openPolicy_(downloadPolicy_, signatureRegister_, board_),
      irqHandler_(*board_.getFpgaIoAccessor(), *board_.getInterruptManager()),
      fpga_(board_, signatureRegister_, &refusalCode_, status)
{
}

} // namespace zqheronk
