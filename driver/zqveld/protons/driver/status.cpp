/*
 * Keeps the first decisive result of a chain of calls and translates result codes to and from
 * those of TOK. A short status offers just its code; the long form adds component, file, line and
 * a zero-terminated list of stack words, so code that touches those fields asks isLong() first.
 * Results enter through setCode, which merge reuses, and a rejected result leaves the object
 * unchanged. The text dump is built piece by piece on one running length.
 */
#include "zqveld/quarks/status.h"

#include "tok.h"
#include "zqveld/quarks/text.h"

namespace nZQVELDS100 {

namespace {

// Copies a text into a fixed field: zero-filled, the last byte always NUL.
void copyField(char* field, size_t fieldSize, const char* text)
{
    size_t length = nZQVELD000::textLength(text);
    for (size_t i = 0; i < fieldSize; ++i) {
        field[i] = i < length ? text[i] : '\0';
    }
    field[fieldSize - 1] = '\0';
}

// A file path longer than the field keeps its first and last 49 characters joined by "..".
void copyFileField(char* field, const char* file)
{
    // 49 + 2 + 49 makes 100 characters, so kFileSize must be at least 101; the copying loops have
    // no bound check of their own. A path of 120 characters keeps positions 0 to 48 and 71 to 119.
    constexpr size_t kKept = 49;
    size_t length = nZQVELD000::textLength(file);
    if (length <= tStatus::kFileSize - 1) {
        copyField(field, tStatus::kFileSize, file);
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < kKept; ++i) {
        field[at++] = file[i];
    }
    field[at++] = '.';
    field[at++] = '.';
    for (size_t i = length - kKept; i < length; ++i) {
        field[at++] = file[i];
    }
    while (at < tStatus::kFileSize) {
        field[at++] = '\0';
    }
}

// Ranks results: a non-zero code replaces 0, and a negative one replaces a positive one. Going
// from 5 to -52000 is accepted, from -52000 to -52001 is not, so the first negative code survives
// later ones. A next value of 0 is never accepted, so a success cannot erase an earlier result.
bool takes(int64_t current, int64_t next)
{
    return (current == 0 && next != 0) || (current > 0 && next < 0);
}

// Formats into the rest of a buffer; false when the text did not fit.
bool append(char* buffer, uint64_t size, uint64_t& used, const char* format, ...)
{
    if (used >= size || size - used < 1) {
        return false;
    }
    va_list arguments;
    va_start(arguments, format);
    int32_t written = nZQTOK100_vsnPrintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return false;
    }
    used += static_cast<uint64_t>(written);
    // Equality counts as failure because the NUL needs a byte too: with 90 of 100 bytes used, 9
    // more characters fit and 10 do not.
    return used < size;
}

} // namespace

tStatusLong::tStatusLong() : component{}, file{}, line(0), stackTrace{}
{
    // The base constructor has already run, so this replaces the size it left.
    structureSize = kLongSize;
}

bool tStatus::setCode(int64_t newCode, const char* componentName, const char* fileName,
                      uint64_t lineNumber)
{
    if (!takes(code, newCode)) {
        return false;
    }
    code = newCode;
    if (isLong()) {
        auto& full = static_cast<tStatusLong&>(*this);
        copyField(full.component, kComponentSize, componentName);
        copyFileField(full.file, fileName);
        full.line = lineNumber;
        // A zero first word makes the trace empty. Words behind it may be stale, so a reader must
        // stop at the first zero.
        full.stackTrace[0] = 0;
    }
    return true;
}

bool tStatus::merge(tStatus& destination, const tStatus& source)
{
    const char* component = "";
    const char* file = "";
    uint64_t line = 0;
    if (source.isLong()) {
        const auto& full = static_cast<const tStatusLong&>(source);
        component = full.component;
        file = full.file;
        line = full.line;
    }
    if (!destination.setCode(source.code, component, file, line)) {
        return false;
    }
    if (destination.isLong() && source.isLong()) {
        auto& to = static_cast<tStatusLong&>(destination);
        const auto& from = static_cast<const tStatusLong&>(source);
        for (size_t i = 0; i < kStackSize; ++i) {
            to.stackTrace[i] = from.stackTrace[i];
            if (from.stackTrace[i] == 0) {
                break;
            }
        }
    }
    return true;
}

// Returns the number of characters written, or -1 for a null buffer or one that is too small; part
// of the text may already be in the buffer by then.
int64_t tStatus::toString(char* buffer, uint64_t size) const
{
    uint64_t used = 0;
    if (buffer == nullptr || !append(buffer, size, used, "\ntStatus contents:\n\tcode = %ld\n",
                                     static_cast<long>(code))) {
        return -1;
    }
    if (!isLong() || code == 0) {
        return static_cast<int64_t>(used);
    }
    const auto& full = static_cast<const tStatusLong&>(*this);
    if (!append(buffer, size, used,
                "\tcomponent name = %s\n\tfile name: %s\n\tline number = %lu\n\tstack trace:\n",
                full.component, full.file, static_cast<unsigned long>(full.line))) {
        return -1;
    }
    for (size_t i = 0; i < kStackSize; ++i) {
        if (!append(buffer, size, used, "\t\t0x%016lx\n",
                    static_cast<unsigned long>(full.stackTrace[i]))) {
            return -1;
        }
        // The test follows the output, so the terminating zero word is printed as well.
        if (full.stackTrace[i] == 0) {
            break;
        }
    }
    return static_cast<int64_t>(used);
}

int32_t toTOKCode(int64_t code)
{
    switch (code) {
    case 0:
        return 0;
    case -52000:
        return -51352;
    case -52001:
        return -51353;
    case -52002:
        return -51256;
    case -52003:
        return -51150;
    case -52005:
        return -51009;
    case -52006:
        return -51101;
    case -52007:
        return -51550;
    case -52008:
        return -51202;
    case -52010:
        return -51104;
    case -52013:
        return -51000;
    case -52018:
        return -51152;
    case -52019:
        return -51409;
    case -52020:
        return -51300;
    case -52023:
        return -51405;
    case -52024:
        return -51401;
    case -52031:
        return -51106;
    // Codes without a case, positive ones included, all become -51001.
    default:
        return -51001;
    }
}

int64_t fromTOKCode(int32_t tokCode)
{
    switch (tokCode) {
    case 0:
        return 0;
    case -51352:
        return -52000;
    case -51353:
        return -52001;
    case -51256:
        return -52002;
    case -51150:
        return -52003;
    case -51009:
        return -52005;
    case -51101:
        return -52006;
    case -51400:
        return -52007;
    case -51202:
        return -52008;
    case -51104:
        return -52010;
    case -51000:
        return -52013;
    case -51152:
        return -52018;
    case -51409:
        return -52019;
    case -51300:
        return -52020;
    case -51405:
        return -52023;
    case -51401:
        return -52024;
    case -51106:
        return -52031;
    // Unlisted TOK codes share -52008 with -51202, so the original number cannot be recovered from
    // the result.
    default:
        return -52008;
    }
}

} // namespace nZQVELDS100
