// What the five chip maps share: versions, views, write-only maps, identifiers that name no
// field, and operations on a status that already holds an error.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chipMapTest.h"
#include "heronRegMaps/chips/Ad5686RegMap.h"
#include "heronRegMaps/chips/Adc08D1520RegMap.h"
#include "heronRegMaps/chips/Adc08D500RegMap.h"
#include "heronRegMaps/chips/KestrelRegMap.h"
#include "heronRegMaps/chips/Lmk04828RegMap.h"

namespace chiptest {
namespace {

// A row must be consistent within itself: the three identifiers share one address, and only the
// upper bits select the whole register, a field or a bit position at which no field starts.
struct MapCase {
    const char* name;
    std::function<std::unique_ptr<tMap>(bex::tRegisterAccessor*)> make;
    uint32_t registerId; // a writable register of the map
    uint32_t fieldId;    // a field of that register
    uint32_t noFieldId;  // that register's address with a lowest bit that starts no field
    const char* file;    // named in status reports
};

template <typename T> std::unique_ptr<tMap> make(bex::tRegisterAccessor* accessor)
{
    return std::make_unique<T>(accessor);
}

// Kestrel's 0x04 names bit 8, which lies inside the field at bits 10:7 but does not start it.
// Being covered by a field is not enough for an identifier to be valid.
const MapCase kReadBackMaps[] = {
    {"Lmk04828", make<heronRegMaps::tLmk04828RegMap>, 0x80000400, 0x28000400, 0x20000400,
     "heronRegMaps/Lmk04828RegMap"},
    {"Kestrel", make<heronRegMaps::tKestrelRegMap>, 0x80000000, 0x08000000, 0x04000000,
     "heronRegMaps/KestrelRegMap"},
};

// The fields named are bit 8, bit 14 and bit 16. Ad5686's bit 16 is the update bit of a value
// register and is cleared after sending, so tests that compare the cache after a write must use
// values without it.
const MapCase kWriteOnlyMaps[] = {
    {"Adc08D1520", make<heronRegMaps::tAdc08D1520RegMap>, 0x80000001, 0x04000001, 0x30000001,
     "heronRegMaps/Adc08D1520RegMap"},
    {"Adc08D500", make<heronRegMaps::tAdc08D500RegMap>, 0x8000000D, 0x1C00000D, 0x2000000D,
     "heronRegMaps/Adc08D500RegMap"},
    {"Ad5686", make<heronRegMaps::tAd5686RegMap>, 0x80000002, 0x02000002, 0x04000002,
     "heronRegMaps/Ad5686RegMap"},
};

// The recorder is built without a simulated bus. Each test gets its own recorder and map, so no
// dirty flag or call carries over.
class ChipMapConventions : public ChipMapTest, public ::testing::WithParamInterface<MapCase> {
protected:
    RecordingChipAccessor chip;
    std::unique_ptr<tMap> map = GetParam().make(&chip);
};

TEST_P(ChipMapConventions, AnswersItsVersions)
{
    EXPECT_STREQ(map->getVersion(), "21.0.0f128");
    EXPECT_STREQ(map->getOldestCompatibleVersion(), "1.0.0a0");
}

TEST_P(ChipMapConventions, ErrorsNameTheMapsHeader)
{
    nZQVELDS100::tStatusLong status;
    uint64_t value = 0;
    // Address 0xFFFFFF belongs to no register, which forces the error whose origin is checked
    // below.
    map->get(0x80FFFFFF, value, status, 0);
    EXPECT_EQ(status.code, kInvalid);
    EXPECT_STREQ(status.component, "zq7Z10k");
    // The reported name has neither the chips directory nor the .h extension of the include path.
    EXPECT_STREQ(status.file, GetParam().file);
}

// Flush and refresh are left out, because they need not refuse such an identifier: the clock
// chip's map accepts both for 0x20000400 and acts on the whole register.
TEST_P(ChipMapConventions, FieldIdNamingNoFieldIsRefused)
{
    uint32_t id = GetParam().noFieldId;
    Result got = get(*map, id);
    EXPECT_EQ(got.code, kInvalid);
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(set(*map, id, 1), kInvalid);
    EXPECT_EQ(write(*map, id, 1, true), kInvalid);
    EXPECT_EQ(read(*map, id).code, kInvalid);
    EXPECT_TRUE(chip.calls().empty());
}

// GoogleTest binds tests and instantiations to a suite's name, so the two subsets need classes of
// their own. They inherit the recorder and the map, but not the tests of the base suite.
class WriteOnlyChipMap : public ChipMapConventions {};
class ReadBackChipMap : public ChipMapConventions {};

TEST_P(WriteOnlyChipMap, NeverReadsTheChip)
{
    const MapCase& param = GetParam();
    // 0x1234 leaves bit 16 clear, so the DAC map has no one-shot bit to remove and the value can
    // be compared whole at the end.
    ASSERT_EQ(write(*map, param.registerId, 0x1234), kOk);
    chip.clear();
    for (uint32_t id : {param.registerId, param.fieldId}) {
        Result got = read(*map, id);
        EXPECT_EQ(got.code, kInvalid) << std::hex << id;
        EXPECT_EQ(refresh(*map, id), kInvalid) << std::hex << id;
    }
    // The sweep succeeds with nothing to read, whereas refreshing a single register of such a map
    // is an error.
    EXPECT_EQ(refreshRegMap(*map), kOk);
    EXPECT_TRUE(chip.calls().empty());
    // The cache still holds the last value written, which get reports.
    EXPECT_EQ(get(*map, param.registerId).value, 0x1234u);
}

TEST_P(ReadBackChipMap, ReadsTheChip)
{
    const MapCase& param = GetParam();
    // The low 24 bits of an identifier are the register's address, which is also the address the
    // recorder sees.
    uint32_t address = param.registerId & 0xFFFFFF;
    chip.setReadValue(address, 0x5A);
    Result got = read(*map, param.registerId);
    EXPECT_EQ(got.code, kOk);
    EXPECT_EQ(got.value, 0x5Au);
    EXPECT_EQ(chip.calls(), std::vector<ChipCall>{readCall(address, 0x5A)});
}

// Setting bit 30 asks for the indicator view. The access functions answer kInvalid, but the format
// query answers kNotSupported and sets the count to 0.
TEST_P(ChipMapConventions, ControlOnlyRegisterRefusesItsIndicatorView)
{
    uint32_t indicator = GetParam().registerId | 0x40000000;
    EXPECT_EQ(get(*map, indicator).code, kInvalid);
    EXPECT_EQ(set(*map, indicator, 1), kInvalid);
    EXPECT_EQ(write(*map, indicator, 1, true), kInvalid);
    EXPECT_EQ(flush(*map, indicator, true), kInvalid);
    Format format = registerFormat(*map, indicator);
    EXPECT_EQ(format.code, kNotSupported);
    EXPECT_EQ(format.count, 0u);
    EXPECT_TRUE(chip.calls().empty());
}

TEST_P(ChipMapConventions, ErrorOnTheStatusMakesEveryOperationANoOp)
{
    const MapCase& param = GetParam();
    nZQVELDS100::tStatus failed;
    // Only a negative code blocks the operations; the clock chip's tests show a positive one
    // letting a sweep run.
    failed.code = -1;
    uint64_t value = 77;
    map->get(param.registerId, value, failed, 0);
    map->read(param.registerId, value, failed, 0);
    EXPECT_EQ(value, 77u);
    map->set(param.registerId, 0xFF, failed, 0);
    map->write(param.fieldId, 1, true, failed, 0);
    map->flush(param.registerId, true, failed, 0);
    map->refresh(param.registerId, failed, 0);
    map->flushRegMap(true, failed);
    map->refreshRegMap(failed);
    uint32_t count = 4;
    bex::FieldType types[4];
    uint64_t masks[4];
    // On a good status this identifier would be refused and count set to 0. That count stays 4
    // shows that the status is tested before the outputs are touched.
    map->getRegisterFormat(0xC0FFFFFF, count, types, masks, failed);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(failed.code, -1);
    EXPECT_TRUE(chip.calls().empty());
    // The cache is unchanged and clean: nothing goes out without force.
    EXPECT_EQ(flushRegMap(*map), kOk);
    EXPECT_TRUE(chip.calls().empty());
}

// Set, get and flush are given three different indexes and still meet in one record: get sees the
// value and flush finds the dirty flag, which gives a single write.
TEST_P(ChipMapConventions, IndexArgumentIsIgnored)
{
    const MapCase& param = GetParam();
    nZQVELDS100::tStatus status;
    map->set(param.registerId, 0x21, status, 7);
    uint64_t value = 0;
    map->get(param.registerId, value, status, 0xFFFFFF);
    map->flush(param.registerId, false, status, 3);
    EXPECT_EQ(status.code, kOk);
    EXPECT_EQ(value, 0x21u);
    EXPECT_EQ(chip.writes().size(), 1u);
}

TEST_P(ChipMapConventions, ReinitializeRestoresCleanResetState)
{
    const MapCase& param = GetParam();
    uint64_t reset = get(*map, param.registerId).value;
    // Toggling the low eight bits guarantees a value other than the reset value, whatever the map,
    // so the record is dirty before it is reinitialized.
    ASSERT_EQ(set(*map, param.registerId, reset ^ 0xFF), kOk);
    map->reinitialize();
    EXPECT_EQ(get(*map, param.registerId).value, reset);
    EXPECT_EQ(flushRegMap(*map), kOk);
    EXPECT_TRUE(chip.calls().empty());
}

void PrintTo(const MapCase& c, std::ostream* out)
{
    *out << c.name;
}

// These names have to be unique across both tables, because allMaps puts them into one suite.
std::string mapName(const ::testing::TestParamInfo<MapCase>& info)
{
    return info.param.name;
}

// Joins the two tables, so a map added to either one also gets the common tests without a third
// list to maintain.
std::vector<MapCase> allMaps()
{
    std::vector<MapCase> maps(std::begin(kReadBackMaps), std::end(kReadBackMaps));
    maps.insert(maps.end(), std::begin(kWriteOnlyMaps), std::end(kWriteOnlyMaps));
    return maps;
}

// The common suite runs on the five maps; the two below add the tests that hold for one kind only.
INSTANTIATE_TEST_SUITE_P(AllChipMaps, ChipMapConventions, ::testing::ValuesIn(allMaps()), mapName);
INSTANTIATE_TEST_SUITE_P(WriteOnlyMaps, WriteOnlyChipMap, ::testing::ValuesIn(kWriteOnlyMaps),
                         mapName);
INSTANTIATE_TEST_SUITE_P(ReadBackMaps, ReadBackChipMap, ::testing::ValuesIn(kReadBackMaps),
                         mapName);

} // namespace
} // namespace chiptest
