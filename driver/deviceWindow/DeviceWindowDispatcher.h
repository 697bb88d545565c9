// The per-device registry through which user space reaches the device windows by name. Each data
// operation finds the window, moves the data between user memory and a kernel bounce buffer, and
// calls the window, whose own mutex serialises its operations. Windows are registered without
// versions: a name carries no version suffix.
#ifndef DEVICEWINDOW_DEVICEWINDOWDISPATCHER_H
#define DEVICEWINDOW_DEVICEWINDOWDISPATCHER_H

#include <stdint.h>

#include "deviceWindow/DeviceWindow.h"
#include "zqRegiTools/dispatcher.h"
#include "zqveld/quarks/status.h"

namespace devicewindow {

class DeviceWindowDispatcher : public zqregitools::Dispatcher<DeviceWindow> {
public:
    using EventDescriptor = const nZQVELD000::tEventDescriptor&;

    DeviceWindowDispatcher() {}

    // A request's size and offset are checked against the window (its own range code) and a
    // size above 32 bits is refused (-52005) before a bounce buffer is allocated; a size of 0
    // allocates none, so the window reports its null-buffer code.
    void readToUser(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint64_t offset,
                    uint64_t size, uint64_t userBuffer, nZQVELDS100::tStatus& status);
    void writeFromUser(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                       uint64_t userBuffer, uint64_t offset, uint64_t size,
                       nZQVELDS100::tStatus& status);
    void readFromDeviceToUser(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                              uint64_t offset, uint64_t size, uint64_t userBuffer,
                              nZQVELDS100::tStatus& status);
    void writeToDeviceFromUser(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                               uint64_t userBuffer, uint64_t offset, uint64_t size, bool force,
                               nZQVELDS100::tStatus& status);
    void flush(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint64_t offset,
               uint64_t size, bool force, nZQVELDS100::tStatus& status);
    void refresh(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint64_t offset,
                 uint64_t size, nZQVELDS100::tStatus& status);
    // 0 when the lookup failed.
    uint64_t getSize(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                     nZQVELDS100::tStatus& status);

private:
    enum Direction { kToUser, kFromUser };

    // The window a client names; null (and nothing done) when the status already failed.
    DeviceWindow* find(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                       nZQVELDS100::tStatus& status);
    // Lookup, checks, bounce buffer, copy in, the window's operation, copy out, release.
    template <typename Operation>
    void transfer(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint64_t offset,
                  uint64_t size, uint64_t userBuffer, Direction direction,
                  nZQVELDS100::tStatus& status, Operation operation);
};

} // namespace devicewindow

#endif
