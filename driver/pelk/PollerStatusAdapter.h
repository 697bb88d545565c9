// Lets the poller read a value through a getter that takes no status: a const member of an
// object that loads its value (for example an atomic the hardware's handler updates).
#ifndef PELK_POLLERSTATUSADAPTER_H
#define PELK_POLLERSTATUSADAPTER_H

#include "zqveld/quarks/status.h"

namespace pelk {

template <typename tObject, typename tValue> class PollerStatusAdapter {
public:
    using Getter = tValue (tObject::*)() const;

    // Neither the object nor the getter may be null; the object stays its owner's.
    PollerStatusAdapter(const tObject& object, Getter getter) : object_(object), getter_(getter) {}

    // The poller's getter form; the status is left as it is.
    tValue get(nZQVELDS100::tStatus&) const { return (object_.*getter_)(); }

private:
    const tObject& object_;
    Getter getter_;
};

} // namespace pelk

#endif
