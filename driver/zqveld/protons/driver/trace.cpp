#include "zqveld/quarks/trace.h"

namespace nZQVELD000 {

namespace {
// Its destructor is registered by this file's static constructor; see the object's build.
tTrace gTrace;
} // namespace

tTrace& globalTrace()
{
    return gTrace;
}

tTrace::tTrace()
    : options_(0), countLimit_(kDefaultCountLimit), length_(0), line_{},
      destination_(&consoleTraceDestination())
{
}

tTrace::~tTrace()
{
    flush();
    destination_ = nullptr;
}

void tTrace::setDestination(tTraceDestination* destination)
{
    flush();
    destination_ = destination;
}

void tTrace::write(const char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        line_[length_++] = *text;
        if (*text == '\n' || length_ == kMaxTraceLine) {
            flush();
        }
    }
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
    length_ = 0;
}

} // namespace nZQVELD000
