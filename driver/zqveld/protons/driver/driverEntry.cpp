// The object's one entry and its run time; compiled only into the driver object.
#include "tok.h"
#include "zqveld/quarks/cppRunTime.h"
#include "zqveld/quarks/driverCallbacks.h"
#include "zqveld/quarks/status.h"

// Bounds of the static-constructor array, laid around the object's constructors at link time.
// Hidden: they lie in this object, so they are addressed directly, not through a GOT.
extern "C" __attribute__((visibility("hidden")))
const nZQVELD000::tStaticConstructor zqveld_staticConstructorsBegin[];
extern "C" __attribute__((visibility("hidden")))
const nZQVELD000::tStaticConstructor zqveld_staticConstructorsEnd[];

namespace nZQVELD000 {

namespace {

// Zero-initialised without a constructor, so it is usable before the static constructors have run.
tRunTimeState gRunTime{0, nullptr};
void* gDriverDescriptor = nullptr;

} // namespace

void initializeCPPRunTime()
{
    // One more than the entries between the two bounds, to suit the loop in initializeRunTime: 3
    // entries give 4, so the loop starts at entry 2. An empty array gives 1 and runs nothing.
    size_t count =
        static_cast<size_t>(zqveld_staticConstructorsEnd - zqveld_staticConstructorsBegin) + 1;
    initializeRunTime(gRunTime, zqveld_staticConstructorsBegin, count);
}

void finalizeCPPRunTime()
{
    finalizeRunTime(gRunTime);
}

void* driverDescriptor()
{
    return gDriverDescriptor;
}

void setDriverDescriptor(void* descriptor)
{
    gDriverDescriptor = descriptor;
}

// The list that finalizeCPPRunTime empties; exits registered on it run at that point.
tExitNode** objectExitList()
{
    return &gRunTime.exitList;
}

} // namespace nZQVELD000

extern "C" int32_t nZQVELD200_driverEntry(void* descriptor)
{
    using namespace nZQVELD000;
    // Comes first, so that static objects exist before TOK can call into the driver.
    initializeCPPRunTime();

    auto* table = static_cast<nZQTOK_tDriverDescriptor*>(descriptor);
    table->name = kComponentName;
    table->callbacks[kTOKCallbackOpen] = reinterpret_cast<void*>(&driverOpen);
    table->callbacks[kTOKCallbackClose] = reinterpret_cast<void*>(&driverClose);
    table->callbacks[kTOKCallbackRead] = reinterpret_cast<void*>(&driverRead);
    table->callbacks[kTOKCallbackWrite] = reinterpret_cast<void*>(&driverWrite);
    table->callbacks[kTOKCallbackIOControl] = reinterpret_cast<void*>(&driverIOControl);
    table->callbacks[kTOKCallbackUnload] = reinterpret_cast<void*>(&zqheronk::driverUnload);
    table->callbacks[kTOKCallbackAddDevice] = reinterpret_cast<void*>(&zqheronk::deviceAdd);
    table->callbacks[kTOKCallbackRemoveDevice] = reinterpret_cast<void*>(&driverRemoveDevice);
    table->callbacks[kTOKCallbackMapMemory] = reinterpret_cast<void*>(&driverMapMemory);
    table->callbacks[kTOKCallbackUnmapMemory] = reinterpret_cast<void*>(&driverUnmapMemory);
    table->callbacks[kTOKCallbackDeleteDevice] = reinterpret_cast<void*>(&driverDeleteDevice);
    // Stored before registration, so callbacks that TOK makes from then on find the descriptor
    // through driverDescriptor.
    setDriverDescriptor(descriptor);

    // The name and callbacks must be in place by now, since this call hands the table to TOK.
    int32_t result = nZQTOK200_registerDriver(descriptor);
    // A negative result means failure; the constructors are then undone by running the exit list.
    // On success the run time stays up.
    if (result < 0) {
        finalizeCPPRunTime();
    }
    return result;
}
