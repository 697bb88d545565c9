// Version numbers of register maps, memory windows and their clients.
//
// Text form "major.minor.update<phase><build>" (or the compact "MmU<phase><build>" with one digit
// each), phases d, a, b, f counted 0 to 3. Packed into word 0 as
// major << 24 | minor << 20 | update << 16 | phase << 14 | build while the build is below 16384;
// a larger build goes into word 1 instead. Both words 0 means no version.
#ifndef ZQREGITOOLS_VERSION_H
#define ZQREGITOOLS_VERSION_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace zqregitools {

enum : int64_t {
    kStatusVersionMalformed = -240008,
    kStatusVersionPartTooLarge = -240026,
    kStatusVersionNeedsTwoWords = -240046,
};

class Version {
public:
    static constexpr uint32_t kMaxMajor = 255;
    static constexpr uint32_t kMaxMinor = 15;
    static constexpr uint32_t kMaxUpdate = 15;
    static constexpr uint32_t kMaxPhase = 3;
    static constexpr uint32_t kFirstTwoWordBuild = 16384;
    static constexpr uint32_t kTextSize = 32;

    constexpr Version() : words_{0, 0} {}
    // Word 0 as given, word 1 zero.
    explicit constexpr Version(uint32_t packed) : words_{packed, 0} {}
    // A part beyond its limit gives -240026 and no version.
    Version(uint32_t major, uint32_t minor, uint32_t update, uint32_t phase, uint32_t build,
            nZQVELDS100::tStatus& status);
    // Null or empty text is no version without an error; a malformed text records its code and
    // leaves no version.
    Version(const char* text, nZQVELDS100::tStatus& status);
    ~Version() {}

    uint32_t word(uint32_t index) const { return words_[index & 1]; }
    bool isNone() const { return words_[0] == 0 && words_[1] == 0; }

    // Word 0; -240046 and 0 when the build needs word 1.
    uint32_t toU32(nZQVELDS100::tStatus& status) const;
    // "%u.%u.%u%c%u"; the buffer is left alone when the status already holds an error.
    void toString(char (&buffer)[kTextSize], nZQVELDS100::tStatus& status) const;

    bool operator==(const Version& other) const
    {
        return words_[0] == other.words_[0] && words_[1] == other.words_[1];
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
    bool operator<(const Version& other) const
    {
        return words_[0] != other.words_[0] ? words_[0] < other.words_[0]
                                            : words_[1] < other.words_[1];
    }
    bool operator>(const Version& other) const { return other < *this; }

    // 'd' 0, 'a' 1, 'b' 2, 'f' 3; anything else -240008 and 0.
    static uint32_t phaseFromLetter(char letter, nZQVELDS100::tStatus& status);
    // The reverse; a phase above 3 gives -240008 and '\0'.
    static char letterFromPhase(uint32_t phase, nZQVELDS100::tStatus& status);

private:
    void pack(uint64_t major, uint64_t minor, uint64_t update, uint64_t phase, uint64_t build,
              nZQVELDS100::tStatus& status);

    uint32_t words_[2];
};

// The no-version constant the registries compare against; built at load, destroyed at unload.
const Version& noVersion();

} // namespace zqregitools

#endif
