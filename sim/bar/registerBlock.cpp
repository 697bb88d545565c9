/*
 * Models a group of 32-bit registers by installing a read and a write handler per register into
 * the BAR. Bus accesses arrive through busRead and busWrite, which apply masks, strobes, hooks and
 * pending handshakes, while the module's side changes the same state directly through the setters.
 * A handshake started with schedule advances as the polled register is read over the bus. Bus
 * accesses take the BAR's lock first and the block's lock second, and hooks run with both held.
 */
#include "bar/registerBlock.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

RegisterBlock::RegisterBlock(Bar0& bar, uint64_t base, const std::vector<Register>& registers)
    : base_(base)
{
    for (const Register& layout : registers) {
        State initial;
        initial.layout = layout;
        initial.value = layout.reset;
        // The state is stored before the handlers go in, so an access finds its register at once.
        // The handlers capture this, which is why the block cannot be copied.
        registers_[layout.offset] = std::move(initial);
        bar.onRead(base + layout.offset,
                   [this, offset = layout.offset](uint64_t, unsigned) -> uint64_t {
                       return busRead(offset);
                   });
        bar.onWrite(base + layout.offset,
                    [this, offset = layout.offset](uint64_t, unsigned, uint64_t value) {
                        busWrite(offset, static_cast<uint32_t>(value));
                    });
    }
}

RegisterBlock::State& RegisterBlock::state(uint32_t offset)
{
    auto found = registers_.find(offset);
    if (found == registers_.end()) {
        // An unknown offset is a mistake in the simulation's own code, so it ends the process
        // instead of returning a made-up value.
        std::fprintf(stderr, "sim: no register at offset 0x%x of the block at 0x%llx\n", offset,
                     static_cast<unsigned long long>(base_));
        std::abort();
    }
    return found->second;
}

const RegisterBlock::State& RegisterBlock::state(uint32_t offset) const
{
    return const_cast<RegisterBlock*>(this)->state(offset);
}

uint32_t RegisterBlock::value(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return state(offset).value;
}

void RegisterBlock::setValue(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    state(offset).value = value;
}

void RegisterBlock::setBits(uint32_t offset, uint32_t mask, bool on)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    State& reg = state(offset);
    reg.value = on ? reg.value | mask : reg.value & ~mask;
}

void RegisterBlock::resetAll()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Hooks, the split flag and the access counts survive a reset. The read side goes to 0, not to
    // the value given to splitRead.
    for (auto& [offset, reg] : registers_) {
        reg.value = reg.layout.reset;
        reg.readValue = 0;
    }
    pending_.clear();
}

void RegisterBlock::onWrite(uint32_t offset, WriteHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    state(offset).hook = std::move(hook);
}

void RegisterBlock::splitRead(uint32_t offset, uint32_t readValue)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    State& reg = state(offset);
    reg.split = true;
    reg.readValue = readValue;
}

uint32_t RegisterBlock::readSide(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return state(offset).readValue;
}

void RegisterBlock::setReadSide(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    state(offset).readValue = value;
}

void RegisterBlock::setReadSideBits(uint32_t offset, uint32_t mask, bool on)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    State& reg = state(offset);
    reg.readValue = on ? reg.readValue | mask : reg.readValue & ~mask;
}

void RegisterBlock::schedule(uint32_t polled, uint32_t setMask, uint32_t clearMask,
                             const Handshake& handshake)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Dropping the old entry first means that a handshake that never completes also cancels the
    // one pending here.
    pending_.erase(polled);
    if (!handshake.completes) {
        return;
    }
    if (handshake.slowReads == 0) {
        State& reg = state(polled);
        // Clearing comes before setting, so a bit in both masks ends up set.
        reg.value = (reg.value & ~clearMask) | setMask;
        return;
    }
    pending_[polled] = Pending{setMask, clearMask, handshake.slowReads};
}

bool RegisterBlock::pending(uint32_t polled) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pending_.count(polled) != 0;
}

uint64_t RegisterBlock::reads(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return state(offset).reads;
}

uint64_t RegisterBlock::writes(uint32_t offset) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return state(offset).writes;
}

uint32_t RegisterBlock::busRead(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    State& reg = state(offset);
    ++reg.reads;
    auto waiting = pending_.find(offset);
    if (waiting != pending_.end()) {
        // The count is tested before it is lowered: with slowReads = 2, the first two reads take
        // it from 2 to 0 and still see the old value, and the third applies the masks and returns
        // the new one.
        if (waiting->second.remaining == 0) {
            reg.value = (reg.value & ~waiting->second.clearMask) | waiting->second.setMask;
            pending_.erase(waiting);
        } else {
            --waiting->second.remaining;
        }
    }
    // Checked late on purpose: reading a write-only register still counts and still advances a
    // handshake.
    if (!reg.layout.readable) {
        return 0;
    }
    return reg.split ? reg.readValue : reg.value;
}

void RegisterBlock::busWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    State& reg = state(offset);
    ++reg.writes;
    uint32_t before = reg.value;
    // Bits outside writeMask keep their value. With value 0x1, writeMask 0x00FF0101 and a written
    // 0x100, the result is 0x100.
    reg.value = (reg.value & ~reg.layout.writeMask) | (value & reg.layout.writeMask);
    if (reg.hook) {
        // The hook receives the raw written word, including bits outside writeMask, and sees the
        // register with its strobes still set. It may change this register too, since the lock is
        // recursive and map references stay valid.
        reg.hook(value, before);
    }
    // Strobes drop after the hook has run, so the stored value never keeps them once the write is
    // over.
    reg.value &= ~reg.layout.strobes;
}

} // namespace sim
