// The device-creation record that a PCI device is built from, filled from TOK's record of the
// function as the add-device callback receives it.
#ifndef ZQHERONK_CREATION_RECORD_H
#define ZQHERONK_CREATION_RECORD_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/pciDevice.h"

namespace zqheronk {

// Everything but MSI: identity, numbers, NUMA node, the resources sorted into I/O ports and
// memory (with the low words of all six), the legacy line, and the two handles.
void fillCreationRecord(const nZQTOK_tPCIRecord& pci, uint64_t deviceHandle,
                        nZQVELD000::tDeviceCreationRecord& record);
// Asks TOK for one MSI vector; when granted the record takes it in place of the legacy line.
void requestMsi(const nZQTOK_tPCIRecord& pci, nZQVELD000::tDeviceCreationRecord& record);

} // namespace zqheronk

#endif
