// The primitives over the simulated board blocks of BAR 0, reached through TOK's memory path,
// with the stand-in's clock frozen so time-outs are exact and cost nothing.
#ifndef ZQ_TESTS_PRIMITIVESFIXTURE_H
#define ZQ_TESTS_PRIMITIVESFIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bar/bar0.h"
#include "bexki/bexDispatcher.h"
#include "board/board.h"
#include "fixture.h"
#include "source/zqheronk/heronPrimitives/HeronRegisterSpaces.h"
#include "tokstub.h"
#include "zqveld/quarks/status.h"

namespace primtest {

constexpr uint64_t kFpgaBlock = 0x80000;
constexpr uint64_t kCpldWindow = 0x81000;

// The stand-in's default timer tick: time-outs are measured in ticks.
constexpr uint64_t kTickMs = 4;

constexpr int64_t kNotPresent = -52006;
constexpr int64_t kHardwareInconsistent = -52018;
constexpr int64_t kNameNotFound = -240024;
constexpr int64_t kNeedsNewerDriver = static_cast<int32_t>(0xBFFA9025u);
constexpr int64_t kOlderThanSupported = static_cast<int32_t>(0xBFFA9023u);
constexpr int64_t kBoardFault = static_cast<int32_t>(0xBFFA9177u);

// Where a status was set: the code with its source and line (0 and empty when none).
struct Outcome {
    int64_t code;
    std::string file;
    uint64_t line;

    bool operator==(const Outcome&) const = default;
};

inline Outcome outcomeOf(const nZQVELDS100::tStatusLong& status)
{
    return {status.code, status.code == 0 ? std::string() : std::string(status.file),
            status.code == 0 ? 0 : status.line};
}

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    return out << outcome.code << " at " << outcome.file << ":" << outcome.line;
}

// The registered names, in registration order.
inline std::vector<std::string> registrationNames(const bexki::BEXDispatcher& dispatcher)
{
    constexpr size_t kSlot = 64;
    std::vector<char> buffer(dispatcher.getNumberOfRegistrations() * kSlot + 1, '\0');
    nZQVELDS100::tStatus status;
    dispatcher.getRegistrationNames(buffer.data(), status);
    std::vector<std::string> names;
    for (size_t i = 0; i < dispatcher.getNumberOfRegistrations(); ++i) {
        names.emplace_back(buffer.data() + i * kSlot, strnlen(buffer.data() + i * kSlot, kSlot));
    }
    return names;
}

// The map registered under the name, asked for with the map's own version; null when none.
inline bexki::tRegMap* registered(bexki::BEXDispatcher& dispatcher, const std::string& name,
                                  const bexki::tRegMap& versionOf)
{
    std::string versioned = name + "_Ver" + versionOf.getVersion();
    bexki::tRegMap* map = nullptr;
    nZQVELDS100::tStatus status;
    dispatcher.getRegistration(versioned.c_str(), &map, status, nullptr);
    return map;
}

// An identity check's input and what it must report: whether the revisions were read at all.
struct IdentityCase {
    const char* name;
    uint32_t signature;
    uint32_t revision;
    uint32_t oldest;
    Outcome outcome;
    bool revisionsRead;
};

inline std::string nameOf(const ::testing::TestParamInfo<IdentityCase>& info)
{
    return info.param.name;
}

struct Write {
    uint64_t offset; // in BAR 0
    uint32_t value;

    bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Write& write)
{
    return out << std::hex << "W 0x" << write.offset << " = 0x" << write.value << std::dec;
}

class PrimitivesTest : public TokTest {
protected:
    explicit PrimitivesTest(sim::AdcType adc = sim::AdcType::Adc08D1520) : board(bar, adc) {}

    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
        bar.clearAccessLog();
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(bar.base());
        TokTest::TearDown();
    }

    // The BAR 0 writes of the log, in order, optionally only those in [from, from + length).
    std::vector<Write> writes(uint64_t from = 0, uint64_t length = UINT64_MAX) const
    {
        std::vector<Write> result;
        for (const sim::Access& access : bar.accessLog()) {
            if (access.write && access.offset >= from && access.offset - from < length) {
                result.push_back({access.offset, static_cast<uint32_t>(access.value)});
            }
        }
        return result;
    }
    // How many reads of one BAR 0 offset the log holds.
    uint64_t readsOf(uint64_t offset) const
    {
        uint64_t count = 0;
        for (const sim::Access& access : bar.accessLog()) {
            count += !access.write && access.offset == offset ? 1 : 0;
        }
        return count;
    }
    // A time-out is measured in TOK timer ticks, so it may end up to one tick early.
    uint64_t elapsedMsSince(uint64_t startNs) const
    {
        return (tokstub::clock::nowNs() - startNs) / 1000000;
    }

    sim::Bar0 bar;
    sim::Board board;
    uint64_t bar0 = reinterpret_cast<uint64_t>(bar.base());
    zqheronk::HeronRegisterSpaces spaces{bar0};
};

} // namespace primtest

#endif
