/*
 * Writes a tree of contexts to the debugger log as nested text. print drives the walk: open writes
 * a context's details and starts its child list, a frame on the stack remembers which child comes
 * next, and close ends the list when the frame is used up. Every successful open therefore needs
 * one close at the same level. Failures become lines in the log and are not returned to the caller
 * of print.
 */
#include "zqkbo/DebugPrinter.h"

#include "zqveld/quarks/debug.h"

namespace zqkbo {

namespace {

constexpr char kNoInfo[] = "DEBUG PRINT FAILURE: Could not get info for context.";
constexpr char kNoChildren[] = "DEBUG PRINT FAILURE: Could not get children from context.";

} // namespace

DebugPrinter::DebugPrinter()
{
    indent_[0] = '\0';
}

const char* DebugPrinter::indent(uint64_t level)
{
    // Levels up to 127 give twice as many blanks, at most 254; from 128 on it is 255. Testing the
    // level before multiplying also avoids overflow.
    uint64_t blanks = level > (kIndentSize - 1) / 2 ? kIndentSize - 1 : level * 2;
    for (uint64_t i = 0; i < blanks; ++i) {
        indent_[i] = ' ';
    }
    indent_[blanks] = '\0';
    // The buffer is shared, so the text is valid only until the next call.
    return indent_;
}

bool DebugPrinter::open(const ContextInterface* context, uint64_t level)
{
    nZQVELDS100::tStatus status;
    uint64_t info = context->getInfo(status);
    // Nothing has been opened yet, so the caller must not call close after false.
    if (status.isFatal()) {
        zqxdbg_printfLevel(kLevel, "%s", kNoInfo);
        return false;
    }
    zqxdbg_printfLevel(kLevel, "%s{", indent(level));
    // Fetched only after the brace line is printed, because it overwrites that line's indentation.
    const char* inner = indent(level + 1);
    zqxdbg_printfLevel(kLevel, "%s\"UID\": %d,", inner, static_cast<int>(info & 0xFFFF));
    zqxdbg_printfLevel(kLevel, "%s\"Instance\": %d,", inner,
                       static_cast<int>((info >> 16) & 0xFFFF));
    zqxdbg_printfLevel(kLevel, "%s\"Version\": %d,", inner,
                       static_cast<int>((info >> 32) & 0xFFFF));
    zqxdbg_printfLevel(kLevel, "%s\"Oldest Compatible Version\": %d,", inner,
                       static_cast<int>(info >> 48));
    zqxdbg_printfLevel(kLevel, "%s\"Children\" : [", inner);
    return true;
}

void DebugPrinter::close(uint64_t level)
{
    zqxdbg_printfLevel(kLevel, "%s]", indent(level + 1));
    zqxdbg_printfLevel(kLevel, "%s}", indent(level));
}

// A walk with a stack of its own rather than recursion: a chain of contexts as deep as the
// directory allows stays within a kernel stack.
void DebugPrinter::print(const ContextInterface* context)
{
    if (context == nullptr || !open(context, 0)) {
        return;
    }
    nZQVELDS100::tStatus stackStatus;
    nZQVELD000::tGrowableArray<Frame> stack;
    // The root is already open, so a failure here must still close it.
    if (!stack.append({context, 0}, stackStatus)) {
        zqxdbg_printfLevel(kLevel, "%s", kNoChildren);
        close(0);
        return;
    }
    ContextList children;
    while (!stack.isEmpty()) {
        uint64_t depth = stack.size() - 1;
        Frame& top = stack[depth];
        nZQVELDS100::tStatus status;
        // One list serves all depths, so it is filled again on each pass, and next tells where
        // this context left off.
        top.context->getAllChildren(children, status);
        if (status.isFatal()) {
            zqxdbg_printfLevel(kLevel, "%s", kNoChildren);
            top.next = children.size();
            // With the list empty, the test below closes this context and drops its frame.
            children.clear();
        }
        if (top.next >= children.size()) {
            // A context at stack index depth is printed at level 2 * depth: root 0, child 2,
            // grandchild 4.
            close(2 * depth);
            stack.erase(depth);
            continue;
        }
        // next moves on before the append below, which may grow the stack and move the frame that
        // top refers to.
        const ContextInterface* child = children[top.next++];
        // A child sits inside its parent's list, two levels in.
        if (child == nullptr || !open(child, 2 * (depth + 1))) {
            continue;
        }
        // The child is already open, so when it gets no frame it must be closed here.
        if (depth + 1 >= kMaximumDepth || !stack.append({child, 0}, status)) {
            zqxdbg_printfLevel(kLevel, "%s", kNoChildren);
            close(2 * (depth + 1));
        }
    }
}

} // namespace zqkbo
