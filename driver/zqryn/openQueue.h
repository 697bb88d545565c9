// The route search's open terminals: a radix queue keyed on the distance whose buckets are
// last-in-first-out lists. It hands terminals out in the order of a list sorted by distance in
// which the latest placed of equal distances comes first, which decides between equally cheap
// routes, at a constant cost a placement instead of a walk along the list.
#ifndef ZQWUV_OPENQUEUE_H
#define ZQWUV_OPENQUEUE_H

#include <stdint.h>

#include "zqryn/runtime.h"
#include "zqveld/quarks/debug.h"

namespace zqwuv {

class OpenQueue {
public:
    OpenQueue();
    OpenQueue(const OpenQueue&) = delete;
    OpenQueue& operator=(const OpenQueue&) = delete;

    // Empty; the entries' own links are the caller's to restore.
    void clear();
    // Gives the terminal its distance and moves it to the front of its bucket. Distances never
    // fall below the last one taken, as in Dijkstra's search with costs that are not negative.
    void place(zqryn::TerminalRuntime& terminal, uint32_t distance)
    {
        ZQ_ASSERT(distance >= last_, "open queue: a distance below the last one taken");
        if (terminal.link.linked()) {
            terminal.link.unlink();
        }
        terminal.distance = distance;
        uint32_t bucket = bucketOf(distance);
        terminal.link.insertAfter(&buckets_[bucket]);
        occupied_ |= uint64_t{1} << bucket;
        if (bucket != 0) {
            lowest_[bucket] = distance < lowest_[bucket] ? distance : lowest_[bucket];
            highest_[bucket] = distance > highest_[bucket] ? distance : highest_[bucket];
        }
    }
    // The cheapest entry, the latest placed among equal distances, out of the queue; null when
    // the queue is empty.
    zqryn::TerminalRuntime* takeFirst()
    {
        zqryn::ListLink& first = buckets_[0];
        if (!first.linked() && !refill()) {
            return nullptr;
        }
        zqryn::ListLink* link = first.next;
        first.next = link->next;
        link->next->previous = &first;
        link->selfLink();
        return zqryn::TerminalRuntime::fromLink(link);
    }

private:
    static constexpr uint32_t kBuckets = 33;

    // 0 for the last distance taken, else one more than the highest bit it differs in.
    uint32_t bucketOf(uint32_t distance) const
    {
        uint32_t differing = distance ^ last_;
        return differing == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(differing));
    }

    // Moves the entries at the lowest distance into the first bucket; false when there are none.
    bool refill();
    void emptyBucket(uint32_t bucket);

    zqryn::ListLink buckets_[kBuckets]; // each newest first
    // The lowest and highest distance placed into each bucket above 0 since it was last empty:
    // no entry lies outside, and when both are equal, every entry has that distance.
    uint32_t lowest_[kBuckets];
    uint32_t highest_[kBuckets];
    uint64_t occupied_; // a bucket that may hold entries has its bit set
    uint32_t last_;     // no entry is below it
};

} // namespace zqwuv

#endif
