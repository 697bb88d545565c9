// A module added through the add callback comes up from its embedded bitstream with the whole
// personality: the image names the default subsystem tree, so the personality object the bring-up
// builds has every control, and the device binds its routing resources.
#include <gtest/gtest.h>

#include "moduleDevice.h"
#include "source/zqheronk/heronPrimitives/HeronPrimitives.h"
#include "source/zqheronk/wqfpga/HeronWQFpga.h"

namespace {

using nZQVELDS100::tStatus;

class EmbeddedPersonalityTest : public ModuleDeviceTest {};

TEST_F(EmbeddedPersonalityTest, TheEmbeddedImageGivesThePersonalityObjectEveryControl)
{
    ASSERT_EQ(addDevice(), 0);
    ASSERT_NE(device().primitives(), nullptr);
    tStatus status;
    zqheronk::HeronWQFpga* object = device().primitives()->getWQFpga(status);
    ASSERT_EQ(status.code, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->getRegisterPort(), nullptr);
    EXPECT_NE(object->getInstructionFramework(), nullptr);
    EXPECT_NE(object->getDatapathControl(), nullptr);
    EXPECT_NE(object->getDecimationControl(), nullptr);
    EXPECT_NE(object->getFetchChannelSelectControl(), nullptr);
    EXPECT_NE(object->getCalFpgaControl(), nullptr);
    EXPECT_NE(object->getEqualizationControl(), nullptr);
    EXPECT_NE(object->getRouteProgrammer(), nullptr);
    // Each getter on a status of its own: a getter does nothing on an error already there.
    auto present = [](auto getter) {
        tStatus own;
        bool there = getter(own) != nullptr;
        EXPECT_EQ(own.code, 0);
        return there;
    };
    EXPECT_TRUE(present([&](tStatus& s) { return object->getSyncEngine(s); }));
    EXPECT_TRUE(present([&](tStatus& s) { return object->getTriggerEngine(s); }));
    EXPECT_TRUE(present([&](tStatus& s) { return object->getFiltersControl(s); }));
    EXPECT_TRUE(present([&](tStatus& s) { return object->getRoutingResources(s); }));
    // The multi-record acquisition is built on its initialisation, once the directory lists it.
    object->initializeMultiRecordAcquisition(0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(present([&](tStatus& s) { return object->getMultiRecordAcquisition(s); }));
    EXPECT_TRUE(device().routingBound());
}

} // namespace
