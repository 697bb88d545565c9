// The driver's sources without the object's entry: no descriptor was ever registered, so the add
// callback registers its interfaces without one.
#include "zqveld/quarks/driverCallbacks.h"

namespace nZQVELD000 {

void* driverDescriptor()
{
    return nullptr;
}

} // namespace nZQVELD000
