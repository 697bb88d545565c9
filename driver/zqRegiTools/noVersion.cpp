/*
 * Keeps one shared default-constructed Version, against which checkVersion recognises a missing
 * request.
 */
#include "zqRegiTools/version.h"

namespace zqregitools {

namespace {
const Version gNoVersion;
} // namespace

const Version& noVersion()
{
    return gNoVersion;
}

} // namespace zqregitools
