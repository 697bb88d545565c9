// The board resources over the simulated module: construction and teardown leave nothing
// behind, the stored-bitstream download, the download brackets and the shutdown hand-off.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixture.h"
#include "fpga/fpgaImage.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "source/zqheronk/kfpResources/HeronKfpResources.h"
#include "tokstub.h"
#include "zqveld/quarks/pciDevice.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::HeronKfpResources;

// Cast to 32 bits first so that the value is negative, as status.code holds it.
constexpr int64_t kSizeMismatch = static_cast<int32_t>(0xBFFA9024u);

// The device's side: counts shutdowns (with their causes) and reload brackets.
class DeviceSide : public zqheronk::IShutdownHandler, public zqheronk::IFpgaReloadHooks {
public:
    // The call may arrive on a thread other than the test's, so the cause is stored under the lock
    // and waiters are woken.
    void handleShutdown(uint32_t cause, tStatus&) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        causes.push_back(cause);
        changed_.notify_all();
    }
    void reservedShutdownOperation2(tStatus&) override {}
    void reservedShutdownOperation1(tStatus&) override {}
    // Reload events are recorded without the lock, so a test may read them only once the download
    // call has returned.
    void prepareForFpgaReload(tStatus&) override { events.push_back("prepare"); }
    void completeFpgaReload(tStatus& status) override
    {
        // The incoming status tells how the reload went, and the recorded text keeps that apart
        // from the mere fact of the call.
        events.push_back(status.isFatal() ? "complete after failure" : "complete");
    }
    // The predicate is tested before sleeping, so a shutdown that came before the wait is not
    // missed. Returns false if fewer than count have arrived after ten seconds.
    bool waitForShutdowns(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return causes.size() >= count; });
    }
    size_t shutdowns()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return causes.size();
    }

    // Written under lock_ but open to tests, which should wait for the expected count before
    // indexing it.
    std::vector<uint32_t> causes;
    std::vector<std::string> events;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// An LZ4 block of literals only: one sequence whose literal length is extended by 255-bytes.
std::vector<uint8_t> literalBlock(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> block;
    size_t length = data.size();
    // The token's high four bits hold the literal length up to 14, and 15 announces extension
    // bytes. The low four bits stay 0 because the last sequence of a block has no match.
    block.push_back(static_cast<uint8_t>((length < 15 ? length : 15) << 4));
    if (length >= 15) {
        size_t rest = length - 15;
        for (; rest >= 255; rest -= 255) {
            block.push_back(255);
        }
        // This closing byte is needed even when it is 0, since a 255 means that another byte
        // follows. 4096 bytes give sixteen 255s and a 1; 4095 bytes give sixteen 255s and a 0.
        block.push_back(static_cast<uint8_t>(rest));
    }
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// Padded by build to 4096 bytes, small enough to be wrapped as literals.
std::vector<uint8_t> personalityImage()
{
    sim::image::Personality personality;
    personality.id = 0x7A10;
    return sim::image::build(personality, 4096);
}

class KfpResourcesTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        module.attach();
        // A local status hides the member of the same name, which stays untouched for the test's
        // own calls.
        tStatus status;
        device =
            std::make_unique<nZQVELD000::tPCIDevice>(creationRecordFor(module, 0xDE0106), status);
        device->configureDMA(nZQVELD000::kDMAType64Bit, status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override
    {
        // Automatic delivery is stopped first so that no interrupt runs into resources being
        // destroyed. The resources go before the device they were built on, and the module is
        // detached last. Tests that have already reset either pointer are unaffected.
        module.interruptLine().setAutomatic(false);
        resources.reset();
        device.reset();
        module.detach();
        TokTest::TearDown();
    }
    // Left out of SetUp so that each test decides when construction happens. The same object
    // serves as shutdown handler and as reload hooks.
    void build()
    {
        resources = std::make_unique<HeronKfpResources>(*device, side, side, status);
        ASSERT_EQ(status.code, 0);
    }

    sim::Module module;
    std::unique_ptr<nZQVELD000::tPCIDevice> device;
    DeviceSide side;
    tStatus status;
    std::unique_ptr<HeronKfpResources> resources;
};

TEST_F(KfpResourcesTest, TeardownWithoutAShutdownCallsNothingAndReleasesEverything)
{
    build();
    EXPECT_EQ(resources->getRefusalCode()->load(), -61141);
    EXPECT_EQ(*resources->getOpenCount(), 0u);
    EXPECT_EQ(resources->getFpgaInterface(), resources->getKfpFpga());
    EXPECT_FALSE(resources->getFlashProgressChecker()->isDownloadToFlashInProgress());
    zqheronk::HeronBoard& board = *resources->getBoard();
    EXPECT_EQ(board.getWholeBarIoAccessor()->getSize(), module.bar0().size());
    EXPECT_FALSE(board.getWholeBarIoAccessor()->isMappable());
    // The FPGA window is the 0x80000 bytes starting at offset 0x80000 of the BAR, so it ends at
    // 0x100000. It can be mapped, while the accessor for the whole BAR cannot.
    EXPECT_EQ(board.getFpgaIoAccessor()->getSize(), 0x80000u);
    EXPECT_TRUE(board.getFpgaIoAccessor()->isMappable());
    EXPECT_EQ(board.getFpgaIoAccessor()->getPhysicalAddress(),
              board.getWholeBarIoAccessor()->getPhysicalAddress() + 0x80000);
    resources.reset();
    EXPECT_EQ(side.shutdowns(), 0u);
    device.reset();
    // Read only after resources and device are both gone, so that what they rightly hold while
    // alive is not reported.
    EXPECT_EQ(tokstub::outstandingReport(), "");
}

TEST_F(KfpResourcesTest, AShutdownInterruptReachesTheDeviceWithCauseZero)
{
    build();
    // Enabled only after construction, when there is something to receive the interrupt.
    module.interruptLine().setAutomatic(true);
    module.chip().raise(0x200);
    ASSERT_TRUE(module.interruptLine().waitUntilIdle());
    // An idle interrupt line does not by itself show that the device was told, so the hand-off has
    // its own wait. Stopping on failure also protects the index below.
    ASSERT_TRUE(side.waitForShutdowns(1));
    EXPECT_EQ(side.causes[0], 0u);
}

struct BitstreamCase {
    const char* name;
    int32_t blockShortBy; // bytes the block's content lacks against the stated size
    // When set, the download is given a null block with both sizes 0, after a real image has been
    // programmed.
    bool empty;
    int64_t code;
    bool programmed;
};

class BitstreamDownloadTest : public KfpResourcesTest,
                              public ::testing::WithParamInterface<BitstreamCase> {};

TEST_P(BitstreamDownloadTest, UnpacksAndDownloadsOnlyAnExactImage)
{
    const BitstreamCase& c = GetParam();
    build();
    std::vector<uint8_t> image = personalityImage();
    // The shortened content is still wrapped as a valid block. It decodes to 4095 bytes against a
    // stated 4096, so only the size comparison can refuse it.
    std::vector<uint8_t> content(image.begin(), image.end() - c.blockShortBy);
    std::vector<uint8_t> block = literalBlock(content);
    // Programming an image first gives the empty download something to undo; otherwise the
    // expected unprogrammed state would hold from the start.
    if (c.empty) {
        std::vector<uint8_t> whole = literalBlock(image);
        resources->getBoard()->downloadBitstream(whole.data(), static_cast<uint32_t>(whole.size()),
                                                 image.size(), status);
        ASSERT_TRUE(module.configuration().programmed());
    }
    // Taken after the preparatory download so that its cycle is not counted.
    uint64_t cycles = module.configuration().configurationCycles();
    resources->getBoard()->downloadBitstream(c.empty ? nullptr : block.data(),
                                             c.empty ? 0 : static_cast<uint32_t>(block.size()),
                                             c.empty ? 0 : image.size(), status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(module.configuration().programmed(), c.programmed);
    if (c.code == 0 && !c.empty) {
        EXPECT_EQ(module.configuration().lastImage(), image);
    }
    // A refused block must not start a configuration cycle, which means the size is settled before
    // the FPGA is touched.
    if (c.code != 0) {
        EXPECT_EQ(module.configuration().configurationCycles(), cycles);
    }
    resources.reset();
    device.reset();
    EXPECT_EQ(tokstub::outstandingReport(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitstreamDownloadTest,
    ::testing::Values(BitstreamCase{"ExactImage", 0, false, 0, true},
                      BitstreamCase{"OneByteShort", 1, false, kSizeMismatch, false},
                      BitstreamCase{"NothingUnprograms", 0, true, 0, false}),
    [](const ::testing::TestParamInfo<BitstreamCase>& info) { return info.param.name; });

// The test accepts either outcome of the download. What it fixes is that the closing hook runs
// exactly once after the opening one, even on failure, and sees the same result as the caller.
TEST_F(KfpResourcesTest, AKitDownloadIsBracketedByTheReloadHooks)
{
    build();
    zqkfp::BitfileDescriptor nothing{};
    resources->getBoard()->download(nothing, status);
    ASSERT_EQ(side.events.size(), 2u);
    EXPECT_EQ(side.events[0], "prepare");
    EXPECT_EQ(side.events[1], status.isFatal() ? "complete after failure" : "complete");
}

} // namespace
