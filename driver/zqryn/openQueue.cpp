#include "zqryn/openQueue.h"

#include "zqryn/records.h"

namespace zqwuv {

using zqryn::kInfiniteDistance;
using zqryn::ListLink;
using zqryn::TerminalRuntime;

OpenQueue::OpenQueue() : occupied_(0), last_(0)
{
    for (uint32_t b = 0; b < kBuckets; ++b) {
        emptyBucket(b);
    }
}

void OpenQueue::emptyBucket(uint32_t bucket)
{
    buckets_[bucket].selfLink();
    lowest_[bucket] = kInfiniteDistance;
    highest_[bucket] = 0;
    occupied_ &= ~(uint64_t{1} << bucket);
}

void OpenQueue::clear()
{
    while (occupied_ != 0) {
        emptyBucket(static_cast<uint32_t>(__builtin_ctzll(occupied_)));
    }
    last_ = 0;
}

bool OpenQueue::refill()
{
    ListLink& first = buckets_[0];
    while (!first.linked()) {
        // The lowest bucket that holds entries gives the last distance and spreads over the
        // lower ones, each entry appended in turn, so every bucket stays newest first. Its
        // lowest distance may be that of an entry placed lower since; then no entry has it,
        // the first bucket stays empty and the next lowest bucket follows.
        uint64_t bits = occupied_ & ~uint64_t{1};
        uint32_t index = 0;
        for (; bits != 0; bits &= bits - 1) {
            index = static_cast<uint32_t>(__builtin_ctzll(bits));
            if (buckets_[index].linked()) {
                break;
            }
            emptyBucket(index);
        }
        if (bits == 0) {
            return false;
        }
        ListLink& bucket = buckets_[index];
        last_ = lowest_[index];
        if (lowest_[index] == highest_[index]) {
            // All at one distance: the whole bucket moves as it is.
            first.next = bucket.next;
            first.previous = bucket.previous;
            first.next->previous = &first;
            first.previous->next = &first;
            occupied_ |= 1;
        } else {
            while (bucket.linked()) {
                ListLink* at = bucket.next;
                at->unlink();
                uint32_t distance = TerminalRuntime::fromLink(at)->distance;
                uint32_t target = bucketOf(distance);
                at->insertBefore(&buckets_[target]);
                occupied_ |= uint64_t{1} << target;
                if (target != 0) {
                    lowest_[target] = distance < lowest_[target] ? distance : lowest_[target];
                    highest_[target] = distance > highest_[target] ? distance : highest_[target];
                }
            }
        }
        emptyBucket(index);
    }
    return true;
}

} // namespace zqwuv
