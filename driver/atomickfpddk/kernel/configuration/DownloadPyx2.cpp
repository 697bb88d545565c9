/*
 * Streams a configuration image into the FPGA through registers in the bridge window and follows
 * its progress in a status register. A download switches I/O port 2 off if an image is loaded,
 * announces the length, starts programming, waits for ready, sends the bit-reversed data, waits
 * for done or failed, and switches port 2 on again only if nothing failed. A null image stops
 * after clearing the FPGA. The page-list entry maps the bitfile's pages into kernel memory and
 * feeds the same path. Errors collect in the caller's status.
 */
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"

#include "atomickfpddk/kernel/shared/HardwareWait.h"
#include "tok.h"
#include "zqveld/quarks/debug.h"

namespace zqkfp {

using nZQVELDS100::tSourcePlace;
using nZQVELDS100::tStatus;

namespace {

constexpr const char kSource[] = "kernel/configuration/DownloadPyx2";
constexpr tSourcePlace kNotUnprogrammed{kSource, 98};
constexpr tSourcePlace kNotReadyToProgram{kSource, 125};
constexpr tSourcePlace kNoProgrammingStatus{kSource, 159};
constexpr tSourcePlace kProgrammingFailed{kSource, 165};
constexpr tSourcePlace kPagesNotMapped{"memory", 1224};

struct tBitReversalTable {
    uint8_t value[256];
};

// Evaluated at compile time, so the table costs no set-up at run time. Bit n moves to bit 7 - n:
// 0x01 becomes 0x80 and 0x06 becomes 0x60.
constexpr tBitReversalTable makeBitReversalTable()
{
    tBitReversalTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            reversed |= ((i >> bit) & 1u) << (7 - bit);
        }
        table.value[i] = static_cast<uint8_t>(reversed);
    }
    return table;
}

constexpr tBitReversalTable kBitReversal = makeBitReversalTable();

// One block is 256 bytes and lives on the kernel stack in download(), so raising this raises the
// stack use.
constexpr uint32_t kDownloadBlockWords = 64;

// The bits of every byte reversed, eight bytes at a time.
uint64_t reverseBitsInBytes(uint64_t x)
{
    // Swaps neighbouring bits, then pairs, then nibbles. The masks keep bits from crossing into
    // another byte: 0x01 goes to 0x02, 0x08 and then 0x80 in its own place.
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// words little-endian words of the image into out, the bits of each byte reversed (the order
// the configuration engine takes them in).
void reverseBitsOfEachByte(const uint8_t* image, uint32_t* out, uint32_t words)
{
    uint32_t i = 0;
    for (; i + 2 <= words; i += 2) {
        uint64_t pair;
        // Copied with memcpy because the image may start at any byte offset in a page, so it need
        // not be aligned for 64-bit loads.
        __builtin_memcpy(&pair, image + 4 * i, sizeof pair);
        pair = reverseBitsInBytes(pair);
        __builtin_memcpy(out + i, &pair, sizeof pair);
    }
    // An odd count leaves one word: 5 words are two pairs and this one. Its upper half is zero in
    // the 64-bit value and is dropped by the cast.
    if (i < words) {
        uint32_t word;
        __builtin_memcpy(&word, image + 4 * i, sizeof word);
        out[i] = static_cast<uint32_t>(reverseBitsInBytes(word));
    }
}

void reportHardwareFault(tStatus& status, const char* what, const tSourcePlace& place)
{
    if (status.isNotFatal()) {
        ZQ_PRINT_LEVEL(kZqxdbgLevelError, "Error %d (StatusCode::HardwareFault): %s",
                       static_cast<int32_t>(kStatusHardwareFault), what);
    }
    ZQ_SET_CODE_AT(status, kStatusHardwareFault, place);
}

} // namespace

DownloadPyx2::DownloadPyx2(IoAccessorMappedLittleEndian& bridge, ConfigurationPyx2& configuration)
    : bridge_(bridge), configuration_(configuration)
{
}

DownloadPyx2::~DownloadPyx2() = default;

uint8_t DownloadPyx2::reverseBits(uint8_t value)
{
    return kBitReversal.value[value];
}

bool DownloadPyx2::isFpgaProgrammed(tStatus& status)
{
    // Bits 8 to 10 of the select register choose which flag to test: a value of 0x300 gives index
    // 3, so bit 3 of the flags decides.
    uint32_t index = (bridge_.read32(kRegProgrammedSelect, status) >> 8) & 7u;
    uint32_t flags = bridge_.read32(kRegProgrammedFlags, status);
    // False can also mean that a register read failed; the status tells the two apart.
    return status.isNotFatal() && ((flags >> index) & 1u) != 0;
}

uint32_t DownloadPyx2::waitForProgramStatus(uint32_t mask, tStatus& status)
{
    nZQVELD000::tPollTimeout wait = startHardwareWait(kHandshakeLimitMs);
    uint32_t value = bridge_.read32(kRegProgramStatus, status);
    while ((value & mask) == 0 && status.isNotFatal() && !wait.expired()) {
        nZQTOK200_yield();
        value = bridge_.read32(kRegProgramStatus, status);
    }
    // The time can run out while this thread has yielded, so a last read picks up a bit set in
    // between.
    if ((value & mask) == 0 && status.isNotFatal()) {
        value = bridge_.read32(kRegProgramStatus, status);
    }
    return value;
}

void DownloadPyx2::clear(tStatus& status)
{
    bridge_.write32(kRegProgramControl, 1, status);
    nZQVELD000::tPollTimeout wait = startHardwareWait(kHandshakeLimitMs);
    while (status.isNotFatal() && isFpgaProgrammed(status) && !wait.expired()) {
        nZQTOK200_yield();
    }
    // With a fatal status isFpgaProgrammed() returns false, so an access failure is not reported
    // as a timeout as well.
    if (isFpgaProgrammed(status)) {
        nZQTOK200_yield();
        reportHardwareFault(status, "timed out waiting for FPGA to not be programmed",
                            kNotUnprogrammed);
    }
}

void DownloadPyx2::download(const uint8_t* image, uint32_t size, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Port 2 goes off before the image behind it is replaced; with no image loaded this step is
    // skipped.
    if (isFpgaProgrammed(status)) {
        configuration_.disableIoPort2(status);
    }
    if (image == nullptr) {
        // Port 2 stays disabled: nothing is configured behind it.
        clear(status);
        return;
    }

    // The length is given before programming is started by the control write.
    bridge_.write32(kRegImageLength, size, status);
    bridge_.write32(kRegProgramControl, 1, status);
    if ((waitForProgramStatus(kStatusReady, status) & kStatusReady) == 0) {
        nZQTOK200_yield();
        reportHardwareFault(status, "timed out waiting for the FPGA to be ready to program",
                            kNotReadyToProgram);
    }

    // One write per word and no status poll in between: the controller takes data as fast as
    // it comes. The words go in blocks to the one data register, the window's bounds checked
    // once a block; it drops the writes once the status holds an error.
    uint32_t words = size / 4;
    // A size of 1030 gives 257 words: four blocks of 64, one block of 1, and 2 bytes left for the
    // loop after this one.
    const uint8_t* byte = image;
    uint32_t block[kDownloadBlockWords];
    while (words != 0 && status.isNotFatal()) {
        uint32_t count = words < kDownloadBlockWords ? words : kDownloadBlockWords;
        reverseBitsOfEachByte(byte, block, count);
        bridge_.writeBlock(kRegImageData, block, count * 4, 4, 0, status);
        byte += count * 4;
        words -= count;
    }
    // The last 0 to 3 bytes go to the same data register as single-byte writes, so nothing is read
    // past the end of the image.
    for (uint32_t i = 0; i < size % 4; ++i, ++byte) {
        bridge_.write8(kRegImageData, kBitReversal.value[*byte], status);
    }

    // Waiting for either bit ends the wait at once on a failure instead of letting the time run
    // out.
    uint32_t programStatus = waitForProgramStatus(kStatusDone | kStatusFailed, status);
    if ((programStatus & (kStatusDone | kStatusFailed)) == 0) {
        nZQTOK200_yield();
        reportHardwareFault(status, "fpga programming status bit not set", kNoProgrammingStatus);
    }
    // Tested on its own, so a failure counts even if the done bit is set too.
    if ((programStatus & kStatusFailed) != 0) {
        reportHardwareFault(status, "fpga programming failed", kProgrammingFailed);
    }
    if (status.isNotFatal()) {
        configuration_.enableIoPort2(status);
    }
}

void DownloadPyx2::downloadFromPageList(const BitfileDescriptor& bitfile, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // The image length register and the download take 32 bits.
    uint64_t pageSize = nZQTOK100_getPageSize();
    // The page size is a divisor below, so zero has to be turned away here.
    if (pageSize == 0 || bitfile.size > 0xFFFFFFFFu) {
        ZQ_SET_CODE(status, nZQVELD000::kStatusInvalidArgument);
        return;
    }
    // The image may start inside a page. With 4096-byte pages, offset 5000 and size 8000, it
    // starts 904 bytes into page 1 and needs (8000 + 4095 + 904) / 4096 = 3 pages.
    uint64_t within = bitfile.offset % pageSize;
    uint64_t pages = (bitfile.size + pageSize - 1 + within) / pageSize;
    void* kernel =
        bitfile.pageList == nullptr
            ? nullptr
            : nZQTOK220_tPageList_mapToKernel(bitfile.pageList, bitfile.offset / pageSize, pages);
    // A missing page list ends here just like a failed mapping. The pointer passed on is therefore
    // not null, so this path cannot trigger the clearing of the FPGA.
    if (kernel == nullptr) {
        ZQ_SET_CODE_AT(status, nZQVELD000::kStatusMemoryFull, kPagesNotMapped);
        return;
    }
    download(static_cast<const uint8_t*>(kernel) + within, static_cast<uint32_t>(bitfile.size),
             status);
    // download() reports only through the status, so the mapping is released whether it succeeded
    // or not.
    nZQTOK220_tPageList_unmapFromKernel(bitfile.pageList, kernel);
}

} // namespace zqkfp
