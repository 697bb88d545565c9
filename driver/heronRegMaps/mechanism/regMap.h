// The shared machinery behind every generated register map (tools/regmapgen writes the maps).
//
// A map object holds, in order: one record per declared register, then a tMapAccess with the
// accessor and the window. Records keep a shadow of their register, a dirty flag and whether they
// lie inside the window; a write-through record keeps no shadow. The generated code supplies the
// constant declarations (tRegisterType per nested register class, one tEntry per identifier), a
// switch from identifier to entry and record, and straight-line sweeps; everything that depends
// only on those declarations lives here.
#ifndef HERONREGMAPS_REGMAP_H
#define HERONREGMAPS_REGMAP_H

#include <stddef.h>
#include <stdint.h>

#include "heronRegMaps/mechanism/dynamicAccessInterface.h"
#include "heronRegMaps/mechanism/regMapId.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "zqveld/quarks/status.h"

namespace bex {

// The last members of every map: records reach the accessor and the window through it.
struct tMapAccess {
    tRegisterAccessor* accessor; // not owned
    uint32_t base;
    uint32_t windowStart;
    uint32_t windowSize;
};

enum : uint8_t {
    kRecord32 = 0,
    kRecord64 = 1,
    kRecordWriteThrough = 2,
};

// Flags of a register type and of an entry.
enum : uint8_t {
    kWritable = 1, // register: has a control view; field: in the control view
    kReadable = 2, // register: can be read; field: readable
    kEntryField = 4,
    kEntryBool = 8,
};

// Constant per nested register class (records sharing a class share it).
struct tRegisterType {
    const char* file;      // source file named in status reports: the map's header name
    uint64_t widthMask;    // 2^width - 1
    uint64_t selfClearing; // bits a successful write clears in the shadow
    uint8_t kind;
    uint8_t flags;
};

struct tRecord32 {
    uint32_t address; // effective: base + nominal - windowStart, modulo 2^32
    uint32_t shadow;
    uint8_t dirty;
    uint8_t accessible;
    tMapAccess* parent;
};

struct tRecord64 {
    uint32_t address;
    uint64_t shadow;
    uint8_t dirty;
    uint8_t accessible;
    tMapAccess* parent;
};

struct tWriteThroughRecord {
    uint32_t address;
    uint8_t accessible;
    tMapAccess* parent;
};

struct tFormatEntry {
    uint64_t mask;
    FieldType type;
};

// One per identifier a map lists: a register view or a field.
struct tEntry {
    const tRegisterType* type;
    uint64_t mask;              // field: its bits in register position; view: the width mask
    const tFormatEntry* format; // view: its fields in ascending bit order
    uint8_t low;                // field: lowest bit
    uint8_t formatCount;        // view: number of fields
    uint8_t flags;
    uint8_t kind; // the register type's, so get and set need not load the type
};

struct tTarget {
    const tEntry* entry; // null when the map does not list the identifier
    void* record;
};

// ---- Records (the nested register classes call these) --------------------------------------

// When forced or dirty: writes the whole shadow; on success drops the self-clearing bits and
// cleans the record. -52006 outside the window; a failed write keeps shadow and dirty flag.
void flushRecord(tRecord32& record, const tRegisterType& type, bool force,
                 nZQVELDS100::tStatus& status);
void flushRecord(tRecord64& record, const tRegisterType& type, bool force,
                 nZQVELDS100::tStatus& status);
// Reads the register into the shadow and cleans the record; a failed read keeps both.
void refreshRecord(tRecord32& record, const tRegisterType& type, nZQVELDS100::tStatus& status);
void refreshRecord(tRecord64& record, const tRegisterType& type, nZQVELDS100::tStatus& status);
// Writes the value as it is (already in register position), whatever was written before.
void writeThroughRecord(tWriteThroughRecord& record, const tRegisterType& type, uint64_t value,
                        nZQVELDS100::tStatus& status);

// Reads the register now: all ones of its width, and -52006, outside the window.
uint64_t readNow(tWriteThroughRecord& record, const tRegisterType& type,
                 nZQVELDS100::tStatus& status);

void reinitializeRecord(tRecord32& record, uint32_t nominal, uint32_t reset, bool dirty);
void reinitializeRecord(tRecord64& record, uint32_t nominal, uint64_t reset, bool dirty);
void reinitializeRecord(tWriteThroughRecord& record, uint32_t nominal);

constexpr uint64_t fieldOf(uint64_t shadow, uint64_t mask, uint32_t low)
{
    return (shadow & mask) >> low;
}

// Stores a field value already cut to the field; the record becomes dirty only on a change.
template <typename tRecord>
inline void setField(tRecord& record, uint64_t mask, uint32_t low, uint64_t value)
{
    auto next =
        static_cast<decltype(record.shadow)>((record.shadow & ~mask) | ((value << low) & mask));
    if (next != record.shadow) {
        record.shadow = next;
        record.dirty = 1;
    }
}

// ---- Map operations (the generated overrides call these) -----------------------------------
// file names the map in status reports when the identifier is not listed.

// The refusal of an identifier the operation does not take: -52005.
void mapRefuse(const char* file, uint64_t line, nZQVELDS100::tStatus& status);

// The value a field or register identifier stores, cut to its bits (in register position).
inline uint64_t positioned(const tEntry& entry, uint64_t value)
{
    if ((entry.flags & kEntryField) == 0) {
        return value & entry.mask;
    }
    uint64_t bits = (entry.flags & kEntryBool) != 0 ? (value != 0 ? 1u : 0u)
                                                    : value & (entry.mask >> entry.low);
    return bits << entry.low;
}

template <typename tRecord> inline uint64_t valueOf(const tEntry& entry, const tRecord& record)
{
    return (entry.flags & kEntryField) != 0 ? fieldOf(record.shadow, entry.mask, entry.low)
                                            : record.shadow;
}

// Stores into the shadow; the record becomes dirty only on a change.
template <typename tRecord> inline void store(const tEntry& entry, tRecord& record, uint64_t value)
{
    uint64_t keep = (entry.flags & kEntryField) != 0 ? ~entry.mask : 0;
    auto next =
        static_cast<decltype(record.shadow)>((record.shadow & keep) | positioned(entry, value));
    if (next != record.shadow) {
        record.shadow = next;
        record.dirty = 1;
    }
}

// get and set sit on the by-identifier path of every access, so they are inline.
inline void mapGet(const char* file, tTarget target, uint64_t& value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || target.entry->kind == kRecordWriteThrough) {
        mapRefuse(file, __LINE__, status);
        value = 0;
        return;
    }
    const tEntry& entry = *target.entry;
    value = entry.kind == kRecord32 ? valueOf(entry, *static_cast<tRecord32*>(target.record))
                                    : valueOf(entry, *static_cast<tRecord64*>(target.record));
}

inline void mapSet(const char* file, tTarget target, uint64_t value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (target.entry == nullptr || target.entry->kind == kRecordWriteThrough ||
        (target.entry->flags & kWritable) == 0) {
        mapRefuse(file, __LINE__, status);
        return;
    }
    const tEntry& entry = *target.entry;
    if (entry.kind == kRecord32) {
        store(entry, *static_cast<tRecord32*>(target.record), value);
    } else {
        store(entry, *static_cast<tRecord64*>(target.record), value);
    }
}

void mapRead(const char* file, tTarget target, uint64_t& value, nZQVELDS100::tStatus& status);
void mapWrite(const char* file, tTarget target, uint64_t value, bool force,
              nZQVELDS100::tStatus& status);
void mapFlush(const char* file, tTarget target, bool force, nZQVELDS100::tStatus& status);
void mapRefresh(const char* file, tTarget target, nZQVELDS100::tStatus& status);
void mapGetRegisterFormat(const char* file, const tEntry* entry, uint32_t& count, FieldType* types,
                          uint64_t* masks, nZQVELDS100::tStatus& status);

// Maps without shadows (every access reaches the hardware at once). A target whose entry is
// listed but whose record is null names an array element beyond the last: -52006.
// get, set and refresh have no shadow to act on: -52005 (get's value, when given, becomes 0).
void mapRefuseWithoutShadow(const char* file, uint64_t* value, nZQVELDS100::tStatus& status);
// Reads now; outside the window the value is all ones of the field (or register) and -52006.
void mapReadNow(const char* file, tTarget target, uint64_t& value, nZQVELDS100::tStatus& status);
// Writes now: a field identifier writes the register with only that field's bits.
void mapWriteNow(const char* file, tTarget target, uint64_t value, nZQVELDS100::tStatus& status);
// Nothing is pending, so flush only checks the identifier (and the element).
void mapCheckFlush(const char* file, tTarget target, nZQVELDS100::tStatus& status);

// One sweep of flushRegMap or refreshRegMap: each record on a fresh local status that is merged
// into the caller's (first error wins) and reset, so every record is tried.
class tSweep {
public:
    explicit tSweep(nZQVELDS100::tStatus& status) : status_(status) {}
    void flush(tRecord32& record, const tRegisterType& type, bool force);
    void flush(tRecord64& record, const tRegisterType& type, bool force);
    void refresh(tRecord32& record, const tRegisterType& type);
    void refresh(tRecord64& record, const tRegisterType& type);

private:
    void merge();

    nZQVELDS100::tStatus& status_;
    nZQVELDS100::tStatus local_;
};

} // namespace bex

#endif
