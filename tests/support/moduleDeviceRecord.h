// The creation record of a PCI device over the simulated module, as an add-device callback fills
// it from TOK's record: BAR 0 as its one memory resource, the identity and the numbers.
#ifndef ZQ_TESTS_MODULE_DEVICE_RECORD_H
#define ZQ_TESTS_MODULE_DEVICE_RECORD_H

#include <cstring>

#include "module.h"
#include "zqveld/quarks/pciDevice.h"

inline nZQVELD000::tDeviceCreationRecord creationRecordFor(const sim::Module& module,
                                                           uint64_t deviceHandle)
{
    nZQTOK_tPCIRecord pci = module.pciRecord();
    nZQVELD000::tDeviceCreationRecord record;
    std::memset(&record, 0, sizeof(record));
    record.version = 1;
    record.tokDeviceHandle = deviceHandle;
    record.tokPCIHandle = pci.pciHandle;
    record.driverName = "zq7Z10k";
    record.interruptNumber = pci.interruptNumber;
    record.memoryCount = 1;
    record.memory[0] = {pci.resources[0].start, pci.resources[0].length, 0};
    record.vendorID = pci.vendorID;
    record.deviceID = pci.deviceID;
    record.subsystemVendorID = pci.subsystemVendorID;
    record.subsystemID = pci.subsystemID;
    record.revision = static_cast<uint8_t>(pci.revision);
    record.bus = static_cast<uint8_t>(pci.bus);
    record.device = static_cast<uint8_t>(pci.device);
    record.function = static_cast<uint8_t>(pci.function);
    record.numaNode = 1;
    return record;
}

#endif
