// The personality's time-to-digital measurement component: start, clear and stop a measurement,
// wait for it to finish and read its results, and the component's information block.
#ifndef ZQLQMR_COMMANDCONTROL_H
#define ZQLQMR_COMMANDCONTROL_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/fixedPoint.h"
#include "zqveld/quarks/status.h"

namespace zqlqmr {

class CommandControl {
public:
    static constexpr uint16_t kUid = 108;
    static constexpr uint32_t kInfoSize = 48;
    static constexpr uint32_t kInfoVersion = 1;
    static constexpr int32_t kTimeoutMs = 1000;

    // Checks the component (UID and version) and reads its capabilities into the information
    // block. Neither the context nor the port is owned.
    CommandControl(zqkbo::ContextInterface& context, zqregport::RegisterPort& port,
                   nZQVELDS100::tStatus& status);
    virtual ~CommandControl() = default;
    CommandControl(const CommandControl&) = delete;
    CommandControl& operator=(const CommandControl&) = delete;

    virtual void start(nZQVELDS100::tStatus& status);
    virtual void clear(nZQVELDS100::tStatus& status);
    // Polls for a finished measurement for at most timeoutMs (0 still reads once), pausing
    // between the reads in waits a signal ends (-52025), then reads the two results in the
    // result format and the raw third one.
    virtual void waitForMeasurement(int32_t timeoutMs, nZQVELD000::FixedPointValue& first,
                                    nZQVELD000::FixedPointValue& second, uint64_t& third,
                                    nZQVELDS100::tStatus& status);
    virtual void stop(nZQVELDS100::tStatus& status);
    // The caller's block must say version 1 and size 48; the block is then copied into it.
    virtual void getInfo(uint32_t* block, nZQVELDS100::tStatus& status);

    bool readMeasurementDone(nZQVELDS100::tStatus& status);
    const nZQVELD000::FixedPointFormat& resultFormat() const { return format_; }

private:
    uint64_t read(uint64_t index, nZQVELDS100::tStatus& status);
    void write(uint64_t index, uint64_t value, nZQVELDS100::tStatus& status);
    void pulse(uint64_t index, nZQVELDS100::tStatus& status);

    zqkbo::ContextInterface& context_;
    zqregport::RegisterPort& port_;
    nZQVELD000::FixedPointFormat format_{0, 36, 7};
    uint32_t info_[kInfoSize / 4] = {};
};

} // namespace zqlqmr

#endif
