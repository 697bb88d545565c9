/*
 * Collects trace text in a line buffer and hands it to a destination one line at a time. The
 * streaming operators and printf format into local buffers where needed, then take the guard and
 * pass the text to append, which flushes on a newline or a full line. Neither append nor flush
 * locks, so a caller that needs exclusion must hold the guard already. One global instance exists
 * from static construction on and runs without a mutex until createMutex succeeds.
 */
#include "zqveld/quarks/trace.h"

#include "tok.h"
#include "zqveld/quarks/debug.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/mutex.h"

namespace nZQVELD000 {

namespace {
// Its destructor is registered by this file's static constructor; see the object's build.
tTrace gTrace;
} // namespace

tTrace& globalTrace()
{
    return gTrace;
}

// Holds the trace's mutex when it has one.
class tTrace::tGuard {
public:
    // The pointer is taken once, so release goes to the mutex that was acquired, or to none, even
    // if the trace gains a mutex in between.
    explicit tGuard(tMutex* mutex) : mutex_(mutex)
    {
        if (mutex_ != nullptr) {
            mutex_->acquire();
        }
    }
    ~tGuard()
    {
        if (mutex_ != nullptr) {
            mutex_->release();
        }
    }
    tGuard(const tGuard&) = delete;
    tGuard& operator=(const tGuard&) = delete;

private:
    tMutex* mutex_;
};

namespace {

constexpr const char* kOverlong = "!!Formatted string exceeds kMaxTraceLine characters!!";

// Formats into a buffer of kMaxTraceLine + 1 bytes; false when the text did not fit.
bool format(char (&buffer)[tTrace::kMaxTraceLine + 1], const char* text, ...)
{
    __builtin_va_list arguments;
    __builtin_va_start(arguments, text);
    int32_t length = nZQTOK100_vsnPrintf(buffer, sizeof(buffer), text, arguments);
    __builtin_va_end(arguments);
    return length >= 0 && static_cast<uint32_t>(length) <= tTrace::kMaxTraceLine;
}

// A null first text equals nothing, while the second must not be null. The texts match only if the
// loop reaches the NUL of both at the same place.
bool sameText(const char* a, const char* b)
{
    if (a == nullptr) {
        return false;
    }
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') {
            return true;
        }
    }
    return false;
}

} // namespace

tTrace::tTrace()
    : options_(0), countLimit_(kDefaultCountLimit), length_(0), line_{},
      destination_(&consoleTraceDestination()), mutex_(nullptr)
{
}

tTrace::~tTrace()
{
    // The flush has to come first, while the destination is still set, or a last unfinished line
    // would be lost.
    flush();
    destination_ = nullptr;
    delete mutex_;
    mutex_ = nullptr;
}

// Does nothing when a mutex exists already, so repeated calls are harmless to its holders.
void tTrace::createMutex(nZQVELDS100::tStatus& status)
{
    if (status.isFatal() || mutex_ != nullptr) {
        return;
    }
    auto* mutex = new (status, 1) tMutex(status);
    // A failed allocation gives null, but a failed constructor leaves an object with a fatal
    // status, which must be freed here. The member is set only afterwards, so guards do not see a
    // half-built mutex.
    if (mutex != nullptr && status.isFatal()) {
        delete mutex;
        mutex = nullptr;
    }
    mutex_ = mutex;
}

void tTrace::setDestination(tTraceDestination* destination)
{
    tGuard guard(mutex_);
    // Text still buffered belongs to the old destination and must leave before the pointer
    // changes.
    flush();
    destination_ = destination;
}

void tTrace::switchDestination(tTraceDestination* destination)
{
    tGuard guard(mutex_);
    // The announcement goes to the old destination, as the pointer changes only after the flush. A
    // null destination is announced without a name.
    append("Switching trace destination to ");
    if (destination != nullptr) {
        append(destination->outputFunctionName());
        append(destination->describe());
    }
    append("\n");
    flush();
    destination_ = destination;
}

void tTrace::append(const char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        line_[length_++] = *text;
        // The length is tested after each character, so it stops at kMaxTraceLine and leaves index
        // kMaxTraceLine for flush's NUL. Longer text is split over several lines; text without a
        // newline waits for later output.
        if (*text == '\n' || length_ == kMaxTraceLine) {
            flush();
        }
    }
}

tTrace& tTrace::operator<<(const char* text)
{
    tGuard guard(mutex_);
    append(text);
    return *this;
}

tTrace& tTrace::operator<<(const wchar_t* text)
{
    tGuard guard(mutex_);
    append("L\"");
    for (; text != nullptr && *text != 0; ++text) {
        // Characters outside printable ASCII become a question mark, and the zero makes each one a
        // text that append can take. A null text yields just L"".
        char narrow[2] = {*text >= 0x20 && *text <= 0x7E ? static_cast<char>(*text) : '?', 0};
        append(narrow);
    }
    append("\"");
    return *this;
}

tTrace& tTrace::operator<<(bool value)
{
    tGuard guard(mutex_);
    append(value ? "true(1)" : "false(0)");
    return *this;
}

tTrace& tTrace::operator<<(int64_t value)
{
    char buffer[kMaxTraceLine + 1];
    format(buffer, "%ld", static_cast<long>(value));
    tGuard guard(mutex_);
    append(buffer);
    return *this;
}

tTrace& tTrace::operator<<(uint64_t value)
{
    char buffer[kMaxTraceLine + 1];
    format(buffer, "%lu", static_cast<unsigned long>(value));
    tGuard guard(mutex_);
    append(buffer);
    return *this;
}

tTrace& tTrace::operator<<(const void* pointer)
{
    char buffer[kMaxTraceLine + 1];
    format(buffer, "this=0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
    tGuard guard(mutex_);
    append(buffer);
    return *this;
}

tTrace& tTrace::operator<<(const nZQVELDS100::tStatus& status)
{
    char code[kMaxTraceLine + 1];
    format(code, "tStatus code=%ld", static_cast<long>(status.code));
    // The long form's dump (with its stack words) is far longer than a trace line.
    char dump[1024];
    // Formatting is finished before the guard is taken, which keeps the mutex free meanwhile. If
    // the dump fails, the code alone is traced.
    int64_t length = status.toString(dump, sizeof(dump));
    tGuard guard(mutex_);
    append(code);
    if (length >= 0) {
        append(dump);
    }
    return *this;
}

tTrace& tTrace::printf(const char* text, ...)
{
    char buffer[kMaxTraceLine + 1];
    __builtin_va_list arguments;
    __builtin_va_start(arguments, text);
    // The arguments cannot be handed on to format, which is variadic itself, so the formatting is
    // repeated here. Text that does not fit is replaced whole by kOverlong rather than cut.
    int32_t length = nZQTOK100_vsnPrintf(buffer, sizeof(buffer), text, arguments);
    __builtin_va_end(arguments);
    bool fits = length >= 0 && static_cast<uint32_t>(length) <= kMaxTraceLine;
    tGuard guard(mutex_);
    append(fits ? buffer : kOverlong);
    return *this;
}

void tTrace::assertionFailed(const char* text)
{
    tGuard guard(mutex_);
    append("ASSERTION FAILED: ");
    append(text);
    append("\n");
}

void tTrace::assertionWarning(const char* text)
{
    tGuard guard(mutex_);
    append("ASSERTION WARNING: ");
    append(text);
    append("\n");
}

void tTrace::assertionFailed(const char* kind, const char* text)
{
    tGuard guard(mutex_);
    append("ASSERTION FAILED (");
    append(kind);
    append("): ");
    append(text);
    append("\n");
}

// Every kind except "warning" halts, a null kind included. The flush puts the pending line out
// before execution stops.
void tTrace::debugBreak(const char* kind)
{
    if (sameText(kind, "warning")) {
        return;
    }
    flush();
    zqxdbg_halt(nullptr, "VELD debug break");
}

void tTrace::flush()
{
    if (length_ == 0) {
        return;
    }
    line_[length_] = '\0';
    if (destination_ != nullptr) {
        destination_->printLine(line_);
    }
    // The length is reset without a destination too, so text is then dropped and the buffer cannot
    // overrun.
    length_ = 0;
}

} // namespace nZQVELD000
