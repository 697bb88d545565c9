// The trace stream built at load; nothing in the system writes to it, but it lives from the
// static constructors to unload with its console destination.
#ifndef ZQVELD_TRACE_H
#define ZQVELD_TRACE_H

#include <stdint.h>

namespace nZQVELD000 {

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
    // Buffers text and hands each complete line (or a full buffer) to the destination.
    void write(const char* text);
    void flush();

    uint32_t options() const { return options_; }
    uint32_t countLimit() const { return countLimit_; }

private:
    uint32_t options_;
    uint32_t countLimit_;
    uint32_t length_;
    char line_[kMaxTraceLine + 1];
    tTraceDestination* destination_;
};

tTrace& globalTrace();
tConsoleTraceDestination& consoleTraceDestination();

} // namespace nZQVELD000

#endif
