/*
 * Formats debug text in 256-byte stack buffers and passes it to the TOK debugger output, or to a
 * caller's buffer in the case of zqxdbg_VarLineToBuffer. Lines that carry a source position go
 * through zqxdbg_buildLine, which adds a fixed-width prefix and a line end; the plain printf forms
 * send the text as formatted. Only the two functions that take a level consult the shared
 * threshold. A failed assertion prints its position and message first and then halts without
 * returning.
 */
#include "zqveld/quarks/debug.h"

#include "tok.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/text.h"

namespace {

constexpr uint32_t kLineBufferSize = 256;
constexpr uint32_t kComponentWidth = 10;
constexpr uint32_t kFileWidth = 32;
constexpr uint32_t kLineNumberWidth = 4;

// Read by every print on any thread, so it is a relaxed atomic.
nZQVELD000::tAtomic<int32_t> gThreshold{kZqxdbgLevelThresholdAtLoad};

// Appends to a buffer and drops whatever does not fit. It writes no terminator, so limit has to
// leave room for one and the caller adds it.
struct tLineWriter {
    char* buffer;
    uint32_t used;
    uint32_t limit;

    void put(char c)
    {
        if (used < limit) {
            buffer[used++] = c;
        }
    }
    void text(const char* value)
    {
        for (; *value != '\0'; ++value) {
            put(*value);
        }
    }
    // Right-aligned in a fixed width; a longer text keeps its last characters.
    void field(const char* value, uint32_t width, char padding)
    {
        // Width 4 with '0' turns 7 into 0007, while 12345 becomes 2345, so the columns stay
        // aligned at the cost of leading characters.
        uint32_t length = static_cast<uint32_t>(nZQVELD000::textLength(value));
        for (uint32_t i = length; i < width; ++i) {
            put(padding);
        }
        text(length > width ? value + (length - width) : value);
    }
};

// Digits come out lowest first and are then reversed. The do loop gives "0" for zero, and the
// largest 32-bit value needs 10 digits plus the terminator, which fits in 12.
void formatDecimal(char (&digits)[12], uint32_t value)
{
    char reversed[12];
    uint32_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (uint32_t i = 0; i < count; ++i) {
        digits[i] = reversed[count - 1 - i];
    }
    digits[count] = '\0';
}

} // namespace

void zqxdbg_buildLine(char (&buffer)[256], const zqxdbg_VarLineData& source, const char* format,
                      __builtin_va_list arguments)
{
    const char* lineEnd = source.lineEnd != nullptr ? source.lineEnd : "";
    uint32_t endLength = static_cast<uint32_t>(nZQVELD000::textLength(lineEnd));
    // Room for the line end is set aside up front, so a long message is cut rather than its line
    // end: with "\n" the text stops at 254 and the newline takes index 254, leaving 255 for the
    // terminator.
    uint32_t limit = endLength < kLineBufferSize - 1 ? kLineBufferSize - 1 - endLength : 0;

    tLineWriter writer{buffer, 0, kLineBufferSize - 1};
    char digits[12];
    formatDecimal(digits, source.line);
    writer.put('[');
    writer.field(nZQVELD000::kComponentName, kComponentWidth, ' ');
    writer.put('|');
    writer.field(source.file != nullptr ? source.file : "", kFileWidth, ' ');
    writer.put('|');
    writer.field(digits, kLineNumberWidth, '0');
    writer.text("] ");
    buffer[writer.used] = '\0';

    uint32_t used = writer.used;
    if (used < kLineBufferSize - 1) {
        int32_t written =
            nZQTOK100_vsnPrintf(buffer + used, kLineBufferSize - used, format, arguments);
        // A negative result adds nothing, which leaves the prefix and the line end.
        if (written > 0) {
            used += static_cast<uint32_t>(written);
        }
    }
    // The formatter's result may exceed what was stored, so the index is clamped before it is used
    // to write.
    if (used > limit) {
        used = limit;
    }
    buffer[used] = '\0';
    for (uint32_t i = 0; i < endLength && used < kLineBufferSize - 1; ++i) {
        buffer[used++] = lineEnd[i];
    }
    buffer[used] = '\0';
}

void zqxdbg_printLevel(int32_t level, const zqxdbg_VarLineData& source, const char* format, ...)
{
    // A message passes when its level is at or above the threshold: threshold 2 drops level 1 and
    // prints level 2. Testing first spares dropped messages the formatting.
    if (gThreshold.loadRelaxed() > level) {
        return;
    }
    char buffer[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    zqxdbg_buildLine(buffer, source, format, arguments);
    va_end(arguments);
    nZQTOK100_printToDebugger(buffer);
}

void zqxdbg_printf(const char* format, ...)
{
    char buffer[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    int32_t written = nZQTOK100_vsnPrintf(buffer, kLineBufferSize, format, arguments);
    va_end(arguments);
    // After a formatting error the buffer content is not relied on; an empty string is printed
    // instead.
    if (written < 0) {
        buffer[0] = '\0';
    }
    buffer[kLineBufferSize - 1] = '\0';
    nZQTOK100_printToDebugger(buffer);
}

void zqxdbg_printfLevel(int32_t level, const char* format, ...)
{
    if (gThreshold.loadRelaxed() > level) {
        return;
    }
    char buffer[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    int32_t written = nZQTOK100_vsnPrintf(buffer, kLineBufferSize, format, arguments);
    va_end(arguments);
    if (written < 0) {
        buffer[0] = '\0';
    }
    buffer[kLineBufferSize - 1] = '\0';
    nZQTOK100_printToDebugger(buffer);
}

void zqxdbg_VarLine::print(const char* format, ...)
{
    char buffer[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    zqxdbg_buildLine(buffer, source_, format, arguments);
    va_end(arguments);
    nZQTOK100_printToDebugger(buffer);
}

void zqxdbg_VarLineToBuffer::print(const char* format, ...)
{
    if (buffer_ == nullptr || size_ == 0) {
        return;
    }
    char line[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    zqxdbg_buildLine(line, source_, format, arguments);
    va_end(arguments);
    uint32_t length = static_cast<uint32_t>(nZQVELD000::textLength(line));
    // Truncates to the caller's size and keeps one byte for the terminator: size_ 8 takes at most
    // 7 characters. The early return for size 0 keeps size_ - 1 from wrapping around.
    uint32_t count = length < size_ - 1 ? length : size_ - 1;
    nZQTOK180_memCpy(buffer_, line, count);
    buffer_[count] = '\0';
}

int32_t zqxdbg_getThreshold()
{
    return gThreshold.loadRelaxed();
}

void zqxdbg_setThreshold(int32_t threshold)
{
    gThreshold.storeRelaxed(threshold);
}

void zqxdbg_halt(const zqxdbg_VarLineData* source, const char* message)
{
    nZQTOK250_halt(nZQVELD000::kComponentName,
                   source != nullptr && source->file != nullptr ? source->file : "zqxdbg",
                   source != nullptr && source->line != 0 ? source->line : 341,
                   message != nullptr ? message : "halt");
    // Callers rely on this function not returning. The volatile asm gives the endless loop a side
    // effect, so the compiler may not remove it.
    for (;;) {
        __asm__ volatile("");
    }
}

void zqxdbg_assertFailed(const char* file, uint32_t line, const char* message)
{
    zqxdbg_printf("[%s|%s|%d] !!ASSERT!!\n", nZQVELD000::kComponentName, file,
                  static_cast<int32_t>(line));
    // Passed as an argument, not as the format, so a percent sign in the message is printed as it
    // is.
    zqxdbg_printf("%s", message);
    zqxdbg_VarLineData source{file, line, "\n"};
    zqxdbg_halt(&source, "ASSERT");
}

void zqxdbg_pureVirtualCalled()
{
    zqxdbg_assertFailed(__FILE_NAME__, __LINE__,
                        "BUG: A call to a pure virtual function was made!\n");
}
