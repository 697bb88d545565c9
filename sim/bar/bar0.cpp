/*
 * Routes a simulated BAR access to the most specific behaviour registered for its offset: an exact
 * register handler first, then a range, then the backing store. ioRead and ioWrite do this routing
 * and append to the access log; the other methods install behaviour or reach the store and log
 * directly. One recursive lock stays held while a handler runs, so a handler may call back into
 * this object on the same thread.
 */
#include "bar/bar0.h"
#include "trace.h"

#include <cstring>
#include <stdexcept>

namespace sim {

Bar0::Bar0(uint64_t size) : store_(size, 0) {}

Bar0::~Bar0() = default;

void Bar0::onRead(uint64_t offset, ReadHandler handler)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    readHandlers_[offset] = std::move(handler);
}

void Bar0::onWrite(uint64_t offset, WriteHandler handler)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    writeHandlers_[offset] = std::move(handler);
}

void Bar0::removeHandlers(uint64_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    readHandlers_.erase(offset);
    writeHandlers_.erase(offset);
}

void Bar0::onRange(uint64_t offset, uint64_t length, ReadHandler read, WriteHandler write)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A range with the same start is replaced, not stacked; the nested locking relies on the mutex
    // being recursive.
    removeRange(offset);
    ranges_.push_back({offset, length, std::move(read), std::move(write)});
}

void Bar0::removeRange(uint64_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
        if (it->offset == offset) {
            ranges_.erase(it);
            return;
        }
    }
}

const Bar0::Range* Bar0::rangeAt(uint64_t offset) const
{
    // Where ranges overlap, the one added first wins. Subtracting avoids the overflow that offset
    // + length could cause: for a range at 0x1000 of length 0x100, 0x10FF gives 0xFF and matches,
    // while 0x1100 gives 0x100 and does not.
    for (const Range& range : ranges_) {
        if (offset >= range.offset && offset - range.offset < range.length) {
            return &range;
        }
    }
    return nullptr;
}

uint64_t Bar0::peek(uint64_t offset, unsigned width) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Zeroed first, so the bytes beyond width read as 0.
    uint64_t value = 0;
    std::memcpy(&value, store_.data() + offset, width);
    return value;
}

void Bar0::poke(uint64_t offset, unsigned width, uint64_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::memcpy(store_.data() + offset, &value, width);
}

std::vector<Access> Bar0::accessLog() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return log_;
}

void Bar0::clearAccessLog()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_.clear();
}

void Bar0::setLogging(bool enabled)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    logging_ = enabled;
}

uint64_t Bar0::ioRead(uint64_t offset, unsigned width)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto handler = readHandlers_.find(offset);
    // Handlers match the exact offset: one at 0x50 is not found by an access at 0x52, which goes
    // on to the ranges. A range without a read function falls back to the store.
    const Range* range = handler == readHandlers_.end() ? rangeAt(offset) : nullptr;
    uint64_t value = handler != readHandlers_.end()    ? handler->second(offset, width)
                     : range != nullptr && range->read ? range->read(offset, width)
                                                       : peek(offset, width);
    if (logging_ && tracing()) {
        log_.push_back({false, width, offset, value});
    }
    return value;
}

void Bar0::ioWrite(uint64_t offset, unsigned width, uint64_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Logged before dispatch, so bus accesses made by the handler appear after this entry; ioRead
    // logs afterwards because it needs the resulting value.
    if (logging_ && tracing()) {
        log_.push_back({true, width, offset, value});
    }
    auto handler = writeHandlers_.find(offset);
    const Range* range = handler == writeHandlers_.end() ? rangeAt(offset) : nullptr;
    if (handler != writeHandlers_.end()) {
        handler->second(offset, width, value);
    } else if (range != nullptr && range->write) {
        range->write(offset, width, value);
    } else {
        poke(offset, width, value);
    }
}

} // namespace sim
