/*
 * Builds the register maps and SPI engine of the front-end CPLD over two memory windows, then
 * checks signature and revision before the rest of the driver relies on them. The maps keep cached
 * copies of the registers, and the checks judge those copies after a refresh.
 */
#include "source/zqheronk/heronPrimitives/HeronCpld.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/heronPrimitives/RegMapRegistration.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/HeronCpld";
constexpr const char kAuxMapName[] = "AuxInterfaceRegMap";
constexpr const char kCpldMapName[] = "HeronAfeCpldRegMap";
constexpr uint16_t kCentury = 0x2000;

} // namespace

// The accessors are declared before the maps that take their addresses, and the CPLD map before
// the SPI engine that takes it, so that declaration order must stay.
HeronCpld::HeronCpld(const CpldRegisterSpace& space)
    : auxAccessor_(&space.auxInterface.address), cpldAccessor_(&space.afeCpld.address),
      auxRegMap_(&auxAccessor_), cpldRegMap_(&cpldAccessor_), spi_(cpldRegMap_)
{
}

void HeronCpld::strobeAuxInterface(tStatus& status)
{
    // The cached copy drops the strobe after each write, so every call writes.
    auxRegMap_.reg0x10Control.writeBit0(true, status, false);
}

void HeronCpld::checkIdentity(tStatus& status)
{
    cpldRegMap_.reg0x20.refresh(status);
    // A wrong signature or a failed read ends the check here, before the revision registers are
    // looked at.
    if (cpldRegMap_.reg0x20.shadow != kSignature || status.isFatal()) {
        reportAt(status, kStatusBoardFault, kSourceFile, 36);
    }
    if (status.isFatal()) {
        return;
    }
    cpldRegMap_.revisionReg.refresh(status);
    cpldRegMap_.oldestCompatRev.refresh(status);
    // The year is the top byte, so plain integer comparison follows date order. An oldest
    // compatible revision of 0x18071018 still passes, 0x18071019 does not.
    if (cpldRegMap_.oldestCompatRev.shadow > kDriverRevision) {
        reportAt(status, kStatusNeedsNewerDriver, kSourceFile, 49);
    }
    if (cpldRegMap_.revisionReg.shadow < kOldestSupportedRevision) {
        reportAt(status, kStatusOlderThanSupported, kSourceFile, 57);
    }
}

void HeronCpld::readRevisionDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour,
                                 tStatus& status)
{
    auto& revision = cpldRegMap_.revisionReg;
    // The fields stay BCD: 0x18071018 gives year 0x2018, month 0x07, day 0x10 and hour 0x18.
    year = static_cast<uint16_t>(revision.readBits31_24(status) + kCentury);
    month = revision.readBits23_16(status);
    day = revision.readBits15_8(status);
    hour = revision.readBits7_0(status);
}

void HeronCpld::registerRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    const NamedRegMap maps[] = {{kAuxMapName, &auxRegMap_}, {kCpldMapName, &cpldRegMap_}};
    // Qualified because the member of the same name hides the free function.
    zqheronk::registerRegMaps(dispatcher, maps, status);
}

void HeronCpld::unregisterRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    const char* const names[] = {kAuxMapName, kCpldMapName};
    zqheronk::unregisterRegMaps(dispatcher, names, status);
}

} // namespace zqheronk
