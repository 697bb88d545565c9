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
    // The ioctl argument: both records and their sizes, and the result the driver writes.
    struct Header {
        uint64_t input;
        uint64_t output;
        uint32_t inputSize;
        uint32_t outputSize;
        int32_t result;
        uint32_t padding;
    };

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
        tokstub::UserMemory in(row.inputSize == 0 ? 1 : row.inputSize);
        tokstub::UserMemory out(row.outputSize == 0 ? 1 : row.outputSize);
        if (!input.empty()) {
            std::memcpy(in.data(), input.data(), std::min<size_t>(input.size(), row.inputSize));
        }
        if (row.inputStatusOffset >= 0) {
            std::memcpy(in.data() + row.inputStatusOffset, &status, sizeof(status));
        }
        tokstub::UserMemory header(sizeof(Header));
        Header fields{in.address(), out.address(), row.inputSize, row.outputSize, 0, 0};
        std::memcpy(header.data(), &fields, sizeof(fields));
        MethodReply reply;
        reply.tokCode = driver_.ioctl(file, row.code, header.address());
        reply.output.assign(out.data(), out.data() + row.outputSize);
        if (row.outputStatusOffset >= 0) {
            std::memcpy(&reply.status, out.data() + row.outputStatusOffset, sizeof(int32_t));
        }
        return reply;
    }

private:
    tokstub::Driver driver_;
};

} // namespace devicetest

#endif
