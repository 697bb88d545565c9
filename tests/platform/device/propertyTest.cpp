/*
 * Registers a device's property lists with the TOK stub and compares what was published: bytes,
 * kind and owner. A list is an array of record pointers ended by null, and registration stores a
 * handle in each record that unregistering sets back to 0. The device handle owns bus and device
 * properties, while each interface's own handle owns its properties. A failed registration takes
 * the whole list back, and a status that has already failed registers nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "testDevice.h"

namespace {

using namespace nZQVELD000;
using nZQVELDS100::tStatus;

using Bytes = std::vector<uint8_t>;

class PropertyTest : public TokTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first and its tear-down last, so the device lives entirely within
        // the stub's lifetime.
        TokTest::SetUp();
        tStatus status;
        device = std::make_unique<TestDevice>(status);
        ASSERT_EQ(status.code, 0);
        // The device-context word of the creation record, then TOK's device handle.
        device->setDeviceContext(record);
    }
    void TearDown() override
    {
        device.reset();
        TokTest::TearDown();
    }
    static constexpr uint64_t kDeviceHandle = 0xD00D;
    // The device takes the handle from the word after the context word, so properties it publishes
    // for itself must show 0xD00D as their owner.
    uint64_t record[2] = {0, kDeviceHandle};
    std::unique_ptr<TestDevice> device;
};

tProperty unsigned32(const char* name, uint32_t value)
{
    tProperty property{name, kPropertyTypeUnsigned32, 0, {}};
    property.value.unsigned32 = value;
    return property;
}

tProperty text(const char* name, const char* value)
{
    tProperty property{name, kPropertyTypeText, 0, {}};
    property.value.text = value;
    return property;
}

TEST_F(PropertyTest, EachTypePublishesItsOwnBytes)
{
    static const uint8_t kBlob[3] = {0xA1, 0xB2, 0xC3};
    tProperty records[7] = {
        unsigned32("busType", 0x20706369),
        {"numaNode", kPropertyTypeSigned32, 0, {}},
        text("modelName", "ZQ PXIe-7Z10"),
        text("empty", ""),
        text("missing", nullptr),
        {"wide", kPropertyTypeUnsigned64, 0, {}},
        {"blob", kPropertyTypeBytes, 0, {}},
    };
    records[1].value.signed32 = -1;
    records[5].value.unsigned64 = 0x0102030405060708ull;
    records[6].value.bytes.count = sizeof(kBlob);
    records[6].value.bytes.data = kBlob;
    // Eight slots for seven records: the last one stays null and ends the list.
    tProperty* list[8] = {};
    for (int i = 0; i < 7; ++i) {
        list[i] = &records[i];
    }
    device->deviceProperties = list;

    tStatus status;
    device->registerDeviceProperties(status);
    ASSERT_EQ(status.code, 0);
    // Numbers are published low byte first, so 0x20706369 becomes 69 63 70 20 and -1 becomes four
    // FF bytes. Text includes its terminating zero, which makes the 12 characters of the model
    // name 13 bytes. A null text is published like an empty one, as a single zero.
    const std::vector<Bytes> expected = {
        {0x69, 0x63, 0x70, 0x20},
        {0xFF, 0xFF, 0xFF, 0xFF},
        {'Z', 'Q', ' ', 'P', 'X', 'I', 'e', '-', '7', 'Z', '1', '0', 0},
        {0},
        {0},
        {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
        {0xA1, 0xB2, 0xC3},
    };
    auto published = tokstub::properties();
    ASSERT_EQ(published.size(), 7u);
    for (size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(records[i].name);
        EXPECT_EQ(published[i].name, records[i].name);
        EXPECT_EQ(published[i].kind, kTOKPropertyKindDevice);
        EXPECT_EQ(published[i].owner, kDeviceHandle);
        EXPECT_EQ(published[i].value, expected[i]);
        EXPECT_NE(records[i].handle, 0u);
    }

    device->unregisterDeviceProperties();
    EXPECT_TRUE(tokstub::properties().empty());
    for (const tProperty& record : records) {
        EXPECT_EQ(record.handle, 0u);
    }
}

// The third of five registrations fails, after two records got a handle. The clean-up goes through
// the whole list, so TOK sees two real handles and then three zeros.
TEST_F(PropertyTest, RefusedRegistrationUnregistersTheWholeList)
{
    tProperty records[5] = {unsigned32("a", 1), unsigned32("b", 2), unsigned32("c", 3),
                            unsigned32("d", 4), unsigned32("e", 5)};
    tProperty* list[6] = {&records[0], &records[1], &records[2], &records[3], &records[4], nullptr};
    device->busProperties = list;
    tokstub::failPropertyRegistration(3);

    tStatus status;
    device->registerBusProperties(status);
    EXPECT_EQ(status.code, -52003);
    EXPECT_TRUE(tokstub::properties().empty());
    auto unregistered = tokstub::propertyUnregistrations();
    ASSERT_EQ(unregistered.size(), 5u) << "every record of the list, registered or not";
    EXPECT_NE(unregistered[0], 0u);
    EXPECT_NE(unregistered[1], 0u);
    EXPECT_EQ(unregistered[2], 0u);
    EXPECT_EQ(unregistered[3], 0u);
    EXPECT_EQ(unregistered[4], 0u);
    // Cleared handles are what make a second unregister harmless: it has no old handle left to
    // pass on.
    for (const tProperty& record : records) {
        EXPECT_EQ(record.handle, 0u);
    }
    device->unregisterBusProperties(); // nothing left: only handles 0 go to TOK
}

TEST_F(PropertyTest, BusAndInterfacePropertiesGoToTheirKindAndOwner)
{
    tProperty bus = unsigned32("busType", 0x20706369);
    tProperty* busList[2] = {&bus, nullptr};
    tProperty first = text("name", "first");
    tProperty* firstList[2] = {&first, nullptr};
    tProperty second = text("name", "second");
    tProperty* secondList[2] = {&second, nullptr};
    TestInterface withProperties(device.get(), "one", firstList);
    TestInterface withoutProperties(device.get(), "two", nullptr);
    TestInterface another(device.get(), "three", secondList);
    // Interface handles must be set before registration, because they become the owners of the
    // published properties.
    withProperties.setTokHandle(0x11);
    withoutProperties.setTokHandle(0x22);
    another.setTokHandle(0x33);
    // The middle interface has no property list and must be skipped without ending the walk, so
    // that the third one is still reached.
    tDeviceInterface* interfaces[4] = {&withProperties, &withoutProperties, &another, nullptr};
    device->busProperties = busList;
    device->interfaces = interfaces;

    tStatus status;
    device->registerBusProperties(status);
    device->registerInterfaceProperties(status);
    device->registerDeviceProperties(status); // the default has none
    ASSERT_EQ(status.code, 0);
    auto published = tokstub::properties();
    // One bus property and two from the interfaces; the interface without a list and the device's
    // empty default add nothing.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].kind, kTOKPropertyKindBus);
    EXPECT_EQ(published[0].owner, kDeviceHandle);
    EXPECT_EQ(published[1].kind, kTOKPropertyKindInterface);
    EXPECT_EQ(published[1].owner, 0x11u);
    EXPECT_EQ(published[2].owner, 0x33u);
    EXPECT_EQ(published[2].value, (Bytes{'s', 'e', 'c', 'o', 'n', 'd', 0}));

    device->unregisterInterfaceProperties();
    device->unregisterBusProperties();
    EXPECT_TRUE(tokstub::properties().empty());

    // Both calls get a status that has already failed. The lists are still in place, so anything
    // published now would come from ignoring that status.
    tStatus failed;
    failed.code = -52005;
    device->registerBusProperties(failed);
    device->registerInterfaceProperties(failed);
    EXPECT_TRUE(tokstub::properties().empty()) << "nothing is registered on a failed status";
}

} // namespace
