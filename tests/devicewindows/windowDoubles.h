// Memories for the device windows to cache, in RAM: a flash that counts and can fail its sector
// reads and writes, and a byte memory that logs every call the memory window makes on it.
#ifndef ZQ_TESTS_WINDOWDOUBLES_H
#define ZQ_TESTS_WINDOWDOUBLES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deviceWindow/FlashController.h"
#include "deviceWindow/MemoryAccessor.h"
#include "zqveld/quarks/status.h"

namespace windowtest {

// Stands for the flash's driver: the sector operations reach a byte array.
class RamFlash : public devicewindow::FlashController {
public:
    RamFlash(uint64_t size, uint64_t sectorSize, nZQVELDS100::tStatus& status)
        : devicewindow::FlashController(size, sectorSize, status), bytes(size_, 0)
    {
        for (uint64_t i = 0; i < size_; ++i) {
            bytes[i] = static_cast<uint8_t>(0xA0 + i);
        }
    }

    void readSector(uint64_t sectorOffset, uint8_t* destination,
                    nZQVELDS100::tStatus& status) override
    {
        reads.push_back(sectorOffset);
        if (failReads) {
            // As the flash's driver does: the buffer is filled, with zeros after the failure.
            std::memset(destination, 0, sectorSize_);
            ZQ_SET_CODE(status, -52018);
            return;
        }
        std::memcpy(destination, bytes.data() + sectorOffset, sectorSize_);
    }
    void writeSector(uint64_t sectorOffset, const uint8_t* source,
                     nZQVELDS100::tStatus& status) override
    {
        writes.push_back(sectorOffset);
        if (failWrites) {
            // A failed write leaves the sector erased.
            std::memset(bytes.data() + sectorOffset, 0xFF, sectorSize_);
            ZQ_SET_CODE(status, -52018);
            return;
        }
        std::memcpy(bytes.data() + sectorOffset, source, sectorSize_);
    }

    std::vector<uint8_t> bytes;
    std::vector<uint64_t> reads;
    std::vector<uint64_t> writes;
    bool failReads = false;
    bool failWrites = false;
};

// Stands for a byte memory's driver over the RAM base, logging each call as a word:
// "beginRead", "read 4+3" (offset+size), "endWrite" and so on.
class LoggingMemory : public devicewindow::MemoryAccessor {
public:
    LoggingMemory(uint64_t size, nZQVELDS100::tStatus& status)
        : devicewindow::MemoryAccessor(size, status)
    {
    }

    void beginRead(nZQVELDS100::tStatus&) override { log.push_back("beginRead"); }
    void beginWrite(nZQVELDS100::tStatus&) override { log.push_back("beginWrite"); }
    void endRead(nZQVELDS100::tStatus&) override { log.push_back("endRead"); }
    void endWrite(nZQVELDS100::tStatus&) override { log.push_back("endWrite"); }
    void read(uint64_t offset, uint64_t size, uint8_t* destination,
              nZQVELDS100::tStatus& status) override
    {
        log.push_back("read " + std::to_string(offset) + "+" + std::to_string(size));
        if (failReads) {
            ZQ_SET_CODE(status, -52007);
            return;
        }
        devicewindow::MemoryAccessor::read(offset, size, destination, status);
    }
    void write(const uint8_t* source, uint64_t offset, uint64_t size,
               nZQVELDS100::tStatus& status) override
    {
        log.push_back("write " + std::to_string(offset) + "+" + std::to_string(size));
        if (failWrites) {
            ZQ_SET_CODE(status, -52007);
            return;
        }
        devicewindow::MemoryAccessor::write(source, offset, size, status);
    }

    // The memory's own bytes, past the window.
    uint8_t byteAt(uint64_t offset)
    {
        uint8_t value = 0;
        nZQVELDS100::tStatus status;
        devicewindow::MemoryAccessor::read(offset, 1, &value, status);
        return value;
    }
    void setByte(uint64_t offset, uint8_t value)
    {
        nZQVELDS100::tStatus status;
        devicewindow::MemoryAccessor::write(&value, offset, 1, status);
    }

    std::vector<std::string> log;
    bool failReads = false;
    bool failWrites = false;
};

} // namespace windowtest

#endif
