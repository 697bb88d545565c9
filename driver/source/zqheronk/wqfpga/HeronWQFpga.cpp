#include "source/zqheronk/wqfpga/HeronWQFpga.h"

#include "tok.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

void notPresent(tStatus& status, uint64_t line)
{
    status.setCode(nZQVELD000::kStatusNotPresent, nZQVELD000::kComponentName,
                   HeronWQFpga::kSourceFile, line);
}

// The control when present; -52006 at the getter's line otherwise.
template <typename T> T* presentOr(T* control, uint64_t line, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (control == nullptr) {
        notPresent(status, line);
    }
    return control;
}

template <typename T> void destroy(T*& object)
{
    delete object;
    object = nullptr;
}

// A new object takes the slot; the earlier one goes only once the new one exists.
template <typename T> void replace(T*& slot, T* object)
{
    if (object == nullptr) {
        return;
    }
    delete slot;
    slot = object;
}

} // namespace

constexpr char HeronWQFpga::kSourceFile[];
constexpr char HeronWQFpga::kStatusWordSourceFile[];

HeronWQFpga::HeronWQFpga(uint64_t registerPortAddress, const uint64_t& fpgaWindow)
    : registerPortWindow_(registerPortAddress, kRegisterPortWindowSize), fpgaWindow_(fpgaWindow)
{
}

HeronWQFpga::~HeronWQFpga()
{
    destroy(multiRecordAcquisition_);
    destroy(framework_);
    destroy(registerPort_);
}

void HeronWQFpga::checkStatusWord(tStatus& status) const
{
    uint32_t word = nZQTOK100_memoryRead32(
        reinterpret_cast<const volatile void*>(fpgaWindow_ + kStatusWordOffset));
    auto check = [&](bool failed, int64_t code, uint64_t line) {
        if (failed) {
            status.setCode(code, nZQVELD000::kComponentName, kStatusWordSourceFile, line);
        }
    };
    check(word == 0xFFFFFFFFu, kStatusWordAllOnes, 285);
    check((word & (1u << 6)) != 0, kStatusWordBit6, 287);
    check((word & (1u << 4)) != 0, kStatusWordBit4, 289);
    check((word & (1u << 7)) != 0, kStatusWordBit7, 291);
}

// A port whose own checks fail, or a status word that went bad meanwhile, leaves no port; only
// an allocation failure is the caller's.
bool HeronWQFpga::buildRegisterPort(tStatus& status)
{
    tStatus portStatus;
    auto* port = new (status, 1) zqregport::RegisterPort(registerPortWindow_, portStatus);
    if (port == nullptr) {
        return false;
    }
    replace(registerPort_, port);
    tStatus secondReading;
    checkStatusWord(secondReading);
    if (portStatus.isFatal() || secondReading.isFatal()) {
        destroy(registerPort_);
        return false;
    }
    return true;
}

void HeronWQFpga::initialize(SettlingTimer& settlingTimer, tStatus& status)
{
    (void)settlingTimer;
    if (status.isFatal()) {
        return;
    }
    checkStatusWord(status);
    if (status.isFatal() || !buildRegisterPort(status)) {
        return;
    }
    replace(framework_, new (status, 1) InstructionFramework(registerPort_));
    if (status.isFatal()) {
        return;
    }
    tStatus frameworkStatus;
    framework_->initialize(frameworkStatus);
    if (frameworkStatus.isFatal()) {
        return;
    }
}

void HeronWQFpga::registerRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    (void)dispatcher;
    if (status.isFatal()) {
        return;
    }
}

void HeronWQFpga::unregisterRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    (void)dispatcher;
    (void)status;
}

void HeronWQFpga::commit(bool force, SettlingTimer& settlingTimer, bool adcFlagChanged,
                         tStatus& status)
{
    (void)force;
    (void)settlingTimer;
    (void)adcFlagChanged;
    if (status.isFatal()) {
        return;
    }
}

MultiRecordAcquisitionControl* HeronWQFpga::getMultiRecordAcquisition(tStatus& status) const
{
    return presentOr(multiRecordAcquisition_, kMultiRecordAcquisitionLine, status);
}

void HeronWQFpga::resetDatapath(tStatus& status)
{
    (void)status;
}

void HeronWQFpga::initializeMultiRecordAcquisition(uint64_t softwareMemoryLimit, tStatus& status)
{
    if (status.isFatal() || multiRecordAcquisition_ != nullptr || framework_ == nullptr ||
        !framework_->hasMultiRecordAcquisition()) {
        return;
    }
    multiRecordAcquisition_ =
        new (status, 1) MultiRecordAcquisitionControl(registerPort_, framework_);
    if (multiRecordAcquisition_ != nullptr) {
        multiRecordAcquisition_->initialize(softwareMemoryLimit, status);
    }
}

} // namespace zqheronk
