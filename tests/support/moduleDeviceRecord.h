// The creation record of a PCI device over the simulated module, filled from TOK's record the way
// the add-device callback fills it (BAR 0 as its one memory resource, the identity and the
// numbers); NUMA node 1, as the tests' machine places it.
#ifndef ZQ_TESTS_MODULE_DEVICE_RECORD_H
#define ZQ_TESTS_MODULE_DEVICE_RECORD_H

#include "module.h"
#include "objects/codegen/zqheronk/creationRecord.h"
#include "zqveld/quarks/pciDevice.h"

inline nZQVELD000::tDeviceCreationRecord creationRecordFor(const sim::Module& module,
                                                           uint64_t deviceHandle)
{
    nZQVELD000::tDeviceCreationRecord record;
    zqheronk::fillCreationRecord(module.pciRecord(), deviceHandle, record);
    record.numaNode = 1;
    return record;
}

#endif
