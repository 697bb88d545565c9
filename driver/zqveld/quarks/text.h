// Small text helpers for freestanding code (the object has no C library).
#ifndef ZQVELD_TEXT_H
#define ZQVELD_TEXT_H

#include <stddef.h>

namespace nZQVELD000 {

inline size_t textLength(const char* text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != '\0') {
            ++length;
        }
    }
    return length;
}

inline bool textEqual(const char* a, const char* b)
{
    size_t i = 0;
    for (; a[i] != '\0' && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

} // namespace nZQVELD000

#endif
