// The per-device registry through which user space reaches register maps by name: each
// operation copies the map's name from user space, finds the map (with the version check of its
// registration), holds the registration's lock around the map's operation and returns.
#ifndef BEXKI_BEXDISPATCHER_H
#define BEXKI_BEXDISPATCHER_H

#include <stdint.h>

#include "heronRegMaps/mechanism/dynamicAccessInterface.h"
#include "zqRegiTools/dispatcher.h"
#include "zqveld/quarks/status.h"

namespace bexki {

using tRegMap = bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>;

class BEXDispatcher : public zqregitools::Dispatcher<tRegMap> {
public:
    using EventDescriptor = const nZQVELD000::tEventDescriptor&;

    // Index of the Ex forms: the map receives its low 24 bits; anything above is refused.
    static constexpr uint64_t kMaxIndex = 0xFFFFFF;
    // Fields a register-format query reports at most.
    static constexpr uint32_t kMaxFormatFields = 64;

    BEXDispatcher() {}

    // The plain forms pass index 0 and carry 32-bit values (zero-extended into the map); force
    // is set when its low 8 bits are not 0.
    uint32_t get(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                 nZQVELDS100::tStatus& status);
    uint64_t getEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                   uint64_t index, nZQVELDS100::tStatus& status);
    void set(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
             uint32_t value, nZQVELDS100::tStatus& status);
    void setEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
               uint64_t index, uint64_t value, nZQVELDS100::tStatus& status);
    uint32_t read(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                  nZQVELDS100::tStatus& status);
    uint64_t readEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                    uint64_t index, nZQVELDS100::tStatus& status);
    void write(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
               uint32_t value, uint32_t force, nZQVELDS100::tStatus& status);
    void writeEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                 uint64_t index, uint64_t value, uint32_t force, nZQVELDS100::tStatus& status);
    void flushRegister(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                       uint32_t force, nZQVELDS100::tStatus& status);
    void flushRegisterEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                         uint64_t index, uint32_t force, nZQVELDS100::tStatus& status);
    void refreshRegister(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                         nZQVELDS100::tStatus& status);
    void refreshRegisterEx(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t id,
                           uint64_t index, nZQVELDS100::tStatus& status);
    void flushRegMap(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint32_t force,
                     nZQVELDS100::tStatus& status);

    // The fields of one view: count is, on entry, how many entries the caller's arrays hold (at
    // most 64 are used) and, on return, the number of fields. One type byte per field goes to
    // types, one u64 mask per field to masks; nothing is copied on an error.
    void getRegisterFormat(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                           uint32_t viewId, uint32_t& count, uint64_t types, uint64_t masks,
                           nZQVELDS100::tStatus& status);

    // The registration lists, copied to user space (no registration lock is taken); the names
    // come from the registry's getRegistrationNames.
    using zqregitools::Dispatcher<tRegMap>::getRegistrationList;
    // The tab-separated names without a terminator; nothing is copied when there is no map.
    void getRegistrationList(EventDescriptor caller, uint64_t buffer, nZQVELDS100::tStatus& status);

private:
    template <typename Operation>
    void withMap(EventDescriptor caller, uint64_t name, uint64_t nameLength, uint64_t index,
                 nZQVELDS100::tStatus& status, Operation operation);
};

} // namespace bexki

#endif
