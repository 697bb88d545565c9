// An FPGA image in the calling process's pages, locked the way the configure and download methods
// lock a bitfile: from the page that holds its first byte, with the offset within that page.
#ifndef ZQ_TESTS_KIT_USERBITFILE_H
#define ZQ_TESTS_KIT_USERBITFILE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "tok.h"
#include "tokstub.h"

class UserBitfile {
public:
    static constexpr uint64_t kPage = 4096;

    UserBitfile(const std::vector<uint8_t>& image, uint64_t offsetInPage = 0x234)
        : memory_(image.size() + offsetInPage + 2 * kPage)
    {
        uint64_t first = (memory_.address() + kPage - 1) / kPage * kPage;
        address_ = first + offsetInPage;
        std::memcpy(memory_.data() + (address_ - memory_.address()), image.data(), image.size());
        uint64_t pages = (image.size() + offsetInPage + kPage - 1) / kPage;
        descriptor_ = {image.size(), offsetInPage,
                       nZQTOK220_tPageList_createFromUser(first, pages, 8)};
    }
    ~UserBitfile()
    {
        if (descriptor_.pageList != nullptr) {
            nZQTOK220_tPageList_destroy(descriptor_.pageList);
        }
    }
    UserBitfile(const UserBitfile&) = delete;
    UserBitfile& operator=(const UserBitfile&) = delete;

    const zqkfp::BitfileDescriptor& descriptor() const { return descriptor_; }
    uint64_t address() const { return address_; }
    uint32_t size() const { return static_cast<uint32_t>(descriptor_.size); }

private:
    tokstub::UserMemory memory_;
    uint64_t address_ = 0;
    zqkfp::BitfileDescriptor descriptor_{};
};

#endif
