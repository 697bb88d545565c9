// Registering a primitive's register maps by name with the register-map dispatcher, and taking
// them out again so that no name is left to a map about to be destroyed.
#ifndef ZQHERONK_HERONPRIMITIVES_REGMAPREGISTRATION_H
#define ZQHERONK_HERONPRIMITIVES_REGMAPREGISTRATION_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

struct NamedRegMap {
    const char* name;
    bexki::tRegMap* map;
};

// In order; nothing once the status holds an error.
template <uint64_t N>
void registerRegMaps(bexki::BEXDispatcher& dispatcher, const NamedRegMap (&maps)[N],
                     nZQVELDS100::tStatus& status)
{
    for (const NamedRegMap& entry : maps) {
        dispatcher.add(entry.name, entry.map, status);
    }
}

// Every removal runs, whatever the status holds, on a status of its own merged into it (a name
// that is not registered gives -240024).
template <uint64_t N>
void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, const char* const (&names)[N],
                       nZQVELDS100::tStatus& status)
{
    for (const char* name : names) {
        nZQVELDS100::tStatus own;
        dispatcher.remove(name, own);
        nZQVELDS100::tStatus::merge(status, own);
    }
}

} // namespace zqheronk

#endif
