/*
 * Builds the board's primitives one on top of another, brings the hardware up, commits settings in
 * a fixed order and swaps the FPGA object around a bitstream download. build() stops at the first
 * error and leaves the later members null, which the getters and isComplete() turn into -52006.
 * Errors travel in the caller's status; a local status is used where a failure must not stop the
 * work. prepareForFpgaReload() has to run before the download, because it saves the ADC flag that
 * rebuildAfterFpgaReload() deploys again.
 */
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"

#include "source/zqheronk/heronPrimitives/ClockingPrimitive.h"
#include "source/zqheronk/heronPrimitives/DeviceStatusPrimitive.h"
#include "source/zqheronk/heronPrimitives/HeronCpld.h"
#include "source/zqheronk/heronPrimitives/HeronDeviceMonitor.h"
#include "source/zqheronk/heronPrimitives/HeronFpga.h"
#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/heronPrimitives/adc/AdcPrimitives.h"
#include "source/zqheronk/heronPrimitives/afe/AfeAiPrimitive.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelControlRegister.h"
#include "source/zqheronk/heronPrimitives/afe/AfeChannelPrimitive.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashRegisters.h"
#include "source/zqheronk/nonvolatileMemory/HeronNonvolatileMemory.h"
#include "source/zqheronk/registers/HeronDeviceRegisters.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"
#include "zqveld/quarks/memory.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/HeronPrimitives";
// Where each failure of the container itself is reported.
constexpr uint64_t kLineBadArgument = 64;
constexpr uint64_t kLineBoardFault = 115;
constexpr uint64_t kLineAbsent = 302;
constexpr uint64_t kLineBadChannel = 321;

void fail(tStatus& status, int64_t code, uint64_t line)
{
    reportAt(status, code, kSourceFile, line);
}

// A getter's answer: the member, or null with -52006 when it is absent.
template <typename T> T* present(T* member, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (member == nullptr) {
        fail(status, nZQVELD000::kStatusNotPresent, kLineAbsent);
    }
    return member;
}

// The PCI subsystem ID is 16 bits wide; anything wider names no model.
uint16_t modelId(uint32_t subsystemId)
{
    // A plain cast would drop the upper bits: 0x16C42 would become 0x6C42 and pass for a real
    // model, so it gives 0 instead.
    return subsystemId <= 0xFFFF ? static_cast<uint16_t>(subsystemId) : 0;
}

} // namespace

// The initializer list runs before the arguments are checked, hence its own null test on wholeBar.
// Every member pointer starts null, so the destructor and the getters work after an early return
// from here or from build().
HeronPrimitives::HeronPrimitives(uint64_t bar0, const zqkfp::MappedAddress* wholeBar,
                                 const zqkfp::MappedAddress* fpgaWindow, uint32_t subsystemId,
                                 SettlingTimer* timer, tStatus& status)
    : spaces_(bar0), fpgaWindow_(fpgaWindow),
      pipit_(wholeBar != nullptr ? &wholeBar->kernelAddress : nullptr), fpga_(nullptr),
      flashRegisters_(nullptr), nonvolatileMemory_(nullptr), cpld_(nullptr),
      deviceRegisters_(nullptr), clocking_(nullptr), adc_(nullptr),
      analogInput_(nullptr), channels_{nullptr, nullptr}, monitor_(nullptr), deviceStatus_(nullptr),
      savedAdcFlag_(0)
{
    if (status.isFatal()) {
        return;
    }
    if (wholeBar == nullptr || fpgaWindow == nullptr || timer == nullptr) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineBadArgument);
        return;
    }
    build(wholeBar, modelId(subsystemId), status);
    bringUp(*timer, status);
}

void HeronPrimitives::build(const zqkfp::MappedAddress* wholeBar, uint16_t subsystemId,
                            tStatus& status)
{
    // The result is stored before the status is checked, so an FPGA object whose identity check
    // failed is still owned here and freed by the destructor.
    fpga_ = new (status, 1) HeronFpga(spaces_.getFpgaSpace(), &fpgaWindow_->kernelAddress, status);
    if (status.isFatal()) {
        return;
    }
    flashRegisters_ = new (status, 1) HeronFlashRegisters();
    if (status.isFatal()) {
        return;
    }
    // The nonvolatile memory is given this struct, not the flash map itself, so a later FPGA
    // object is brought in by pointing the same struct at its map.
    flashRegisters_->point(fpga_->getS25FlashRegMap());
    nonvolatileMemory_ = new (status, 1) HeronNonvolatileMemory(flashRegisters_, wholeBar, status);
    if (status.isFatal()) {
        return;
    }
    cpld_ = new (status, 1) HeronCpld(spaces_.getCpldSpace());
    if (status.isFatal()) {
        return;
    }
    deviceRegisters_ = new (status, 1) HeronDeviceRegisters(fpga_, cpld_, status);
    if (status.isFatal()) {
        return;
    }
    // The board map lives inside the FPGA object and goes away with it at a reload. Whoever is
    // given it below must also be given the new one in repointToFpga(). The CPLD and DAC maps come
    // from objects that a reload keeps.
    heronRegMaps::tHeronRegMap& boardMap = fpga_->getRegMap();
    heronRegMaps::tHeronAfeCpldRegMap& cpldMap = cpld_->getAfeCpldRegMap();
    heronRegMaps::tAd5686RegMap& dacMap = deviceRegisters_->getAd5686RegMap0();
    clocking_ = new (status, 1)
        ClockingPrimitive(deviceRegisters_->getLmk04828RegMap(), cpldMap, dacMap.dACValueCtrl_0x4,
                          boardMap.boardStatus, subsystemId);
    if (status.isFatal()) {
        return;
    }
    adc_ = AdcPrimitiveFactory::create(*deviceRegisters_, &boardMap, &cpldMap,
                                       &cpld_->getAuxInterfaceRegMap(), subsystemId, status);
    if (status.isFatal()) {
        return;
    }
    analogInput_ = new (status, 1) AfeAiPrimitive(&cpldMap, &boardMap);
    if (status.isFatal()) {
        return;
    }
    monitor_ = new (status, 1) HeronDeviceMonitor(&boardMap);
    if (status.isFatal()) {
        return;
    }
    // This array owns the two control registers until a channel takes one over. If either
    // allocation fails, the loop below does not run and both slots are deleted, which does nothing
    // for a null one.
    AfeChannelControlRegister* controls[kChannels] = {
        new (status, 1) tAfeChannel0ControlRegister(cpldMap, dacMap),
        new (status, 1) tAfeChannel1ControlRegister(cpldMap, dacMap),
    };
    heronRegMaps::tKestrelRegMap* kestrels[kChannels] = {&deviceRegisters_->getKestrelRegMap0(),
                                                         &deviceRegisters_->getKestrelRegMap1()};
    for (int32_t channel = 0; channel < kChannels && status.isNotFatal(); ++channel) {
        channels_[channel] =
            new (status, 1) AfeChannelPrimitive(analogInput_, controls[channel], kestrels[channel]);
        // Clearing the slot hands the control register to the channel; otherwise the cleanup below
        // would delete it while the channel still uses it.
        if (channels_[channel] != nullptr) {
            controls[channel] = nullptr;
        }
    }
    // A control register no channel took over goes here.
    for (AfeChannelControlRegister* control : controls) {
        delete control;
    }
    if (status.isFatal()) {
        return;
    }
    // It must stay the last member built, since isComplete() takes its presence as proof of all
    // the others. It holds the primitives and no FPGA map, so a reload needs no step for it.
    deviceStatus_ = new (status, 1) DeviceStatusPrimitive(analogInput_, adc_, clocking_, monitor_);
}

void HeronPrimitives::bringUp(SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A board that reports a fault is left alone: no chip is touched.
    if (analogInput_->readBoardStatusBit0(status)) {
        fail(status, kStatusBoardFault, kLineBoardFault);
        return;
    }
    cpld_->strobeAuxInterface(status);
    cpld_->checkIdentity(status);
    if (status.isFatal()) {
        return;
    }
    // Every DAC register goes out with the next flush of each.
    deviceRegisters_->getAd5686RegMap0().markDirtyRegMap();
    clocking_->initialize(status);
    adc_->initialize(timer, status);
    // The channels are used without a null test: a failed build left an error in the status, and
    // that already ended this method at the top.
    channels_[0]->initialize(timer, status);
    channels_[1]->initialize(timer, status);
    analogInput_->initialize(timer, status);
    monitor_->initialize(status);
    fpga_->initializePxiTriggerBlock(status);
    createPersonality(timer, status);
}

void HeronPrimitives::createPersonality(SettlingTimer& timer, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // A personality that fails is left out; the module works without one.
    tStatus dropped;
    fpga_->createWQFpga(spaces_.getRegisterPortAddress(), &timer, dropped);
    // This runs on the caller's status, so unlike a failed personality, a failed registration does
    // count as an error of the bring-up or rebuild.
    deviceRegisters_->registerWQFpgaRegMaps(status);
}

HeronPrimitives::~HeronPrimitives()
{
    delete deviceStatus_;
    delete monitor_;
    delete channels_[1];
    delete channels_[0];
    delete analogInput_;
    delete adc_;
    delete clocking_;
    // Takes its names out while the FPGA and CPLD objects still exist.
    delete deviceRegisters_;
    delete cpld_;
    // The nonvolatile memory goes before the flash registers it was built on, and those before the
    // FPGA object whose flash map they point at.
    delete nonvolatileMemory_;
    delete flashRegisters_;
    delete fpga_;
}

HeronDeviceRegisters* HeronPrimitives::getDeviceRegisters(tStatus& status)
{
    return present(deviceRegisters_, status);
}

HeronNonvolatileMemory* HeronPrimitives::getNonvolatileMemory(tStatus& status)
{
    return present(nonvolatileMemory_, status);
}

ClockingPrimitive* HeronPrimitives::getClockingPrimitive(tStatus& status)
{
    return present(clocking_, status);
}

HeronCpld* HeronPrimitives::getCpld(tStatus& status)
{
    return present(cpld_, status);
}

AdcPrimitive* HeronPrimitives::getAdcPrimitive(tStatus& status)
{
    return present(adc_, status);
}

HeronWQFpga* HeronPrimitives::getWQFpga(tStatus& status)
{
    HeronFpga* fpga = present(fpga_, status);
    // Two absences end in the same code: no FPGA object is reported by present(), no personality
    // by the FPGA object itself.
    return fpga != nullptr ? fpga->getWQFpga(status) : nullptr;
}

AfeChannelPrimitive* HeronPrimitives::getAfeChannelPrimitive(int32_t channel, tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (channel < 0 || channel >= kChannels) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineBadChannel);
        return nullptr;
    }
    return present(channels_[channel], status);
}

AfeAiPrimitive* HeronPrimitives::getAfeAiPrimitive(tStatus& status)
{
    return present(analogInput_, status);
}

HeronDeviceMonitor* HeronPrimitives::getDeviceMonitor(tStatus& status)
{
    return present(monitor_, status);
}

DeviceStatusPrimitive* HeronPrimitives::getDeviceStatusPrimitive(tStatus& status)
{
    return present(deviceStatus_, status);
}

// Complete means built, not brought up: when only bringUp() failed, every member exists and this
// gives true for a status without an error.
bool HeronPrimitives::isComplete(tStatus& status)
{
    // The status primitive is built last, and only once everything before it was.
    return present(deviceStatus_, status) != nullptr;
}

void HeronPrimitives::commit(bool force, SettlingTimer* timer, tStatus& status)
{
    if (!isComplete(status)) {
        return;
    }
    if (timer == nullptr) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineBadArgument);
        return;
    }
    clocking_->commit(force, status);
    bool flagChanged = false;
    // The ADC goes before the channels and the personality because both depend on it: the
    // overrides come from its committed settings, and flagChanged is passed on to the personality.
    adc_->commit(force, flagChanged, status);
    uint8_t overrides[kChannels] = {0, 0};
    // After a failed clocking or ADC commit the settings are not read, and both overrides stay 0.
    if (status.isNotFatal()) {
        getAfeChannelAdcOverrides(overrides[0], overrides[1], status);
    }
    channels_[0]->commit(force, *timer, overrides[0] != 0, status);
    channels_[1]->commit(force, *timer, overrides[1] != 0, status);
    analogInput_->commit(force, *timer, status);
    if (status.isFatal()) {
        return;
    }
    // No personality is no error here.
    tStatus own;
    // The getter reports -52006 when there is no personality; on a status of its own that code
    // never reaches the caller.
    HeronWQFpga* personality = fpga_->getWQFpga(own);
    if (personality != nullptr) {
        personality->commit(force, *timer, flagChanged, status);
    }
}

void HeronPrimitives::getAfeChannelAdcOverrides(uint8_t& override0, uint8_t& override1,
                                                tStatus& status)
{
    override0 = 0;
    override1 = 0;
    // This method is public and does not go through isComplete(), so it has to check for the ADC
    // itself. An error already in the status is kept rather than replaced by -52006.
    if (adc_ == nullptr) {
        if (status.isNotFatal()) {
            fail(status, nZQVELD000::kStatusNotPresent, kLineAbsent);
        }
        return;
    }
    zqheronktypes::AdcSettings settings = adc_->readSettings(status);
    if (settings.flag != 0) {
        // With the flag set, mode 1 gives overrides 1 and 0, mode 0 gives 0 and 1, and any other
        // mode gives 0 and 0. With the flag at 0 both stay 0.
        override0 = settings.mode == 1 ? 1 : 0;
        override1 = settings.mode == 0 ? 1 : 0;
    }
}

void HeronPrimitives::prepareForFpgaReload(tStatus& status)
{
    if (!isComplete(status)) {
        return;
    }
    // A setting that cannot be read (never committed, or a commit refused it) is not restored
    // after the download: the ADC starts again from its reset value, as at a new build, and the
    // download goes ahead.
    tStatus read;
    zqheronktypes::AdcSettings settings = adc_->readSettings(read);
    if (read.isFatal()) {
        settings = adc_->restartFromResetValue();
    }
    // Saved before the flag is cleared in the local copy; the mode and the other settings are
    // deployed unchanged. A flag of 1 is thus kept as 1 here while the ADC is committed with 0.
    savedAdcFlag_ = settings.flag != 0 ? 1 : 0;
    settings.flag = 0;
    adc_->deploySettings(settings, status);
    bool flagChanged = false;
    adc_->commit(true, flagChanged, status);
    // The names must go before the download, since the maps behind them belong to the personality
    // that the rebuild destroys with its FPGA object.
    deviceRegisters_->unregisterWQFpgaRegMaps(status);
    fpga_->disablePxiTriggerBlockIfPresent(status);
}

void HeronPrimitives::repointToFpga(tStatus& status)
{
    // Whatever the status holds: nothing may keep reaching the object that was replaced.
    tStatus local;
    heronRegMaps::tHeronRegMap& boardMap = fpga_->getRegMap();
    // The nonvolatile memory keeps its pointer to this struct and follows without a call of its
    // own.
    flashRegisters_->point(fpga_->getS25FlashRegMap());
    deviceRegisters_->rebindFpga(fpga_, local);
    clocking_->setBoardStatus(&boardMap.boardStatus);
    // Each holder gets a fresh status, so a failure in one cannot make the next skip its change
    // and keep a pointer into the object about to be deleted.
    tStatus adcLocal;
    adc_->setBoardRegMap(&boardMap, adcLocal);
    tStatus analogLocal;
    analogInput_->setBoardRegMap(&boardMap, analogLocal);
    tStatus monitorLocal;
    monitor_->setRegMap(&boardMap, monitorLocal);
    tStatus::merge(status, local);
}

void HeronPrimitives::rebuildAfterFpgaReload(SettlingTimer* timer, tStatus& status)
{
    if (!isComplete(status)) {
        return;
    }
    if (timer == nullptr) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineBadArgument);
        return;
    }
    // Checked before anything is replaced: if the signature is wrong, the old FPGA object and all
    // pointers to it stay as they were.
    pipit_.checkSignature(status);
    if (status.isFatal()) {
        return;
    }
    HeronFpga* fresh =
        new (status, 1) HeronFpga(spaces_.getFpgaSpace(), &fpgaWindow_->kernelAddress, status);
    if (fresh == nullptr) {
        // Nothing to replace it with: the old object and everything pointing at it stay.
        return;
    }
    // The new object replaces the old one also when its checks failed. No name may stay with
    // the old personality's maps, whatever the reload hook before did.
    tStatus dropped;
    // This must come before repointToFpga(), while the device registers are still bound to the old
    // FPGA object whose names are to be removed.
    deviceRegisters_->unregisterWQFpgaRegMaps(dropped);
    HeronFpga* old = fpga_;
    fpga_ = fresh;
    repointToFpga(status);
    // Only now does no holder point at the old object. The status is checked after the delete, so
    // the swap is finished even when the new object failed its checks.
    delete old;
    if (status.isFatal()) {
        return;
    }
    // Programming the FPGA restarted its shutdown monitor with both sources disabled: armed again
    // first, so that the module is protected for the rest of the rebuild and after it.
    monitor_->enableShutdownInterrupts(true, status);
    bool flagChanged = false;
    // An ADC chip that was never initialized is left alone. Otherwise its interface is reset and
    // the settings are committed by force, still with the flag that the prepare step turned off.
    if (adc_->isChipInitialized(status)) {
        adc_->resetInterface(status);
        adc_->commit(true, flagChanged, status);
    }
    fpga_->initializePxiTriggerBlock(status);
    createPersonality(*timer, status);
    if (adc_->isChipInitialized(status)) {
        zqheronktypes::AdcSettings settings = adc_->readSettings(status);
        // The flag comes back only after the personality has been created again. The other
        // settings are those just read, so a saved 1 changes nothing but the flag, from 0 to 1.
        settings.flag = savedAdcFlag_;
        adc_->deploySettings(settings, status);
        adc_->commit(true, flagChanged, status);
        // Without a personality this ends the rebuild with -52006.
        HeronWQFpga* personality = fpga_->getWQFpga(status);
        if (personality != nullptr) {
            personality->resetDatapath(status);
        }
    }
}

} // namespace zqheronk
