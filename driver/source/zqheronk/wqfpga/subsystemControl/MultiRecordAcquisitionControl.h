// The holder of the personality's multi-record acquisition component: made on the first
// initialise of multi-record acquisition, it builds the command component once against the
// component's context and hands it out; the device methods call the component directly.
#ifndef ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_MULTIRECORDACQUISITIONCONTROL_H
#define ZQHERONK_WQFPGA_SUBSYSTEMCONTROL_MULTIRECORDACQUISITIONCONTROL_H

#include <stdint.h>

#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "zqpardacq/CommandControl.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class MultiRecordAcquisitionControl {
public:
    // Neither is owned.
    MultiRecordAcquisitionControl(zqregport::RegisterPort* port, InstructionFramework* framework)
        : port_(port), framework_(framework)
    {
    }
    ~MultiRecordAcquisitionControl();
    MultiRecordAcquisitionControl(const MultiRecordAcquisitionControl&) = delete;
    MultiRecordAcquisitionControl& operator=(const MultiRecordAcquisitionControl&) = delete;

    // Builds the command component once the component passed its version check. The component
    // is kept also when its own checks failed: its operations then refuse to run on unusable
    // capabilities.
    void initialize(uint64_t softwareMemoryLimit, nZQVELDS100::tStatus& status);
    // -52006 while there is no command component.
    zqpardacq::CommandControl* getCommandControl(nZQVELDS100::tStatus& status) const;

private:
    zqregport::RegisterPort* port_;                // not owned
    InstructionFramework* framework_;              // not owned
    zqpardacq::CommandControl* command_ = nullptr; // owned
};

} // namespace zqheronk

#endif
