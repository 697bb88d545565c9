#include "zqRegiTools/registration.h"

namespace zqregitools {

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
    bool none = requested == noVersion();
    if (none) {
        if (supportsVersioning_) {
            ZQ_SET_CODE(status, kStatusVersionRequired);
        }
        return;
    }
    if (!supportsVersioning_) {
        ZQ_SET_CODE(status, kStatusUnversionedRegistration);
    } else if (requested < oldest_) {
        ZQ_SET_CODE(status, kStatusVersionTooOld);
    } else if (requested > version_) {
        ZQ_SET_CODE(status, kStatusVersionNewer);
    }
}

} // namespace zqregitools
