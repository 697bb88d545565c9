/*
 * A growing, NUL-terminated text whose buffer comes straight from the TOK allocator. Both append
 * forms end in the same path, which reserves room before it copies, so a failure leaves the old
 * text intact. No buffer exists until the first append.
 */
#include "zqveld/quarks/basicString.h"

#include <stdarg.h>

#include "tok.h"
#include "zqveld/quarks/text.h"

namespace nZQVELD000 {

tBasicString::~tBasicString()
{
    if (text_ != nullptr) {
        nZQTOK100_free(text_);
    }
}

bool tBasicString::reserve(uint64_t length, nZQVELDS100::tStatus& status)
{
    // Strictly less, because the NUL needs a byte beyond the length. A length of 32 therefore
    // takes 64 bytes, and 100 goes from 32 over 64 to 128.
    if (length < capacity_) {
        return true;
    }
    uint64_t capacity = capacity_ < 32 ? 32 : capacity_;
    while (capacity <= length) {
        if (capacity > UINT64_MAX / 2) {
            ZQ_SET_CODE(status, kStatusMemoryFull);
            return false;
        }
        capacity *= 2;
    }
    auto* text = static_cast<char*>(nZQTOK100_malloc(capacity));
    if (text == nullptr) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return false;
    }
    if (text_ != nullptr) {
        // The extra byte carries the NUL across, and the old buffer is freed only after the copy.
        nZQTOK180_memCpy(text, text_, length_ + 1);
        nZQTOK100_free(text_);
    } else {
        text[0] = '\0';
    }
    text_ = text;
    capacity_ = capacity;
    return true;
}

void tBasicString::append(const char* text, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint64_t added = textLength(text);
    // The subtraction keeps the sum and its NUL from wrapping. The text must not point into this
    // string, since reserve may free that buffer before the copy.
    if (added > UINT64_MAX - 1 - length_ || !reserve(length_ + added, status)) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    nZQTOK180_memCpy(text_ + length_, text, added);
    length_ += added;
    text_[length_] = '\0';
}

void tBasicString::appendFormat(nZQVELDS100::tStatus& status, const char* format, ...)
{
    if (status.isFatal()) {
        return;
    }
    char piece[64];
    va_list arguments;
    va_start(arguments, format);
    int32_t written = nZQTOK100_vsnPrintf(piece, sizeof(piece), format, arguments);
    va_end(arguments);
    // A piece may have at most 63 characters; a longer one is refused whole, not cut.
    if (written < 0 || static_cast<uint64_t>(written) >= sizeof(piece)) {
        ZQ_SET_CODE(status, kStatusMemoryFull);
        return;
    }
    append(piece, status);
}

void tBasicString::clear()
{
    length_ = 0;
    if (text_ != nullptr) {
        text_[0] = '\0';
    }
}

} // namespace nZQVELD000
