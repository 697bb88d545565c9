/*
 * Unregisters the driver, clears the stored descriptor, and shuts the C++ run time down last.
 */
#include "tok.h"
#include "zqveld/quarks/cppRunTime.h"
#include "zqveld/quarks/driverCallbacks.h"

namespace zqheronk {

void driverUnload(void* descriptor)
{
    nZQTOK200_unregisterDriver(descriptor);
    nZQVELD000::setDriverDescriptor(nullptr);
    nZQVELD000::finalizeCPPRunTime();
}

} // namespace zqheronk
