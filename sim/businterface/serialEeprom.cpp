/*
 * Answers window accesses the way an SPI EEPROM would, steered by four configuration words that
 * arrive through BAR 0 hooks. An access takes its instruction from the fourth word, turns select
 * and position into a memory address, and then reads memory, reads status or changes state. A byte
 * write needs a write enable before it and starts a write cycle measured in status reads, not in
 * time, so a caller has to poll status before the next write. Accesses outside the protocol are
 * recorded as violations instead of throwing. The public methods take one mutex, and the private
 * helpers leave locking to their callers.
 */
#include "businterface/serialEeprom.h"

#include <algorithm>

#include "tokstub.h"
#include "trace.h"

namespace sim {

namespace {

// The engine configurations the EEPROM is driven with: read data; write enable then status
// reads; write one byte then status reads.
constexpr uint32_t kKnownConfigurations[][4] = {
    {0x0F0D4A09, 0x8810C008, 0x00000000, 0x00030000},
    {0x0F0D4A09, 0x88000008, 0x00000008, 0x00050006},
    {0x0F0D4A09, 0x88000008, 0x08100008, 0x00050002},
};

} // namespace

SerialEeprom::SerialEeprom(Bar0& bar) : bar_(bar), memory_(kSize, 0xFF)
{
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t offset = kConfiguration + 4 * i;
        // The index is captured by value because the loop variable is gone by the time a hook
        // runs.
        bar_.onRead(offset, [this, i](uint64_t, unsigned) {
            std::lock_guard<std::mutex> guard(lock_);
            return uint64_t{configuration_[i]};
        });
        bar_.onWrite(offset, [this, i](uint64_t, unsigned, uint64_t value) {
            std::lock_guard<std::mutex> guard(lock_);
            configuration_[i] = static_cast<uint32_t>(value);
        });
    }
}

// Select loses its low 8 bits before the position is added, and the sum wraps at the memory size:
// select 0x7F12 with position 0x104 gives 0x7F00 + 0x104 = 0x8004, which becomes 0x0004. The mask
// works because kSize is a power of two.
uint32_t SerialEeprom::addressOf(uint32_t select, uint64_t position) const
{
    return static_cast<uint32_t>(((select & ~0xFFu) + position) & (kSize - 1));
}

bool SerialEeprom::configurationKnown() const
{
    for (const auto& known : kKnownConfigurations) {
        if (std::equal(std::begin(known), std::end(known), configuration_)) {
            return true;
        }
    }
    return false;
}

// Call with lock_ held. The count raised here is taken back by clearViolations from the size of
// violations_, so the two must change together.
void SerialEeprom::violation(const std::string& what)
{
    violations_.push_back(what);
    tokstub::countResource("spi violation", 1);
}

uint64_t SerialEeprom::windowRead(uint32_t select, uint64_t position, unsigned width)
{
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t instruction = static_cast<uint8_t>(configuration_[3] >> 16);
    uint32_t address = addressOf(select, position);
    if (!configurationKnown()) {
        violation("window read with an unknown SPI configuration");
    }
    uint64_t value = 0;
    switch (instruction) {
    case kInstructionRead:
        // Bytes are assembled low byte first and each address wraps by itself: four bytes from
        // 0x7FFE come from 0x7FFE, 0x7FFF, 0x0000 and 0x0001.
        for (unsigned i = 0; i < width; ++i) {
            value |= uint64_t{memory_[(address + i) & (kSize - 1)]} << (8 * i);
        }
        break;
    case kInstructionReadStatus:
        if (width != 1) {
            violation("status read wider than a byte");
        }
        // The answer is taken before the countdown, so the read that ends the cycle still reports
        // busy. With two busy reads, two answers are 0x03 and the third is 0x00.
        value = status_;
        if ((status_ & kStatusWriteInProgress) && !neverFinishes_) {
            // The count can already be 0 if the write began with neverFinishes_ set and no cycle
            // reads; an unguarded decrement would wrap.
            if (busyReads_ > 0) {
                --busyReads_;
            }
            if (busyReads_ == 0) {
                status_ &= static_cast<uint8_t>(~(kStatusWriteInProgress | kStatusWriteEnabled));
            }
        }
        break;
    default:
        violation("window read with no read instruction");
        // All ones over the width, so 2 bytes give 0xFFFF. Width 8 is separate because shifting a
        // 64-bit value by 64 is undefined.
        value = width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
        break;
    }
    if (tracing()) {
        transactions_.push_back({instruction, address, width, value});
    }
    return value;
}

void SerialEeprom::windowWrite(uint32_t select, uint64_t position, unsigned width, uint64_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t instruction = static_cast<uint8_t>(configuration_[3]);
    uint32_t address = addressOf(select, position);
    if (!configurationKnown()) {
        violation("window write with an unknown SPI configuration");
    }
    if (width != 1) {
        violation("window write wider than a byte");
    }
    // Logged before the protocol checks, so a refused write appears here too.
    if (tracing()) {
        transactions_.push_back({instruction, address, width, value});
    }
    switch (instruction) {
    case kInstructionWriteEnable:
        if (status_ & kStatusWriteInProgress) {
            violation("write enable during a write cycle");
            return;
        }
        status_ |= kStatusWriteEnabled;
        break;
    case kInstructionWrite:
        if (status_ & kStatusWriteInProgress) {
            violation("byte write during a write cycle");
            return;
        }
        if ((status_ & kStatusWriteEnabled) == 0) {
            violation("byte write without write enable");
            return;
        }
        memory_[address] = static_cast<uint8_t>(value);
        // With no busy reads and neverFinishes_ clear, the write is complete at once with both
        // bits clear. Otherwise both are set again until the status reads run out.
        status_ &= static_cast<uint8_t>(~kStatusWriteEnabled);
        busyReads_ = writeCycleReads_;
        if (busyReads_ > 0 || neverFinishes_) {
            status_ |= kStatusWriteInProgress | kStatusWriteEnabled;
        }
        break;
    default:
        violation("window write with no write instruction");
        break;
    }
}

uint8_t SerialEeprom::byte(uint32_t address) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return memory_[address & (kSize - 1)];
}

void SerialEeprom::setByte(uint32_t address, uint8_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    memory_[address & (kSize - 1)] = value;
}

void SerialEeprom::fill(uint8_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(memory_.begin(), memory_.end(), value);
}

std::vector<uint32_t> SerialEeprom::configuration() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return {configuration_[0], configuration_[1], configuration_[2], configuration_[3]};
}

// Applies from the next byte write; a running cycle keeps the count it started with.
void SerialEeprom::setWriteCycleReads(uint32_t reads)
{
    std::lock_guard<std::mutex> guard(lock_);
    writeCycleReads_ = reads;
}

void SerialEeprom::setWriteNeverFinishes(bool never)
{
    std::lock_guard<std::mutex> guard(lock_);
    neverFinishes_ = never;
}

std::vector<SerialEeprom::Transaction> SerialEeprom::transactions() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return transactions_;
}

void SerialEeprom::clearTransactions()
{
    std::lock_guard<std::mutex> guard(lock_);
    transactions_.clear();
}

std::vector<std::string> SerialEeprom::violations() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

void SerialEeprom::clearViolations()
{
    std::lock_guard<std::mutex> guard(lock_);
    tokstub::countResource("spi violation", -static_cast<int64_t>(violations_.size()));
    violations_.clear();
}

} // namespace sim
