/*
 * Decides whether a configure can use the image already in the FPGA and, if not, whether the open
 * count permits replacing it. isOpenAllowed asks isFpgaUsableAsIs first and turns to
 * isDownloadAllowed only when the answer is no. The signature register needs its offset set before
 * a read means anything, since it starts at kNoRegister. Errors travel in the status, and a fatal
 * one ends as a refusal with no download requested.
 */
#include "atomickfpddk/kernel/policy/Policies.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

constexpr nZQVELDS100::tSourcePlace kDownloadNotAllowed{"FpgaDownloadPolicySingleFpgaSession", 79};
constexpr nZQVELDS100::tSourcePlace kOpenNotAllowed{"OpenFpgaSessionPolicyCommon", 38};

} // namespace

// The wildcard counts only on the read-back side; an expected signature equal to it gets no
// special treatment. Counts must agree and be at most 4, which also keeps the loop inside the
// array.
bool signaturesMatch(const Signature& expected, const Signature& readBack)
{
    auto same = [](const Signature& a, const Signature& b) {
        if (a.count != b.count || a.count > 4) {
            return false;
        }
        for (uint64_t i = 0; i < a.count; ++i) {
            if (a.words[i] != b.words[i]) {
                return false;
            }
        }
        return true;
    };
    return same(expected, readBack) || same(readBack, kWildcardSignature);
}

FpgaDownloadPolicySingleFpgaSession::FpgaDownloadPolicySingleFpgaSession(
    const uint32_t* openCount, const nZQVELD000::tAtomic<int32_t>* refusalCode)
    : openCount_(openCount), refusalCode_(refusalCode)
{
}

FpgaDownloadPolicySingleFpgaSession::~FpgaDownloadPolicySingleFpgaSession() = default;

// With one reference open, an explicit download passes but a configure is refused; with two, both
// are refused. A status that is already fatal gives false and is left as it was.
bool FpgaDownloadPolicySingleFpgaSession::isDownloadAllowed(FpgaDownloadReason reason,
                                                            tStatus& status)
{
    if (status.isFatal()) {
        return false;
    }
    // The session asking for an explicit download may hold the only reference itself.
    if ((reason == kDownloadForConfigure && *openCount_ == 0) ||
        (reason == kDownloadExplicit && *openCount_ < 2)) {
        return true;
    }
    // A refusal must never read as success, so a stored code that is no error gives way.
    int32_t stored = refusalCode_->load();
    // A stored -5 is reported as -5, while a stored 0 or 7 becomes -61141.
    int64_t code = stored < 0 ? stored : kStatusDownloadRefused;
    ZQ_SET_CODE_AT(status, code, kDownloadNotAllowed);
    return false;
}

SignatureRegisterCommon::SignatureRegisterCommon(IoAccessorMappedLittleEndian& fpgaWindow)
    : fpgaWindow_(fpgaWindow), offset_(kNoRegister)
{
}

SignatureRegisterCommon::~SignatureRegisterCommon() = default;

Signature SignatureRegisterCommon::readSignature(tStatus& status)
{
    Signature result = {{0, 0, 0, 0}, 4};
    // Stride 0 keeps all four 4-byte reads on the same offset.
    fpgaWindow_.readBlock(offset_, result.words, sizeof result.words, 4, 0, status);
    return result;
}

OpenFpgaSessionPolicyCommon::OpenFpgaSessionPolicyCommon(
    FpgaDownloadPolicySingleFpgaSession& downloadPolicy, SignatureRegisterCommon& signatureRegister,
    IBoard& board)
    : downloadPolicy_(downloadPolicy), signatureRegister_(signatureRegister), board_(board)
{
}

OpenFpgaSessionPolicyCommon::~OpenFpgaSessionPolicyCommon() = default;

bool OpenFpgaSessionPolicyCommon::isFpgaUsableAsIs(uint32_t attributes, const Signature& expected,
                                                   tStatus& status)
{
    if (!board_.isFpgaProgrammed(status) || status.isFatal()) {
        return false;
    }
    // Tested before the force flag, so use-as-is wins when both are set, and the signature is
    // never read.
    if ((attributes & kAttributeUseAsIs) != 0) {
        return true;
    }
    if ((attributes & kAttributeForceDownload) != 0) {
        return false;
    }
    Signature readBack = signatureRegister_.readSignature(status);
    return status.isNotFatal() && signaturesMatch(expected, readBack);
}

bool OpenFpgaSessionPolicyCommon::isOpenAllowed(uint32_t attributes, const Signature& expected,
                                                uint8_t& needDownload, tStatus& status)
{
    bool allowed;
    if (isFpgaUsableAsIs(attributes, expected, status)) {
        needDownload = 0;
        allowed = true;
    } else {
        needDownload = 1;
        allowed = downloadPolicy_.isDownloadAllowed(kDownloadForConfigure, status);
        if (!allowed) {
            ZQ_SET_CODE_AT(status, kStatusDownloadRefused, kOpenNotAllowed);
        }
    }
    // A fatal status overrides either branch, so a caller looking at needDownload alone will not
    // start a download.
    if (status.isFatal()) {
        needDownload = 0;
        allowed = false;
    }
    return allowed;
}

DownloadToFlashProgressCheckerSimple::~DownloadToFlashProgressCheckerSimple() = default;

} // namespace zqkfp
