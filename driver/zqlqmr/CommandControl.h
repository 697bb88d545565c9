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

// What the software knows of the component it drives (16 bytes): the record's size, the
// component's UID and the software interface version pair it is checked against.
struct LQMRTraits_common {
    uint32_t size;
    uint32_t uid;
    uint32_t softwareVersion;
    uint32_t softwareOldestCompatibleVersion;
};
static_assert(sizeof(LQMRTraits_common) == 16, "traits record");

class CommandControl {
public:
    // The measurement-done register (index 2) of the owning component.
    class tMeasurementDone {
    public:
        explicit tMeasurementDone(CommandControl* owner) : owner_(owner) {}
        // Register 2; 0 when the status holds an error.
        uint64_t readMeasurementDone(nZQVELDS100::tStatus& status);

    private:
        CommandControl* owner_;
    };

    static constexpr uint16_t kUid = 108;
    static constexpr uint32_t kInfoSize = 48;
    static constexpr uint32_t kInfoVersion = 1;
    static constexpr int32_t kTimeoutMs = 1000;
    // The interface version pair the component is checked against.
    static constexpr uint16_t kSoftwareVersion = 1;
    static constexpr uint16_t kSoftwareOldest = 0;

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

    const nZQVELD000::FixedPointFormat& resultFormat() const { return format_; }
    tMeasurementDone& measurementDone() { return measurementDone_; }

    // Copies the traits record into a buffer of at least its 16 bytes (-52005 otherwise).
    static void getTraits(void* buffer, uint64_t size, nZQVELDS100::tStatus& status);
    static uint16_t getUid() { return kUid; }

    // A register by its index through the context and the port, 1000 ms, writes acknowledged;
    // a read whose port access does not happen gives 0.
    uint64_t read(uint64_t index, nZQVELDS100::tStatus& status);
    void write(uint64_t index, uint64_t value, nZQVELDS100::tStatus& status);
    // The same, returning at once (a read with 0) when the status already holds an error.
    uint64_t readIfNoError(uint64_t index, nZQVELDS100::tStatus& status);
    void writeIfNoError(uint64_t index, uint64_t value, nZQVELDS100::tStatus& status);

private:
    void pulse(uint64_t index, nZQVELDS100::tStatus& status);

    zqkbo::ContextInterface& context_;
    zqregport::RegisterPort& port_;
    nZQVELD000::FixedPointFormat format_{0, 36, 7};
    tMeasurementDone measurementDone_{this};
    uint32_t info_[kInfoSize / 4] = {};
};

} // namespace zqlqmr

#endif
