#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

struct DebugState {
    std::mutex lock;
    std::vector<std::string> lines;
    bool echo = false;
};

DebugState& debug()
{
    static DebugState state;
    return state;
}

} // namespace

std::vector<std::string> debugLines()
{
    std::lock_guard<std::mutex> guard(debug().lock);
    return debug().lines;
}

void clearDebugLines()
{
    std::lock_guard<std::mutex> guard(debug().lock);
    debug().lines.clear();
}

void setDebugEcho(bool echo)
{
    std::lock_guard<std::mutex> guard(debug().lock);
    debug().echo = echo;
}

namespace detail {

void resetDebug()
{
    std::lock_guard<std::mutex> guard(debug().lock);
    debug().lines.clear();
    // The variable's presence alone turns echo on; its value is not looked at.
    debug().echo = std::getenv("ZQ_DEBUG_ECHO") != nullptr;
}

const ResetRegistration kResetDebug(&resetDebug);

// Does not return: callers such as pageListOf use the handle right after their check without
// another test.
void misuse(const std::string& message)
{
    std::fprintf(stderr, "TOK stand-in: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace detail

} // namespace tokstub

extern "C" {

void nZQTOK100_printToDebugger(const char* text)
{
    auto& state = tokstub::debug();
    std::lock_guard<std::mutex> guard(state.lock);
    state.lines.emplace_back(text != nullptr ? text : "");
    if (state.echo) {
        std::fputs(text != nullptr ? text : "", stderr);
    }
}

int32_t nZQTOK100_vsnPrintf(char* buffer, uint64_t size, const char* format, va_list arguments)
{
    return std::vsnprintf(buffer, size, format, arguments);
}

void nZQTOK250_halt(const char* component, const char* file, uint32_t line, const char* message)
{
    std::fprintf(stderr, "TOK halt: [%s|%s|%u] %s\n", component, file, line, message);
    std::fflush(stderr);
    std::abort();
}

} // extern "C"
