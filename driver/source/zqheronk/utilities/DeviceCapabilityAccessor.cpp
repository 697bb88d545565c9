#include "source/zqheronk/utilities/DeviceCapabilityAccessor.h"

namespace zqheronk {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr char kSource[] = "zqheronk/utilities/DeviceSpecificCapabilityAccessor";
constexpr tSourcePlace kNotAKeyTable{kSource, 27};
constexpr tSourcePlace kNoData{kSource, 96};
constexpr tSourcePlace kKeyBeforeEndMarker{kSource, 110};
constexpr tSourcePlace kKeyBeforeEndOfData{kSource, 121};

} // namespace

DeviceSpecificCapabilityAccessor::DeviceSpecificCapabilityAccessor(nZQVELD000::tPCIDevice& device,
                                                                   tStatus& status)
    : words_(nullptr), wordCount_(0)
{
    if (status.isFatal()) {
        return;
    }
    {
        // Maps BAR 0, restores the window registers after each read and unmaps on the way out.
        nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex> capabilities(device, status);
        capabilities.readCapability(record_, status);
    }
    // Pairs of 16-bit words: anything else is not a key table.
    if (record_.length() == 0 || record_.length() % 4 != 0 || record_.data() == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusHardwareInconsistent, kNotAKeyTable);
        return;
    }
    words_ = record_.data();
    wordCount_ = record_.length() / 2;
}

uint16_t DeviceSpecificCapabilityAccessor::word(uint32_t index) const
{
    return static_cast<uint16_t>(words_[2 * index] | words_[2 * index + 1] << 8);
}

uint16_t DeviceSpecificCapabilityAccessor::getValue(uint16_t key, tStatus& status) const
{
    if (status.isFatal()) {
        return 0;
    }
    if (words_ == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusUnrecognised, kNoData);
        return 0;
    }
    if (wordCount_ == 0) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusCapabilityKeyMissing, kKeyBeforeEndOfData);
        return 0;
    }
    // The count is even (the length is a multiple of 4), so every key has its value.
    for (uint32_t i = 0;; i += 2) {
        uint16_t stored = word(i);
        if (stored == kEndKey) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusCapabilityKeyMissing, kKeyBeforeEndMarker);
            return 0;
        }
        if (stored == key) {
            return word(i + 1);
        }
        if (i + 2 >= wordCount_) {
            ZQ_SET_CODE_AT(status, nZQVELD000::kStatusCapabilityKeyMissing, kKeyBeforeEndOfData);
            return 0;
        }
    }
}

} // namespace zqheronk
