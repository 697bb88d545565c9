// Static construction and tear-down of the object: the constructor array and the exit list.
#ifndef ZQVELD_CPPRUNTIME_H
#define ZQVELD_CPPRUNTIME_H

#include <stddef.h>
#include <stdint.h>

namespace nZQVELD000 {

typedef void (*tStaticConstructor)();

struct tExitNode {
    tExitNode* next;
    void (*function)(void*);
    void* argument;
};

struct tRunTimeState {
    uint32_t referenceCount;
    tExitNode* exitList;
};

// Pushes a node; 0, or 0xFFFFFFFF when the node could not be allocated (nothing registered).
uint32_t registerExit(void (*function)(void*), void* argument, tExitNode** head);
// Pops every node: unlink, free, then call, so destructors run last registered first.
void runExitList(tExitNode** head);

// The array is {null, constructors..., null}; it runs from the last constructor back to the first.
void initializeRunTime(tRunTimeState& state, const tStaticConstructor* array, size_t count);
void finalizeRunTime(tRunTimeState& state);

// The object's own run time (its constructor array and exit list).
void initializeCPPRunTime();
void finalizeCPPRunTime();

} // namespace nZQVELD000

#endif
