/*
 * Puts the flash window and the EEPROM window into the inherited name registry when constructed
 * and takes them out when destroyed. A lookup runs through the registry first; its result is then
 * checked, so that the EEPROM window is handed out only to effective user 0.
 */
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"

#include "tok.h"

namespace zqheronk {

namespace {

constexpr const char kSourceFile[] = "zqheronk/nonvolatileMemory/HeronNonvolatileMemory";
// Where the refusal is reported; the client's diagnostics know this line.
constexpr uint64_t kLineNotRoot = 55;

} // namespace

HeronNonvolatileMemory::HeronNonvolatileMemory(HeronFlashRegisters* flashRegisters,
                                               const zqkfp::MappedAddress* wholeBar,
                                               nZQVELDS100::tStatus& status)
    : flashController_(flashRegisters, status), flashWindow_(flashController_, status),
      eepromAccessor_(wholeBar), eepromWindow_(eepromAccessor_, status)
{
    // Each add does nothing once the status holds an error.
    add(kFlashWindowName, static_cast<devicewindow::DeviceWindow*>(&flashWindow_), status);
    add(kEepromWindowName, static_cast<devicewindow::DeviceWindow*>(&eepromWindow_), status);
}

HeronNonvolatileMemory::~HeronNonvolatileMemory()
{
    // The names go first, because the windows are members and are destroyed before the base class
    // that holds the registry. Each removal has its own status, so a failure of the first cannot
    // stop the second.
    nZQVELDS100::tStatus dropped;
    remove(kFlashWindowName, dropped);
    nZQVELDS100::tStatus droppedToo;
    remove(kEepromWindowName, droppedToo);
}

void HeronNonvolatileMemory::getRegistration(EventDescriptor caller, uint64_t name,
                                             uint64_t nameLength,
                                             devicewindow::DeviceWindow** windowOut,
                                             nZQVELDS100::tStatus& status,
                                             nZQVELD000::tMutex** lockOut)
{
    if (status.isFatal()) {
        return;
    }
    devicewindow::DeviceWindow* found = nullptr;
    DeviceWindowDispatcher::getRegistration(caller, name, nameLength, &found, status, lockOut);
    // The test is on the window found, not on the name, so name matching stays with the registry.
    // A failed or empty lookup never reaches the user check.
    if (status.isNotFatal() && found == &eepromWindow_ &&
        nZQTOK230_getCurrentEffectiveUserID() != 0) {
        status.setCode(nZQVELD000::kStatusNotRoot, nZQVELD000::kComponentName, kSourceFile,
                       kLineNotRoot);
        // The registry's lookup was given lockOut directly and may already have filled it, so a
        // refusal clears it.
        if (lockOut != nullptr) {
            *lockOut = nullptr;
        }
        return;
    }
    if (windowOut != nullptr) {
        *windowOut = found;
    }
}

} // namespace zqheronk
