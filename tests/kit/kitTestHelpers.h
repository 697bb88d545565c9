// Helpers shared by the kit's fixtures.
#ifndef ZQ_KIT_TEST_HELPERS_H
#define ZQ_KIT_TEST_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "fpga/fpgaImage.h"
#include "tokstub.h"

namespace kittest {

// Debug lines that carry a message, without their header.
inline std::vector<std::string> debugMessages()
{
    std::vector<std::string> result;
    for (const std::string& line : tokstub::debugLines()) {
        auto at = line.find("] ");
        std::string text = at == std::string::npos ? line : line.substr(at + 2);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        result.push_back(text);
    }
    return result;
}

// The synthetic personality the tests use: control 0x10, reset 0x14, signature 0x20.
inline sim::image::Personality testPersonality(uint32_t id, uint32_t s0, uint32_t s1, uint32_t s2,
                                               uint32_t s3)
{
    sim::image::Personality p;
    p.id = id;
    p.signature[0] = s0;
    p.signature[1] = s1;
    p.signature[2] = s2;
    p.signature[3] = s3;
    p.signatureOffset = 0x20;
    p.resetOffset = 0x14;
    p.controlOffset = 0x10;
    return p;
}

} // namespace kittest

#endif
