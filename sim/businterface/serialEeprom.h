// The bus-interface chip's SPI engine with the module's 32 KiB AT25256B EEPROM behind it. The
// engine's four configuration words (BAR 0 + 0x580 to 0x58C) say which instruction a window
// access runs: bits 7:0 of the fourth word for writes, bits 23:16 for reads. The window itself is
// the chip's one window (see CapabilityRegion), which shows the SPI port while bit 7 of the
// window control is clear; its select register holds the EEPROM address at the window's start
// (low 8 bits ignored). Every window access is one SPI transaction, and each is logged.
#ifndef ZQ_SIM_SERIALEEPROM_H
#define ZQ_SIM_SERIALEEPROM_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bar/bar0.h"

namespace sim {

class SerialEeprom {
public:
    static constexpr uint32_t kSize = 0x8000;
    static constexpr uint64_t kConfiguration = 0x580; // four words
    enum : uint8_t {
        kInstructionWrite = 0x02,
        kInstructionRead = 0x03,
        kInstructionReadStatus = 0x05,
        kInstructionWriteEnable = 0x06,
    };
    enum : uint8_t {
        kStatusWriteInProgress = 0x01,
        kStatusWriteEnabled = 0x02,
    };

    explicit SerialEeprom(Bar0& bar);
    SerialEeprom(const SerialEeprom&) = delete;
    SerialEeprom& operator=(const SerialEeprom&) = delete;

    // The window's side (the window register owner calls these for the SPI port).
    uint64_t windowRead(uint32_t select, uint64_t position, unsigned width);
    void windowWrite(uint32_t select, uint64_t position, unsigned width, uint64_t value);

    // The memory as the chip holds it (0xFF when new).
    uint8_t byte(uint32_t address) const;
    void setByte(uint32_t address, uint8_t value);
    void fill(uint8_t value);
    std::vector<uint32_t> configuration() const;

    // Status reads that still report a byte write in progress; or writes that never finish.
    void setWriteCycleReads(uint32_t reads);
    void setWriteNeverFinishes(bool never);

    struct Transaction {
        uint8_t instruction;
        uint32_t address; // the EEPROM address of the access (its first byte)
        unsigned width;   // bytes of the window access
        uint64_t data;    // written, or answered
        bool operator==(const Transaction& other) const
        {
            return instruction == other.instruction && address == other.address &&
                   width == other.width && data == other.data;
        }
    };
    std::vector<Transaction> transactions() const;
    void clearTransactions();
    // What the engine was asked to do outside its protocol: configuration words that are none
    // of the EEPROM's, a write without write enable, an access of a width the instruction has
    // not. Each is counted as an outstanding "spi violation".
    std::vector<std::string> violations() const;
    void clearViolations();

private:
    uint32_t addressOf(uint32_t select, uint64_t position) const;
    bool configurationKnown() const;
    void violation(const std::string& what);

    Bar0& bar_;
    mutable std::mutex lock_;
    std::vector<uint8_t> memory_;
    uint32_t configuration_[4] = {};
    uint8_t status_ = 0;
    uint32_t busyReads_ = 0;
    uint32_t writeCycleReads_ = 2;
    bool neverFinishes_ = false;
    std::vector<Transaction> transactions_;
    std::vector<std::string> violations_;
};

} // namespace sim

#endif
