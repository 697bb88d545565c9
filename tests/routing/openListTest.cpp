// The solver's open queue against the plain rule of a sorted list: an entry goes before the first
// entry whose distance is not below its own, and the head is taken first. Placements never go
// below the last distance taken, as in the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zqryn/openQueue.h"
#include "zqryn/records.h"

namespace {

using zqryn::TerminalRuntime;

TEST(OpenQueueTest, RandomPlacementsFollowTheSortedListRule)
{
    constexpr uint32_t kCount = 24;
    std::vector<TerminalRuntime> terminals(kCount);
    for (TerminalRuntime& terminal : terminals) {
        terminal = TerminalRuntime{};
        terminal.link.selfLink();
        terminal.distance = zqryn::kInfiniteDistance;
    }
    zqwuv::OpenQueue queue;
    std::vector<TerminalRuntime*> expected; // the sorted list
    std::mt19937 random(20260101);
    // Steps of the edge costs and distances far apart, so entries spread over many buckets and
    // equal distances meet often.
    const uint32_t steps[] = {0, 0, 1, 2, 3, 12, 68, 98, 164, 1000, 0x10000, 0x7FFFFFFF};
    uint32_t last = 0;
    for (int step = 0; step < 40000; ++step) {
        uint32_t choice = random() % 100;
        if (choice < 60) {
            TerminalRuntime* terminal = &terminals[random() % kCount];
            uint64_t sum = uint64_t{last} + steps[random() % std::size(steps)];
            uint32_t distance = random() % 50 == 0 || sum >= zqryn::kInfiniteDistance
                                    ? zqryn::kInfiniteDistance
                                    : static_cast<uint32_t>(sum);
            expected.erase(std::remove(expected.begin(), expected.end(), terminal), expected.end());
            auto place =
                std::find_if(expected.begin(), expected.end(),
                             [distance](TerminalRuntime* t) { return t->distance >= distance; });
            queue.place(*terminal, distance);
            expected.insert(place, terminal);
        } else if (choice < 98) {
            TerminalRuntime* taken = queue.takeFirst();
            if (expected.empty()) {
                ASSERT_EQ(taken, nullptr) << "step " << step;
                continue;
            }
            ASSERT_EQ(taken, expected.front()) << "step " << step;
            ASSERT_FALSE(taken->link.linked());
            last = taken->distance;
            expected.erase(expected.begin());
        } else {
            queue.clear();
            for (TerminalRuntime* t : expected) {
                t->link.selfLink();
            }
            expected.clear();
            last = 0;
            ASSERT_EQ(queue.takeFirst(), nullptr);
        }
    }
}

} // namespace
