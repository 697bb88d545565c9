// The personality's DMA FIFOs on the FPGA side, the ones the programmed image names (none while the
// FPGA is empty). Every programming and every clearing of the FPGA restarts them: each FIFO the new
// image names starts reset and disabled, without credit, at stream position 0. The fault switches
// and records below belong to a FIFO number and outlive a programming. Each FIFO has a register
// block in the FPGA window (control +0, status +4, credit +8; the module's own registers win over
// it) and moves data through the bus-interface chip's DMA channel of its own number: toward the
// host it produces the chip's known pattern, from the host it takes what the channel reads into the
// chip's sink. The FPGA side moves only while the FIFO is enabled and only as many bytes as the
// host granted it (credits), or without limit after the grant 0x400, so a driver that grants space
// it has not released shows as overwritten data.
//
// Control commands: 1 reset (status bit 0 when done; a running channel toward the host ends its
// transfer), 2 enable (status clear), 4 disable (status bit 1 when done), 16 clear (stream
// position and credit back to 0), 0x400 grant without limit, 0x200 back to credits.
//
// A worker thread moves data whenever a channel and its FIFO allow it (setAutomatic); tests that
// want exact control move it by hand (pump). Protocol faults go to violations(), each counted as
// an outstanding "fpga fifo violation".
#ifndef ZQ_SIM_FPGA_FIFOS_H
#define ZQ_SIM_FPGA_FIFOS_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bar/bar0.h"
#include "businterface/busInterfaceChip.h"
#include "fpga/fpgaImage.h"

namespace sim {

class FpgaFifos {
public:
    static constexpr uint32_t kControl = 0;
    static constexpr uint32_t kStatus = 4;
    static constexpr uint32_t kCredit = 8;
    static constexpr uint32_t kCommandReset = 1;
    static constexpr uint32_t kCommandEnable = 2;
    static constexpr uint32_t kCommandDisable = 4;
    static constexpr uint32_t kCommandClear = 16;
    static constexpr uint32_t kCommandCredits = 0x200;
    static constexpr uint32_t kCommandUnlimited = 0x400;
    static constexpr uint32_t kStatusResetDone = 1;
    static constexpr uint32_t kStatusDisabled = 2;
    static constexpr uint64_t kUnlimited = ~0ull;

    FpgaFifos(Bar0& bar, BusInterfaceChip& chip);
    ~FpgaFifos();
    FpgaFifos(const FpgaFifos&) = delete;
    FpgaFifos& operator=(const FpgaFifos&) = delete;

    // Called by the FPGA when it is programmed: the FIFOs the image names, in place of any before.
    // The chip's channel of each number takes its direction; a number the chip has no channel for
    // is a violation and gets no FIFO.
    void load(const std::vector<image::Fifo>& fifos);
    // Called by the FPGA when it is cleared: no FIFOs.
    void clear();
    bool present(unsigned number) const;

    void setAutomatic(bool automatic);
    // Moves up to maxBytes on the FIFO now, as far as its channel and credit allow.
    uint64_t pump(unsigned number, uint64_t maxBytes = kUnlimited);
    void setBurstBytes(uint64_t bytes); // the most the worker moves on one FIFO at a time

    // The switches apply to the FIFO of that number whenever the FPGA has one.
    // Toward the host: the source has this many more bytes (kUnlimited by default).
    void setSourceLimit(unsigned number, uint64_t bytes);
    // Host memory fails when the FIFO's stream reaches this position (once).
    void failHostMemoryAt(unsigned number, uint64_t position);
    // Fault switches: the status register never shows the FIFO disabled, or reset.
    void setDisableNeverAcknowledged(unsigned number, bool never);
    void setResetNeverAcknowledged(unsigned number, bool never);

    struct State {
        bool enabled = false;
        uint32_t status = 0;
        uint64_t credit = 0;
        bool unlimited = false;
        uint64_t position = 0; // bytes produced or taken since the last clear
    };
    // Of a FIFO that is present.
    State state(unsigned number) const;
    // The byte a FIFO toward the host produces at a position of its stream since its last clear.
    static uint8_t patternByte(unsigned number, uint64_t position);
    // What a FIFO from the host took since its last clear.
    std::vector<uint8_t> received(unsigned number) const;
    std::vector<uint32_t> controlWrites(unsigned number) const;
    std::vector<uint64_t> creditWrites(unsigned number) const;

    std::vector<std::string> violations() const;
    void clearViolations();

private:
    // What a test set up for a FIFO number and what the driver did to it: kept across programming.
    struct Line {
        uint64_t sourceLeft = kUnlimited;
        uint64_t failAt = kUnlimited;
        bool disableNeverAcknowledged = false;
        bool resetNeverAcknowledged = false;
        std::vector<uint32_t> controlWrites;
        std::vector<uint64_t> creditWrites;
    };
    // The FIFO in the FPGA: restarted by every programming.
    struct Fifo {
        unsigned number = 0;
        uint64_t base = 0; // in BAR 0
        Direction direction = Direction::ToHost;
        bool enabled = false;
        uint32_t status = kStatusResetDone | kStatusDisabled;
        uint64_t credit = 0;
        bool unlimited = false;
        uint64_t position = 0;
        Line* line = nullptr;
    };

    Fifo& find(unsigned number);
    const Fifo& find(unsigned number) const;
    void removeAll(); // under the model lock
    uint64_t read(Fifo& fifo, uint64_t offset, unsigned width);
    void write(Fifo& fifo, uint64_t offset, unsigned width, uint64_t value);
    uint64_t allowance(const Fifo& fifo) const;
    uint64_t move(Fifo& fifo, uint64_t maxBytes); // under the model lock
    void violation(const std::string& what);
    void kick();
    void run();

    Bar0& bar_;
    BusInterfaceChip& chip_;
    std::map<unsigned, Fifo> fifos_; // under the model lock
    std::map<unsigned, Line> lines_; // under the model lock; entries are never erased
    uint64_t burst_ = 16 * 1024;
    std::vector<std::string> violations_;

    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool kicked_ = false;
    bool stop_ = false;
    bool automatic_ = false;
    std::thread worker_;
};

} // namespace sim

#endif
