#include "module.h"

namespace sim {

Placement Placement::inSlot(unsigned n)
{
    Placement placement;
    placement.bus = static_cast<uint8_t>(placement.bus + n);
    placement.bar0Physical = kBar0Physical + n * kBar0Stride;
    placement.legacyInterrupt = kLegacyInterrupt + n;
    return placement;
}

std::vector<uint8_t> Module::defaultDeviceSpecific()
{
    // (u16 key, u16 value) pairs ended by key 0xFFFF.
    return {1, 0, 1, 0, 2, 0, 1, 0, 3, 0, 3, 0, 4, 0, 2, 0, 0xFF, 0xFF, 0, 0};
}

Module::Module(Model model)
    : model_(model), capabilities_(bar0_, kApertureOffset, kWindowBits), chip_(bar0_),
      fpga_(bar0_, chip_, board_.fpga), configuration_(bar0_, fpga_),
      line_(chip_, [this] { return attached_.load() ? raiseInterrupt() : 0u; })
{
    config_.setIdentity(kVendor, kDevice, kVendor, static_cast<uint16_t>(model), kRevision);
    capabilities_.setSpiPort(&eeprom_);
    // The entries form a chain in which each call names the start of the next: 0x40, 0x50, 0x60,
    // then 0 because nothing follows.
    capabilities_.setListHead(0x20, kSerialNumberAt);
    capabilities_.addSerialNumber(kSerialNumberAt, kSerialNumber, kGeographicAddressAt);
    capabilities_.addGeographicAddress(kGeographicAddressAt, kGeographicRegister,
                                       kGeographicDescriptor, kDeviceSpecificAt);
    capabilities_.addDeviceSpecific(kDeviceSpecificAt, defaultDeviceSpecific(), 0);
    capabilities_.write8(kGeographicRegister, static_cast<uint8_t>(kSlot << 4));
    // The board's shutdown monitor reports through the FPGA's interrupt status bit.
    board_.fpga.onShutdownInterrupt = [this] { chip_.raise(FpgaUserInterrupts::kFpgaWord); };
}

Module::~Module()
{
    // detach() does the same, but it is skipped for a module that is not attached.
    line_.setAutomatic(false);
    fpga_.fifos().setAutomatic(false);
    if (attached_) {
        detach();
    }
}

void Module::attach()
{
    pciHandle_ = tokstub::attachPciFunction(&config_);
    chip_.setPciHandle(pciHandle_);
    tokstub::setPciDomain(pciHandle_, placement_.domain);
    tokstub::setPciBridges(placement_.bridges);
    tokstub::attachPhysicalMemory(placement_.bar0Physical, bar0_.size(), bar0_.base(), &bar0_);
    // Set last, so the line's callback returns 0 until the handle and BAR 0 are registered.
    attached_ = true;
}

void Module::detach()
{
    // Nothing may deliver the interrupt of a function that TOK no longer knows.
    line_.setAutomatic(false);
    fpga_.fifos().setAutomatic(false);
    attached_ = false;
    tokstub::detachPhysicalMemory(placement_.bar0Physical);
    tokstub::detachPciFunction(pciHandle_);
}

uint32_t Module::raiseInterrupt()
{
    // Asked again on each raise, so a vector granted after attach() takes effect; a negative
    // answer selects the legacy line.
    int64_t vector = tokstub::grantedMSIVector(pciHandle_);
    return tokstub::raiseInterrupt(vector >= 0 ? static_cast<uint32_t>(vector)
                                               : placement_.legacyInterrupt);
}

nZQTOK_tPCIRecord Module::pciRecord() const
{
    nZQTOK_tPCIRecord record{};
    record.pciHandle = pciHandle_;
    record.bus = placement_.bus;
    record.device = placement_.device;
    record.function = placement_.function;
    record.vendorID = kVendor;
    record.deviceID = kDevice;
    record.subsystemVendorID = kVendor;
    record.subsystemID = static_cast<uint16_t>(model_);
    record.revision = kRevision;
    record.hasLegacyInterrupt = 1;
    record.interruptNumber = placement_.legacyInterrupt;
    record.resources[0] = {placement_.bar0Physical, bar0_.size(), kTOKPCIResourceMemory, 0};
    return record;
}

} // namespace sim
