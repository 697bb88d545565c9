// The compiled topology against the figures of its description: terminal table, edge rows,
// programming pairs, incoming lists, the totals and the sample rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "zqryn/heronTriggerRouting_3a/topologyData.h"

namespace {

using heronTriggerRouting_3a::kTopInfo;

// Ids count from one and table indexes from zero: id 47 is index 46. Id 0 would wrap to a huge
// index, so it must not be passed.
const zqryn::Terminal& terminalById(uint32_t id)
{
    return kTopInfo.terminals[id - 1];
}

// The ids of the terminals whose out range holds the edge.
std::vector<uint32_t> sourcesOf(uint32_t edge)
{
    // Ranges are half-open. Members of a group share one range, so a single edge can yield several
    // ids: edge 6689 gives 14, 191 and 256, all of group 9. The ids come out ascending because the
    // table is walked in index order.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < kTopInfo.terminalCount; ++i) {
        const zqryn::Terminal& t = kTopInfo.terminals[i];
        if (t.outCount != 0 && edge >= t.firstOutEdge && edge < t.firstOutEdge + t.outCount) {
            ids.push_back(t.id);
        }
    }
    return ids;
}

// Copies the terminal's slice of the shared incoming index. The values are edge indexes, not
// terminal ids, and the result is empty when incomingCount is 0.
std::vector<uint32_t> incomingOf(uint32_t id)
{
    const zqryn::Terminal& t = terminalById(id);
    return std::vector<uint32_t>(kTopInfo.incomingIndex + t.firstIncoming,
                                 kTopInfo.incomingIndex + t.firstIncoming + t.incomingCount);
}

TEST(TopologyTest, HeaderRecordNamesTheTablesAndCounts)
{
    EXPECT_STREQ(kTopInfo.name, "heronTriggerRouting_3a");
    EXPECT_EQ(std::strlen(kTopInfo.name), 22u);
    EXPECT_EQ(kTopInfo.terminalCount, 260u);
    EXPECT_EQ(kTopInfo.edgeCount, 6822u);
    EXPECT_EQ(kTopInfo.groupCount, 13u);
    EXPECT_EQ(kTopInfo.unnamed, 1u);
    EXPECT_EQ(heronTriggerRouting_3a::kProgrammingPairCount, 6824u);
    EXPECT_EQ(heronTriggerRouting_3a::kIncomingIndexCount, 6824u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(kTopInfo.edgeAttribute[i], 0) << i;
    }
    for (uint32_t e = 0; e < kTopInfo.edgeCount; ++e) {
        const zqryn::Edge& edge = kTopInfo.edges[e];
        // This compares addresses, not contents: every edge must point at the one shared attribute
        // block, whose 32 entries were checked above.
        ASSERT_EQ(edge.attribute, kTopInfo.edgeAttribute) << e;
        ASSERT_EQ(edge.reserved, 0u) << e;
        // Edge e owns exactly pair e. The later tests rely on this when they index
        // programmingPairs directly with an edge index.
        ASSERT_EQ(edge.firstProgrammingPair, e);
        ASSERT_EQ(edge.programmingPairCount, 1u);
        ASSERT_EQ(edge.flags & zqryn::kEdgeInvertingMask, 0u) << "no edge inverts: " << e;
    }
    // Both arrays have 6824 entries for 6822 edges, so the last two belong to no edge and must
    // stay zero.
    for (uint32_t spare : {6822u, 6823u}) {
        EXPECT_EQ(kTopInfo.programmingPairs[spare].a, 0u);
        EXPECT_EQ(kTopInfo.programmingPairs[spare].b, 0u);
        EXPECT_EQ(kTopInfo.incomingIndex[spare], 0u);
    }
}

// The terminal table by index ranges. group: index + groupOffset when grouped.
struct TerminalRow {
    // Both first and last are zero-based indexes and inclusive. The listA field tells which of the
    // group's two member lists holds the terminals of the row, and it is only consulted when
    // grouped is true.
    uint32_t first, last, kind, flags;
    bool grouped;
    int groupOffset;
    bool listA;
    uint32_t outCount, incomingCount;
};

// The rows run in index order without gaps from 0 to 259. The offset turns an index into a
// one-based group number: index 46 with -45 gives group 1, as do index 1 with 0 and index 14 with
// -13.
const TerminalRow kTerminalRows[] = {
    {0, 0, 0, 4, false, 0, false, 129, 0},      {1, 8, 0, 1, true, 0, false, 32, 0},
    {9, 12, 0, 5, true, 1, false, 33, 0},       {13, 13, 0, 4, true, -4, false, 1, 0},
    {14, 21, 1, 1, true, -13, false, 32, 0},    {22, 25, 1, 5, true, -12, false, 33, 0},
    {26, 45, 1, 4, false, 0, false, 32, 0},     {46, 53, 1, 1, true, -45, true, 32, 49},
    {54, 57, 1, 5, true, -44, true, 33, 49},    {58, 77, 1, 4, false, 0, false, 0, 49},
    {78, 109, 1, 4, false, 0, false, 32, 0},    {110, 141, 1, 4, false, 0, false, 0, 49},
    {142, 187, 1, 4, false, 0, false, 96, 0},   {188, 189, 1, 4, false, 0, false, 0, 82},
    {190, 190, 1, 4, true, -181, true, 1, 82},  {191, 219, 1, 4, false, 0, false, 0, 82},
    {220, 251, 1, 0, false, 0, false, 1, 33},   {252, 253, 1, 7, false, 0, false, 96, 0},
    {254, 254, 2, 4, false, 0, false, 0, 6},    {255, 255, 2, 4, true, -246, false, 1, 0},
    {256, 259, 2, 5, true, -246, false, 33, 0},
};

TEST(TopologyTest, TerminalsFollowTheTerminalTable)
{
    // Counts the indexes visited, so a row that is dropped or given a wrong length shows up as a
    // total other than 260.
    uint32_t covered = 0;
    for (const TerminalRow& row : kTerminalRows) {
        for (uint32_t i = row.first; i <= row.last; ++i, ++covered) {
            const zqryn::Terminal& t = kTopInfo.terminals[i];
            SCOPED_TRACE(testing::Message() << "terminal index " << i);
            EXPECT_EQ(t.id, i + 1);
            EXPECT_EQ(t.programmerKind, row.kind);
            EXPECT_EQ(t.flags, row.flags);
            // The sum is done in int because the offset may be negative. Group 0 means that the
            // terminal belongs to no group.
            EXPECT_EQ(t.group, row.grouped ? uint32_t(int(i) + row.groupOffset) : 0u);
            EXPECT_EQ(t.outCount, row.outCount);
            if (t.outCount == 0) {
                EXPECT_EQ(t.firstOutEdge, 0u);
            }
            EXPECT_EQ(t.incomingCount, row.incomingCount);
            if (row.grouped) {
                // Groups are numbered from one, hence the -1, but their member lists hold
                // zero-based terminal indexes, so the search is for i and not for t.id. A grouped
                // terminal must be in exactly one of the two lists.
                const zqryn::TerminalGroup& g = kTopInfo.groups[t.group - 1];
                bool inA = std::find(g.membersA, g.membersA + g.countA, i) != g.membersA + g.countA;
                bool inB = std::find(g.membersB, g.membersB + g.countB, i) != g.membersB + g.countB;
                EXPECT_EQ(inA, row.listA);
                EXPECT_EQ(inB, !row.listA);
            }
        }
    }
    EXPECT_EQ(covered, 260u);
}

// Checks that the members of a group are interchangeable as edge sources: they all carry the same
// first edge and count. The single member of list A also has incoming edges, while the members of
// list B have none.
TEST(TopologyTest, GroupsShareTheirOutRange)
{
    struct GroupRow {
        uint32_t group;
        std::vector<uint32_t> a, b;
    };
    std::vector<GroupRow> rows;
    // Groups 1 to 8 have one A member and two B members. Group 1 gives A {46} and B {1, 14}, all
    // as indexes.
    for (uint32_t g = 1; g <= 8; ++g) {
        rows.push_back({g, {45 + g}, {g, 13 + g}});
    }
    rows.push_back({9, {190}, {13, 255}});
    // Groups 10 to 13 have a third B member. Group 10 gives A {54} and B {9, 22, 256}.
    for (uint32_t g = 10; g <= 13; ++g) {
        rows.push_back({g, {44 + g}, {g - 1, g + 12, g + 246}});
    }
    for (const GroupRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "group " << row.group);
        const zqryn::TerminalGroup& g = kTopInfo.groups[row.group - 1];
        EXPECT_EQ(std::vector<uint32_t>(g.membersA, g.membersA + g.countA), row.a);
        EXPECT_EQ(std::vector<uint32_t>(g.membersB, g.membersB + g.countB), row.b);
        const zqryn::Terminal& a = kTopInfo.terminals[row.a[0]];
        EXPECT_NE(a.incomingCount, 0u);
        for (uint32_t member : row.b) {
            EXPECT_EQ(kTopInfo.terminals[member].firstOutEdge, a.firstOutEdge);
            EXPECT_EQ(kTopInfo.terminals[member].outCount, a.outCount);
            EXPECT_EQ(kTopInfo.terminals[member].incomingCount, 0u);
        }
    }
    // These ids are indexes 1, 14 and 46, the three members of group 1, so they must report the
    // same 32 edges from 6433.
    for (uint32_t id : {2u, 15u, 47u}) {
        EXPECT_EQ(terminalById(id).firstOutEdge, 6433u) << id;
        EXPECT_EQ(terminalById(id).outCount, 32u) << id;
    }
}

TEST(TopologyTest, EdgeRowsStartWhereTheTableSays)
{
    // Ungrouped terminals come first in index order, then the groups by number. Id 1 takes edges 0
    // to 128, so id 27 starts at 129; the 20 terminals from id 27 hold 32 edges each, so id 79
    // starts at 129 + 640 = 769. Group 1 follows at 6433, group 9 has the single edge 6689, and
    // group 10 starts at 6690.
    const std::pair<uint32_t, uint32_t> firstEdgeById[] = {
        {1, 0},      {27, 129},   {46, 737},   {79, 769},   {143, 1793},
        {188, 6113}, {221, 6209}, {252, 6240}, {253, 6241}, {254, 6337},
        {2, 6433},   {9, 6657},   {14, 6689},  {10, 6690},  {13, 6789},
    };
    for (auto [id, first] : firstEdgeById) {
        EXPECT_EQ(terminalById(id).firstOutEdge, first) << "id " << id;
    }
}

TEST(TopologyTest, TotalsAndCoverage)
{
    std::map<uint32_t, uint32_t> costs;
    for (uint32_t e = 0; e < kTopInfo.edgeCount; ++e) {
        ++costs[kTopInfo.edges[e].cost];
    }
    // The five counts add up to 6822, so no edge has a cost outside this set.
    EXPECT_EQ(costs, (std::map<uint32_t, uint32_t>{
                         {0, 129}, {12, 5}, {68, 1024}, {98, 3072}, {164, 2592}}));

    // Every edge in exactly one out range (a group's range counted once) and once in the index.
    std::vector<int> held(kTopInfo.edgeCount, 0);
    std::set<uint32_t> groupsSeen;
    uint32_t incomingTotal = 0;
    for (uint32_t i = 0; i < kTopInfo.terminalCount; ++i) {
        const zqryn::Terminal& t = kTopInfo.terminals[i];
        // Added before the group check below, because incoming lists are not shared and a skipped
        // group member would otherwise be missing from the total.
        incomingTotal += t.incomingCount;
        // Only the first member of a group counts its range. Without this, edge 6689 would be held
        // three times, once for each member of group 9.
        if (t.group != 0 && !groupsSeen.insert(t.group).second) {
            continue;
        }
        for (uint32_t e = t.firstOutEdge; e < t.firstOutEdge + t.outCount; ++e) {
            ++held[e];
        }
    }
    EXPECT_EQ(incomingTotal, 6822u);
    std::vector<int> listed(kTopInfo.edgeCount, 0);
    for (uint32_t k = 0; k < 6822; ++k) {
        // Must stop the test rather than just record a failure, since the value indexes the listed
        // vector on the next line.
        ASSERT_LT(kTopInfo.incomingIndex[k], kTopInfo.edgeCount);
        ++listed[kTopInfo.incomingIndex[k]];
    }
    for (uint32_t e = 0; e < kTopInfo.edgeCount; ++e) {
        ASSERT_EQ(held[e], 1) << "edge " << e;
        ASSERT_EQ(listed[e], 1) << "edge " << e;
    }
}

TEST(TopologyTest, IncomingListsStartWithTheDefaultEdgeFromIdOne)
{
    uint32_t withIncoming = 0;
    // Running sum of the list lengths. Terminals without incoming edges are checked too: their
    // firstIncoming must equal the current position even though their list is empty.
    uint32_t position = 0;
    for (uint32_t i = 0; i < kTopInfo.terminalCount; ++i) {
        const zqryn::Terminal& t = kTopInfo.terminals[i];
        EXPECT_EQ(t.firstIncoming, position) << "lists follow each other in index order";
        position += t.incomingCount;
        // An empty list has no first entry, so list[0] below must not be reached.
        if (t.incomingCount == 0) {
            continue;
        }
        ++withIncoming;
        std::vector<uint32_t> list = incomingOf(t.id);
        const zqryn::Edge& first = kTopInfo.edges[list[0]];
        EXPECT_EQ(first.flags, 0x100u) << "id " << t.id;
        EXPECT_EQ(sourcesOf(list[0]), std::vector<uint32_t>{1}) << "id " << t.id;
        for (size_t k = 0; k < list.size(); ++k) {
            EXPECT_EQ(kTopInfo.edges[list[k]].destination, i);
            // Starts at 2 so that both compared entries lie after the default edge at position 0.
            if (k >= 2) {
                EXPECT_LT(list[k - 1], list[k]) << "id " << t.id << " ascending after the default";
            }
            if (k >= 1) {
                EXPECT_EQ(kTopInfo.edges[list[k]].flags, 0u) << "one default edge per terminal";
            }
        }
    }
    // Equals the out count of id 1, which sends one default edge to each terminal that has
    // incoming edges.
    EXPECT_EQ(withIncoming, 129u);
}

TEST(TopologyTest, DefaultEdgesLeadFromIdOneInTableOrder)
{
    // Index 254 comes first, followed by four blocks of 32 in descending order, which makes 1 + 4
    // * 32 = 129. Edge 1 therefore leads to 251, edge 33 to 219, edge 65 to 141, edge 97 to 77 and
    // edge 128 to 46.
    std::vector<uint32_t> destinations{254};
    for (uint32_t d = 251; d >= 220; --d)
        destinations.push_back(d);
    for (uint32_t d = 219; d >= 188; --d)
        destinations.push_back(d);
    for (uint32_t d = 141; d >= 110; --d)
        destinations.push_back(d);
    for (uint32_t d = 77; d >= 46; --d)
        destinations.push_back(d);
    ASSERT_EQ(destinations.size(), 129u);
    for (uint32_t e = 0; e < 129; ++e) {
        EXPECT_EQ(kTopInfo.edges[e].destination, destinations[e]) << e;
        EXPECT_EQ(kTopInfo.edges[e].cost, 0u) << e;
        EXPECT_EQ(kTopInfo.edges[e].flags, 0x100u) << e;
        EXPECT_EQ(kTopInfo.programmingPairs[e].b, 0u) << e;
    }
    // The edges after the first 129 carry no flags, so the default flag is confined to the range
    // of id 1.
    for (uint32_t e = 129; e < kTopInfo.edgeCount; ++e) {
        ASSERT_EQ(kTopInfo.edges[e].flags, 0u) << e;
    }
}

TEST(TopologyTest, FirstPairWordDependsOnTheDestinationOnly)
{
    for (uint32_t e = 0; e < kTopInfo.edgeCount; ++e) {
        uint32_t d = kTopInfo.edges[e].destination;
        uint32_t a = kTopInfo.programmingPairs[e].a;
        uint32_t b = kTopInfo.programmingPairs[e].b;
        SCOPED_TRACE(testing::Message() << "edge " << e << " into " << d);
        // Each block of 32 destinations maps onto consecutive words from its own base, whatever
        // the source: destination 141 gives 768 + 31 = 799. Destination 254 falls through to the
        // last branch and keeps 0.
        uint32_t expected = 0;
        if (d >= 46 && d <= 77) {
            expected = 512 + (d - 46);
        } else if (d >= 110 && d <= 141) {
            expected = 768 + (d - 110);
        } else if (d >= 188 && d <= 219) {
            expected = 1024 + (d - 188);
        } else if (d >= 220 && d <= 251) {
            expected = 1536 + (d - 220);
        } else {
            ASSERT_EQ(d, 254u) << "the only other destination";
            EXPECT_EQ(kTopInfo.terminals[d].programmerKind, 2u);
        }
        EXPECT_EQ(a, expected);
        EXPECT_NE(kTopInfo.terminals[d].programmerKind, 0u);
        // The edge rows drive matrix destinations 512-543 and 768-799 with bit 31; their default
        // edges (b = 0) do not.
        bool drives = ((d >= 46 && d <= 77) || (d >= 110 && d <= 141)) && e >= 129;
        // Bit 31 is tested alone because b carries other bits as well: edge 1825 into 141 has
        // 0x80000004, while edge 6209 into 188 has plain 2.
        EXPECT_EQ((b & 0x80000000u) != 0, drives);
    }
}

TEST(TopologyTest, SampleRows)
{
    struct Row {
        uint32_t edge;
        std::vector<uint32_t> sources;
        uint32_t destinationId, cost, a, b;
    };
    // The samples cover a default edge, a range shared by a group, an edge with bit 31 set and one
    // without it. Edge 1825 lies in the range of id 143, which starts at 1793 and holds 96 edges.
    const Row rows[] = {
        {0, {1}, 255, 0, 0, 0},
        {6689, {14, 191, 256}, 255, 12, 0, 1},
        {1825, {143}, 142, 98, 799, 0x80000004},
        {6209, {221}, 189, 164, 1024, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "edge " << row.edge);
        const zqryn::Edge& edge = kTopInfo.edges[row.edge];
        EXPECT_EQ(sourcesOf(row.edge), row.sources);
        // The sample rows name destinations by id, while the edge stores an index.
        EXPECT_EQ(edge.destination + 1, row.destinationId);
        EXPECT_EQ(edge.cost, row.cost);
        EXPECT_EQ(kTopInfo.programmingPairs[row.edge].a, row.a);
        EXPECT_EQ(kTopInfo.programmingPairs[row.edge].b, row.b);
    }

    // Id 1 comes first through the default edge, then 143 to 188, 253 and 254: 1 + 46 + 2 = 49,
    // the incoming count of index 46. The order follows from the ascending edge indexes, as the
    // ranges of these sources ascend with their ids.
    std::vector<uint32_t> expectedSources{1};
    for (uint32_t id = 143; id <= 188; ++id) {
        expectedSources.push_back(id);
    }
    expectedSources.push_back(253);
    expectedSources.push_back(254);
    std::vector<uint32_t> sources;
    for (uint32_t edge : incomingOf(47)) {
        std::vector<uint32_t> of = sourcesOf(edge);
        // None of these sources is grouped, so each edge has one owner. The check also guards the
        // read of of[0].
        ASSERT_EQ(of.size(), 1u);
        sources.push_back(of[0]);
    }
    EXPECT_EQ(sources, expectedSources);
    // Edge 128 is the last of the default edges and leads to index 46, which is id 47.
    EXPECT_EQ(incomingOf(47).front(), 128u);
}

} // namespace
