// A trace destination that keeps every line it is handed, for tests of what the driver writes.
#ifndef ZQ_TESTS_RECORDING_TRACE_H
#define ZQ_TESTS_RECORDING_TRACE_H

#include <string>
#include <vector>

#include "zqveld/quarks/trace.h"

class RecordingDestination : public nZQVELD000::tTraceDestination {
public:
    void printLine(const char* line) override { lines.emplace_back(line); }
    const char* outputFunctionName() const override { return "record"; }
    const char* describe() const override { return " --destination test"; }
    std::vector<std::string> lines;
};

#endif
