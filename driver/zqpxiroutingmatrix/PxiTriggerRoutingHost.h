// The host of the personality's PXI trigger routing matrix: checks the component and its line
// counts, holds the matrix definition the component must match, and writes one route at a time
// (a change of a line's drive enable in two writes, the first always with drive off).
#ifndef ZQPXIROUTINGMATRIX_PXITRIGGERROUTINGHOST_H
#define ZQPXIROUTINGMATRIX_PXITRIGGERROUTINGHOST_H

#include <stdint.h>

#include "zqkbo/ContextInterface.h"
#include "zqkbo/RegisterAccessor.h"
#include "zqpxiroutingmatrix/PxiRoutingMatrixRegMap.h"
#include "zqregport/RegisterPort.h"
#include "zqveld/quarks/status.h"

namespace zqpxiroutingmatrix {

// Codes of the matrix (32-bit patterns taken as signed values).
enum : int64_t {
    kCodeMatrixTooOld = static_cast<int32_t>(0xBFFA8235),
    kCodeDefinitionTooOld = static_cast<int32_t>(0xBFFA8236),
    kCodeWrongMatrix = static_cast<int32_t>(0xBFFA8237),
    kCodeLineCount = static_cast<int32_t>(0xBFFA8238),
    kCodeBadDestination = static_cast<int32_t>(0xBFFA823A),
    kCodeSoftwareTooOld = static_cast<int32_t>(0xBFFA823C),
    kCodeComponentTooOld = static_cast<int32_t>(0xBFFA823D),
    kCodeNoHost = static_cast<int32_t>(0xBFFA823F),
};

struct MatrixDefinition {
    uint32_t id;
    uint32_t version;
    uint32_t oldest;
};

class PxiTriggerRoutingHost {
public:
    static constexpr uint16_t kUid = 103;
    static constexpr int32_t kLastTerminal = 2050;
    static constexpr int32_t kFirstTriggerLine = 512;
    static constexpr int32_t kFirstStarLine = 768;
    static constexpr int32_t kLinesPerKind = 256;
    // Lines a cache holds; the matrices have at most 32 of each kind.
    static constexpr uint32_t kCachedLines = 32;
    static constexpr uint32_t kDriveEnable = 0x80000000u;

    // Discovery failures are kept and surface at the first route write. Neither the port nor
    // the context is owned.
    PxiTriggerRoutingHost(zqregport::RegisterPort& port, zqkbo::ContextInterface& context,
                          bool cache, nZQVELDS100::tStatus& status);
    PxiTriggerRoutingHost(const PxiTriggerRoutingHost&) = delete;
    PxiTriggerRoutingHost& operator=(const PxiTriggerRoutingHost&) = delete;

    // The matrix the component must hold; a mismatch is kept like a discovery failure.
    void setMatrixDefinition(const MatrixDefinition& definition);
    // destination: 0 to 2050; value: bits 30..0 the source terminal, bit 31 drive enable.
    void writeRoute(int32_t destination, int32_t value, nZQVELDS100::tStatus& status);

    // Register 11 as read at construction.
    uint32_t matrixId() const { return matrixId_; }
    static uint16_t getUid() { return kUid; }
    // The parts of a route value.
    static bool isDriveEnabled(uint32_t value) { return (value & kDriveEnable) != 0; }
    static uint32_t getSource(uint32_t value) { return value & ~kDriveEnable; }
    // The host's interface answers 1 here whatever the component.
    static uint32_t getConstantOne() { return 1; }
    uint32_t lineCount(unsigned which) const { return which < 4 ? counts_[which] : 0; }

private:
    void discover();

    zqkbo::ContextInterface& context_;
    zqkbo::RegisterAccessor accessor_;
    zqpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap map_;
    bool cache_;
    uint32_t triggerCache_[kCachedLines] = {};
    uint32_t starCache_[kCachedLines] = {};
    uint32_t counts_[4] = {};
    uint32_t version_ = 0;
    uint32_t oldest_ = 0;
    uint32_t matrixId_ = 0;
    uint32_t matrixVersion_ = 0;
    uint32_t matrixOldest_ = 0;
    MatrixDefinition definition_{0, 0, 0};
    bool definitionSet_ = false;
    nZQVELDS100::tStatus sticky_;
};

} // namespace zqpxiroutingmatrix

#endif
