// When a session may cause a download and whether the FPGA already holds the right image: one of
// each per device, shared by every session, used under the FPGA lock held exclusively.
#ifndef ZQKFP_POLICIES_H
#define ZQKFP_POLICIES_H

#include <stdint.h>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

// The kit's own refusal code: a configure that needs a download is refused, and any refusal
// whose stored code would not report an error.
constexpr int64_t kStatusDownloadRefused = -61141;

enum FpgaDownloadReason : uint32_t {
    kDownloadForConfigure = 0,
    kDownloadExplicit = 1,
};

// A read-back signature equal to this matches any expected signature. Chosen so that neither an
// absent device (all ones) nor a cleared register (all zeros) can look like it.
constexpr Signature kWildcardSignature = {{0x57494C44, 0x43415244, 0x5349474E, 0x21212121}, 4};

bool signaturesMatch(const Signature& expected, const Signature& readBack);

class FpgaDownloadPolicySingleFpgaSession {
public:
    // The refusal code is read and written without a lock (as an attribute), so it is atomic.
    FpgaDownloadPolicySingleFpgaSession(const uint32_t* openCount,
                                        const nZQVELD000::tAtomic<int32_t>* refusalCode);
    virtual ~FpgaDownloadPolicySingleFpgaSession();
    // A refusal records the device-wide refusal code (the kit's own when that is not an error).
    virtual bool isDownloadAllowed(FpgaDownloadReason reason, nZQVELDS100::tStatus& status);

private:
    const uint32_t* openCount_;
    const nZQVELD000::tAtomic<int32_t>* refusalCode_;
};

class SignatureRegisterCommon {
public:
    explicit SignatureRegisterCommon(IoAccessorMappedLittleEndian& fpgaWindow);
    virtual ~SignatureRegisterCommon();
    // Four reads of the one register; zeros when the status holds an error or the register
    // does not lie inside the window (-52005).
    virtual Signature readSignature(nZQVELDS100::tStatus& status);
    void setRegisterOffset(uint32_t offset) { offset_ = offset; }
    uint32_t getRegisterOffset() const { return offset_; }

private:
    IoAccessorMappedLittleEndian& fpgaWindow_;
    uint32_t offset_;
};

class OpenFpgaSessionPolicyCommon {
public:
    OpenFpgaSessionPolicyCommon(FpgaDownloadPolicySingleFpgaSession& downloadPolicy,
                                SignatureRegisterCommon& signatureRegister, IBoard& board);
    virtual ~OpenFpgaSessionPolicyCommon();
    virtual bool isOpenAllowed(uint32_t attributes, const Signature& expected,
                               uint8_t& needDownload, nZQVELDS100::tStatus& status);
    bool isFpgaUsableAsIs(uint32_t attributes, const Signature& expected,
                          nZQVELDS100::tStatus& status);

private:
    FpgaDownloadPolicySingleFpgaSession& downloadPolicy_;
    SignatureRegisterCommon& signatureRegister_;
    IBoard& board_;
};

class DownloadToFlashProgressCheckerSimple {
public:
    DownloadToFlashProgressCheckerSimple() : inProgress_(0) {}
    virtual ~DownloadToFlashProgressCheckerSimple();
    virtual bool isDownloadToFlashInProgress() const { return inProgress_ != 0; }
    void setInProgress(bool inProgress) { inProgress_ = inProgress ? 1 : 0; }

private:
    uint8_t inProgress_;
};

} // namespace zqkfp

#endif
