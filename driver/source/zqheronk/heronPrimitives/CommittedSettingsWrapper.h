// The settings a block was last programmed with, and whether that copy can be trusted: it
// cannot before the first successful commit, nor while a commit is under way or after one
// failed. Owners keep their pending settings beside it and follow deploy, then commit.
#ifndef ZQHERONK_HERONPRIMITIVES_COMMITTEDSETTINGSWRAPPER_H
#define ZQHERONK_HERONPRIMITIVES_COMMITTEDSETTINGSWRAPPER_H

#include <stdint.h>

#include "source/zqheronk/heronPrimitives/PrimitiveStatus.h"
#include "source/zqheronk/utilities/FixedVector.h"
#include "tok.h"
#include "zqveld/quarks/status.h"

namespace zqheronk {

namespace committedsettings {

constexpr const char kSourceFile[] = "zqheronk/heronPrimitives/CommittedSettingsWrapper";
constexpr uint64_t kNotCommittedLine = 56;

inline void reportNotCommitted(nZQVELDS100::tStatus& status)
{
    reportAt(status, nZQVELD000::kStatusNotCommitted, kSourceFile, kNotCommittedLine);
}

// A whole-record copy for plain records; the copy starts zeroed so padding never carries
// anything the source left there.
template <typename T> inline void copy(T& destination, const T& source)
{
    nZQTOK240_memSet(&destination, 0, sizeof(T));
    destination = source;
}

// A fixed vector carries its count and the counted values; the rest of the copy stays zero.
template <typename T, uint64_t N>
inline void copy(zqptk::FixedVector<T, N>& destination, const zqptk::FixedVector<T, N>& source)
{
    nZQTOK240_memSet(&destination, 0, sizeof(destination));
    uint64_t count = source.count <= N ? source.count : N;
    destination.count = count;
    for (uint64_t i = 0; i < count; ++i) {
        destination.values[i] = source.values[i];
    }
}

} // namespace committedsettings

template <typename T> class CommittedSettingsWrapper {
public:
    explicit CommittedSettingsWrapper(const T& defaults) : invalid_(true)
    {
        committedsettings::copy(committed_, defaults);
    }

    // A copy of the committed record; -52010 while it is not valid (the copy is still given).
    // The status is not tested first: an error already there stays.
    T get(nZQVELDS100::tStatus& status) const
    {
        if (invalid_) {
            committedsettings::reportNotCommitted(status);
        }
        T result;
        committedsettings::copy(result, committed_);
        return result;
    }

    bool isValid() const { return !invalid_; }
    const T& committed() const { return committed_; }

    // A programming attempt starts: the copy no longer describes the hardware.
    void invalidate() { invalid_ = true; }
    // The attempt succeeded with these settings.
    void commit(const T& programmed)
    {
        committedsettings::copy(committed_, programmed);
        invalid_ = false;
    }

private:
    bool invalid_;
    T committed_;
};

} // namespace zqheronk

#endif
