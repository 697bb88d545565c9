// Chip accessors for the chip-map tests: one that records every call and fails on demand, and a
// stand-in for the DAC's command accessor that turns a logical register into its command word.
#ifndef ZQ_TESTS_RECORDINGCHIPACCESSOR_H
#define ZQ_TESTS_RECORDINGCHIPACCESSOR_H

#include <cstdint>
#include <map>
#include <vector>

#include "chips/spiChips.h"
#include "heronRegMaps/chips/chipAccessor.h"

namespace chiptest {

struct ChipCall {
    bool read;
    uint32_t address; // as the map passed it
    uint32_t value;   // written, or answered
    int64_t code;     // what the call set on the status (0 when it succeeded)

    bool operator==(const ChipCall&) const = default;
};

ChipCall writeCall(uint32_t address, uint32_t value, int64_t code = 0);
ChipCall readCall(uint32_t address, uint32_t value, int64_t code = 0);

// Records each call that reached it (calls with an error already on the status do not). Reads
// answer from setReadValue, else from the simulated chip when one is attached, else 0. A call
// that fails sets its code and, for a write, does not reach the chip.
class RecordingChipAccessor : public heronRegMaps::tChipAccessor {
public:
    static constexpr int64_t kBusFault = -52018;

    RecordingChipAccessor() = default;
    // Forwards to the chip at chipSelect of the simulated bus, the address shifted right.
    RecordingChipAccessor(sim::SpiBus& bus, unsigned chipSelect, unsigned addressShift);

    uint32_t read(uint32_t address, nZQVELDS100::tStatus& status) override;
    void write(uint32_t address, uint32_t value, nZQVELDS100::tStatus& status) override;

    const std::vector<ChipCall>& calls() const { return calls_; }
    std::vector<ChipCall> writes() const;
    std::vector<ChipCall> reads() const;
    void clear() { calls_.clear(); }

    void setReadValue(uint32_t address, uint32_t value) { readValues_[address] = value; }

    // Fault injection.
    void failCall(uint64_t nth, int64_t code = kBusFault); // the nth call from now (1 = next)
    void failAddress(uint32_t address, int64_t code = kBusFault);
    void failAll(int64_t code = kBusFault);
    void clearFaults();

private:
    int64_t faultFor(uint32_t address);

    sim::SpiBus* bus_ = nullptr;
    unsigned chipSelect_ = 0;
    unsigned addressShift_ = 0;
    std::vector<ChipCall> calls_;
    std::map<uint32_t, uint32_t> readValues_;
    std::map<uint32_t, int64_t> failingAddresses_;
    uint64_t failCountdown_ = 0;
    int64_t countdownCode_ = 0;
    int64_t failAllCode_ = 0;
};

// The DAC's command accessor as the chip bus will provide it: a write of logical register
// (index, value) becomes one command word, written at address 0 of the accessor behind it.
// Indexes 1 and above 10 have no command (-52003); reset registers send a word only when bit 0
// is set. The DAC cannot be read.
class DacCommandAccessor : public heronRegMaps::tChipAccessor {
public:
    explicit DacCommandAccessor(heronRegMaps::tChipAccessor& spi) : spi_(spi) {}

    uint32_t read(uint32_t address, nZQVELDS100::tStatus& status) override;
    void write(uint32_t index, uint32_t value, nZQVELDS100::tStatus& status) override;

private:
    heronRegMaps::tChipAccessor& spi_;
};

} // namespace chiptest

#endif
