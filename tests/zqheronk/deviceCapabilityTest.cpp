// The device-specific capability read from the simulated module's firmware-capability region
// through the platform's reader, and its key lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moduleDeviceFixture.h"
#include "source/zqheronk/utilities/DeviceCapabilityAccessor.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::DeviceSpecificCapabilityAccessor;

// The codes tell three failures apart: a lookup in an accessor that holds no data, a key that the
// data lacks, and data that cannot be used, such as a size that is not a whole number of 4-byte
// pairs.
constexpr int64_t kNoData = -52003;
constexpr int64_t kKeyMissing = -52012;
constexpr int64_t kBadData = -52018;
constexpr char kSource[] = "zqheronk/utilities/DeviceSpecificCapabilityAccessor";

// One lookup after the construction: the key, the value it must give (0 on failure) and the code
// with the source line that sets it.
struct Lookup {
    uint16_t key;
    uint16_t value;
    int64_t code;
    uint64_t line; // of the code, in kSource
};

// The capability's content is given as 16-bit words, or as bytes where the size itself is the
// point of the case.
struct Case {
    const char* name;
    std::vector<uint16_t> words; // ignored when bytes is not empty
    std::vector<uint8_t> bytes;
    int64_t constructionCode;
    uint64_t constructionLine;
    std::vector<Lookup> lookups;
};

const Case kCases[] = {
    {"four_keys_and_the_end_marker",
     {1, 0, 2, 1, 3, 5, 4, 2, 0xFFFF, 0},
     {},
     0,
     0,
     {{3, 5, 0, 0},
      {1, 0, 0, 0},
      {2, 1, 0, 0},
      {4, 2, 0, 0},
      {7, 0, kKeyMissing, 110},
      {0xFFFF, 0, kKeyMissing, 110}}},
    {"one_pair_without_end_marker", {1, 0}, {}, 0, 0, {{1, 0, 0, 0}, {2, 0, kKeyMissing, 121}}},
    {"key_present_twice_gives_the_first", {3, 7, 3, 9, 0xFFFF, 0}, {}, 0, 0, {{3, 7, 0, 0}}},
    {"key_after_the_end_marker_is_not_found",
     {1, 4, 0xFFFF, 0, 2, 6, 0, 0},
     {},
     0,
     0,
     {{1, 4, 0, 0}, {2, 0, kKeyMissing, 110}}},
    {"six_bytes", {}, {1, 0, 2, 0, 3, 0}, kBadData, 27, {{1, 0, kNoData, 96}, {3, 0, kNoData, 96}}},
    {"two_bytes", {}, {1, 0}, kBadData, 27, {{1, 0, kNoData, 96}}},
};

class DeviceSpecificCapabilityTest : public ModuleDeviceTest,
                                     public ::testing::WithParamInterface<Case> {};

TEST_P(DeviceSpecificCapabilityTest, ReadOnceThenLookedUpByKey)
{
    const Case& c = GetParam();
    setDeviceSpecific(c.bytes.empty() ? words(c.words) : c.bytes);
    // The long status also carries file and line, which tells apart the two places that give
    // kKeyMissing.
    tStatusLong construction;
    DeviceSpecificCapabilityAccessor accessor(device(), construction);
    EXPECT_EQ(construction.code, c.constructionCode);
    if (c.constructionCode != 0) {
        EXPECT_STREQ(construction.file, kSource);
        EXPECT_EQ(construction.line, c.constructionLine);
    }
    // Counted after the construction, which does the reading; the lookups must work on what it
    // kept.
    uint64_t reads = module_.capabilities().apertureReads();
    for (const Lookup& lookup : c.lookups) {
        SCOPED_TRACE(lookup.key);
        // Each lookup starts on a fresh status, so a missing key does not affect the lookups after
        // it.
        tStatusLong status;
        EXPECT_EQ(accessor.getValue(lookup.key, status), lookup.value);
        EXPECT_EQ(status.code, lookup.code);
        if (lookup.code != 0) {
            EXPECT_STREQ(status.file, kSource);
            EXPECT_EQ(status.line, lookup.line);
        }
    }
    EXPECT_EQ(module_.capabilities().apertureReads(), reads) << "lookups read nothing";
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Data, DeviceSpecificCapabilityTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

class DeviceSpecificCapabilityReadTest : public ModuleDeviceTest {};

// What the module carries after construction passes the device's checks: field 1 not 0, field
// 2 below 2, field 4 at least 2; field 3 is the hardware revision.
TEST_F(DeviceSpecificCapabilityReadTest, ModulesDefaultCapability)
{
    // The window registers are noted before the accessor reads through them, to compare them
    // afterwards.
    uint32_t control = module_.capabilities().windowControl();
    uint32_t select = module_.capabilities().windowSelect();
    tStatus status;
    DeviceSpecificCapabilityAccessor accessor(device(), status);
    ASSERT_EQ(status.code, 0);
    EXPECT_NE(accessor.getField1(status), 0);
    EXPECT_LT(accessor.getField2(status), 2);
    EXPECT_EQ(accessor.getField3(status), 3);
    EXPECT_GE(accessor.getField4(status), 2);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(module_.capabilities().windowControl(), control) << "window restored";
    EXPECT_EQ(module_.capabilities().windowSelect(), select);
    EXPECT_EQ(module_.capabilities().unflaggedReads(), 0u);
}

TEST_F(DeviceSpecificCapabilityReadTest, FailedReadsLeaveNothingToLookUp)
{
    struct Fault {
        const char* name;
        void (*apply)(sim::Module&);
        int64_t code;
    };
    const Fault faults[] = {
        {"no device-specific capability in the list",
         [](sim::Module& m) {
             // The last argument is where the list goes on. With 0 it ends at the geographic
             // address, and the device-specific capability is no longer reached.
             m.capabilities().addGeographicAddress(sim::Module::kGeographicAddressAt,
                                                   sim::Module::kGeographicRegister,
                                                   sim::Module::kGeographicDescriptor, 0);
         },
         -52006},
        {"region does not answer", [](sim::Module& m) { m.capabilities().failReads(true); },
         -52002},
        {"list that loops",
         [](sim::Module& m) {
             // Here the list goes from the geographic address back to the serial number, so a walk
             // without a limit would not end. It must give -52018 instead.
             m.capabilities().addGeographicAddress(
                 sim::Module::kGeographicAddressAt, sim::Module::kGeographicRegister,
                 sim::Module::kGeographicDescriptor, sim::Module::kSerialNumberAt);
         },
         -52018},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Each fault gets a module of its own and is applied before the attach, so none carries
        // over into the next round.
        sim::Module module;
        fault.apply(module);
        module.attach();
        tStatus made;
        nZQVELD000::tPCIDevice device(creationRecordFor(module, 0xDE0029), made);
        tStatus status;
        DeviceSpecificCapabilityAccessor accessor(device, status);
        EXPECT_EQ(status.code, fault.code);
        // A fresh status shows that the lookup fails by itself with kNoData; the code of the
        // failed construction stays with the status it was given.
        tStatus lookup;
        EXPECT_EQ(accessor.getField3(lookup), 0);
        EXPECT_EQ(lookup.code, kNoData);
        module.detach();
    }
}

TEST_F(DeviceSpecificCapabilityReadTest, StatusHoldingAnErrorReadsNothing)
{
    // The device is fetched before the count is taken, so that reads made for it do not count
    // against the accessor.
    nZQVELD000::tPCIDevice& pci = device();
    uint64_t reads = module_.capabilities().apertureReads();
    tStatus status;
    status.code = -52007;
    DeviceSpecificCapabilityAccessor accessor(pci, status);
    EXPECT_EQ(status.code, -52007);
    EXPECT_EQ(module_.capabilities().apertureReads(), reads);
    EXPECT_EQ(accessor.getField1(status), 0) << "and lookups on that status give 0";
    // Even on a clean status there is nothing to find, because the construction skipped its read.
    tStatus fresh;
    EXPECT_EQ(accessor.getField1(fresh), 0);
    EXPECT_EQ(fresh.code, kNoData);
}

} // namespace
