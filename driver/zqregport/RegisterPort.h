// Every access of the driver's own controls to a register of a personality subsystem goes through
// the register port: one instruction in four 32-bit words, issued when the block has a free slot
// (credit), optionally waited for, its response fetched and every failure turned into a code.
// A failed instruction is sticky: the port refuses everything until its reset.
#ifndef ZQREGPORT_REGISTERPORT_H
#define ZQREGPORT_REGISTERPORT_H

#include <stdint.h>

#include "zqregport/Instructions.h"
#include "zqregport/PCIRegisterAccessor.h"
#include "zqregport/RegisterPortRegMap.h"
#include "zqveld/quarks/status.h"

namespace zqregport {

// Codes of the port (32-bit patterns taken as signed values).
enum : int64_t {
    kCodeReadTimedOut = static_cast<int32_t>(0xBFFA8180),
    kCodeWriteTimedOut = static_cast<int32_t>(0xBFFA8181),
    kCodeInstructionRefused = static_cast<int32_t>(0xBFFA8189),
    kCodeHardwareTooOld = static_cast<int32_t>(0xBFFA818B),
    kCodeSoftwareTooOld = static_cast<int32_t>(0xBFFA818C),
    kCodeInstructionFault = static_cast<int32_t>(0xBFFA818D),
    kCodeInstructionFailed = static_cast<int32_t>(0xBFFA818E),
    kCodeResetTimedOut = static_cast<int32_t>(0xBFFA818F),
    kCodeNoCredits = static_cast<int32_t>(0xBFFA8190),
};

class RegisterPort {
public:
    static constexpr uint32_t kSignature = 0x78759;
    static constexpr uint32_t kSoftwareVersion = 1;
    static constexpr uint32_t kSoftwareOldestCompatibleVersion = 1;

    // Checks the block's signature and interface version and resets it; a failure leaves the
    // port failed for good.
    RegisterPort(PCIRegisterAccessor& accessor, nZQVELDS100::tStatus& status);
    virtual ~RegisterPort();
    RegisterPort(const RegisterPort&) = delete;
    RegisterPort& operator=(const RegisterPort&) = delete;

    // Time-outs in milliseconds, each wait measured by itself; a negative one waits without
    // limit, 0 still polls once.
    virtual void read(const ReadInstruction& instruction, uint64_t& data,
                      nZQVELDS100::tStatus& status, int32_t timeoutMs);
    virtual void readMultiple(const ReadInstruction* instructions, uint64_t count, uint64_t* data,
                              nZQVELDS100::tStatus& status, int32_t timeoutMs);
    virtual void write(const WriteInstruction& instruction, bool acknowledge,
                       nZQVELDS100::tStatus& status, int32_t timeoutMs);
    // Only the last instruction waits for completion, and only when acknowledge is set.
    virtual void writeMultiple(const WriteInstruction* instructions, uint64_t count,
                               bool acknowledge, nZQVELDS100::tStatus& status, int32_t timeoutMs);
    // Resets the block and clears the sticky failure (unless construction failed).
    virtual void reset(nZQVELDS100::tStatus& status);
    // When no credit is cached, polls the free-slot count until it is not 0 (0xBFFA8190 at the
    // time-out); every instruction issued starts with it.
    void waitForCredits(int32_t timeoutMs, nZQVELDS100::tStatus& status);

private:
    struct Completion {
        bool timedOut;
        bool wide;
    };

    void issue(uint8_t subsystem, uint64_t address, uint64_t data, bool read, bool acknowledge,
               nZQVELDS100::tStatus& status, int32_t timeoutMs);
    Completion waitForCompletion(nZQVELDS100::tStatus& status, int32_t timeoutMs);
    uint64_t readResponse(bool wide, nZQVELDS100::tStatus& status);
    void resetBlock(nZQVELDS100::tStatus& status);
    void takeSticky(nZQVELDS100::tStatus& status) const;
    void keepFailure(const nZQVELDS100::tStatus& status);

    zqregport_regmap::tRegisterPortRegMap map_;
    uint32_t credits_;
    nZQVELDS100::tStatus sticky_;
    bool initializationFailed_;
};

} // namespace zqregport

#endif
