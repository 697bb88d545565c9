/*
 * Moves register values between a map's records and the chip, through the accessor that the
 * record's parent holds. A 32-bit or 64-bit record keeps a shadow and a dirty mark, which flushing
 * writes out and refreshing replaces; a write-through record has neither, so its accesses go
 * straight to the accessor. The map functions take a resolved target, check its entry's flags and
 * pick the record type from the entry's kind. The sweep methods work on one record at a time with
 * a status of their own, so one failure does not stop the rest.
 */
#include "heronRegMaps/mechanism/regMap.h"

namespace bex {

namespace {

using nZQVELDS100::tStatus;

void fail(tStatus& status, const char* file, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, file, line);
}

// Accessor calls by shadow width.
uint32_t readRegister(tRecord32& record, tStatus& status)
{
    return record.parent->accessor->read32(record.address, status);
}

uint64_t readRegister(tRecord64& record, tStatus& status)
{
    return record.parent->accessor->read64(record.address, status);
}

void writeRegister(tRecord32& record, tStatus& status)
{
    record.parent->accessor->write32(record.address, record.shadow, status);
}

void writeRegister(tRecord64& record, tStatus& status)
{
    record.parent->accessor->write64(record.address, record.shadow, status);
}

// Without force a clean record returns before the accessible test, so flushing an unreachable
// register with nothing pending is no error. The dirty mark is cleared only after a successful
// write, so a failed one can be repeated by an unforced flush.
template <typename tRecord>
void flushAny(tRecord& record, const tRegisterType& type, bool force, tStatus& status)
{
    if (status.isFatal() || (!force && record.dirty == 0)) {
        return;
    }
    if (record.accessible == 0) {
        fail(status, type.file, nZQVELD000::kStatusNotPresent, __LINE__);
        return;
    }
    writeRegister(record, status);
    if (status.isFatal()) {
        return;
    }
    // Self-clearing bits are dropped once sent, or the next write of another field would send them
    // again. A shadow of 0x11 with selfClearing 0x01 goes out as 0x11 and stays as 0x10.
    record.shadow = static_cast<decltype(record.shadow)>(record.shadow & ~type.selfClearing);
    record.dirty = 0;
}

// Replaces the whole shadow, so changes not yet flushed are lost, in whichever field they were
// made.
template <typename tRecord>
void refreshAny(tRecord& record, const tRegisterType& type, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (record.accessible == 0) {
        fail(status, type.file, nZQVELD000::kStatusNotPresent, __LINE__);
        return;
    }
    // Held in a local until the status is checked, so a failed read leaves the shadow and the
    // dirty mark untouched.
    auto value = readRegister(record, status);
    if (status.isFatal()) {
        return;
    }
    record.shadow = value;
    record.dirty = 0;
}

// Translates a nominal address into the accessor's address space. With base 0x1000, windowStart
// 0x200 and windowSize 0x100, nominal 0x240 becomes 0x1040 and is accessible, while 0x300 lies
// just past the window. The address is set for unreachable registers too, so accessible must be
// tested before it is used.
template <typename tRecord> void reinitializeAny(tRecord& record, uint32_t nominal)
{
    const tMapAccess& access = *record.parent;
    record.address = access.base + nominal - access.windowStart;
    // The first comparison guards the subtraction: a nominal address below windowStart never
    // reaches it.
    record.accessible =
        access.windowStart <= nominal && nominal - access.windowStart < access.windowSize;
}

// Callers treat a shadowed entry that is not kRecord32 as a tRecord64, so a further record kind
// would need its own branch in them.
bool isShadowed(const tEntry& entry)
{
    return entry.type->kind != kRecordWriteThrough;
}

} // namespace

void flushRecord(tRecord32& record, const tRegisterType& type, bool force, tStatus& status)
{
    flushAny(record, type, force, status);
}

void flushRecord(tRecord64& record, const tRegisterType& type, bool force, tStatus& status)
{
    flushAny(record, type, force, status);
}

void refreshRecord(tRecord32& record, const tRegisterType& type, tStatus& status)
{
    refreshAny(record, type, status);
}

void refreshRecord(tRecord64& record, const tRegisterType& type, tStatus& status)
{
    refreshAny(record, type, status);
}

// Nothing is remembered, so writing the same value twice reaches the accessor twice.
void writeThroughRecord(tWriteThroughRecord& record, const tRegisterType& type, uint64_t value,
                        tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (record.accessible == 0) {
        fail(status, type.file, nZQVELD000::kStatusNotPresent, __LINE__);
        return;
    }
    tRegisterAccessor* accessor = record.parent->accessor;
    // The register's width picks the access: a widthMask of 0xFFFF uses write32, one with a bit
    // above bit 31 uses write64.
    if (type.widthMask > 0xFFFFFFFFu) {
        accessor->write64(record.address, value & type.widthMask, status);
    } else {
        accessor->write32(record.address, static_cast<uint32_t>(value & type.widthMask), status);
    }
}

// When the read is not attempted the result is widthMask, all ones for the register, for example
// 0xFFFF. Only the status tells this from a real value. What the accessor returns is passed on
// unmasked.
uint64_t readNow(tWriteThroughRecord& record, const tRegisterType& type, tStatus& status)
{
    if (status.isFatal()) {
        return type.widthMask;
    }
    if (record.accessible == 0) {
        fail(status, type.file, nZQVELD000::kStatusNotPresent, __LINE__);
        return type.widthMask;
    }
    tRegisterAccessor* accessor = record.parent->accessor;
    if (type.widthMask > 0xFFFFFFFFu) {
        return accessor->read64(record.address, status);
    }
    return accessor->read32(record.address, status);
}

// Sets the shadow to the reset value without touching the chip. With dirty set, the next unforced
// flush writes that value out; otherwise it is taken as what the chip already holds.
void reinitializeRecord(tRecord32& record, uint32_t nominal, uint32_t reset, bool dirty)
{
    reinitializeAny(record, nominal);
    record.shadow = reset;
    record.dirty = dirty ? 1 : 0;
}

void reinitializeRecord(tRecord64& record, uint32_t nominal, uint64_t reset, bool dirty)
{
    reinitializeAny(record, nominal);
    record.shadow = reset;
    record.dirty = dirty ? 1 : 0;
}

void reinitializeRecord(tWriteThroughRecord& record, uint32_t nominal)
{
    reinitializeAny(record, nominal);
}

// The line comes from the caller, so the status points at the place of the refusal and not at this
// helper.
void mapRefuse(const char* file, uint64_t line, tStatus& status)
{
    fail(status, file, nZQVELD000::kStatusInvalidArgument, line);
}

// Reads the chip, not just the shadow: the whole register is refreshed, so pending changes to its
// other fields are lost too. A refused target sets value to 0, while a status that is already
// fatal leaves it alone.
void mapRead(const char* file, tTarget target, uint64_t& value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || !isShadowed(*target.entry) ||
        (target.entry->flags & kReadable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        value = 0;
        return;
    }
    // The value comes from the shadow even when the refresh failed: the old one, then.
    const tEntry& entry = *target.entry;
    if (entry.type->kind == kRecord32) {
        auto& record = *static_cast<tRecord32*>(target.record);
        refreshAny(record, *entry.type, status);
        value = valueOf(entry, record);
    } else {
        auto& record = *static_cast<tRecord64*>(target.record);
        refreshAny(record, *entry.type, status);
        value = valueOf(entry, record);
    }
}

// The flags tested are those of the entry itself, whereas mapFlush and mapRefresh test the
// register type's, since they move the whole register.
void mapWrite(const char* file, tTarget target, uint64_t value, bool force, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || (target.entry->flags & kWritable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    const tEntry& entry = *target.entry;
    switch (entry.type->kind) {
    case kRecord32: {
        auto& record = *static_cast<tRecord32*>(target.record);
        // Stored before flushing, because the flush sends the shadow. The whole register goes out,
        // including changes still pending in its other fields, and a failed flush leaves the new
        // value in the shadow.
        store(entry, record, value);
        flushAny(record, *entry.type, force, status);
        break;
    }
    case kRecord64: {
        auto& record = *static_cast<tRecord64*>(target.record);
        store(entry, record, value);
        flushAny(record, *entry.type, force, status);
        break;
    }
    default:
        // No shadow supplies the register's other bits, so the positioned value is all that is
        // sent, and force has no effect.
        writeThroughRecord(*static_cast<tWriteThroughRecord*>(target.record), *entry.type,
                           positioned(entry, value), status);
        break;
    }
}

void mapFlush(const char* file, tTarget target, bool force, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || (target.entry->type->flags & kWritable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    const tEntry& entry = *target.entry;
    // A write-through record has nothing pending.
    if (entry.type->kind == kRecord32) {
        flushAny(*static_cast<tRecord32*>(target.record), *entry.type, force, status);
    } else if (entry.type->kind == kRecord64) {
        flushAny(*static_cast<tRecord64*>(target.record), *entry.type, force, status);
    }
}

// Refuses a write-through record, which has no shadow to refill, whereas mapFlush accepts one and
// does nothing.
void mapRefresh(const char* file, tTarget target, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || !isShadowed(*target.entry) ||
        (target.entry->type->flags & kReadable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    const tEntry& entry = *target.entry;
    if (entry.type->kind == kRecord32) {
        refreshAny(*static_cast<tRecord32*>(target.record), *entry.type, status);
    } else {
        refreshAny(*static_cast<tRecord64*>(target.record), *entry.type, status);
    }
}

// Only a register entry has a format; a field entry or an unknown identifier is refused and sets
// count to 0.
void mapGetRegisterFormat(const char* file, const tEntry* entry, uint32_t& count, FieldType* types,
                          uint64_t* masks, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (entry == nullptr || (entry->flags & kEntryField) != 0) {
        fail(status, file, nZQVELD000::kStatusNotSupported, __LINE__);
        count = 0;
        return;
    }
    // count stays at the caller's capacity here: for a register with 3 fields and room for 2, it
    // remains 2 and neither array is written.
    if (count < entry->formatCount) {
        fail(status, file, nZQVELD000::kStatusBufferTooSmall, __LINE__);
        return;
    }
    count = entry->formatCount;
    for (uint32_t i = 0; i < entry->formatCount; ++i) {
        types[i] = entry->format[i].type;
        masks[i] = entry->format[i].mask;
    }
}

// value is null for operations that return none; otherwise it is set to 0 so the caller does not
// go on with an old value.
void mapRefuseWithoutShadow(const char* file, uint64_t* value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
    if (value != nullptr) {
        *value = 0;
    }
}

// The record is cast to tWriteThroughRecord without looking at the kind, so the caller must pass
// only targets of that type.
void mapReadNow(const char* file, tTarget target, uint64_t& value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || (target.entry->flags & kReadable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        value = 0;
        return;
    }
    // A known entry without a record is reported as not present, unlike an unknown one, and value
    // is left unchanged.
    if (target.record == nullptr) {
        fail(status, file, nZQVELD000::kStatusNotPresent, __LINE__);
        return;
    }
    const tEntry& entry = *target.entry;
    uint64_t raw = readNow(*static_cast<tWriteThroughRecord*>(target.record), *entry.type, status);
    // Assigned even when the read failed, so value is meaningful only with a good status. A whole
    // register stays in place under its mask: 0x1234 with mask 0xFF gives 0x34.
    value =
        (entry.flags & kEntryField) != 0 ? fieldOf(raw, entry.mask, entry.low) : raw & entry.mask;
}

// Takes no force argument, since there is no dirty mark that could hold the write back.
void mapWriteNow(const char* file, tTarget target, uint64_t value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || (target.entry->flags & kWritable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    if (target.record == nullptr) {
        fail(status, file, nZQVELD000::kStatusNotPresent, __LINE__);
        return;
    }
    writeThroughRecord(*static_cast<tWriteThroughRecord*>(target.record), *target.entry->type,
                       positioned(*target.entry, value), status);
}

// Makes the checks of a flush and nothing more; the accessor is not called.
void mapCheckFlush(const char* file, tTarget target, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || (target.entry->type->flags & kWritable) == 0) {
        fail(status, file, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return;
    }
    if (target.record == nullptr) {
        fail(status, file, nZQVELD000::kStatusNotPresent, __LINE__);
    }
}

// Passes on any nonzero code, then clears it so that the next record starts with a good status.
void tSweep::merge()
{
    if (local_.code != 0) {
        tStatus::merge(status_, local_);
        local_.code = 0;
    }
}

// Works on local_ because flushAny returns at once on a fatal status: with status_ passed
// directly, the first failing record would keep all later ones from being written.
void tSweep::flush(tRecord32& record, const tRegisterType& type, bool force)
{
    flushAny(record, type, force, local_);
    merge();
}

void tSweep::flush(tRecord64& record, const tRegisterType& type, bool force)
{
    flushAny(record, type, force, local_);
    merge();
}

// A record that cannot be read keeps its old shadow and dirty mark, and the sweep can go on with
// the next.
void tSweep::refresh(tRecord32& record, const tRegisterType& type)
{
    refreshAny(record, type, local_);
    merge();
}

void tSweep::refresh(tRecord64& record, const tRegisterType& type)
{
    refreshAny(record, type, local_);
    merge();
}

} // namespace bex
