// A register accessor for tests: a register file that records every access and fails the
// accesses it is told to.
#ifndef ZQ_TEST_RECORDINGACCESSOR_H
#define ZQ_TEST_RECORDINGACCESSOR_H

#include <cstdint>
#include <map>
#include <vector>

#include "heronRegMaps/mechanism/registerAccessor.h"

namespace regmapTest {

struct RecordedAccess {
    bool write;
    unsigned width; // bits
    uint32_t offset;
    uint64_t value; // written, or read (0 when the read failed)
    bool failed;

    bool operator==(const RecordedAccess& other) const
    {
        return write == other.write && width == other.width && offset == other.offset &&
               value == other.value && failed == other.failed;
    }
};

class RecordingAccessor final : public bex::tRegisterAccessor {
public:
    // Register contents as the hardware holds them.
    std::map<uint32_t, uint64_t> registers;
    std::vector<RecordedAccess> log;

    // Every access at the offset fails with the code (until cleared).
    void failAt(uint32_t offset, int64_t code) { failures_[offset] = code; }
    void clearFailures() { failures_.clear(); }
    // The next access, wherever it goes, fails with the code.
    void failNext(int64_t code) { nextFailure_ = code; }

    std::vector<uint32_t> writtenOffsets() const
    {
        std::vector<uint32_t> offsets;
        for (const auto& access : log) {
            if (access.write && !access.failed) {
                offsets.push_back(access.offset);
            }
        }
        return offsets;
    }

    uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status) override
    {
        return static_cast<uint32_t>(access(false, 32, offset, 0, status));
    }
    void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status) override
    {
        access(true, 32, offset, value, status);
    }
    uint64_t read64(uint32_t offset, nZQVELDS100::tStatus& status) override
    {
        return access(false, 64, offset, 0, status);
    }
    void write64(uint32_t offset, uint64_t value, nZQVELDS100::tStatus& status) override
    {
        access(true, 64, offset, value, status);
    }

private:
    uint64_t access(bool write, unsigned width, uint32_t offset, uint64_t value,
                    nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return 0;
        }
        int64_t code = nextFailure_;
        nextFailure_ = 0;
        auto failure = failures_.find(offset);
        if (code == 0 && failure != failures_.end()) {
            code = failure->second;
        }
        if (code != 0) {
            log.push_back({write, width, offset, 0, true});
            status.setCode(code, "test", "recordingAccessor", 0);
            return 0;
        }
        uint64_t widthMask = width == 64 ? ~0ull : 0xFFFFFFFFull;
        if (write) {
            registers[offset] = value & widthMask;
        } else {
            value = registers[offset] & widthMask;
        }
        log.push_back({write, width, offset, value, false});
        return value;
    }

    std::map<uint32_t, int64_t> failures_;
    int64_t nextFailure_ = 0;
};

} // namespace regmapTest

#endif
