// What every control of the personality is made of: the generated register map of its component
// over the component's register accessor, registered by name with the device's register-map
// dispatcher; and, for the controls with one settings record, the pending record beside a
// committed copy with the commit that goes from one to the other.
//
// A control changes hardware only through the map's field writes (the generated writeX(value,
// status, force) of a register: the shadow changes, the register is written when it changed or
// was left dirty, strobes drop from the shadow after the write). It commits as follows:
//   - nothing when the status holds an error;
//   - the shortcut: not forced, the committed copy valid and the pending record the same as it
//     (sameSettings, found beside the record's type): no register access at all;
//   - the committed copy becomes invalid, the field writes run in the control's order;
//   - with no error the pending record becomes the committed copy, valid again; after an error it
//     stays invalid, so the next commit cannot take the shortcut.
// Force bypasses only the shortcut: unchanged shadows are still not written.
//
// A control with one record derives from PersonalityControl and commits with
// commitWith(force, writes, status); one that chooses what to program by itself uses
// isUnchanged, begin and finish. A control without a single record (several committed copies)
// derives from PersonalityControlMap alone.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_PERSONALITYCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_PERSONALITYCONTROL_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

// The shortcut's comparison of plain values. A record declares its own sameSettings beside its
// type (found by argument-dependent lookup), comparing the bytes its control's commit compares.
template <typename T> inline bool sameSettings(const T& a, const T& b)
{
    return a == b;
}

// The map name of a per-event control, by its event's instance (0 EventA, 1 EventB,
// 2 ResetEvent); null, which the dispatcher refuses with -240031, for any other instance.
inline const char* eventRegMapName(const char* const (&names)[3], uint8_t instance)
{
    return instance < 3 ? names[instance] : nullptr;
}

template <typename tMap> class PersonalityControlMap {
public:
    PersonalityControlMap(const PersonalityControlMap&) = delete;
    PersonalityControlMap& operator=(const PersonalityControlMap&) = delete;

    // The map under the control's name, with its version strings; a refused add leaves it
    // unregistered with the dispatcher's error. Nothing once the status holds an error.
    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status)
    {
        dispatcher.add(name_, &map_, status);
    }
    // -240024 when the name is not registered. Nothing once the status holds an error.
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status)
    {
        dispatcher.remove(name_, status);
    }

    tMap& getRegMap() { return map_; }
    const char* getRegMapName() const { return name_; }

protected:
    // The map over the component's accessor (not owned): base 0, the whole window accessible,
    // shadows 0 and clean. The name must outlive the control.
    PersonalityControlMap(zqkbo::RegisterAccessor* accessor, const char* name)
        : map_(accessor), name_(name)
    {
    }
    ~PersonalityControlMap() = default;

    tMap map_;

private:
    const char* name_;
};

template <typename tMap, typename tSettings>
class PersonalityControl : public PersonalityControlMap<tMap> {
protected:
    // Pending record and committed copy start all zero; the copy is invalid.
    PersonalityControl(zqkbo::RegisterAccessor* accessor, const char* name)
        : PersonalityControlMap<tMap>(accessor, name), pending_(), committed_(tSettings())
    {
    }
    ~PersonalityControl() = default;

    // Deploy's copy, once the control's own checks (if any) passed.
    void store(const tSettings& settings, nZQVELDS100::tStatus& status)
    {
        if (status.isNotFatal()) {
            committedsettings::copy(pending_, settings);
        }
    }

    // The shortcut's condition.
    bool isUnchanged(bool force) const
    {
        return !force && committed_.isValid() && sameSettings(pending_, committed_.committed());
    }
    // A commit past its shortcut starts: the hardware no longer matches the committed copy.
    void begin() { committed_.invalidate(); }
    // The commit ends: the pending record is what the hardware holds, unless an error occurred.
    void finish(nZQVELDS100::tStatus& status)
    {
        if (status.isNotFatal()) {
            committed_.commit(pending_);
        }
    }

    // The whole commit, with writes(status) doing the control's field writes in its order.
    template <typename tWrites>
    void commitWith(bool force, tWrites&& writes, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal() || isUnchanged(force)) {
            return;
        }
        begin();
        writes(status);
        finish(status);
    }

    tSettings pending_;
    CommittedSettingsWrapper<tSettings> committed_;
};

} // namespace zqheronk

#endif
