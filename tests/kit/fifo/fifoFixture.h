// The FIFO tests' module: the kit board with a personality of three FIFOs (0 toward the host,
// 1 from the host, 2 peer to peer without a host side) and the FIFO manager over them.
#ifndef ZQ_TESTS_KIT_FIFO_FIXTURE_H
#define ZQ_TESTS_KIT_FIFO_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atomickfpddk/kernel/fifo/FpgaFifo.h"
#include "fixture.h"
#include "kitBoard.h"

namespace kittest {

constexpr uint32_t kToHostRegisters = 0x3100;
constexpr uint32_t kFromHostRegisters = 0x3110;
constexpr uint32_t kPeerRegisters = 0x3120;
constexpr uint32_t kForever = 0xFFFFFFFF;

inline std::vector<std::string> messages()
{
    std::vector<std::string> result;
    for (const std::string& line : tokstub::debugLines()) {
        auto at = line.find("] ");
        std::string text = at == std::string::npos ? line : line.substr(at + 2);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        result.push_back(text);
    }
    return result;
}

class FifoTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        build(chipParameters());
    }
    virtual sim::ChipParameters chipParameters() const { return {}; }
    void TearDown() override
    {
        manager.reset();
        if (board) {
            EXPECT_EQ(fpga().violations(), std::vector<std::string>()) << "FPGA FIFO protocol";
            EXPECT_EQ(board->chip().violations(), std::vector<std::string>()) << "chip protocol";
        }
        board.reset();
        EXPECT_TRUE(tokstub::bus::violations().empty()) << "the DMA engine's violation log";
        TokTest::TearDown();
    }

    void build(sim::ChipParameters chip = {}, InterruptMode mode = InterruptMode::StatusRing)
    {
        manager.reset();
        board.reset();
        board = std::make_unique<KitBoard>(mode, chip);
        ASSERT_TRUE(board->ok());
        // The FPGA side has the two FIFOs with a host side; the peer-to-peer one has none.
        sim::image::Personality personality;
        personality.fifos = {{0, kToHostRegisters, sim::image::FifoDirection::ToHost},
                             {1, kFromHostRegisters, sim::image::FifoDirection::FromHost}};
        board->module().configuration().powerUpProgrammed(personality);
        nZQVELDS100::tStatus status;
        manager = std::make_unique<zqkfp::FpgaFifoManager>(board->fifoFactory(), status);
        zqkfp::FifoList records;
        records.append(fifoRecord(0, zqkfp::kFifoKindToHost, kToHostRegisters), status);
        records.append(fifoRecord(1, zqkfp::kFifoKindFromHost, kFromHostRegisters), status);
        records.append(fifoRecord(2, zqkfp::kFifoKindPeerToPeer, kPeerRegisters), status);
        manager->createFifos(records, status);
        ASSERT_EQ(status.code, 0);
        board->deliverInterrupts();
        board->bar().clearAccessLog();
    }

    sim::FpgaFifos& fpga() { return board->module().fifos(); }
    // Waits (in real time, bounded) until the FPGA side has run the channel into a host-memory
    // error, so that a test's time-out does not race with the simulator's thread.
    bool waitForHostMemoryError(unsigned channel)
    {
        for (int i = 0; i < 10000; ++i) {
            if ((board->chip().channelStatus(channel) & 0x08000000) != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    zqkfp::FpgaFifo* fifo(uint32_t number)
    {
        nZQVELDS100::tStatus status;
        zqkfp::FpgaFifo* claimed = manager->acquireFifo(number, kToken, kSession, status);
        EXPECT_EQ(status.code, 0);
        return claimed;
    }
    // Deploys a buffer and starts the FIFO; the status of both.
    int64_t deployAndStart(zqkfp::FpgaFifo& claimed, const StreamBuffer& buffer, uint32_t mode = 2)
    {
        nZQVELDS100::tStatus status;
        claimed.deploy(caller(), buffer.settings(mode), status);
        claimed.start(status);
        return status.code;
    }

    static constexpr uint64_t kToken = 0x70C3;
    static constexpr uint64_t kSession = 0x5E55;

    std::unique_ptr<KitBoard> board;
    std::unique_ptr<zqkfp::FpgaFifoManager> manager;
};

} // namespace kittest

#endif
