// TOK and the user-mode client around the product object: the object loaded through its entry,
// simulated modules plugged in through the add callback, files opened on the registered
// interface and methods called through the ioctl callback with records in user memory.
#ifndef ZQ_TESTS_DEVICE_DEVICE_CLIENT_H
#define ZQ_TESTS_DEVICE_DEVICE_CLIENT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deviceFile.h"
#include "module.h"
#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "tokstub.h"

namespace devicetest {

// What a method answered: the ioctl's TOK code and the status field of its output record.
struct MethodReply {
    int32_t tokCode = 0;
    int32_t status = 0;
    std::vector<uint8_t> output;
};

inline const zqheronk::methods::MethodInfo& method(const std::string& name)
{
    for (const auto& row : zqheronk::methods::kMethodTable) {
        if (name == row.name) {
            return row;
        }
    }
    ADD_FAILURE() << "no method " << name;
    return zqheronk::methods::kMethodTable[0];
}

class DeviceClient {
public:
    tokstub::Driver& driver() { return driver_; }

    // The interface TOK registered last (the device just added).
    static uint64_t lastInterfaceHandle()
    {
        auto interfaces = tokstub::deviceInterfaces();
        return interfaces.empty() ? 0 : interfaces.back().handle;
    }

    int32_t open(uint64_t interfaceHandle, tokstub::Driver::File& file)
    {
        return driver_.open(interfaceHandle, file);
    }

    // The method with its exact record sizes, the caller's status in its input record and
    // input bytes after it given by the caller (placed from offset 0, status written over them).
    MethodReply call(const tokstub::Driver::File& file, const std::string& name, int32_t status = 0,
                     const std::vector<uint8_t>& input = {})
    {
        const auto& row = method(name);
        std::vector<uint8_t> record(row.inputSize, 0);
        if (!input.empty() && row.inputSize != 0) {
            std::memcpy(record.data(), input.data(), std::min<size_t>(input.size(), row.inputSize));
        }
        if (row.inputStatusOffset >= 0) {
            std::memcpy(record.data() + row.inputStatusOffset, &status, sizeof(status));
        }
        zqclient::Reply reply = zqclient::ioctlWithRecords(driver_, file, row.code, record.data(),
                                                           row.inputSize, row.outputSize);
        MethodReply answered;
        answered.tokCode = reply.tokCode;
        answered.output = reply.output;
        if (row.outputStatusOffset >= 0) {
            answered.status = reply.statusAt(row.outputStatusOffset);
        }
        return answered;
    }

private:
    tokstub::Driver driver_;
};

} // namespace devicetest

#endif
