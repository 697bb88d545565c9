// Debug printing to the kernel debugger log, and fatal assertions.
#ifndef ZQVELD_DEBUG_H
#define ZQVELD_DEBUG_H

#include <stdint.h>

// Where a line was printed from: {file, line, line end}.
struct zqxdbg_VarLineData {
    const char* file;
    uint32_t line;
    const char* lineEnd;
};

enum : int32_t {
    kZqxdbgLevelDebug = 4096,
    kZqxdbgLevelThresholdAtLoad = 8192,
    kZqxdbgLevelError = 16384,
};

// Prints one line with its header when the threshold is not above the level.
void zqxdbg_printLevel(int32_t level, const zqxdbg_VarLineData& source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Prints without header and without level test (256-byte buffer).
void zqxdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// zqxdbg_printf when the threshold is not above the level.
void zqxdbg_printfLevel(int32_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A source record that prints its lines with the header and without level test.
class zqxdbg_VarLine {
public:
    explicit zqxdbg_VarLine(const zqxdbg_VarLineData& source) : source_(source) {}
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    zqxdbg_VarLineData source_;
};

// The same line formatted into a caller's buffer of size bytes instead, cut to fit and
// NUL-terminated at its last byte (a size of 0 writes nothing).
class zqxdbg_VarLineToBuffer {
public:
    zqxdbg_VarLineToBuffer(const zqxdbg_VarLineData& source, char* buffer, uint32_t size)
        : source_(source), buffer_(buffer), size_(size)
    {
    }
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    zqxdbg_VarLineData source_;
    char* buffer_;
    uint32_t size_;
};

int32_t zqxdbg_getThreshold();
void zqxdbg_setThreshold(int32_t threshold);

// Builds a header line into a 256-byte buffer; exposed for the printers and their tests.
void zqxdbg_buildLine(char (&buffer)[256], const zqxdbg_VarLineData& source, const char* format,
                      __builtin_va_list arguments);

// Prints the assertion line and the message whatever the threshold, then halts.
[[noreturn]] void zqxdbg_assertFailed(const char* file, uint32_t line, const char* message);
// The run time's handler for a call of a pure virtual operation.
[[noreturn]] void zqxdbg_pureVirtualCalled();
// Calls TOK's halt and never returns.
[[noreturn]] void zqxdbg_halt(const zqxdbg_VarLineData* source, const char* message);

#define ZQ_PRINT_LEVEL(level, ...)                                                                 \
    zqxdbg_printLevel((level), zqxdbg_VarLineData{__FILE_NAME__, __LINE__, "\n"}, __VA_ARGS__)

#define ZQ_ASSERT(condition, message)                                                              \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            zqxdbg_assertFailed(__FILE_NAME__, __LINE__, (message));                               \
        }                                                                                          \
    } while (0)

#endif
