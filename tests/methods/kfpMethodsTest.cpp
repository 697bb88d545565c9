// The FPGA-session methods through ioctls on the product object, on a module brought up on the
// simulated module: the device's own attributes and the kit's, the download's address and size
// rules, the bound on kernel buffers a client may ask for, block access outside the FPGA window,
// the silent release and a description's download under another session's reservation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "deviceMethodsFixture.h"
#include "fpga/fpgaImage.h"
#include "kfpDescription.h"
#include "personality/profiles.h"
#include "source/zqheronk/heronPrimitives/adc/AdcSettings.h"

namespace {

using namespace methodtest;
using zqclient::KfpDescription;
using zqclient::KfpFifo;
using zqclient::KfpHeader;

constexpr int32_t kInvalidArgument = -52005;
constexpr int32_t kMemoryFull = -52000;
constexpr int32_t kUnknownAttribute = -63196;
constexpr int32_t kReservedByAnother = static_cast<int32_t>(0xBFFA9181u);
constexpr uint32_t kRefusalAttribute = 84;
constexpr uint32_t kProgrammedAttribute = 48;
constexpr uint64_t kMiB = 1ull << 20;

sim::image::Personality personality(uint32_t id, uint32_t s0)
{
    sim::image::Personality p;
    p.id = id;
    p.signature[0] = s0;
    p.signature[1] = s0 + 1;
    p.signature[2] = s0 + 2;
    p.signature[3] = s0 + 3;
    p.signatureOffset = 0x20;
    p.resetOffset = 0x14;
    p.controlOffset = 0x10;
    return p;
}

KfpHeader headerFor(const sim::image::Personality& p, int32_t refusal = -61141)
{
    KfpHeader header;
    header.refusalCode = refusal;
    for (int i = 0; i < 4; ++i) {
        header.signature[i] = p.signature[i];
    }
    return header;
}

class KfpMethodsTest : public DeviceMethodsTest {
protected:
    methods::zqkfp_getAttribute32_Output get(Session& session, uint32_t attribute,
                                             int32_t status = 0)
    {
        return call<methods::zqkfp_getAttribute32_Output>(
            session, methods::kCode_zqkfp_getAttribute32,
            methods::zqkfp_getAttribute32_Input{attribute, status});
    }
    int32_t set(Session& session, uint32_t attribute, uint32_t value)
    {
        return call<methods::zqkfp_setAttribute32_Output>(
                   session, methods::kCode_zqkfp_setAttribute32,
                   methods::zqkfp_setAttribute32_Input{attribute, value, 0})
            .status;
    }
    methods::zqkfp_configurePersonalityCommon_Output configure(Session& session,
                                                               const KfpDescription& description)
    {
        return call<methods::zqkfp_configurePersonalityCommon_Output>(
            session, methods::kCode_zqkfp_configurePersonalityCommon, description.configureInput());
    }
    int32_t block(Session& session, uint32_t code, uint32_t offset, uint64_t address,
                  uint32_t count, uint32_t elementSize, uint32_t stride)
    {
        methods::zqkfp_readBlock_Input in{};
        in.fpgaOffset = offset;
        in.bufferAddress = address;
        in.byteCount = count;
        in.elementSize = elementSize;
        in.stride = stride;
        return call<methods::zqkfp_readBlock_Output>(session, code, in).status;
    }
    uint64_t allocations() { return tokstub::allocationCounts().allocations; }
    uint64_t configurationCycles() { return module_.configuration().configurationCycles(); }
};

// Attribute 1 is the device's word and attribute 2 its product ID, answered without the kit;
// any other attribute is the kit's, read and written from any session.
TEST_F(KfpMethodsTest, TheAttributeTable)
{
    bringUp();
    Session& a = open();
    Session& b = open();
    EXPECT_EQ(get(a, 1).value, 0xFFFFFFFFu);
    EXPECT_EQ(get(a, 2).value, 0x6C42u);
    EXPECT_EQ(get(a, 2).status, 0);
    EXPECT_EQ(set(a, 1, 5), 0);
    EXPECT_EQ(get(b, 1).value, 5u);

    // The refusal code the kit hands out while another session holds the personality.
    EXPECT_EQ(get(a, kRefusalAttribute).value, static_cast<uint32_t>(-61141));
    EXPECT_EQ(set(b, kRefusalAttribute, static_cast<uint32_t>(-61500)), 0);
    EXPECT_EQ(get(a, kRefusalAttribute).value, static_cast<uint32_t>(-61500));
    methods::zqkfp_getAttribute32_Output unknown = get(a, 7);
    EXPECT_EQ(unknown.status, kUnknownAttribute);
    EXPECT_EQ(unknown.value, 0xFFFFFFFFu);
    EXPECT_EQ(set(a, 7, 1), kUnknownAttribute);

    // A caller's error: the value is all ones and the error comes back.
    methods::zqkfp_getAttribute32_Output failed = get(a, 2, -5);
    EXPECT_EQ(failed.value, 0xFFFFFFFFu);
    EXPECT_EQ(failed.status, -5);
}

// A device with a sticky error still answers its own two attributes; the kit's give the sticky
// code (with a value of 0), and so does every guarded method. The sticky error comes from a
// capability the driver does not accept, from a front end not ready at the add, or from an
// over-power fault while the device serves.
struct StickyCase {
    const char* name;
    std::function<void(sim::Module&)> beforeAdd;
    std::function<void(sim::Module&)> afterOpen;
    int32_t sticky;
};

void PrintTo(const StickyCase& c, std::ostream* out)
{
    *out << c.name;
}

const StickyCase kStickyCases[] = {
    {"CapabilityTooNew",
     [](sim::Module& module) {
         module.capabilities().addDeviceSpecific(
             sim::Module::kDeviceSpecificAt, {1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 1, 0, 4, 0, 2, 0}, 0);
     },
     [](sim::Module&) {}, static_cast<int32_t>(0xBFFA902Du)},
    {"FrontEndNotReadyAtTheAdd",
     [](sim::Module& module) { module.board().cpld.setFrontEndReady(false); }, [](sim::Module&) {},
     static_cast<int32_t>(0xBFFA9034u)},
    {"OverPowerFault", [](sim::Module& module) { module.interruptLine().setAutomatic(true); },
     [](sim::Module& module) { module.board().fpga.setShutdownCauses(2); }, -63171},
};

class StickyDeviceTest : public KfpMethodsTest, public testing::WithParamInterface<StickyCase> {
protected:
    int32_t guardedStatus(Session& session)
    {
        return call<methods::readHardwareRevision_Output>(session,
                                                          methods::kCode_readHardwareRevision)
            .status;
    }
};

TEST_P(StickyDeviceTest, OnlyTheDevicesOwnAttributesAreAnswered)
{
    const StickyCase& c = GetParam();
    c.beforeAdd(module_);
    bringUp();
    Session& session = open();
    c.afterOpen(module_);
    // The shutdown interrupt's thread makes a fault sticky (while it works, its closed gate
    // refuses requests with -52022); bounded, not timed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (guardedStatus(session) != c.sticky && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(guardedStatus(session), c.sticky);
    EXPECT_EQ(call<methods::reset_Output>(session, methods::kCode_reset).status, c.sticky);

    EXPECT_EQ(get(session, 2).value, 0x6C42u) << "the product ID";
    EXPECT_EQ(get(session, 2).status, 0);
    EXPECT_EQ(set(session, 1, 9), 0);
    EXPECT_EQ(get(session, 1).value, 9u);
    for (uint32_t attribute : {kRefusalAttribute, kProgrammedAttribute}) {
        methods::zqkfp_getAttribute32_Output kit = get(session, attribute);
        EXPECT_EQ(kit.status, c.sticky) << attribute;
        EXPECT_EQ(kit.value, 0u) << attribute;
    }
    EXPECT_EQ(set(session, kRefusalAttribute, 1), c.sticky);
    Session& later = open();
    EXPECT_EQ(guardedStatus(later), c.sticky) << "a later session is a bare one";

    // The notifier: the kind is still checked, but the device creates none.
    tokstub::UdpReceiver client;
    EXPECT_EQ(createNotifier(session, 1, client.port()), -51256);
    EXPECT_EQ(createNotifier(session, kNotifierKind, client.port()), 0);
    EXPECT_EQ(destroyNotifier(session, kNotifierKind), 0);
    session.close();
    EXPECT_TRUE(client.empty()) << "no notifier to say goodbye";
}

INSTANTIATE_TEST_SUITE_P(Causes, StickyDeviceTest, testing::ValuesIn(kStickyCases),
                         [](const testing::TestParamInfo<StickyCase>& info) {
                             return std::string(info.param.name);
                         });

// Address and size must be both 0 or both set; the pages that cover the image are locked
// whenever the pair is accepted, none for an empty image.
TEST_F(KfpMethodsTest, TheDownloadsAddressAndSizeMatrix)
{
    bringUp();
    Session& session = open();
    tokstub::UserMemory image(3 * 4096);
    constexpr uint64_t kOffset = 0x234;
    struct Case {
        std::string what;
        bool address;
        uint32_t size;
        bool refused;
        uint64_t pages;
        bool downloads;
    };
    const Case cases[] = {
        {"no address, 16 bytes", false, 16, true, 0, false},
        {"an address, no bytes", true, 0, true, 0, false},
        {"neither", false, 0, false, 0, false},
        // Nobody holds the personality: the session may download, whatever the image is.
        {"5000 bytes from inside a page", true, 5000, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t listsBefore = tokstub::dma::pageListCreations().size();
        uint64_t cycles = configurationCycles();
        uint64_t address = c.address ? image.address(kOffset) : 0;
        int32_t status = call<methods::zqkfp_downloadToFpga_Output>(
                             session, methods::kCode_zqkfp_downloadToFpga,
                             methods::zqkfp_downloadToFpga_Input{address, c.size, 0})
                             .status;
        std::vector<tokstub::dma::PageListCreation> lists = tokstub::dma::pageListCreations();
        lists.erase(lists.begin(), lists.begin() + listsBefore);
        if (c.refused) {
            EXPECT_EQ(status, kInvalidArgument);
            EXPECT_TRUE(lists.empty());
        } else {
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_TRUE(lists[0].fromUser);
            EXPECT_EQ(lists[0].flags, 8u);
            EXPECT_EQ(lists[0].pages, c.pages);
            EXPECT_EQ(lists[0].userAddress, c.address ? image.address() : 0);
        }
        EXPECT_EQ(configurationCycles(), cycles + (c.downloads ? 1 : 0));
    }
}

// A client other than root gets no kernel buffer above 64 MiB: -52000 before any allocation.
// Root may ask for more; up to 64 bytes a block needs no allocation at all.
TEST_F(KfpMethodsTest, KernelBuffersForAClientAreBoundedAt64MiB)
{
    bringUp();
    Session& session = open();
    tokstub::UserMemory user(65 * kMiB);
    struct Case {
        std::string what;
        uint32_t code;
        uint64_t size;
        uint32_t user;
        bool allocates;
    };
    const Case cases[] = {
        {"read of 64 bytes", methods::kCode_zqkfp_readBlock, 64, 1000, false},
        {"read of 65 bytes", methods::kCode_zqkfp_readBlock, 65, 1000, true},
        {"write of 64 bytes", methods::kCode_zqkfp_writeBlock, 64, 1000, false},
        {"write of 65 bytes", methods::kCode_zqkfp_writeBlock, 65, 1000, true},
        {"read of 64 MiB", methods::kCode_zqkfp_readBlock, 64 * kMiB, 1000, true},
        {"read of 65 MiB", methods::kCode_zqkfp_readBlock, 65 * kMiB, 1000, false},
        {"read of 65 MiB by root", methods::kCode_zqkfp_readBlock, 65 * kMiB, 0, true},
        {"write of 65 MiB", methods::kCode_zqkfp_writeBlock, 65 * kMiB, 1000, false},
        {"flash image of 64 MiB", methods::kCode_zqkfp_downloadToFlash, 64 * kMiB, 1000, true},
        {"flash image of 65 MiB", methods::kCode_zqkfp_downloadToFlash, 65 * kMiB, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tokstub::setEffectiveUserID(c.user);
        // A large buffer that is allowed is refused by TOK, so nothing slow runs behind it.
        tokstub::failAllocationsOfAtLeast(kMiB);
        uint64_t before = allocations();
        int32_t status;
        if (c.code == methods::kCode_zqkfp_downloadToFlash) {
            status = call<methods::zqkfp_downloadToFlash_Output>(
                         session, c.code,
                         methods::zqkfp_downloadToFlash_Input{user.address(), uint32_t(c.size), 0})
                         .status;
        } else {
            // Stride 0 repeats one register: any count fits the window.
            status = block(session, c.code, 0, user.address(), uint32_t(c.size), 1, 0);
        }
        EXPECT_EQ(allocations() - before, c.allocates ? 1u : 0u);
        if (c.size > kMiB) {
            EXPECT_EQ(status, kMemoryFull);
        }
    }
    tokstub::setEffectiveUserID(0);
}

// A read consumes what it reads (registers that clear on read, FIFO-like ones): a caller whose
// memory cannot take the data gets -52005 before the module is touched.
TEST_F(KfpMethodsTest, AReadWhoseResultCannotBeDeliveredTouchesNothing)
{
    bringUp();
    Session& session = open();
    tokstub::UserMemory readOnly(4096, false);
    tokstub::UserMemory shortMemory(16);
    struct Case {
        std::string what;
        uint64_t address;
        uint32_t count;
    };
    const Case cases[] = {
        {"a block into read-only memory", readOnly.address(), 8},
        {"a block longer than the caller's memory", shortMemory.address(), 64},
        {"a block that needs a kernel buffer, longer than the memory", shortMemory.address(), 4096},
        {"stride 0, longer than the memory", shortMemory.address(), 0x40000000u},
    };
    // Should a large buffer be allowed, TOK refuses it, so nothing slow runs behind it.
    tokstub::failAllocationsOfAtLeast(kMiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tokstub::setEffectiveUserID(0);
        module_.bar0().clearAccessLog();
        EXPECT_EQ(block(session, methods::kCode_zqkfp_readBlock, 0, c.address, c.count, 4,
                        c.what.find("stride 0") == 0 ? 0 : 4),
                  kInvalidArgument);
        EXPECT_TRUE(module_.bar0().accessLog().empty());
    }
    // The same for a method's output record: the register is not read.
    module_.bar0().clearAccessLog();
    methods::zqkfp_read32_Input in{0, 0};
    zqclient::Reply reply = session.raw(methods::kCode_zqkfp_read32, &in, sizeof(in),
                                        sizeof(methods::zqkfp_read32_Output), false);
    EXPECT_NE(reply.tokCode, 0);
    EXPECT_TRUE(module_.bar0().accessLog().empty());
}

// The image is copied into a kernel buffer of its stated size: a size the caller's memory does
// not hold is refused before anything is allocated, for root too.
TEST_F(KfpMethodsTest, AFlashImageLongerThanTheCallersMemoryAllocatesNothing)
{
    bringUp();
    Session& session = open();
    tokstub::UserMemory image(4096);
    tokstub::setEffectiveUserID(0);
    uint64_t before = allocations();
    auto out = call<methods::zqkfp_downloadToFlash_Output>(
        session, methods::kCode_zqkfp_downloadToFlash,
        methods::zqkfp_downloadToFlash_Input{image.address(), 0xC0000000u, 0});
    EXPECT_EQ(out.status, kInvalidArgument);
    EXPECT_EQ(allocations() - before, 0u);
}

// Offsets, counts, element sizes and strides that leave the FPGA window are refused before the
// module is touched.
TEST_F(KfpMethodsTest, BlockAndWordAccessOutsideTheWindowIsRefused)
{
    bringUp();
    Session& session = open();
    auto size = call<methods::zqkfp_getMemoryMappedIoWindowSize_Output>(
        session, methods::kCode_zqkfp_getMemoryMappedIoWindowSize);
    ASSERT_EQ(size.status, 0);
    const uint32_t window = size.size;
    ASSERT_GT(window, 64u);
    tokstub::UserMemory user(4096);
    struct Case {
        std::string what;
        uint32_t offset;
        uint32_t count;
        uint32_t elementSize;
        uint32_t stride;
    };
    const Case cases[] = {
        {"starting at the end", window, 4, 4, 4},
        {"running past the end", window - 4, 8, 4, 4},
        {"a stride past the end", 0, 8, 4, 0x80000000u},
        {"an offset near 4 GiB", 0xFFFFFFFCu, 8, 4, 4},
    };
    for (uint32_t code : {methods::kCode_zqkfp_readBlock, methods::kCode_zqkfp_writeBlock}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what +
                         (code == methods::kCode_zqkfp_readBlock ? " (read)" : " (write)"));
            module_.bar0().clearAccessLog();
            EXPECT_EQ(
                block(session, code, c.offset, user.address(), c.count, c.elementSize, c.stride),
                kInvalidArgument);
            EXPECT_TRUE(module_.bar0().accessLog().empty());
        }
    }
    for (uint32_t offset : {window, window - 2, 0xFFFFFFFEu}) {
        SCOPED_TRACE(offset);
        module_.bar0().clearAccessLog();
        auto read = call<methods::zqkfp_read32_Output>(session, methods::kCode_zqkfp_read32,
                                                       methods::zqkfp_read32_Input{offset, 0});
        EXPECT_EQ(read.status, kInvalidArgument);
        EXPECT_EQ(call<methods::zqkfp_write32_Output>(session, methods::kCode_zqkfp_write32,
                                                      methods::zqkfp_write32_Input{offset, 1, 0})
                      .status,
                  kInvalidArgument);
        EXPECT_TRUE(module_.bar0().accessLog().empty());
    }
    // The last word inside is read, as the block that ends there.
    EXPECT_EQ(call<methods::zqkfp_read32_Output>(session, methods::kCode_zqkfp_read32,
                                                 methods::zqkfp_read32_Input{window - 4, 0})
                  .status,
              0);
    EXPECT_EQ(block(session, methods::kCode_zqkfp_readBlock, window - 8, user.address(), 8, 4, 4),
              0);
}

// A release by a session that holds nothing changes nothing and reports nothing: no output
// record, no error, the module untouched.
TEST_F(KfpMethodsTest, AReleaseOfAPersonalityNotHeldIsSilent)
{
    bringUp();
    Session& session = open();
    module_.bar0().clearAccessLog();
    methods::zqkfp_releasePersonality_Input in{0xA0, 1};
    zqclient::Reply reply =
        session.raw(methods::kCode_zqkfp_releasePersonality, &in, sizeof(in), 0);
    EXPECT_EQ(reply.tokCode, 0);
    EXPECT_EQ(reply.headerResult, zqclient::kUntouchedResult);
    EXPECT_TRUE(reply.output.empty());
    EXPECT_TRUE(module_.bar0().accessLog().empty());
}

// Under another session's reservation a description that needs a download is refused as an
// exclusive method is; one the loaded FPGA serves as it is still opens.
TEST_F(KfpMethodsTest, ADescriptionsDownloadHonoursAnotherSessionsReservation)
{
    bringUp();
    Session& holder = open();
    Session& other = open();
    ASSERT_EQ(call<methods::reserveHardwareAndAcquisition_Output>(
                  holder, methods::kCode_reserveHardwareAndAcquisition)
                  .status,
              0);
    sim::image::Personality wanted = personality(7, 0xC1);
    KfpDescription needsDownload(headerFor(wanted), {}, sim::image::build(wanted));
    uint64_t cycles = configurationCycles();
    methods::zqkfp_configurePersonalityCommon_Output refused = configure(other, needsDownload);
    EXPECT_EQ(refused.status, kReservedByAnother);
    EXPECT_EQ(refused.downloaded, 0);
    EXPECT_EQ(configurationCycles(), cycles);

    // The holder itself downloads.
    methods::zqkfp_configurePersonalityCommon_Output held = configure(holder, needsDownload);
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.downloaded, 1);
    EXPECT_EQ(configurationCycles(), cycles + 1);

    // The same signature again: the FPGA is used as it is, reservation or not.
    methods::zqkfp_configurePersonalityCommon_Output asIs = configure(other, needsDownload);
    EXPECT_EQ(asIs.status, 0);
    EXPECT_EQ(asIs.downloaded, 0);
}

// A commit the ADC refused leaves its settings unreadable; the downloads that follow still go
// ahead, the personality's maps come back under their names, and the ADC starts again from its
// value of a new build.
TEST_F(KfpMethodsTest, ARefusedAdcCommitLeavesLaterDownloadsWhole)
{
    bringUp();
    sim::image::Personality withPort = personality(3, 0xC1);
    withPort.profile = sim::profiles::full();
    KfpDescription description(headerFor(withPort), {}, sim::image::build(withPort));
    Session& session = open();
    const uint64_t startCycles = configurationCycles();
    methods::zqkfp_configurePersonalityCommon_Output opened = configure(session, description);
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(opened.downloaded, 1);
    auto registrations = [&] {
        auto count = call<methods::bex_getNumberOfRegistrations_Output>(
            session, methods::kCode_bex_getNumberOfRegistrations);
        EXPECT_EQ(count.status, 0);
        return count.count;
    };
    EXPECT_EQ(registrations(), 40u);

    zqheronktypes::AdcSettings refused{};
    refused.mode = 2;
    methods::deployAdcSettings_Input adc{};
    static_assert(sizeof(refused) == sizeof(adc.settings.bytes));
    std::memcpy(adc.settings.bytes, &refused, sizeof(refused));
    ASSERT_EQ(
        call<methods::deployAdcSettings_Output>(session, methods::kCode_deployAdcSettings, adc)
            .status,
        0);
    ASSERT_EQ(call<methods::commit_Output>(session, methods::kCode_commit).status,
              kInvalidArgument);

    for (uint64_t download = 1; download <= 2; ++download) {
        SCOPED_TRACE(download);
        EXPECT_EQ(call<methods::zqkfp_downloadToFpga_Output>(
                      session, methods::kCode_zqkfp_downloadToFpga,
                      methods::zqkfp_downloadToFpga_Input{description.bitfileAddress(),
                                                          description.bitfileSize(), 0})
                      .status,
                  0);
        EXPECT_EQ(configurationCycles(), startCycles + 1 + download);
        EXPECT_EQ(registrations(), 40u);
    }
    auto after = call<methods::readAdcSettings_Output>(session, methods::kCode_readAdcSettings);
    EXPECT_EQ(after.status, 0);
    zqheronktypes::AdcSettings read;
    std::memcpy(&read, after.settings.bytes, sizeof(read));
    EXPECT_EQ(read.mode, 0);
    EXPECT_EQ(read.flag, 0);
}

} // namespace
