// The chip's interrupt unit as the two interrupt managers drive it: the enable word, the
// register-status manager's claim, dequeue and acknowledge, and the status ring.
#include <gtest/gtest.h>

#include "dmaTestSupport.h"

namespace {

using nZQVELD000::iVornexInterruptManager;
using nZQVELD000::tVornexInterruptManager;
using nZQVELD000::tVornexInterruptManagerISP;

class VornexInterruptTest : public TokTest {};

constexpr uint64_t kControl = 0x5C;
constexpr uint64_t kRingControl = 0x3B4;

TEST_F(VornexInterruptTest, EnableWordForEachMask)
{
    struct Case {
        uint32_t flags;
        uint32_t word;
    };
    // Four flags each trade a default bit for its neighbour: 0x200 turns 0x100 into 0x200, 0x800
    // turns 0x400 into 0x800, 0x01000000 turns 0x10000000 into 0x20000000 and 0x02000000 turns
    // 0x04000000 into 0x08000000. In every row with a non-zero flag the top bit is 0x80000000 in
    // place of 0x40000000.
    const Case cases[] = {
        {0, 0x54000500},          {0x200, 0x90000000 | 0x200 | 0x400 | 0x4000000},
        {0x10000200, 0x94000600}, // FPGA and DMA handlers: the DMA bit has no say
        {0x10000000, 0x94000500}, {0x100, 0x94000500},
        {0x800, 0x94000900},      {0x01000000, 0xA4000500},
        {0x02000000, 0x98000500}, {0x03000A00, 0xA8000A00},
    };
    dmatest::Module module;
    tVornexInterruptManager manager(module.registers(), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The word is checked three times: as calculated, as written to the register and as the
        // chip took it in. One manager serves all cases, so each word must also replace the
        // previous one completely.
        EXPECT_EQ(iVornexInterruptManager::interruptControlWord(c.flags), c.word);
        module.bar().clearAccessLog();
        manager.setInterruptEnables(c.flags);
        EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{c.word}));
        EXPECT_EQ(module.chip().configurationWord(), c.word);
    }
}

TEST_F(VornexInterruptTest, RegisterManagerClaimsDequeuesAndAcknowledges)
{
    dmatest::Module module;
    // Held by pointer so that the test can destroy it while the module and its log are still there
    // to show the destructor's write.
    auto manager = std::make_unique<tVornexInterruptManager>(module.registers(), false);
    EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{0x54000500}));
    EXPECT_FALSE(module.chip().masked());

    module.bar().clearAccessLog();
    EXPECT_FALSE(manager->recognizeInterrupt()) << "nothing pending";
    // An interrupt that belongs to another device must not mask this one.
    EXPECT_TRUE(module.writesTo(kControl).empty());

    module.chip().raise(0x40000200);
    module.chip().raise(0x50000003);
    module.chip().raise(0x10008001);
    EXPECT_TRUE(manager->recognizeInterrupt());
    // Claiming masks the chip until acknowledgeInterrupts writes 0x80000000.
    EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{0x40000000}));
    EXPECT_TRUE(module.chip().masked());
    EXPECT_EQ(manager->dequeueInterrupt(), 0x40000200u);
    EXPECT_EQ(manager->dequeueInterrupt(), 0x50000003u);
    EXPECT_EQ(manager->dequeueInterrupt(), 0x10008001u);
    EXPECT_EQ(manager->dequeueInterrupt(), 0u) << "the queue reads all ones when empty";
    manager->acknowledgeInterrupts();
    // The log was not cleared after the claim, so this shows the mask and the unmask as a pair
    // with no other control write between them.
    EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{0x40000000, 0x80000000}));
    EXPECT_FALSE(module.chip().masked());

    // A word is pending when the device disappears, so the refusal comes from the all-ones reading
    // and not from an empty queue.
    module.chip().raise(0x200);
    module.chip().setRemoved(true);
    EXPECT_FALSE(manager->recognizeInterrupt()) << "a removed device reads all ones";
    EXPECT_EQ(manager->dequeueInterrupt(), 0u);
    module.chip().setRemoved(false);

    module.bar().clearAccessLog();
    manager->deactivate();
    manager->reactivate();
    // Reactivation writes the complete enable word again rather than only lifting the mask.
    EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{0x40000000, 0x54000500}));
    module.bar().clearAccessLog();
    manager.reset();
    EXPECT_EQ(module.writesTo(kControl), (std::vector<uint64_t>{0x40000000}));
}

TEST_F(VornexInterruptTest, ClaimingEveryInterruptReadsNothing)
{
    dmatest::Module module;
    tVornexInterruptManager manager(module.registers(), true);
    module.bar().clearAccessLog();
    EXPECT_TRUE(manager.recognizeInterrupt());
    manager.acknowledgeInterrupts();
    // The log holds reads and writes alike, so in this mode the acknowledge does not touch the
    // chip either.
    EXPECT_TRUE(module.bar().accessLog().empty());
}

class StatusRingTest : public TokTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the rig lives entirely within
        // it.
        TokTest::SetUp();
        rig = std::make_unique<dmatest::Module>();
    }
    void TearDown() override
    {
        rig.reset();
        TokTest::TearDown();
    }
    // The manager uses the rig's registers. Tests keep it in a local variable, which is gone
    // before TearDown destroys the rig.
    std::unique_ptr<tVornexInterruptManagerISP> make(uint32_t a, uint32_t b, bool claimAlways,
                                                     nZQVELDS100::tStatus& status)
    {
        return std::make_unique<tVornexInterruptManagerISP>(rig->registers(), rig->dma(), a, b,
                                                            claimAlways, status);
    }
    // Dequeues once more than the ring has entries, so the last element shows what a used-up ring
    // returns.
    std::vector<uint32_t> dequeueAll(tVornexInterruptManagerISP& manager)
    {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i <= manager.entries(); ++i) {
            words.push_back(manager.dequeueInterrupt());
        }
        return words;
    }
    std::unique_ptr<dmatest::Module> rig;
};

TEST_F(StatusRingTest, RingOfEightAndEightStartsWrapsAndRestarts)
{
    // Leftovers in the cells the driver must clear when it arms the ring.
    for (uint64_t cell = 0; cell < 8; ++cell) {
        rig->bar().poke(0x3C0 + 8 * cell, 8, 0xDEAD0000 + cell);
    }
    nZQVELDS100::tStatus status;
    auto manager = make(8, 8, false, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(manager->entries(), 16u);
    // The ring is first switched off, then armed with 8 * 8 = 0x40 bytes of area, 16 entries times
    // 0x400 = 0x4000 and the ring-on bit 0x10000.
    EXPECT_EQ(rig->writesTo(kRingControl), (std::vector<uint64_t>{0, 0x14040}));
    // The 1 starts the ring and has to come after arming, as the chip reports a start before that
    // as an error.
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x54000500, 1}));
    EXPECT_TRUE(rig->chip().ringActive());
    EXPECT_EQ(rig->chip().ringEntries(), 16u);
    auto creations = tokstub::dma::pageListCreations();
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].flags, 4u);
    EXPECT_GE(tokstub::dma::syncCounts().prepares, 1u);

    rig->bar().clearAccessLog();
    EXPECT_FALSE(manager->recognizeInterrupt()) << "nothing pending: another device's interrupt";
    EXPECT_TRUE(rig->writesTo(kControl).empty());

    // 20 words: a first batch of 16, the other 4 after the acknowledge.
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 20; ++i) {
        words.push_back(0x10000000 | i);
    }
    rig->chip().raise(words);
    EXPECT_TRUE(manager->recognizeInterrupt());
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x40000000}));
    uint64_t completes = tokstub::dma::syncCounts().completes;
    // All 17 dequeues together may cost only one sync, since the device leaves the ring alone
    // until it is acknowledged.
    std::vector<uint32_t> first = dequeueAll(*manager);
    EXPECT_EQ(tokstub::dma::syncCounts().completes, completes + 1)
        << "the first dequeue makes the device's writes visible";
    for (uint32_t i = 0; i < 16; ++i) {
        // Bit 30 speaks only of the batch in the ring: the sixteenth word lacks it although four
        // more words are waiting in the chip.
        EXPECT_EQ(first[i], words[i] | (i < 15 ? 0x40000000u : 0)) << i;
    }
    EXPECT_EQ(first[16], 0u) << "after 16 words the ring is used up";

    rig->bar().clearAccessLog();
    uint64_t prepares = tokstub::dma::syncCounts().prepares;
    manager->acknowledgeInterrupts();
    // A single write both unmasks the chip (0x80000000) and starts the ring again (1).
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x80000001}));
    EXPECT_EQ(tokstub::dma::syncCounts().prepares, prepares + 1);
    // Nothing new was raised; the restart alone brings in the four words left over.
    EXPECT_TRUE(manager->recognizeInterrupt());
    std::vector<uint32_t> second = dequeueAll(*manager);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(second[i], words[16 + i] | (i < 3 ? 0x40000000u : 0)) << i;
    }
    manager->acknowledgeInterrupts();
    EXPECT_FALSE(manager->recognizeInterrupt());
    // Without that clearing, the first word of the batch already handled would be returned a
    // second time.
    EXPECT_EQ(manager->dequeueInterrupt(), 0u) << "the acknowledge cleared the first word";
    EXPECT_EQ(manager->ringAreaBytes(), 64u);
    uint32_t areaWord = 0xA5EA0001;
    // The test writes as the device would, by bus address. Sixteen words of 4 bytes put the area
    // at offset 64.
    ASSERT_TRUE(tokstub::bus::write(rig->module().pciHandle(), rig->chip().ringAddress() + 64,
                                    &areaWord, 4));
    const volatile uint8_t* area = manager->ringArea();
    // The bytes are joined with the lowest first. The top one is widened before its shift because
    // 0xA5 << 24 does not fit a signed int.
    EXPECT_EQ(area[0] | area[1] << 8 | area[2] << 16 | static_cast<uint32_t>(area[3]) << 24,
              areaWord)
        << "the area follows the 16 status words";

    rig->bar().clearAccessLog();
    // Destruction must switch the ring off as well as mask the chip, since the device could
    // otherwise go on writing to memory that has been given back.
    manager.reset();
    EXPECT_EQ(rig->writesTo(kRingControl), (std::vector<uint64_t>{0}));
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x40000000}));
    EXPECT_FALSE(rig->chip().ringActive());
}

TEST_F(StatusRingTest, DeactivateStopsTheRingAndReactivateArmsItAgain)
{
    nZQVELDS100::tStatus status;
    auto manager = make(8, 8, true, status);
    ASSERT_EQ(status.code, 0);
    // Kept to show below that reactivation arms the same memory instead of allocating a new ring.
    uint64_t ring = rig->chip().ringAddress();
    rig->bar().clearAccessLog();
    manager->deactivate();
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x40000000}));
    EXPECT_EQ(rig->writesTo(kRingControl), (std::vector<uint64_t>{0}));
    auto log = rig->bar().accessLog();
    ASSERT_FALSE(log.empty());
    // PCI writes may be posted, and a read from the same device forces them through, so the stop
    // has arrived by the time deactivate returns.
    EXPECT_FALSE(log.back().write) << "the ring stop is read back";
    EXPECT_EQ(log.back().offset, kRingControl);
    EXPECT_FALSE(rig->chip().ringActive());

    // Raised while the ring is off, so the chip has to hold the word until the ring is armed
    // again.
    rig->chip().raise(0x200);
    rig->bar().clearAccessLog();
    manager->reactivate();
    EXPECT_EQ(rig->writesTo(kControl), (std::vector<uint64_t>{0x54000500, 1}));
    EXPECT_EQ(rig->writesTo(kRingControl), (std::vector<uint64_t>{0, 0x14040}));
    EXPECT_EQ(rig->chip().ringAddress(), ring);
    EXPECT_TRUE(manager->recognizeInterrupt()) << "every interrupt is claimed without a read";
    EXPECT_EQ(manager->dequeueInterrupt(), 0x200u);
    manager->acknowledgeInterrupts();
}

TEST_F(StatusRingTest, SmallerRings)
{
    struct Case {
        uint32_t a;
        uint32_t b;
        uint32_t entries;
        uint32_t word;
    };
    // The control word is a * 8 plus 2 * b entries times 0x400 plus the ring-on bit. For 8 and 1
    // that gives 0x40 + 0x800 + 0x10000; 31 is the largest b whose entries stay below the ring-on
    // bit.
    const Case cases[] = {
        {4, 4, 8, 0x20 | 0x2000 | 0x10000}, // 64 bytes, 8 entries
        {8, 1, 2, 0x40 | 0x800 | 0x10000},
        {0, 31, 62, 0xF800 | 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
        rig->bar().clearAccessLog();
        nZQVELDS100::tStatus status;
        auto manager = make(c.a, c.b, false, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(rig->writesTo(kRingControl), (std::vector<uint64_t>{0, c.word}));
        std::vector<uint32_t> burst;
        // The burst fills the ring exactly, so its last slot is used and the dequeue after it has
        // to stop at the end.
        for (uint32_t i = 0; i < c.entries; ++i) {
            burst.push_back(0x10000000 | i);
        }
        rig->chip().raise(burst);
        ASSERT_TRUE(manager->recognizeInterrupt());
        std::vector<uint32_t> words = dequeueAll(*manager);
        // Equality also shows that bit 30 is clear in the last word, which is how a reader knows
        // where to stop.
        EXPECT_EQ(words[c.entries - 1], 0x10000000 | (c.entries - 1));
        EXPECT_EQ(words[c.entries], 0u) << "after " << c.entries << " dequeues the next returns 0";
        manager->acknowledgeInterrupts();
    }
}

TEST_F(StatusRingTest, RingsThatCannotBeBuilt)
{
    struct Case {
        const char* name;
        nZQVELD000::tDMAType type;
        uint32_t a;
        uint32_t b;
        void (*inject)();
        int64_t code;
    };
    // The last two cases sit right at the field limits: b = 32 means 64 entries, and 64 * 0x400 is
    // the ring-on bit 0x10000; a = 128 means 1024 bytes, which is 0x400, the lowest bit of the
    // entry field.
    const Case cases[] = {
        {"no DMA", nZQVELD000::kDMATypeNone, 8, 8, [] {}, -52002},
        {"page size not a multiple of 8", nZQVELD000::kDMAType64Bit, 8, 8,
         [] { tokstub::setPageSize(4100); }, -52005},
        {"no memory", nZQVELD000::kDMAType64Bit, 8, 8,
         [] { tokstub::dma::failPageListCreation(1); }, -52000},
        {"no kernel mapping", nZQVELD000::kDMAType64Bit, 8, 8,
         [] { tokstub::dma::failKernelMapping(1); }, -52000},
        {"no DMA mapping", nZQVELD000::kDMAType64Bit, 8, 8,
         [] { tokstub::dma::failSGLCreation(1); }, -52000},
        {"entries into the ring-on bit", nZQVELD000::kDMAType64Bit, 8, 32, [] {}, -52005},
        {"area into the entry field", nZQVELD000::kDMAType64Bit, 128, 8, [] {}, -52005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatest::Device kind(c.type);
        // The failure is injected just before construction so that the manager's own request is
        // the one it hits.
        c.inject();
        nZQVELDS100::tStatus status;
        {
            // The inner block destroys the manager before the leftovers are counted, so whatever a
            // failed constructor had already obtained must be released by then.
            tVornexInterruptManagerISP manager(rig->registers(), kind.configuration, c.a, c.b,
                                               false, status);
            EXPECT_EQ(status.code, c.code);
            // A manager whose construction failed can still be asked for words and answers that
            // there are none.
            EXPECT_EQ(manager.dequeueInterrupt(), 0u);
            EXPECT_FALSE(rig->chip().ringActive());
        }
        // Restored here because only one case changes it and the following ones expect 4 KiB
        // pages.
        tokstub::setPageSize(4096);
        auto left = tokstub::outstanding();
        for (const char* kind :
             {"page list", "page-list kernel mapping", "scatter-gather list", "DMA mapping"}) {
            EXPECT_EQ(left[kind], 0) << kind;
        }
    }
}

// The service routine's use of a manager: claim, dequeue while bit 30 says more follow, then
// acknowledge once.
class Service : public nZQVELD000::iPrimaryInterruptHandler {
public:
    explicit Service(iVornexInterruptManager& manager) : manager_(manager) {}
    uint8_t handleInterrupt() override
    {
        if (!manager_.recognizeInterrupt()) {
            // Nothing was claimed, so the chip was not masked and there is nothing to acknowledge.
            return 0;
        }
        uint32_t word;
        // The first word is fetched without a condition. A 0 has bit 30 clear, so an empty queue
        // ends the loop too, without being stored.
        do {
            word = manager_.dequeueInterrupt();
            if (word != 0) {
                words.push_back(word);
            }
        } while ((word & 0x40000000u) != 0);
        // This comes after the last dequeue because with the ring manager it clears the first word
        // and lets the device fill the ring again.
        manager_.acknowledgeInterrupts();
        return 1;
    }
    std::vector<uint32_t> words;

private:
    iVornexInterruptManager& manager_;
};

TEST_F(VornexInterruptTest, BothManagersServeTheDevicesInterruptAndOnlyIt)
{
    for (bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "status ring" : "status register");
        // Each manager gets a module of its own, so nothing the first one left in the chip can
        // affect the second.
        dmatest::Module module;
        nZQVELDS100::tStatus status;
        std::unique_ptr<iVornexInterruptManager> manager;
        if (ring) {
            manager = std::make_unique<tVornexInterruptManagerISP>(module.registers(), module.dma(),
                                                                   8, 8, false, status);
        } else {
            manager = std::make_unique<tVornexInterruptManager>(module.registers(), false);
        }
        Service service(*manager);
        // Both service and manager are locals the handler depends on, so the lock is released at
        // the end of the loop body, before they are destroyed.
        nZQVELD000::tInterruptLock* lock =
            module.device().reserveInterruptWithLock(&service, status, 0);
        ASSERT_NE(lock, nullptr);
        ASSERT_EQ(status.code, 0);

        EXPECT_EQ(module.module().raiseInterrupt(), 0u) << "nothing pending: not ours";
        module.chip().raise({0x10000002, 0x200, 0x12000001});
        EXPECT_EQ(module.module().raiseInterrupt(), 1u);
        // The words raised have no bit 30. It appears on all but the last one, so 0x10000002
        // arrives as 0x50000002, and the result is the same for both managers.
        EXPECT_EQ(service.words, (std::vector<uint32_t>{0x50000002, 0x40000200, 0x12000001}));
        EXPECT_FALSE(module.chip().masked());
        EXPECT_FALSE(module.chip().pending());
        EXPECT_EQ(module.module().raiseInterrupt(), 0u) << "acknowledged: nothing left";

        module.device().releaseInterruptWithLock(lock);
    }
}

TEST_F(VornexInterruptTest, ThirtyTwoBitDMAAsksForMemoryBelow4GiB)
{
    dmatest::Module module(sim::ChipParameters{}, nZQVELD000::kDMAType32Bit);
    ASSERT_EQ(module.dma().type, nZQVELD000::kDMAType32Bit);
    nZQVELDS100::tStatus status;
    tVornexInterruptManagerISP manager(module.registers(), module.dma(), 8, 8, false, status);
    ASSERT_EQ(status.code, 0);
    // The ring's usual flags are 4; 32-bit DMA adds the 2 that keeps pages below 4 GiB.
    EXPECT_EQ(tokstub::dma::pageListCreations().at(0).flags, 6u);
    EXPECT_LT(module.chip().ringAddress(), 0x100000000ull);
}

} // namespace
