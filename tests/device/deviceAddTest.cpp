// The product object on the main road: TOK adds a simulated module of each model through the add
// callback, the module comes up with its embedded bitstream, a file is opened and closed on the
// registered interface, and removal, deletion and unload leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deviceClient.h"
#include "fixture.h"
#include "module.h"
#include "tokstub.h"

namespace {

constexpr uint64_t kDeviceHandle = 0xDE0280;
constexpr int32_t kTOKUnrecognised = -51150;
constexpr int32_t kTOKMemoryFull = -51352;
constexpr int32_t kCapabilityTooNew = static_cast<int32_t>(0xBFFA902Du);
constexpr uint32_t kDevicePropertyKind = 0;
// Key 3 of the simulated module's default device-specific capability.
constexpr int kHardwareRevision = 3;

struct ModelCase {
    sim::Model model;
    const char* name;
    const char* modelName;
    const char* targetClass;
};

const ModelCase kModels[] = {
    {sim::Model::k7Z10, "7Z10", "ZQ PXIe-7Z10", "PXIe-7Z10"},
    {sim::Model::k7Z11, "7Z11", "ZQ PXIe-7Z11", "PXIe-7Z11"},
    {sim::Model::k7Z13, "7Z13", "ZQ PXIe-7Z13", "PXIe-7Z13"},
};

std::vector<uint8_t> generatorImage(const char* model)
{
    std::ifstream file(std::string(ZQ_BITFILE_DIR) + "/" + model + ".image", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> text(const std::string& value)
{
    std::vector<uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> word(uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

bool threadCreated(const std::string& name)
{
    for (const auto& thread : tokstub::createdThreads()) {
        if (thread.name == name) {
            return true;
        }
    }
    return false;
}

class DeviceAddTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        ASSERT_EQ(client_.driver().load(), 0);
    }
    void TearDown() override
    {
        if (context_ != 0) {
            client_.driver().removeDevice(context_);
            client_.driver().deleteDevice(context_);
        }
        client_.driver().unload();
        if (module_ && module_->attached()) {
            module_->detach();
        }
        TokTest::TearDown();
    }

    sim::Module& module(sim::Model model = sim::Model::k7Z10)
    {
        if (!module_) {
            module_ = std::make_unique<sim::Module>(model);
        }
        return *module_;
    }
    int32_t add(const nZQTOK_tPCIRecord& record)
    {
        context_ = 0xFFFF; // TOK's handle word is passed in; the driver leaves its own there
        return client_.driver().addDevice(record, kDeviceHandle, context_);
    }
    int32_t add()
    {
        if (!module().attached()) {
            module().attach();
        }
        return add(module().pciRecord());
    }
    void remove()
    {
        client_.driver().removeDevice(context_);
        client_.driver().deleteDevice(context_);
        context_ = 0;
    }

    devicetest::DeviceClient client_;
    std::unique_ptr<sim::Module> module_;
    uint64_t context_ = 0;
};

class DeviceModelTest : public DeviceAddTest, public ::testing::WithParamInterface<ModelCase> {};

// The whole road for one model, with its full-size bitstream: downloaded once per model here.
TEST_P(DeviceModelTest, IsAddedBroughtUpServedAndRemoved)
{
    const ModelCase& c = GetParam();
    module(c.model).attach();
    ASSERT_EQ(add(), 0);
    EXPECT_NE(context_, 0u);

    auto interfaces = tokstub::deviceInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].name, "zqheronk_heron");
    EXPECT_EQ(interfaces[0].index, 0u);
    EXPECT_EQ(interfaces[0].deviceHandle, kDeviceHandle);
    EXPECT_EQ(interfaces[0].addEvents, 1u);

    const std::vector<std::pair<std::string, std::vector<uint8_t>>> expected = {
        {"serialNumber", text("000000A51C0FFEE5")},
        {"pxiGeographicAddress", word(sim::Module::kSlot)},
        {"manufacturerName", text("Quorvane")},
        {"modelName", text(c.modelName)},
        {"busType", word(1)},
        {"kfpProductName", text(c.modelName)},
        {"kfpFpgaTargetClass", text(c.targetClass)},
        {"kfpNumberOfSlots", word(0)},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> published;
    for (const auto& property : tokstub::properties()) {
        if (property.kind == kDevicePropertyKind && property.owner == kDeviceHandle) {
            published.emplace_back(property.name, property.value);
        }
    }
    EXPECT_EQ(published, expected);

    // The configuration engine got the model's image whole, as the generator wrote it.
    std::vector<uint8_t> image = generatorImage(c.name);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(module().configuration().configurationCycles(), 1u);
    EXPECT_TRUE(module().configuration().lastImage() == image);
    EXPECT_TRUE(module().configuration().programmed());
    EXPECT_TRUE(threadCreated("zq7Z10k"));

    tokstub::Driver::File file;
    file.context = interfaces[0].object;
    ASSERT_EQ(client_.open(interfaces[0].handle, file), 0);
    EXPECT_NE(file.context, interfaces[0].object);
    // A guarded method reaches the brought-up hardware: the revision of the capability.
    devicetest::MethodReply revision = client_.call(file, "readHardwareRevision");
    EXPECT_EQ(revision.tokCode, 0);
    EXPECT_EQ(revision.status, 0);
    EXPECT_EQ(revision.output[0] | revision.output[1] << 8, kHardwareRevision);
    // The image names the full subsystem tree, so the personality's controls are there: each
    // family's method reaches its component instead of reporting it absent (the multi-record
    // acquisition is built by its initialisation).
    for (const char* name : {"mra_initialize", "mra_getAcquisitionStateMachineIdle",
                             "readTriggerCapabilities", "qclksync_sendSyncPulse"}) {
        SCOPED_TRACE(name);
        devicetest::MethodReply reply = client_.call(file, name);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.status, 0);
    }
    client_.driver().close(file);

    remove();
    EXPECT_TRUE(tokstub::kernelMappings().empty());
    EXPECT_EQ(tokstub::outstanding().count("thread"), 0u);
    EXPECT_TRUE(tokstub::deviceInterfaces().empty());
    EXPECT_TRUE(tokstub::properties().empty());
}

INSTANTIATE_TEST_SUITE_P(Models, DeviceModelTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string("model_") + info.param.name; });

TEST_F(DeviceAddTest, AFunctionThatIsNoModuleIsRefusedWithNothingBuilt)
{
    module().attach();
    nZQTOK_tPCIRecord record = module().pciRecord();
    record.subsystemID = 0x6C43;
    EXPECT_EQ(add(record), kTOKUnrecognised);
    EXPECT_EQ(context_, 0u);
    EXPECT_TRUE(tokstub::deviceInterfaces().empty());
    EXPECT_TRUE(tokstub::createdThreads().empty());
    EXPECT_EQ(tokstub::msiRequests(module().pciHandle()), 0u);
}

// A capability the driver does not accept still publishes the device, without any hardware
// brought up, and every guarded method reports the sticky code.
TEST_F(DeviceAddTest, ACapabilityTooNewIsPublishedWithItsStickyCode)
{
    module().capabilities().addDeviceSpecific(sim::Module::kDeviceSpecificAt,
                                              {1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 1, 0, 4, 0, 2, 0}, 0);
    ASSERT_EQ(add(), 0);
    auto interfaces = tokstub::deviceInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].addEvents, 1u);
    EXPECT_FALSE(threadCreated("zq7Z10k"));
    EXPECT_EQ(module().configuration().configurationCycles(), 0u);

    tokstub::Driver::File file;
    file.context = interfaces[0].object;
    ASSERT_EQ(client_.open(interfaces[0].handle, file), 0);
    for (const char* name : {"readHardwareRevision", "reset", "reserveHardwareAndAcquisition"}) {
        SCOPED_TRACE(name);
        devicetest::MethodReply reply = client_.call(file, name);
        EXPECT_EQ(reply.tokCode, 0);
        EXPECT_EQ(reply.status, kCapabilityTooNew);
    }
    client_.driver().close(file);
}

TEST_F(DeviceAddTest, ARefusedInterfaceRegistrationUndoesTheAdd)
{
    tokstub::failInterfaceRegistration(1);
    EXPECT_EQ(add(), kTOKMemoryFull);
    EXPECT_EQ(context_, 0u);
    EXPECT_TRUE(tokstub::deviceInterfaces().empty());
    EXPECT_TRUE(tokstub::properties().empty());
    EXPECT_TRUE(tokstub::kernelMappings().empty());
    EXPECT_EQ(tokstub::outstanding().count("thread"), 0u);
}

} // namespace
