#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/trace.h"

namespace nZQVELD000 {

namespace {
// Statically initialised; only its destructor is registered at load.
tConsoleTraceDestination gConsoleDestination;
} // namespace

tConsoleTraceDestination& consoleTraceDestination()
{
    return gConsoleDestination;
}

void tConsoleTraceDestination::printLine(const char* line)
{
    zqxdbg_printf("%s", line);
}

} // namespace nZQVELD000
