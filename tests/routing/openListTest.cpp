// The solver's open list against the plain rule it must follow: an entry goes before the first
// entry whose distance is not below its own, and the head is taken first.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zqryn/dijkstraSolver.h"

namespace {

using zqryn::TerminalRuntime;

class OpenListProbe : public zqwuv::DijkstraSolver {
public:
    OpenListProbe() : DijkstraSolver(&predicate_, &useUnavailable_) {}

    std::vector<TerminalRuntime*> order()
    {
        std::vector<TerminalRuntime*> entries;
        for (zqryn::ListLink* at = open_.next; at != &open_; at = at->next) {
            entries.push_back(TerminalRuntime::fromLink(at));
        }
        return entries;
    }
    TerminalRuntime* takeHead()
    {
        TerminalRuntime* head = TerminalRuntime::fromLink(open_.next);
        take(*head);
        return head;
    }

private:
    const zqryn::RouteCalculationPredicateInterface* predicate_ = nullptr;
    uint8_t useUnavailable_ = 0;
};

TEST(OpenListTest, RandomPlacementsFollowTheRule)
{
    constexpr uint32_t kCount = 24;
    std::vector<zqryn::Terminal> records(kCount);
    std::vector<TerminalRuntime> terminals(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        records[i] = zqryn::Terminal{i + 1, 1, 0, 0, 0, 0, 0, 0};
        terminals[i] = TerminalRuntime{};
        terminals[i].record = &records[i];
        terminals[i].link.selfLink();
        terminals[i].runLink.selfLink();
        terminals[i].distance = zqryn::kInfiniteDistance;
    }
    OpenListProbe solver;
    solver.bind(terminals.data(), kCount, nullptr, 0);
    solver.reset();

    std::vector<TerminalRuntime*> expected;
    std::mt19937 random(20260101);
    const uint32_t distances[] = {0, 1, 2, 3, 5, 8, 98, 164, zqryn::kInfiniteDistance};
    for (int step = 0; step < 20000; ++step) {
        uint32_t choice = random() % 100;
        if (choice < 65) {
            TerminalRuntime* terminal = &terminals[random() % kCount];
            uint32_t distance = distances[random() % std::size(distances)];
            expected.erase(std::remove(expected.begin(), expected.end(), terminal), expected.end());
            auto place =
                std::find_if(expected.begin(), expected.end(),
                             [distance](TerminalRuntime* t) { return t->distance >= distance; });
            solver.place(*terminal, distance);
            expected.insert(place, terminal);
        } else if (choice < 98) {
            if (expected.empty()) {
                continue;
            }
            EXPECT_EQ(solver.takeHead(), expected.front());
            expected.erase(expected.begin());
        } else {
            solver.reset();
            expected.clear();
            for (const TerminalRuntime& t : terminals) {
                ASSERT_EQ(t.distance, zqryn::kInfiniteDistance);
                ASSERT_FALSE(t.link.linked());
                ASSERT_FALSE(t.runLink.linked());
            }
        }
        ASSERT_EQ(solver.order(), expected) << "step " << step;
    }
}

} // namespace
