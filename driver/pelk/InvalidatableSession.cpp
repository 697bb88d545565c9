/*
 * Records a session's stored code in the status when the session is invalid.
 */
#include "pelk/InvalidatableSession.h"

namespace pelk {

void InvalidatableSession::checkValid(nZQVELDS100::tStatus& status) const
{
    if (!isValid()) {
        ZQ_SET_CODE(status, static_cast<int32_t>(code_));
    }
}

} // namespace pelk
