// The device properties a start builds from the PCI identity, the firmware capabilities of the
// simulated module and the model table, and the checks of the device-specific capability.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "moduleDeviceFixture.h"
#include "source/zqheronk/HeronDeviceProperties.h"
#include "source/zqheronk/HeronModelTable.h"

namespace {

using nZQVELD000::tProperty;
using nZQVELDS100::tStatus;
using zqheronk::DeviceSpecificCapabilityAccessor;
using zqheronk::HeronDeviceProperties;
using Capabilities = nZQVELD000::tZQCapabilityPCIAccessor<nZQVELD000::tVornex>;

// The cast to int32_t keeps the sign, as in the status: 0xBFFA902C is -1074098132. Widened
// directly to 64 bits it would be positive and match no code.
constexpr int64_t kBadFields = static_cast<int32_t>(0xBFFA902Cu);
constexpr int64_t kTooNew = static_cast<int32_t>(0xBFFA902Du);

// One construction as the start runs it: the device-specific capability on a status of its
// own, the properties on the caller's.
struct Built {
    // The two statuses part ways on the field checks. A field whose value does not pass is noted
    // in sticky alone and status stays 0, while a capability or field that cannot be read shows in
    // both.
    tStatus sticky;
    tStatus status;
    std::unique_ptr<HeronDeviceProperties> properties;
};

class DevicePropertiesTest : public ModuleDeviceTest {
protected:
    // Builds the properties for a product ID from what the module carries at the moment of the
    // call, so a test changes the module first. The accessors end with this method; the tests work
    // with the properties alone afterwards.
    Built build(uint16_t productID)
    {
        Built built;
        nZQVELD000::tPCIDevice& pci = device();
        // A failed read of the device-specific capability stays in this status. The caller's
        // status meets it only when a field is looked up: 6 bytes of data give -52018 here but
        // -52003 in built.status.
        tStatus local;
        DeviceSpecificCapabilityAccessor specific(pci, local);
        Capabilities capabilities(pci, built.status);
        built.properties = std::make_unique<HeronDeviceProperties>(
            pci, capabilities, specific, productID, built.sticky, built.status);
        return built;
    }

    // Walks the list up to its null entry. The map points to the entries of the properties and
    // must not outlive them. A name that is not in the list gives a null pointer through
    // operator[].
    static std::map<std::string, const tProperty*> byName(HeronDeviceProperties& properties)
    {
        std::map<std::string, const tProperty*> result;
        for (tProperty** entry = properties.getProperties(); *entry != nullptr; ++entry) {
            result[(*entry)->name] = *entry;
        }
        return result;
    }
};

struct ModelCase {
    uint16_t productID;
    const char* name;
};

class DevicePropertiesModelTest : public DevicePropertiesTest,
                                  public ::testing::WithParamInterface<ModelCase> {};

TEST_P(DevicePropertiesModelTest, EightPropertiesOfTheModel)
{
    const std::string model = GetParam().name;
    uint16_t productID = GetParam().productID;
    Built built = build(productID);
    ASSERT_EQ(built.status.code, 0);
    EXPECT_EQ(built.sticky.code, 0);
    HeronDeviceProperties& properties = *built.properties;

    // The order is checked on the list itself, because the map from byName sorts by name and would
    // hide it.
    std::vector<std::string> order;
    for (tProperty** entry = properties.getProperties(); *entry != nullptr; ++entry) {
        order.push_back((*entry)->name);
        EXPECT_EQ((*entry)->handle, 0u);
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "serialNumber", "pxiGeographicAddress", "manufacturerName", "modelName",
                         "busType", "kfpProductName", "kfpFpgaTargetClass", "kfpNumberOfSlots"}));
    EXPECT_EQ(properties.propertyCount(), 8u);
    auto named = byName(properties);
    // The type tells which member of value holds the property: 85 goes with the text, 51 with the
    // 32-bit word.
    struct Text {
        const char* name;
        std::string value;
    };
    for (const Text& text :
         {Text{"serialNumber", "000000A51C0FFEE5"}, Text{"manufacturerName", "Quorvane"},
          Text{"modelName", "ZQ PXIe-" + model}, Text{"kfpProductName", "ZQ PXIe-" + model},
          Text{"kfpFpgaTargetClass", "PXIe-" + model}}) {
        SCOPED_TRACE(text.name);
        EXPECT_EQ(named[text.name]->type, 85u);
        EXPECT_EQ(std::string(named[text.name]->value.text), text.value);
    }
    struct Word {
        const char* name;
        uint32_t value;
    };
    for (const Word& word : {Word{"pxiGeographicAddress", sim::Module::kSlot}, Word{"busType", 1},
                             Word{"kfpNumberOfSlots", 0}}) {
        SCOPED_TRACE(word.name);
        EXPECT_EQ(named[word.name]->type, 51u);
        EXPECT_EQ(named[word.name]->value.unsigned32, word.value);
    }

    // Word 0 is the lower half of the serial number, so 0xA51C0FFEE5 leaves 0x1C0FFEE5. Words 2
    // and 3 are the device ID and the product ID.
    const uint32_t* information = properties.informationWords();
    EXPECT_EQ(std::vector<uint32_t>(information, information + 8),
              (std::vector<uint32_t>{0x1C0FFEE5, 1, 0xB2D7, productID, 1, 0, 0, 0}));
    EXPECT_EQ(properties.serialNumber(), sim::Module::kSerialNumber);
    EXPECT_EQ(properties.getHardwareRevision(), 3) << "field 3 of the module's capability";
    EXPECT_EQ(properties.getField4(), 2);
}

void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << "model " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, DevicePropertiesModelTest,
                         ::testing::Values(ModelCase{0x6C42, "7Z10"}, ModelCase{0x6C41, "7Z11"},
                                           ModelCase{0x6CD9, "7Z13"}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             // The bare model is used here because the full product name has a
                             // space and a hyphen, which a test name may not contain.
                             return std::string("model_") + info.param.name;
                         });

// The text has 8 digits while the upper half of the number is 0 and 16 digits from 2 to the power
// of 32 on, with leading zeros in both forms.
TEST_F(DevicePropertiesTest, SerialNumberText)
{
    struct Case {
        uint64_t serial;
        const char* text;
    };
    const Case cases[] = {
        {0x1234, "00001234"},
        {0xFFFFFFFF, "FFFFFFFF"},
        {uint64_t{1} << 32, "0000000100000000"},
        {0xFEDCBA9876543210, "FEDCBA9876543210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The serial number is replaced in place, and its link to the geographic address is given
        // again so that the rest of the list stays within reach.
        module_.capabilities().addSerialNumber(sim::Module::kSerialNumberAt, c.serial,
                                               sim::Module::kGeographicAddressAt);
        Built built = build(0x6C42);
        ASSERT_EQ(built.status.code, 0);
        EXPECT_EQ(std::string(built.properties->serialNumberText()), c.text);
        EXPECT_EQ(std::string(byName(*built.properties)["serialNumber"]->value.text), c.text);
        EXPECT_EQ(built.properties->informationWords()[0], static_cast<uint32_t>(c.serial));
    }
}

// Field 2 is checked before field 1; field 4 only once both passed, with the revision stored.
TEST_F(DevicePropertiesTest, DeviceSpecificFieldChecks)
{
    // The words for the capability, then the code each status must hold and the revision that is
    // left, which is 0 if the checks stopped before it was stored.
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        int64_t status;
        int64_t sticky;
        uint16_t hardwareRevision;
    };
    // The second row breaks two rules at once, and its kTooNew shows which check comes first. In
    // the row where field 4 is 1 the revision 7 is kept although the sticky status holds an error,
    // so a revision other than 0 does not prove that all the checks passed.
    const Case cases[] = {
        {"fields that pass", {1, 1, 2, 1, 3, 7, 4, 2, 0xFFFF, 0}, 0, 0, 7},
        {"field 1 is 0 and field 2 is 5", {1, 0, 2, 5, 3, 7, 4, 2, 0xFFFF, 0}, 0, kTooNew, 0},
        {"field 2 is 2", {1, 1, 2, 2, 3, 7, 4, 2, 0xFFFF, 0}, 0, kTooNew, 0},
        {"field 1 is 0", {1, 0, 2, 1, 3, 7, 4, 2, 0xFFFF, 0}, 0, kBadFields, 0},
        {"field 4 is 1", {1, 3, 2, 1, 3, 7, 4, 1, 0xFFFF, 0}, 0, kBadFields, 7},
        {"field 2 missing", {1, 1, 3, 7, 4, 2, 0xFFFF, 0}, -52012, -52012, 0},
        {"field 4 missing", {1, 1, 2, 1, 3, 7, 0xFFFF, 0}, -52012, -52012, 0},
        {"capability of 6 bytes", {1, 1, 2}, -52003, -52003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDeviceSpecific(words(c.words));
        Built built = build(0x6C41);
        EXPECT_EQ(built.status.code, c.status);
        EXPECT_EQ(built.sticky.code, c.sticky);
        EXPECT_EQ(built.properties->getHardwareRevision(), c.hardwareRevision);
        EXPECT_EQ(built.properties->propertyCount(), 8u) << "the fields do not unpublish";
    }
}

TEST_F(DevicePropertiesTest, ProductOutsideTheTableLeavesTheRowEmpty)
{
    struct Case {
        const char* name;
        uint16_t productID;
        uint16_t deviceID;
    };
    // The table is matched on both IDs: 0x6C42 is a known product, but not together with device ID
    // 0xB2D8.
    const Case cases[] = {
        {"unknown product", 0x6C43, 0xB2D7},
        {"known product on another device ID", 0x6C42, 0xB2D8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device of the round before is dropped so that build makes a new one from the changed
        // record. A device that is kept would still have the old device ID.
        device_.reset();
        recordChange = [&c](nZQVELD000::tDeviceCreationRecord& record) {
            record.deviceID = c.deviceID;
        };
        Built built = build(c.productID);
        EXPECT_EQ(built.status.code, -52005);
        HeronDeviceProperties& properties = *built.properties;
        // The list stays valid when it is empty: its first entry is the null that ends it, so a
        // walk over it needs no check of the status.
        EXPECT_EQ(properties.getProperties()[0], nullptr);
        EXPECT_EQ(properties.propertyCount(), 0u);
        EXPECT_EQ(properties.productID(), 0u);
        EXPECT_EQ(std::string(properties.productName()), "");
        EXPECT_EQ(std::string(properties.fpgaTargetClass()), "");
        EXPECT_EQ(std::string(properties.modelName()), "");
        const uint32_t* information = properties.informationWords();
        EXPECT_EQ(std::vector<uint32_t>(information, information + 8), std::vector<uint32_t>(8, 0));
    }
}

TEST_F(DevicePropertiesTest, MissingSerialNumberFailsAndItsWordIsAllOnes)
{
    // The list now starts at the geographic address, which lies behind the serial number, so the
    // walk no longer meets the serial number.
    module_.capabilities().setListHead(0x20, sim::Module::kGeographicAddressAt);
    Built built = build(0x6CD9);
    EXPECT_EQ(built.status.code, -52006);
    // All ones mark a serial number that could not be read, whereas a product outside the table
    // leaves this word 0.
    EXPECT_EQ(built.properties->informationWords()[0], 0xFFFFFFFFu);
    EXPECT_EQ(built.properties->propertyCount(), 0u);
    EXPECT_EQ(built.sticky.code, -52006) << "the failure reaches the sticky status";
}

TEST_F(DevicePropertiesTest, RefreshTakesTheHardwareRevisionAgain)
{
    Built built = build(0x6C42);
    ASSERT_EQ(built.properties->getHardwareRevision(), 3);
    // The module's revision changes from 3 to 9 after the construction. An accessor reads once,
    // when it is made, so a second one is needed to see the 9.
    setDeviceSpecific(words({1, 1, 2, 1, 3, 9, 4, 2, 0xFFFF, 0}));
    tStatus local;
    DeviceSpecificCapabilityAccessor again(device(), local);
    tStatus status;
    built.properties->refreshHardwareRevision(again, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(built.properties->getHardwareRevision(), 9);
    status.code = -52007;
    // The module now offers revision 4. The accessor can read it, since local is still 0, so the
    // error in status is the one thing that keeps the 9 in place.
    setDeviceSpecific(words({3, 4, 0xFFFF, 0}));
    DeviceSpecificCapabilityAccessor later(device(), local);
    built.properties->refreshHardwareRevision(later, status);
    EXPECT_EQ(built.properties->getHardwareRevision(), 9) << "a failed status changes nothing";
}

// Needs no fixture, as the table is looked up by product ID alone, without a module or a device.
TEST(HeronModelTable, ModelNamesByProductID)
{
    struct Case {
        uint16_t productID;
        const char* name;
        int64_t code;
    };
    const Case cases[] = {{0x6C42, "ZQ PXIe-7Z10", 0},
                          {0x6C41, "ZQ PXIe-7Z11", 0},
                          {0x6CD9, "ZQ PXIe-7Z13", 0},
                          {0x6C43, "", -52005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productID);
        tStatus status;
        EXPECT_EQ(std::string(zqheronk::getModelName(c.productID, status)), c.name);
        EXPECT_EQ(status.code, c.code);
        // Both functions must agree on which products are known, though only one of them reports
        // through a status.
        EXPECT_EQ(zqheronk::isKnownProduct(c.productID), c.code == 0);
    }
    // With an error already in the status even a known product gives the empty name, and the
    // earlier code is kept.
    tStatus failed;
    failed.code = -52000;
    EXPECT_EQ(std::string(zqheronk::getModelName(0x6C42, failed)), "");
    EXPECT_EQ(failed.code, -52000);
}

} // namespace
