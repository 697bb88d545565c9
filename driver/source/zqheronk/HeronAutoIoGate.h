// The guard around one guarded or exclusive method: the operation mutex, an I/O reference, the
// session's validity after resets and, for exclusive methods, the reservation mutex and the
// hardware reservation of another session.
#ifndef ZQHERONK_HERON_AUTO_IO_GATE_H
#define ZQHERONK_HERON_AUTO_IO_GATE_H

#include <stdint.h>

#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/list.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronDevice;

class HeronAutoIoGate {
public:
    static constexpr uint32_t kReservedElsewhere = 0xBFFA9181u;

    // Whatever it refuses is in status; it still holds what it took until it is destroyed.
    HeronAutoIoGate(HeronDevice& device, nZQVELD000::tSession* session, bool exclusive,
                    nZQVELDS100::tStatus& status, nZQVELD000::tMutex& operationMutex,
                    nZQVELD000::tMutex& reservationMutex, nZQVELD000::tList& reservation);
    ~HeronAutoIoGate();
    HeronAutoIoGate(const HeronAutoIoGate&) = delete;
    HeronAutoIoGate& operator=(const HeronAutoIoGate&) = delete;

private:
    nZQVELD000::tMutex& operationMutex_;
    HeronDevice* device_; // set while the guard holds an I/O reference
    nZQVELD000::tSession* session_;
    uint8_t exclusiveHeld_;
    nZQVELD000::tMutex& reservationMutex_;
};

} // namespace zqheronk

#endif
