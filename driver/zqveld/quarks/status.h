// The status record that every operation takes by reference, and the platform's status codes.
#ifndef ZQVELD_STATUS_H
#define ZQVELD_STATUS_H

#include <stddef.h>
#include <stdint.h>

namespace nZQVELDS100 {

// A place in the system's sources: the source name and line a code is recorded with, which the
// debug log prints.
struct tSourcePlace {
    const char* file;
    uint64_t line;
};

// Records one code by the first-error-wins rule; only the long form keeps where it was set.
class tStatus {
public:
    static constexpr uint64_t kShortSize = 16;
    static constexpr uint64_t kLongSize = 216;
    static constexpr size_t kComponentSize = 10;
    static constexpr size_t kFileSize = 101;
    static constexpr size_t kStackSize = 10;

    uint64_t structureSize = kShortSize;
    int64_t code = 0;

    bool isFatal() const { return code < 0; }
    bool isNotFatal() const { return code >= 0; }
    bool isLong() const { return structureSize >= kLongSize; }

    bool setCode(int64_t newCode, const char* component, const char* file, uint64_t line);
    bool setCode(int64_t newCode, const char* component, const tSourcePlace& place)
    {
        return setCode(newCode, component, place.file, place.line);
    }
    static bool merge(tStatus& destination, const tStatus& source);
    int64_t toString(char* buffer, uint64_t size) const;
};

// The long form: a caller that wants to know where a failure happened passes one of these.
class tStatusLong : public tStatus {
public:
    tStatusLong();
    char component[kComponentSize];
    char file[kFileSize];
    uint64_t line;
    uint64_t stackTrace[kStackSize];
};

static_assert(sizeof(tStatus) == 16, "short status");
static_assert(sizeof(tStatusLong) == 216, "long status");

int32_t toTOKCode(int64_t code);
int64_t fromTOKCode(int32_t tokCode);

} // namespace nZQVELDS100

extern "C" typedef nZQVELDS100::tStatus nZQVELDS100_tStatus;

namespace nZQVELD000 {

// The platform layer's codes; the system uses them as numbers.
enum : int64_t {
    kStatusMemoryFull = -52000,
    kStatusPageLockFailed = -52001,
    kStatusNotSupported = -52002,
    kStatusUnrecognised = -52003,
    kStatusInvalidArgument = -52005,
    kStatusNotPresent = -52006,
    kStatusTimeout = -52007,
    kStatusTOKFailure = -52008,
    kStatusSessionClosing = -52009,
    kStatusNotCommitted = -52010,
    kStatusCapabilityKeyMissing = -52012,
    kStatusTranslated51000 = -52013,
    kStatusThreadRunning = -52016,
    kStatusNoDMAConfiguration = -52017,
    kStatusHardwareInconsistent = -52018,
    kStatusBufferTooSmall = -52019,
    kStatusRoutingRefused = -52020,
    kStatusIODisabled = -52022,
    kStatusTranslated51405 = -52023,
    kStatusSelfTestFault = -52024,
    kStatusInterrupted = -52025,
    kStatusNotRoot = -52026,
    kStatusTranslated51106 = -52031,
};

// The component name passed with every error and printed at the start of every debug line.
constexpr const char kComponentName[] = "zq7Z10k";

} // namespace nZQVELD000

// Records an error (or warning) with the caller's source position.
#define ZQ_SET_CODE(status, newCode)                                                               \
    (status).setCode((newCode), ::nZQVELD000::kComponentName, __FILE_NAME__, __LINE__)

// Records an error (or warning) with a named place of the system's sources (a tSourcePlace).
#define ZQ_SET_CODE_AT(status, newCode, place)                                                     \
    (status).setCode((newCode), ::nZQVELD000::kComponentName, (place))

#endif
