/*
 * Runs each transfer as a fixed sequence: wait for the engine, load the address and any write
 * data, start, then wait again for the outcome. Both waits poll the control register, and start
 * reuses the copy they refreshed. One status runs through the whole sequence, so a failed first
 * wait keeps start from launching the transfer.
 */
#include "source/zqheronk/registers/spi/SpiMaster.h"

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "tok.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/registers/spi/SpiMaster";
constexpr uint64_t kNotReadyLine = 95;
constexpr uint8_t kOperationWrite = 0;
constexpr uint8_t kOperationRead = 1;

} // namespace

SpiMaster::SpiMaster(heronRegMaps::tHeronAfeCpldRegMap& map)
    : readData_(map.reg0x200), writeData_(map.spiWriteDataReg), address_(map.spiAddressReg),
      control_(map.spiControlStatus)
{
}

void SpiMaster::waitUntilReady(bool clearError, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    nZQVELD000::tPollTimeout wait(kReadyLimitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    bool timedOut = false;
    for (;;) {
        // The time is sampled before the register is read, so the last poll always begins after
        // the limit has passed. A thread that was off the processor for too long therefore still
        // sees an engine that became ready meanwhile.
        bool expired = wait.expired();
        control_.refresh(status);
        if (control_.getBit12() || control_.getBit16()) {
            break;
        }
        nZQTOK200_yield();
        if (expired) {
            timedOut = true;
            break;
        }
        // Reached only with neither bit set and time left: a failed register read then ends the
        // wait with its own error.
        if (status.isFatal()) {
            return;
        }
    }
    // Error wins when the ready bit is set as well.
    bool error = control_.getBit12();
    if (error || timedOut) {
        reportAt(status, nZQVELD000::kStatusHardwareInconsistent, kSourceFile, kNotReadyLine);
    }
    if (clearError && error) {
        // The engine keeps its error until told; the transfer itself stays failed.
        tStatus local;
        control_.setBit8(true);
        control_.flush(local, true);
    }
}

void SpiMaster::start(uint32_t chipSelect, uint8_t operation, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Every other bit goes out as last read from the register.
    control_.setBits31_28(static_cast<uint8_t>(chipSelect & 0xF));
    // The operation sits beside the chip select, and bit 0 launches the transfer; one flush sends
    // all three together.
    control_.setBits27_24(operation);
    control_.setBit0(true);
    control_.flush(status, false);
}

uint32_t SpiMaster::read(uint32_t chipSelect, uint32_t address, tStatus& status)
{
    if (status.isFatal()) {
        // No bus access here: the result comes from the register's cached copy.
        return readData_.getBits31_0();
    }
    waitUntilReady(false, status);
    address_.writeBits31_0(address, status, false);
    start(chipSelect, kOperationRead, status);
    waitUntilReady(true, status);
    // The data register is read only after the second wait, when the engine has finished or the
    // status holds the failure.
    return readData_.readBits31_0(status);
}

void SpiMaster::write(uint32_t chipSelect, uint32_t address, uint32_t value, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    waitUntilReady(false, status);
    address_.writeBits31_0(address, status, false);
    // Address and data must both be in place before start, since the launch uses what the
    // registers hold.
    writeData_.writeBits31_0(value, status, false);
    start(chipSelect, kOperationWrite, status);
    waitUntilReady(true, status);
}

} // namespace zqheronk
