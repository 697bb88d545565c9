/*
 * Configures and commands an acquisition component through its register context and port. Settings
 * pass through two stages: the deploy methods change only a pending copy, and the commit methods
 * write pending groups to registers and remember what was written, so that unchanged groups can be
 * skipped. Several register values and the defaults derive from traits read from the component,
 * which therefore have to be read and checked first; restoreDefaults() does so during construction
 * and after a reset. Commands, record requests and status bits go straight to registers without
 * the pending copy.
 */
#include "zqpardacq/CommandControl.h"

#include "tok.h"
#include "zqveld/quarks/debug.h"

namespace zqpardacq {

namespace {

constexpr char kSourceFile[] = "CommandControl";

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

enum : uint64_t {
    kRegCommand = 2,
    kRegStatus = 10,
    kRegFlags = 44,
};
// Each command is a single bit of the command register, and each is sent here as a write of its
// own.
enum : uint64_t {
    kCommandReset = 1,
    kCommandInitiate = 2,
    kCommandAbort = 4,
    kCommandSampleNumber = 8,
    kCommandPrepare = 16,
    kCommandRecordSettings = 32,
};

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, but 12 & 11 is 8. Zero is
// excluded explicitly, which is what lets an accepted alignment be used as a divisor.
bool powerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Compared member by member and not as raw memory, so that padding bytes cannot make equal
// settings look different and cause a needless write.
bool sameAcquisition(const AcquisitionSettings& a, const AcquisitionSettings& b)
{
    return a.word0 == b.word0 && a.word8 == b.word8 && a.word16 == b.word16 &&
           a.flag24 == b.flag24 && a.flag25 == b.flag25 && a.flag26 == b.flag26 &&
           a.word28 == b.word28;
}

bool sameRecord(const RecordSettings& a, const RecordSettings& b)
{
    return a.word32 == b.word32 && a.word40 == b.word40 && a.word48 == b.word48;
}

bool sameImmediate(const ImmediateTriggerSettings& a, const ImmediateTriggerSettings& b)
{
    return a.flag56 == b.flag56 && a.flag57 == b.flag57 && a.flag58 == b.flag58;
}

} // namespace

CommandControl::CommandControl(zqkbo::ContextInterface& context, zqregport::RegisterPort& port,
                               nZQVELDS100::tStatus& status, uint64_t softwareMemoryLimit)
    : context_(context), port_(port), softwareMemoryLimit_(softwareMemoryLimit)
{
    if (status.isFatal()) {
        return;
    }
    // The UID is the low 16 bits of the information word. The status is tested after the read so
    // that a failed read keeps its own error.
    if ((context_.getInfo(status) & 0xFFFF) != kUid && status.isNotFatal()) {
        record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
    }
    bool hardwareTooOld = false;
    bool softwareTooOld = false;
    // With the two flags supplied, the result comes back in them and is turned into this
    // component's own codes below. If both are set, the hardware's age is the one reported.
    context_.checkVersion(4, 2, false, &hardwareTooOld, &softwareTooOld, status);
    if (status.isNotFatal() && hardwareTooOld) {
        record(status, kCodeComponentTooOld, __LINE__);
    } else if (status.isNotFatal() && softwareTooOld) {
        record(status, kCodeSoftwareTooOld, __LINE__);
    }
    if (status.isNotFatal()) {
        restoreDefaults(status);
    }
}

// ---- Register access -------------------------------------------------------------------------

bool CommandControl::isVersionSupported(uint16_t oldest, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return false;
    }
    return !isVersionTooOld(oldest, status);
}

bool CommandControl::isVersionTooOld(uint16_t oldest, nZQVELDS100::tStatus& status) const
{
    // Repeats the version check with another oldest version and keeps only the hardware's answer.
    // Called with 3 and 4, it tells which registers and features the component has.
    bool hardwareTooOld = false;
    bool softwareTooOld = false;
    context_.checkVersion(4, oldest, false, &hardwareTooOld, &softwareTooOld, status);
    return hardwareTooOld;
}

uint64_t CommandControl::readRegister(uint64_t index, nZQVELDS100::tStatus& status)
{
    zqregport::ReadInstruction instruction = context_.contextualizeRead(index, status);
    uint64_t value = 0;
    port_.read(instruction, value, status, kTimeoutMs);
    return status.isFatal() ? 0 : value;
}

// Takes at most 12 indices, the size of the local array; readCapabilities() uses all 12. The
// values are set to 0 before the port is asked.
void CommandControl::readBatch(const uint64_t* indices, uint64_t count, uint64_t* values,
                               nZQVELDS100::tStatus& status)
{
    zqregport::ReadInstruction instructions[12];
    for (uint64_t i = 0; i < count; ++i) {
        instructions[i] = context_.contextualizeRead(indices[i], status);
        values[i] = 0;
    }
    port_.readMultiple(instructions, count, values, status, kTimeoutMs);
}

void CommandControl::writeRegister(uint64_t index, uint64_t value, bool acknowledge,
                                   nZQVELDS100::tStatus& status)
{
    zqregport::WriteInstruction instruction = context_.contextualizeWrite(index, value, status);
    port_.write(instruction, acknowledge, status, kTimeoutMs);
}

// Takes at most 10 writes, the size of the local array, which requestRecord() fills completely.
// The array order is the order given to the port, and callers rely on it to put a command after
// its values.
void CommandControl::writeBatch(const Write* writes, uint64_t count, bool acknowledge,
                                nZQVELDS100::tStatus& status)
{
    zqregport::WriteInstruction instructions[10];
    for (uint64_t i = 0; i < count; ++i) {
        instructions[i] = context_.contextualizeWrite(writes[i].index, writes[i].value, status);
    }
    port_.writeMultiple(instructions, count, acknowledge, status, kTimeoutMs);
}

// ---- Encodings -------------------------------------------------------------------------------

namespace {

// Three booleans as pairs of bits of which exactly one is set.
uint64_t pairs(bool bit0, bool bit2, bool bit4)
{
    // A true flag sets the lower bit of its pair and a false one the upper: true, true, false
    // gives 0x1 | 0x4 | 0x20 = 0x25.
    return (bit0 ? 0x1u : 0x2u) | (bit2 ? 0x4u : 0x8u) | (bit4 ? 0x10u : 0x20u);
}

} // namespace

uint64_t CommandControl::encodeAcquisitionFlags() const
{
    const AcquisitionSettings& group = pending_.acquisition;
    // The flags are not passed in member order: flag25 takes the lowest pair and flag24 the next.
    return pairs(group.flag25, group.flag24, group.flag26);
}

uint64_t CommandControl::encodeImmediateTriggerFlags() const
{
    const ImmediateTriggerSettings& group = pending_.immediateTrigger;
    return pairs(group.flag56, group.flag57, group.flag58);
}

uint64_t CommandControl::encodePriorityArbiter() const
{
    // The same pair encoding as above, for one flag.
    return pendingArbiter_ ? 1 : 2;
}

uint64_t CommandControl::encodeFlags(uint8_t base, bool bit1, bool bit2, bool bit3, bool bit4,
                                     bool bit5)
{
    // The base is ORed in unmasked, so bits it already has stay set whatever the flags say. Base 1
    // with bit2 and bit5 gives 1 + 4 + 32 = 37.
    return uint64_t{base} | uint64_t{bit1} << 1 | uint64_t{bit2} << 2 | uint64_t{bit3} << 3 |
           uint64_t{bit4} << 4 | uint64_t{bit5} << 5;
}

uint64_t CommandControl::decodeFlags3(uint64_t value, bool (&out)[3])
{
    for (unsigned bit = 0; bit < 3; ++bit) {
        out[bit] = ((value >> bit) & 1) != 0;
    }
    // The result repeats out[1]: value 6 gives false, true, true and returns 1.
    return (value >> 1) & 1;
}

uint64_t CommandControl::decodeFlags4(uint64_t value, bool (&out)[4])
{
    for (unsigned bit = 0; bit < 4; ++bit) {
        out[bit] = ((value >> bit) & 1) != 0;
    }
    // The result repeats out[2], the third of the four flags.
    return (value >> 2) & 1;
}

// Rounds up to a multiple, in 64 bits because the result can pass 32: 0xFFFFFFFF rounded to 8 is
// 0x100000000. Applied to a width of 13 bits it gives 16, hence 2 bytes. A multiple of 0 returns
// the value unchanged instead of dividing by it.
uint64_t CommandControl::roundUp(uint32_t value, uint32_t multiple)
{
    if (multiple == 0) {
        return value;
    }
    uint64_t rest = value % multiple;
    return rest == 0 ? value : uint64_t{value} + (multiple - rest);
}

// ---- Traits ----------------------------------------------------------------------------------

void CommandControl::readCapabilities(nZQVELDS100::tStatus& status)
{
    // Cleared before the first access, so that any early return or failed check leaves the traits
    // marked unusable and commitAcquisitionSettings() refuses to run.
    traitsValid_ = false;
    bool belowFour = isVersionTooOld(4, status);
    // The position in this list decides which r[] element holds a register: r[9] is register 22,
    // r[10] is 21 and r[11] is 37. Changing the order means changing the assignments below.
    static constexpr uint64_t kIndices[12] = {27, 28, 33, 23, 24, 26, 39, 40, 32, 22, 21, 37};
    uint64_t r[12];
    readBatch(kIndices, 12, r, status);
    if (status.isFatal()) {
        return;
    }
    Traits next = {};
    next.fetchWidthBits = static_cast<uint32_t>(r[0]);
    next.fetchFormat28 = static_cast<uint32_t>(r[1]);
    next.fetchFormat33 = static_cast<uint32_t>(r[2]);
    next.fetchWidthBytes = static_cast<uint32_t>(roundUp(next.fetchWidthBits, 8) / 8);
    next.inputSampleFormat23 = static_cast<uint32_t>(r[3]);
    next.inputSampleAlignment = static_cast<uint32_t>(r[4]);
    next.inputSampleFormat26 = static_cast<uint32_t>(r[5]);
    next.capability39 = static_cast<uint8_t>(r[6]);
    next.capability40 = static_cast<uint8_t>(r[7]);
    next.capability32 = static_cast<uint32_t>(r[8]);
    next.positionDivisor = static_cast<uint32_t>(r[9]);
    next.granularity37 = static_cast<uint32_t>(r[11]);
    next.samplesProduct = next.inputSampleFormat26 * next.inputSampleFormat23;
    next.versionAtLeast3 = isVersionTooOld(3, status) ? 0 : 1;
    // The flags register is read only from version 4 on; for older components the four flags count
    // as set.
    if (!belowFour) {
        uint64_t flags = readRegister(kRegFlags, status);
        for (unsigned bit = 0; bit < 4; ++bit) {
            next.flags[bit] = static_cast<uint8_t>((flags >> bit) & 1);
        }
    } else {
        for (uint8_t& flag : next.flags) {
            flag = 1;
        }
    }
    next.memorySize = r[10];
    // A limit of 0 means none. Otherwise the limit replaces the size the component reports, and
    // one above that size is an error.
    if (softwareMemoryLimit_ != 0) {
        if (softwareMemoryLimit_ > next.memorySize) {
            zqxdbg_printLevel(kZqxdbgLevelError, zqxdbg_VarLineData{kSourceFile, __LINE__, "\n"},
                              "zqpardacq_debug - software limited memory size is greater that "
                              "the hardware memory size");
            record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
        }
        next.memorySize = softwareMemoryLimit_;
    }
    uint32_t product = next.samplesProduct;
    // These values are divided by later, so none may be 0. The granularity has to be a multiple of
    // the product because register 35 takes their quotient: 16 with product 4 gives 4, while 18 is
    // refused.
    if (status.isNotFatal() &&
        (product == 0 || next.positionDivisor == 0 || next.granularity37 == 0 ||
         next.granularity37 % product != 0 || !powerOfTwo(next.inputSampleAlignment))) {
        record(status, kCodeUnusableTraits, __LINE__);
    }
    // The new traits were collected in a local copy and replace the old ones in one step, after
    // the checks.
    if (status.isNotFatal()) {
        traits_ = next;
        traitsValid_ = true;
    }
}

void CommandControl::getTraits(Traits& out, nZQVELDS100::tStatus& status, bool refresh)
{
    if (status.isFatal()) {
        return;
    }
    // Without a refresh, valid traits come from the cached copy and no register is read. A refresh
    // rereads either the two groups of format registers or the full set.
    if (refresh || !traitsValid_) {
        if (traitsValid_ && isCommitted()) {
            updateInputSampleFormat(status);
            updateFetchFifoFormat(status);
        } else {
            readCapabilities(status);
        }
    }
    // Copied after a failed read too, so the caller has to check the status before using the
    // result.
    nZQTOK180_memCpy(&out, &traits_, sizeof traits_);
}

void CommandControl::updateInputSampleFormat(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Invalid until the new formats have passed the checks; a failure below leaves it so, and the
    // next getTraits() then reads the full set.
    traitsValid_ = false;
    static constexpr uint64_t kIndices[3] = {23, 24, 26};
    uint64_t r[3];
    readBatch(kIndices, 3, r, status);
    if (status.isFatal()) {
        return;
    }
    auto format23 = static_cast<uint32_t>(r[0]);
    auto alignment = static_cast<uint32_t>(r[1]);
    auto format26 = static_cast<uint32_t>(r[2]);
    uint32_t product = format26 * format23;
    // The new formats are tested against the divisor and granularity already held, which this
    // update does not read again.
    if (product == 0 || traits_.positionDivisor == 0 || traits_.granularity37 == 0 ||
        traits_.granularity37 % product != 0 || !powerOfTwo(alignment)) {
        record(status, kCodeUnusableTraits, __LINE__);
        return;
    }
    // Stored together after the check, so the product always belongs to the two formats beside it.
    traits_.inputSampleFormat23 = format23;
    traits_.inputSampleAlignment = alignment;
    traits_.inputSampleFormat26 = format26;
    traits_.samplesProduct = product;
    traitsValid_ = true;
}

void CommandControl::updateFetchFifoFormat(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    static constexpr uint64_t kIndices[3] = {27, 28, 33};
    uint64_t r[3];
    readBatch(kIndices, 3, r, status);
    if (status.isFatal()) {
        return;
    }
    // The widths are stored without a range check and do not affect traitsValid_; requestRecord()
    // tests them before it uses them.
    traits_.fetchWidthBits = static_cast<uint32_t>(r[0]);
    traits_.fetchFormat28 = static_cast<uint32_t>(r[1]);
    traits_.fetchFormat33 = static_cast<uint32_t>(r[2]);
    traits_.fetchWidthBytes = static_cast<uint32_t>(roundUp(traits_.fetchWidthBits, 8) / 8);
}

// ---- Defaults --------------------------------------------------------------------------------

void CommandControl::restoreDefaults(nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Pending settings, the record of what was written and its flags are cleared before the
    // component is accessed. The next commit then finds nothing committed and writes the groups
    // again.
    pending_ = Settings{};
    pendingArbiter_ = false;
    committedAcquisition_ = {};
    committedRecord_ = {};
    committedImmediate_ = {};
    committedReadGrant_ = 0;
    committedWriteGrant_ = 0;
    committedArbiter_ = false;
    acquisitionCommitted_ = recordCommitted_ = immediateCommitted_ = false;
    arbiterCommitted_ = readGrantCommitted_ = writeGrantCommitted_ = false;
    // True for components below version 4; the arbiter commit then writes two more registers.
    legacy_ = isVersionTooOld(4, status);
    readCapabilities(status);
    if (status.isFatal()) {
        return;
    }
    uint32_t product = traits_.samplesProduct;
    uint32_t divisor = traits_.positionDivisor;
    uint32_t alignment = traits_.inputSampleAlignment;
    uint64_t memory = traits_.memorySize;
    AcquisitionSettings acquisition = {};
    acquisition.word0 = 1;
    acquisition.word16 = 1;
    acquisition.flag24 = true;
    acquisition.flag25 = true;
    acquisition.flag26 = false;
    RecordSettings recordGroup = {};
    recordGroup.word40 = 1000;
    // Checked traits: product, divisor and alignment are not 0.
    uint32_t quotient = divisor / product;
    // A quotient of 0 means the divisor is smaller than the product, and the defaults are then
    // refused like a memory that is too small.
    if (quotient != 0) {
        uint64_t t = alignment < 2 ? 1000 : uint64_t{alignment} + 1000;
        // 8 x memory / divisor without overflow.
        uint64_t whole = memory / divisor;
        // With memory 1000 and divisor 64, whole is 15 and the remainder 40, so n = 120 + 320 / 64
        // = 125, the same as 8000 / 64. Where whole * 8 would overflow, n is held at the 64-bit
        // maximum.
        uint64_t n =
            whole > UINT64_MAX / 8 ? UINT64_MAX : whole * 8 + (memory % divisor) * 8 / divisor;
        // Continuing with product 4 and alignment 64: the quotient is 16 and t is 1064, so 66 + 3
        // = 69 is needed and 125 is enough. word48 becomes 4000 % 64 = 32.
        if (t / quotient + 3 <= n) {
            acquisition.word8 = n;
            recordGroup.word48 = static_cast<uint32_t>((uint64_t{product} * 1000) % alignment);
            pending_.acquisition = acquisition;
            pending_.record = recordGroup;
            pending_.immediateTrigger = {false, false, false};
            pending_.memoryReadGrantTime = 100;
            pending_.memoryWriteGrantTime = 100;
            pendingArbiter_ = false;
            return;
        }
    }
    // Without room the groups are still made pending, but word8 and word48 stay 0 and the grant
    // times keep their initial values; the error tells the caller.
    pending_.acquisition = acquisition;
    pending_.record = recordGroup;
    pendingArbiter_ = false;
    record(status, kCodeNoRoomForDefaults, __LINE__);
}

bool CommandControl::isCommitted() const
{
    if (acquisitionCommitted_ && recordCommitted_ && immediateCommitted_ && committedArbiter_) {
        return arbiterCommitted_;
    }
    return readGrantCommitted_ && writeGrantCommitted_;
}

// ---- Deploy ----------------------------------------------------------------------------------

void CommandControl::deploySettings(const Settings& settings, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        // Replaces the pending groups and grant times as a whole. The arbiter setting is held
        // separately and is not touched.
        nZQTOK180_memCpy(&pending_, &settings, sizeof pending_);
    }
}

void CommandControl::deployAcquisitionSettings(const AcquisitionSettings& settings,
                                               nZQVELDS100::tStatus& status)
{
    // Changes the pending copy only; the registers keep their values until the group is committed.
    // The other deploy methods work the same way.
    if (status.isNotFatal()) {
        pending_.acquisition = settings;
    }
}

void CommandControl::deployRecordSettings(const RecordSettings& settings,
                                          nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        RecordSettings next = pending_.record;
        next.word32 = settings.word32;
        next.word40 = settings.word40;
        next.word48 = settings.word48;
        pending_.record = next;
    }
}

void CommandControl::deployImmediateTriggerSettings(const ImmediateTriggerSettings& settings,
                                                    nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        pending_.immediateTrigger = settings;
    }
}

void CommandControl::deployPriorityArbiterSettings(const bool& enable, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        pendingArbiter_ = enable;
    }
}

void CommandControl::deployMemoryReadGrantTime(uint32_t time, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        pending_.memoryReadGrantTime = time;
    }
}

void CommandControl::deployMemoryWriteGrantTime(uint32_t time, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        pending_.memoryWriteGrantTime = time;
    }
}

void CommandControl::invalidateRecordSettings(nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        // Makes the next commit write the record group and its command again even when the
        // settings have not changed.
        recordCommitted_ = false;
    }
}

// ---- Commit ----------------------------------------------------------------------------------

template <typename tGroup>
void CommandControl::commitGroup(const tGroup& pending, tGroup& committed, bool& committedFlag,
                                 bool same, const Write* writes, uint64_t count, bool force,
                                 nZQVELDS100::tStatus& status)
{
    // Skips the write when the group was written before and has not changed since, unless forced.
    // Matching values alone are not enough: after a reset the remembered values are zeros that
    // were never written.
    if (status.isFatal() || (!force && committedFlag && same)) {
        return;
    }
    // Cleared before the write and set again only on success. After a failure the registers may
    // hold a mixture, and the cleared flag makes the next commit write the group again.
    committedFlag = false;
    writeBatch(writes, count, acknowledge_, status);
    if (status.isNotFatal()) {
        committed = pending;
        committedFlag = true;
    }
}

void CommandControl::commitAcquisitionSettings(nZQVELDS100::tStatus& status, bool force)
{
    if (status.isFatal()) {
        return;
    }
    // Register 35 divides by the traits: never with traits that were not read and checked.
    if (!traitsValid_) {
        record(status, kCodeUnusableTraits, __LINE__);
        return;
    }
    const AcquisitionSettings group = pending_.acquisition;
    // Registers 25, 34, 35 and 36 come from the traits, the others from the settings. With
    // alignment 64, product 4 and granularity 16, register 25 gets 256 and register 35 gets 4.
    const Write writes[9] = {
        {25, uint64_t{traits_.inputSampleAlignment * traits_.samplesProduct}},
        {3, group.word0},
        {4, group.word8},
        {7, group.word16},
        {9, encodeAcquisitionFlags()},
        {8, group.word28},
        {34, traits_.inputSampleFormat23},
        {35, traits_.granularity37 / traits_.samplesProduct},
        {36, traits_.inputSampleFormat26},
    };
    // The comparison covers the settings alone. Trait values that changed since reach the
    // registers only when the group changes too or the commit is forced.
    commitGroup(group, committedAcquisition_, acquisitionCommitted_,
                sameAcquisition(group, committedAcquisition_), writes, 9, force, status);
}

void CommandControl::commitRecordSettings(nZQVELDS100::tStatus& status, bool force)
{
    const RecordSettings group = pending_.record;
    // The command is last in the batch, so it arrives after the three values it applies to.
    const Write writes[4] = {{6, group.word40},
                             {5, group.word32},
                             {31, group.word48},
                             {kRegCommand, kCommandRecordSettings}};
    commitGroup(group, committedRecord_, recordCommitted_, sameRecord(group, committedRecord_),
                writes, 4, force, status);
}

void CommandControl::commitImmediateTriggerSettings(nZQVELDS100::tStatus& status, bool force)
{
    const ImmediateTriggerSettings group = pending_.immediateTrigger;
    const Write writes[1] = {{38, encodeImmediateTriggerFlags()}};
    commitGroup(group, committedImmediate_, immediateCommitted_,
                sameImmediate(group, committedImmediate_), writes, 1, force, status);
}

void CommandControl::commitMemoryReadGrantTime(nZQVELDS100::tStatus& status, bool force)
{
    const uint32_t time = pending_.memoryReadGrantTime;
    // The read grant time goes to register 12, the write grant time to register 11.
    const Write writes[1] = {{12, time}};
    commitGroup(time, committedReadGrant_, readGrantCommitted_, time == committedReadGrant_, writes,
                1, force, status);
}

void CommandControl::commitMemoryWriteGrantTime(nZQVELDS100::tStatus& status, bool force)
{
    const uint32_t time = pending_.memoryWriteGrantTime;
    const Write writes[1] = {{11, time}};
    commitGroup(time, committedWriteGrant_, writeGrantCommitted_, time == committedWriteGrant_,
                writes, 1, force, status);
}

void CommandControl::commitPriorityArbiterSettings(nZQVELDS100::tStatus& status, bool force)
{
    if (status.isFatal()) {
        return;
    }
    // Before version 3 only switching the arbiter on is refused; a pending off setting passes and
    // is written.
    if (traits_.versionAtLeast3 == 0 && pendingArbiter_) {
        record(status, nZQVELD000::kStatusNotSupported, __LINE__);
        return;
    }
    if (!force && arbiterCommitted_ && pendingArbiter_ == committedArbiter_) {
        return;
    }
    // Follows the same rule as commitGroup(), written out here because the registers involved
    // depend on the component's version.
    arbiterCommitted_ = false;
    // Components below version 4 get registers 42 and 41 first. These writes are not acknowledged,
    // unlike the one after them when the method is called outside commit().
    if (legacy_) {
        const Write widths[2] = {{42, 32}, {41, 32}};
        writeBatch(widths, 2, false, status);
    }
    writeRegister(43, encodePriorityArbiter(), acknowledge_, status);
    if (status.isNotFatal()) {
        committedArbiter_ = pendingArbiter_;
        arbiterCommitted_ = true;
    }
}

void CommandControl::commit(nZQVELDS100::tStatus& status, bool force)
{
    // The five groups are written without waiting for completion. The flag goes back to true
    // before the arbiter, so that its write is acknowledged, as are those of groups committed on
    // their own afterwards. There is no early return: each step does nothing once the status is
    // fatal.
    acknowledge_ = false;
    commitAcquisitionSettings(status, force);
    commitRecordSettings(status, force);
    commitImmediateTriggerSettings(status, force);
    commitMemoryReadGrantTime(status, force);
    commitMemoryWriteGrantTime(status, force);
    acknowledge_ = true;
    commitPriorityArbiterSettings(status, force);
}

// ---- Commands and status ---------------------------------------------------------------------

void CommandControl::initiate(nZQVELDS100::tStatus& status)
{
    // Both go to the command register, prepare before initiate, in one acknowledged batch.
    const Write writes[2] = {{kRegCommand, kCommandPrepare}, {kRegCommand, kCommandInitiate}};
    if (status.isNotFatal()) {
        writeBatch(writes, 2, true, status);
    }
}

void CommandControl::reset(nZQVELDS100::tStatus& status)
{
    // The command runs on a status of its own, so an error the caller already holds does not keep
    // the component from being reset. The defaults get another, so they are restored even when the
    // command failed. Nothing counts as committed afterwards, so the settings have to be committed
    // again before use.
    nZQVELDS100::tStatus command;
    writeRegister(kRegCommand, kCommandReset, true, command);
    nZQVELDS100::tStatus::merge(status, command);
    nZQVELDS100::tStatus defaults;
    restoreDefaults(defaults);
    nZQVELDS100::tStatus::merge(status, defaults);
}

void CommandControl::abort(nZQVELDS100::tStatus& status)
{
    writeRegister(kRegCommand, kCommandAbort, true, status);
}

void CommandControl::requestCurrentSampleNumber(nZQVELDS100::tStatus& status)
{
    writeRegister(kRegCommand, kCommandSampleNumber, true, status);
}

void CommandControl::requestRecord(const RecordRequest& request, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t divisor = traits_.positionDivisor;
    // The fetch widths are checked here because reading the traits does not check them. The test
    // for a zero divisor has to come before the division below.
    if (traits_.fetchWidthBits < 1 || traits_.fetchWidthBits > 64 || traits_.fetchWidthBytes < 1 ||
        traits_.fetchWidthBytes > 8 || traits_.capability32 == 0 || traits_.fetchFormat33 == 0 ||
        divisor == 0) {
        record(status, kCodeUnusableTraits, __LINE__);
        return;
    }
    uint64_t remainder = request.position % divisor;
    // (divisor + length - 1 + remainder) / divisor, without overflow for any length.
    uint64_t words =
        request.length / divisor + (request.length % divisor + divisor - 1 + remainder) / divisor;
    // Register 13 comes last, after the nine values that describe the request. The batch is not
    // acknowledged.
    const Write writes[10] = {
        {15, request.word0},  {18, request.position / divisor},
        {14, words},          {20, remainder},
        {19, request.length}, {17, request.word3},
        {16, request.word4},  {29, request.byte5},
        {30, request.word6},  {13, 1},
    };
    writeBatch(writes, 10, false, status);
}

bool CommandControl::readStatusBit(unsigned bit, bool& out, nZQVELDS100::tStatus& status)
{
    // Set first, so out is defined on each return. A false result means either a clear bit or a
    // failed read, and the status tells which.
    out = false;
    if (status.isFatal()) {
        return false;
    }
    uint64_t value = readRegister(kRegStatus, status);
    out = status.isNotFatal() && ((value >> bit) & 1) != 0;
    return out;
}

bool CommandControl::checkWriteOverflow(bool& out, nZQVELDS100::tStatus& status)
{
    return readStatusBit(0, out, status);
}

bool CommandControl::getAcquisitionStateMachineIdle(bool& out, nZQVELDS100::tStatus& status)
{
    // Bit 2 of the status register. After a failed read the answer is not idle, so a caller
    // waiting for idle has to check the status as well or it may wait for ever.
    return readStatusBit(2, out, status);
}

} // namespace zqpardacq
