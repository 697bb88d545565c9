// What the interrupt dispatch hands status words to: one interface per handler slot of the
// interrupt manager, and the handler the interrupt provider calls for the device's interrupt.
// Every operation here runs in the interrupt service routine and must not sleep.
#ifndef ZQKFP_INTERRUPT_HANDLERS_H
#define ZQKFP_INTERRUPT_HANDLERS_H

#include <stdint.h>

namespace zqkfp {

// The kit's code for a second registration and other internal inconsistencies.
constexpr int64_t kStatusInternalError = -61499;

class IInterruptHandler {
public:
    virtual ~IInterruptHandler() {}
    // Non-zero when the pending interrupt is this handler's.
    virtual uint8_t recognizeInterrupt() = 0;
    virtual void handleInterrupt() = 0;
};

// FPGA user interrupts (status word bit 9).
class IIrqInterruptHandler {
public:
    virtual ~IIrqInterruptHandler() {}
    virtual void handleIrqInterrupt() = 0;
};

// The FPGA's IP interrupt: the hardware shutdown shares bit 9 with the user interrupts.
class IFpgaIpInterruptHandler {
public:
    virtual ~IFpgaIpInterruptHandler() {}
    virtual void handleFpgaIpInterrupt() = 0;
};

// The board's own interrupt (status word bit 11).
class IBoardSpecificInterruptHandler {
public:
    virtual ~IBoardSpecificInterruptHandler() {}
    virtual void handleBoardSpecificInterrupt() = 0;
    virtual void handleFpgaIpInterrupt() = 0;
};

// DMA channel interrupts (status word bit 28, channel index in bits 13..0).
class IBoardDmaInterruptHandler {
public:
    virtual ~IBoardDmaInterruptHandler() {}
    virtual void handleDmaInterrupt(uint32_t channel, uint32_t statusWord) = 0;
};

// The status ring's area after its status words, once per interrupt.
class IStatusRingHandler {
public:
    virtual ~IStatusRingHandler() {}
    virtual void handleStatusRing(const volatile uint8_t* area, uint32_t length) = 0;
};

} // namespace zqkfp

#endif
