/*
 * Acts as a DMA device on the bus: BAR 0 handlers take a driver's register accesses, and
 * tokstub::bus reaches the host memory they name. Starting a channel walks and checks its whole
 * descriptor list, and run() then moves bytes along it. Stops and reached counts become interrupt
 * words in queue_, which deliver() hands over through a status ring in host memory or leaves for
 * the queue register. Wrong driver behaviour is recorded as a violation. Outside calls such as
 * raise() and run() take bar_.modelLock(); helpers such as deliver() take no lock themselves.
 */
#include "businterface/busInterfaceChip.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "tokstub.h"
#include "trace.h"

namespace sim {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// A link starts with the next link's size, its own flags and the next link's address (4 + 4 + 8
// bytes); its descriptors follow.
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kFlagLast = 0x80000000u;
constexpr uint32_t kFlagTwoLinkRing = 0x40000000u;
constexpr uint32_t kImmediate = 0x80000000u;
// Bounds the walk through a list that does not end, at 4194304 links.
constexpr size_t kMaximumLinks = 1u << 22;
// The longest step run() takes between two updates of the transfer count.
constexpr uint64_t kBurst = 64 * 1024;

uint32_t get32(const uint8_t* at)
{
    // memcpy reads the bytes without the alignment and aliasing rules a pointer cast would have to
    // meet.
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

uint64_t get64(const uint8_t* at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

std::string hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

} // namespace

BusInterfaceChip::BusInterfaceChip(Bar0& bar, ChipParameters parameters) : bar_(bar)
{
    reconfigure(parameters);
}

BusInterfaceChip::~BusInterfaceChip()
{
    // The handlers capture this, so they must be gone before the members are.
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    uninstall();
}

// Works from the recorded offsets, so it still finds the old channel blocks when the parameters
// are about to change.
void BusInterfaceChip::uninstall()
{
    for (uint64_t offset : handled_) {
        bar_.removeHandlers(offset);
    }
    handled_.clear();
}

// Starts the chip over with a new layout. The channels are replaced, along with their faults,
// directions and sinks, and the queue is emptied. Violations, the interrupt line, the write hook,
// the removed flag and the count of asserted interrupts carry over.
void BusInterfaceChip::reconfigure(ChipParameters parameters)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    uninstall();
    parameters_ = parameters;
    // A channelsLog2 of 3 gives 8 channels.
    channels_.assign(1u << parameters.channelsLog2, Channel{});
    queue_.clear();
    masked_ = true;
    configuration_ = 0;
    ringActive_ = ringStarted_ = batchOutstanding_ = false;
    ringEntries_ = 0;
    ringAddress_ = 0;
    bar_.poke(chip::kParameters, 4, parameters_.parametersWord());
    bar_.poke(chip::kChannelBlocks, 4, parameters_.channelBlocks);
    auto chipRegister = [this](uint64_t offset) {
        bar_.onRead(offset, [this](uint64_t at, unsigned width) { return chipRead(at, width); });
        bar_.onWrite(offset, [this](uint64_t at, unsigned width, uint64_t value) {
            chipWrite(at, width, value);
        });
        handled_.push_back(offset);
    };
    chipRegister(chip::kInterruptControl);
    chipRegister(chip::kInterruptStatus);
    chipRegister(chip::kInterruptQueue);
    chipRegister(chip::kRingControl);
    for (unsigned index = 0; index < channels_.size(); ++index) {
        uint64_t block = channelBlock(index);
        for (uint64_t offset : {chip::kControl, chip::kCommand, chip::kChannelStatus}) {
            bar_.onRead(block + offset, [this, index, offset](uint64_t, unsigned width) {
                return static_cast<uint64_t>(channelRead(index, offset, width));
            });
            bar_.onWrite(block + offset,
                         [this, index, offset](uint64_t, unsigned width, uint64_t value) {
                             channelWrite(index, offset, width, value);
                             // The hook runs after the write has been handled, and also after one
                             // that channelWrite() refused.
                             if (channelWriteHook_) {
                                 channelWriteHook_(index, offset, static_cast<uint32_t>(value));
                             }
                         });
            handled_.push_back(block + offset);
        }
    }
}

uint64_t BusInterfaceChip::channelBlock(unsigned channel) const
{
    // With a blockLog2 of 8, channel 3 lies 0x300 above the first block.
    return parameters_.channelBlocks + (static_cast<uint64_t>(channel) << parameters_.blockLog2);
}

void BusInterfaceChip::violation(const std::string& what)
{
    violations_.push_back(what);
    tokstub::countResource("chip violation", 1);
}

std::vector<std::string> BusInterfaceChip::violations() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return violations_;
}

void BusInterfaceChip::clearViolations()
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // The size must be taken before the vector is emptied, or the resource count would keep these
    // entries.
    tokstub::countResource("chip violation", -static_cast<int64_t>(violations_.size()));
    violations_.clear();
}

// ---- Interrupt unit ---------------------------------------------------------------------------

bool BusInterfaceChip::pendingLocked() const
{
    // In ring mode only a batch the driver has not yet acknowledged is pending; words still in the
    // queue do not show.
    return ringActive_ ? batchOutstanding_ : !queue_.empty();
}

void BusInterfaceChip::assertLine()
{
    // Counted even when no line is set. Through raise() and run() the line is called with the
    // model lock held; as the lock is recursive, the callee may use this object's accessors on the
    // same thread.
    ++asserted_;
    if (line_) {
        line_();
    }
}

// Ring mode: a batch of up to `entries` words goes into the ring, bit 30 on all but the last,
// and stays there until the driver restarts the ring. Register mode: the words wait in the queue.
void BusInterfaceChip::deliver()
{
    if (masked_ || removed_ || queue_.empty()) {
        return;
    }
    if (!ringActive_) {
        assertLine();
        return;
    }
    if (!ringStarted_ || batchOutstanding_ || ringEntries_ == 0) {
        return;
    }
    // With 4 entries and 6 words queued, 4 go out, the first 3 marked with kWordMore; the other 2
    // wait until the driver frees the ring by writing 0x80000001.
    size_t count = std::min<size_t>(ringEntries_, queue_.size());
    std::vector<uint32_t> batch(queue_.begin(), queue_.begin() + static_cast<long>(count));
    for (size_t i = 0; i + 1 < count; ++i) {
        batch[i] |= chip::kWordMore;
    }
    if (!tokstub::bus::write(pciHandle_.load(), ringAddress_, batch.data(), count * 4)) {
        violation("status ring at " + hex(ringAddress_) + " is not writable");
        return;
    }
    // Words leave the queue only after the ring write succeeded, so a failed write loses none of
    // them.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
    batchOutstanding_ = true;
    assertLine();
}

void BusInterfaceChip::raise(uint32_t word)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // Queued even while masked or removed; a later deliver() can still send it.
    queue_.push_back(word);
    deliver();
}

void BusInterfaceChip::raise(const std::vector<uint32_t>& burst)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // The whole burst is queued before the one deliver(), so its words can share a ring batch and
    // an interrupt. Raised one by one into an idle ring, the first word would go out alone.
    queue_.insert(queue_.end(), burst.begin(), burst.end());
    deliver();
}

bool BusInterfaceChip::masked() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return masked_;
}

bool BusInterfaceChip::pending() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return pendingLocked();
}

uint32_t BusInterfaceChip::configurationWord() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return configuration_;
}

void BusInterfaceChip::setRemoved(bool removed)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // Only the flag changes: register reads answer all ones and deliver() sends nothing while it
    // is set, but the queue and the channels keep their state.
    removed_ = removed;
}

bool BusInterfaceChip::ringActive() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return ringActive_;
}

uint32_t BusInterfaceChip::ringEntries() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return ringEntries_;
}

uint64_t BusInterfaceChip::ringAddress() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return ringAddress_;
}

uint64_t BusInterfaceChip::interruptsAsserted() const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return asserted_;
}

void BusInterfaceChip::setInterruptLine(std::function<void()> line)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    line_ = std::move(line);
}

uint64_t BusInterfaceChip::chipRead(uint64_t offset, unsigned width)
{
    // A wrong width is recorded but the read is still answered; chipWrite() drops such an access.
    if (width != 4) {
        violation("chip register " + hex(offset) + " read with " + std::to_string(width) +
                  " bytes");
    }
    if (removed_) {
        return kAllOnes;
    }
    switch (offset) {
    case chip::kInterruptControl:
        // Bit 31 shows a pending interrupt, bit 0 that the ring is armed.
        return (pendingLocked() ? 0x80000000u : 0) | (ringActive_ ? 1u : 0);
    case chip::kInterruptStatus:
        return pendingLocked() ? 0x80000000u : 0;
    case chip::kInterruptQueue: {
        if (queue_.empty()) {
            return kAllOnes;
        }
        // Reading consumes. With words A and B queued, the first read gives A with kWordMore, the
        // second gives plain B, and a third gives all ones.
        uint32_t word = queue_.front();
        queue_.pop_front();
        return queue_.empty() ? word : word | chip::kWordMore;
    }
    default:
        return bar_.peek(offset, 4);
    }
}

void BusInterfaceChip::chipWrite(uint64_t offset, unsigned width, uint64_t value)
{
    if (width != 4) {
        violation("chip register " + hex(offset) + " written with " + std::to_string(width) +
                  " bytes");
        return;
    }
    uint32_t word = static_cast<uint32_t>(value);
    // Stored first, so the ring control reads back the last word written to it.
    bar_.poke(offset, 4, word);
    if (offset == chip::kInterruptControl) {
        // The four fixed words are commands; whatever else arrives is kept as the configuration
        // and also unmasks.
        switch (word) {
        case 0x40000000u:
            masked_ = true;
            break;
        case 1:
            if (!ringActive_) {
                violation("status ring started before it was armed");
            }
            ringStarted_ = true;
            break;
        case 0x80000000u:
            masked_ = false;
            break;
        case 0x80000001u:
            masked_ = false;
            // Acknowledges the batch in the ring, which lets the deliver() below fill it again
            // with words that came in meanwhile.
            batchOutstanding_ = false;
            break;
        default:
            configuration_ = word;
            masked_ = false;
            break;
        }
        // Words queued while masked can go out now. In register mode an unmask asserts the line
        // again as long as words remain.
        deliver();
    } else if (offset == chip::kRingControl) {
        if (word == 0) {
            // Stopping leaves the queue alone, so undelivered words can still be read from the
            // queue register.
            ringActive_ = false;
            ringStarted_ = false;
            batchOutstanding_ = false;
        } else if ((word & 0x10000u) != 0) {
            // The 64 bytes of cells have to be zero on arming; a stale cell is recorded, and the
            // arming goes on.
            for (uint64_t cell = 0; cell < 8; ++cell) {
                if (bar_.peek(chip::kRingCells + 8 * cell, 8) != 0) {
                    violation("status ring armed with cell " + std::to_string(cell) +
                              " not cleared");
                }
            }
            // Bits 15..10 hold the size: 0x18000 arms a ring of 32 entries. With a size of 0,
            // deliver() puts nothing into the ring.
            ringEntries_ = (word >> 10) & 0x3F;
            // Taken once here, so the driver has to write the address before the control word.
            ringAddress_ = bar_.peek(chip::kRingAddress, 8);
            ringActive_ = true;
            // Arming alone delivers nothing; a write of 1 to the interrupt control has to follow.
            ringStarted_ = false;
            batchOutstanding_ = false;
        } else {
            violation("ring control " + hex(word) + " neither stops nor starts the ring");
        }
    } else {
        violation("write to read-only chip register " + hex(offset));
    }
}

// ---- DMA channels -----------------------------------------------------------------------------

uint8_t BusInterfaceChip::sourceByte(unsigned channel, uint64_t position)
{
    // Depends on channel and position alone, so a receiver can check any part of a stream: channel
    // 1 at position 2 gives 262 + 0 + 29 + 7 = 298, stored as 42. Without the division by 251 the
    // pattern would repeat every 256 bytes.
    return static_cast<uint8_t>(position * 131 + position / 251 + channel * 29 + 7);
}

void BusInterfaceChip::setDirection(unsigned channel, Direction direction)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // at() throws for a channel that does not exist. run() looks the direction up for each
    // descriptor, so a change applies from the next one it handles.
    channels_.at(channel).direction = direction;
}

std::vector<uint8_t> BusInterfaceChip::sink(unsigned channel) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return channels_.at(channel).sink;
}

bool BusInterfaceChip::running(unsigned channel) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return channels_.at(channel).running;
}

uint32_t BusInterfaceChip::channelStatus(unsigned channel) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return channels_.at(channel).status;
}

uint64_t BusInterfaceChip::transferCount(unsigned channel) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return channels_.at(channel).count;
}

WalkedList BusInterfaceChip::walked(unsigned channel) const
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    return channels_.at(channel).list;
}

// Follows the links from the first one to a last link or back to the start, and ends at the first
// broken rule with the reason in error. It sets valid on two paths only: a list that ends properly
// and a ring that closes on its first link.
WalkedList BusInterfaceChip::walk(uint64_t firstLinkAddress, uint32_t firstLinkSize) const
{
    WalkedList list;
    std::map<uint64_t, size_t> seen;
    uint64_t address = firstLinkAddress;
    uint32_t size = firstLinkSize;
    std::vector<uint8_t> link;
    auto fail = [&](const std::string& what) {
        list.error =
            "link " + std::to_string(list.links.size()) + " at " + hex(address) + ": " + what;
        return list;
    };
    while (true) {
        if (list.links.size() == kMaximumLinks) {
            return fail("too many links");
        }
        if (size < kHeaderBytes) {
            return fail("used size " + std::to_string(size) + " below the header");
        }
        if (size > linkSize()) {
            return fail("used size " + std::to_string(size) + " beyond the link size " +
                        std::to_string(linkSize()));
        }
        link.resize(size);
        if (!tokstub::bus::read(pciHandle_.load(), address, link.data(), size)) {
            return fail("link memory not readable");
        }
        // Remembers the index by address, for the loop check further down.
        seen[address] = list.links.size();
        list.links.push_back(address);
        list.linkSizes.push_back(size);
        uint32_t nextSize = get32(link.data());
        uint32_t flags = get32(link.data() + 4);
        uint64_t next = get64(link.data() + 8);
        list.linkFlags.push_back(flags);
        // A link of 48 used bytes can hold, after its header, one data descriptor of 16 bytes and
        // two immediate ones of 8. Each turn moves on by the length of the descriptor it read.
        for (uint32_t at = kHeaderBytes; at < size;) {
            if (size - at < 8) {
                return fail("descriptor cut at the end of the link");
            }
            uint32_t second = get32(link.data() + at + 4);
            Descriptor descriptor;
            // A zero second word marks a data descriptor: count, zero, then a 64-bit bus address.
            if (second == 0) {
                if (size - at < 16) {
                    return fail("data descriptor cut at the end of the link");
                }
                descriptor.count = get32(link.data() + at);
                descriptor.busAddress = get64(link.data() + at + 8);
                if (descriptor.count == 0) {
                    return fail("data descriptor with a count of 0");
                }
                at += 16;
            } else if ((second & kImmediate) != 0) {
                descriptor.immediate = true;
                descriptor.pattern = get32(link.data() + at);
                // 0x98000100 gives width code 3 and a count of 256. Unlike in a data descriptor, a
                // count of 0 is accepted here, and run() steps over it.
                descriptor.widthCode = (second >> 27) & 3;
                descriptor.count = second & 0x07FFFFFF;
                if (descriptor.widthCode == 2) {
                    return fail("immediate descriptor with width code 2");
                }
                if ((second & 0x60000000u) != 0) {
                    return fail("immediate descriptor with bits 30..29 set");
                }
                at += 8;
            } else {
                return fail("descriptor whose second word is " + hex(second));
            }
            list.descriptors.push_back(descriptor);
        }
        if ((flags & ~(kFlagLast | kFlagTwoLinkRing)) != 0) {
            return fail("unknown flags " + hex(flags));
        }
        if ((flags & kFlagLast) != 0) {
            if (next != 0 || nextSize != 0 || (flags & kFlagTwoLinkRing) != 0) {
                return fail("last link that names a successor");
            }
            list.valid = true;
            return list;
        }
        if (next == 0) {
            return fail("no successor and not marked as the last link");
        }
        // The mark belongs on the second link only, and that link must lead back to the first.
        if ((flags & kFlagTwoLinkRing) != 0 &&
            (list.links.size() != 2 || next != firstLinkAddress)) {
            return fail("two-link mark outside a ring of two links");
        }
        if (next == firstLinkAddress) {
            // The first link was checked with firstLinkSize; another size on the way back would
            // describe different contents for the same memory.
            if (nextSize != firstLinkSize) {
                return fail("ring returns with size " + std::to_string(nextSize) +
                            " to a first link of " + std::to_string(firstLinkSize));
            }
            list.ring = true;
            list.valid = true;
            return list;
        }
        // A loop that leaves out the first link would otherwise go round until kMaximumLinks.
        if (seen.count(next) != 0) {
            return fail("list loops back to link " + std::to_string(seen[next]) +
                        " instead of the first");
        }
        address = next;
        size = nextSize;
    }
}

uint32_t BusInterfaceChip::channelRead(unsigned index, uint64_t offset, unsigned width)
{
    if (width != 4) {
        violation("channel register " + hex(offset) + " read with " + std::to_string(width) +
                  " bytes");
    }
    if (removed_) {
        return kAllOnes;
    }
    Channel& channel = channels_[index];
    switch (offset) {
    case chip::kControl:
        return channel.control;
    case chip::kCommand:
        // 2 means stopped, 0 running. The fault keeps a stopped channel at 0, so a driver that
        // waits for the stop does not see it.
        return channel.running || channel.faults.neverReportsStopped ? 0 : 2;
    default:
        return channel.status;
    }
}

void BusInterfaceChip::channelWrite(unsigned index, uint64_t offset, unsigned width, uint64_t value)
{
    if (width != 4) {
        violation("channel register " + hex(offset) + " written with " + std::to_string(width) +
                  " bytes");
        return;
    }
    Channel& channel = channels_[index];
    uint32_t word = static_cast<uint32_t>(value);
    if (offset == chip::kControl) {
        channel.control = word;
        if ((word & 1) != 0) {
            // Reset stops the channel directly instead of through stopChannel(), so no interrupt
            // word is queued. Stream position, sink, direction and faults are kept.
            channel.running = false;
            channel.status = 0;
            channel.armed = false;
            channel.list = WalkedList{};
            channel.next = 0;
            channel.offset = 0;
            setCount(index, 0);
        }
        return;
    }
    if (offset == chip::kChannelStatus) {
        violation("write to the channel status of channel " + std::to_string(index));
        return;
    }
    switch (word) {
    case 1:
    case 5:
        if ((channel.control & 1) != 0) {
            violation("channel " + std::to_string(index) + " started while in reset");
            return;
        }
        startChannel(index);
        break;
    case 2:
        stopChannel(index, 0);
        break;
    case 4:
        break;
    case chip::kWordCount:
        // The threshold is read when the command arrives, so it has to be in the BAR by then. If
        // the count has already reached it, the check below can report at once.
        channel.threshold = bar_.peek(channelBlock(index) + chip::kCountThreshold, 8);
        channel.armed = true;
        checkCountInterrupt(index);
        break;
    default:
        violation("unknown command " + hex(word) + " to channel " + std::to_string(index));
        break;
    }
}

void BusInterfaceChip::startChannel(unsigned index)
{
    Channel& channel = channels_[index];
    uint64_t block = channelBlock(index);
    uint64_t first = bar_.peek(block + chip::kFirstLinkAddress, 8);
    uint32_t size = static_cast<uint32_t>(bar_.peek(block + chip::kFirstLinkSize, 4));
    // run() works from this snapshot, so changes to the links in host memory count only from the
    // next start. The transfer count goes on from its old value; a channel reset is what zeroes
    // it.
    channel.list = walk(first, size);
    channel.next = 0;
    channel.offset = 0;
    if (!channel.list.valid) {
        violation("channel " + std::to_string(index) +
                  " started on a bad list: " + channel.list.error);
        channel.running = false;
        // A refused start queues no interrupt word; the driver learns of it from the status.
        channel.status |= chip::kHostMemoryError | chip::kStopped;
        return;
    }
    if (channel.faults.linkNeverReady) {
        // With this fault the stopped bit goes away, but kLinkReady is not set and the channel is
        // not set running, so run() has nothing to do.
        channel.status &= ~chip::kStopped;
        return;
    }
    channel.running = true;
    channel.status = (channel.status & ~chip::kStopped) | chip::kLinkReady;
}

void BusInterfaceChip::stopChannel(unsigned index, uint32_t statusBits)
{
    Channel& channel = channels_[index];
    // A second stop, or one on an idle channel, updates the status but queues no further word.
    bool wasRunning = channel.running;
    channel.running = false;
    channel.status |= chip::kStopped | statusBits;
    // The stop is reported when the channel enabled either stop interrupt.
    if (wasRunning && (channel.control & (chip::kStopped | chip::kAborted)) != 0) {
        queue_.push_back(chip::kWordDMA | chip::kStopped | statusBits | index);
        deliver();
    }
}

void BusInterfaceChip::setCount(unsigned index, uint64_t count)
{
    // The model's copy and the driver's view in the BAR have to agree, so a change of the count
    // goes through here.
    channels_[index].count = count;
    // The driver reads the count with one 64-bit load at any time, without the model's lock: it
    // is published atomically, after the data it counts.
    __atomic_store_n(
        reinterpret_cast<uint64_t*>(bar_.base() + channelBlock(index) + chip::kTransferCount),
        count, __ATOMIC_RELEASE);
}

void BusInterfaceChip::checkCountInterrupt(unsigned index)
{
    Channel& channel = channels_[index];
    if (channel.armed && channel.count >= channel.threshold &&
        (channel.control & chip::kEnableCount) != 0) {
        // One shot: with a threshold of 4096 the first burst that reaches it queues one word, and
        // later bursts stay silent until kWordCount arms the channel again.
        channel.armed = false;
        queue_.push_back(chip::kWordDMA | chip::kWordCount | index);
        deliver();
    }
}

// Moves up to maxBytes from where the last call left off and returns the bytes moved, which are
// fewer when the channel stops or nothing can move. For 100000 bytes out of a data descriptor that
// still holds more, it takes steps of 65536 and 34464.
uint64_t BusInterfaceChip::run(unsigned index, uint64_t maxBytes)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    Channel& channel = channels_.at(index);
    uint64_t moved = 0;
    // A call may begin at the end of the ring (the last one ended there): it wraps first. Only a
    // whole pass that moves nothing ends the call.
    bool wrappedWithoutProgress = false;
    std::vector<uint8_t> buffer;
    while (channel.running && moved < maxBytes) {
        const auto& descriptors = channel.list.descriptors;
        if (channel.next == descriptors.size()) {
            // The end is noticed on the pass after the last byte, so a call whose maxBytes runs
            // out exactly there leaves the channel running, and the next call with bytes to move
            // stops it.
            if (!channel.list.ring) {
                stopChannel(index, 0);
                break;
            }
            if (wrappedWithoutProgress) {
                break; // a ring that moves nothing
            }
            channel.next = 0;
            wrappedWithoutProgress = true;
            continue;
        }
        const Descriptor& descriptor = descriptors[channel.next];
        bool toHost = channel.direction == Direction::ToHost;
        if (descriptor.immediate && toHost) {
            ++channel.next; // a pattern only feeds the FPGA side
            continue;
        }
        uint64_t n = std::min({maxBytes - moved, descriptor.count - channel.offset, kBurst});
        // An immediate descriptor with a count of 0 ends up here, as the loop itself still has
        // bytes to move; without this step it would spin.
        if (n == 0) {
            ++channel.next;
            channel.offset = 0;
            continue;
        }
        if (descriptor.immediate) {
            // Low byte first: 0x44332211 feeds 0x11, 0x22, 0x33, 0x44 and starts over, and the
            // offset keeps the phase across bursts. Without tracing the bytes are counted but not
            // stored.
            for (uint64_t i = 0; tracing() && i < n; ++i) {
                channel.sink.push_back(
                    static_cast<uint8_t>(descriptor.pattern >> (8 * ((channel.offset + i) % 4))));
            }
        } else {
            buffer.resize(n);
            uint64_t at = descriptor.busAddress + channel.offset;
            bool ok;
            if (toHost) {
                for (uint64_t i = 0; i < n; ++i) {
                    buffer[i] = sourceByte(index, channel.position + i);
                }
                ok = tokstub::bus::write(pciHandle_.load(), at, buffer.data(), n);
            } else {
                // Read even without tracing, so an unreadable address still fails the transfer.
                ok = tokstub::bus::read(pciHandle_.load(), at, buffer.data(), n);
                if (ok && tracing()) {
                    channel.sink.insert(channel.sink.end(), buffer.begin(), buffer.end());
                }
            }
            if (!ok) {
                // A failed burst is not counted: offset, position and count stay where it began.
                stopChannel(index, chip::kHostMemoryError);
                break;
            }
        }
        channel.offset += n;
        channel.position += n;
        moved += n;
        wrappedWithoutProgress = false;
        // Published after the data has moved and before the check, which compares the new count
        // with the threshold.
        setCount(index, channel.count + n);
        checkCountInterrupt(index);
        if (channel.offset == descriptor.count) {
            ++channel.next;
            channel.offset = 0;
        }
    }
    return moved;
}

// ---- The FPGA side and fault switches -------------------------------------------------------

void BusInterfaceChip::setStreamPosition(unsigned channel, uint64_t position)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // Shifts only the pattern sourceByte() gives; the transfer count is separate.
    channels_.at(channel).position = position;
}

void BusInterfaceChip::clearSink(unsigned channel)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    channels_.at(channel).sink.clear();
}

void BusInterfaceChip::endTransfer(unsigned channel)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    (void)channels_.at(channel);
    // The at() above throws for a channel that does not exist, which stopChannel() would index
    // unchecked.
    stopChannel(channel, 0);
}

void BusInterfaceChip::failHostMemory(unsigned channel)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    (void)channels_.at(channel);
    // Ends like a failed access in run(): the error bit lands in the status and, if the channel
    // was running with a stop interrupt enabled, in the queued word.
    stopChannel(channel, chip::kHostMemoryError);
}

void BusInterfaceChip::setChannelWriteHook(
    std::function<void(unsigned channel, uint64_t offset, uint32_t value)> hook)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    channelWriteHook_ = std::move(hook);
}

void BusInterfaceChip::setChannelFaults(unsigned channel, ChannelFaults faults)
{
    std::lock_guard<std::recursive_mutex> guard(bar_.modelLock());
    // Faults survive a channel reset but not reconfigure(). linkNeverReady matters at the next
    // start, neverReportsStopped at each read of the command register.
    channels_.at(channel).faults = faults;
}

} // namespace sim
