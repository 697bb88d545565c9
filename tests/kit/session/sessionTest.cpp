// The FPGA-kit session's commands over the test board: when a configure downloads, what an
// invalidated session answers, explicit downloads under the policy, flash and client functions.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boardTest.h"
#include "description.h"

namespace {

using nZQVELDS100::tStatus;

constexpr uint32_t kHmbBase = 0x4000;
// Differs from -61141 and -50405, the codes the tests store beforehand. A test can therefore tell
// whether a successful configure put the description's own refusal code in the shared resources or
// left the old one.
constexpr int32_t kDescriptionRefusal = -61777;
constexpr uint32_t kUseAsIs = 1u << 25;
// When both attribute bits are set, kUseAsIs decides: the row that passes both expects success
// without a download.
constexpr uint32_t kForce = 1u << 29;
const uint32_t kOnFpga[4] = {0xA1, 0xA2, 0xA3, 0xA4};
const uint32_t kOther[4] = {0xB1, 0xB2, 0xB3, 0xB4};
// An FPGA that answers with these words is accepted for a description that expects kOther,
// although no word is equal.
const uint32_t kWildcard[4] = {0x57494C44, 0x43415244, 0x5349474E, 0x21212121};

class SessionTest : public BoardTest {
protected:
    // The id plays no part in the signature check. Tests give their images different ids (1 at
    // power-up, 9 from a description, 12 to 14 for explicit downloads) so that the fabric can show
    // which one it runs.
    static sim::image::Personality carrying(const uint32_t (&signature)[4], uint32_t id = 5)
    {
        return personality(id, signature[0], signature[1], signature[2], signature[3]);
    }

    // Sets only the signature, the attributes and the refusal code; the register offsets keep the
    // defaults of DescriptionHeader. The signature here is what the session expects and is
    // independent of the one in the bitfile, so a test can make the two disagree.
    static DescriptionHeader header(const uint32_t (&signature)[4], uint32_t attributes = 0)
    {
        DescriptionHeader h;
        h.attributes = attributes;
        h.refusalCode = kDescriptionRefusal;
        for (int i = 0; i < 4; ++i) {
            h.signature[i] = signature[i];
        }
        return h;
    }

    // A description whose bitfile carries the signature it expects.
    std::unique_ptr<UserDescription> description(const uint32_t (&signature)[4],
                                                 uint32_t attributes = 0)
    {
        // The single FIFO entry is what the tests count later: a FIFO manager of size 1 means the
        // configure built the resources, 0 means it did not.
        return std::make_unique<UserDescription>(header(signature, attributes),
                                                 std::vector<DescriptionFifo>{{0, 0, 0x1000}},
                                                 sim::image::build(carrying(signature, 9)));
    }

    // The locked pages of a bitfile, as the download method locks them.
    struct Bitfile {
        // The declaration order matters. Members are constructed in this order, whatever the
        // initializer list says, and pages uses memory, caller and status. They are destroyed in
        // reverse, so pages goes before the memory it refers to.
        UserDescription memory;
        nZQVELD000::tEventDescriptor caller{nullptr};
        tStatus status;
        zqkfp::ConfigurePersonalityCommonDeserializer pages;
        // A failure while the pages are set up shows in status and not as an exception, so check
        // status.code before relying on the descriptor.
        explicit Bitfile(const std::vector<uint8_t>& image)
            : memory(DescriptionHeader{}, {}, image),
              pages(caller, memory.address(0), 48, 0, 0,
                    memory.address(UserDescription::kBitfileAt), memory.bitfileSize(), status, true)
        {
        }
        // Returns a reference obtained from pages, so the Bitfile has to outlive the download call
        // that uses it.
        const zqkfp::BitfileDescriptor& descriptor() const { return pages.getBitfile(); }
    };

    // A running total for the board. It also counts a download whose signature check fails
    // afterwards, so it can be 1 while configure reports 0. Tests that download repeatedly compare
    // it before and after.
    int downloads() const { return resources->board.downloads; }
};

// ---- When a configure downloads --------------------------------------------------------------

struct ConfigureCase {
    const char* name;
    bool programmed; // the FPGA holds an image with kOnFpga (or the wildcard)
    // Read only when programmed is true.
    bool wildcardOnFpga;
    uint32_t attributes;
    bool sameSignature;    // the description expects kOnFpga (else kOther)
    // Written straight into openCount; no real sessions stand behind these references.
    uint32_t otherHolders; // personality references of other sessions
    // The refusal code in the shared resources before the configure. A refused configure returns
    // it, except that 0 is replaced by -61141, since 0 would read as success.
    int32_t storedRefusal;
    int64_t code;
    // Compared both with the flag configure returns and with the board's download count. One value
    // serves for both because no row here has a download that fails.
    uint8_t downloaded;
    // Success alone does not turn interrupts on: the rows with kUseAsIs end with code 0, yet
    // interrupts stay off and no resources are built.
    bool interruptsOn; // afterwards (they are off before)
    bool resourcesBuilt;
};

// Another holder matters only when a download is needed. SameSignatureAnotherHolder needs none and
// joins with code 0, while OtherSignatureAnotherHolder needs one, is refused with the stored
// -50405 and leaves the board alone. kUseAsIs skips the comparison, so another holder does not
// stop it even with a different signature.
const ConfigureCase kConfigureCases[] = {
    {"EmptyFpga", false, false, 0, true, 0, -61141, 0, 1, true, true},
    {"EmptyFpgaUseAsIs", false, false, kUseAsIs, true, 0, -61141, 0, 1, false, false},
    {"EmptyFpgaAnotherHolder", false, false, 0, true, 1, -61141, -61141, 0, false, false},
    {"SameSignature", true, false, 0, true, 0, -61141, 0, 0, true, true},
    {"SameSignatureAnotherHolder", true, false, 0, true, 1, -61141, 0, 0, true, true},
    {"OtherSignature", true, false, 0, false, 0, -61141, 0, 1, true, true},
    {"OtherSignatureAnotherHolder", true, false, 0, false, 1, -50405, -50405, 0, false, false},
    {"OtherSignatureStoredCodeNoError", true, false, 0, false, 1, 0, -61141, 0, false, false},
    {"UseAsIsOtherSignature", true, false, kUseAsIs, false, 0, -61141, 0, 0, false, false},
    {"UseAsIsAnotherHolder", true, false, kUseAsIs, false, 1, -61141, 0, 0, false, false},
    {"ForceDownload", true, false, kForce, true, 0, -61141, 0, 1, true, true},
    {"ForceDownloadAnotherHolder", true, false, kForce, true, 1, -61141, -61141, 0, false, false},
    {"UseAsIsWinsOverForce", true, false, kUseAsIs | kForce, false, 0, -61141, 0, 0, false, false},
    {"WildcardOnTheFpgaMatches", true, true, 0, false, 0, -61141, 0, 0, true, true},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
// Without it the struct would be shown as raw bytes.
void PrintTo(const ConfigureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigureTest : public SessionTest, public testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureTest, DownloadsOnlyWhenThePoliciesSaySo)
{
    const ConfigureCase& c = GetParam();
    if (c.programmed) {
        // Id 1 marks the image that was there first; a download replaces it with id 9.
        engine().powerUpProgrammed(carrying(c.wildcardOnFpga ? kWildcard : kOnFpga, 1));
        tokstub::clock::advanceNs(10000000); // past the image's release from reset
    }
    // The count and the stored code have to be in place before configure, which bases its decision
    // on them.
    resources->openCount = c.otherHolders;
    resources->refusalCode.store(c.storedRefusal);
    auto d = description(c.sameSignature ? kOnFpga : kOther, c.attributes);
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    // Starts at 7, a value no row expects, so the check below also proves that configure writes
    // the flag when it refuses.
    uint8_t downloaded = 7;
    tStatus status;
    d->configure(*session, downloaded, status);

    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(downloaded, c.downloaded);
    EXPECT_EQ(downloads(), c.downloaded);
    EXPECT_EQ(resources->irqHandler.isEnabled(), c.interruptsOn);
    EXPECT_EQ(fpga().fifoManager().size(), c.resourcesBuilt ? 1u : 0u);
    bool opened = c.code == 0;
    // A successful configure adds exactly one reference and a refused one adds none. With one
    // other holder, a matching signature takes the count from 1 to 2, while a refusal leaves it at
    // 1.
    EXPECT_EQ(resources->openCount, c.otherHolders + (opened ? 1u : 0u));
    EXPECT_EQ(session->getReferences(), opened ? 1u : 0u);
    // Whoever opens the personality leaves its own refusal code for later callers. A refused
    // configure leaves the stored code as it was: a stored 0 stays 0 although the caller was given
    // -61141.
    EXPECT_EQ(resources->refusalCode.load(), opened ? kDescriptionRefusal : c.storedRefusal);
    if (c.downloaded != 0) {
        EXPECT_EQ(fabric().personality()->id, 9u);
    }
    // The session gives up its own reference first. Then the count is cleared by hand, because the
    // invented holders will never release theirs.
    session->releasePersonality(0, false);
    resources->openCount = 0;
}

// The generator turns each case name into the last part of the test name, so names in the table
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Policies, ConfigureTest, testing::ValuesIn(kConfigureCases),
                         [](const testing::TestParamInfo<ConfigureCase>& info) {
                             return std::string(info.param.name);
                         });

// The mismatch is found only by reading the signature back, so the board has already been
// programmed when the configure fails. What has to stay undone is the opening: no reference, no
// resources, no interrupts.
TEST_F(SessionTest, SignatureThatDoesNotMatchAfterTheDownloadFailsTheConfigure)
{
    // The description expects kOther; its bitfile carries kOnFpga.
    UserDescription d(header(kOther), {{0, 0, 0x1000}}, sim::image::build(carrying(kOnFpga, 9)));
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    uint8_t downloaded = 7;
    // The long status also records component, file and line, which are needed to see where the
    // error was raised.
    nZQVELDS100::tStatusLong status;
    d.configure(*session, downloaded, status);
    EXPECT_EQ(status.code, -61018);
    EXPECT_STREQ(status.file, "SignatureChecker");
    EXPECT_EQ(status.line, 41u);
    // The flag stays 0 although the board counts one download: it reports a download only when the
    // configure succeeds.
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(messages().back(),
              "Error -61018 (StatusCode::DownloadError): Downloaded Bitfile Signature and "
              "Signature on FPGA do not match after download.");
    EXPECT_FALSE(resources->irqHandler.isEnabled());
    EXPECT_EQ(fpga().fifoManager().size(), 0u);
    EXPECT_EQ(resources->openCount, 0u);
    // The expected signature is stored in the session even though the configure failed, so its
    // presence does not mean the personality is open.
    EXPECT_EQ(session->getExpectedSignature().words[0], kOther[0]);
    EXPECT_EQ(session->getExpectedSignature().count, 4u);
}

TEST_F(SessionTest, FailedDownloadKeepsItsOwnError)
{
    // Has to be set before configure. The download itself then fails with -63150, and the
    // signature check must not replace that with its own -61018.
    engine().setCorruptImage(true);
    auto d = description(kOnFpga);
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    uint8_t downloaded = 7;
    tStatus status;
    d->configure(*session, downloaded, status);
    EXPECT_EQ(status.code, -63150);
    EXPECT_EQ(downloaded, 0);
    EXPECT_FALSE(resources->irqHandler.isEnabled());
    EXPECT_EQ(resources->openCount, 0u);
}

TEST_F(SessionTest, DescriptionThatCannotBeReadConfiguresNothing)
{
    // A bitfile is required; without one nothing is read and nothing configured.
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    UserDescription d(header(kOnFpga), {}, {});
    uint8_t downloaded = 7;
    tStatus status;
    d.configure(*session, downloaded, status);
    EXPECT_EQ(status.code, -52003);
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(downloads(), 0);
    // Not even the signature was read from the FPGA: the description is refused before the first
    // register access. The log also covers openSession, which therefore touches no register
    // either.
    EXPECT_TRUE(bar().accessLog().empty());
}

// Both sessions share one set of board resources, including the register offsets. If a refused
// configure stored its offsets before the refusal, the holder's next reset would write to the
// wrong registers.
TEST_F(SessionTest, RefusedDescriptionLeavesTheHeldPersonalitysRegistersAlone)
{
    auto held = description(kOnFpga);
    std::unique_ptr<zqkfp::Session> a = resources->openSession();
    std::unique_ptr<zqkfp::Session> b = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    held->configure(*a, downloaded, status);
    ASSERT_EQ(status.code, 0);
    // Another personality whose registers lie elsewhere: refused while A holds this one.
    DescriptionHeader elsewhere = header(kOther);
    // These offsets all lie from 0x300 up to and including 0x400, so any write in the range 0x300
    // to 0x40F would show that B's layout had been taken over.
    elsewhere.control = 0x304;
    elsewhere.reset = 0x300;
    elsewhere.irqBase = 0x400;
    elsewhere.signatureOffset = 0x308;
    UserDescription other(elsewhere, {}, sim::image::build(carrying(kOther, 10)));
    tStatus refused;
    other.configure(*b, downloaded, refused);
    // The code is the one A's successful configure stored, not the -61141 the resources start
    // with.
    ASSERT_EQ(refused.code, kDescriptionRefusal);

    // Drops the accesses made by the two configures, so that the counts below cover the reset
    // alone.
    bar().clearAccessLog();
    a->reset(status);
    EXPECT_EQ(status.code, 0);
    std::vector<uint32_t> written;
    for (const WindowAccess& access : windowAccesses()) {
        if (access.write) {
            written.push_back(access.offset);
        }
    }
    // The abort pulse, the reset and the interrupt block at A's offsets, nothing at B's.
    for (uint32_t offset : written) {
        EXPECT_TRUE(offset < 0x300 || offset >= 0x410) << std::hex << offset;
    }
    auto count = [&](uint32_t offset) {
        return std::count(written.begin(), written.end(), offset);
    };
    // The abort pulse takes two writes to the same register, whereas the reset takes one.
    EXPECT_EQ(count(0x10), 2);
    EXPECT_EQ(count(0x14), 1);
    // The order matters: enabling interrupts is the last write, after the reset is done.
    EXPECT_EQ(written.back(), 0x40u) << "interrupts come on again at A's block";
    // The signature is still read where A's description put it.
    Bitfile again(sim::image::build(carrying(kOnFpga, 11)));
    // A is the sole holder, so the download is allowed. Afterwards the signature is read back; had
    // B's offset 0x308 replaced A's, that read would not go where A's description says the
    // signature is.
    a->downloadToFpga(again.descriptor(), status);
    EXPECT_EQ(status.code, 0);
    a->releasePersonality(0, false);
}

// ---- Explicit downloads ----------------------------------------------------------------------

TEST_F(SessionTest, ExplicitDownloadOnlyByTheSoleHolder)
{
    // The rows show that the decision depends on the shared count: 0 or 1 lets the download
    // through, 2 refuses it with the stored code.
    struct Case {
        const char* what;
        uint32_t holders; // references, this session's included
        int32_t storedRefusal;
        int64_t code;
        bool downloaded;
    };
    const Case cases[] = {
        {"nobody holds the personality", 0, -61141, 0, true},
        {"this session is the only holder", 1, -61141, 0, true},
        {"two holders", 2, -61141, -61141, false},
        {"two holders, another stored code", 2, -50405, -50405, false},
        // A refusal is never reported as success, even with a stored code that is no error.
        {"two holders, stored code 0", 2, 0, -61141, false},
    };
    auto d = description(kOnFpga);
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    // A real configure comes first because it gives the session the signature to expect and turns
    // the interrupts on; the loop relies on both.
    d->configure(*session, downloaded, status);
    ASSERT_EQ(status.code, 0);
    Bitfile image(sim::image::build(carrying(kOnFpga, 12)));
    ASSERT_EQ(image.status.code, 0);
    for (const Case& c : cases) {
        // Overwrites the reference taken by the configure above, so the count can be 0 although
        // this session has opened the personality.
        resources->openCount = c.holders;
        resources->refusalCode.store(c.storedRefusal);
        // The total grows from row to row and already includes the first configure, so only the
        // difference tells what this row did.
        int before = downloads();
        tStatus result;
        session->downloadToFpga(image.descriptor(), result);
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(downloads() - before, c.downloaded ? 1 : 0) << c.what;
        // Holds for both outcomes: a refusal leaves interrupts as they were, and a good download
        // ends with them on.
        EXPECT_TRUE(resources->irqHandler.isEnabled()) << c.what;
    }
    // Restores the one reference this session really took, so that its end finds a matching count.
    resources->openCount = 1;
}

TEST_F(SessionTest, ExplicitDownloadChecksTheSignatureTheSessionExpects)
{
    auto d = description(kOnFpga);
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    d->configure(*session, downloaded, status);
    ASSERT_EQ(status.code, 0);
    Bitfile other(sim::image::build(carrying(kOther, 13)));
    nZQVELDS100::tStatusLong result;
    session->downloadToFpga(other.descriptor(), result);
    EXPECT_EQ(result.code, -61018);
    EXPECT_STREQ(result.file, "SignatureChecker");
    EXPECT_EQ(result.line, 41u);
    // The failed check does not bring back the earlier image: the FPGA keeps running the one with
    // the wrong signature.
    EXPECT_EQ(fabric().personality()->id, 13u);
    // Interrupts stay off until the next good download (or reset).
    EXPECT_FALSE(resources->irqHandler.isEnabled());
    // The session stays a holder after the failure. That is why the next download needs no new
    // configure: the sole-holder rule still holds and the expected signature is still kOnFpga.
    EXPECT_EQ(resources->openCount, 1u);
    Bitfile good(sim::image::build(carrying(kOnFpga, 14)));
    tStatus again;
    session->downloadToFpga(good.descriptor(), again);
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(resources->irqHandler.isEnabled());
}

// ---- An invalidated session ------------------------------------------------------------------

TEST_F(SessionTest, InvalidatedSessionFailsEveryCommandWithItsCode)
{
    auto d = description(kOnFpga);
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    uint8_t downloaded = 0;
    tStatus status;
    d->configure(*session, downloaded, status);
    ASSERT_EQ(status.code, 0);
    // The session is configured first, so that it holds a reference, a FIFO and enabled
    // interrupts. The end of the test shows that invalidation leaves all three in place.
    session->invalidate(-63036);
    session->invalidate(0); // no way back
    bar().clearAccessLog();

    // Valid only until session.reset() near the end; the commands capture it by reference and must
    // not be called after that.
    zqkfp::Session& s = *session;
    nZQVELD000::tEventDescriptor caller{nullptr};
    uint8_t flag = 0;
    uint8_t data[64] = {};
    Bitfile image(sim::image::build(carrying(kOnFpga, 12)));
    struct Command {
        const char* name;
        std::function<uint64_t(tStatus&)> call;
        // Results are widened to 64 bits. A 32-bit command that fails gives 0xFFFFFFFF, while
        // acquireFifoBytes has a 64-bit result and gives ~0ull.
        uint64_t failed; // the result on failure (0 for commands without one)
        // Compared with the line the long status records for kernel/session/Session, so moving
        // code in that source means updating these numbers.
        uint64_t line;   // where the command records the invalid code
    };
    const std::vector<Command> commands = {
        {"getAttribute32", [&](tStatus& st) { return s.getAttribute32(84, st); }, 0xFFFFFFFF, 90},
        {"setAttribute32",
         [&](tStatus& st) {
             s.setAttribute32(84, 1, st);
             return 0;
         },
         0, 100},
        {"isSessionValid", [&](tStatus& st) { return s.isSessionValid(st) ? 1 : 0; }, 0, 108},
        {"configure",
         [&](tStatus& st) {
             d->configure(s, flag, st);
             return flag;
         },
         0, 125},
        {"downloadToFpga",
         [&](tStatus& st) {
             s.downloadToFpga(image.descriptor(), st);
             return 0;
         },
         0, 172},
        {"abortWaits",
         [&](tStatus& st) {
             s.abortWaits(-50405, st);
             return 0;
         },
         0, 197},
        {"reset",
         [&](tStatus& st) {
             s.reset(st);
             return 0;
         },
         0, 206},
        {"abort",
         [&](tStatus& st) {
             s.abort(st);
             return 0;
         },
         0, 224},
        {"clientFunctionCall",
         [&](tStatus& st) {
             s.clientFunctionCall(caller, 0, 3, 0, 16, 0, 0, st);
             return 0;
         },
         0, 246},
        {"readBlock",
         [&](tStatus& st) {
             s.readBlock(0x100, data, 16, 4, 4, st);
             return 0;
         },
         0, 398},
        {"writeBlock",
         [&](tStatus& st) {
             s.writeBlock(0x100, data, 16, 4, 4, st);
             return 0;
         },
         0, 412},
        {"read32", [&](tStatus& st) { return s.read32(0x100, st); }, 0xFFFFFFFF, 422},
        {"write32",
         [&](tStatus& st) {
             s.write32(0x100, 1, st);
             return 0;
         },
         0, 433},
        {"getMemoryMappedIoWindowSize",
         [&](tStatus& st) { return s.getMemoryMappedIoWindowSize(st); }, 0xFFFFFFFF, 441},
        {"irqNodeReserve",
         [&](tStatus& st) {
             s.irqNodeReserve(st);
             return 0;
         },
         0, 448},
        {"irqNodeUnreserve",
         [&](tStatus& st) {
             s.irqNodeUnreserve(st);
             return 0;
         },
         0, 456},
        {"waitOnIrqs", [&](tStatus& st) { return s.waitOnIrqs(1, 0, flag, st); }, 0xFFFFFFFF, 467},
        {"unlockFifoBuffer",
         [&](tStatus& st) {
             s.unlockFifoBuffer(1, 0, st);
             return 0;
         },
         0, 477},
        {"startFifo",
         [&](tStatus& st) {
             s.startFifo(1, 0, st);
             return 0;
         },
         0, 490},
        {"stopFifo",
         [&](tStatus& st) {
             s.stopFifo(1, 0, st);
             return 0;
         },
         0, 503},
        {"acquireFifoBytes",
         [&](tStatus& st) {
             // Set to 1 again on each call. The loop calls the command three times, so the
             // clearing is also checked when the status already holds an error.
             flag = 1;
             uint64_t result = s.acquireFifoBytes(1, 0, 16, 0, flag, st);
             EXPECT_EQ(flag, 0) << "the timed-out flag is cleared first";
             return result;
         },
         ~0ull, 520},
        {"releaseFifoBytes",
         [&](tStatus& st) {
             s.releaseFifoBytes(1, 0, 16, st);
             return 0;
         },
         0, 537},
        {"unreserveFifo",
         [&](tStatus& st) {
             s.unreserveFifo(1, 0, st);
             return 0;
         },
         0, 552},
        {"deployFifoSettings",
         [&](tStatus& st) {
             s.deployFifoSettings(caller, 1, 0, {0x1000, 4096, {}, 2}, st);
             return 0;
         },
         0, 567},
        {"downloadToFlash",
         [&](tStatus& st) {
             s.downloadToFlash(data, 4, st);
             return 0;
         },
         0, 582},
        {"setFlashAutoloadMode",
         [&](tStatus& st) {
             s.setFlashAutoloadMode(1, st);
             return 0;
         },
         0, 604},
        {"getFlashAutoloadMode", [&](tStatus& st) { return s.getFlashAutoloadMode(st); },
         0xFFFFFFFF, 615},
        {"clearFlash",
         [&](tStatus& st) {
             s.clearFlash(st);
             return 0;
         },
         0, 623},
        {"getP2PEndpointId", [&](tStatus& st) { return s.getP2PEndpointId(0, st); }, 0xFFFFFFFF,
         645},
    };
    for (const Command& command : commands) {
        // The device's guard refused with "I/O disabled": the session's own reason replaces it.
        tStatus guarded;
        // -52022 is the one incoming error expected to give way to the session's code; the loop
        // shows the contrast with -1, which survives.
        guarded.code = -52022;
        EXPECT_EQ(command.call(guarded), command.failed) << command.name;
        EXPECT_EQ(guarded.code, -63036) << command.name;
        nZQVELDS100::tStatusLong fresh;
        command.call(fresh);
        EXPECT_EQ(fresh.code, -63036) << command.name;
        EXPECT_STREQ(fresh.file, "kernel/session/Session") << command.name;
        EXPECT_EQ(fresh.line, command.line) << command.name;
        // Any other error stays the first one.
        tStatus earlier;
        earlier.code = -1;
        command.call(earlier);
        EXPECT_EQ(earlier.code, -1) << command.name;
    }
    EXPECT_TRUE(bar().accessLog().empty()) << "an invalid session reaches no register";
    // The one download is from the configure at the start; the configure and downloadToFpga
    // commands in the list added none.
    EXPECT_EQ(downloads(), 1);

    // Its release reports nothing and changes nothing; so does its end: the device builds new
    // board resources after the fault that invalidated it.
    s.releasePersonality(0, true);
    EXPECT_EQ(resources->openCount, 1u);
    EXPECT_TRUE(resources->irqHandler.isEnabled());
    // The destructor leaves the count at 1 as well, so the test clears it by hand afterwards.
    session.reset();
    EXPECT_EQ(resources->openCount, 1u);
    EXPECT_EQ(fpga().fifoManager().size(), 1u);
    resources->openCount = 0;
}

TEST_F(SessionTest, InvalidatedStatusOfALongRecordForgetsTheGuardsCode)
{
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    session->invalidate(-63036);
    nZQVELDS100::tStatusLong status;
    // Fills component, file and line along with the code. If only the code were replaced, -63036
    // would appear to come from HeronDevice.
    status.setCode(-52022, "guard", "HeronDevice", 77);
    EXPECT_FALSE(session->isSessionValid(status));
    EXPECT_EQ(status.code, -63036);
    EXPECT_STREQ(status.component, "zq7Z10k");
    EXPECT_STRNE(status.file, "HeronDevice");
}

// ---- The rest of the commands ----------------------------------------------------------------

TEST_F(SessionTest, FlashIsNotSupportedAndKeepsTheInProgressFlagClear)
{
    std::unique_ptr<zqkfp::Session> kit = resources->openSession();
    uint8_t data[8] = {};
    struct Case {
        const char* what;
        uint32_t holders;
        bool inProgress;
        int64_t code;
        const char* file; // where both commands record it
        uint64_t downloadLine;
        uint64_t clearLine;
    };
    const char* const session = "kernel/session/Session";
    // A row sets at most one obstacle, so the recorded file and line show which check answered.
    // With no obstacle the request passes the session's own checks and fails in the manager for
    // boards without flash.
    const Case cases[] = {
        {"no holder", 0, false, -63193, "kernel/flash/FlashDownloadManagerNoFlash", 21, 38},
        {"a holder: the stored refusal code", 1, false, -61141, session, 589, 630},
        {"another flash operation running", 0, true, -61252, session, 592, 633},
    };
    for (const Case& c : cases) {
        // The session never configured anything, so the count of 1 stands for someone else; one
        // such holder is enough to refuse both commands.
        resources->openCount = c.holders;
        resources->flashProgress.setInProgress(c.inProgress);
        nZQVELDS100::tStatusLong download;
        kit->downloadToFlash(data, sizeof data, download);
        EXPECT_EQ(download.code, c.code) << c.what;
        EXPECT_STREQ(download.file, c.file) << c.what;
        EXPECT_EQ(download.line, c.downloadLine) << c.what;
        nZQVELDS100::tStatusLong clear;
        kit->clearFlash(clear);
        EXPECT_EQ(clear.code, c.code) << c.what;
        EXPECT_STREQ(clear.file, c.file) << c.what;
        EXPECT_EQ(clear.line, c.clearLine) << c.what;
        // Works in both directions: a failed command does not leave the flag set, and a refused
        // one does not clear the flag of the operation that is still running.
        EXPECT_EQ(resources->flashProgress.isDownloadToFlashInProgress(), c.inProgress) << c.what;
    }
    resources->openCount = 0;
    resources->flashProgress.setInProgress(false);
    tStatus mode;
    EXPECT_EQ(kit->getFlashAutoloadMode(mode), 0xFFFFFFFFu);
    EXPECT_EQ(mode.code, -63193);
    tStatus setMode;
    kit->setFlashAutoloadMode(1, setMode);
    EXPECT_EQ(setMode.code, -63193);
    // The same call now gives -61252 instead of -63193: the running operation is noticed before
    // the missing flash support.
    resources->flashProgress.setInProgress(true);
    nZQVELDS100::tStatusLong busy;
    kit->setFlashAutoloadMode(1, busy);
    EXPECT_EQ(busy.code, -61252);
    EXPECT_STREQ(busy.file, session);
    EXPECT_EQ(busy.line, 609u);
    resources->flashProgress.setInProgress(false);
}

TEST_F(SessionTest, ClientFunctionReachesTheHostMemoryBufferManager)
{
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    // A 16-byte entry: the index in byte 0, the attribute in byte 1 and the 64-bit address in
    // bytes 8 to 15. memcpy copies the address without needing an aligned pointer.
    tokstub::UserMemory entry(16);
    entry.data()[0] = 2;    // entry index
    entry.data()[1] = 0xFF; // no attribute
    uint64_t address = 0x123456789000ull;
    std::memcpy(entry.data() + 8, &address, 8);
    nZQVELD000::tEventDescriptor caller{nullptr};

    // Before any personality with the block: no manager.
    nZQVELDS100::tStatusLong none;
    session->clientFunctionCall(caller, 0, 3, entry.address(), 16, 0, 0, none);
    EXPECT_EQ(none.code, -63193);
    EXPECT_STREQ(none.file, "kernel/session/Session");
    EXPECT_EQ(none.line, 252u);

    sim::image::Personality p = carrying(kOnFpga, 9);
    p.hostMemoryBuffer = sim::image::HostMemoryBuffer{kHmbBase, 0xDEBBB0FF, 0x00140C03, 0};
    DescriptionHeader h = header(kOnFpga);
    // The image places the block at this base and the description states it separately; the two
    // have to agree for the call to reach the block.
    h.hmbBase = kHmbBase;
    UserDescription d(h, {}, sim::image::build(p));
    uint8_t downloaded = 0;
    tStatus status;
    d.configure(*session, downloaded, status);
    ASSERT_EQ(status.code, 0);
    session->clientFunctionCall(caller, 0, 3, entry.address(), 16, 0, 0, status);
    EXPECT_EQ(status.code, 0);
    // Entry 2 is the index written in byte 0 of the user's buffer, so this shows that the buffer
    // was read and passed on.
    EXPECT_EQ(fabric().hostMemoryBuffer().entryAddress(2), address);
    EXPECT_EQ(fabric().hostMemoryBuffer().peek(0x08), 3u);
    nZQVELDS100::tStatusLong function1;
    session->clientFunctionCall(caller, 1, 3, entry.address(), 16, 0, 0, function1);
    // The same code as without a manager, so only the recorded line tells the cases apart: 252
    // when there is no manager, 259 when the function number is not handled.
    EXPECT_EQ(function1.code, -63193);
    EXPECT_STREQ(function1.file, "kernel/session/Session");
    EXPECT_EQ(function1.line, 259u);
    session->releasePersonality(0, false);
}

TEST_F(SessionTest, AttributesWindowSizeAndEndpoints)
{
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    tStatus status;
    EXPECT_EQ(session->getAttribute32(48, status), 0u);
    // The attribute carries the signed refusal code as its 32-bit pattern: -61141 becomes
    // 0xFFFF112B. It is also the code that new board resources start with.
    EXPECT_EQ(session->getAttribute32(84, status), static_cast<uint32_t>(-61141));
    session->setAttribute32(84, static_cast<uint32_t>(-50405), status);
    EXPECT_EQ(resources->refusalCode.load(), -50405);
    EXPECT_EQ(session->getMemoryMappedIoWindowSize(status), 0x80000u);
    EXPECT_EQ(session->getP2PEndpointId(5, status), 0u);
    EXPECT_TRUE(session->isSessionValid(status));
    // One status runs through all the calls above. Since an earlier error is kept, a single check
    // here covers them.
    EXPECT_EQ(status.code, 0);
    tStatus unknown;
    // 0xFFFFFFFF is also the pattern of a stored refusal code of -1, so callers have to look at
    // the status to recognise a failure.
    EXPECT_EQ(session->getAttribute32(1, unknown), 0xFFFFFFFFu);
    EXPECT_EQ(unknown.code, -63196);
}

TEST_F(SessionTest, ResetBeforeAnyDescriptionHasNoInterruptBlockToEnable)
{
    engine().powerUpProgrammed(carrying(kOnFpga, 1));
    std::unique_ptr<zqkfp::Session> session = resources->openSession();
    tStatus status;
    session->reset(status);
    // The FPGA is programmed, but the offset of the interrupt block comes from a description, and
    // this session has not been configured with one.
    EXPECT_EQ(status.code, -52010);
    EXPECT_FALSE(resources->irqHandler.isEnabled());
}

// ---- The routing resources' block-replacement callback ---------------------------------------

TEST_F(SessionTest, ReallocateBlockReplacesOrKeeps)
{
    void* first = zqkfp::reallocateBlock(nullptr, 64);
    ASSERT_NE(first, nullptr);
    // From here on only second may be used: the call took over the block behind first.
    void* second = zqkfp::reallocateBlock(first, 128);
    ASSERT_NE(second, nullptr);
    // Out of memory: null, and the old block stays.
    tokstub::failAllocation(1);
    // Because the old block survives, a caller must not assign the result directly over its only
    // pointer; on failure that would lose the block.
    EXPECT_EQ(zqkfp::reallocateBlock(second, 256), nullptr);
    // Size 0 frees the block (the fixture finds nothing outstanding).
    EXPECT_EQ(zqkfp::reallocateBlock(second, 0), nullptr);
    // Null is the normal result for size 0, so it means failure only when a size was asked for.
    // With no block to free, the call does nothing.
    EXPECT_EQ(zqkfp::reallocateBlock(nullptr, 0), nullptr);
}

} // namespace
