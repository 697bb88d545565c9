// One named registration: the registered object's version information and the lock that
// serialises operations on it.
#ifndef ZQREGITOOLS_REGISTRATION_H
#define ZQREGITOOLS_REGISTRATION_H

#include "zqRegiTools/version.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqregitools {

// The registries' codes.
enum : int64_t {
    kStatusVersionTooOld = -240000,
    kStatusVersionNewer = 240000, // a warning: the lookup succeeds
    kStatusUnversionedRegistration = -240022,
    kStatusVersionRequired = -240023,
    kStatusNameNotFound = -240024,
    kStatusInvalidName = -240031,
};

class Registration {
public:
    // Creates the lock's TOK mutex (-52000 when TOK has none).
    Registration(bool supportsVersioning, const Version& version, const Version& oldest,
                 nZQVELDS100::tStatus& status);
    virtual ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    virtual bool getSupportsVersioning() const;
    virtual Version getVersion() const;
    virtual Version getOldestCompatibleVersion() const;
    // Whether a client asking for the requested version (none: 0) may use the object.
    virtual void checkVersion(const Version& requested, nZQVELDS100::tStatus& status) const;

    nZQVELD000::tMutex& lock() { return lock_; }

private:
    bool supportsVersioning_;
    Version version_;
    Version oldest_;
    nZQVELD000::tMutex lock_;
};

// The registration of one object, which stays its registrant's.
template <typename T> class RegistrationWrapper : public Registration {
public:
    RegistrationWrapper(T* object, bool supportsVersioning, const Version& version,
                        const Version& oldest, nZQVELDS100::tStatus& status)
        : Registration(supportsVersioning, version, oldest, status), object_(object)
    {
    }

    T* object() const { return object_; }

private:
    T* object_;
};

} // namespace zqregitools

#endif
