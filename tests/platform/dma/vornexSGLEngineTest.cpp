// Descriptor lists built over random buffers, page layouts and link sizes, started on a channel of
// the simulated chip and run: the chip must accept every list, find the descriptors in order and
// move exactly the bytes expected, touching nothing it was not given.
#include <gtest/gtest.h>

#include <random>

#include "dmaTestSupport.h"
#include "zqveld/quarks/vornexSGL.h"

namespace {

using nZQVELD000::tSGLSegment;
using nZQVELD000::tStandardDMAMap;
using nZQVELD000::tVornexDMAChannel;
using nZQVELD000::tVornexSGL;
using sim::BusInterfaceChip;
using sim::Descriptor;

// Draws descriptor lists at random, closes each in one of three ways and compares what the
// simulated chip reads with a separately kept list of descriptors. The first test maps a buffer,
// copies the map's segments as the expected input, then builds, finalizes and starts the list and
// checks the bytes moved. The second moves no data and only walks lists of mixed data and
// immediate descriptors. Both hand the walk to expectSequence(). The chip and the list must get
// the same link size, so both derive it from one draw.
class VornexSGLEngineTest : public TokTest {};

// Both tests cast a drawn number from 0 to 2 to this type. A value added here would not be drawn
// until those ranges grow, and the default branches of nameOf() and finalize() would treat it as
// LastLink.
enum class Finalize { Ring, RingWithoutMark, LastLink };

const char* nameOf(Finalize finalize)
{
    switch (finalize) {
    case Finalize::Ring:
        return "ring";
    case Finalize::RingWithoutMark:
        return "ring without mark";
    default:
        return "last link";
    }
}

void finalize(tVornexSGL& list, Finalize how, nZQVELDS100::tStatus& status)
{
    switch (how) {
    case Finalize::Ring:
        list.finalizeRing(status);
        break;
    case Finalize::RingWithoutMark:
        list.finalizeRingWithoutMark(status);
        break;
    default:
        list.finalizeWithLastLink(status);
        break;
    }
}

// The walked list is the input once (a list with a last link, a ring of several links) or a whole
// number of times (a single link turned into a ring of two); links are filled evenly enough.
void expectSequence(const sim::WalkedList& walked, const std::vector<Descriptor>& input,
                    Finalize how, uint32_t linkSize)
{
    // A failed ASSERT leaves only this helper, not the calling test, so the caller goes on to its
    // next statement with the failure recorded.
    ASSERT_TRUE(walked.valid) << walked.error;
    EXPECT_EQ(walked.ring, how != Finalize::LastLink);
    ASSERT_FALSE(input.empty());
    if (how == Finalize::LastLink) {
        ASSERT_EQ(walked.descriptors.size(), input.size());
    } else {
        // A ring must close on a whole copy of the input; a partial copy would break the sequence
        // each time the chip goes round.
        ASSERT_EQ(walked.descriptors.size() % input.size(), 0u);
    }
    for (size_t i = 0; i < walked.descriptors.size(); ++i) {
        ASSERT_EQ(walked.descriptors[i], input[i % input.size()]) << "descriptor " << i;
    }
    bool repeated = walked.descriptors.size() != input.size();
    if (repeated) {
        EXPECT_EQ(walked.links.size(), 2u) << "only a single link is repeated";
    }
    // Only finalizeRing() marks a link, and only the second one of a two-link ring. With three
    // links or more, or without the mark, the flags of the last link stay 0.
    if (walked.links.size() == 2 && how == Finalize::Ring) {
        EXPECT_EQ(walked.linkFlags[1], 0x40000000u);
    } else if (how != Finalize::LastLink) {
        EXPECT_EQ(walked.linkFlags.back(), 0u);
    }
    if (walked.links.size() > 1 && !repeated) {
        // The last link is at least half full, give or take one descriptor that did not fit.
        EXPECT_GE(walked.linkSizes.back() + 8, linkSize / 2)
            << "last link " << walked.linkSizes.back() << " of " << walked.links.size();
    }
}

TEST_F(VornexSGLEngineTest, TheChipMovesEveryByteOfEveryList)
{
    // The fixed seed gives the same draws on each run with the same standard library, so the
    // iteration named in a trace can be reproduced. Adding or reordering a pick() call changes
    // every later case.
    std::mt19937_64 random(0x5eed0001);
    const unsigned linkLogs[] = {5, 6, 7, 9, 12, 13};
    for (int iteration = 0; iteration < 120; ++iteration) {
        auto pick = [&](uint64_t low, uint64_t high) {
            return std::uniform_int_distribution<uint64_t>(low, high)(random);
        };
        bool scattered = pick(0, 1) != 0;
        unsigned linkLog = linkLogs[pick(0, 5)];
        if (linkLog == 13) {
            scattered = false; // a link above the page size needs contiguous link memory
        }
        uint64_t size = pick(0, 3) == 0 ? pick(1, 64) : pick(1, 192 * 1024);
        uint64_t offset = pick(0, 3) == 0 ? 0 : pick(0, 4095);
        bool toHost = pick(0, 1) != 0;
        // Link memory is mapped with the same segment limit, and a link must fit in a segment.
        uint64_t maxSegment = pick(0, 3) == 0 ? pick(1, 3) * (1u << linkLog) : 0;
        Finalize how = static_cast<Finalize>(pick(0, 2));
        SCOPED_TRACE(testing::Message()
                     << "iteration " << iteration << ": "
                     << (scattered ? "scattered" : "contiguous") << ", links of " << (1u << linkLog)
                     << ", " << size << " bytes at offset " << offset
                     << (toHost ? ", to host" : ", from host") << ", segments up to " << maxSegment
                     << ", " << nameOf(how));

        tokstub::dma::setLayout(scattered ? tokstub::dma::Layout::Scattered
                                          : tokstub::dma::Layout::Contiguous);
        tokstub::dma::setMaxSegmentBytes(maxSegment);
        dmatest::Module module(sim::ChipParameters{2, 12, linkLog, 0x10000});
        dmatest::UserBuffer buffer(size, offset);
        std::vector<uint8_t> written(size);
        // A value is drawn for each byte in both directions, so the direction does not shift the
        // later draws.
        for (uint64_t i = 0; i < size; ++i) {
            written[i] = static_cast<uint8_t>(pick(0, 255));
            buffer.data()[i] = toHost ? 0 : written[i];
        }
        tStandardDMAMap map(module.dma());
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        map.map(buffer.pageList(), 0, size, toHost ? 1 : 0, status);
        std::vector<Descriptor> input;
        // This loop leaves the map's iterator at its end. The sequence check below therefore also
        // requires addDMAMap() to take the segments from the first one, wherever the iterator
        // stands.
        map.resetSGLIterator();
        while (map.moreSGLSegments()) {
            tSGLSegment segment = map.nextSGLSegment();
            Descriptor d;
            d.busAddress = segment.busAddress;
            d.count = static_cast<uint32_t>(segment.length);
            input.push_back(d);
        }
        list.initialize(module.dma(), 1u << linkLog, status);
        list.addDMAMap(map, status);
        finalize(list, how, status);
        // One status runs through mapping, building and finalizing, so this single check covers
        // them all before the list reaches the channel.
        ASSERT_EQ(status.code, 0);

        tVornexDMAChannel channel(module.registers(), 1, status);
        ASSERT_EQ(status.code, 0);
        module.chip().setDirection(1, toHost ? sim::Direction::ToHost : sim::Direction::FromHost);
        channel.start(list.getFirstLinkAddress(), false);
        ASSERT_TRUE(module.chip().running(1)) << module.chip().walked(1).error;
        expectSequence(module.chip().walked(1), input, how, 1u << linkLog);

        // A ring is stopped after exactly three passes over the buffer, while a list with a last
        // link must stop by itself after one, though its budget allows three.
        uint64_t budget = 3 * size;
        uint64_t expected = how == Finalize::LastLink ? size : budget;
        EXPECT_EQ(module.chip().run(1, budget), expected);
        EXPECT_EQ(channel.getTransferCount(), expected);
        EXPECT_EQ(module.chip().running(1), how != Finalize::LastLink);
        uint64_t lastPass = expected - size;
        // Each pass to the host overwrites the one before, so only the last is visible. For a ring
        // over 100 bytes, expected is 300 and lastPass 200, so byte 0 must hold source byte 200.
        if (toHost) {
            for (uint64_t i = 0; i < size; ++i) {
                ASSERT_EQ(buffer.data()[i], BusInterfaceChip::sourceByte(1, lastPass + i))
                    << "byte " << i;
            }
        } else {
            std::vector<uint8_t> sink = module.chip().sink(1);
            ASSERT_EQ(sink.size(), expected);
            // The sink keeps the bytes of all passes one after another: with 100 bytes and a ring,
            // sink[250] must equal written[50].
            for (uint64_t i = 0; i < expected; ++i) {
                ASSERT_EQ(sink[i], written[i % size]) << "byte " << i;
            }
        }
    }
}

TEST_F(VornexSGLEngineTest, MixedDescriptorListsReadBackInOrder)
{
    std::mt19937_64 random(0x5eed0002);
    // The layout is drawn independently here, so no link may exceed a page; 12 is the largest size
    // that scattered pages can hold.
    const unsigned linkLogs[] = {5, 6, 7, 8, 9, 12};
    for (int iteration = 0; iteration < 300; ++iteration) {
        auto pick = [&](uint64_t low, uint64_t high) {
            return std::uniform_int_distribution<uint64_t>(low, high)(random);
        };
        unsigned linkLog = linkLogs[pick(0, 5)];
        size_t count = pick(0, 4) == 0 ? pick(1, 4) : pick(1, 400);
        Finalize how = static_cast<Finalize>(pick(0, 2));
        tokstub::dma::setLayout(pick(0, 1) != 0 ? tokstub::dma::Layout::Scattered
                                                : tokstub::dma::Layout::Contiguous);
        SCOPED_TRACE(testing::Message()
                     << "iteration " << iteration << ": " << count << " descriptors, links of "
                     << (1u << linkLog) << ", " << nameOf(how));
        dmatest::Module module(sim::ChipParameters{2, 12, linkLog, 0x10000});
        tVornexSGL list;
        nZQVELDS100::tStatus status;
        list.initialize(module.dma(), 1u << linkLog, status);
        std::vector<Descriptor> input;
        for (size_t i = 0; i < count; ++i) {
            bool newLink = pick(0, 9) == 0;
            Descriptor d;
            if (pick(0, 9) < 3) {
                uint32_t width = static_cast<uint32_t>(pick(0, 3));
                uint32_t pattern = static_cast<uint32_t>(pick(0, 0xFFFFFFFF));
                d.immediate = true;
                // The count of an immediate descriptor has 27 bits, and 0 is allowed; a data
                // descriptor takes the full 32 bits but must not be 0.
                d.count = static_cast<uint32_t>(pick(0, 0x07FFFFFF));
                // The pattern as the width replicates it, and the width's code.
                d.pattern = width == 1   ? (pattern & 0xFF) * 0x01010101u
                            : width == 2 ? (pattern & 0xFFFF) * 0x00010001u
                                         : pattern;
                d.widthCode = width == 1 ? 0 : width == 2 ? 1 : 3;
                // The raw pattern is passed, not the replicated one, so the list itself must drop
                // the unused high bits: width 1 with 0x123456AB has to read back as 0xABABABAB.
                list.addImmediateDescriptor(d.count, pattern, width, status, newLink);
            } else {
                d.busAddress = pick(0, UINT64_MAX);
                d.count = static_cast<uint32_t>(pick(1, 0xFFFFFFFF));
                list.addDataDescriptor(d.busAddress, d.count, status, newLink);
            }
            input.push_back(d);
        }
        finalize(list, how, status);
        ASSERT_EQ(status.code, 0);
        auto first = list.getFirstLinkAddress();
        expectSequence(module.chip().walk(first.busAddress, first.size), input, how, 1u << linkLog);
    }
}

} // namespace
