/*
 * Checks how status codes are recorded, merged, printed and translated. Negative codes are errors
 * and positive ones warnings: an error replaces success or a warning, a warning replaces success
 * only, and a recorded error stays. The long form adds component, file, line and stack trace,
 * which change only when the code is taken. Translation to and from TOK codes uses two separate
 * mappings, so a round trip need not return the starting code.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "zqveld/quarks/status.h"

using nZQVELDS100::fromTOKCode;
using nZQVELDS100::toTOKCode;
using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;

namespace {

struct RecordCase {
    int64_t current;
    int64_t next;
    int64_t stored;
    bool changed;
};

class StatusRecording : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StatusRecording, FirstErrorWinsAndWarningsNeverReplaceWarnings)
{
    const RecordCase& c = GetParam();
    tStatus status;
    status.code = c.current;
    EXPECT_EQ(status.setCode(c.next, "zq7Z10k", "file.cpp", 1), c.changed);
    EXPECT_EQ(status.code, c.stored);
}

// A code in words: success, warning<n> or error<n>.
std::string codeName(int64_t code)
{
    // The sign is turned into a word because the result becomes part of a test name, where gtest
    // accepts no minus sign.
    if (code == 0) {
        return "success";
    }
    return code > 0 ? "warning" + std::to_string(code) : "error" + std::to_string(-code);
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RecordCase.
void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << codeName(c.current) << " then " << codeName(c.next) << ": stores "
         << codeName(c.stored);
}

// setCode() returns true only when it stores: 3 then -52005 stores the error, 5 then 3 keeps 5.
INSTANTIATE_TEST_SUITE_P(
    Rule, StatusRecording,
    ::testing::Values(RecordCase{-52007, -52005, -52007, false},
                      RecordCase{3, -52005, -52005, true}, RecordCase{5, 3, 5, false},
                      RecordCase{0, 3, 3, true}, RecordCase{0, -52000, -52000, true},
                      RecordCase{0, 0, 0, false}, RecordCase{-52000, 0, -52000, false},
                      RecordCase{7, 0, 7, false}, RecordCase{-52000, 4, -52000, false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) {
        return codeName(info.param.current) + "_then_" + codeName(info.param.next);
    });

TEST(StatusLongForm, KeepsComponentFileAndLineWithTruncation)
{
    std::string file;
    // The letters repeat every 26 characters, so the tail cut at 101 starts with x and can't be
    // mistaken for the head.
    for (int i = 0; i < 150; ++i) {
        file += static_cast<char>('a' + i % 26);
    }
    tStatusLong status;
    // A stale entry, there to show that recording a code clears the first stack slot.
    status.stackTrace[0] = 0x1234;
    ASSERT_TRUE(status.setCode(-52005, "abcdefghijkl", file.c_str(), 42));
    EXPECT_STREQ(status.component, "abcdefghi");
    // 49 + 2 + 49 characters make the 100 that are kept.
    EXPECT_EQ(std::string(status.file), file.substr(0, 49) + ".." + file.substr(150 - 49));
    EXPECT_EQ(std::string(status.file).size(), 100u);
    EXPECT_EQ(status.line, 42u);
    EXPECT_EQ(status.stackTrace[0], 0u);
}

TEST(StatusLongForm, ShortFileIsKeptWhole)
{
    tStatusLong status;
    ASSERT_TRUE(status.setCode(-52000, "zq7Z10k", "memory.cpp", 7));
    EXPECT_STREQ(status.file, "memory.cpp");
    EXPECT_STREQ(status.component, "zq7Z10k");
}

TEST(StatusMerge, CarriesSourcePositionAndStackOnlyWhenTaken)
{
    tStatusLong source;
    source.setCode(-52018, "zqkfp", "fifo.cpp", 99);
    source.stackTrace[0] = 0x10;
    source.stackTrace[1] = 0x20;
    // The 0 ends the copied trace and is copied itself; 0x40 behind it is not, so the destination
    // keeps its 0x77.
    source.stackTrace[2] = 0;
    source.stackTrace[3] = 0x40;
    tStatusLong destination;
    destination.stackTrace[3] = 0x77;
    EXPECT_TRUE(tStatus::merge(destination, source));
    EXPECT_EQ(destination.code, -52018);
    EXPECT_STREQ(destination.component, "zqkfp");
    EXPECT_STREQ(destination.file, "fifo.cpp");
    EXPECT_EQ(destination.line, 99u);
    EXPECT_EQ(destination.stackTrace[0], 0x10u);
    EXPECT_EQ(destination.stackTrace[1], 0x20u);
    EXPECT_EQ(destination.stackTrace[2], 0u);
    EXPECT_EQ(destination.stackTrace[3], 0x77u) << "copying stops after the first 0 entry";

    tStatus shortSource;
    shortSource.code = -52000;
    EXPECT_FALSE(tStatus::merge(destination, shortSource)) << "the first error stays";
    tStatusLong fresh;
    EXPECT_TRUE(tStatus::merge(fresh, shortSource));
    EXPECT_STREQ(fresh.component, "");
    EXPECT_EQ(fresh.line, 0u);
}

TEST(StatusToString, ShortRecordWritesOnlyTheCodeLine)
{
    tStatus status;
    status.code = -52000;
    char buffer[128];
    int64_t written = status.toString(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "\ntStatus contents:\n\tcode = -52000\n");
    EXPECT_EQ(written, static_cast<int64_t>(std::string(buffer).size()));
}

TEST(StatusToString, LongRecordListsPositionAndStackThroughTheFirstZero)
{
    tStatusLong status;
    status.setCode(-52005, "zq7Z10k", "a.cpp", 12);
    status.stackTrace[0] = 0xABC;
    status.stackTrace[1] = 0;
    char buffer[512];
    ASSERT_GT(status.toString(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer,
                 "\ntStatus contents:\n\tcode = -52005\n\tcomponent name = zq7Z10k\n\tfile name: "
                 "a.cpp\n\tline number = 12\n\tstack trace:\n\t\t0x0000000000000abc\n"
                 "\t\t0x0000000000000000\n");
    char small[40];
    // The code line alone, 34 characters, would fit in 40 bytes; the result is -1 because the
    // whole text does not.
    EXPECT_EQ(status.toString(small, sizeof(small)), -1);
    tStatus exact;
    exact.code = 1;
    const std::string line = "\ntStatus contents:\n\tcode = 1\n";
    char tight[64];
    // The text is 29 characters: 29 bytes fail, 30 bytes succeed and return 29.
    EXPECT_EQ(exact.toString(tight, line.size()), -1) << "the NUL must fit as well";
    EXPECT_EQ(exact.toString(tight, line.size() + 1), static_cast<int64_t>(line.size()));
}

TEST(StatusTranslation, OutwardTable)
{
    // Several codes share -51001, among them the warnings 3 and 240000, so a warning does not
    // become 0 on the way out.
    const std::pair<int64_t, int32_t> table[] = {
        {0, 0},           {-52000, -51352}, {-52001, -51353},
        {-52002, -51256}, {-52003, -51150}, {-52005, -51009},
        {-52006, -51101}, {-52007, -51550}, {-52008, -51202},
        {-52009, -51001}, {-52010, -51104}, {-52012, -51001},
        {-52013, -51000}, {-52016, -51001}, {-52017, -51001},
        {-52018, -51152}, {-52019, -51409}, {-52020, -51300},
        {-52022, -51001}, {-52023, -51405}, {-52024, -51401},
        {-52025, -51001}, {-52026, -51001}, {-52031, -51106},
        {3, -51001},      {240000, -51001}, {static_cast<int32_t>(0xBFFA9179u), -51001},
        {-63036, -51001},
    };
    for (const auto& [code, tok] : table) {
        EXPECT_EQ(toTOKCode(code), tok) << "code " << code;
    }
}

TEST(StatusTranslation, InwardTableIsNotTheInverse)
{
    // -52007 goes out as -51550, but -51550 comes in as -52008; the code that comes in as -52007
    // is -51400. A positive value such as 5 also becomes -52008.
    const std::pair<int32_t, int64_t> table[] = {
        {0, 0},           {-51352, -52000}, {-51353, -52001}, {-51256, -52002}, {-51150, -52003},
        {-51009, -52005}, {-51101, -52006}, {-51400, -52007}, {-51202, -52008}, {-51104, -52010},
        {-51000, -52013}, {-51152, -52018}, {-51409, -52019}, {-51300, -52020}, {-51405, -52023},
        {-51401, -52024}, {-51106, -52031}, {-51550, -52008}, {-51001, -52008}, {-1, -52008},
        {5, -52008},
    };
    for (const auto& [tok, code] : table) {
        EXPECT_EQ(fromTOKCode(tok), code) << "TOK code " << tok;
    }
}

} // namespace
