// What the client keeps in its own memory for the methods that point to it: names, record
// arrays; and the hardware reservation that the reservation tests take.
#ifndef ZQ_TESTS_METHODS_CLIENT_MEMORY_H
#define ZQ_TESTS_METHODS_CLIENT_MEMORY_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deviceMethodsFixture.h"

namespace methodtest {

// Names in the client's memory, each {address, length without its NUL}, kept while the owner
// lives.
class UserTexts {
public:
    std::pair<uint64_t, uint64_t> put(const std::string& text)
    {
        texts_.push_back(std::make_unique<tokstub::UserMemory>(text.size() + 1));
        std::memcpy(texts_.back()->data(), text.c_str(), text.size());
        return {texts_.back()->address(), text.size()};
    }

private:
    std::vector<std::unique_ptr<tokstub::UserMemory>> texts_;
};

// An array of count records in the client's memory, with one byte beyond.
template <typename tRecord> struct UserRecords {
    explicit UserRecords(size_t count) : memory(count * sizeof(tRecord) + 1) {}
    tRecord at(size_t index)
    {
        tRecord record;
        std::memcpy(&record, memory.data() + index * sizeof(tRecord), sizeof(record));
        return record;
    }
    void put(const std::vector<tRecord>& records)
    {
        std::memcpy(memory.data(), records.data(), records.size() * sizeof(tRecord));
    }
    uint64_t address() const { return memory.address(); }
    tokstub::UserMemory memory;
};

inline int32_t reserveHardware(Session& session)
{
    return call<methods::reserveHardwareAndAcquisition_Output>(
               session, methods::kCode_reserveHardwareAndAcquisition)
        .status;
}

} // namespace methodtest

#endif
