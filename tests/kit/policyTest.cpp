/*
 * Checks the rules that decide whether an FPGA session may open and whether it first needs a
 * download. The open policy asks the board if the FPGA is programmed, compares the signature read
 * through the FPGA window with the expected one, and turns to the download policy when the image
 * doesn't fit or a download is forced. The policies run over the simulated module, so a test sets
 * the image, the open count and the refusal code, then checks the verdict, the status and the
 * logged register accesses. Nothing is downloaded here: the policies only report the need.
 */
#include <gtest/gtest.h>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "kitFixture.h"

namespace {

using nZQVELDS100::tStatus;
using zqkfp::Signature;

// The board as the policies see it: the real download engine over the simulated module.
class SimulatedBoard : public zqkfp::IBoard {
public:
    SimulatedBoard(zqkfp::IoAccessorMappedLittleEndian& bridge,
                   zqkfp::IoAccessorMappedLittleEndian& fpga)
        : fpga_(fpga), configuration_(bridge), download_(bridge, configuration_)
    {
    }
    zqkfp::IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &fpga_; }
    zqkfp::BoardFifoFactoryVornex* getFifoFactory() override { return nullptr; }
    zqkfp::P2PEndpointManagerNoP2P* getP2PEndpointManager() override { return nullptr; }
    bool isFpgaProgrammed(tStatus& status) override { return download_.isFpgaProgrammed(status); }
    // Left empty because the open policy only reports through needDownload that a download is due.
    // A test would see no change of the image after it.
    void download(const zqkfp::BitfileDescriptor&, tStatus&) override {}
    zqkfp::InterruptManagerBase* getInterruptManager() override { return nullptr; }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return nullptr; }

private:
    zqkfp::IoAccessorMappedLittleEndian& fpga_;
    // Must be declared before download_, whose constructor takes it.
    zqkfp::ConfigurationPyx2 configuration_;
    zqkfp::DownloadPyx2 download_;
};

class PolicyTest : public KitTest {
protected:
    // The download policy gets the addresses of this count and the refusal code, so a test changes
    // them between calls without building a new policy. Both are declared before it for that
    // reason.
    uint32_t openCount = 0;
    nZQVELD000::tAtomic<int32_t> refusalCode{-61141};
    zqkfp::FpgaDownloadPolicySingleFpgaSession downloadPolicy{&openCount, &refusalCode};
    zqkfp::SignatureRegisterCommon signatureRegister{fpgaWindow};
    SimulatedBoard board{bridge, fpgaWindow};
    // Shares the download policy and signature register above, so an offset set on
    // signatureRegister also applies to the opens decided here.
    zqkfp::OpenFpgaSessionPolicyCommon openPolicy{downloadPolicy, signatureRegister, board};
};

TEST_F(PolicyTest, DownloadIsAllowedOnlyToTheSoleHolder)
{
    struct Case {
        uint32_t openCount;
        uint32_t reason;
        int32_t refusal;
        bool allowed;
        int64_t code;
    };
    // Reason 0 needs an open count of 0. Reason 1 also passes at a count of 1, where the one
    // holder is the caller itself. At a count of 2 both are refused with the stored code.
    const Case cases[] = {
        {0, 0, -61141, true, 0},
        {0, 1, -61141, true, 0},
        {1, 0, -61141, false, -61141},
        {1, 1, -61141, true, 0},
        {2, 0, -61141, false, -61141},
        {2, 1, -61141, false, -61141},
        {1, 0, -50405, false, -50405},
        {2, 1, -50405, false, -50405},
        // A refusal never reads as success: a stored code that is no error gives way.
        {1, 0, 0, false, -61141},
        {2, 1, 0, false, -61141},
        {2, 1, 17, false, -61141},
        {0, 7, -50405, false, -50405}, // an unknown reason is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "open " << c.openCount << " reason " << c.reason
                                        << " refusal " << c.refusal);
        openCount = c.openCount;
        refusalCode.store(c.refusal);
        nZQVELDS100::tStatusLong status;
        EXPECT_EQ(downloadPolicy.isDownloadAllowed(static_cast<zqkfp::FpgaDownloadReason>(c.reason),
                                                   status),
                  c.allowed);
        EXPECT_EQ(status.code, c.code);
        if (!c.allowed) {
            EXPECT_STREQ(status.file, "FpgaDownloadPolicySingleFpgaSession");
            EXPECT_EQ(status.line, 79u);
        }
    }
    // A status that already carries an error refuses even at an open count of 0, which would
    // otherwise allow the download, and the earlier code -3 is kept.
    tStatus failed;
    failed.code = -3;
    openCount = 0;
    EXPECT_FALSE(downloadPolicy.isDownloadAllowed(zqkfp::kDownloadForConfigure, failed));
    EXPECT_EQ(failed.code, -3);
}

TEST_F(PolicyTest, SignaturesMatchWordForWordOrThroughTheWildcard)
{
    struct Case {
        Signature expected;
        Signature readBack;
        bool match;
    };
    const Signature w = zqkfp::kWildcardSignature;
    // The counts must agree as well as the words: the same four words with count 3 don't match.
    // With a count of 0 on both sides no word is compared, so {0, 0, 0, 0} matches {9, 9, 9, 9}.
    // The wildcard has to be complete; its first three words followed by 0 don't pass.
    const Case cases[] = {
        {{{1, 2, 3, 4}, 4}, {{1, 2, 3, 4}, 4}, true},
        {{{1, 2, 3, 4}, 4}, {{1, 2, 3, 5}, 4}, false},
        {{{1, 2, 3, 4}, 4}, {{1, 2, 3, 4}, 3}, false},
        {{{0, 0, 0, 0}, 0}, {{9, 9, 9, 9}, 0}, true},
        {{{1, 2, 3, 4}, 4}, w, true},
        {{{0, 0, 0, 0}, 0}, w, true},
        {w, {{1, 2, 3, 4}, 4}, false}, // the wildcard counts only when read back
        {{{1, 2, 3, 4}, 4}, {{w.words[0], w.words[1], w.words[2], 0}, 4}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqkfp::signaturesMatch(c.expected, c.readBack), c.match)
            << c.expected.words[0] << "/" << c.expected.count << " vs " << c.readBack.words[0]
            << "/" << c.readBack.count;
    }
}

TEST_F(PolicyTest, SignatureIsFourReadsOfOneRegisterInsideTheFpgaWindow)
{
    // The register yields the next signature word at each read, so four reads of offset 0x20
    // return 0xA, 0xB, 0xC and 0xD in turn.
    engine.powerUpProgrammed(personality(1, 0xA, 0xB, 0xC, 0xD));
    signatureRegister.setRegisterOffset(0x20);
    tStatus status;
    Signature signature = signatureRegister.readSignature(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(signature.count, 4u);
    EXPECT_EQ(std::vector<uint32_t>(signature.words, signature.words + 4),
              (std::vector<uint32_t>{0xA, 0xB, 0xC, 0xD}));
    auto reads = accesses(false, kFpgaOffset + 0x20);
    EXPECT_EQ(reads.size(), 4u);
    // The whole log has the same four entries, which shows that reading the signature touches no
    // other register.
    EXPECT_EQ(bar.accessLog().size(), 4u);

    // Offsets from user space that put the register outside the window read nothing.
    for (uint32_t offset : {kFpgaSize - 3, kFpgaSize, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
        bar.clearAccessLog();
        signatureRegister.setRegisterOffset(offset);
        tStatus outside;
        Signature none = signatureRegister.readSignature(outside);
        EXPECT_EQ(outside.code, -52005) << offset;
        EXPECT_EQ(std::vector<uint32_t>(none.words, none.words + 4),
                  (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_TRUE(bar.accessLog().empty()) << "nothing outside the FPGA window is touched";
    }
    // Offset 0x7FFFC is the last one that fits: its four bytes end exactly at 0x80000, the size of
    // the window.
    signatureRegister.setRegisterOffset(kFpgaSize - 4);
    tStatus last;
    signatureRegister.readSignature(last);
    EXPECT_EQ(last.code, 0);
}

TEST_F(PolicyTest, OpenDownloadsWhenNeededAndOnlyWhenAllowed)
{
    constexpr uint32_t kUseAsIs = 1u << 25;
    constexpr uint32_t kForce = 1u << 29;
    const Signature loaded = {{0x11, 0x22, 0x33, 0x44}, 4};
    // Differs from the loaded image in the last word only, so a comparison that stopped early
    // would miss it.
    const Signature other = {{0x11, 0x22, 0x33, 0x45}, 4};
    struct Case {
        const char* name;
        bool programmed;
        bool wildcard; // the loaded image carries the wildcard signature
        uint32_t attributes;
        Signature expected;
        uint32_t openCount;
        int32_t refusal;
        bool allowed;
        uint8_t needDownload;
        int64_t code;
    };
    // The open count matters only when a download is due. With the same signature, a wildcard
    // image or use as is on a programmed FPGA, the open passes even while others hold it. An
    // unprogrammed FPGA needs a download whatever the attributes say. A refused open reports no
    // download.
    const Case cases[] = {
        {"unprogrammed", false, false, 0, loaded, 0, -61141, true, 1, 0},
        {"unprogrammed, use as is", false, false, kUseAsIs, loaded, 0, -61141, true, 1, 0},
        {"unprogrammed, held elsewhere", false, false, kUseAsIs, loaded, 1, -61141, false, 0,
         -61141},
        {"same signature", true, false, 0, loaded, 1, -61141, true, 0, 0},
        {"other signature", true, false, 0, other, 0, -61141, true, 1, 0},
        {"other signature, held", true, false, 0, other, 1, -61141, false, 0, -61141},
        {"other signature, held, code -50405", true, false, 0, other, 1, -50405, false, 0, -50405},
        {"other signature, held, code 0", true, false, 0, other, 2, 0, false, 0, -61141},
        {"use as is, other signature", true, false, kUseAsIs, other, 3, -61141, true, 0, 0},
        {"use as is wins over force", true, false, kUseAsIs | kForce, loaded, 3, -61141, true, 0,
         0},
        {"force, same signature", true, false, kForce, loaded, 0, -61141, true, 1, 0},
        {"force, held", true, false, kForce, loaded, 1, -61141, false, 0, -61141},
        {"wildcard image", true, true, 0, other, 1, -61141, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.programmed) {
            const Signature& s = c.wildcard ? zqkfp::kWildcardSignature : loaded;
            // The signature goes into the simulated image, while c.expected is what the session
            // asks for. Each case powers the engine up afresh, so no image carries over from the
            // case before.
            engine.powerUpProgrammed(
                personality(1, s.words[0], s.words[1], s.words[2], s.words[3]));
        } else {
            engine.powerUpEmpty();
        }
        signatureRegister.setRegisterOffset(0x20);
        openCount = c.openCount;
        refusalCode.store(c.refusal);
        // Neither 0 nor 1, so the comparison below fails if the policy returns without writing its
        // answer, on a refusal too.
        uint8_t needDownload = 0xEE;
        nZQVELDS100::tStatusLong status;
        EXPECT_EQ(openPolicy.isOpenAllowed(c.attributes, c.expected, needDownload, status),
                  c.allowed);
        EXPECT_EQ(needDownload, c.needDownload);
        EXPECT_EQ(status.code, c.code);
        if (!c.allowed) {
            // The download policy's refusal is recorded first and stays.
            EXPECT_STREQ(status.file, "FpgaDownloadPolicySingleFpgaSession");
            EXPECT_EQ(status.line, 79u);
        }
    }
}

TEST_F(PolicyTest, SignatureOutsideTheWindowRefusesTheOpenWithoutDownload)
{
    engine.powerUpProgrammed(personality(1, 1, 2, 3, 4));
    // One byte too far: a four-byte read from 0x7FFFD would end past the 0x80000 bytes of the
    // window.
    signatureRegister.setRegisterOffset(0x7FFFD);
    bar.clearAccessLog();
    uint8_t needDownload = 0xEE;
    tStatus status;
    EXPECT_FALSE(openPolicy.isOpenAllowed(0, Signature{{1, 2, 3, 4}, 4}, needDownload, status));
    EXPECT_EQ(status.code, -52005);
    // A signature that could not be read must not count as a mismatch, which would ask for a
    // download over a loaded image.
    EXPECT_EQ(needDownload, 0);
    for (const sim::Access& access : bar.accessLog()) {
        // Only these two bridge registers may be touched. Both lie below 0x80000, where the FPGA
        // window begins, so the bad offset caused no access there.
        EXPECT_TRUE(access.offset == 0x510 || access.offset == 0x468) << std::hex << access.offset;
    }
}

TEST_F(PolicyTest, UsableAsIsReadsTheSignatureOnlyWhenItMatters)
{
    engine.powerUpProgrammed(personality(1, 1, 2, 3, 4));
    signatureRegister.setRegisterOffset(0x20);
    // Each of the two attributes settles the question without the signature. The result is not
    // checked here, only that the signature register was left alone.
    for (uint32_t attributes : {1u << 25, 1u << 29, (1u << 25) | (1u << 29)}) {
        bar.clearAccessLog();
        tStatus status;
        openPolicy.isFpgaUsableAsIs(attributes, Signature{{1, 2, 3, 4}, 4}, status);
        EXPECT_TRUE(accesses(false, kFpgaOffset + 0x20).empty()) << std::hex << attributes;
    }
    tStatus status;
    EXPECT_TRUE(openPolicy.isFpgaUsableAsIs(0, Signature{{1, 2, 3, 4}, 4}, status));
    // The log was last cleared in the final pass of the loop, which read no signature, so these
    // four reads all come from the call above.
    EXPECT_EQ(accesses(false, kFpgaOffset + 0x20).size(), 4u);
}

} // namespace
