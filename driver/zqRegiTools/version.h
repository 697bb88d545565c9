// Version numbers of register maps, memory windows and their clients.
#ifndef ZQREGITOOLS_VERSION_H
#define ZQREGITOOLS_VERSION_H

#include <stdint.h>

namespace zqregitools {

class Version {
public:
    constexpr Version() : words_{0, 0} {}
    ~Version() {}

    uint32_t word(uint32_t index) const { return words_[index & 1]; }
    bool isNone() const { return words_[0] == 0 && words_[1] == 0; }

private:
    uint32_t words_[2];
};

// The no-version constant the registries compare against; built at load, destroyed at unload.
const Version& noVersion();

} // namespace zqregitools

#endif
