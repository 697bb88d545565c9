// Every hardware wait of the bring-up and of the methods times out in turn: the simulated module
// never answers that one handshake. The life's first step that ends otherwise than in a clean
// life must be the one that waited, with the code the wait gives, and the module must still be
// removed with nothing left. The stand-in's virtual clock moves with every poll and sleep, so a
// time-out of seconds costs no real time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "moduleLife.h"

namespace {

using systemtest::Life;
using systemtest::live;

struct WaitCase {
    const char* name;
    std::function<void(sim::Module&)> silence; // the module never answers this one wait
    const char* firstDifference;               // "step=code" as the client meets it
    enum When { kBeforeTheAdd, kAfterTheReset, kBeforeTheFpgaReset };
    When when = kBeforeTheAdd;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

using Handshake = sim::ConfigurationEngine::Handshake;

std::function<void(sim::Module&)> engineNever(Handshake handshake)
{
    return [handshake](sim::Module& m) { m.configuration().setNeverAnswers(handshake, true); };
}

class TimeoutWalkTest : public TokTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(TimeoutWalkTest, TheWaitEndsWithItsCodeAndTheModuleIsRemovedClean)
{
    static const Life clean = live(0);
    const WaitCase& c = GetParam();
    const Life life = c.when == WaitCase::kBeforeTheAdd    ? live(0, c.silence)
                      : c.when == WaitCase::kAfterTheReset ? live(0, {}, c.silence)
                                                           : live(0, {}, {}, c.silence);
    SCOPED_TRACE(life.describe());
    EXPECT_EQ(life.firstDifference(clean), c.firstDifference);
    EXPECT_EQ(life.outstanding, "");
}

// The add answers TOK's codes: a chip, board or clock wait that times out gives -52018 (the
// hardware did not answer), -51152 to TOK; the configuration engine's waits give the FPGA kit's
// hardware fault, which TOK knows only as -51001. The register port's waits at a bring-up leave
// the personality bare (its creation runs on a status of its own), which the client meets as
// -52006; in a method they give the port's own codes, 0xBFFA8181 (the instruction never
// completed) and 0xBFFA8190 (no credit came free).
const WaitCase kWaits[] = {
    {"powerOnSelfConfiguration",
     [](sim::Module& m) { m.configuration().setPoscNeverFinishes(true); }, "add=-51001"},
    {"configurationRead", engineNever(Handshake::ConfigRead), "add=-51001"},
    {"portDisable",
     [](sim::Module& m) {
         m.configuration().powerUpProgrammed(sim::image::Personality{});
         m.configuration().setNeverAnswers(Handshake::PortDisable, true);
     },
     "add=-51001"},
    {"portEnable", engineNever(Handshake::PortEnable), "add=-51001"},
    {"readyForData", engineNever(Handshake::ReadyForData), "add=-51001"},
    {"programmingDone", engineNever(Handshake::ProgrammingDone), "add=-51001"},
    {"adcInterfaceReset",
     [](sim::Module& m) { m.board().fpga.adcInterfaceReset.completes = false; }, "add=-51152"},
    {"pxiTriggerIdle", [](sim::Module& m) { m.board().fpga.pxiIdle.completes = false; },
     "add=-51152"},
    {"pxiTriggerEnable", [](sim::Module& m) { m.board().fpga.pxiEnable.completes = false; },
     "add=-51152"},
    {"spiTransfer", [](sim::Module& m) { m.board().cpld.spiTransfer.completes = false; },
     "add=-51152"},
    {"spiMasterStuckBusy", [](sim::Module& m) { m.board().cpld.setSpiStuckBusy(true); },
     "add=-51152"},
    {"clockApply", [](sim::Module& m) { m.board().cpld.clockApply.completes = false; },
     "add=-51152"},
    {"clockPllLock", [](sim::Module& m) { m.board().setClockReady(sim::Board::ClockReady::Never); },
     "add=-51152"},
    {"registerPortReset", [](sim::Module& m) { m.registerPort().setResetNeverFinishes(true); },
     "trigger@add=-52006"},
    {"registerPortCompletion",
     [](sim::Module& m) { m.registerPort().setCompletionNeverComes(true); }, "trigger@add=-52006"},
    {"registerPortCredits", [](sim::Module& m) { m.registerPort().setCreditsNeverFreed(true); },
     "trigger@add=-52006"},
    // The same waits once the device is up, in the methods.
    {"adcCalibrationInAMethod",
     [](sim::Module& m) { m.board().cpld.adcCalibration.completes = false; }, "calibrateAdc=-52018",
     WaitCase::kAfterTheReset},
    {"registerPortCompletionInAMethod",
     [](sim::Module& m) { m.registerPort().setCompletionNeverComes(true); },
     "calibrateAdc=-1074101887", WaitCase::kAfterTheReset},
    {"registerPortCreditsInAMethod",
     [](sim::Module& m) { m.registerPort().setCreditsNeverFreed(true); },
     "mra_initialize=-1074101872", WaitCase::kAfterTheReset},
    // The calibration flash: the flash's own busy status, and the controller's ready bit.
    {"flashStaysBusy", [](sim::Module& m) { m.board().flash.staysBusy = true; },
     "flashWrite=-52018", WaitCase::kAfterTheReset},
    {"flashControllerNeverReady",
     [](sim::Module& m) {
         m.board().flash.commandDone = {false, 0};
     },
     "flashWrite=-52018", WaitCase::kAfterTheReset},
    // The FPGA session's personality never leaves its reset: after its download, after a reset.
    {"fpgaResetAfterDownload", [](sim::Module& m) { m.fpga().setNeverLeavesReset(true); },
     "kfpConfigure=-61207", WaitCase::kAfterTheReset},
    {"fpgaReset", [](sim::Module& m) { m.fpga().setNeverLeavesReset(true); }, "kfpReset=-61207",
     WaitCase::kBeforeTheFpgaReset},
};

INSTANTIATE_TEST_SUITE_P(Waits, TimeoutWalkTest, ::testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
