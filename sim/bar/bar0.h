// BAR 0 of the simulated module: a backing store whose registers can have their own behaviour.
#ifndef ZQ_SIM_BAR0_H
#define ZQ_SIM_BAR0_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tokstub.h"

namespace sim {

struct Access {
    bool write;
    unsigned width; // bytes
    uint64_t offset;
    uint64_t value;
};

class Bar0 : public tokstub::IoRegion {
public:
    static constexpr uint64_t kDefaultSize = 0x100000;

    using ReadHandler = std::function<uint64_t(uint64_t offset, unsigned width)>;
    using WriteHandler = std::function<void(uint64_t offset, unsigned width, uint64_t value)>;

    explicit Bar0(uint64_t size = kDefaultSize);
    ~Bar0() override;

    uint8_t* base() { return store_.data(); }
    uint64_t size() const { return store_.size(); }

    // Registers with behaviour; offsets without a handler read and write the backing store.
    void onRead(uint64_t offset, ReadHandler handler);
    void onWrite(uint64_t offset, WriteHandler handler);
    void removeHandlers(uint64_t offset);
    // The lock every handler runs under; the module's own logic takes it too.
    std::recursive_mutex& modelLock() const { return lock_; }
    // A window of behaviour: every access that starts in [offset, offset + length) and has no
    // register handler of its own; handlers receive the offset within BAR 0.
    void onRange(uint64_t offset, uint64_t length, ReadHandler read, WriteHandler write);
    void removeRange(uint64_t offset);

    // The backing store as the module's own logic sees it (not logged).
    uint64_t peek(uint64_t offset, unsigned width) const;
    void poke(uint64_t offset, unsigned width, uint64_t value);

    std::vector<Access> accessLog() const;
    void clearAccessLog();
    void setLogging(bool enabled);

    uint64_t ioRead(uint64_t offset, unsigned width) override;
    void ioWrite(uint64_t offset, unsigned width, uint64_t value) override;

private:
    mutable std::recursive_mutex lock_;
    std::vector<uint8_t> store_;
    // Hashed: every access looks its offset up.
    std::unordered_map<uint64_t, ReadHandler> readHandlers_;
    std::unordered_map<uint64_t, WriteHandler> writeHandlers_;
    struct Range {
        uint64_t offset;
        uint64_t length;
        ReadHandler read;
        WriteHandler write;
    };
    std::vector<Range> ranges_;
    const Range* rangeAt(uint64_t offset) const;
    std::vector<Access> log_;
    bool logging_ = true;
};

} // namespace sim

#endif
