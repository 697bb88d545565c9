/*
 * Turns TOK's record of a PCI function into the creation record in two steps: a full fill, then an
 * optional MSI grant laid over the legacy interrupt. The order matters, because the fill zeroes
 * the record and would erase a grant.
 */
#include "objects/codegen/zqheronk/creationRecord.h"

namespace zqheronk {

namespace {

constexpr uint16_t kLegacyInterruptKind = 6;

} // namespace

void fillCreationRecord(const nZQTOK_tPCIRecord& pci, uint64_t deviceHandle,
                        nZQVELD000::tDeviceCreationRecord& record)
{
    // The port and memory counts used as append positions below start at this zero.
    nZQTOK240_memSet(&record, 0, sizeof(record));
    record.version = 1;
    record.vendorID = pci.vendorID;
    record.deviceID = pci.deviceID;
    record.subsystemVendorID = pci.subsystemVendorID;
    record.subsystemID = pci.subsystemID;
    record.revision = static_cast<uint8_t>(pci.revision);
    record.bus = static_cast<uint8_t>(pci.bus);
    record.device = static_cast<uint8_t>(pci.device);
    record.function = static_cast<uint8_t>(pci.function);
    record.numaNode = nZQTOK1_getDeviceNUMANode(&pci);
    for (uint32_t i = 0; i < nZQVELD000::tDeviceCreationRecord::kResourceCount; ++i) {
        const nZQTOK_tPCIResource& resource = pci.resources[i];
        record.resourceWords[i].start = static_cast<uint32_t>(resource.start);
        record.resourceWords[i].length = static_cast<uint32_t>(resource.length);
        // The typed arrays are packed while resourceWords keeps TOK's index: memory at 0 and ports
        // at 2 give memory[0], ioPorts[0] and resourceWords[2]. A resource with both flags counts
        // as ports.
        if ((resource.flags & kTOKPCIResourceIOPort) != 0) {
            record.ioPorts[record.ioPortCount++] = {resource.start, resource.length, 0};
        } else if ((resource.flags & kTOKPCIResourceMemory) != 0) {
            record.memory[record.memoryCount++] = {resource.start, resource.length, 0};
        }
    }
    if (pci.hasLegacyInterrupt != 0) {
        record.interruptKind = kLegacyInterruptKind;
        record.interruptNumber = pci.interruptNumber;
    }
    record.tokPCIHandle = pci.pciHandle;
    record.driverName = nZQVELD000::kComponentName;
    record.tokDeviceHandle = deviceHandle;
}

void requestMsi(const nZQTOK_tPCIRecord& pci, nZQVELD000::tDeviceCreationRecord& record)
{
    // Zero means granted; otherwise the interrupt fields stay as the fill left them.
    if (nZQTOK230_pciRequestMSI(&pci, 1) == 0) {
        record.msiGranted = 1;
        record.interruptNumber = pci.interruptNumber;
        record.interruptKind = 0;
    }
}

} // namespace zqheronk
