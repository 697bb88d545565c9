// The three modules the driver serves, by PCI product (subsystem) ID, with their names.
#ifndef ZQHERONK_HERON_MODEL_TABLE_H
#define ZQHERONK_HERON_MODEL_TABLE_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqheronk {

constexpr uint32_t kHeronVendorID = 0x1E5C;
constexpr uint16_t kHeronDeviceID = 0xB2D7;

struct HeronModel {
    uint16_t productID;
    const char* productName;
    const char* fpgaTargetClass;
    const char* modelName;
};

// The row of a product; null unless the PCI device ID is kHeronDeviceID too.
const HeronModel* findHeronModel(uint16_t productID, uint16_t deviceID);
// The model name by product ID alone; an unknown ID records -52005 and gives an empty text, as
// does a status that already holds an error.
const char* getModelName(uint16_t productID, nZQVELDS100::tStatus& status);
bool isKnownProduct(uint16_t productID);

} // namespace zqheronk

#endif
