/*
 * Converts version numbers between text, separate parts and the packed words. The numeric and the
 * text constructor both end in pack, which checks the limits before it stores anything; because
 * words_ starts as zeros, a failed construction leaves no version. toU32 and toString read the
 * words back. The constructors and these two return at once when the status already holds an
 * error.
 */
#include "zqRegiTools/version.h"

namespace zqregitools {

namespace {

constexpr const char kSourceFile[] = "Version";
// Digit runs saturate here, so a long run cannot wrap back into a part's range.
constexpr uint64_t kSaturated = 0x100000000ull;

void fail(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A point anywhere in the text selects the dotted form; without one the text is read as compact.
bool containsPoint(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '.') {
            return true;
        }
    }
    return false;
}

// Reads a run of decimal digits; false when the text does not begin with one.
bool readNumber(const char*& at, uint64_t& value)
{
    if (!isDigit(*at)) {
        return false;
    }
    value = 0;
    for (; isDigit(*at); ++at) {
        value = value * 10 + static_cast<uint64_t>(*at - '0');
        // The cap is one above the largest 32-bit value, so a capped number fails every limit in
        // pack, and the next value * 10 + 9 still fits 64 bits.
        if (value > kSaturated) {
            value = kSaturated;
        }
    }
    return true;
}

bool expectPoint(const char*& at)
{
    if (*at != '.') {
        return false;
    }
    ++at;
    return true;
}

// Writes the decimal digits of a value; returns the position after them.
char* appendNumber(char* at, uint32_t value)
{
    // Ten digits are enough for 4294967295, the largest value.
    char digits[10];
    uint32_t count = 0;
    // Digits come out lowest first, so 120 is stored as 0, 2, 1 and then written backwards. The
    // body runs at least once, so 0 gives "0".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) {
        *at++ = digits[--count];
    }
    return at;
}

} // namespace

Version::Version(uint32_t major, uint32_t minor, uint32_t update, uint32_t phase, uint32_t build,
                 nZQVELDS100::tStatus& status)
    : words_{0, 0}
{
    if (status.isFatal()) {
        return;
    }
    pack(major, minor, update, phase, build, status);
}

// Both "1.2.0f3" and the compact "120f3" give parts 1, 2, 0, phase 3 and build 3, packed as
// 0x0120C003.
Version::Version(const char* text, nZQVELDS100::tStatus& status) : words_{0, 0}
{
    if (status.isFatal() || text == nullptr || *text == '\0') {
        return;
    }
    uint64_t parts[4] = {};
    uint64_t build = 0;
    const char* at = text;
    // Takes the error of phaseFromLetter, so that status receives the failure once, with the line
    // of this constructor.
    nZQVELDS100::tStatus local;
    if (!containsPoint(text)) {
        // Compact form: three single digits, the phase letter, the build.
        uint32_t length = 0;
        // Counting stops at 5, the shortest compact text: three digits, a letter and one build
        // digit. This also ensures that the reads below stay inside the text.
        while (text[length] != '\0' && length < 5) {
            ++length;
        }
        if (length < 5) {
            fail(status, kStatusVersionMalformed, __LINE__);
            return;
        }
        for (int i = 0; i < 3; ++i, ++at) {
            if (!isDigit(*at)) {
                fail(status, kStatusVersionMalformed, __LINE__);
                return;
            }
            parts[i] = static_cast<uint64_t>(*at - '0');
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            if ((i > 0 && !expectPoint(at)) || !readNumber(at, parts[i])) {
                fail(status, kStatusVersionMalformed, __LINE__);
                return;
            }
        }
    }
    // If the dotted text ends after its third number, the letter read here is the terminator. That
    // is refused before at moves on, so parsing does not run past the end.
    parts[3] = phaseFromLetter(*at, local);
    if (local.isFatal()) {
        fail(status, kStatusVersionMalformed, __LINE__);
        return;
    }
    ++at;
    // The build needs at least one digit and must end the text: "1.2.0f" and "1.2.0f3x" are both
    // malformed.
    if (!readNumber(at, build) || *at != '\0') {
        fail(status, kStatusVersionMalformed, __LINE__);
        return;
    }
    pack(parts[0], parts[1], parts[2], parts[3], build, status);
}

// The parts arrive as 64-bit values so that a capped number is compared whole and not cut to 32
// bits first.
void Version::pack(uint64_t major, uint64_t minor, uint64_t update, uint64_t phase, uint64_t build,
                   nZQVELDS100::tStatus& status)
{
    if (major > kMaxMajor || minor > kMaxMinor || update > kMaxUpdate || phase > kMaxPhase ||
        build > 0xFFFFFFFFull) {
        fail(status, kStatusVersionPartTooLarge, __LINE__);
        return;
    }
    // The limits checked above keep each part inside its own bits: 8 for major, 4 each for minor
    // and update, 2 for phase, leaving the low 14 for the build.
    uint32_t word0 = static_cast<uint32_t>(major << 24 | minor << 20 | update << 16 | phase << 14);
    // Build 16383 still fits the low 14 bits; 16384 goes to word 1 and leaves those bits zero.
    if (build < kFirstTwoWordBuild) {
        words_[0] = word0 | static_cast<uint32_t>(build);
        words_[1] = 0;
    } else {
        words_[0] = word0;
        words_[1] = static_cast<uint32_t>(build);
    }
}

uint32_t Version::toU32(nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return 0;
    }
    if (words_[1] != 0) {
        fail(status, kStatusVersionNeedsTwoWords, __LINE__);
        return 0;
    }
    return words_[0];
}

void Version::toString(char (&buffer)[kTextSize], nZQVELDS100::tStatus& status) const
{
    if (status.isFatal()) {
        return;
    }
    char letter = letterFromPhase((words_[0] >> 14) & 3, status);
    // A nonzero word 1 means that the build was too large for word 0, so it takes precedence over
    // the low 14 bits.
    uint32_t build = words_[1] != 0 ? words_[1] : (words_[0] & 0x3FFF);
    // At most "255.15.15f4294967295": 20 characters and the NUL.
    char* at = buffer;
    at = appendNumber(at, words_[0] >> 24);
    *at++ = '.';
    at = appendNumber(at, (words_[0] >> 20) & 0xF);
    *at++ = '.';
    at = appendNumber(at, (words_[0] >> 16) & 0xF);
    *at++ = letter;
    at = appendNumber(at, build);
    *at = '\0';
}

// Letters are case-sensitive. The 0 returned on failure is also the phase of 'd', so callers must
// look at the status.
uint32_t Version::phaseFromLetter(char letter, nZQVELDS100::tStatus& status)
{
    switch (letter) {
    case 'd':
        return 0;
    case 'a':
        return 1;
    case 'b':
        return 2;
    case 'f':
        return 3;
    default:
        fail(status, kStatusVersionMalformed, __LINE__);
        return 0;
    }
}

char Version::letterFromPhase(uint32_t phase, nZQVELDS100::tStatus& status)
{
    switch (phase) {
    case 0:
        return 'd';
    case 1:
        return 'a';
    case 2:
        return 'b';
    case 3:
        return 'f';
    default:
        fail(status, kStatusVersionMalformed, __LINE__);
        return '\0';
    }
}

} // namespace zqregitools
