/*
 * Routes SPI transfers by chip select to models that hold register state, and wires one set of
 * chips to a bus. SpiBus::transfer first decides whether a fault switch fails the transfer, then
 * hands it to the attached chip and logs it when tracing is on. The bus lock stays held during the
 * chip call and the chip then takes its own, so code reached from a chip must not call back into
 * the same bus. Lmk04828 and WriteOnlyAdc accept only the addresses in their default tables.
 */
#include "chips/spiChips.h"

#include <stdexcept>

#include "spiChipDefaults.h"
#include "trace.h"

namespace sim {

namespace {

constexpr uint32_t kLmkReset = 0x000;
constexpr uint32_t kLmkResetBit = 0x80;
constexpr uint32_t kLmkDelayStep = 0x142;
constexpr uint32_t kLmkDelayStepBits = 0x0F;
constexpr uint32_t kLmkWideFirst = 0x17C;
constexpr uint32_t kLmkWideLast = 0x17D;

template <size_t N>
std::vector<ChipRegisterDefault> toVector(const ChipRegisterDefault (&defaults)[N])
{
    return std::vector<ChipRegisterDefault>(defaults, defaults + N);
}

} // namespace

// ---- SpiBus ------------------------------------------------------------------------------------

void SpiBus::attach(unsigned chipSelect, SpiChip* chip)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The bus keeps a bare pointer, so the chip must outlive its attachment. A select of 16 or
    // more makes at() throw.
    chips_.at(chipSelect) = chip;
}

bool SpiBus::transfer(unsigned chipSelect, bool read, uint32_t address, uint32_t data,
                      uint32_t& answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Checked before the unchecked [] accesses and before the countdown, so a bad select does not
    // use up a pending failure.
    if (chipSelect >= kChipSelects) {
        throw std::out_of_range("SPI chip select above 15");
    }
    bool failed = failingSelects_[chipSelect];
    // The countdown runs over transfers on all selects, including those without a chip:
    // failTransfer(1) fails the next transfer, failTransfer(3) lets two pass first. At 0 no
    // failure is pending.
    if (failCountdown_ != 0 && --failCountdown_ == 0) {
        failed = true;
    }
    SpiChip* chip = chips_[chipSelect];
    // Set up front so that a failed read, an empty select and a write all leave the same answer.
    // An empty select is no failure: the transfer still returns true.
    answer = kUndrivenWord;
    if (!failed && chip != nullptr) {
        if (read) {
            answer = chip->spiRead(address);
        } else {
            chip->spiWrite(address, data);
        }
    }
    if (tracing()) {
        log_.push_back({chipSelect, read, address, read ? answer : data, failed});
    }
    return !failed;
}

std::vector<SpiTransfer> SpiBus::log() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

void SpiBus::clearLog()
{
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
}

// A second call replaces the pending count, and 0 cancels it.
void SpiBus::failTransfer(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(lock_);
    failCountdown_ = nth;
}

void SpiBus::failChipSelect(unsigned chipSelect, bool fail)
{
    std::lock_guard<std::mutex> guard(lock_);
    failingSelects_.at(chipSelect) = fail;
}

void SpiBus::clearFaults()
{
    std::lock_guard<std::mutex> guard(lock_);
    failingSelects_.fill(false);
    failCountdown_ = 0;
}

// ---- Lmk04828 ----------------------------------------------------------------------------------

Lmk04828::Lmk04828()
{
    // Collected once, because a soft reset restores values but does not change which registers are
    // read-only.
    for (const ChipRegisterDefault& entry : chipdefaults::kLmk04828) {
        if (entry.readOnly) {
            readOnly_.insert(entry.address);
        }
    }
    resetRegisters();
}

// Call with lock_ held once the chip is shared. Values placed by setStatus are lost here as well.
void Lmk04828::resetRegisters()
{
    registers_.clear();
    for (const ChipRegisterDefault& entry : chipdefaults::kLmk04828) {
        registers_[entry.address] = entry.value;
    }
}

void Lmk04828::spiWrite(uint32_t address, uint32_t data)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = registers_.find(address);
        // Being in the default table is what makes an address exist. An ignored write leaves here,
        // so it does not count in writesSinceReset_ and does not call onWrite.
        if (found == registers_.end() || readOnly_.count(address) != 0) {
            ++ignoredWrites_;
            return;
        }
        if (address == kLmkReset && (data & kLmkResetBit) != 0) {
            ++softResets_;
            writesSinceReset_ = 0;
            // This rebuilds the map and invalidates found, so the branch must not use it
            // afterwards. The other bits of the written word are discarded.
            resetRegisters();
        } else {
            // Writing 0x1FF to 0x142 keeps 0xFF after the first mask and 0xF0 after the second;
            // the same word written to 0x17C stays 0x1FF.
            uint32_t kept =
                address >= kLmkWideFirst && address <= kLmkWideLast ? data : data & 0xFF;
            if (address == kLmkDelayStep) {
                kept &= ~kLmkDelayStepBits;
            }
            found->second = kept;
            ++writesSinceReset_;
        }
    }
    // The inner scope has released lock_, so the callback can call value() without deadlock. If
    // the write came through SpiBus::transfer, the bus lock is still held and the callback must
    // not use that bus.
    if (onWrite) {
        onWrite();
    }
}

uint32_t Lmk04828::spiRead(uint32_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = registers_.find(address);
    // An absent address reads like a register holding 0; value() tells the two apart.
    return found == registers_.end() ? 0 : found->second;
}

std::optional<uint32_t> Lmk04828::value(uint32_t address) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = registers_.find(address);
    if (found == registers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Goes past the read-only check and does not call onWrite. An address outside the table throws.
void Lmk04828::setStatus(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    registers_.at(address) = value;
}

uint64_t Lmk04828::softResets() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return softResets_;
}

uint64_t Lmk04828::ignoredWrites() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ignoredWrites_;
}

uint64_t Lmk04828::writesSinceReset() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return writesSinceReset_;
}

// ---- WriteOnlyAdc ------------------------------------------------------------------------------

WriteOnlyAdc::WriteOnlyAdc(const std::vector<ChipRegisterDefault>& defaults)
{
    // The readOnly flag is not consulted here, so each listed address can be written.
    for (const ChipRegisterDefault& entry : defaults) {
        registers_[entry.address] = entry.value;
    }
}

void WriteOnlyAdc::spiWrite(uint32_t address, uint32_t data)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = registers_.find(address);
    if (found == registers_.end()) {
        ++ignoredWrites_;
        return;
    }
    // Bits above 15 are dropped: 0x1ABCD is kept as 0xABCD.
    found->second = data & 0xFFFF;
}

uint32_t WriteOnlyAdc::spiRead(uint32_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++reads_;
    return 0;
}

std::optional<uint32_t> WriteOnlyAdc::value(uint32_t address) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = registers_.find(address);
    if (found == registers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

uint64_t WriteOnlyAdc::reads() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return reads_;
}

uint64_t WriteOnlyAdc::ignoredWrites() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ignoredWrites_;
}

Adc08D1520::Adc08D1520() : WriteOnlyAdc(toVector(chipdefaults::kAdc08D1520)) {}

Adc08D500::Adc08D500() : WriteOnlyAdc(toVector(chipdefaults::kAdc08D500)) {}

// ---- Ad5686 ------------------------------------------------------------------------------------

void Ad5686::spiWrite(uint32_t, uint32_t data)
{
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t word = data & 0xFFFFFF;
    if (tracing()) {
        words_.push_back(word);
    }
    // For example 0x35ABCD is command 3 with mask 5, so channels 0 and 2 take 0xABCD into both
    // input and output.
    unsigned command = (word >> 20) & 0xF;
    unsigned mask = (word >> 16) & 0xF;
    uint16_t value = static_cast<uint16_t>(word & 0xFFFF);
    switch (command) {
    case 1:
    case 3:
        for (unsigned channel = 0; channel < kChannels; ++channel) {
            if ((mask & (1u << channel)) != 0) {
                input_[channel] = value;
                // Command 1 stops at the input register; the output keeps its old value.
                if (command == 3) {
                    output_[channel] = value;
                }
            }
        }
        break;
    case 4:
        // The mask is ignored and all four modes are replaced, so a sender must repeat those it
        // wants to keep: 0x40000C sets channel 1 to mode 3 and the others to 0.
        for (unsigned channel = 0; channel < kChannels; ++channel) {
            powerDown_[channel] = (value >> (2 * channel)) & 3;
        }
        break;
    case 6:
        ++softResets_;
        // The registers are cleared but the log in words_ is kept.
        input_.fill(0);
        output_.fill(0);
        powerDown_.fill(0);
        break;
    default:
        break;
    }
}

uint32_t Ad5686::spiRead(uint32_t)
{
    return 0;
}

uint16_t Ad5686::inputRegister(unsigned channel) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return input_.at(channel);
}

uint16_t Ad5686::output(unsigned channel) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return output_.at(channel);
}

unsigned Ad5686::powerDownMode(unsigned channel) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return powerDown_.at(channel);
}

std::vector<uint32_t> Ad5686::words() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return words_;
}

uint64_t Ad5686::softResets() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return softResets_;
}

// ---- Kestrel -----------------------------------------------------------------------------------

void Kestrel::spiWrite(uint32_t address, uint32_t data)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (address != 0) {
        ++ignoredWrites_;
        return;
    }
    // Bits 31:24 are lost, so 0xFF123456 reads back as 0x123456.
    word_ = data & 0xFFFFFF;
}

uint32_t Kestrel::spiRead(uint32_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    return address == 0 ? word_ : 0;
}

uint32_t Kestrel::controlWord() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return word_;
}

uint64_t Kestrel::ignoredWrites() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ignoredWrites_;
}

// ---- ModuleChips -------------------------------------------------------------------------------

ModuleChips::ModuleChips(AdcType adc) : adcType_(adc)
{
    if (adc == AdcType::Adc08D500) {
        adc_ = std::make_unique<Adc08D500>();
    } else {
        adc_ = std::make_unique<Adc08D1520>();
    }
    // The bus holds raw pointers into this object. They stay valid because the class can be
    // neither copied nor moved; a copied bus would still address the chips of the first object.
    // The ADC has to exist before this call, since attaching null leaves the select empty.
    bus_.attach(kAdcSelect, adc_.get());
    bus_.attach(kClockChipSelect, &clockChip_);
    bus_.attach(kDac0Select, &dacs_[0]);
    bus_.attach(kDac1Select, &dacs_[1]);
    bus_.attach(kFrontEnd0Select, &frontEnds_[0]);
    bus_.attach(kFrontEnd1Select, &frontEnds_[1]);
}

} // namespace sim
