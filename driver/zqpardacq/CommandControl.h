// The personality's multi-record acquisition component: six groups of settings kept pending and
// committed, each committed as one batch of instructions when it changed, commands, status bits,
// the component's checked capabilities (traits), the defaults derived from them and record
// requests.
#ifndef ZQPARDACQ_COMMANDCONTROL_H
#define ZQPARDACQ_COMMANDCONTROL_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqpardacq/Records.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqpardacq {

// Codes of the component (32-bit patterns taken as signed values).
enum : int64_t {
    kCodeComponentTooOld = static_cast<int32_t>(0xBFFA811D),
    kCodeSoftwareTooOld = static_cast<int32_t>(0xBFFA811E),
    kCodeUnusableTraits = static_cast<int32_t>(0xBFFA9189),
    kCodeNoRoomForDefaults = static_cast<int32_t>(0xBFFA918A),
};

class CommandControl {
public:
    static constexpr uint16_t kUid = 100;
    static constexpr int32_t kTimeoutMs = 1000;

    // softwareMemoryLimit: 0 for none. Neither the context nor the port is owned.
    CommandControl(zqkbo::ContextInterface& context, zqregport::RegisterPort& port,
                   nZQVELDS100::tStatus& status, uint64_t softwareMemoryLimit);
    CommandControl(const CommandControl&) = delete;
    CommandControl& operator=(const CommandControl&) = delete;

    virtual void getTraits(Traits& out, nZQVELDS100::tStatus& status, bool refresh);
    virtual void updateInputSampleFormat(nZQVELDS100::tStatus& status);
    virtual void updateFetchFifoFormat(nZQVELDS100::tStatus& status);
    virtual void deploySettings(const Settings& settings, nZQVELDS100::tStatus& status);
    virtual void deployAcquisitionSettings(const AcquisitionSettings& settings,
                                           nZQVELDS100::tStatus& status);
    virtual void deployRecordSettings(const RecordSettings& settings, nZQVELDS100::tStatus& status);
    virtual void deployImmediateTriggerSettings(const ImmediateTriggerSettings& settings,
                                                nZQVELDS100::tStatus& status);
    virtual void deployPriorityArbiterSettings(const bool& enable, nZQVELDS100::tStatus& status);
    virtual void deployMemoryReadGrantTime(uint32_t time, nZQVELDS100::tStatus& status);
    virtual void deployMemoryWriteGrantTime(uint32_t time, nZQVELDS100::tStatus& status);
    virtual void invalidateRecordSettings(nZQVELDS100::tStatus& status);
    // Every group; only the last instruction of the whole sequence waits for completion.
    virtual void commit(nZQVELDS100::tStatus& status, bool force);
    virtual void commitAcquisitionSettings(nZQVELDS100::tStatus& status, bool force);
    virtual void commitRecordSettings(nZQVELDS100::tStatus& status, bool force);
    virtual void commitImmediateTriggerSettings(nZQVELDS100::tStatus& status, bool force);
    virtual void commitPriorityArbiterSettings(nZQVELDS100::tStatus& status, bool force);
    virtual void commitMemoryReadGrantTime(nZQVELDS100::tStatus& status, bool force);
    virtual void commitMemoryWriteGrantTime(nZQVELDS100::tStatus& status, bool force);
    virtual void initiate(nZQVELDS100::tStatus& status);
    // Runs on statuses of its own (also after the caller's error) and merges them.
    virtual void reset(nZQVELDS100::tStatus& status);
    virtual void abort(nZQVELDS100::tStatus& status);
    virtual void requestCurrentSampleNumber(nZQVELDS100::tStatus& status);
    virtual void requestRecord(const RecordRequest& request, nZQVELDS100::tStatus& status);
    virtual bool checkWriteOverflow(bool& out, nZQVELDS100::tStatus& status);
    virtual bool getAcquisitionStateMachineIdle(bool& out, nZQVELDS100::tStatus& status);
    virtual ~CommandControl() = default;

    // The defaults step of reset, without the command.
    void restoreDefaults(nZQVELDS100::tStatus& status);
    bool isCommitted() const;

    // One instruction each, 1000 ms; a read gives 0 when the status holds an error.
    void writeRegister(uint64_t index, uint64_t value, bool acknowledge,
                       nZQVELDS100::tStatus& status);
    uint64_t readRegister(uint64_t index, nZQVELDS100::tStatus& status);
    // Register 9's and register 38's values of the pending booleans, each sent as a pair of bits
    // of which exactly one is set; register 43's value of the pending arbiter (1 on, 2 off).
    uint64_t encodeAcquisitionFlags() const;
    uint64_t encodeImmediateTriggerFlags() const;
    uint64_t encodePriorityArbiter() const;
    // base with the booleans set in bits 1 to 5, in argument order.
    static uint64_t encodeFlags(uint8_t base, bool bit1, bool bit2, bool bit3, bool bit4,
                                bool bit5);
    // out := bits 0 to 2 (0 to 3) of value; the result is bit 1 (bit 2).
    static uint64_t decodeFlags3(uint64_t value, bool (&out)[3]);
    static uint64_t decodeFlags4(uint64_t value, bool (&out)[4]);
    static uint64_t toBool(uint8_t value) { return value; }
    // value rounded up to a multiple; a multiple of 0 leaves it.
    static uint64_t roundUp(uint32_t value, uint32_t multiple);
    static uint16_t getUid() { return kUid; }
    // The component's version against software version 4 and that oldest compatible version.
    bool isVersionSupported(uint16_t oldest, nZQVELDS100::tStatus& status) const;
    bool isVersionTooOld(uint16_t oldest, nZQVELDS100::tStatus& status) const;
    const Settings& pendingSettings() const { return pending_; }
    bool pendingPriorityArbiter() const { return pendingArbiter_; }
    bool traitsValid() const { return traitsValid_; }
    bool isLegacy() const { return legacy_; }

private:
    struct Write {
        uint64_t index;
        uint64_t value;
    };

    void readBatch(const uint64_t* indices, uint64_t count, uint64_t* values,
                   nZQVELDS100::tStatus& status);
    void writeBatch(const Write* writes, uint64_t count, bool acknowledge,
                    nZQVELDS100::tStatus& status);
    void readCapabilities(nZQVELDS100::tStatus& status);
    bool readStatusBit(unsigned bit, bool& out, nZQVELDS100::tStatus& status);
    // Runs the group's batch unless it is committed, unchanged and not forced.
    template <typename tGroup>
    void commitGroup(const tGroup& pending, tGroup& committed, bool& committedFlag, bool same,
                     const Write* writes, uint64_t count, bool force, nZQVELDS100::tStatus& status);

    zqkbo::ContextInterface& context_;
    zqregport::RegisterPort& port_;
    Traits traits_ = {};
    uint64_t softwareMemoryLimit_;
    Settings pending_ = {};
    bool pendingArbiter_ = false;
    AcquisitionSettings committedAcquisition_ = {};
    RecordSettings committedRecord_ = {};
    ImmediateTriggerSettings committedImmediate_ = {};
    uint32_t committedReadGrant_ = 0;
    uint32_t committedWriteGrant_ = 0;
    bool committedArbiter_ = false;
    bool traitsValid_ = false;
    bool acquisitionCommitted_ = false;
    bool recordCommitted_ = false;
    bool immediateCommitted_ = false;
    bool arbiterCommitted_ = false;
    bool readGrantCommitted_ = false;
    bool writeGrantCommitted_ = false;
    bool legacy_ = false;
    bool acknowledge_ = true;
};

} // namespace zqpardacq

#endif
