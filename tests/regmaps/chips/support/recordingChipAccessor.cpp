/*
 * Turns accessor calls into transfers on a simulated SPI bus and logs how each one ended. A call
 * passes the incoming status check, then the fault decision, then for reads the preset values, and
 * only then reaches the bus; the log entry comes last so that it holds the final code. The DAC
 * accessor sits in front of another accessor and packs index and value into one word, so a
 * recorder behind it logs packed words.
 */
#include "recordingChipAccessor.h"

namespace chiptest {

ChipCall writeCall(uint32_t address, uint32_t value, int64_t code)
{
    return {false, address, value, code};
}

ChipCall readCall(uint32_t address, uint32_t value, int64_t code)
{
    return {true, address, value, code};
}

RecordingChipAccessor::RecordingChipAccessor(sim::SpiBus& bus, unsigned chipSelect,
                                             unsigned addressShift)
    : bus_(&bus), chipSelect_(chipSelect), addressShift_(addressShift)
{
}

// Call this once per accessor call, since it advances the countdown. A countdown that expires
// overrides the fail-all code, and an address fault applies only when neither gave a code.
int64_t RecordingChipAccessor::faultFor(uint32_t address)
{
    int64_t code = failAllCode_;
    // Testing for 0 first keeps the unsigned counter from wrapping. After failCall(2) the next
    // call goes 2 to 1 and passes, the one after reaches 0 and fails, and later calls pass.
    if (failCountdown_ != 0 && --failCountdown_ == 0) {
        code = countdownCode_;
    }
    auto failing = failingAddresses_.find(address);
    if (code == 0 && failing != failingAddresses_.end()) {
        code = failing->second;
    }
    return code;
}

uint32_t RecordingChipAccessor::read(uint32_t address, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    int64_t code = faultFor(address);
    uint32_t value = 0;
    if (code != 0) {
        // A preset answers before the bus is tried, so the simulated chip never sees that read.
        ZQ_SET_CODE(status, code);
    } else if (auto preset = readValues_.find(address); preset != readValues_.end()) {
        value = preset->second;
    } else if (bus_ != nullptr) {
        if (!bus_->transfer(chipSelect_, true, address >> addressShift_, 0, value)) {
            code = kBusFault;
            ZQ_SET_CODE(status, code);
        }
    }
    calls_.push_back(readCall(address, value, code));
    return value;
}

void RecordingChipAccessor::write(uint32_t address, uint32_t value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    int64_t code = faultFor(address);
    if (code == 0 && bus_ != nullptr) {
        uint32_t ignored = 0;
        if (!bus_->transfer(chipSelect_, false, address >> addressShift_, value, ignored)) {
            code = kBusFault;
        }
    }
    if (code != 0) {
        ZQ_SET_CODE(status, code);
    }
    calls_.push_back(writeCall(address, value, code));
}

std::vector<ChipCall> RecordingChipAccessor::writes() const
{
    std::vector<ChipCall> result;
    for (const ChipCall& call : calls_) {
        if (!call.read) {
            result.push_back(call);
        }
    }
    return result;
}

std::vector<ChipCall> RecordingChipAccessor::reads() const
{
    std::vector<ChipCall> result;
    for (const ChipCall& call : calls_) {
        if (call.read) {
            result.push_back(call);
        }
    }
    return result;
}

void RecordingChipAccessor::failCall(uint64_t nth, int64_t code)
{
    failCountdown_ = nth;
    countdownCode_ = code;
}

void RecordingChipAccessor::failAddress(uint32_t address, int64_t code)
{
    failingAddresses_[address] = code;
}

void RecordingChipAccessor::failAll(int64_t code)
{
    failAllCode_ = code;
}

void RecordingChipAccessor::clearFaults()
{
    failingAddresses_.clear();
    failCountdown_ = 0;
    failAllCode_ = 0;
}

// ---- DacCommandAccessor ------------------------------------------------------------------------

// The DAC has no read; its map is write-only and never asks.
uint32_t DacCommandAccessor::read(uint32_t, nZQVELDS100::tStatus& status)
{
    if (status.isNotFatal()) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
    }
    return 0;
}

void DacCommandAccessor::write(uint32_t index, uint32_t value, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t word = 0;
    if (index == 0) {
        word = value;
    } else if (index >= 2 && index <= 5) {
        uint32_t command = (value & 0x10000) != 0 ? 3 : 1;
        // Index 3 with value 0x18000 has bit 16 set, so the command is 3, the channel mask is 2
        // and the word is 0x328000.
        word = command << 20 | (1u << (index - 2)) << 16 | (value & 0xFFFF);
    } else if (index >= 6 && index <= 9) {
        // Nothing is forwarded and the status stays as it was, so the caller sees success without
        // a logged call.
        if ((value & 1) == 0) {
            return;
        }
        word = 6u << 20 | (1u << (index - 6)) << 16;
    } else if (index == 10) {
        word = 4u << 20 | (value & 0xFFFF);
    } else {
        ZQ_SET_CODE(status, nZQVELD000::kStatusUnrecognised);
        return;
    }
    spi_.write(0, word, status);
}

} // namespace chiptest
