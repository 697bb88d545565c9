// One trigger event's controls: its own data trigger configuration and the trigger types the
// event has in the personality, each in its slot.
#ifndef ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_DATATRIGGEREVENTCONTROL_H
#define ZQHERONK_WQFPGA_TRIGGERPRIMITIVES_DATATRIGGEREVENTCONTROL_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class TriggerEventAccessors;
class DataTriggerConfigControl;
class EdgeTriggerControl;
class AnalogComparatorControl;
class WindowTriggerControl;
class PulseWidthTriggerControl;
class TimeQualifyTriggerControl;
class LevelTriggerControl;

class DataTriggerEventControl {
public:
    static constexpr char kSourceFile[] =
        "zqheronk/wqfpga/triggerPrimitives/DataTriggerEventControl";
    static constexpr uint64_t kNoDataTriggerConfigLine = 192;
    static constexpr uint64_t kNoEdgeLine = 207;
    static constexpr uint64_t kNoAnalogComparatorLine = 222;
    static constexpr uint64_t kNoWindowLine = 237;
    static constexpr uint64_t kNoPulseWidthLine = 252;
    static constexpr uint64_t kNoTimeQualifyLine = 267;
    static constexpr uint64_t kNoLevelLine = 282;

    // A control for every component the group has, each with the event's instance; nothing on
    // an incoming error. The group is not kept.
    DataTriggerEventControl(const TriggerEventAccessors& group, nZQVELDS100::tStatus& status);
    // Level first, data trigger configuration last; no control writes the hardware.
    ~DataTriggerEventControl();
    DataTriggerEventControl(const DataTriggerEventControl&) = delete;
    DataTriggerEventControl& operator=(const DataTriggerEventControl&) = delete;

    // Each present control in slot order; nothing once the status holds an error.
    void commit(bool force, nZQVELDS100::tStatus& status);
    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    // The control, or none: with -52006 when the event does not have it, silently once the
    // status holds an error.
    DataTriggerConfigControl* getDataTriggerConfigControl(nZQVELDS100::tStatus& status) const;
    EdgeTriggerControl* getEdgeTriggerControl(nZQVELDS100::tStatus& status) const;
    AnalogComparatorControl* getAnalogComparatorControl(nZQVELDS100::tStatus& status) const;
    WindowTriggerControl* getWindowTriggerControl(nZQVELDS100::tStatus& status) const;
    PulseWidthTriggerControl* getPulseWidthTriggerControl(nZQVELDS100::tStatus& status) const;
    TimeQualifyTriggerControl* getTimeQualifyTriggerControl(nZQVELDS100::tStatus& status) const;
    LevelTriggerControl* getLevelTriggerControl(nZQVELDS100::tStatus& status) const;

    bool hasDataTriggerConfigControl() const { return dataTriggerConfig_ != nullptr; }
    bool hasEdgeTriggerControl() const { return edge_ != nullptr; }
    bool hasAnalogComparatorControl() const { return analogComparator_ != nullptr; }
    bool hasWindowTriggerControl() const { return window_ != nullptr; }
    bool hasPulseWidthTriggerControl() const { return pulseWidth_ != nullptr; }
    bool hasTimeQualifyTriggerControl() const { return timeQualify_ != nullptr; }
    bool hasLevelTriggerControl() const { return level_ != nullptr; }

private:
    // Calls the operation on each present control, in slot order.
    template <typename tOperation> void forEachControl(tOperation operation);

    // Slots 0 to 6, all owned.
    DataTriggerConfigControl* dataTriggerConfig_ = nullptr;
    EdgeTriggerControl* edge_ = nullptr;
    AnalogComparatorControl* analogComparator_ = nullptr;
    WindowTriggerControl* window_ = nullptr;
    PulseWidthTriggerControl* pulseWidth_ = nullptr;
    TimeQualifyTriggerControl* timeQualify_ = nullptr;
    LevelTriggerControl* level_ = nullptr;
};

} // namespace zqheronk

#endif
