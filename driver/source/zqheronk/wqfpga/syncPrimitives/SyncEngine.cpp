/*
 * Builds the synchronisation parts the framework reports and passes each operation on to the part
 * that carries it out. initialize must run first: until then the part pointers are null, and an
 * operation guarded by present fails with an error carrying its own line. Each generator works
 * through a register map held beside it, which must outlive it. Apart from the parts, the state
 * kept between calls is whether the last QClk configuration succeeded.
 */
#include "source/zqheronk/wqfpga/syncPrimitives/SyncEngine.h"

#include "source/zqheronk/wqfpga/syncPrimitives/SyncStatus.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

// -52006 at the operation's line when its part is absent.
bool present(const void* part, uint64_t line, tStatus& status)
{
    // An earlier error is kept and not replaced by the absence report.
    if (status.isFatal()) {
        return false;
    }
    if (part == nullptr) {
        reportSync(status, nZQVELD000::kStatusNotPresent, SyncEngine::kSourceFile, line);
        return false;
    }
    return true;
}

// The new object takes the slot once it exists.
template <typename T> void replace(T*& slot, T* object)
{
    // A null object, as from a failed allocation, leaves the slot and what it holds untouched.
    if (object != nullptr) {
        delete slot;
        slot = object;
    }
}

template <typename T> void destroy(T*& object)
{
    delete object;
    object = nullptr;
}

// A map over the accessor, and its generator over the map; an absent accessor is reported.
template <typename tMap, typename tGenerator>
void makeGenerator(zqkbo::RegisterAccessor* accessor, tMap*& map, tGenerator*& generator,
                   tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (accessor == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusNotPresent);
        return;
    }
    replace(map, new (status, 1) tMap(accessor));
    // The generator keeps the map's pointer, so it is built only when creating the map left no
    // error.
    if (status.isNotFatal()) {
        replace(generator, new (status, 1) tGenerator(map));
    }
}

} // namespace

constexpr char SyncEngine::kSourceFile[];

SyncEngine::~SyncEngine()
{
    // The generators hold pointers to the maps, so they are destroyed before them.
    destroy(triggerSyncs_);
    destroy(qClkGenerator_);
    destroy(syncPulseGenerator_);
    destroy(tdc_);
    destroy(qClkMap_);
    destroy(syncPulseMap_);
}

void SyncEngine::initialize(tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (framework_->hasTdc()) {
        zqkbo::ContextInterface* context = framework_->getTdcContext(status);
        if (status.isFatal() || context == nullptr) {
            return;
        }
        replace(tdc_, new (status, 1) zqlqmr::CommandControl(*context, *port_, status));
    }
    if (framework_->hasSyncPulseGenerator()) {
        makeGenerator(framework_->getSyncPulseGeneratorAccessor(), syncPulseMap_,
                      syncPulseGenerator_, status);
    }
    if (framework_->hasQClkGenerator()) {
        makeGenerator(framework_->getQClkGeneratorAccessor(), qClkMap_, qClkGenerator_, status);
    }
    // Built even when the personality has no synchronisers; the subsystem then has a count of 0
    // and refuses every index.
    if (status.isNotFatal()) {
        replace(triggerSyncs_, new (status, 1) TriggerSyncSubsystem(framework_, status));
    }
}

void SyncEngine::configureQClk(uint32_t firstDivisor, uint32_t secondDivisor, tStatus& status)
{
    if (!present(qClkGenerator_, kConfigureQClkLine, status)) {
        return;
    }
    // The shadow alone cannot tell whether its divisors reached the hardware, so it is compared
    // only after a configuration that succeeded. With 10 and 20 in place, a second call with 10
    // and 20 returns here, while 10 and 21 runs the whole sequence.
    if (qClkConfigured_) {
        uint32_t first = 0;
        uint32_t second = 0;
        qClkGenerator_->getDivisors(first, second, status);
        if (first == firstDivisor && second == secondDivisor) {
            return;
        }
    }
    qClkGenerator_->setEnable(false, status);
    qClkGenerator_->reset(status);
    qClkGenerator_->setDivisors(firstDivisor, secondDivisor, status);
    qClkGenerator_->setEnable(true, status);
    // An error in any step leaves the flag false, so the next call repeats the sequence even with
    // the same divisors.
    qClkConfigured_ = status.isNotFatal();
}

void SyncEngine::configureTriggerSynchronization(uint32_t index,
                                                 const zqheronktypes::TriggerSyncSettings& settings,
                                                 tStatus& status)
{
    if (status.isFatal() || triggerSyncs_ == nullptr) {
        return;
    }
    triggerSyncs_->configure(index, settings, status);
}

void SyncEngine::enableTdc(tStatus& status)
{
    if (present(tdc_, kEnableTdcLine, status)) {
        tdc_->start(status);
        tdc_->clear(status);
    }
}

void SyncEngine::disableTdc(tStatus& status)
{
    if (present(tdc_, kDisableTdcLine, status)) {
        tdc_->stop(status);
    }
}

void SyncEngine::sendSyncPulse(tStatus& status)
{
    if (present(syncPulseGenerator_, kSendSyncPulseLine, status)) {
        syncPulseGenerator_->sendPulse(status);
    }
}

void SyncEngine::fetchSyncMeasurement(uint32_t timeoutSeconds, nZQVELD000::FixedPointValue& first,
                                      nZQVELD000::FixedPointValue& second, uint64_t& third,
                                      tStatus& status)
{
    if (!present(tdc_, kFetchSyncMeasurementLine, status)) {
        return;
    }
    // Seen as a signed value, a count above 0x7FFFFFFF is negative and refused by the unit.
    int32_t timeoutMs = timeoutSeconds > 0x7FFFFFFFu ? -1 : timeoutSecondsToMs(timeoutSeconds);
    // 5 s arrives here as 5000 ms, 3000000 s as the clamped 2147483000 ms, and 0x80000000 s as -1.
    tdc_->waitForMeasurement(timeoutMs, first, second, third, status);
    tdc_->clear(status);
}

void SyncEngine::adjustQclkDivisors(int32_t adjustment, int32_t timeoutSeconds, tStatus& status)
{
    if (present(qClkGenerator_, kAdjustQclkDivisorsLine, status)) {
        qClkGenerator_->adjustDivisors(adjustment, timeoutSeconds, status);
    }
}

void SyncEngine::enableQClk(bool enable, tStatus& status)
{
    if (present(qClkGenerator_, kEnableQClkLine, status)) {
        qClkGenerator_->setEnable(enable, status);
    }
}

} // namespace zqheronk
