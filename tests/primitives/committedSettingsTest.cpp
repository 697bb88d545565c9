// The committed copy and its validity: reads report -52010 until a commit succeeded, and again
// from the start of every programming attempt until it succeeds, and still give the copy.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "primitivesFixture.h"
#include "source/zqheronk/heronPrimitives/CommittedSettingsWrapper.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using primtest::Outcome;
using zqheronk::CommittedSettingsWrapper;

// Takes one CommittedSettingsWrapper through its states and checks after each step both the status
// a read reports and the value it hands back. The wrapper starts from the value given to its
// constructor, commit replaces that value and makes reads succeed, and invalidate makes them fail
// again without touching it. Further tests cover a caller that arrives with an error and a payload
// whose array is partly used.
constexpr int64_t kNotCommitted = -52010;
const char* const kSource = "zqheronk/heronPrimitives/CommittedSettingsWrapper";

struct Settings {
    uint32_t mode;
    uint8_t flags;

    bool operator==(const Settings&) const = default;
};

using CommittedSettingsTest = TokTest;

TEST_F(CommittedSettingsTest, ValidOnlyBetweenASuccessfulCommitAndTheNextAttempt)
{
    const Settings defaults{1, 0};
    const Settings programmed{7, 3};
    CommittedSettingsWrapper<Settings> wrapper(defaults);

    struct Step {
        const char* state;
        void (*enter)(CommittedSettingsWrapper<Settings>&, const Settings&);
        Outcome outcome;
        Settings copy;
    } steps[] = {
        {"never committed", [](auto&, const Settings&) {}, {kNotCommitted, kSource, 56}, defaults},
        {"committed", [](auto& w, const Settings& s) { w.commit(s); }, {0, "", 0}, programmed},
        {"attempt under way",
         [](auto& w, const Settings&) { w.invalidate(); },
         {kNotCommitted, kSource, 56},
         programmed},
        {"committed again",
         [](auto& w, const Settings& s) { w.commit(s); },
         {0, "", 0},
         programmed},
    };
    // The rows share one wrapper, so their order matters: the third row expects the programmed
    // value {7, 3} because invalidate withdraws the validity and not the value.
    for (const Step& step : steps) {
        step.enter(wrapper, programmed);
        // A fresh status for each row, since an error already held would stay and hide the next
        // outcome.
        tStatusLong status;
        Settings copy = wrapper.get(status);
        EXPECT_EQ(primtest::outcomeOf(status), step.outcome) << step.state;
        EXPECT_EQ(copy, step.copy) << step.state;
    }
}

TEST_F(CommittedSettingsTest, AnEarlierErrorStaysAndTheCopyIsStillGiven)
{
    CommittedSettingsWrapper<Settings> wrapper(Settings{4, 1});
    tStatus status;
    // Differs from the -52010 an uncommitted read reports, so the check shows which error
    // survived.
    status.code = -52018;
    EXPECT_EQ(wrapper.get(status), (Settings{4, 1}));
    EXPECT_EQ(status.code, -52018);
}

TEST_F(CommittedSettingsTest, FixedVectorCopiesTheCountAndOnlyTheCountedValues)
{
    using Coefficients = zqptk::FixedVector<unsigned int, 16>;
    static_assert(sizeof(Coefficients) == 72, "sixteen values and a count");
    Coefficients committed;
    // Gives the thirteen unused slots a nonzero pattern, so the zeros expected in the copy cannot
    // come from the source.
    std::memset(&committed, 0xA5, sizeof(committed));
    committed.count = 3;
    committed.values[0] = 10;
    committed.values[1] = 20;
    committed.values[2] = 30;
    CommittedSettingsWrapper<Coefficients> wrapper(committed);
    wrapper.commit(committed);

    tStatus status;
    Coefficients copy = wrapper.get(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(copy.count, 3u);
    EXPECT_EQ(copy.values[0], 10u);
    EXPECT_EQ(copy.values[1], 20u);
    EXPECT_EQ(copy.values[2], 30u);
    // Nothing of the source beyond its count reaches the copy.
    for (uint64_t i = 3; i < Coefficients::kCapacity; ++i) {
        EXPECT_EQ(copy.values[i], 0u) << i;
    }
    EXPECT_TRUE(copy.sameAs(committed));
    // Index 2 is the last counted value, so changing it must break the equality that the differing
    // unused slots did not.
    copy.values[2] = 31;
    EXPECT_FALSE(copy.sameAs(committed));
}

} // namespace
