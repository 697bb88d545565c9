/*
 * Keeps a last-in, first-out list of exit functions and a counted start and stop around it. The
 * first initializeRunTime runs the static constructors; the finalizeRunTime that brings the count
 * back to 0 runs the list.
 */
#include "zqveld/quarks/cppRunTime.h"

#include "zqveld/quarks/memory.h"

namespace nZQVELD000 {

uint32_t registerExit(void (*function)(void*), void* argument, tExitNode** head)
{
    nZQVELDS100::tStatus local;
    auto* node = static_cast<tExitNode*>(allocateBlock(sizeof(tExitNode), local, 1));
    if (node == nullptr) {
        return 0xFFFFFFFFu;
    }
    node->function = function;
    node->argument = argument;
    node->next = *head;
    *head = node;
    return 0;
}

void runExitList(tExitNode** head)
{
    while (*head != nullptr) {
        tExitNode* node = *head;
        *head = node->next;
        void (*function)(void*) = node->function;
        void* argument = node->argument;
        // Unlinked and freed before the call, so the function may register another exit, which
        // this loop then runs too.
        freeBlock(node);
        function(argument);
    }
}

void initializeRunTime(tRunTimeState& state, const tStaticConstructor* array, size_t count)
{
    if (state.referenceCount++ != 0 || count < 2) {
        return;
    }
    // Runs backwards and leaves out entry 0: a count of 4 runs entry 2, then entry 1.
    for (size_t i = count - 2; i >= 1; --i) {
        if (array[i] != nullptr) {
            array[i]();
        }
    }
}

void finalizeRunTime(tRunTimeState& state)
{
    if (state.referenceCount == 0 || state.referenceCount-- != 1) {
        return;
    }
    runExitList(&state.exitList);
}

} // namespace nZQVELD000
