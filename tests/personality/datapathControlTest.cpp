// The datapath, decimation and fetch-channel-select controls on the simulated personality: their
// write sequences, the commit's shortcut and force, failed writes, reads and registration.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bexki/bexDispatcher.h"
#include "controlFixture.h"
#include "source/zqheronk/wqfpga/subsystemControl/DatapathControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/DecimationControl.h"
#include "source/zqheronk/wqfpga/subsystemControl/FetchChannelSelectControl.h"

namespace {

using nZQVELDS100::tStatus;
using nZQVELDS100::tStatusLong;
using zqheronk::DatapathControl;
using zqheronk::DecimationControl;
using zqheronk::FetchChannelSelectControl;
using zqheronktypes::DatapathSettings;
using zqheronktypes::FetchChannelSelectSettings;
namespace p = sim::profiles;

// Expected from readSettings in two situations: before the first commit, and after a commit that
// failed part way. In both the control has no valid committed copy to return.
constexpr int64_t kNotCommitted = -52010;
constexpr int64_t kNameNotFound = -240024;

// The control is made on the first call of datapath(), which comes after SetUp has initialized the
// framework that supplies its accessor. Settings then take two steps: deploySettings hands them
// over, and commit compares them with what was committed and writes the registers that changed.
class DatapathControlTest : public ControlTest {
protected:
    DatapathControl& datapath()
    {
        if (!datapath_) {
            datapath_ = std::make_unique<DatapathControl>(framework().getDatapathAccessor());
        }
        return *datapath_;
    }
    // An ASSERT in this helper ends the helper and not the calling test, so a failed commit is
    // recorded and the test goes on to its own checks.
    void commit(DatapathControl& control, bool force)
    {
        tStatus status;
        control.commit(force, status);
        ASSERT_EQ(status.code, 0);
    }

    std::unique_ptr<DatapathControl> datapath_;
};

TEST_F(DatapathControlTest, SettingsGoToTheirFieldsAndReadBackWhole)
{
    tStatus status;
    datapath().deploySettings({0x1AB, 0xBEEF, 2}, status);
    datapath().commit(false, status);
    ASSERT_EQ(status.code, 0);
    // Register 0 packs the low byte of the first value with the second value shifted up by 8: 0xAB
    // | 0xBEEF << 8 = 0xBEEFAB. The third value 2 arrives in register 2 as 1, just as 1 and 7 do
    // in the tests below.
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{{0, 0xBEEFAB}, {2, 1}}))
        << "the first value's high byte never reaches the hardware";
    // The read comes from the committed copy and not from the registers, so the first value's high
    // byte and the third value 2 survive: 0x2BEEF01AB.
    EXPECT_EQ(datapath().readSettings(status), 0x1AB | uint64_t{0xBEEF} << 16 | uint64_t{2} << 32);
    EXPECT_EQ(status.code, 0);
}

TEST_F(DatapathControlTest, NothingIsCommittedUntilTheFirstCommit)
{
    // The read must come before any commit, since even a commit that writes nothing makes the copy
    // valid. The long status is needed for the file and line where the error was set.
    tStatusLong status;
    EXPECT_EQ(datapath().readSettings(status), 0u);
    EXPECT_EQ(whereSet(status),
              at(kNotCommitted, "zqheronk/heronPrimitives/CommittedSettingsWrapper", 56));
    EXPECT_EQ(accessesTo(p::kDatapath), 0u) << "the constructor writes nothing";

    // All-zero settings over zero shadows: valid afterwards without a write.
    commit(datapath(), false);
    EXPECT_EQ(accessesTo(p::kDatapath), 0u);
    // A fresh status is used because the first one still holds the error of the refused read.
    tStatus after;
    EXPECT_EQ(datapath().readSettings(after), 0u);
    EXPECT_EQ(after.code, 0);
}

TEST_F(DatapathControlTest, AnUnchangedCommitTouchesNothingAndForceWritesOnlyChangedRegisters)
{
    tStatus status;
    datapath().deploySettings({0x12, 0x3456, 0}, status);
    commit(datapath(), false);
    // Drops the writes of the first commit, so the access counts below belong to the repeated
    // commits alone.
    block().clearInstructions();

    commit(datapath(), false);
    EXPECT_EQ(accessesTo(p::kDatapath), 0u) << "the shortcut: no access at all";
    commit(datapath(), true);
    EXPECT_EQ(accessesTo(p::kDatapath), 0u) << "forced, but every shadow already holds its value";

    // Only the third value moves, from 0 to 7. Register 0 would be 0x345612 again and is skipped
    // even under force, while register 2 goes from 0 to 1 and is written.
    datapath().deploySettings({0x12, 0x3456, 7}, status);
    commit(datapath(), true);
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{{2, 1}})) << "register 0 did not change";
}

TEST_F(DatapathControlTest, EveryResetIsWritten)
{
    tStatus status;
    // Two resets in a row must give two writes of the same value. Unchanged registers are
    // otherwise skipped, so the second write depends on the shadow having fallen back to 0 after
    // the first.
    datapath().reset(status);
    datapath().reset(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{{1, 1}, {1, 1}}));
    EXPECT_EQ(datapath().getRegMap().datapathReset.shadow, 0u) << "the strobe drops after a write";
}

TEST_F(DatapathControlTest, AFailedWriteKeepsTheRegisterDirtyAndTheCopyInvalid)
{
    tStatus status;
    datapath().deploySettings({0x01, 0x0002, 1}, status);
    // Armed after the deploy, so the instruction that fails is the commit's first one, the write
    // of register 0. The failed write does not show up in the log.
    failNextInstruction();
    datapath().commit(false, status);
    EXPECT_NE(status.code, 0);
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{})) << "register 2 was not tried after the failure";
    tStatus read;
    datapath().readSettings(read);
    EXPECT_EQ(read.code, kNotCommitted);

    resetPort();
    commit(datapath(), false); // no shortcut: the copy is invalid
    // Register 0 is 0x01 | 0x0002 << 8 = 0x201. The deployed settings survived the failure, so the
    // retry needs no new deploy.
    EXPECT_EQ(writesTo(p::kDatapath), (Writes{{0, 0x201}, {2, 1}}))
        << "register 0 kept its shadow and is written although the value did not change again";
    tStatus again;
    EXPECT_EQ(datapath().readSettings(again), 0x01 | uint64_t{2} << 16 | uint64_t{1} << 32);
    EXPECT_EQ(again.code, 0);
}

TEST_F(DatapathControlTest, ReadsReturnTheRegistersAndTheLastValueAfterAFailedRead)
{
    setRegister(p::kDatapath, 3, 0x123456789ABCDEF0);
    setRegister(p::kDatapath, 4, 0x87654321);
    tStatus status;
    EXPECT_EQ(datapath().readDeviceTime(status), 0x123456789ABCDEF0u);
    EXPECT_EQ(datapath().readPipelineDelay(status), 0x87654321u) << "the whole 32-bit register";
    ASSERT_EQ(status.code, 0);

    // The device's value changes before the failing read, so getting the old number back shows
    // that the last good read is returned and not what the register holds now.
    setRegister(p::kDatapath, 3, 5);
    failNextInstruction();
    tStatus failed;
    EXPECT_EQ(datapath().readDeviceTime(failed), 0x123456789ABCDEF0u);
    EXPECT_NE(failed.code, 0);
    // The status passed in already carries the failure of the line before. The read then gives 0,
    // not the 0x87654321 it returned earlier, so a caller has to look at the status before using
    // the value.
    EXPECT_EQ(datapath().readPipelineDelay(failed), 0u) << "an error already held gives 0";
}

TEST_F(DatapathControlTest, DecimationIsWrittenOnceForTheSameFactor)
{
    DecimationControl decimation(framework().getDecimationAccessor());
    tStatus status;
    // The first commit writes the factor, the second finds it unchanged, and the forced third
    // finds the register's shadow already equal. Three commits therefore leave one entry in the
    // log.
    decimation.deploySettings(0x2345, status);
    decimation.commit(false, status);
    decimation.deploySettings(0x2345, status);
    decimation.commit(false, status);
    decimation.commit(true, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kDecimation), (Writes{{0, 0x2345}}));
}

TEST_F(DatapathControlTest, FetchChannelSelectIsOneWriteOfItsThreeFields)
{
    FetchChannelSelectControl fetch(framework().getFetchChannelSelectAccessor());
    tStatus status;
    // The word holds the fields from its low end: 0x12 in the lowest byte, 0x34 in the next and
    // 0x5678 in the upper half. The record deployed below spells out the same three values.
    fetch.deploySettings(zqheronktypes::fetchChannelSelectFromWord(0x56783412), status);
    fetch.commit(false, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(writesTo(p::kFetchChannelSelect), (Writes{{0, 0x56783412}}));

    fetch.deploySettings({0x12, 0x34, 0x5678}, status);
    fetch.commit(false, status);
    EXPECT_EQ(writesTo(p::kFetchChannelSelect), (Writes{{0, 0x56783412}}))
        << "an equal record takes the shortcut";
}

TEST_F(DatapathControlTest, EachMapRegistersUnderItsName)
{
    DecimationControl decimation(framework().getDecimationAccessor());
    FetchChannelSelectControl fetch(framework().getFetchChannelSelectAccessor());
    bexki::BEXDispatcher dispatcher;
    tStatus status;
    datapath().registerRegMaps(dispatcher, status);
    decimation.registerRegMaps(dispatcher, status);
    fetch.registerRegMaps(dispatcher, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 3u);
    const std::pair<const char*, bexki::tRegMap*> expected[] = {
        {"DatapathControlSubsystem", &datapath().getRegMap()},
        {"DecimationSubsystem", &decimation.getRegMap()},
        {"FetchChannelSelectSubsystem", &fetch.getRegMap()},
    };
    // Lookup goes by the map's name with the version suffix added, and has to return the address
    // of the very map its control holds, not a copy.
    for (const auto& [name, map] : expected) {
        bexki::tRegMap* found = nullptr;
        std::string versioned = std::string(name) + "_Ver21.0.0f0";
        tStatus lookup;
        dispatcher.getRegistration(versioned.c_str(), &found, lookup, nullptr);
        EXPECT_EQ(found, map) << name;
    }

    // The first call removes one registration of three. The second finds no such name and reports
    // it, and the count stays at 2, so the other two maps are untouched by either call.
    decimation.unregisterRegMaps(dispatcher, status);
    EXPECT_EQ(status.code, 0);
    decimation.unregisterRegMaps(dispatcher, status);
    EXPECT_EQ(status.code, kNameNotFound);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 2u);
}

} // namespace
