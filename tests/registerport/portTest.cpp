// The register port against the simulated block: the instruction words it writes, when it asks
// for credits, how it decodes a completion, its time-outs, the sticky failure and its reset.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../kit/kitTestHelpers.h"
#include "portFixture.h"
#include "zqveld/quarks/debug.h"

namespace {

using nZQVELDS100::tStatus;
using Outcome = sim::RegisterPortBlock::Outcome;

// Checks the port by comparing the exact register traffic and status codes with what each
// simulated block condition should produce. An instruction takes a credit (0x30), writes its words
// (0x10 to 0x1C), and, if it is a read or an acknowledged write, polls the status word (0x2C) and
// fetches the response (0x20, 0x24). A failure is stored in the port and refuses later work until
// a successful reset. This helper sign-extends a 32-bit pattern, since status codes compare as
// negative numbers: 0xFFFF0000 would give -65536.
constexpr int64_t code(uint32_t pattern)
{
    return static_cast<int32_t>(pattern);
}
// Waits measure time in TOK timer ticks.
constexpr uint64_t kTickNs = 4000000;

// The PrintTo overloads below forward here so that a failing parameterised test shows the name of
// its case and not a dump of its bytes.
template <typename tCase> void printName(const tCase& c, std::ostream* out)
{
    *out << c.name;
}

// ---- Instruction words ---------------------------------------------------------------------

struct EncodingCase {
    const char* name;
    bool read;
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
    bool acknowledge;
    // Only the words that are expected on the bus are listed; an omitted word must not be written
    // at all.
    std::vector<std::pair<uint32_t, uint32_t>> words; // (register, value) in order
};
void PrintTo(const EncodingCase& c, std::ostream* out)
{
    printName(c, out);
}

// Each word carries one address byte from bit 4 and sixteen data bits from bit 12, the most
// significant parts in word 0 (0x10). The subsystem is split into nibbles, low in word 3 and high
// in word 2. Bit 28 of word 3 marks a read and bit 29 an acknowledge. Subsystem 0x25 at address
// 0x1234 thus gives word 2 = 0x2 | 0x12 << 4 = 0x122 and word 3 = 0x5 | 0x34 << 4 = 0x345.
const EncodingCase kEncodingCases[] = {
    {"ReadOfALowRegisterIsOneWord", true, 3, 0x24, 0, false, {{0x1C, 0x3 | 0x24 << 4 | 1u << 28}}},
    {"WriteSkipsWordZero",
     false,
     0x12,
     0x40,
     0x100000000ull,
     true,
     {{0x14, 0x1000}, {0x18, 0x1}, {0x1C, 0x2 | 0x40 << 4 | 1u << 29}}},
    {"SubsystemFrom16AndAddressFrom0x100UseWordTwo",
     false,
     0x25,
     0x1234,
     0,
     false,
     {{0x18, 0x2 | 0x12 << 4}, {0x1C, 0x5 | 0x34 << 4}}},
    {"ReadOfSubsystem16AtAddress0x100",
     true,
     0x10,
     0x100,
     0,
     false,
     {{0x18, 0x1 | 0x01 << 4}, {0x1C, 1u << 28}}},
    {"HighAddressAndDataUseWordZero",
     false,
     1,
     0xAB000000,
     0xFFFF000000000001ull,
     false,
     {{0x10, 0xAB << 4 | 0xFFFFu << 12}, {0x1C, 0x1 | 1u << 12}}},
    {"OnlyAddressBits31To0AreSent",
     true,
     1,
     0x7700000000000005ull,
     0,
     false,
     {{0x1C, 0x1 | 0x5 << 4 | 1u << 28}}},
    {"EveryWordWithAllParts",
     false,
     0xFF,
     0x11223344,
     0xAAAABBBBCCCCDDDDull,
     true,
     {{0x10, 0x11 << 4 | 0xAAAAu << 12},
      {0x14, 0x22 << 4 | 0xBBBBu << 12},
      {0x18, 0xF | 0x33 << 4 | 0xCCCCu << 12},
      {0x1C, 0xF | 0x44 << 4 | 0xDDDDu << 12 | 1u << 29}}},
};

class EncodingTest : public PortTest, public testing::WithParamInterface<EncodingCase> {};

// Skipping a word is correct only if the block takes it as zero, so the test checks both the raw
// writes and the instruction the block puts together from them. Word 3 ends every sequence.
TEST_P(EncodingTest, WritesTheWordsWithNonZeroPartsAndWordThreeLast)
{
    const EncodingCase& c = GetParam();
    zqregport::RegisterPort& p = port();
    tStatus status;
    if (c.read) {
        uint64_t data = 0;
        p.read({c.subsystem, c.address}, data, status, kTimeoutMs);
    } else {
        p.write({c.subsystem, c.address, c.data}, c.acknowledge, status, kTimeoutMs);
    }
    std::vector<PortAccess> expected;
    for (const auto& word : c.words) {
        expected.push_back({true, word.first, word.second});
    }
    // The comparison covers order as well as content, so a word written early, late or twice
    // fails.
    EXPECT_EQ(writes(), expected);
    // The block decodes the same instruction from them.
    ASSERT_EQ(block().instructions().size(), 1u);
    const auto seen = block().instructions()[0];
    EXPECT_EQ(seen.subsystem, c.subsystem);
    // The port sends 32 address bits, so 0x7700000000000005 arrives as 5 and the expected value is
    // cut the same way.
    EXPECT_EQ(seen.address, static_cast<uint32_t>(c.address));
    EXPECT_EQ(seen.data, c.data);
    EXPECT_EQ(seen.read, c.read);
    EXPECT_EQ(seen.acknowledged, c.acknowledge);
}

INSTANTIATE_TEST_SUITE_P(Words, EncodingTest, testing::ValuesIn(kEncodingCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                             return std::string(info.param.name);
                         });

// The second instruction repeats both words, 0x210 and 0x5001, although nothing changed. Leaving
// out a word because it equals the last one written would lose part of the instruction; only zero
// parts may be skipped.
TEST_F(PortTest, AWordEqualToThePreviousInstructionsIsWrittenAgain)
{
    zqregport::RegisterPort& p = port();
    tStatus status;
    p.write({1, 0x2100, 5}, false, status, kTimeoutMs);
    p.write({1, 0x2100, 5}, false, status, kTimeoutMs);
    EXPECT_EQ(status.code, 0);
    std::vector<PortAccess> once = {{true, 0x18, 0x21 << 4}, {true, 0x1C, 0x1 | 5u << 12}};
    std::vector<PortAccess> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(writes(), twice);
}

// ---- Credits -------------------------------------------------------------------------------

TEST_F(PortTest, CreditsAreReadOnlyWhenTheCacheIsEmpty)
{
    // Set before port() so that the reset during construction starts from this capacity.
    block().setCapacity(3);
    zqregport::RegisterPort& p = port();
    tStatus status;
    p.write({1, 0x20, 1}, false, status, kTimeoutMs); // reads 3 free slots, keeps 2
    bar.clearAccessLog();
    // The two kept credits cover the first two writes. The third finds the cache empty, reads 3
    // free slots and only then writes its word.
    for (int i = 0; i < 3; ++i) {
        p.write({1, 0x20, 1}, false, status, kTimeoutMs);
    }
    EXPECT_EQ(status.code, 0);
    std::vector<PortAccess> seen = accesses();
    ASSERT_EQ(seen.size(), 4u);
    const PortAccess word3{true, 0x1C, 0x1 | 0x20 << 4 | 1u << 12};
    // The credit read must sit between the second and third instruction: earlier would be needless
    // traffic, later would issue an instruction without a slot.
    EXPECT_EQ(seen, (std::vector<PortAccess>{word3, word3, {false, 0x30, 3}, word3}));
}

// Waiting fills the cache but does not spend from it. The first call reads two free slots, the
// second is answered from the cache, and the two writes then use both credits without another
// read.
TEST_F(PortTest, WaitingForCreditsAsksTheBlockOnlyWithAnEmptyCache)
{
    block().setCapacity(2);
    // Slots that are used stay used, so the block reports none free after the two writes.
    block().setCreditsNeverFreed(true);
    zqregport::RegisterPort& p = port();
    tStatus status;
    p.waitForCredits(0, status); // a fresh port holds no credit
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(accesses(), (std::vector<PortAccess>{{false, 0x30, 2}}));
    bar.clearAccessLog();
    p.waitForCredits(0, status);
    p.write({1, 0x20, 1}, false, status, kTimeoutMs);
    p.write({1, 0x20, 1}, false, status, kTimeoutMs);
    EXPECT_EQ(readsOf(0x30), 0u) << "two cached credits, two instructions";

    bar.clearAccessLog();
    // With the cache empty and no slot free, a zero timeout still allows one poll before the
    // error.
    p.waitForCredits(0, status);
    EXPECT_EQ(status.code, code(0xBFFA8190));
    EXPECT_EQ(readsOf(0x30), 1u);

    tStatus failed;
    // A status that already holds an error makes the wait return at once, with the code unchanged
    // and no register touched.
    failed.code = -52000;
    bar.clearAccessLog();
    p.waitForCredits(kTimeoutMs, failed);
    EXPECT_EQ(failed.code, -52000);
    EXPECT_TRUE(accesses().empty());
}

struct CreditCase {
    const char* name;
    int32_t timeoutMs;
    // Tells whether the timeout leaves room for more than one read of the free-slot count.
    bool severalPolls;
};
void PrintTo(const CreditCase& c, std::ostream* out)
{
    printName(c, out);
}

class CreditTimeoutTest : public PortTest, public testing::WithParamInterface<CreditCase> {};

// The first write takes the only slot. The second then has to time out waiting, and its words must
// not appear, since the block has no room for them.
TEST_P(CreditTimeoutTest, NoFreeSlotWithinTheTimeoutFails)
{
    const CreditCase& c = GetParam();
    block().setCapacity(1);
    block().setCreditsNeverFreed(true);
    zqregport::RegisterPort& p = port();
    tStatus status;
    p.write({1, 0x2000, 1}, false, status, kTimeoutMs);
    ASSERT_EQ(status.code, 0);
    bar.clearAccessLog();
    // Taken just before the failing write so that only its wait is measured.
    uint64_t before = tokstub::clock::nowNs();
    p.write({1, 0x2000, 2}, false, status, c.timeoutMs);
    EXPECT_EQ(status.code, code(0xBFFA8190));
    EXPECT_EQ(writes(), std::vector<PortAccess>()) << "no instruction without a credit";
    if (c.severalPolls) {
        EXPECT_GT(readsOf(0x30), 1u);
        // The wait counts whole timer ticks and may end up to one 4 ms tick early, so a 50 ms
        // timeout must take at least 46 ms of simulated time.
        EXPECT_GE(tokstub::clock::nowNs() - before + kTickNs, uint64_t(c.timeoutMs) * 1000000u);
    } else {
        EXPECT_EQ(readsOf(0x30), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Credits, CreditTimeoutTest,
                         testing::Values(CreditCase{"ZeroPollsOnce", 0, false},
                                         CreditCase{"FiftyMillisecondsOfPolls", 50, true}),
                         [](const testing::TestParamInfo<CreditCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Completion ----------------------------------------------------------------------------

struct CompletionCase {
    const char* name;
    // Holds the kind of completion, the response value, and whether the response is wide, which
    // means that its high word counts too.
    Outcome outcome;
    int64_t code;
    uint64_t data;                       // what a successful read returns
    std::vector<uint32_t> responseReads; // registers of the response read, in order
};
void PrintTo(const CompletionCase& c, std::ostream* out)
{
    printName(c, out);
}

// On an error the low response word alone picks the code: 1 is a refusal, a negative value is
// passed on as the code itself, and zero or another positive value is a generic failure. The wide
// rows put other bits in the high word to show that it is read but does not affect the choice.
// 0x12345678FFFF0000 still gives -65536. The fault bit is decided from the status word, so no
// response register is read, even though the response here would mean a refusal.
const CompletionCase kCompletionCases[] = {
    {"ErrorWithResponseOneIsARefusal",
     {Outcome::Kind::Error, 1, false},
     code(0xBFFA8189),
     0,
     {0x24}},
    {"WideErrorWithResponseOneIsARefusal",
     {Outcome::Kind::Error, 0x0000000500000001ull, true},
     code(0xBFFA8189),
     0,
     {0x20, 0x24}},
    {"NegativeResponseIsItsOwnCode", {Outcome::Kind::Error, 0xFFFF0000, false}, -65536, 0, {0x24}},
    {"WideNegativeResponseIsItsOwnCode",
     {Outcome::Kind::Error, 0x12345678FFFF0000ull, true},
     -65536,
     0,
     {0x20, 0x24}},
    {"ZeroResponseIsAFailedInstruction",
     {Outcome::Kind::Error, 0, false},
     code(0xBFFA818E),
     0,
     {0x24}},
    {"PositiveResponseIsAFailedInstruction",
     {Outcome::Kind::Error, 7, false},
     code(0xBFFA818E),
     0,
     {0x24}},
    {"FaultBit", {Outcome::Kind::Fault, 1, false}, code(0xBFFA818D), 0, {}},
    {"NarrowResponseHasNoHighWord",
     {Outcome::Kind::Respond, 0x123456789ABCDEF0ull, false},
     0,
     0x9ABCDEF0ull,
     {0x24}},
    {"WideResponseReadsHighWordFirst",
     {Outcome::Kind::Respond, 0x123456789ABCDEF0ull, true},
     0,
     0x123456789ABCDEF0ull,
     {0x20, 0x24}},
};

class CompletionTest : public PortTest, public testing::WithParamInterface<CompletionCase> {};

// A narrow response must not pick up the high word: 0x123456789ABCDEF0 yields 0x9ABCDEF0,
// zero-extended although its bit 31 is set. For a wide one, the high word is read before the low
// word.
TEST_P(CompletionTest, TheStatusWordAndResponseDecideTheResult)
{
    const CompletionCase& c = GetParam();
    zqregport::RegisterPort& p = port();
    // The first argument counts instructions from one, so this outcome applies to the single read
    // below.
    block().failInstruction(1, c.outcome);
    tStatus status;
    // A sentinel that no row produces, so a write to data on a failed read would show.
    uint64_t data = 0xDEAD;
    p.read({1, 0x2003}, data, status, kTimeoutMs);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(data, c.code == 0 ? c.data : 0xDEADu) << "data unchanged on failure";
    std::vector<uint32_t> responseReads;
    for (const PortAccess& access : accesses()) {
        // Credit and status reads are left out, because only the order of the response registers
        // matters here.
        if (!access.write && (access.reg == 0x20 || access.reg == 0x24)) {
            responseReads.push_back(access.reg);
        }
    }
    EXPECT_EQ(responseReads, c.responseReads);
}

INSTANTIATE_TEST_SUITE_P(Responses, CompletionTest, testing::ValuesIn(kCompletionCases),
                         [](const testing::TestParamInfo<CompletionCase>& info) {
                             return std::string(info.param.name);
                         });

// Three polls find the instruction unfinished and the fourth sees it complete, which gives four
// reads of 0x2C for a latency of 3.
TEST_F(PortTest, ACompletionThatTakesSeveralPollsIsWaitedFor)
{
    zqregport::RegisterPort& p = port();
    // Address 0x2004 of subsystem 1 reaches value 4 of this component; its values start at 0x2000.
    block().subsystems().component(sim::profiles::kDatapath)->setValue(4, 0x5A5A);
    block().setCompletionLatency(3);
    tStatus status;
    uint64_t data = 0;
    p.read({1, 0x2004}, data, status, kTimeoutMs);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(data, 0x5A5Au);
    EXPECT_EQ(readsOf(0x2C), 4u);
}

struct TimeoutCase {
    const char* name;
    bool read;
    int32_t timeoutMs;
    int64_t code;
    // The debug text that the failure must print, compared in full.
    std::string message;
};
void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    printName(c, out);
}

// Reads and writes have separate timeout codes and messages. The message shows the caller's whole
// address, 0x700002003, although the instruction words carry only its low 32 bits.
const TimeoutCase kTimeoutCases[] = {
    {"Read", true, 1000, code(0xBFFA8180),
     "RegisterPort failure while issuing read instruction: { subsystem: 0x12, address: "
     "0x700002003 }"},
    {"ReadWithZeroTimeout", true, 0, code(0xBFFA8180),
     "RegisterPort failure while issuing read instruction: { subsystem: 0x12, address: "
     "0x700002003 }"},
    {"AcknowledgedWrite", false, 1000, code(0xBFFA8181),
     "RegisterPort failure while issuing write instruction: { subsystem: 0x12, address: "
     "0x700002003, data: 0xabc }"},
};

class CompletionTimeoutTest : public PortTest, public testing::WithParamInterface<TimeoutCase> {};

// The port has to wait out the full timeout, less at most one tick: 1000 ms must take at least 996
// ms. The failure is reported through both the status and one debug line.
TEST_P(CompletionTimeoutTest, NoCompletionWithinTheTimeoutFailsWithItsMessage)
{
    const TimeoutCase& c = GetParam();
    zqregport::RegisterPort& p = port();
    block().setCompletionNeverComes(true);
    tStatus status;
    uint64_t before = tokstub::clock::nowNs();
    uint64_t data = 0;
    if (c.read) {
        p.read({0x12, 0x700002003ull}, data, status, c.timeoutMs);
    } else {
        p.write({0x12, 0x700002003ull, 0xABC}, true, status, c.timeoutMs);
    }
    EXPECT_EQ(status.code, c.code);
    EXPECT_GE(tokstub::clock::nowNs() - before + kTickNs, uint64_t(c.timeoutMs) * 1000000u);
    // A zero timeout still gives the block one chance to report completion.
    if (c.timeoutMs == 0) {
        EXPECT_EQ(readsOf(0x2C), 1u);
    }
    EXPECT_EQ(kittest::debugMessages(), std::vector<std::string>{c.message});
    // Counts raw lines as well, so output that the message helper does not return would also fail
    // the test.
    EXPECT_EQ(tokstub::debugLines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, CompletionTimeoutTest, testing::ValuesIn(kTimeoutCases),
                         [](const testing::TestParamInfo<TimeoutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PortTest, TimeoutMessagesPrintAtErrorLevel)
{
    zqregport::RegisterPort& p = port();
    block().setCompletionNeverComes(true);
    // One step above the error level hides error messages, so the missing line shows the level
    // used. The status must carry the code whether or not the text is printed.
    zqxdbg_setThreshold(kZqxdbgLevelError + 1);
    tStatus status;
    uint64_t data = 0;
    p.read({1, 0x2000}, data, status, 0);
    EXPECT_EQ(status.code, code(0xBFFA8180));
    EXPECT_EQ(tokstub::debugLines().size(), 0u);
    // The threshold outlives this test's local variables, so it is put back for the tests that
    // follow.
    zqxdbg_setThreshold(kZqxdbgLevelThresholdAtLoad);
}

// The block never completes anything, so any wait would end in a timeout. Success with no read of
// 0x2C shows that the write returns once its words are out.
TEST_F(PortTest, AnUnacknowledgedWriteDoesNotWait)
{
    zqregport::RegisterPort& p = port();
    block().setCompletionNeverComes(true);
    tStatus status;
    p.write({1, 0x2000, 1}, false, status, kTimeoutMs);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(readsOf(0x2C), 0u);
}

// ---- Sticky failure and reset --------------------------------------------------------------

TEST_F(PortTest, AFailureRefusesEverythingWithoutTrafficUntilTheReset)
{
    zqregport::RegisterPort& p = port();
    block().failInstruction(1, {Outcome::Kind::Error, 0xFFFF0000, false});
    tStatus failed;
    uint64_t data = 0;
    p.read({1, 0x2000}, data, failed, kTimeoutMs);
    ASSERT_EQ(failed.code, -65536);
    // From here on the log must stay empty, because the refusals come from the stored code and not
    // from asking the block.
    bar.clearAccessLog();

    tStatus later;
    p.write({1, 0x2000, 1}, true, later, kTimeoutMs);
    EXPECT_EQ(later.code, -65536);
    tStatus multiple;
    const zqregport::ReadInstruction reads[2] = {{1, 0x2000}, {1, 0x2001}};
    uint64_t values[2] = {0, 0};
    p.readMultiple(reads, 2, values, multiple, kTimeoutMs);
    EXPECT_EQ(multiple.code, -65536);
    EXPECT_EQ(accesses(), std::vector<PortAccess>()) << "no MMIO while failed";

    tStatus reset;
    p.reset(reset);
    EXPECT_EQ(reset.code, 0);
    // The block is really reset through its register; clearing the stored code alone would leave
    // this count at 1.
    EXPECT_EQ(block().blockResets(), 2u) << "construction and reset";
    block().subsystems().component(sim::profiles::kDatapath)->setValue(0, 77);
    tStatus revived;
    p.read({1, 0x2000}, data, revived, kTimeoutMs);
    EXPECT_EQ(revived.code, 0);
    EXPECT_EQ(data, 77u);
}

// A positive code is a warning and lets the instruction run. It stays in the status of the caller
// who brought it; if the port stored it, the second write would return 240000 too.
TEST_F(PortTest, ACallersWarningIsNotKeptAsAFailure)
{
    zqregport::RegisterPort& p = port();
    tStatus warned;
    warned.code = 240000;
    p.write({1, 0x2000, 1}, true, warned, kTimeoutMs);
    EXPECT_EQ(warned.code, 240000);
    tStatus next;
    p.write({1, 0x2000, 2}, true, next, kTimeoutMs);
    EXPECT_EQ(next.code, 0) << "a later commit does not report the earlier caller's warning";
}

// Both read and reset return early on a bad status, without traffic and without changing data. The
// good read afterwards shows that -52005 was not stored as the port's own failure.
TEST_F(PortTest, AnErrorTheCallerBroughtDoesNothing)
{
    zqregport::RegisterPort& p = port();
    tStatus failed;
    failed.code = -52005;
    uint64_t data = 9;
    p.read({1, 0x2000}, data, failed, kTimeoutMs);
    p.reset(failed);
    EXPECT_EQ(failed.code, -52005);
    EXPECT_EQ(data, 9u);
    EXPECT_EQ(accesses(), std::vector<PortAccess>());
    tStatus next;
    p.read({1, 0x2000}, data, next, kTimeoutMs);
    EXPECT_EQ(next.code, 0) << "the caller's error is not the port's";
}

// A failed reset replaces nothing with success: its timeout code becomes the stored failure that
// later writes get. Unlike a failure during construction, it can be cleared by another reset.
TEST_F(PortTest, AResetThatNeverEndsKeepsThePortFailedUntilAResetThatDoes)
{
    zqregport::RegisterPort& p = port();
    block().setResetNeverFinishes(true);
    tStatus reset;
    p.reset(reset);
    EXPECT_EQ(reset.code, code(0xBFFA818F));
    tStatus refused;
    p.write({1, 0x2000, 1}, true, refused, kTimeoutMs);
    EXPECT_EQ(refused.code, code(0xBFFA818F));
    // The block now finishes its resets, so the same port recovers.
    block().setResetNeverFinishes(false);
    tStatus again;
    p.reset(again);
    EXPECT_EQ(again.code, 0);
}

// ---- Construction --------------------------------------------------------------------------

struct ConstructionCase {
    const char* name;
    uint32_t signature;
    uint32_t version;
    // The oldest software version that the block says it still works with.
    uint32_t oldest;
    bool resetNeverFinishes;
    // How many reads of the control register still show the reset as busy before it ends.
    uint32_t resetBusyReads;
    int64_t code;
};
void PrintTo(const ConstructionCase& c, std::ostream* out)
{
    printName(c, out);
}

// The software side has version 1. A block at version 7 passes because it accepts 1 as its oldest,
// while 2 with oldest 2 does not. Version 1 with oldest 2 contradicts itself and gets -52018
// before compatibility is judged. A wrong signature gives -52006, the code for a block that is not
// there.
const ConstructionCase kConstructionCases[] = {
    {"Good", 0x78759, 1, 1, false, 1, 0},
    {"NewerBlockThatAcceptsVersionOne", 0x78759, 7, 1, false, 1, 0},
    {"SlowReset", 0x78759, 1, 1, false, 20, 0},
    {"WrongSignature", 0x78758, 1, 1, false, 1, -52006},
    {"BlockOlderThanTheSoftwareAccepts", 0x78759, 0, 0, false, 1, code(0xBFFA818B)},
    {"BlockNeedsNewerSoftware", 0x78759, 2, 2, false, 1, code(0xBFFA818C)},
    {"BlockBelowItsOwnOldestWinsOverTheIncompatibility", 0x78759, 1, 2, false, 1, -52018},
    {"ResetNeverEnds", 0x78759, 1, 1, true, 1, code(0xBFFA818F)},
};

class ConstructionTest : public PortTest, public testing::WithParamInterface<ConstructionCase> {};

// The identity and version checks run before the reset, so a block that is not recognised or not
// compatible is never reset.
TEST_P(ConstructionTest, ChecksSignatureVersionsAndResetsTheBlock)
{
    const ConstructionCase& c = GetParam();
    block().setSignature(c.signature);
    block().setVersions(c.version, c.oldest);
    block().setResetNeverFinishes(c.resetNeverFinishes);
    block().setResetBusyReads(c.resetBusyReads);
    tStatus status;
    // Built directly and not through port(), which expects construction to succeed.
    zqregport::RegisterPort p(accessor, status);
    EXPECT_EQ(status.code, c.code);
    // The reset is started only once the checks have passed, so it is counted for the good rows
    // and for the row where it never ends.
    bool checked = c.code == 0 || c.code == code(0xBFFA818F);
    EXPECT_EQ(block().blockResets(), checked ? 1u : 0u);

    // A failed construction leaves the port failed for good: reset cannot revive it.
    block().setSignature(0x78759);
    block().setVersions(1, 1);
    block().setResetNeverFinishes(false);
    bar.clearAccessLog();
    tStatus reset;
    p.reset(reset);
    EXPECT_EQ(reset.code, c.code);
    tStatus later;
    p.write({1, 0x2000, 1}, true, later, kTimeoutMs);
    EXPECT_EQ(later.code, c.code);
    // The good rows do reach the block with their reset and write, so silence is required only of
    // the failed ones.
    if (c.code != 0) {
        EXPECT_EQ(accesses(), std::vector<PortAccess>());
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ConstructionTest, testing::ValuesIn(kConstructionCases),
                         [](const testing::TestParamInfo<ConstructionCase>& info) {
                             return std::string(info.param.name);
                         });

// With no port in the personality the signature check fails, so the caller sees the same code as
// for a wrong signature.
TEST_F(PortTest, APersonalityWithoutARegisterPortIsNotFound)
{
    load(std::nullopt);
    tStatus status;
    zqregport::RegisterPort p(accessor, status);
    EXPECT_EQ(status.code, -52006);
}

// Even the signature is not read when the caller's status is already bad, and the incoming code is
// kept.
TEST_F(PortTest, ConstructionOnAFailedStatusTouchesNothing)
{
    tStatus status;
    status.code = -52000;
    zqregport::RegisterPort p(accessor, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(accesses(), std::vector<PortAccess>());
}

// ---- Batches -------------------------------------------------------------------------------

TEST_F(PortTest, WriteMultipleWaitsOnceAfterTheLast)
{
    zqregport::RegisterPort& p = port();
    const zqregport::WriteInstruction batch[3] = {{1, 0x2000, 1}, {1, 0x2001, 2}, {1, 0x2002, 3}};
    tStatus status;
    p.writeMultiple(batch, 3, true, status, kTimeoutMs);
    EXPECT_EQ(status.code, 0);
    auto seen = block().instructions();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].acknowledged);
    EXPECT_FALSE(seen[1].acknowledged);
    EXPECT_TRUE(seen[2].acknowledged);
    EXPECT_EQ(readsOf(0x2C), 1u);
    // The status read comes after all the instruction words, and its value 1 reports completion.
    EXPECT_EQ(accesses().back(), (PortAccess{false, 0x2C, 1}));
    auto* datapath = block().subsystems().component(sim::profiles::kDatapath);
    EXPECT_EQ(datapath->value(2), 3u);
}

// The second read is refused, so the first value is stored, the other two array entries keep their
// contents, and the third instruction is never issued.
TEST_F(PortTest, ReadMultipleStopsAtTheFirstFailure)
{
    zqregport::RegisterPort& p = port();
    auto* datapath = block().subsystems().component(sim::profiles::kDatapath);
    for (uint64_t i = 0; i < 3; ++i) {
        datapath->setValue(i, 10 + i);
    }
    // The outcome is tied to the second instruction after port() returned.
    block().failInstruction(2, {Outcome::Kind::Error, 1, false});
    const zqregport::ReadInstruction reads[3] = {{1, 0x2000}, {1, 0x2001}, {1, 0x2002}};
    uint64_t values[3] = {0xA, 0xB, 0xC};
    tStatus status;
    p.readMultiple(reads, 3, values, status, kTimeoutMs);
    EXPECT_EQ(status.code, code(0xBFFA8189));
    EXPECT_EQ(values[0], 10u);
    EXPECT_EQ(values[1], 0xBu);
    EXPECT_EQ(values[2], 0xCu);
    EXPECT_EQ(block().instructions().size(), 2u);
}

// A null array is an error only if the count says there is something in it. Either way nothing may
// reach the block.
TEST_F(PortTest, NullBatchesWithACountAreRefusedAndEmptyOnesDoNothing)
{
    struct Case {
        const char* what;
        bool read;
        uint64_t count;
        int64_t code;
    };
    const Case cases[] = {{"readMultiple", true, 2, -52005},
                          {"writeMultiple", false, 2, -52005},
                          {"empty readMultiple", true, 0, 0},
                          {"empty writeMultiple", false, 0, 0}};
    for (const Case& c : cases) {
        // Each case gets a newly built port and an empty log, so no state from the case before can
        // affect the result.
        port_.reset();
        zqregport::RegisterPort& p = port();
        tStatus status;
        if (c.read) {
            p.readMultiple(nullptr, c.count, nullptr, status, kTimeoutMs);
        } else {
            p.writeMultiple(nullptr, c.count, true, status, kTimeoutMs);
        }
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(accesses(), std::vector<PortAccess>()) << c.what;
    }
}

} // namespace
