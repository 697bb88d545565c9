/*
 * Gathers a module's identity once, in the constructor, and publishes it as a null-terminated list
 * of named properties. The model row, serial number, model name and geographic address are
 * collected first, because the properties copy or point to them; the device-specific capability is
 * checked last. Two statuses run through this: one carries lookup and read failures, the other
 * keeps the verdict on the capability. After construction only the hardware revision is read
 * again.
 */
#include "source/zqheronk/HeronDeviceProperties.h"

#include "source/zqheronk/HeronModelTable.h"

namespace zqheronk {

using nZQVELD000::tProperty;
using nZQVELDS100::tStatus;
using Capabilities = nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex>;

namespace {

constexpr uint32_t kBusTypePCI = 1;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The low word of the serial number through a mapping and a status of its own: 0xFFFFFFFF when
// any step fails.
uint32_t serialNumberWord(nZQVELD000::tPCIDevice& device)
{
    // A separate status keeps a failure here out of the caller's, where it would stop the later
    // steps.
    tStatus own;
    Capabilities capabilities(device, own);
    nZQVELD000::tSerialNumber<nZQVELD000::tVornex> serial;
    capabilities.readCapability(serial, own);
    return own.isFatal() ? 0xFFFFFFFFu : static_cast<uint32_t>(serial.serialNumber());
}

// Only the pointer is stored, so the text must live as long as the property.
void setText(tProperty& property, const char* name, const char* text)
{
    property.name = name;
    property.type = nZQVELD000::kPropertyTypeText;
    property.handle = 0;
    property.value.unsigned64 = 0;
    property.value.text = text;
}

void setUnsigned(tProperty& property, const char* name, uint32_t value)
{
    property.name = name;
    property.type = nZQVELD000::kPropertyTypeUnsigned32;
    property.handle = 0;
    // Clearing all 64 bits first leaves no stale bytes beside the 32-bit value.
    property.value.unsigned64 = 0;
    property.value.unsigned32 = value;
}

} // namespace

HeronDeviceProperties::HeronDeviceProperties(nZQVELD000::tPCIDevice& device,
                                             Capabilities& capabilities,
                                             const DeviceSpecificCapabilityAccessor& specific,
                                             uint16_t productID, tStatus& sticky, tStatus& status)
    : device_(&device), vendorID_(0), productID_(0), productName_(""), information_{},
      emptyText_(""), one_(1), fpgaTargetClass_(""), zero_(0), productIDAgain_(0),
      numberOfSlots_(0), reserved_(0), serialNumber_(0), serialText_{}, serialTextLength_(0),
      modelName_(""), geographicAddress_(kUnsetGeographicAddress), hardwareRevision_(0),
      field4_(0), properties_{}, list_{}, listCount_(0)
{
    const nZQVELD000::tDeviceCreationRecord& record = device.record();
    if (const HeronModel* model = findHeronModel(productID, record.deviceID)) {
        vendorID_ = kHeronVendorID;
        productID_ = productID;
        productName_ = model->productName;
        fpgaTargetClass_ = model->fpgaTargetClass;
        productIDAgain_ = productID;
        // Word 7 is not assigned in this block and stays 0 from the initialiser.
        information_[0] = status.isFatal() ? 0 : serialNumberWord(device);
        information_[1] = kBusTypePCI;
        information_[2] = record.deviceID;
        information_[3] = productID;
        information_[4] = record.bus;
        information_[5] = record.device;
        information_[6] = record.function;
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
    }

    nZQVELD000::tSerialNumber<nZQVELD000::tVornex> serial;
    capabilities.readCapability(serial, status);
    serialNumber_ = status.isFatal() ? 0 : serial.serialNumber();
    // This runs after a failed read too: the number is then 0 and the text "00000000".
    formatSerialNumber();

    modelName_ = getModelName(productID, status);

    nZQVELD000::tGeographicAddress<nZQVELD000::tVornex> geographic;
    capabilities.readCapability(geographic, status);
    // On failure the address keeps kUnsetGeographicAddress, which is also what the property then
    // holds.
    if (status.isNotFatal()) {
        geographicAddress_ = geographic.geographicAddress();
    }

    fillProperties(status);
    checkCapability(specific, sticky, status);
}

void HeronDeviceProperties::formatSerialNumber()
{
    // Numbers that fit in 32 bits get 8 digits, others 16, which with the terminator fill the
    // 17-byte buffer.
    uint32_t digits = serialNumber_ >> 32 == 0 ? 8 : 16;
    for (uint32_t i = 0; i < digits; ++i) {
        // The highest digit comes first: for 0x1A2B3C4D, i = 0 shifts by 28 and gives '1', i = 7
        // shifts by 0 and gives 'D'.
        serialText_[i] = kHexDigits[(serialNumber_ >> (4 * (digits - 1 - i))) & 0xF];
    }
    serialText_[digits] = '\0';
    serialTextLength_ = digits;
}

void HeronDeviceProperties::fillProperties(tStatus& status)
{
    // This property points into the object itself, which is one reason the class must not be
    // copied.
    setText(properties_[0], "serialNumber", serialText_);
    setUnsigned(properties_[1], "pxiGeographicAddress", geographicAddress_);
    setText(properties_[2], "manufacturerName", "Quorvane");
    setText(properties_[3], "modelName", modelName_);
    setUnsigned(properties_[4], "busType", kBusTypePCI);
    setText(properties_[5], "kfpProductName", productName_);
    setText(properties_[6], "kfpFpgaTargetClass", fpgaTargetClass_);
    setUnsigned(properties_[7], "kfpNumberOfSlots", numberOfSlots_);
    // After an error the list stays all null with a count of 0, so a reader stops at its first
    // entry.
    if (status.isFatal()) {
        return;
    }
    for (uint32_t i = 0; i < kPropertyCount; ++i) {
        list_[i] = &properties_[i];
    }
    list_[kPropertyCount] = nullptr;
    listCount_ = kPropertyCount;
}

void HeronDeviceProperties::checkCapability(const DeviceSpecificCapabilityAccessor& specific,
                                            tStatus& sticky, tStatus& status)
{
    if (status.isNotFatal()) {
        uint16_t field1 = specific.getField1(status);
        uint16_t field2 = specific.getField2(status);
        if (status.isFatal()) {
            // A failed read is copied to the sticky status, since the fields then hold nothing to
            // judge.
            tStatus::merge(sticky, status);
        } else if (field2 >= 2) {
            // This test comes first, so field2 = 2 with field1 = 0 counts as too new, not as bad
            // fields.
            ZQ_SET_CODE(sticky, kStatusCapabilityTooNew);
        } else if (field1 == 0) {
            ZQ_SET_CODE(sticky, kStatusBadCapabilityFields);
        }
    }
    if (sticky.isFatal()) {
        return;
    }
    uint16_t field3 = specific.getField3(status);
    uint16_t field4 = specific.getField4(status);
    // An error from earlier in the construction skips the first check and is merged into the
    // sticky status here.
    if (status.isFatal()) {
        tStatus::merge(sticky, status);
        return;
    }
    // Both fields are stored before field4 is judged, so they stay readable even when it is below
    // 2.
    hardwareRevision_ = field3;
    field4_ = field4;
    if (field4 < 2) {
        ZQ_SET_CODE(sticky, kStatusBadCapabilityFields);
    }
}

// A failed read keeps the previous revision; field4 and the sticky status are not touched.
void HeronDeviceProperties::refreshHardwareRevision(
    const DeviceSpecificCapabilityAccessor& specific, tStatus& status)
{
    uint16_t field3 = specific.getField3(status);
    if (status.isNotFatal()) {
        hardwareRevision_ = field3;
    }
}

} // namespace zqheronk
