// The functions TOK offers the driver: a text block TOK reads at the start of the object's writable
// data (the object links this source first, and the table is its only data). No code refers to
// it.
namespace zqheronk {

namespace {

__attribute__((used, section(".data"))) char gIdentityTable[] =
    "nZQTOK200_beginPCIIDTable\n"
    "0x1E5C 0xB2D7 0x1E5C 0x6C42 none none\n"
    "0x1E5C 0xB2D7 0x1E5C 0x6C41 none none\n"
    "0x1E5C 0xB2D7 0x1E5C 0x6CD9 none none\n"
    "nZQTOK200_endPCIIDTable\n";
static_assert(sizeof(gIdentityTable) == 165, "the identity table is 165 bytes with its NUL");

} // namespace

} // namespace zqheronk
