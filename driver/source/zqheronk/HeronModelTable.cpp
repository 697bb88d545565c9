/*
 * Looks up product IDs in a fixed table of names. Each public function goes through byProduct, and
 * the rows are static, so callers get pointers they must not free.
 */
#include "source/zqheronk/HeronModelTable.h"

namespace zqheronk {

namespace {

constexpr HeronModel kModels[] = {
    {0x6C42, "ZQ PXIe-7Z10", "PXIe-7Z10", "ZQ PXIe-7Z10"},
    {0x6C41, "ZQ PXIe-7Z11", "PXIe-7Z11", "ZQ PXIe-7Z11"},
    {0x6CD9, "ZQ PXIe-7Z13", "PXIe-7Z13", "ZQ PXIe-7Z13"},
};

const HeronModel* byProduct(uint16_t productID)
{
    for (const HeronModel& model : kModels) {
        if (model.productID == productID) {
            return &model;
        }
    }
    return nullptr;
}

} // namespace

const HeronModel* findHeronModel(uint16_t productID, uint16_t deviceID)
{
    // Product 0x6C41 under another device ID gives null here, though getModelName still names it.
    return deviceID == kHeronDeviceID ? byProduct(productID) : nullptr;
}

const char* getModelName(uint16_t productID, nZQVELDS100::tStatus& status)
{
    // Leaving first keeps an earlier error from being replaced by the invalid argument code.
    if (status.isFatal()) {
        return "";
    }
    const HeronModel* model = byProduct(productID);
    if (model == nullptr) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return "";
    }
    return model->modelName;
}

bool isKnownProduct(uint16_t productID)
{
    return byProduct(productID) != nullptr;
}

} // namespace zqheronk
