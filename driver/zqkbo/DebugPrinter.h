// Prints a context and every context below it to the debugger log as nested text, at the debug
// print level: each context's identity and versions, then its children.
#ifndef ZQKBO_DEBUGPRINTER_H
#define ZQKBO_DEBUGPRINTER_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqkbo/SubsystemMap.h"

namespace zqkbo {

class DebugPrinter {
public:
    static constexpr int32_t kLevel = 4096;
    static constexpr uint32_t kIndentSize = 256; // two blanks per level, at most 255
    // No tree of a subsystem map is deeper than its number of contexts; a deeper walk is a
    // cycle and its children are not listed.
    static constexpr uint64_t kMaximumDepth = SubsystemMap::kMaximumNodes;

    DebugPrinter();

    // Nothing for a null context. A context whose information cannot be read prints a failure
    // line in its place; one whose children cannot be listed, a failure line in their place.
    void print(const ContextInterface* context);

private:
    struct Frame {
        const ContextInterface* context;
        uint64_t next; // index of the next child to print
    };

    // "{", the information lines and the opening of the children; false (after the failure
    // line) when the information cannot be read.
    bool open(const ContextInterface* context, uint64_t level);
    void close(uint64_t level);
    // Two blanks per level, cut at 255.
    const char* indent(uint64_t level);

    char indent_[kIndentSize];
};

} // namespace zqkbo

#endif
