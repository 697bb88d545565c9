// A registry of named registrations, in the order of registration. Names are not sorted and may
// repeat; a lookup finds the first entry of a name.
#ifndef ZQREGITOOLS_DISPATCHERBASE_H
#define ZQREGITOOLS_DISPATCHERBASE_H

#include <stdint.h>

#include "tok.h"
#include "zqRegiTools/registration.h"
#include "zqRegiTools/version.h"
#include "zqveld/quarks/basicString.h"
#include "zqveld/quarks/growableArray.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqregitools {

// The source name the dispatcher's codes are recorded with.
constexpr char kDispatcherBaseSource[] = "DispatcherBase";

// A client names a versioned registration by its name, this suffix and the version text.
constexpr const char kVersionSuffix[] = "_Ver";
constexpr uint64_t kVersionSuffixLength = 4;
// Width of one name's slot in getRegistrationNames.
constexpr uint64_t kNameSlotSize = 64;

namespace detail {

inline uint64_t length(const char* text)
{
    uint64_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

inline bool sameName(const char* name, uint64_t nameLength, const char* other, uint64_t otherLength)
{
    if (nameLength != otherLength) {
        return false;
    }
    for (uint64_t i = 0; i < nameLength; ++i) {
        if (name[i] != other[i]) {
            return false;
        }
    }
    return true;
}

// Where the first version suffix starts, or the text's length when there is none.
inline uint64_t findVersionSuffix(const char* text, uint64_t textLength)
{
    for (uint64_t i = 0; i + kVersionSuffixLength <= textLength; ++i) {
        if (sameName(text + i, kVersionSuffixLength, kVersionSuffix, kVersionSuffixLength)) {
            return i;
        }
    }
    return textLength;
}

} // namespace detail

template <typename W> class DispatcherBase {
public:
    DispatcherBase() {}
    virtual ~DispatcherBase()
    {
        for (uint64_t i = 0; i < entries_.size(); ++i) {
            nZQTOK100_free(entries_[i].name);
        }
    }
    DispatcherBase(const DispatcherBase&) = delete;
    DispatcherBase& operator=(const DispatcherBase&) = delete;

    // Appends {copy of the name, wrapper}; -240031 for a null name.
    virtual void add(const char* name, W* wrapper, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        if (name == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusInvalidName,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return;
        }
        uint64_t nameLength = detail::length(name);
        if (!entries_.reserve(entries_.size() + 1, status)) {
            return;
        }
        char* copy = static_cast<char*>(nZQTOK100_malloc(nameLength + 1));
        if (copy == nullptr) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return;
        }
        for (uint64_t i = 0; i <= nameLength; ++i) {
            copy[i] = name[i];
        }
        entries_.append(Entry{copy, nameLength, wrapper}, status);
    }

    // Takes the first entry of that exact name out and returns its wrapper (-240024: none).
    virtual W* remove(const char* name, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return nullptr;
        }
        if (name == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusInvalidName,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return nullptr;
        }
        W* wrapper = remove(name);
        if (wrapper == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusNameNotFound,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
        }
        return wrapper;
    }

    // The same without a status: null when the name is null or not registered.
    virtual W* remove(const char* name)
    {
        if (name == nullptr) {
            return nullptr;
        }
        uint64_t found = find(name, detail::length(name));
        if (found == entries_.size()) {
            return nullptr;
        }
        W* wrapper = entries_[found].wrapper;
        nZQTOK100_free(entries_[found].name);
        entries_.erase(found);
        return wrapper;
    }

    // Finds the registration a client names: the name, optionally followed by the version suffix
    // and the version text the client was built for; the registration's version check decides.
    // On success (a warning included) the wrapper and, when asked for, its lock are handed out;
    // the caller holds the lock around each operation on the object.
    virtual void getRegistration(const char* name, W** wrapperOut, nZQVELDS100::tStatus& status,
                                 nZQVELD000::tMutex** lockOut)
    {
        if (wrapperOut != nullptr) {
            *wrapperOut = nullptr;
        }
        if (lockOut != nullptr) {
            *lockOut = nullptr;
        }
        if (status.isFatal()) {
            return;
        }
        if (name == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusInvalidName,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return;
        }
        uint64_t nameLength = detail::length(name);
        uint64_t baseLength = detail::findVersionSuffix(name, nameLength);
        Version requested;
        if (baseLength < nameLength) {
            Version parsed(name + baseLength + kVersionSuffixLength, status);
            if (status.isFatal()) {
                return;
            }
            requested = parsed;
        }
        uint64_t found = find(name, baseLength);
        if (found == entries_.size()) {
            ZQ_SET_CODE_AT(status, kStatusNameNotFound,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return;
        }
        W* wrapper = entries_[found].wrapper;
        wrapper->checkVersion(requested, status);
        if (status.isFatal()) {
            return;
        }
        if (wrapperOut != nullptr) {
            *wrapperOut = wrapper;
        }
        if (lockOut != nullptr) {
            *lockOut = &wrapper->lock();
        }
    }

    virtual uint64_t getNumberOfRegistrations() const { return entries_.size(); }

    // Each name in a slot of 64 characters: at most 64 are copied, with the NUL when the name is
    // shorter; the rest of a slot is left as it was. The buffer holds one slot per registration.
    virtual void getRegistrationNames(char* buffer, nZQVELDS100::tStatus& status) const
    {
        if (status.isFatal()) {
            return;
        }
        if (buffer == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusInvalidName,
                           (nZQVELDS100::tSourcePlace{kDispatcherBaseSource, __LINE__}));
            return;
        }
        for (uint64_t i = 0; i < entries_.size(); ++i) {
            char* slot = buffer + i * kNameSlotSize;
            const Entry& entry = entries_[i];
            uint64_t copied = entry.length < kNameSlotSize ? entry.length + 1 : kNameSlotSize;
            for (uint64_t c = 0; c < copied; ++c) {
                slot[c] = entry.name[c];
            }
        }
    }

    // Length of the tab-separated list of names, plus 1 for its terminator.
    virtual uint64_t getSizeOfRegistrationList() const
    {
        uint64_t size = 1;
        for (uint64_t i = 0; i < entries_.size(); ++i) {
            size += entries_[i].length + (i == 0 ? 0 : 1);
        }
        return size;
    }

    // The names in order, separated by tabs.
    virtual void getRegistrationList(nZQVELD000::tBasicString& list,
                                     nZQVELDS100::tStatus& status) const
    {
        if (status.isFatal()) {
            return;
        }
        list.clear();
        for (uint64_t i = 0; i < entries_.size() && status.isNotFatal(); ++i) {
            if (list.length() != 0) {
                list.append("\t", status);
            }
            list.append(entries_[i].name, status);
        }
    }

protected:
    struct Entry {
        char* name;
        uint64_t length;
        W* wrapper;
    };

    // The first entry's index, or size() when none has that exact name.
    uint64_t find(const char* name, uint64_t nameLength) const
    {
        for (uint64_t i = 0; i < entries_.size(); ++i) {
            if (detail::sameName(entries_[i].name, entries_[i].length, name, nameLength)) {
                return i;
            }
        }
        return entries_.size();
    }

    nZQVELD000::tGrowableArray<Entry> entries_;
};

} // namespace zqregitools

#endif
