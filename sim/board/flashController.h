// The FPGA's controller of the module's 16 MiB S25 serial flash at BAR 0 + 0x80300, with the
// flash behind it: address (0x00), program data (0x04), returned data (0x08), a second read-only
// register (0x0C) and the command, go and ready register (0x10).
#ifndef ZQ_SIM_FLASHCONTROLLER_H
#define ZQ_SIM_FLASHCONTROLLER_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bar/bar0.h"
#include "bar/registerBlock.h"

namespace sim {

class FlashController {
public:
    static constexpr uint64_t kBase = 0x80300;
    static constexpr uint32_t kFlashSize = 0x1000000;
    static constexpr uint32_t kSectorSize = 0x10000;

    enum : uint32_t {
        kAddress = 0x00,
        kWriteData = 0x04,
        kReadData = 0x08,
        kInfo = 0x0C,
        kControlStatus = 0x10,
    };
    enum : uint32_t {
        kCommandProgram = 1,
        kCommandErase = 2,
        kCommandRead = 4,
        kCommandWriteEnable = 5,
        kCommandReadStatus = 6,
    };
    // The flash's status register 1.
    enum : uint32_t {
        kStatusBusy = 0x01,
        kStatusWriteEnabled = 0x02,
        kStatusEraseError = 0x20,
        kStatusProgramError = 0x40,
    };
    static constexpr uint32_t kReady = 1u << 12;

    explicit FlashController(Bar0& bar);

    RegisterBlock& registers() { return block_; }

    // The flash's contents as the module holds them (erased bytes read 0xFF).
    uint32_t word(uint32_t address) const;
    void setWord(uint32_t address, uint32_t value);
    uint8_t byte(uint32_t address) const;

    // The controller is ready again after each command once this handshake finishes.
    Handshake commandDone;
    // Status reads that still report the flash busy after a program or erase; or a flash that
    // stays busy for ever.
    uint32_t busyStatusReads = 0;
    bool staysBusy = false;
    // Faults: every program or erase reports its error bit (and changes nothing); or only the
    // program of the word at one address does. The error bits describe the last program or
    // erase: the next one that starts clears them.
    bool failPrograms = false;
    bool failErases = false;
    std::optional<uint32_t> failProgramAt;

    // Commands in the order the controller received them: {code, address, count}.
    struct Command {
        uint32_t code;
        uint32_t address;
        uint32_t count;
    };
    std::vector<Command> commands() const;

private:
    void execute(uint32_t control);
    std::vector<uint8_t>& sector(uint32_t address);

    RegisterBlock block_;
    std::map<uint32_t, std::vector<uint8_t>> sectors_;
    uint32_t status_ = 0;
    uint32_t busyLeft_ = 0;
    std::vector<Command> commands_;
};

} // namespace sim

#endif
