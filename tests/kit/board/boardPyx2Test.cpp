// The kit's generic PYX2 board over the simulated module: the windows its record places, the
// controller's start-up, I/O port 2 on a programmed FPGA, the streaming parts it builds and
// connects, and what it refuses.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "atomickfpddk/kernel/board/BoardPyx2.h"
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/fpga/Fpga.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "fixture.h"
#include "kitTestHelpers.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "session/userBitfile.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace {

using nZQVELDS100::tStatus;
using zqkfp::BoardWindowRecord;

// Offsets into BAR 0, used alike for poking and peeking the module and for picking writes out of
// its access log.
constexpr uint32_t kControl = 0xA4;
constexpr uint32_t kIoPortConfig = 0x604;
constexpr uint32_t kIoPortRouting = 0x680;
// BAR 0 as the module has it: the bridge from 0, the FPGA window of 512 KiB at 0x80000.
constexpr BoardWindowRecord kModuleWindows = {0, 0, 0, 0x80000, 19};

// The board as a subclass completes it: no peer-to-peer, no flash.
class GenericBoard : public zqkfp::BoardPyx2 {
public:
    using BoardPyx2::BoardPyx2;
    zqkfp::P2PEndpointManagerNoP2P* getP2PEndpointManager() override { return &p2p_; }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return &flash_; }

private:
    // Both managers are held by value, so the pointers the two getters return stay valid just
    // until the board is destroyed.
    zqkfp::P2PEndpointManagerNoP2P p2p_;
    zqkfp::FlashDownloadManagerNoFlash flash_;
};

// Holds the three layers a test needs, the simulated module, the device over it and the board over
// the device. The board is built inside the test with build() and not in SetUp, because its
// constructor already acts on the hardware: a programmed FPGA or a POSC that hangs must be set on
// the module beforehand.
class BoardPyx2Test : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        // With the clock frozen, real time does not count, so the POSC time-out passes through the
        // driver's own polling and a slow machine changes nothing.
        tokstub::clock::setFrozen(true);
    }
    void TearDown() override
    {
        // The board was built from the device and the device from the module, so they go in the
        // reverse order.
        board.reset();
        device.reset();
        // The loop over bad windows detaches the module at the end of its passes, so it may be
        // detached by now.
        if (module.attached()) {
            module.detach();
        }
        TokTest::TearDown();
    }
    // The module's device as the device's start leaves it (64-bit DMA), and the board over it.
    void build(const BoardWindowRecord& windows, tStatus& status)
    {
        module.attach();
        tStatus made;
        device.reset(new (made, 1) nZQVELD000::tPCIDevice(creationRecordFor(module, 0xDE01), made));
        ASSERT_EQ(made.code, 0);
        device->configureDMA(nZQVELD000::kDMAType64Bit, made);
        // Drops what creating and configuring the device logged; from here on writesTo() sees the
        // board's accesses alone.
        module.bar0().clearAccessLog();
        // A constructor that fails reports through the status and still leaves a board object,
        // which the failure tests go on to question.
        board = std::make_unique<GenericBoard>(*device, windows, status);
    }
    // Returns the written values in the order of the log. The offset must match exactly, so an
    // empty result means no write began at that register.
    std::vector<uint64_t> writesTo(uint64_t offset)
    {
        std::vector<uint64_t> values;
        for (const sim::Access& access : module.bar0().accessLog()) {
            if (access.write && access.offset == offset) {
                values.push_back(access.value);
            }
        }
        return values;
    }

    sim::Module module;
    std::unique_ptr<nZQVELD000::tPCIDevice> device;
    std::unique_ptr<GenericBoard> board;
};

TEST_F(BoardPyx2Test, OnAnEmptyFpgaItStartsTheControllerAndBuildsTheStreamingParts)
{
    // Seeded before build() because the constructor updates the register. The 0x8000C001 expected
    // below is this 0x1 together with 0x8000C000.
    module.bar0().poke(kControl, 4, 0x1);
    tStatus status;
    build(kModuleWindows, status);
    ASSERT_EQ(status.code, 0);
    const uint64_t bar0 = sim::Module::kBar0Physical;
    zqkfp::IoAccessorMappedLittleEndian& bridge = board->getBridgeIoAccessor();
    // The record gives the bridge an offset but no size. With offset 0 the window is the whole
    // BAR.
    EXPECT_EQ(bridge.getSize(), module.bar0().size());
    EXPECT_EQ(bridge.getPhysicalAddress(), bar0);
    EXPECT_FALSE(bridge.isMappable());
    zqkfp::IoAccessorMappedLittleEndian* fpga = board->getFpgaIoAccessor();
    // The record holds the size as a power of two: 19 gives 1 << 19 = 0x80000 bytes, and the
    // offset 0x80000 is added to the BAR's physical address.
    EXPECT_EQ(fpga->getSize(), 0x80000u);
    EXPECT_EQ(fpga->getPhysicalAddress(), bar0 + 0x80000);
    EXPECT_FALSE(fpga->isMappable()) << "the generic board maps nothing into processes";

    EXPECT_EQ(module.bar0().peek(kControl, 4), 0x8000C001u);
    EXPECT_FALSE(board->isFpgaProgrammed(status));
    EXPECT_TRUE(writesTo(kIoPortConfig).empty()) << "I/O port 2 stays off on an empty FPGA";
    EXPECT_NE(board->getInterruptManager(), nullptr);
    EXPECT_NE(board->getFifoFactory(), nullptr);
    EXPECT_EQ(tokstub::interruptReservations().size(), 1u) << "connected";

    board.reset();
    EXPECT_TRUE(tokstub::interruptReservations().empty()) << "disconnected again";
}

TEST_F(BoardPyx2Test, AProgrammedFpgaGetsItsIOPort2SwitchedOn)
{
    // Must come before build(): the constructor tests whether the FPGA is programmed and switches
    // the port on there and then.
    module.configuration().powerUpProgrammed(kittest::testPersonality(3, 1, 2, 3, 4));
    tStatus status;
    build(kModuleWindows, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(board->isFpgaProgrammed(status));
    EXPECT_EQ(writesTo(kIoPortConfig), std::vector<uint64_t>{0x30});
    // Comparing the whole list also shows that the register is written once. The value goes
    // straight to 0x300200, without the step over 0x100200 that HeronConfiguration makes.
    EXPECT_EQ(writesTo(kIoPortRouting), std::vector<uint64_t>{3u << 20 | 2u << 8});
    EXPECT_EQ(module.configuration().violations(), std::vector<std::string>());
}

TEST_F(BoardPyx2Test, WindowsThatLeaveTheirBarsBuildNothing)
{
    struct Case {
        const char* name;
        BoardWindowRecord windows;
    };
    // The fields are the bridge's BAR and offset, then the FPGA window's BAR, offset and size
    // exponent. The second case starts at a good offset but has 1 << 20 bytes, so it would end at
    // 0x180000. BAR 6 cannot exist because a PCI function has BARs 0 to 5.
    const Case cases[] = {
        {"a bridge offset past its BAR", {0, 0x10000000, 0, 0x80000, 19}},
        {"an FPGA window running past its BAR", {0, 0, 0, 0x80000, 20}},
        {"an FPGA window starting past its BAR", {0, 0, 0, 0x10000000, 12}},
        {"a BAR the function cannot have", {0, 0, 6, 0, 12}},
        {"a BAR the function does not have", {0, 0, 1, 0, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        build(c.windows, status);
        EXPECT_EQ(status.code, -52005);
        // The getters answer null when the constructor gave up, so a caller can ask a failed board
        // without a crash.
        EXPECT_EQ(board->getInterruptManager(), nullptr);
        EXPECT_EQ(board->getFifoFactory(), nullptr);
        EXPECT_TRUE(tokstub::interruptReservations().empty());
        EXPECT_TRUE(writesTo(kControl).empty()) << "the controller is not touched";
        // The next pass calls build() again, which attaches the module anew, so this pass has to
        // take everything down. It also lets the mapping count below be checked after the board
        // and device are gone.
        board.reset();
        device.reset();
        module.detach();
        EXPECT_EQ(tokstub::outstanding()["kernel mapping"], 0) << "every BAR mapping released";
    }
}

TEST_F(BoardPyx2Test, APoscThatNeverFinishesBuildsNothingMore)
{
    module.configuration().setPoscNeverFinishes(true);
    tStatus status;
    build(kModuleWindows, status);
    EXPECT_EQ(status.code, -63150);
    // The wait for the POSC precedes the control register, so its error keeps that register
    // unwritten and stops the building of the streaming parts.
    EXPECT_TRUE(writesTo(kControl).empty());
    EXPECT_EQ(board->getInterruptManager(), nullptr);
    EXPECT_EQ(board->getFifoFactory(), nullptr);
    EXPECT_TRUE(tokstub::interruptReservations().empty());
}

// The kit's FPGA object works over the generic board as over the device's.
TEST_F(BoardPyx2Test, TheFpgaObjectDownloadsThroughItAndMapsNoRegistersIntoAProcess)
{
    tStatus status;
    build(kModuleWindows, status);
    ASSERT_EQ(status.code, 0);
    zqkfp::SignatureRegisterCommon signature(*board->getFpgaIoAccessor());
    nZQVELD000::tAtomic<int32_t> refusal{-61141};
    {
        // The inner scope ends the Fpga object before the signature, the refusal code and the
        // board it was given.
        zqkfp::kernel::Fpga fpga(*board, signature, &refusal, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(fpga.getAttribute32(zqkfp::kAttributeFpgaProgrammed, status), 0u);
        UserBitfile image(sim::image::build(kittest::testPersonality(4, 1, 2, 3, 4)));
        fpga.download(image.descriptor(), status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(fpga.getAttribute32(zqkfp::kAttributeFpgaProgrammed, status), 1u);
        // The id is the first argument of testPersonality, so 4 shows that this very image arrived
        // in the FPGA.
        EXPECT_EQ(module.fpga().personality()->id, 4u);

        // The size is 0 and not 0x80000 because the board's FPGA window is not marked mappable.
        EXPECT_EQ(fpga.getMemoryMappedIoWindowSize(status), 0u);
        tokstub::UserMap tok(0x80000, 0x7D0000000000ull, kTOKUserMemMapWritable);
        nZQVELD000::tUserMemoryMap map(nullptr, tok.handle(), 0x1000);
        nZQVELD000::tEventDescriptor caller{nullptr};
        // The long status keeps the file and line of the error besides its code, which the checks
        // below compare.
        nZQVELDS100::tStatusLong refused;
        fpga.mapRegisters(caller, map, refused);
        EXPECT_EQ(refused.code, -52003) << "a window not marked mappable stays in the kernel";
        EXPECT_STREQ(refused.file, "kernel/fpga/Fpga");
        EXPECT_EQ(refused.line, 343u);
        // The refusal comes before anything is mapped, so there is nothing to undo in the process.
        EXPECT_TRUE(tok.mappings.empty());
    }
}

// A kit without flash or peer-to-peer refuses each of their operations at its own place.
TEST_F(BoardPyx2Test, TheMissingFlashAndPeerToPeerRefuseEachOperationAtItsPlace)
{
    // Neither object needs a board, device or attached module: the operations refuse without
    // reaching for hardware.
    zqkfp::FlashDownloadManagerNoFlash flash;
    zqkfp::P2PEndpointManagerNoP2P p2p;
    tokstub::UserMap tok(0x1000, 0x7D0000000000ull, kTOKUserMemMapWritable);
    nZQVELD000::tUserMemoryMap map(nullptr, tok.handle(), 0x4001);
    nZQVELD000::tEventDescriptor caller{nullptr};
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        // Takes the plain status by reference; the loop passes a long one, so the place of the
        // refusal is recorded through the same call.
        std::function<void(tStatus&)> call;
        const char* file;
        uint64_t line;
    };
    const char* const noFlash = "kernel/flash/FlashDownloadManagerNoFlash";
    // Reading the autoload mode is the one operation here with a result. It is checked inside its
    // lambda: a refusal yields 0xFFFFFFFF.
    const Case cases[] = {
        {"download to flash", [&](tStatus& s) { flash.downloadToFlash(data, 4, s); }, noFlash, 21},
        {"set the autoload mode", [&](tStatus& s) { flash.setFlashAutoloadMode(1, s); }, noFlash,
         27},
        {"get the autoload mode",
         [&](tStatus& s) { EXPECT_EQ(flash.getFlashAutoloadMode(s), 0xFFFFFFFFu); }, noFlash, 32},
        {"clear the flash", [&](tStatus& s) { flash.clearFlash(s); }, noFlash, 38},
        {"clear the first sector", [&](tStatus& s) { flash.clearFirstSector(s); }, noFlash, 43},
        {"link a sink", [&](tStatus& s) { p2p.linkSinkWithUserMode(caller, map, 1, s); },
         "kernel/p2p/P2PEndpointManagerNoP2P", 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so a code or place left by the case before cannot satisfy the
        // checks.
        nZQVELDS100::tStatusLong status;
        c.call(status);
        EXPECT_EQ(status.code, -63193);
        EXPECT_STREQ(status.file, c.file);
        EXPECT_EQ(status.line, c.line);
    }
}

} // namespace
