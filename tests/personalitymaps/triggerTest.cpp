// The trigger maps over their components: the software-trigger strobes, the shared basic-trigger
// class, field cuts of the trigger types, and the three events' maps under their names.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bexki/bexDispatcher.h"
#include "heronRegMaps/personality/AnalogComparatorConfigRegMap.h"
#include "heronRegMaps/personality/CommonTriggerConfigRegMap.h"
#include "heronRegMaps/personality/DataTriggerConfigRegMap.h"
#include "heronRegMaps/personality/EdgeTriggerConfigRegMap.h"
#include "heronRegMaps/personality/TimeQualifyConfigRegMap.h"
#include "mapFixture.h"
#include "zqveld/quarks/deviceCore.h"

namespace {

using nZQVELDS100::tStatus;
namespace uid = sim::profiles;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

using TriggerMapTest = PersonalityMapTest;

// A strobe field is 0 in the shadow right after it is written, so a later write of the same
// register doesn't fire the old trigger again. Both single writes and a whole flush are checked.
TEST_F(TriggerMapTest, ASoftwareTriggerIsWrittenEachTimeAndClearsItself)
{
    heronRegMaps::tCommonTriggerConfigRegMap map(accessorOf(uid::kCommonTrigger));
    tStatus status;
    map.write(0x10000009, 1, false, status, 0);
    uint64_t shadow = 7;
    map.get(0x80000009, shadow, status, 0);
    EXPECT_EQ(shadow, 0u);
    map.write(0x10000009, 1, false, status, 0);
    // Field address 0x10000009 puts its 1 in bit 2 of register 9, hence 0x4. The two equal entries
    // show that a repeated write is not dropped as unchanged.
    EXPECT_EQ(component(uid::kCommonTrigger).writes(), (Writes{{9, 0x4}, {9, 0x4}}));

    // set changes the shadow and leaves the component alone until the flush. The flush sends 0x8
    // and not 0xC, because the earlier strobe in bit 2 is gone from the shadow.
    map.set(0x30000009, 1, status, 0);
    map.flushRegMap(true, status);
    EXPECT_EQ(component(uid::kCommonTrigger).writes().back(),
              std::make_pair(uint64_t{10}, uint64_t{0}));
    // Entries 0 and 1 are the strobes above, and the flush makes eight writes before that of
    // register 9.
    EXPECT_EQ(component(uid::kCommonTrigger).writes()[2 + 8],
              std::make_pair(uint64_t{9}, uint64_t{0x8}));
    map.get(0x80000009, shadow, status, 0);
    EXPECT_EQ(shadow, 0u);
    EXPECT_EQ(status.code, 0);

    tStatus refused;
    uint64_t value = 0;
    map.read(0x20000009, value, refused, 0);
    EXPECT_EQ(refused.code, -52005);
    tStatus readOnly;
    map.write(0xC0000008, 1, true, readOnly, 0);
    EXPECT_EQ(readOnly.code, -52005);
}

TEST_F(TriggerMapTest, TheThreeBasicTriggersShareOneClassAndKeepTheirRegisters)
{
    heronRegMaps::tCommonTriggerConfigRegMap map(accessorOf(uid::kCommonTrigger));
    tStatus status;
    heronRegMaps::tCommonTriggerConfigRegMap::tBasicTriggerControlRegType* basic[3] = {
        &map.basicTriggerControlRegType_0x0, &map.basicTriggerControlRegType_0x1,
        &map.basicTriggerControlRegType_0x2};
    for (uint8_t i = 0; i < 3; ++i) {
        // The mode goes to the shadow, and the enable write then sends the whole register, so each
        // trigger costs one write. For i = 1, mode 2 and enable bit 0x10 give 0x12.
        basic[i]->setBasicTriggerMode(static_cast<uint8_t>(i + 1));
        basic[i]->writeBasicTriggerEnable(1, status, false);
    }
    EXPECT_EQ(component(uid::kCommonTrigger).writes(), (Writes{{0, 0x11}, {1, 0x12}, {2, 0x13}}));
    uint64_t value = 0;
    map.get(0x08000001, value, status, 0);
    EXPECT_EQ(value, 1u);
    map.get(0x00000002, value, status, 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(TriggerMapTest, AFieldSetKeepsTheRestOfTheRegister)
{
    heronRegMaps::tCommonTriggerConfigRegMap map(accessorOf(uid::kCommonTrigger));
    tStatus status;
    map.set(0x80000007, 0xAB00000000000000ull, status, 0);
    // All ones are cut to the field's low 56 bits, so the top byte 0xAB set just before survives.
    map.set(0x00000007, ~uint64_t{0}, status, 0);
    uint64_t value = 0;
    map.get(0x80000007, value, status, 0);
    EXPECT_EQ(value, 0xABFFFFFFFFFFFFFFull);
    EXPECT_EQ(status.code, 0);
}

TEST_F(TriggerMapTest, TriggerTypeFieldsAreCutAndWideFieldsSitInTheHighBits)
{
    tStatus status;
    heronRegMaps::tEdgeTriggerConfigRegMap edge(accessorOf(uid::kEdgeTrigger));
    // The field is two bits wide: 7 is cut to 3, and reading the whole register shows that the
    // third bit did not spill over.
    edge.set(0x00000000, 7, status, 0);
    uint64_t value = 0;
    edge.get(0x80000000, value, status, 0);
    EXPECT_EQ(value, 3u);

    heronRegMaps::tDataTriggerConfigRegMap data(accessorOf(uid::kTriggerEvent));
    data.write(0x24000001, 0xAB, false, status, 0);
    EXPECT_EQ(component(uid::kTriggerEvent).writes(), (Writes{{1, uint64_t{0xAB} << 9}}));

    // The wanted field starts at bit 18, and 0x1234 fills lower bits that must not show in the
    // result. refresh has to come before get, which answers from the shadow.
    component(uid::kAnalogComparator).setValue(0, uint64_t{0x2ABCD} << 18 | 0x1234);
    heronRegMaps::tAnalogComparatorConfigRegMap comparator(accessorOf(uid::kAnalogComparator));
    comparator.refresh(0x80000000, status, 0);
    comparator.get(0x12000000, value, status, 0);
    EXPECT_EQ(value, 0x2ABCDu);

    // 0xF123456789 has 40 significant bits; the field takes the low 36, so the leading 0xF is
    // dropped.
    component(uid::kTimeQualifyTrigger).setValue(3, 0xF123456789ull);
    heronRegMaps::tTimeQualifyConfigRegMap qualify(accessorOf(uid::kTimeQualifyTrigger));
    qualify.refresh(0xC0000003, status, 0);
    qualify.get(0x40000003, value, status, 0);
    EXPECT_EQ(value, 0x123456789u) << "36 bits of the 64-bit register";
    EXPECT_EQ(status.code, 0);
    tStatus readOnly;
    qualify.flush(0xC0000003, true, readOnly, 0);
    EXPECT_EQ(readOnly.code, -52005);
}

TEST_F(TriggerMapTest, EachEventsMapIsReachedByItsOwnName)
{
    using tMap = heronRegMaps::tDataTriggerConfigRegMap;
    ASSERT_EQ(tMap::kRegistrationNameCount, 3u);
    EXPECT_STREQ(tMap::kRegistrationNames[0], "DataTriggerConfigRegMap_EventA");
    EXPECT_STREQ(tMap::kRegistrationNames[1], "DataTriggerConfigRegMap_EventB");
    EXPECT_STREQ(tMap::kRegistrationNames[2], "DataTriggerConfigRegMap_ResetEvent");

    std::vector<std::unique_ptr<tMap>> events;
    auto registry = std::make_unique<bexki::BEXDispatcher>();
    tStatus status;
    for (uint8_t event = 0; event < 3; ++event) {
        // Each map gets the accessor of its own event instance, so a name that led to the wrong
        // map would show in another component's writes.
        events.push_back(std::make_unique<tMap>(accessorOf(uid::kTriggerEvent, event)));
        registry->add(tMap::kRegistrationNames[event],
                      static_cast<bexki::tRegMap*>(events.back().get()), status);
    }
    ASSERT_EQ(status.code, 0);
    nZQVELD000::tEventDescriptor caller{nullptr};
    for (uint8_t event = 0; event < 3; ++event) {
        // The caller's name carries a version suffix that the registered name lacks, and the
        // lookup must still find the map.
        std::string name = std::string(tMap::kRegistrationNames[event]) + "_Ver21.0.0f0";
        // Holds exactly name.size() characters without a terminating zero, as the length is passed
        // separately.
        tokstub::UserMemory text(name.size());
        std::memcpy(text.data(), name.data(), name.size());
        registry->write(caller, text.address(), name.size(), 0x00000000, 4 + event, 0, status);
    }
    EXPECT_EQ(status.code, 0);
    for (uint8_t event = 0; event < 3; ++event) {
        EXPECT_EQ(component(uid::kTriggerEvent, event).writes(),
                  (Writes{{0, uint64_t{4u + event}}}))
            << int(event);
    }
    // The registry was given plain pointers, so it is destroyed while the maps still exist.
    registry.reset();
}

} // namespace
