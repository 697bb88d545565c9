// The eleven callbacks the driver entry places in TOK's driver descriptor.
#ifndef ZQVELD_DRIVERCALLBACKS_H
#define ZQVELD_DRIVERCALLBACKS_H

#include <stdint.h>

namespace nZQVELD000 {

int32_t driverOpen(uint64_t ignored, void** fileContext);
void driverClose(void* session);
int32_t driverRead(void* session, uint64_t userAddress, uint64_t count, uint64_t ignored,
                   uint64_t* transferred);
int32_t driverWrite(void* session, uint64_t userAddress, uint64_t count, uint64_t ignored,
                    uint64_t* transferred);
int32_t driverIOControl(void* session, uint32_t code, uint64_t argument);
void driverRemoveDevice(void* device);
int32_t driverMapMemory(void* session, uint64_t offset, void* userMemMapHandle, uint32_t* mapped,
                        void** mapResult);
void driverUnmapMemory(void* map);
void driverDeleteDevice(void* device);

// The descriptor TOK passed to the entry, kept for unload.
void* driverDescriptor();
void setDriverDescriptor(void* descriptor);

} // namespace nZQVELD000

namespace zqheronk {

int32_t deviceAdd(const void* pciRecord, uint64_t ignored, uint64_t* deviceContext);
void driverUnload(void* descriptor);

} // namespace zqheronk

#endif
