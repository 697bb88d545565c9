// A registry that makes and owns the registration of each object it is given. Objects that
// declare version texts (register maps) are registered with their versions; others (memory
// windows) unversioned.
#ifndef ZQREGITOOLS_WRAPPERDISPATCHER_H
#define ZQREGITOOLS_WRAPPERDISPATCHER_H

#include "zqRegiTools/dispatcherBase.h"
#include "zqRegiTools/registration.h"
#include "zqRegiTools/version.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqregitools {

// Where the wrapper dispatcher records its codes.
constexpr char kWrapperDispatcherSource[] = "zqRegiTools/WrapperDispatcher";
constexpr nZQVELDS100::tSourcePlace kRemoveNullName{kWrapperDispatcherSource, 91};
constexpr nZQVELDS100::tSourcePlace kRemoveNameNotFound{kWrapperDispatcherSource, 98};

template <typename T>
concept DeclaresVersions = requires(const T& object)
{
    static_cast<const char*>(object.getVersion());
    static_cast<const char*>(object.getOldestCompatibleVersion());
};

template <typename T> class WrapperDispatcher : public DispatcherBase<RegistrationWrapper<T>> {
public:
    using Wrapper = RegistrationWrapper<T>;
    using Base = DispatcherBase<Wrapper>;
    using Base::add;
    using Base::getRegistration;

    WrapperDispatcher() {}

    // Every wrapper still registered is deleted; the objects stay their registrants'.
    ~WrapperDispatcher() override
    {
        while (!this->entries_.isEmpty()) {
            delete this->entries_[0].wrapper;
            nZQTOK100_free(this->entries_[0].name);
            this->entries_.erase(0);
        }
    }

    // Registers the object under the name; when anything fails nothing is registered.
    virtual void add(const char* name, T* object, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        bool versioned = false;
        Version version;
        Version oldest;
        if constexpr (DeclaresVersions<T>) {
            const char* versionText = object->getVersion();
            versioned = versionText != nullptr && versionText[0] != '\0';
            Version parsedVersion(versionText, status);
            Version parsedOldest(object->getOldestCompatibleVersion(), status);
            if (status.isFatal()) {
                return;
            }
            version = parsedVersion;
            oldest = parsedOldest;
        }
        Wrapper* wrapper = new (status, 1) Wrapper(object, versioned, version, oldest, status);
        if (wrapper == nullptr) {
            return;
        }
        if (status.isNotFatal()) {
            Base::add(name, wrapper, status);
        }
        if (status.isFatal()) {
            delete wrapper;
        }
    }

    // Removes the first entry of the name and deletes its wrapper; -240024 when there is none.
    Wrapper* remove(const char* name, nZQVELDS100::tStatus& status) override
    {
        if (status.isFatal()) {
            return nullptr;
        }
        if (name == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusInvalidName, kRemoveNullName);
            return nullptr;
        }
        Wrapper* wrapper = Base::remove(name);
        if (wrapper == nullptr) {
            ZQ_SET_CODE_AT(status, kStatusNameNotFound, kRemoveNameNotFound);
            return nullptr;
        }
        delete wrapper;
        return nullptr;
    }

    Wrapper* remove(const char* name) override
    {
        nZQVELDS100::tStatus own;
        return remove(name, own);
    }

    // The registered object a client names (null when none), and its lock.
    virtual void getRegistration(const char* name, T** objectOut, nZQVELDS100::tStatus& status,
                                 nZQVELD000::tMutex** lockOut)
    {
        Wrapper* wrapper = nullptr;
        Base::getRegistration(name, &wrapper, status, lockOut);
        if (objectOut != nullptr) {
            *objectOut = wrapper != nullptr ? wrapper->object() : nullptr;
        }
    }
};

} // namespace zqregitools

#endif
