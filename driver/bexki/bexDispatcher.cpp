/*
 * Carries user-space requests to a register map that is found by name. The register operations
 * hand a small lambda to withMap, which looks up the map, takes its registration's lock, bounds
 * the index and only then runs the lambda. The plain forms call their Ex counterparts with index
 * 0, so lookup, locking and checks exist once. Failures travel in the status, and a
 * value-returning call then yields 0 if its lambda did not run. Only the list of names goes around
 * withMap, since it concerns no single map.
 */
#include "bexki/bexDispatcher.h"

#include "tok.h"
#include "zqveld/quarks/basicString.h"
#include "zqveld/quarks/mutex.h"

namespace bexki {

namespace {

// Only the low byte counts: 0x100 is not forced, 0x101 is.
bool isForced(uint32_t force)
{
    return (force & 0xFF) != 0;
}

} // namespace

// The lambda runs synchronously and at most once, so it may capture the caller's locals by
// reference. It is skipped when the status is already fatal after the lookup, when map or lock is
// missing, or when the index is too large.
template <typename Operation>
void BEXDispatcher::withMap(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                            uint64_t index, nZQVELDS100::tStatus& status, Operation operation)
{
    tRegMap* map = nullptr;
    nZQVELD000::tMutex* lock = nullptr;
    getRegistration(caller, name, nameLength, &map, status, &lock);
    // The pointers are tested as well as the status because both are dereferenced below.
    if (status.isFatal() || map == nullptr || lock == nullptr) {
        return;
    }
    // Held until this function returns, so the whole operation, including any copy to user space
    // inside it, runs under the lock.
    nZQVELD000::tAutoLock<nZQVELD000::tMutex> guard(*lock);
    // The test must come before the narrowing to 32 bits: 0x100000000 would otherwise turn into
    // index 0 and reach the wrong register. 0xFFFFFF is the last index accepted.
    if (index > kMaxIndex) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotSupported);
        return;
    }
    operation(*map, static_cast<uint32_t>(index));
}

uint32_t BEXDispatcher::get(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                            nZQVELDS100::tStatus& status)
{
    // A wider register loses its upper half here: 0x100000002 comes back as 2. Callers that need
    // all 64 bits use getEx.
    return static_cast<uint32_t>(getEx(caller, name, nameLength, id, 0, status));
}

uint64_t BEXDispatcher::getEx(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                              uint32_t id, uint64_t index, nZQVELDS100::tStatus& status)
{
    // Stays 0 when the lookup fails or the index is refused, as the map is then not called.
    uint64_t value = 0;
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.get(id, value, status, at); });
    return value;
}

void BEXDispatcher::set(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                        uint32_t value, nZQVELDS100::tStatus& status)
{
    setEx(caller, name, nameLength, id, 0, value, status);
}

void BEXDispatcher::setEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                          uint64_t index, uint64_t value, nZQVELDS100::tStatus& status)
{
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.set(id, value, status, at); });
}

uint32_t BEXDispatcher::read(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                             uint32_t id, nZQVELDS100::tStatus& status)
{
    return static_cast<uint32_t>(readEx(caller, name, nameLength, id, 0, status));
}

uint64_t BEXDispatcher::readEx(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                               uint32_t id, uint64_t index, nZQVELDS100::tStatus& status)
{
    uint64_t value = 0;
    // Same path as getEx except that the map's read is called instead of its get; keep the two
    // apart when changing either.
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.read(id, value, status, at); });
    return value;
}

void BEXDispatcher::write(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                          uint32_t value, uint32_t force, nZQVELDS100::tStatus& status)
{
    // The force word is passed on unreduced; writeEx turns it into a bool, so the low-byte rule is
    // applied in one place.
    writeEx(caller, name, nameLength, id, 0, value, force, status);
}

void BEXDispatcher::writeEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                            uint64_t index, uint64_t value, uint32_t force,
                            nZQVELDS100::tStatus& status)
{
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.write(id, value, isForced(force), status, at); });
}

void BEXDispatcher::flushRegister(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                  uint32_t id, uint32_t force, nZQVELDS100::tStatus& status)
{
    flushRegisterEx(caller, name, nameLength, id, 0, force, status);
}

void BEXDispatcher::flushRegisterEx(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                    uint32_t id, uint64_t index, uint32_t force,
                                    nZQVELDS100::tStatus& status)
{
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.flush(id, isForced(force), status, at); });
}

void BEXDispatcher::refreshRegister(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                    uint32_t id, nZQVELDS100::tStatus& status)
{
    refreshRegisterEx(caller, name, nameLength, id, 0, status);
}

void BEXDispatcher::refreshRegisterEx(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                      uint32_t id, uint64_t index, nZQVELDS100::tStatus& status)
{
    withMap(caller, name, nameLength, index, status,
            [&](tRegMap& map, uint32_t at) { map.refresh(id, status, at); });
}

void BEXDispatcher::flushRegMap(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                uint32_t force, nZQVELDS100::tStatus& status)
{
    // Index 0 is there only to pass withMap's bound; the lambda ignores it because the flush
    // covers the whole map.
    withMap(caller, name, nameLength, 0, status,
            [&](tRegMap& map, uint32_t) { map.flushRegMap(isForced(force), status); });
}

void BEXDispatcher::getRegisterFormat(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                      uint32_t viewId, uint32_t& count, uint64_t types,
                                      uint64_t masks, nZQVELDS100::tStatus& status)
{
    withMap(caller, name, nameLength, 0, status, [&](tRegMap& map, uint32_t) {
        bex::FieldType fieldTypes[kMaxFormatFields];
        uint64_t fieldMasks[kMaxFormatFields];
        // The map is told of no more room than the stack arrays have: a count of 100 becomes 64, a
        // count of 10 stays 10.
        uint32_t fields = count < kMaxFormatFields ? count : kMaxFormatFields;
        map.getRegisterFormat(viewId, fields, fieldTypes, fieldMasks, status);
        // Stored before the error test, so the caller's count is replaced even when no field is
        // copied.
        count = fields;
        // The bound protects the loop and the copies below, which would run past the 64-entry
        // arrays with a larger number.
        if (status.isFatal() || fields > kMaxFormatFields) {
            return;
        }
        // The caller's type array has one byte per field, so the enum values are narrowed first.
        // Masks go out at full width: 3 fields copy 3 bytes of types and 24 bytes of masks.
        uint8_t typeBytes[kMaxFormatFields];
        for (uint32_t i = 0; i < fields; ++i) {
            typeBytes[i] = static_cast<uint8_t>(fieldTypes[i]);
        }
        copyToUser(caller, types, typeBytes, fields, status);
        copyToUser(caller, masks, fieldMasks, uint64_t{fields} * sizeof(uint64_t), status);
    });
}

void BEXDispatcher::getRegistrationList(EventDescriptor caller, uint64_t buffer,
                                        nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tBasicString list;
    // Calls the inherited overload, which fills a kernel string; the copy to the caller is a
    // separate step.
    getRegistrationList(list, status);
    if (list.length() != 0) {
        copyToUser(caller, buffer, list.text(), list.length(), status);
    }
}

} // namespace bexki
