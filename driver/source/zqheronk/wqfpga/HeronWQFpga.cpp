/*
 * Brings the FPGA personality up in stages, then passes the device's calls on to the controls that
 * came out of it. The stages are status word, register port, instruction framework, controls and
 * trigger routing; each uses what the earlier ones left in the members, so teardown runs
 * backwards. The caller's status takes a bad first status word, failed allocations and errors from
 * the control constructors that receive it, while local statuses absorb failures that merely cost
 * a part. Later operations test for an absent control, so a partly built object can still be
 * called.
 */
#include "source/zqheronk/wqfpga/HeronWQFpga.h"

#include "atomickfpddk/kernel/session/Session.h"
#include "source/zqheronk/wqfpga/OptionalControl.h"
#include "tok.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

// The kit's block replacement, as the routing resources' allocation function.
void* resizeRoutingBlock(void* oldBlock, uint64_t newSize, void*)
{
    return zqkfp::reallocateBlock(oldBlock, newSize);
}

template <typename T> void destroy(T*& object)
{
    // Deleting null does nothing, so absent members need no check. Clearing the pointer afterwards
    // makes the member read as absent to the getters and forwarders.
    delete object;
    object = nullptr;
}

// A new object takes the slot; the earlier one goes only once the new one exists.
template <typename T> void replace(T*& slot, T* object)
{
    // The allocation has already put its error in the status; keeping the earlier object leaves
    // the slot valid until the caller checks.
    if (object == nullptr) {
        return;
    }
    delete slot;
    slot = object;
}

} // namespace

// Before C++17 these definitions are needed because the arrays are passed as pointers.
constexpr char HeronWQFpga::kSourceFile[];
constexpr char HeronWQFpga::kStatusWordSourceFile[];

// The window word is kept by reference, so it must outlive this object.
HeronWQFpga::HeronWQFpga(uint64_t registerPortAddress, const uint64_t& fpgaWindow)
    : registerPortWindow_(registerPortAddress, kRegisterPortWindowSize), fpgaWindow_(fpgaWindow)
{
}

HeronWQFpga::~HeronWQFpga()
{
    // The routing resources refer to the route programmer, and the controls were built from the
    // framework's accessors, so users go before what they use and the register port goes last.
    destroy(routingResources_);
    destroy(routeProgrammer_);
    destroy(triggerEngine_);
    destroy(equalization_);
    destroy(filters_);
    destroy(calFpga_);
    destroy(syncEngine_);
    destroy(multiRecordAcquisition_);
    destroy(fetchChannelSelect_);
    destroy(decimation_);
    destroy(datapath_);
    destroy(framework_);
    destroy(registerPort_);
}

void HeronWQFpga::checkStatusWord(tStatus& status) const
{
    uint32_t word = nZQTOK100_memoryRead32(
        reinterpret_cast<const volatile void*>(fpgaWindow_ + kStatusWordOffset));
    // The file name and line recorded with an error are the fixed ones given here, not this
    // function's own position.
    auto check = [&](bool failed, int64_t code, uint64_t line) {
        if (failed) {
            status.setCode(code, nZQVELD000::kComponentName, kStatusWordSourceFile, line);
        }
    };
    // All ones also sets bits 4, 6 and 7, so this check has to come first for its own code to
    // stay. A word of 0x50 has bits 4 and 6 set and reports -61083, as bit 6 is tested before bit
    // 4.
    check(word == 0xFFFFFFFFu, kStatusWordAllOnes, 285);
    check((word & (1u << 6)) != 0, kStatusWordBit6, 287);
    check((word & (1u << 4)) != 0, kStatusWordBit4, 289);
    check((word & (1u << 7)) != 0, kStatusWordBit7, 291);
}

// A port whose own checks fail, or a status word that went bad meanwhile, leaves no port; only
// an allocation failure is the caller's.
bool HeronWQFpga::buildRegisterPort(tStatus& status)
{
    // Errors of the port itself stay in this local status. The function can therefore return false
    // with no error in the caller's status, and initialize then ends quietly without a framework
    // or controls.
    tStatus portStatus;
    auto* port = new (status, 1) zqregport::RegisterPort(registerPortWindow_, portStatus);
    if (port == nullptr) {
        return false;
    }
    // The port takes its slot before its status is judged; the test below removes it again if
    // needed.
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
    // A failure here keeps the framework object, so its subsystem map stays reachable, but no
    // control is built.
    tStatus frameworkStatus;
    framework_->initialize(frameworkStatus);
    if (frameworkStatus.isFatal()) {
        return;
    }
    if (buildControls(settlingTimer, status)) {
        buildRouting(status);
    }
}

bool HeronWQFpga::buildControls(SettlingTimer& settlingTimer, tStatus& status)
{
    InstructionFramework& framework = *framework_;
    if (framework.hasDatapath()) {
        replace(datapath_, new (status, 1) DatapathControl(framework.getDatapathAccessor()));
    }
    if (framework.hasDecimation()) {
        replace(decimation_, new (status, 1) DecimationControl(framework.getDecimationAccessor()));
    }
    if (framework.hasFetchChannelSelect()) {
        replace(fetchChannelSelect_, new (status, 1) FetchChannelSelectControl(
                                         framework.getFetchChannelSelectAccessor()));
    }
    // One check covers the three allocations above: these constructors take no status, and replace
    // ignores a null object.
    if (status.isFatal()) {
        return false;
    }

    // The sync engine's own failures only drop it.
    replace(syncEngine_, new (status, 1) SyncEngine(registerPort_, framework_));
    // Has to precede the call below: after a failed allocation syncEngine_ may still be null.
    if (status.isFatal()) {
        return false;
    }
    tStatus syncStatus;
    syncEngine_->initialize(syncStatus);
    if (syncStatus.isFatal()) {
        destroy(syncEngine_);
    }

    if (framework.hasCalFpga()) {
        // This constructor gets the caller's status, so unlike an engine's failure, an error in it
        // ends the bring-up. The control is in its slot by then and is freed by the destructor.
        replace(calFpga_, new (status, 1) CalFpgaControl(framework.getCalFpgaAccessor(), status));
        if (status.isFatal()) {
            return false;
        }
    }
    if (framework.hasFilters()) {
        replace(filters_, new (status, 1) FiltersControl(framework.getFiltersAccessor(),
                                                         settlingTimer, status));
        if (status.isFatal()) {
            return false;
        }
    }
    if (framework.hasEqualization()) {
        replace(equalization_,
                new (status, 1) EqualizationControl(framework.getEqualizationAccessor(), status));
        if (status.isFatal()) {
            return false;
        }
    }

    // As the sync engine: its own failures only drop it.
    replace(triggerEngine_, new (status, 1) TriggerEngine(framework_));
    if (status.isFatal()) {
        return false;
    }
    tStatus triggerStatus;
    triggerEngine_->initialize(triggerStatus);
    if (triggerStatus.isFatal()) {
        destroy(triggerEngine_);
    }
    // Also reached when an engine was dropped, so routing is still built without it.
    return true;
}

void HeronWQFpga::buildRouting(tStatus& status)
{
    InstructionFramework& framework = *framework_;
    // The route programmer takes both hosts, so with only one of them there is no routing at all,
    // and getRoutingResources reports the absence.
    if (!framework.hasPxiTriggerRoutingHost() || !framework.hasFpgaTriggerRoutingHost()) {
        return;
    }
    replace(routeProgrammer_,
            new (status, 1) HeronRouteProgrammer(framework.getPxiTriggerRoutingHost(status),
                                                 framework.getFpgaTriggerRoutingHost(status)));
    // Covers the allocation and both host getters, and keeps the dereference below from meeting a
    // null programmer.
    if (status.isFatal()) {
        return;
    }
    replace(routingResources_,
            new (status, 1) heronTriggerRouting_3a::RoutingResources(
                *routeProgrammer_, status, &resizeRoutingBlock, nullptr, nullptr));
}

void HeronWQFpga::registerRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    // A generic lambda, since the controls share no base type here, only the method's name. The
    // sync engine and the multi-record acquisition control are not in the list.
    auto add = [&](auto* control) {
        if (control != nullptr) {
            control->registerRegMaps(dispatcher, status);
        }
    };
    add(datapath_);
    add(decimation_);
    add(fetchChannelSelect_);
    add(calFpga_);
    add(filters_);
    add(equalization_);
    add(triggerEngine_);
}

void HeronWQFpga::unregisterRegMaps(bexki::BEXDispatcher& dispatcher, tStatus& status)
{
    auto remove = [&](auto* control) {
        if (control != nullptr) {
            // Starts clean for each control, so an error from an earlier removal cannot keep a
            // later one from running.
            tStatus own;
            control->unregisterRegMaps(dispatcher, own);
            tStatus::merge(status, own);
        }
    };
    remove(datapath_);
    remove(decimation_);
    remove(fetchChannelSelect_);
    remove(calFpga_);
    remove(filters_);
    remove(equalization_);
    remove(triggerEngine_);
}

void HeronWQFpga::commit(bool force, SettlingTimer& settlingTimer, bool adcFlagChanged,
                         tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Serves the controls whose commit takes just the force flag and the status. Filters and
    // equalization also need the settling timer, so they are called by hand at their place in the
    // order.
    auto commitPresent = [&](auto* control) {
        if (control != nullptr) {
            control->commit(force, status);
        }
    };
    commitPresent(decimation_);
    commitPresent(fetchChannelSelect_);
    commitPresent(datapath_);
    commitPresent(calFpga_);
    if (filters_ != nullptr) {
        filters_->commit(force, settlingTimer, adcFlagChanged, status);
    }
    if (equalization_ != nullptr) {
        equalization_->commit(force, settlingTimer, status);
    }
    // The trigger engine comes last, after the controls of the data path have had their commit.
    commitPresent(triggerEngine_);
}

MultiRecordAcquisitionControl* HeronWQFpga::getMultiRecordAcquisition(tStatus& status) const
{
    // The line constant is what an absence error records as its position, so it identifies the
    // getter that was called.
    return handOutControl(multiRecordAcquisition_, kSourceFile, kMultiRecordAcquisitionLine,
                          status);
}

SyncEngine* HeronWQFpga::getSyncEngine(tStatus& status) const
{
    return handOutControl(syncEngine_, kSourceFile, kSyncEngineLine, status);
}

TriggerEngine* HeronWQFpga::getTriggerEngine(tStatus& status) const
{
    return handOutControl(triggerEngine_, kSourceFile, kTriggerEngineLine, status);
}

heronTriggerRouting_3a::RoutingResources* HeronWQFpga::getRoutingResources(tStatus& status) const
{
    return handOutControl(routingResources_, kSourceFile, kRoutingResourcesLine, status);
}

FiltersControl* HeronWQFpga::getFiltersControl(tStatus& status) const
{
    return handOutControl(filters_, kSourceFile, kFiltersControlLine, status);
}

void HeronWQFpga::deployDecimationFactor(uint16_t factor, tStatus& status)
{
    // An absent control makes this a silent no-op. The incoming status is not tested here but
    // handed on, as in the other forwarders that return nothing themselves.
    if (decimation_ != nullptr) {
        decimation_->deploySettings(factor, status);
    }
}

void HeronWQFpga::deployFetchChannelSelectSettings(
    const zqheronktypes::FetchChannelSelectSettings& settings, tStatus& status)
{
    if (fetchChannelSelect_ != nullptr) {
        fetchChannelSelect_->deploySettings(settings, status);
    }
}

void HeronWQFpga::deployDatapathSettings(const zqheronktypes::DatapathSettings& settings,
                                         tStatus& status)
{
    if (datapath_ != nullptr) {
        datapath_->deploySettings(settings, status);
    }
}

void HeronWQFpga::readDatapathSettings(uint16_t (&settings)[3], tStatus& status)
{
    // The result is assigned in this function, so an earlier error has to be caught here to leave
    // the caller's array untouched.
    if (status.isFatal() || datapath_ == nullptr) {
        return;
    }
    uint64_t packed = datapath_->readSettings(status);
    // The record arrives packed, lowest entry first: 0x000300020001 gives 1, 2 and 3. Bits 63:48
    // are dropped.
    settings[0] = static_cast<uint16_t>(packed);
    settings[1] = static_cast<uint16_t>(packed >> 16);
    settings[2] = static_cast<uint16_t>(packed >> 32);
}

void HeronWQFpga::resetDatapath(tStatus& status)
{
    if (datapath_ != nullptr) {
        datapath_->reset(status);
    }
}

void HeronWQFpga::readDeviceTime(uint64_t& deviceTime, tStatus& status)
{
    // Without a datapath the status stays as it was and deviceTime keeps its old value, so the
    // caller cannot tell from the status that no time was read.
    if (status.isFatal() || datapath_ == nullptr) {
        return;
    }
    deviceTime = datapath_->readDeviceTime(status);
}

void HeronWQFpga::readDatapathPipelineDelay(uint16_t& delay, tStatus& status)
{
    if (status.isFatal() || datapath_ == nullptr) {
        return;
    }
    // The cast keeps the low half: 0x00012345 becomes 0x2345.
    delay = static_cast<uint16_t>(datapath_->readPipelineDelay(status));
}

void HeronWQFpga::deployCalFpgaSettings(const zqheronktypes::CalFpgaSettings& settings,
                                        tStatus& status)
{
    if (calFpga_ != nullptr) {
        calFpga_->deploySettings(settings, status);
    }
}

void HeronWQFpga::fetchAveragerAttributes(uint32_t timeoutMs, uint64_t& sum, uint64_t& sampleCount,
                                          uint16_t& low, uint16_t& high, tStatus& status)
{
    // With no control the four outputs are not written, so callers should give them values
    // beforehand.
    if (calFpga_ != nullptr) {
        calFpga_->fetchAveragerAttributes(timeoutMs, sum, sampleCount, low, high, status);
    }
}

void HeronWQFpga::readNumSamplesPerWord(uint32_t& samplesPerWord, tStatus& status)
{
    if (calFpga_ != nullptr) {
        calFpga_->readNumSamplesPerWord(samplesPerWord, status);
    }
}

void HeronWQFpga::readCalFpgaSettings(zqheronktypes::CalFpgaSettings& settings, tStatus& status)
{
    if (status.isFatal() || calFpga_ == nullptr) {
        return;
    }
    settings = calFpga_->readSettings(status);
}

void HeronWQFpga::initializeMultiRecordAcquisition(uint64_t softwareMemoryLimit, tStatus& status)
{
    // The control is built at most once: a later call changes nothing, even with another memory
    // limit. The framework test covers a personality whose bring-up stopped before one was made.
    if (status.isFatal() || multiRecordAcquisition_ != nullptr || framework_ == nullptr ||
        !framework_->hasMultiRecordAcquisition()) {
        return;
    }
    multiRecordAcquisition_ =
        new (status, 1) MultiRecordAcquisitionControl(registerPort_, framework_);
    // A null pointer means the allocation failed, and there is nothing to initialize.
    if (multiRecordAcquisition_ != nullptr) {
        multiRecordAcquisition_->initialize(softwareMemoryLimit, status);
    }
}

void HeronWQFpga::deployFiltersSettings(const zqheronktypes::FiltersSettings& settings,
                                        tStatus& status)
{
    if (filters_ != nullptr) {
        filters_->deploySettings(settings, status);
    }
}

void HeronWQFpga::readFiltersSettings(zqheronktypes::FiltersSettings& settings, tStatus& status)
{
    if (status.isFatal() || filters_ == nullptr) {
        return;
    }
    // The whole record is overwritten with what the control returns, even if the status takes an
    // error during the read.
    settings = filters_->readSettings(status);
}

void HeronWQFpga::deployEqualizationSettings(uint8_t channel, uint8_t enable,
                                             const nZQVELD000::tUserBuffer& coefficients,
                                             tStatus& status)
{
    // Channel, enable and the coefficient buffer go through as given; no range is checked at this
    // level.
    if (equalization_ != nullptr) {
        equalization_->deploySettings(channel, enable, coefficients, status);
    }
}

void HeronWQFpga::readEqualizationSettings(uint8_t channel, uint8_t& enable,
                                           const nZQVELD000::tUserBuffer& coefficients,
                                           tStatus& status)
{
    // The enable value and the coefficients are left untouched when the personality has no
    // equalization.
    if (equalization_ != nullptr) {
        equalization_->readSettings(channel, enable, coefficients, status);
    }
}

} // namespace zqheronk
