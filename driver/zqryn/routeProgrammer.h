// How the routing kit reaches the hardware: one call per programming pair of an edge.
#ifndef ZQRYN_ROUTEPROGRAMMER_H
#define ZQRYN_ROUTEPROGRAMMER_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqryn {

class RouteProgrammerInterface {
public:
    virtual ~RouteProgrammerInterface() = default;
    // Brackets the writes of one operation: begin before its first pair, end after its last.
    virtual void begin(nZQVELDS100::tStatus& status) = 0;
    // kind: the destination terminal's programmer kind; destination and value: the pair.
    virtual void program(uint32_t kind, uint32_t destination, uint32_t value,
                         nZQVELDS100::tStatus& status) = 0;
    virtual void end(nZQVELDS100::tStatus& status) = 0;
};

} // namespace zqryn

#endif
