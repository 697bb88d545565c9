// The external chips behind the front-end CPLD's SPI master: the clock chip, the ADC, the two
// DACs and the two front-end chips. The CPLD's engine (its registers in BAR 0) hands each transfer
// to SpiBus::transfer; the chip models keep their own register state.
#ifndef ZQ_SIM_SPICHIPS_H
#define ZQ_SIM_SPICHIPS_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace sim {

// One transfer as the engine hands it over: chip select, chip register address, data word.
struct SpiTransfer {
    unsigned chipSelect;
    bool read;
    uint32_t address;
    uint32_t data; // the word written, or the word the chip answered
    bool failed;   // a fault switch made the engine report an error instead
};

// A chip on the bus. Address and data are the engine's words; the frame on the wire is the
// CPLD's business.
class SpiChip {
public:
    virtual ~SpiChip() = default;
    virtual void spiWrite(uint32_t address, uint32_t data) = 0;
    // The word the chip shifts out; a chip that cannot be read answers 0.
    virtual uint32_t spiRead(uint32_t address) = 0;
};

// The chip selects of the engine, with a transfer log and fault switches.
class SpiBus {
public:
    static constexpr unsigned kChipSelects = 16;
    // Nothing drives the data line at a chip select without a chip.
    static constexpr uint32_t kUndrivenWord = 0xFFFFFFFF;

    void attach(unsigned chipSelect, SpiChip* chip); // null detaches

    // One transfer. False when a fault switch fails it (the engine then shows its error bit);
    // the chip does not see a failed transfer and a failed read answers kUndrivenWord.
    bool transfer(unsigned chipSelect, bool read, uint32_t address, uint32_t data,
                  uint32_t& answer);

    std::vector<SpiTransfer> log() const;
    void clearLog();

    void failTransfer(uint64_t nth); // the nth transfer from now fails
    void failChipSelect(unsigned chipSelect, bool fail);
    void clearFaults();

private:
    mutable std::mutex lock_;
    std::array<SpiChip*, kChipSelects> chips_{};
    std::array<bool, kChipSelects> failingSelects_{};
    uint64_t failCountdown_ = 0;
    std::vector<SpiTransfer> log_;
};

// A chip register's value after power-on or a soft reset.
struct ChipRegisterDefault {
    uint32_t address;
    uint32_t value;
    bool readOnly;
};

// LMK04828 clock chip: 8-bit registers at chip addresses 0x000 to 0x188. Bit 7 of 0x000 resets
// every register to its default and reads back as 0; bits 3:0 of 0x142 start a delay step and
// read back as 0; the identity and state registers ignore writes. Registers 0x17C and 0x17D keep
// the whole data word.
class Lmk04828 : public SpiChip {
public:
    Lmk04828();
    void spiWrite(uint32_t address, uint32_t data) override;
    uint32_t spiRead(uint32_t address) override;

    // The chip's own view, without a transfer; nullopt at an address the chip does not have.
    std::optional<uint32_t> value(uint32_t address) const;
    // Status the chip reports in a read-only register (0x184 among them).
    void setStatus(uint32_t address, uint32_t value);
    uint64_t softResets() const;
    // Writes to addresses the chip does not have, or to read-only registers.
    uint64_t ignoredWrites() const;
    // Writes the chip took since power-on or its last soft reset.
    uint64_t writesSinceReset() const;
    // Called after every write the chip took (a soft reset included), outside the chip's lock.
    std::function<void()> onWrite;

private:
    void resetRegisters();

    mutable std::mutex lock_;
    std::map<uint32_t, uint32_t> registers_;
    std::set<uint32_t> readOnly_;
    uint64_t softResets_ = 0;
    uint64_t ignoredWrites_ = 0;
    uint64_t writesSinceReset_ = 0;
};

// ADC08D1520 and ADC08D500: 16-bit registers that can be written but not read back.
class WriteOnlyAdc : public SpiChip {
public:
    void spiWrite(uint32_t address, uint32_t data) override;
    uint32_t spiRead(uint32_t address) override;

    std::optional<uint32_t> value(uint32_t address) const;
    uint64_t reads() const;         // read transfers the chip could not answer
    uint64_t ignoredWrites() const; // writes to addresses the chip does not have

protected:
    explicit WriteOnlyAdc(const std::vector<ChipRegisterDefault>& defaults);

private:
    mutable std::mutex lock_;
    std::map<uint32_t, uint32_t> registers_;
    uint64_t reads_ = 0;
    uint64_t ignoredWrites_ = 0;
};

class Adc08D1520 : public WriteOnlyAdc {
public:
    Adc08D1520();
};

class Adc08D500 : public WriteOnlyAdc {
public:
    Adc08D500();
};

// AD5686 quad DAC: 24-bit command words (command 23:20, channel mask 19:16, data 15:0), never
// read back. Commands 1 (write input register), 3 (write and update), 4 (power-down, two bits
// per channel) and 6 (software reset) act; any other command is only logged.
class Ad5686 : public SpiChip {
public:
    static constexpr unsigned kChannels = 4;

    void spiWrite(uint32_t address, uint32_t data) override;
    uint32_t spiRead(uint32_t address) override;

    uint16_t inputRegister(unsigned channel) const;
    uint16_t output(unsigned channel) const;
    unsigned powerDownMode(unsigned channel) const;
    std::vector<uint32_t> words() const; // every command word received, 24 bits
    uint64_t softResets() const;

private:
    mutable std::mutex lock_;
    std::array<uint16_t, kChannels> input_{};
    std::array<uint16_t, kChannels> output_{};
    std::array<unsigned, kChannels> powerDown_{};
    std::vector<uint32_t> words_;
    uint64_t softResets_ = 0;
};

// Kestrel front end: one 24-bit control word at address 0, read back as written.
class Kestrel : public SpiChip {
public:
    void spiWrite(uint32_t address, uint32_t data) override;
    uint32_t spiRead(uint32_t address) override;

    uint32_t controlWord() const;
    uint64_t ignoredWrites() const;

private:
    mutable std::mutex lock_;
    uint32_t word_ = 0;
    uint64_t ignoredWrites_ = 0;
};

enum class AdcType { Adc08D1520, Adc08D500 };

// The module's chips on their chip selects: 0 ADC, 1 clock chip, 2 and 3 the DACs, 4 and 5 the
// front ends of channels 0 and 1.
class ModuleChips {
public:
    static constexpr unsigned kAdcSelect = 0;
    static constexpr unsigned kClockChipSelect = 1;
    static constexpr unsigned kDac0Select = 2;
    static constexpr unsigned kDac1Select = 3;
    static constexpr unsigned kFrontEnd0Select = 4;
    static constexpr unsigned kFrontEnd1Select = 5;

    explicit ModuleChips(AdcType adc);
    ModuleChips(const ModuleChips&) = delete;
    ModuleChips& operator=(const ModuleChips&) = delete;

    SpiBus& bus() { return bus_; }
    AdcType adcType() const { return adcType_; }
    Lmk04828& clockChip() { return clockChip_; }
    WriteOnlyAdc& adc() { return *adc_; }
    Ad5686& dac(unsigned index) { return dacs_.at(index); }
    Kestrel& frontEnd(unsigned channel) { return frontEnds_.at(channel); }

private:
    AdcType adcType_;
    SpiBus bus_;
    Lmk04828 clockChip_;
    std::unique_ptr<WriteOnlyAdc> adc_;
    std::array<Ad5686, 2> dacs_;
    std::array<Kestrel, 2> frontEnds_;
};

} // namespace sim

#endif
