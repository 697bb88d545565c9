// A growable text in TOK memory.
#ifndef ZQVELD_BASICSTRING_H
#define ZQVELD_BASICSTRING_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tBasicString {
public:
    tBasicString() : text_(nullptr), length_(0), capacity_(0) {}
    ~tBasicString();
    tBasicString(const tBasicString&) = delete;
    tBasicString& operator=(const tBasicString&) = delete;

    // -52000 when the text cannot grow; it then keeps what it had.
    void append(const char* text, nZQVELDS100::tStatus& status);
    void appendFormat(nZQVELDS100::tStatus& status, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void clear();

    const char* text() const { return text_ != nullptr ? text_ : ""; }
    uint64_t length() const { return length_; }

private:
    bool reserve(uint64_t length, nZQVELDS100::tStatus& status);

    char* text_;
    uint64_t length_;
    uint64_t capacity_; // bytes, the terminating NUL included
};

} // namespace nZQVELD000

#endif
