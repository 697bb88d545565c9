/*
 * Checks how a version text is parsed into two 32-bit words, and how those words are compared,
 * formatted and packed. The parse and format helpers assert the status themselves, so the tests
 * can chain them and compare results directly. A text or set of parts that is refused yields the
 * empty version, with both words 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "zqRegiTools/version.h"

namespace {

using zqregitools::Version;

// For a text of the wrong shape or an unknown phase. The next code is for a number too big for its
// field.
constexpr int64_t kMalformed = -240008;
constexpr int64_t kTooLarge = -240026;

// Streams a substitute for a null text, because the tables pass nullptr as a valid input.
Version parse(const char* text, int64_t expectedCode = 0)
{
    nZQVELDS100::tStatus status;
    Version version(text, status);
    EXPECT_EQ(status.code, expectedCode) << (text != nullptr ? text : "(null)");
    return version;
}

std::string format(const Version& version)
{
    nZQVELDS100::tStatus status;
    // The longest text the tests format, "255.15.15f4294967295", has 20 characters and needs 21
    // bytes with its NUL.
    char buffer[Version::kTextSize];
    version.toString(buffer, status);
    EXPECT_EQ(status.code, 0);
    return buffer;
}

class VersionTest : public TokTest {};

TEST_F(VersionTest, TextsParseIntoOneOrTwoWords)
{
    // Word 0 holds the major number from bit 24, the minor from 20, the third from 16, the phase
    // from 14 and the build below that. Build 16383 just fills its 14 bits. From 16384 on, the
    // build moves whole to word 1 and its bits in word 0 stay 0. The compact form has one digit
    // for each of the three numbers, so "123b45" means 1.2.3b45.
    const struct {
        const char* text;
        int64_t code;
        uint32_t word0;
        uint32_t word1;
    } cases[] = {
        {"3.2.0f0", 0, 3u << 24 | 2u << 20 | 3u << 14, 0},
        {"320f0", 0, 3u << 24 | 2u << 20 | 3u << 14, 0}, // compact form
        {"123b45", 0, 1u << 24 | 2u << 20 | 3u << 16 | 2u << 14 | 45, 0},
        {"21.0.0f128", 0, 21u << 24 | 3u << 14 | 128, 0},
        {"1.0.0d15061915", 0, 0x01000000, 15061915},
        {"1.0.0f16383", 0, 1u << 24 | 3u << 14 | 16383, 0},
        {"1.0.0f16384", 0, 1u << 24 | 3u << 14, 16384},
        {"255.15.15a4294967295", 0, 255u << 24 | 15u << 20 | 15u << 16 | 1u << 14, 0xFFFFFFFF},
        {"", 0, 0, 0},
        {nullptr, 0, 0, 0},
        // Refused texts leave no version.
        {"256.0.0f0", kTooLarge, 0, 0},
        {"1.16.0f0", kTooLarge, 0, 0},
        {"1.0.16f0", kTooLarge, 0, 0},
        {"1.0.0f4294967296", kTooLarge, 0, 0}, // a build beyond 32 bits
        {"4294967297.0.0f0", kTooLarge, 0, 0}, // does not wrap round to major 1
        {"1.0.0f99999999999999999999", kTooLarge, 0, 0},
        {"1.0.0x0", kMalformed, 0, 0},
        {"1.0", kMalformed, 0, 0},
        {"1.0.0f0 ", kMalformed, 0, 0},
        {"1.0.0f", kMalformed, 0, 0},
        {"a.0.0f0", kMalformed, 0, 0},
        {".1.0f0", kMalformed, 0, 0},
        {"12f5", kMalformed, 0, 0},  // compact, shorter than five
        {"12a45", kMalformed, 0, 0}, // compact, a letter where a digit stands
        {"123x4", kMalformed, 0, 0},
        {"123bx", kMalformed, 0, 0},
    };
    for (const auto& c : cases) {
        Version version = parse(c.text, c.code);
        EXPECT_EQ(version.word(0), c.word0) << (c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(version.word(1), c.word1) << (c.text != nullptr ? c.text : "(null)");
    }
}

TEST_F(VersionTest, StatusHoldingAnErrorParsesNothing)
{
    nZQVELDS100::tStatus failed;
    failed.code = -7;
    Version version("3.2.0f0", failed);
    EXPECT_TRUE(version.isNone());
    EXPECT_EQ(failed.code, -7);
    // A recognisable text, so that any write by toString under a failed status shows.
    char buffer[Version::kTextSize] = "untouched";
    parse("3.2.0f0").toString(buffer, failed);
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(VersionTest, FormatRoundTrips)
{
    const struct {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"3.2.0f0", "3.2.0f0"},         {"1.0.0d15061915", "1.0.0d15061915"},
        {"21.0.0f128", "21.0.0f128"},   {"1.0.0f16383", "1.0.0f16383"},
        {"1.0.0f16384", "1.0.0f16384"}, {"255.15.15f4294967295", "255.15.15f4294967295"},
        {"123b45", "1.2.3b45"},         {"0.0.0a7", "0.0.0a7"},
    };
    for (const auto& c : cases) {
        Version version = parse(c.text);
        std::string text = format(version);
        EXPECT_EQ(text, c.formatted);
        // Parsing the output again must give the same words, also where the compact input came
        // back in dotted form.
        EXPECT_TRUE(parse(text.c_str()) == version) << text;
    }
}

TEST_F(VersionTest, ComparisonIsWordByWord)
{
    const struct {
        const char* lower;
        // Word 1 counts only when word 0 is equal. 1.15.15f16383 packs to 0x01FFFFFF, just below
        // 0x02000000 for 2.0.0d0. In the last pair word 0 is 0x0100C000 against 0x0100FFFF, so the
        // larger build sorts lower.
        const char* higher;
    } ordered[] = {
        {"1.0.0d15061915", "1.0.0f18082112"}, // decided by word 0, builds not compared
        {"1.0.0f16384", "1.0.0f16385"},       // equal word 0: word 1
        {"1.0.0d0", "1.0.0a0"},
        {"1.0.0a0", "1.0.0b0"},
        {"1.0.0b0", "1.0.0f0"},
        {"1.0.0f0", "1.0.1d0"},
        {"1.15.15f16383", "2.0.0d0"},
        // A build below 16384 stands in word 0, above a build that needs word 1.
        {"1.0.0f16384", "1.0.0f16383"},
    };
    for (const auto& c : ordered) {
        Version lower = parse(c.lower);
        Version higher = parse(c.higher);
        EXPECT_TRUE(lower < higher) << c.lower << " < " << c.higher;
        EXPECT_TRUE(higher > lower) << c.higher << " > " << c.lower;
        EXPECT_FALSE(higher < lower) << c.higher << " < " << c.lower;
        EXPECT_TRUE(lower != higher);
        EXPECT_FALSE(lower == higher);
    }
    EXPECT_TRUE(parse("320f0") == parse("3.2.0f0"));
    EXPECT_FALSE(parse("320f0") < parse("3.2.0f0"));
    EXPECT_FALSE(parse("320f0") > parse("3.2.0f0"));
}

TEST_F(VersionTest, PackedWordsAndParts)
{
    nZQVELDS100::tStatus status;
    EXPECT_EQ(parse("3.2.0f0").toU32(status), 0x0320C000u);
    EXPECT_TRUE(Version(0x0320C000u) == parse("3.2.0f0"));
    // A single word cannot carry a build kept in word 1, so the result is 0 with an error. A
    // caller must check the status, since 0 is also what the empty version packs to.
    EXPECT_EQ(parse("1.0.0f16384").toU32(status), 0u);
    EXPECT_EQ(status.code, -240046);

    nZQVELDS100::tStatus parts;
    // The fourth argument is the phase as a number, where 3 is f.
    EXPECT_TRUE(Version(3, 2, 0, 3, 0, parts) == parse("3.2.0f0"));
    EXPECT_TRUE(Version(1, 0, 0, 3, 16384, parts) == parse("1.0.0f16384"));
    EXPECT_EQ(parts.code, 0);
    // Each row puts one part a single step over its limit. The build has no row, because every
    // 32-bit value fits in word 1.
    const uint32_t beyond[][5] = {
        {256, 0, 0, 0, 0}, {0, 16, 0, 0, 0}, {0, 0, 16, 0, 0}, {0, 0, 0, 4, 0}};
    for (const auto& p : beyond) {
        nZQVELDS100::tStatus local;
        Version version(p[0], p[1], p[2], p[3], p[4], local);
        EXPECT_EQ(local.code, kTooLarge);
        EXPECT_TRUE(version.isNone());
    }
}

TEST_F(VersionTest, PhaseLetters)
{
    // The position in the array is the phase number, which also gives the sort order from d up to
    // f.
    const char letters[] = {'d', 'a', 'b', 'f'};
    for (uint32_t phase = 0; phase < 4; ++phase) {
        nZQVELDS100::tStatus status;
        EXPECT_EQ(Version::phaseFromLetter(letters[phase], status), phase);
        EXPECT_EQ(Version::letterFromPhase(phase, status), letters[phase]);
        EXPECT_EQ(status.code, 0);
    }
    nZQVELDS100::tStatus letter;
    // Letters are case-sensitive, and the 0 returned on failure equals the phase of d, so only the
    // status tells them apart.
    EXPECT_EQ(Version::phaseFromLetter('F', letter), 0u);
    EXPECT_EQ(letter.code, kMalformed);
    nZQVELDS100::tStatus phase;
    EXPECT_EQ(Version::letterFromPhase(4, phase), '\0');
    EXPECT_EQ(phase.code, kMalformed);
}

TEST_F(VersionTest, NoVersionConstant)
{
    EXPECT_TRUE(zqregitools::noVersion().isNone());
    EXPECT_TRUE(parse("") == zqregitools::noVersion());
    // A real 0.0.0d0 therefore cannot be told from having no version at all.
    EXPECT_TRUE(parse("0.0.0d0") == zqregitools::noVersion()) << "packs to both words 0";
}

TEST_F(VersionTest, ErrorsNameVersionAsTheirSourceFile)
{
    // The long status is needed here because it also records the source file of the error.
    nZQVELDS100::tStatusLong status;
    Version version("1.0", status);
    EXPECT_EQ(status.code, kMalformed);
    EXPECT_STREQ(status.file, "Version");
}

} // namespace
