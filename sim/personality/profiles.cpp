/*
 * Builds and edits the component tree of a personality. The tree is a flat pre-order list in which
 * a node's children follow it directly and only childCount records the nesting, so counts and
 * order have to change together. full() writes such a list, remove() cuts out whole subtrees and
 * corrects the parent's count, and find() gives access to a single node.
 */
#include "personality/profiles.h"

#include <vector>

namespace sim::profiles {

namespace {

// The index after the subtree that starts at node i (child counts in pre-order).
size_t subtreeEnd(const std::vector<image::ProfileNode>& nodes, size_t i)
{
    // Counts nodes still owed. For child counts 2, 0, 1, 0, 0 from index 0 it goes 1, 2, 1, 1, 0
    // and the result is 4. The size check ends the walk when counts promise more nodes than exist.
    size_t pending = 1;
    size_t at = i;
    while (pending > 0 && at < nodes.size()) {
        pending = pending - 1 + nodes[at].childCount;
        ++at;
    }
    return at;
}

// The direct parent of node i inside its subsystem, or -1 when no child count covers it.
long parentOf(const std::vector<image::ProfileNode>& nodes, size_t i)
{
    // Walks back from i and, for each candidate, hops from child to child over whole subtrees. A
    // preceding sibling is passed over because none of its children is i.
    for (size_t p = i; p-- > 0;) {
        size_t child = p + 1;
        for (unsigned c = 0; c < nodes[p].childCount && child < nodes.size(); ++c) {
            if (child == i) {
                return static_cast<long>(p);
            }
            child = subtreeEnd(nodes, child);
        }
    }
    return -1;
}

} // namespace

image::Profile full(unsigned triggerSynchronisers)
{
    std::vector<image::ProfileNode> nodes;
    auto add = [&nodes](uint16_t uid, uint8_t children, uint8_t instance = 0, uint16_t version = 1,
                        uint16_t oldest = 0) {
        image::ProfileNode node;
        node.uid = uid;
        node.version = version;
        node.oldest = oldest;
        node.instance = instance;
        node.childCount = children;
        // The base follows from the position at creation; remove() does not renumber, so the
        // remaining nodes keep their addresses.
        node.base = nodes.size() * kComponentSpan;
        nodes.push_back(node);
    };
    add(kRoot, 1);
    // These counts are written by hand and must equal the direct children added below: the 11 here
    // include both groups but not their members.
    add(kPersonalityRoot, 11);
    for (uint16_t uid : {kDatapath, kDecimation, kFetchChannelSelect}) {
        add(uid, 0);
    }
    add(kMultiRecordAcquisition, 0, 0, 4, 2);
    for (uint16_t uid : {kCalFpga, kFilters, kEqualization}) {
        add(uid, 0);
    }
    add(kPxiRoutingMatrix, 0, 0, 4, 3);
    add(kFpgaTriggerMultiplexer, 0);
    add(kSyncGroup, static_cast<uint8_t>(3 + triggerSynchronisers));
    add(kTimeToDigital, 0);
    add(kSyncPulseGenerator, 0);
    add(kQClkGenerator, 0);
    for (unsigned i = 0; i < triggerSynchronisers; ++i) {
        add(kTriggerSynchroniser, 0, static_cast<uint8_t>(i));
    }
    add(kTriggerGroup, 2);
    add(kCommonTrigger, 0);
    add(kAbSequenceTrigger, 3);
    for (uint8_t event = 0; event < 3; ++event) {
        add(kTriggerEvent, 6, event);
        for (uint16_t uid : {kLevelTrigger, kEdgeTrigger, kPulseWidthTrigger, kWindowTrigger,
                             kTimeQualifyTrigger, kAnalogComparator}) {
            add(uid, 0);
        }
    }
    image::Profile profile;
    profile.subsystems.push_back({kSubsystem, nodes});
    return profile;
}

void remove(image::Profile& profile, uint16_t uid, int instance)
{
    for (auto& subsystem : profile.subsystems) {
        auto& nodes = subsystem.nodes;
        for (size_t i = 0; i < nodes.size();) {
            // A negative instance matches every instance of the uid.
            if (nodes[i].uid != uid || (instance >= 0 && nodes[i].instance != instance)) {
                ++i;
                continue;
            }
            // The parent has to be found before the erase, while the counts still describe the
            // list. Removing one kTriggerEvent lowers its parent from 3 to 2 and erases seven
            // nodes. i then stays put, as the next node has moved into its place.
            long parent = parentOf(nodes, i);
            if (parent >= 0) {
                --nodes[static_cast<size_t>(parent)].childCount;
            }
            nodes.erase(nodes.begin() + static_cast<long>(i),
                        nodes.begin() + static_cast<long>(subtreeEnd(nodes, i)));
        }
    }
}

// Returns the first match, or null. The pointer leads into the node vector, so a later remove()
// can invalidate it.
image::ProfileNode* find(image::Profile& profile, uint16_t uid, uint8_t instance)
{
    for (auto& subsystem : profile.subsystems) {
        for (auto& node : subsystem.nodes) {
            if (node.uid == uid && node.instance == instance) {
                return &node;
            }
        }
    }
    return nullptr;
}

} // namespace sim::profiles
