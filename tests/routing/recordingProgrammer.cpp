/*
 * Keeps a log of begin, program and end calls in the order they arrive, so that a test can compare
 * it with an expected list built by the free functions here. A failure armed beforehand makes one
 * program call set an error on its status; that call is still logged, marked as failed, and left
 * out of writes().
 */
#include "recordingProgrammer.h"

#include <iomanip>

std::ostream& operator<<(std::ostream& out, const ProgrammerCall& call)
{
    switch (call.kind) {
    case ProgrammerCall::kBegin:
        return out << "begin";
    case ProgrammerCall::kEnd:
        return out << "end";
    case ProgrammerCall::kProgram:
        break;
    }
    return out << "program(" << call.programmerKind << ", " << call.a << ", 0x" << std::hex
               << call.b << std::dec << (call.failed ? ", failed)" : ")");
}

ProgrammerCall beginCall()
{
    return ProgrammerCall{ProgrammerCall::kBegin};
}

ProgrammerCall endCall()
{
    return ProgrammerCall{ProgrammerCall::kEnd};
}

ProgrammerCall programCall(uint32_t kind, uint32_t a, uint32_t b)
{
    return ProgrammerCall{ProgrammerCall::kProgram, kind, a, b};
}

void RecordingProgrammer::begin(nZQVELDS100::tStatus&)
{
    calls.push_back(beginCall());
}

void RecordingProgrammer::program(uint32_t kind, uint32_t destination, uint32_t value,
                                  nZQVELDS100::tStatus& status)
{
    ProgrammerCall call = programCall(kind, destination, value);
    // Counting comes before the comparison, so the first call is number 1 and a failAt_ of 0
    // matches none. Once the counter has passed failAt_, later calls succeed again.
    if (++programs_ == failAt_) {
        call.failed = true;
        status.setCode(failCode_, "test", "recordingProgrammer", 0);
    }
    calls.push_back(call);
}

void RecordingProgrammer::end(nZQVELDS100::tStatus&)
{
    calls.push_back(endCall());
}

void RecordingProgrammer::failWrite(uint64_t nth, int64_t code)
{
    // Turns the relative count into an absolute one: after 5 program calls, nth = 2 gives 7, so
    // the sixth succeeds and the seventh fails.
    failAt_ = nth == 0 ? 0 : programs_ + nth;
    failCode_ = code;
}

std::vector<ProgrammerCall> RecordingProgrammer::writes() const
{
    std::vector<ProgrammerCall> result;
    for (const ProgrammerCall& call : calls) {
        if (call.kind == ProgrammerCall::kProgram && !call.failed) {
            result.push_back(call);
        }
    }
    return result;
}
