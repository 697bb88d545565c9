// The FPGA personality loaded in the module's FPGA: it checks the personality's status word,
// builds the register port and the subsystem map over it, and one control for each known
// subsystem the personality has. It is the device methods' only way to those controls, by a
// forwarding operation or a getter; the device-wide commit commits it last.
//
// A personality whose status word is bad on the first reading is refused. One whose register port
// fails, or whose status word is bad only on the second reading, stays bare (no controls); one
// whose directory or a component's version check fails keeps only its subsystem map. Neither is
// reported: getters then report -52006 and forwarders do nothing.
#ifndef ZQHERONK_WQFPGA_HERONWQFPGA_H
#define ZQHERONK_WQFPGA_HERONWQFPGA_H

#include <stdint.h>

#include "bexki/bexDispatcher.h"
#include "source/zqheronk/heronPrimitives/SettlingTimer.h"
#include "source/zqheronk/wqfpga/InstructionFramework.h"
#include "source/zqheronk/wqfpga/subsystemControl/MultiRecordAcquisitionControl.h"
#include "zqregport/PCIRegisterAccessor.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronWQFpga {
public:
    static constexpr char kSourceFile[] = "zqheronk/wqfpga/HeronWQFpga";
    static constexpr uint64_t kMultiRecordAcquisitionLine = 406;
    static constexpr uint64_t kSyncEngineLine = 421;
    static constexpr uint64_t kTriggerEngineLine = 436;
    static constexpr uint64_t kRoutingResourcesLine = 451;
    static constexpr uint64_t kFiltersControlLine = 466;

    // The register-port window's length, and where the status word sits in the FPGA window.
    static constexpr uint64_t kRegisterPortWindowSize = 4096;
    static constexpr uint64_t kStatusWordOffset = 0x5FFF8;

    // The status-word checks, in the order they are made (the first error stays).
    static constexpr char kStatusWordSourceFile[] = "atomickfpddk/shared/Common";
    static constexpr int64_t kStatusWordAllOnes = -63036;
    static constexpr int64_t kStatusWordBit6 = -61083;
    static constexpr int64_t kStatusWordBit4 = -61046;
    static constexpr int64_t kStatusWordBit7 = -61216;

    // The register port's window address (BAR 0 + 0x82000) and the word that holds the FPGA
    // window's kernel address (read anew on every use; not owned). Nothing is touched.
    HeronWQFpga(uint64_t registerPortAddress, const uint64_t& fpgaWindow);
    // Destroys the owned members, last first; registers no map out.
    ~HeronWQFpga();
    HeronWQFpga(const HeronWQFpga&) = delete;
    HeronWQFpga& operator=(const HeronWQFpga&) = delete;

    // Builds the port, the subsystem map and the controls. An error left in the status means the
    // caller discards the object.
    void initialize(SettlingTimer& settlingTimer, nZQVELDS100::tStatus& status);

    // Every present control's maps, in a fixed order.
    void registerRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);
    // The same order; every control's removal runs on a status of its own merged into the
    // caller's, so no name is left to a map about to be destroyed.
    void unregisterRegMaps(bexki::BEXDispatcher& dispatcher, nZQVELDS100::tStatus& status);

    // The last step of the device-wide commit: the present controls in the fixed commit order.
    void commit(bool force, SettlingTimer& settlingTimer, bool adcFlagChanged,
                nZQVELDS100::tStatus& status);

    // -52006 with this file's line when the control is absent.
    MultiRecordAcquisitionControl* getMultiRecordAcquisition(nZQVELDS100::tStatus& status) const;

    // Forwarders: nothing (and nothing reported) when the control is absent.
    void resetDatapath(nZQVELDS100::tStatus& status);

    // Builds the multi-record acquisition control once, when the directory reports it.
    void initializeMultiRecordAcquisition(uint64_t softwareMemoryLimit,
                                          nZQVELDS100::tStatus& status);

    // What was built (null while absent).
    zqregport::RegisterPort* getRegisterPort() const { return registerPort_; }
    InstructionFramework* getInstructionFramework() const { return framework_; }

private:
    // The four checks of the status word, all made, on the given status.
    void checkStatusWord(nZQVELDS100::tStatus& status) const;
    bool buildRegisterPort(nZQVELDS100::tStatus& status);

    zqregport::PCIRegisterAccessor registerPortWindow_;
    const uint64_t& fpgaWindow_; // not owned
    zqregport::RegisterPort* registerPort_ = nullptr;
    InstructionFramework* framework_ = nullptr;
    MultiRecordAcquisitionControl* multiRecordAcquisition_ = nullptr;
};

} // namespace zqheronk

#endif
