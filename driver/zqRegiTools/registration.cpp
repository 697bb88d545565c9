/*
 * Holds a registration's version range and decides whether a client's requested version fits it.
 * The dispatcher calls checkVersion once the name is found, and hands out the wrapper and its lock
 * only if the status is not fatal afterwards.
 */
#include "zqRegiTools/registration.h"

namespace zqregitools {

namespace {

// The source name the registration's codes are recorded with.
constexpr char kRegistrationSource[] = "Registration";

} // namespace

Registration::Registration(bool supportsVersioning, const Version& version, const Version& oldest,
                           nZQVELDS100::tStatus& status)
    : supportsVersioning_(supportsVersioning), version_(version), oldest_(oldest), lock_(status)
{
}

Registration::~Registration() {}

bool Registration::getSupportsVersioning() const
{
    return supportsVersioning_;
}

Version Registration::getVersion() const
{
    return version_;
}

Version Registration::getOldestCompatibleVersion() const
{
    return oldest_;
}

void Registration::checkVersion(const Version& requested, nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    // A lookup name without a version suffix arrives here as a default-constructed Version, which
    // only a registration without versioning accepts silently.
    bool none = requested == noVersion();
    if (none) {
        if (supportsVersioning_) {
            ZQ_SET_CODE_AT(status, kStatusVersionRequired,
                           (nZQVELDS100::tSourcePlace{kRegistrationSource, __LINE__}));
        }
        return;
    }
    if (!supportsVersioning_) {
        ZQ_SET_CODE_AT(status, kStatusUnversionedRegistration,
                       (nZQVELDS100::tSourcePlace{kRegistrationSource, __LINE__}));
    } else if (requested < oldest_) {
        // Both ends of the range are inclusive. With oldest 2 and current 5, requests 2 to 5 pass
        // untouched, 1 is reported here and 6 in the next branch.
        ZQ_SET_CODE_AT(status, kStatusVersionTooOld,
                       (nZQVELDS100::tSourcePlace{kRegistrationSource, __LINE__}));
    } else if (requested > version_) {
        ZQ_SET_CODE_AT(status, kStatusVersionNewer,
                       (nZQVELDS100::tSourcePlace{kRegistrationSource, __LINE__}));
    }
}

} // namespace zqregitools
