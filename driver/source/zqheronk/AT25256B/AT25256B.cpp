#include "source/zqheronk/AT25256B/AT25256B.h"

#include "tok.h"
#include "zqveld/quarks/firmwareCapability.h"
#include "zqveld/quarks/time.h"

namespace zqheronk {

namespace {

using nZQVELDS100::tStatus;

constexpr const char kSourceFile[] = "zqheronk/AT25256B/AT25256B";
// Where each failure is reported; the client's diagnostics know these lines.
constexpr uint64_t kLineReadSize = 90;
constexpr uint64_t kLineReadRange = 105;
constexpr uint64_t kLineWriteRange = 147;
constexpr uint64_t kLineWriteCycle = 220;
constexpr uint64_t kLineWindow = 234;

// The SPI engine's configuration words, written in this order before each kind of access.
constexpr uint32_t kSpiConfiguration = 0x580;
constexpr uint32_t kSpiConfigurationWords = 4;
struct SpiConfiguration {
    uint32_t words[kSpiConfigurationWords];
};
// Window reads run READ (0x03).
constexpr SpiConfiguration kReadData = {{0x0F0D4A09, 0x8810C008, 0x00000000, 0x00030000}};
// Window writes run WREN (0x06), window reads RDSR (0x05).
constexpr SpiConfiguration kWriteEnable = {{0x0F0D4A09, 0x88000008, 0x00000008, 0x00050006}};
// Window writes run WRITE (0x02), window reads RDSR (0x05).
constexpr SpiConfiguration kWriteByte = {{0x0F0D4A09, 0x88000008, 0x08100008, 0x00050002}};

constexpr uint32_t kDescriptorSizeBits = 0x1F;
constexpr uint32_t kDescriptorOffsetMask = ~uint32_t{0xFF};
// Pages of fewer than 256 bytes would alias, since the page select drops the low 8 bits; pages
// of 64 KiB or more are not a window the chip can have.
constexpr uint32_t kSmallestWindowBits = 8;
constexpr uint32_t kLargestWindowBits = 15;
constexpr uint8_t kStatusWriteInProgress = 0x01;
constexpr uint32_t kWriteCycleLimitMs = 1000;

void fail(tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

// The window onto the EEPROM as the descriptor describes it.
struct Window {
    volatile uint8_t* bar;
    volatile uint8_t* base; // the window's first byte
    uint32_t size;
};

volatile uint8_t* at(volatile uint8_t* bar, uint32_t offset)
{
    return bar + offset;
}

bool openWindow(const zqkfp::MappedAddress* wholeBar, Window& window, tStatus& status)
{
    volatile uint8_t* bar =
        reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(wholeBar->kernelAddress));
    uint64_t barSize = wholeBar->size;
    uint64_t registersEnd = kSpiConfiguration + 4 * kSpiConfigurationWords;
    if (barSize < registersEnd) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, kLineWindow);
        return false;
    }
    uint32_t descriptor = nZQTOK100_memoryRead32(at(bar, nZQVELD000::tVornex::kWindowControl));
    uint32_t bits = descriptor & kDescriptorSizeBits;
    uint32_t offset = descriptor & kDescriptorOffsetMask;
    if (bits < kSmallestWindowBits || bits > kLargestWindowBits ||
        uint64_t{offset} + (uint64_t{1} << bits) > barSize) {
        fail(status, nZQVELD000::kStatusHardwareInconsistent, kLineWindow);
        return false;
    }
    window.bar = bar;
    window.base = bar + offset;
    window.size = uint32_t{1} << bits;
    return true;
}

bool inRange(uint32_t offset, uint64_t size)
{
    return offset < AT25256B::kSize && size <= AT25256B::kSize && offset + size <= AT25256B::kSize;
}

void configure(const Window& window, const SpiConfiguration& configuration)
{
    for (uint32_t i = 0; i < kSpiConfigurationWords; ++i) {
        nZQTOK100_memoryWrite32(at(window.bar, kSpiConfiguration + 4 * i), configuration.words[i]);
    }
}

void selectPage(const Window& window, uint32_t pageBase)
{
    nZQTOK100_memoryWrite32(at(window.bar, nZQVELD000::tVornex::kWindowSelect),
                            pageBase & kDescriptorOffsetMask);
}

// Polls the status byte until the write cycle is over (the configuration runs RDSR on reads).
void waitForWriteCycle(const Window& window, tStatus& status)
{
    nZQVELD000::tPollTimeout wait(kWriteCycleLimitMs, nZQVELD000::kTimeUnitMillisecond);
    wait.start();
    for (;;) {
        if ((nZQTOK100_memoryRead8(window.base) & kStatusWriteInProgress) == 0) {
            return;
        }
        if (wait.expired()) {
            fail(status, nZQVELD000::kStatusTimeout, kLineWriteCycle);
            return;
        }
        nZQTOK200_yield();
    }
}

} // namespace

void AT25256B::read(const zqkfp::MappedAddress* wholeBar, uint32_t offset, uint64_t size,
                    uint8_t* destination, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    if (size % 4 != 0) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineReadSize);
        return;
    }
    if (size == 0) {
        return;
    }
    Window window;
    if (!openWindow(wholeBar, window, status)) {
        return;
    }
    if (!inRange(offset, size)) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineReadRange);
        return;
    }
    configure(window, kReadData);
    // Page by page; a word that would cross the end of the page or of the range is read byte by
    // byte, so nothing outside the window is read and nothing past the buffer is written.
    uint32_t end = offset + static_cast<uint32_t>(size);
    uint32_t address = offset;
    uint8_t* out = destination;
    while (address < end) {
        uint32_t pageBase = address & ~(window.size - 1);
        uint32_t pageEnd = pageBase + window.size < end ? pageBase + window.size : end;
        selectPage(window, pageBase);
        while (address < pageEnd) {
            uint32_t position = address - pageBase;
            if (pageEnd - address >= 4) {
                uint32_t word = nZQTOK100_memoryRead32(window.base + position);
                for (uint32_t i = 0; i < 4; ++i) {
                    out[i] = static_cast<uint8_t>(word >> (8 * i));
                }
                out += 4;
                address += 4;
            } else {
                *out++ = nZQTOK100_memoryRead8(window.base + position);
                ++address;
            }
        }
    }
}

void AT25256B::write(const zqkfp::MappedAddress* wholeBar, uint32_t offset, uint64_t size,
                     const uint8_t* source, tStatus& status)
{
    if (status.isFatal() || size == 0) {
        return;
    }
    Window window;
    if (!openWindow(wholeBar, window, status)) {
        return;
    }
    if (!inRange(offset, size)) {
        fail(status, nZQVELD000::kStatusInvalidArgument, kLineWriteRange);
        return;
    }
    uint32_t end = offset + static_cast<uint32_t>(size);
    uint32_t address = offset;
    const uint8_t* in = source;
    while (address < end && status.isNotFatal()) {
        uint32_t pageBase = address & ~(window.size - 1);
        uint32_t pageEnd = pageBase + window.size < end ? pageBase + window.size : end;
        selectPage(window, pageBase);
        for (; address < pageEnd && status.isNotFatal(); ++address, ++in) {
            configure(window, kWriteEnable);
            nZQTOK100_memoryWrite8(window.base, 0);
            waitForWriteCycle(window, status);
            if (status.isFatal()) {
                return;
            }
            configure(window, kWriteByte);
            nZQTOK100_memoryWrite8(window.base + (address - pageBase), *in);
            waitForWriteCycle(window, status);
        }
    }
}

} // namespace zqheronk
