// The accessor behind an AD5686 quad DAC's map: a write of one of the map's logical registers
// becomes one 24-bit command word (command 23:20, channel mask 19:16, data 15:0) sent with chip
// address 0. The DAC cannot be read back.
#ifndef ZQHERONK_REGISTERS_AD5686_AD5686MEMORYACCESSOR_H
#define ZQHERONK_REGISTERS_AD5686_AD5686MEMORYACCESSOR_H

#include <stdint.h>

#include "heronRegMaps/chips/chipAccessor.h"
#include "source/zqheronk/registers/spi/SpiRegisterAccessor.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

class HeronCpld;

class AD5686MemoryAccessor : public heronRegMaps::tChipAccessor {
public:
    // The AD5686's own commands.
    enum : uint32_t {
        kCommandWriteInput = 1,
        kCommandWriteAndUpdate = 3,
        kCommandPowerDown = 4,
        kCommandReset = 6,
    };
    // Logical registers of the map.
    enum : uint32_t {
        kRawWord = 0,
        kFirstValue = 2, // DAC A to D: 2 to 5
        kFirstReset = 6, // DAC A to D: 6 to 9
        kPowerDown = 10,
    };
    static constexpr uint32_t kUpdateBit = 1u << 16; // of a value register
    static constexpr uint32_t kResetBit = 1u << 0;   // of a reset register

    AD5686MemoryAccessor(HeronCpld* cpld, uint32_t chipSelect) : spi_(cpld, chipSelect, 0) {}
    virtual ~AD5686MemoryAccessor() = default;
    AD5686MemoryAccessor(const AD5686MemoryAccessor&) = delete;
    AD5686MemoryAccessor& operator=(const AD5686MemoryAccessor&) = delete;

    // Sends the word of the logical register; -52003 for a register without a command.
    void write(uint32_t index, uint32_t value, nZQVELDS100::tStatus& status) override;
    // The DAC is never read: -52003.
    uint32_t read(uint32_t index, nZQVELDS100::tStatus& status) override;

    // 0 when the status already holds an error.
    static uint32_t makeCommandWord(uint32_t command, uint32_t mask, uint32_t data,
                                    const nZQVELDS100::tStatus& status);
    // Command 3 when the value's update bit is set, else 1, for the channels of the mask.
    void writeDacValue(uint32_t mask, uint32_t value, nZQVELDS100::tStatus& status);
    // Only when the value's bit 0 is set; otherwise nothing is sent.
    void writeReset(uint32_t mask, uint32_t value, nZQVELDS100::tStatus& status);
    void writePowerDown(uint32_t value, nZQVELDS100::tStatus& status);
    void writeRawWord(uint32_t word, nZQVELDS100::tStatus& status);

private:
    SpiRegisterAccessor spi_;
};

} // namespace zqheronk

#endif
