// Two sessions share the module's FPGA, every step an ioctl on the product object: the first
// downloads a personality and streams a buffer both ways through its FIFOs, the second opens it
// without a download and is refused another one until the first lets go, then downloads itself,
// waits for a user interrupt and lets go with a reset.
#include <gtest/gtest.h>

#include <vector>

#include "asyncCall.h"
#include "deviceMethodsFixture.h"
#include "fpga/fpgaImage.h"
#include "kfpDescription.h"

namespace {

using namespace methodtest;
using zqclient::KfpDescription;
using zqclient::KfpFifo;
using zqclient::KfpHeader;

constexpr uint32_t kIrqBase = 0x3000;
constexpr uint32_t kToHostRegisters = 0x3100;
constexpr uint32_t kFromHostRegisters = 0x3200;
constexpr uint64_t kTokenA = 0xA0;
constexpr uint64_t kTokenB = 0xB0;
constexpr uint64_t kBufferSize = 16 * 1024;
constexpr int32_t kRefusal = -61500;

sim::image::Personality personality(uint32_t id, uint32_t s0)
{
    sim::image::Personality p;
    p.id = id;
    for (uint32_t i = 0; i < 4; ++i) {
        p.signature[i] = s0 + i;
    }
    p.signatureOffset = 0x20;
    p.resetOffset = 0x14;
    p.controlOffset = 0x10;
    // It streams through two FIFOs and has an interrupt block, where its description says.
    p.fifos = {{0, kToHostRegisters, sim::image::FifoDirection::ToHost},
               {1, kFromHostRegisters, sim::image::FifoDirection::FromHost}};
    p.userInterrupts = kIrqBase;
    return p;
}

KfpHeader headerFor(const sim::image::Personality& p, int32_t refusal)
{
    KfpHeader header;
    header.irqBase = kIrqBase;
    header.refusalCode = refusal;
    for (int i = 0; i < 4; ++i) {
        header.signature[i] = p.signature[i];
    }
    return header;
}

class KfpScenarioTest : public DeviceMethodsTest {
protected:
    void SetUp() override
    {
        DeviceMethodsTest::SetUp();
        module_.fifos().setAutomatic(true);
        module_.interruptLine().setAutomatic(true);
        bringUp();
    }

    methods::zqkfp_configurePersonalityCommon_Output configure(Session& session,
                                                               const KfpDescription& description)
    {
        return call<methods::zqkfp_configurePersonalityCommon_Output>(
            session, methods::kCode_zqkfp_configurePersonalityCommon, description.configureInput());
    }
    int32_t fifoCommand(Session& session, uint32_t code, uint64_t token, uint32_t number)
    {
        return call<methods::zqkfp_startFifo_Output>(
                   session, code, methods::zqkfp_startFifo_Input{token, number, 0})
            .status;
    }
    int32_t deploy(Session& session, uint64_t token, uint32_t number, uint64_t address)
    {
        methods::zqkfp_deployFifoSettings_Input in{};
        in.ownerToken = token;
        in.fifoNumber = number;
        in.settings.address = address;
        in.settings.size = kBufferSize;
        in.settings.mode = 2;
        return call<methods::zqkfp_deployFifoSettings_Output>(
                   session, methods::kCode_zqkfp_deployFifoSettings, in)
            .status;
    }
    methods::zqkfp_acquireFifoBytes_Output acquire(Session& session, uint32_t number,
                                                   uint64_t bytes)
    {
        methods::zqkfp_acquireFifoBytes_Input in{};
        in.ownerToken = kTokenA;
        in.fifoNumber = number;
        in.bytes = bytes;
        in.timeoutMs = 1000;
        return call<methods::zqkfp_acquireFifoBytes_Output>(
            session, methods::kCode_zqkfp_acquireFifoBytes, in);
    }
    int32_t release(Session& session, uint32_t number, uint64_t bytes)
    {
        methods::zqkfp_releaseFifoBytes_Input in{};
        in.ownerToken = kTokenA;
        in.fifoNumber = number;
        in.bytes = bytes;
        return call<methods::zqkfp_releaseFifoBytes_Output>(
                   session, methods::kCode_zqkfp_releaseFifoBytes, in)
            .status;
    }
    int32_t downloadToFpga(Session& session, const KfpDescription& description)
    {
        return call<methods::zqkfp_downloadToFpga_Output>(
                   session, methods::kCode_zqkfp_downloadToFpga,
                   methods::zqkfp_downloadToFpga_Input{description.bitfileAddress(),
                                                       description.bitfileSize(), 0})
            .status;
    }
    void releasePersonality(Session& session, uint64_t token, bool reset)
    {
        methods::zqkfp_releasePersonality_Input in{token, uint8_t(reset ? 1 : 0)};
        EXPECT_EQ(session.raw(methods::kCode_zqkfp_releasePersonality, &in, sizeof(in), 0).tokCode,
                  0);
    }
    uint64_t cycles() { return module_.configuration().configurationCycles(); }

    const std::vector<KfpFifo> fifos = {{0, 0, kToHostRegisters}, {1, 1, kFromHostRegisters}};
};

TEST_F(KfpScenarioTest, TwoSessionsShareOnePersonality)
{
    sim::image::Personality first = personality(1, 0xA1);
    sim::image::Personality other = personality(2, 0xB1);
    std::vector<uint8_t> firstImage = sim::image::build(first, 3000, 1);
    KfpDescription descriptionA(headerFor(first, -61141), fifos, firstImage);
    KfpDescription descriptionB(headerFor(first, kRefusal), fifos, firstImage);
    KfpDescription descriptionOther(headerFor(other, -61141), fifos, sim::image::build(other));
    Session& a = open();
    Session& b = open();

    // A configures: its image is downloaded and the FIFOs are built.
    uint64_t startCycles = cycles();
    methods::zqkfp_configurePersonalityCommon_Output opened = configure(a, descriptionA);
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.downloaded, 1);
    EXPECT_EQ(cycles(), startCycles + 1);
    EXPECT_EQ(module_.configuration().lastImage(), firstImage);
    ASSERT_TRUE(module_.fpga().personality().has_value());
    EXPECT_EQ(module_.fpga().personality()->id, 1u);

    // A streams toward the host and from it.
    {
        tokstub::UserMemory toHost(kBufferSize);
        tokstub::UserMemory fromHost(kBufferSize);
        ASSERT_EQ(deploy(a, kTokenA, 0, toHost.address()), 0);
        ASSERT_EQ(deploy(a, kTokenA, 1, fromHost.address()), 0);
        ASSERT_EQ(fifoCommand(a, methods::kCode_zqkfp_startFifo, kTokenA, 0), 0);
        ASSERT_EQ(fifoCommand(a, methods::kCode_zqkfp_startFifo, kTokenA, 1), 0);
        uint64_t consumed = 0;
        uint64_t produced = 0;
        std::vector<uint8_t> sent;
        for (int round = 0; round < 24; ++round) {
            uint64_t chunk = 1000 + (737 * round) % 3000;
            methods::zqkfp_acquireFifoBytes_Output got = acquire(a, 0, consumed + chunk);
            ASSERT_EQ(got.status, 0) << round;
            ASSERT_EQ(got.timedOut, 0) << round;
            ASSERT_GE(got.result, consumed + chunk);
            for (uint64_t p = consumed; p < consumed + chunk; ++p) {
                ASSERT_EQ(toHost.data()[p % kBufferSize], sim::FpgaFifos::patternByte(0, p)) << p;
            }
            ASSERT_EQ(release(a, 0, chunk), 0);
            consumed += chunk;

            methods::zqkfp_acquireFifoBytes_Output room = acquire(a, 1, produced + chunk);
            ASSERT_EQ(room.status, 0) << round;
            ASSERT_GE(room.result, produced + chunk);
            for (uint64_t p = produced; p < produced + chunk; ++p) {
                uint8_t byte = static_cast<uint8_t>(p * 7 + round);
                fromHost.data()[p % kBufferSize] = byte;
                sent.push_back(byte);
            }
            ASSERT_EQ(release(a, 1, chunk), 0);
            produced += chunk;
        }
        EXPECT_GT(consumed, 2 * kBufferSize) << "the ring wraps";
        // Once the FPGA has taken everything, the whole buffer is free again.
        EXPECT_EQ(acquire(a, 1, produced + kBufferSize).timedOut, 0);
        EXPECT_EQ(module_.fifos().received(1), sent);
        for (uint32_t code :
             {methods::kCode_zqkfp_stopFifo, methods::kCode_zqkfp_unlockFifoBuffer}) {
            EXPECT_EQ(fifoCommand(a, code, kTokenA, 0), 0);
            EXPECT_EQ(fifoCommand(a, code, kTokenA, 1), 0);
        }
    }

    // B describes the same signature: the FPGA is used as it is.
    opened = configure(b, descriptionB);
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.downloaded, 0);
    EXPECT_EQ(cycles(), startCycles + 1);

    // Another personality while A holds this one: refused with B's refusal code, the last that
    // opened it; nor may B download while two sessions hold it.
    opened = configure(b, descriptionOther);
    EXPECT_EQ(opened.status, kRefusal);
    EXPECT_EQ(opened.downloaded, 0);
    sim::image::Personality third = personality(3, 0xA1);
    KfpDescription again(headerFor(third, kRefusal), fifos, sim::image::build(third));
    EXPECT_EQ(downloadToFpga(b, again), kRefusal);
    EXPECT_EQ(cycles(), startCycles + 1);

    // A lets go; B, the only holder now, downloads an image with the signature it expects.
    releasePersonality(a, kTokenA, false);
    ASSERT_EQ(downloadToFpga(b, again), 0);
    EXPECT_EQ(cycles(), startCycles + 2);
    EXPECT_EQ(module_.fpga().personality()->id, 3u);

    // B's interrupt wait sees the interrupt it waits for.
    {
        methods::zqkfp_waitOnIrqs_Output waited{};
        AsyncCall waiter([&] {
            waited = call<methods::zqkfp_waitOnIrqs_Output>(
                b, methods::kCode_zqkfp_waitOnIrqs, methods::zqkfp_waitOnIrqs_Input{0x2, 1000, 0});
        });
        ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
        module_.userInterrupts().raise(0x2);
        waiter.join();
        EXPECT_EQ(waited.status, 0);
        EXPECT_EQ(waited.firedBits, 0x2u);
        EXPECT_EQ(waited.timedOut, 0);
    }

    // The last holder's release with reset: nobody holds the personality, so another
    // description downloads again.
    releasePersonality(b, kTokenB, true);
    opened = configure(a, descriptionOther);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.downloaded, 1);
    EXPECT_EQ(module_.fpga().personality()->id, 2u);
}

} // namespace
