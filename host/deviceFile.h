// One open file of the device interface "zqheronk_heron", as the user-mode client holds it: every
// method is an ioctl whose 32-byte header points at the two records in the client's memory.
#ifndef ZQ_HOST_DEVICE_FILE_H
#define ZQ_HOST_DEVICE_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects/codegen/zqheronk/heronMethodsTable.h"
#include "tokstub.h"

namespace zqclient {

// The request header as the ioctl callback copies it in.
struct Header {
    uint64_t input;
    uint64_t output;
    uint32_t inputSize;
    uint32_t outputSize;
    int32_t result;
    uint32_t padding;
};
static_assert(sizeof(Header) == 32);

// What the caller leaves in the header's result field before the call.
constexpr int32_t kUntouchedResult = 0x5A5A5A5A;

// What one ioctl gave back: the TOK code, the header's result and the output record.
struct Reply {
    int32_t tokCode = 0;
    int32_t headerResult = 0;
    std::vector<uint8_t> output;

    int32_t statusAt(int32_t offset) const
    {
        int32_t status = 0;
        std::memcpy(&status, output.data() + offset, sizeof(status));
        return status;
    }
};

inline const zqheronk::methods::MethodInfo* findMethod(uint32_t code)
{
    for (const zqheronk::methods::MethodInfo& method : zqheronk::methods::kMethodTable) {
        if (method.code == code) {
            return &method;
        }
    }
    return nullptr;
}

// One ioctl of any code on an open file, both records copied through the client's memory; the
// output is preset to 0xEE (and may be memory the client cannot write) and the header's result
// to kUntouchedResult.
inline Reply ioctlWithRecords(tokstub::Driver& driver, const tokstub::Driver::File& file,
                              uint32_t code, const void* input, uint32_t inputSize,
                              uint32_t outputSize, bool outputWritable = true)
{
    tokstub::UserMemory in(inputSize);
    tokstub::UserMemory out(outputSize, outputWritable);
    tokstub::UserMemory header(sizeof(Header));
    if (inputSize != 0) {
        std::memcpy(in.data(), input, inputSize);
    }
    if (outputSize != 0) {
        std::memset(out.data(), 0xEE, outputSize);
    }
    Header fields{in.address(), out.address(), inputSize, outputSize, kUntouchedResult, 0};
    std::memcpy(header.data(), &fields, sizeof(fields));
    Reply reply;
    reply.tokCode = driver.ioctl(file, code, header.address());
    std::memcpy(&reply.headerResult, header.data() + offsetof(Header, result),
                sizeof(reply.headerResult));
    reply.output.assign(out.data(), out.data() + outputSize);
    return reply;
}

class DeviceFile {
public:
    DeviceFile(tokstub::Driver& driver, uint64_t interfaceHandle) : driver_(driver)
    {
        opened_ = driver_.open(interfaceHandle, file_);
    }
    ~DeviceFile() { close(); }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // The open callback's TOK code.
    int32_t openCode() const { return opened_; }
    const tokstub::Driver::File& file() const { return file_; }
    void close()
    {
        if (opened_ == 0 && file_.context != nullptr) {
            driver_.close(file_);
            file_.context = nullptr;
        }
    }

    // Any code with records of any size; the output is preset to 0xEE.
    Reply raw(uint32_t code, const void* input, uint32_t inputSize, uint32_t outputSize,
              bool outputWritable = true)
    {
        return ioctlWithRecords(driver_, file_, code, input, inputSize, outputSize, outputWritable);
    }

    // A method with its typed records; tokCode, when given, receives the TOK code (0 when the
    // framing accepted the records).
    template <typename tOutput, typename tInput>
    tOutput call(uint32_t code, const tInput& input, int32_t* tokCode = nullptr)
    {
        Reply reply = raw(code, &input, sizeof(input), sizeof(tOutput));
        if (tokCode != nullptr) {
            *tokCode = reply.tokCode;
        }
        tOutput output;
        std::memcpy(&output, reply.output.data(), sizeof(output));
        return output;
    }

    // A method whose input record holds only the caller's status (0).
    template <typename tOutput> tOutput call(uint32_t code, int32_t* tokCode = nullptr)
    {
        int32_t status = 0;
        return call<tOutput>(code, status, tokCode);
    }

private:
    tokstub::Driver& driver_;
    tokstub::Driver::File file_;
    int32_t opened_ = -1;
};

} // namespace zqclient

#endif
