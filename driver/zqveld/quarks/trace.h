// The trace stream built at load, with its console destination; it lives from the static
// constructors to unload. Nothing in the system writes to it yet.
#ifndef ZQVELD_TRACE_H
#define ZQVELD_TRACE_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tMutex;

class tTraceDestination {
public:
    constexpr tTraceDestination() = default;
    virtual ~tTraceDestination() {}
    virtual void printLine(const char* line) = 0;
    virtual const char* outputFunctionName() const = 0;
    virtual const char* describe() const = 0;
};

class tConsoleTraceDestination : public tTraceDestination {
public:
    constexpr tConsoleTraceDestination() = default;
    ~tConsoleTraceDestination() override {}
    void printLine(const char* line) override;
    const char* outputFunctionName() const override { return "zqxdbg_printf"; }
    const char* describe() const override { return " --destination veld"; }
};

class tTrace {
public:
    static constexpr uint32_t kMaxTraceLine = 253;
    static constexpr uint32_t kDefaultCountLimit = 50;

    tTrace();
    ~tTrace();

    void setDestination(tTraceDestination* destination);
    tTraceDestination* destination() const { return destination_; }
    // Writes "Switching trace destination to " with the new destination's output function and
    // description as a line of the old one, then switches.
    void switchDestination(tTraceDestination* destination);

    // The writers. Each buffers its text and hands every complete line (or a full buffer) to the
    // destination; with the mutex created, each writer runs under it.
    tTrace& operator<<(const char* text);
    tTrace& operator<<(const wchar_t* text); // L"...", characters above 0x7E as '?'
    tTrace& operator<<(bool value);          // true(1), false(0)
    tTrace& operator<<(int64_t value);
    tTrace& operator<<(uint64_t value);
    tTrace& operator<<(int32_t value) { return *this << static_cast<int64_t>(value); }
    tTrace& operator<<(uint32_t value) { return *this << static_cast<uint64_t>(value); }
    tTrace& operator<<(const void* pointer);                // this=0x...
    tTrace& operator<<(const nZQVELDS100::tStatus& status); // tStatus code=..., then its dump
    // One formatted text; longer than kMaxTraceLine it is replaced by a notice.
    tTrace& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flush();

    // "ASSERTION FAILED: text", "ASSERTION WARNING: text", "ASSERTION FAILED (kind): text".
    void assertionFailed(const char* text);
    void assertionWarning(const char* text);
    void assertionFailed(const char* kind, const char* text);
    // Halts with "VELD debug break" unless the kind is "warning".
    void debugBreak(const char* kind);

    // The optional mutex: -52000 when TOK has none; a second call keeps the first.
    void createMutex(nZQVELDS100::tStatus& status);
    bool hasMutex() const { return mutex_ != nullptr; }

    uint32_t options() const { return options_; }
    uint32_t countLimit() const { return countLimit_; }

private:
    class tGuard;
    void append(const char* text);

    uint32_t options_;
    uint32_t countLimit_;
    uint32_t length_;
    char line_[kMaxTraceLine + 1];
    tTraceDestination* destination_;
    tMutex* mutex_;
};

tTrace& globalTrace();
tConsoleTraceDestination& consoleTraceDestination();

} // namespace nZQVELD000

#endif
