/*
 * Builds the command component on the framework's context and owns it until destruction. Until
 * initialize has built one, getCommandControl gives null with an error.
 */
#include "source/zqheronk/wqfpga/subsystemControl/MultiRecordAcquisitionControl.h"

#include "zqveld/quarks/memory.h"

namespace zqheronk {

MultiRecordAcquisitionControl::~MultiRecordAcquisitionControl()
{
    delete command_;
}

void MultiRecordAcquisitionControl::initialize(uint64_t softwareMemoryLimit,
                                               nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    zqkbo::ContextInterface* context = framework_->getMultiRecordAcquisitionContext(status);
    // A null context ends the call without setting an error here.
    if (status.isFatal() || context == nullptr) {
        return;
    }
    zqpardacq::CommandControl* command =
        new (status, 1) zqpardacq::CommandControl(*context, *port_, status, softwareMemoryLimit);
    if (command == nullptr) {
        return;
    }
    // The old component goes only once its replacement exists, so a failed attempt keeps it.
    // Pointers handed out earlier end here.
    delete command_;
    command_ = command;
}

zqpardacq::CommandControl*
MultiRecordAcquisitionControl::getCommandControl(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (command_ == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotPresent);
    }
    return command_;
}

} // namespace zqheronk
