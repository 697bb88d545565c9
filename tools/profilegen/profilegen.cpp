// Writes a subsystem profile of the simulated personality as the synthetic FPGA image carries it
// (sim/fpga/fpgaImage.h, flag bit 1), for the bitstream generator to embed. The profiles are the
// simulated module's own (sim/personality/profiles.h), so the embedded images and the tests'
// images list the same tree.
//
//   profilegen NAME OUTPUT
//
// OUTPUT is written only when its bytes change, so the bitstreams are not generated again after a
// rebuild that changed nothing.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fpga/fpgaImage.h"
#include "personality/profiles.h"

namespace {

struct NamedProfile {
    const char* name;
    sim::image::Profile (*make)();
};

// The names a table of bitstreams can give its models' personalities.
const NamedProfile kProfiles[] = {
    // The tree the personality object looks for, every component present.
    {"full", [] { return sim::profiles::full(); }},
};

bool sameBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<uint8_t> old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return old == bytes;
}

} // namespace

int main(int argc, char** argv)
{
    const NamedProfile* profile = nullptr;
    for (const NamedProfile& named : kProfiles) {
        if (argc == 3 && std::strcmp(argv[1], named.name) == 0) {
            profile = &named;
        }
    }
    if (profile == nullptr) {
        std::fprintf(stderr, "usage: profilegen NAME OUTPUT (NAME:");
        for (const NamedProfile& named : kProfiles) {
            std::fprintf(stderr, " %s", named.name);
        }
        std::fprintf(stderr, ")\n");
        return 2;
    }
    std::vector<uint8_t> bytes = sim::image::profileRecords(profile->make());
    if (sameBytes(argv[2], bytes)) {
        return 0;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "profilegen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
