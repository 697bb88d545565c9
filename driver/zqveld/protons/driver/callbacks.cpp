#include "zqveld/quarks/driverCallbacks.h"

#include "zqveld/quarks/status.h"

// Until devices exist, every file and device request is answered as not supported.
namespace nZQVELD000 {

namespace {
int32_t notSupported()
{
    return nZQVELDS100::toTOKCode(kStatusNotSupported);
}
} // namespace

int32_t driverOpen(uint64_t, void**)
{
    return notSupported();
}

void driverClose(void*) {}

int32_t driverRead(void*, uint64_t, uint64_t, uint64_t, uint64_t* transferred)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    return notSupported();
}

int32_t driverWrite(void*, uint64_t, uint64_t, uint64_t, uint64_t* transferred)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    return notSupported();
}

int32_t driverIOControl(void*, uint32_t, uint64_t)
{
    return notSupported();
}

void driverRemoveDevice(void*) {}

int32_t driverMapMemory(void*, uint64_t, void*, uint32_t*, void**)
{
    return notSupported();
}

void driverUnmapMemory(void*) {}

void driverDeleteDevice(void*) {}

} // namespace nZQVELD000
