// A route programmer that records every call and can fail the N-th write.
#ifndef ZQ_TEST_RECORDINGPROGRAMMER_H
#define ZQ_TEST_RECORDINGPROGRAMMER_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "zqryn/routeProgrammer.h"

struct ProgrammerCall {
    enum Kind { kBegin, kProgram, kEnd };
    Kind kind;
    uint32_t programmerKind = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    bool failed = false;

    bool operator==(const ProgrammerCall& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const ProgrammerCall& call);

ProgrammerCall beginCall();
ProgrammerCall endCall();
ProgrammerCall programCall(uint32_t kind, uint32_t a, uint32_t b);

class RecordingProgrammer : public zqryn::RouteProgrammerInterface {
public:
    void begin(nZQVELDS100::tStatus& status) override;
    void program(uint32_t kind, uint32_t destination, uint32_t value,
                 nZQVELDS100::tStatus& status) override;
    void end(nZQVELDS100::tStatus& status) override;

    // The nth program call from now fails with the code (1 = the next one); 0 cancels.
    void failWrite(uint64_t nth, int64_t code);
    // The program calls that reached the hardware, in order.
    std::vector<ProgrammerCall> writes() const;
    void clear() { calls.clear(); }

    std::vector<ProgrammerCall> calls;

private:
    uint64_t programs_ = 0;
    uint64_t failAt_ = 0;
    int64_t failCode_ = 0;
};

#endif
