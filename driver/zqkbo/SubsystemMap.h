// The personality's subsystem directory, read once through the register port under the
// directory's lock, as a tree of contexts: one per node, every subsystem's nodes in pre-order,
// subsystems in number order, context 0 the root.
#ifndef ZQKBO_SUBSYSTEMMAP_H
#define ZQKBO_SUBSYSTEMMAP_H

#include <stdint.h>

#include "zqkbo/Context.h"
#include "zqregport/RegisterPort.h"

namespace zqkbo {

class SubsystemMap {
public:
    static constexpr uint64_t kDirectorySignature = 0x6EA04;
    static constexpr uint32_t kSoftwareVersion = 2;
    static constexpr uint32_t kSoftwareOldestCompatibleVersion = 2;
    static constexpr int32_t kTimeoutMs = 1000;
    static constexpr uint32_t kLockTimeoutMs = 5000;
    // Bounds on what the directory may describe; more is malformed.
    static constexpr uint64_t kMaximumSubsystems = 255;
    static constexpr uint64_t kMaximumNodes = 0xFFFF;

    // On failure the map holds no contexts or a partial tree; the status tells.
    SubsystemMap(zqregport::RegisterPort& port, nZQVELDS100::tStatus& status);
    virtual ~SubsystemMap();
    SubsystemMap(const SubsystemMap&) = delete;
    SubsystemMap& operator=(const SubsystemMap&) = delete;

    virtual ContextInterface* getContext(uint32_t index, nZQVELDS100::tStatus& status);
    virtual uint64_t indexOf(const ContextInterface* context, nZQVELDS100::tStatus& status);

    uint64_t size() const { return count_; }

private:
    struct NodeRecord {
        uint16_t uid;
        uint16_t version;
        uint16_t oldest;
        uint8_t instance;
        uint8_t childCount;
        uint64_t base;
    };
    static_assert(sizeof(NodeRecord) == 16, "node record");
    struct SubsystemRecord {
        uint64_t number = 0;
        uint64_t nodeCount = 0;
        NodeRecord* nodes = nullptr; // owned
        ~SubsystemRecord() { delete[] nodes; }
    };

    // Fills the records; returns the number of subsystems read (0 on failure before the lock).
    void discover(zqregport::RegisterPort& port, SubsystemRecord*& records, uint64_t& count,
                  nZQVELDS100::tStatus& status);
    void readSubsystems(zqregport::RegisterPort& port, SubsystemRecord* records, uint64_t count,
                        nZQVELDS100::tStatus& status);
    void build(SubsystemRecord* records, uint64_t count, nZQVELDS100::tStatus& status);

    Context* contexts_ = nullptr; // owned array
    uint64_t count_ = 0;
};

} // namespace zqkbo

#endif
