// Fixed-point values with their format, and the interface-version check of two peers.
#ifndef ZQVELD_FIXEDPOINT_H
#define ZQVELD_FIXEDPOINT_H

#include <stdint.h>

namespace nZQVELD000 {

// Pairs a raw 64-bit pattern with the fixed-point format that says how to read it, and separately
// holds the outcome of an interface-version check. A value keeps its own copy of its format, so
// later changes to the caller's format do not reach it. Setters store what they are given without
// scaling, masking or range checks. A version result starts clear, is filled through its one
// friend function and is then read through the getters.
class FixedPointFormat {
public:
    constexpr FixedPointFormat() = default;
    constexpr FixedPointFormat(uint8_t isSigned, uint8_t wordLength, uint16_t integerWordLength)
        : signedness_(isSigned), wordLength_(wordLength), integerWordLength_(integerWordLength)
    {
    }
    void set(uint8_t isSigned, uint8_t wordLength, uint16_t integerWordLength)
    {
        signedness_ = isSigned;
        wordLength_ = wordLength;
        integerWordLength_ = integerWordLength;
    }
    uint8_t signedness() const { return signedness_; }
    uint8_t wordLength() const { return wordLength_; }
    uint16_t integerWordLength() const { return integerWordLength_; }

    bool operator==(const FixedPointFormat& other) const
    {
        return signedness_ == other.signedness_ && wordLength_ == other.wordLength_ &&
               integerWordLength_ == other.integerWordLength_;
    }
    bool operator!=(const FixedPointFormat& other) const { return !(*this == other); }

private:
    // A default format is unsigned, one bit wide with one integer bit, so it is not all zero
    // bytes.
    uint8_t signedness_ = 0;
    uint8_t wordLength_ = 1;
    uint16_t integerWordLength_ = 1;
};
static_assert(sizeof(FixedPointFormat) == 4, "fixed-point format");

class FixedPointValue {
public:
    constexpr FixedPointValue() = default;
    void set(uint64_t raw, const FixedPointFormat& format)
    {
        raw_ = raw;
        format_ = format;
    }
    uint64_t raw() const { return raw_; }
    const FixedPointFormat& format() const { return format_; }

    bool operator==(const FixedPointValue& other) const
    {
        return raw_ == other.raw_ && format_ == other.format_;
    }
    bool operator!=(const FixedPointValue& other) const { return !(*this == other); }
    // Orders by the raw bits as signed numbers; the formats are not consulted.
    bool operator<(const FixedPointValue& other) const
    {
        // All ones counts as -1 and sorts before 0. Equal raw bits under different formats are
        // neither less nor equal, so "neither is less" does not imply ==.
        return static_cast<int64_t>(raw_) < static_cast<int64_t>(other.raw_);
    }

private:
    uint64_t raw_ = 0;
    FixedPointFormat format_;
};

class tVersionCheckResult {
public:
    // The stored word holds negative codes; it is sign-extended so an error stays an error.
    int64_t getStatus() const { return static_cast<int32_t>(code_); }
    bool isTooOld() const { return tooOld_ != 0; }
    bool isTooNew() const { return tooNew_ != 0; }

private:
    // The parameter list must match the declaration below, or another overload gets the access.
    friend void checkInterfaceVersion(tVersionCheckResult&, uint32_t, uint32_t, uint32_t, uint32_t,
                                      uint32_t, uint32_t, uint32_t, uint32_t);
    uint8_t tooOld_ = 0;
    uint8_t tooNew_ = 0;
    // Kept unsigned: -52018 is stored as 0xFFFF34CE, and without the signed cast in getStatus it
    // would widen to 4294915278.
    uint32_t code_ = 0;
};

// Codes are 32-bit patterns (for example 0xBFFA818B or -52018 as u32).
void checkInterfaceVersion(tVersionCheckResult& result, uint32_t ownVersion, uint32_t ownOldest,
                           uint32_t peerVersion, uint32_t peerOldest, uint32_t codeTooOld,
                           uint32_t codeTooNew, uint32_t codeOwnInconsistent,
                           uint32_t codePeerInconsistent);

} // namespace nZQVELD000

#endif
