// Handlers for every slot of the interrupt manager that record what the dispatch calls, in
// order, into one log.
#ifndef ZQ_TESTS_KIT_RECORDERS_H
#define ZQ_TESTS_KIT_RECORDERS_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "atomickfpddk/kernel/irq/InterruptHandlers.h"

namespace kittest {

// One log serves several recorders at once, so calls that reach different handlers are kept in
// their true order. The recorders hold it by reference, so it must outlive them. The lock lets a
// test read while handlers run on another thread.
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
    }
    // Hands out the entries and empties the log under one lock, so no call is lost or returned
    // twice. A second take() holds only what came after the first.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> calls;
        calls.swap(calls_);
        return calls;
    }

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

inline std::string hexWord(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

class IrqRecorder : public zqkfp::IIrqInterruptHandler {
public:
    explicit IrqRecorder(CallLog& log) : log_(log) {}
    void handleIrqInterrupt() override { log_.add("irq"); }

private:
    CallLog& log_;
};

class FpgaIpRecorder : public zqkfp::IFpgaIpInterruptHandler {
public:
    explicit FpgaIpRecorder(CallLog& log) : log_(log) {}
    void handleFpgaIpInterrupt() override { log_.add("fpga-ip"); }

private:
    CallLog& log_;
};

class BoardRecorder : public zqkfp::IBoardSpecificInterruptHandler {
public:
    explicit BoardRecorder(CallLog& log) : log_(log) {}
    void handleBoardSpecificInterrupt() override { log_.add("board"); }
    void handleFpgaIpInterrupt() override { log_.add("board fpga-ip"); }

private:
    CallLog& log_;
};

class DmaRecorder : public zqkfp::IBoardDmaInterruptHandler {
public:
    explicit DmaRecorder(CallLog& log) : log_(log) {}
    void handleDmaInterrupt(uint32_t channel, uint32_t word) override
    {
        // Channel 1 with word 0x80 is logged as "dma 1 0x80".
        log_.add("dma " + std::to_string(channel) + " " + hexWord(word));
    }

private:
    CallLog& log_;
};

class RingRecorder : public zqkfp::IStatusRingHandler {
public:
    explicit RingRecorder(CallLog& log) : log_(log) {}
    void handleStatusRing(const volatile uint8_t* area, uint32_t length) override
    {
        // Stored before the entry is added: a test that has taken the entry from the log also sees
        // the pointer, because the log's lock orders the two. The area itself is not copied or
        // read.
        lastArea = area;
        log_.add("ring " + std::to_string(length));
    }
    const volatile uint8_t* lastArea = nullptr;

private:
    CallLog& log_;
};

} // namespace kittest

#endif
