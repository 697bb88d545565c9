/*
 * Reads a directory in subsystem 0 of the register port and turns it into an array of contexts
 * linked as a tree. The constructor runs discover(), which checks signature and version, takes the
 * directory lock and has readSubsystems() copy the raw records; build() then sorts the records,
 * creates the contexts and links parents to children. The raw records are dropped when
 * construction ends, while the contexts stay with the map. getContext() and indexOf() work on that
 * array alone and need no port.
 */
#include "zqkbo/SubsystemMap.h"

#include "zqveld/quarks/fixedPoint.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/time.h"

namespace zqkbo {

namespace {

constexpr char kSourceFile[] = "SubsystemMap";
constexpr uint8_t kDirectory = 0;

// Addresses inside the directory. The number and node count answer for the subsystem last
// selected, the UID and what follows it for the node last selected, so a select write has to come
// before the reads that depend on it.
enum : uint64_t {
    kAddressSignature = 0,
    kAddressVersion = 1,
    kAddressCount = 2,
    kAddressLock = 3,
    kAddressSubsystemSelect = 4,
    kAddressSubsystemNumber = 5,
    kAddressNodeCount = 6,
    kAddressNodeSelect = 7,
    kAddressUid = 8, // to 13: UID, version, oldest, instance, child count, base
};
// Has to match the number and order of NodeRecord's members, which readSubsystems() fills from
// consecutive addresses beginning at the UID.
constexpr uint64_t kNodeFields = 6;

void record(nZQVELDS100::tStatus& status, int64_t code, uint64_t line)
{
    status.setCode(code, nZQVELD000::kComponentName, kSourceFile, line);
}

uint64_t readDirectory(zqregport::RegisterPort& port, uint64_t address,
                       nZQVELDS100::tStatus& status)
{
    uint64_t value = 0;
    port.read({kDirectory, address}, value, status, SubsystemMap::kTimeoutMs);
    return value;
}

// Written with acknowledge set: a select has to take effect before the reads that follow it.
void writeDirectory(zqregport::RegisterPort& port, uint64_t address, uint64_t value,
                    nZQVELDS100::tStatus& status)
{
    port.write({kDirectory, address, value}, true, status, SubsystemMap::kTimeoutMs);
}

} // namespace

SubsystemMap::SubsystemMap(zqregport::RegisterPort& port, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    SubsystemRecord* records = nullptr;
    uint64_t count = 0;
    discover(port, records, count, status);
    build(records, count, status);
    // Null when discover() returned before its allocation, which delete[] accepts. Each record's
    // destructor frees its own node array.
    delete[] records;
}

SubsystemMap::~SubsystemMap()
{
    delete[] contexts_;
}

void SubsystemMap::discover(zqregport::RegisterPort& port, SubsystemRecord*& records,
                            uint64_t& count, nZQVELDS100::tStatus& status)
{
    // The read comes first and the status is tested after it, so a failed access keeps its own
    // error and is not reported as a bad signature.
    if (readDirectory(port, kAddressSignature, status) != kDirectorySignature &&
        status.isNotFatal()) {
        record(status, kCodeBadDirectorySignature, __LINE__);
    }
    uint64_t versions = readDirectory(port, kAddressVersion, status);
    if (status.isNotFatal()) {
        nZQVELD000::tVersionCheckResult check;
        // One 64-bit word carries two 32-bit version numbers, the low half passed first:
        // 0x0000000200000003 is handed over as 3 and then 2.
        nZQVELD000::checkInterfaceVersion(
            check, kSoftwareVersion, kSoftwareOldestCompatibleVersion,
            static_cast<uint32_t>(versions), static_cast<uint32_t>(versions >> 32),
            static_cast<uint32_t>(zqregport::kCodeHardwareTooOld),
            static_cast<uint32_t>(zqregport::kCodeSoftwareTooOld),
            static_cast<uint32_t>(nZQVELD000::kStatusUnrecognised),
            static_cast<uint32_t>(nZQVELD000::kStatusHardwareInconsistent));
        if (check.getStatus() != 0) {
            record(status, check.getStatus(), __LINE__);
        }
    }
    uint64_t subsystems = readDirectory(port, kAddressCount, status);
    // Tested before the count sizes an allocation: 1 and 255 pass, 0 and 256 are refused.
    if (status.isNotFatal() && (subsystems < 1 || subsystems > kMaximumSubsystems)) {
        record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
    }
    if (status.isFatal()) {
        return;
    }
    records = new (status, 1) SubsystemRecord[subsystems];
    if (records == nullptr) {
        return;
    }
    // Set only once the array exists, so the constructor never passes build() a count without
    // records behind it.
    count = subsystems;

    // The lock: each poll notes the time since the first before it reads.
    nZQVELD000::tPollTimeout lock(kLockTimeoutMs, nZQVELD000::kTimeUnitMillisecond);
    lock.start();
    for (;;) {
        // Sampled before the read, so a poll that was delayed past the deadline still gets its
        // read. The time-out is reported only when that read does not return 1 either.
        bool late = lock.expired();
        uint64_t held = readDirectory(port, kAddressLock, status);
        if (status.isFatal()) {
            return; // no release: the lock was never held
        }
        // No write asks for the lock: the loop reads the address until it gives 1, and writing 0
        // hands the lock back.
        if (held == 1) {
            break;
        }
        if (late) {
            record(status, kCodeDirectoryLockTimedOut, __LINE__);
            return;
        }
        nZQVELD000::tTimeWasterSleep::yield();
    }
    // No return on failure here, because the lock is held from this point and the release below
    // has to run in either case.
    readSubsystems(port, records, count, status);
    // Released on a status of its own, also after a failure while holding it. A failed
    // instruction leaves the port refusing everything until its reset: the port is reset then,
    // so that the release reaches the directory; the failure stays in the caller's status.
    nZQVELDS100::tStatus release;
    writeDirectory(port, kAddressLock, 0, release);
    if (release.isFatal()) {
        release = nZQVELDS100::tStatus();
        port.reset(release);
        writeDirectory(port, kAddressLock, 0, release);
    }
    nZQVELDS100::tStatus::merge(status, release);
}

void SubsystemMap::readSubsystems(zqregport::RegisterPort& port, SubsystemRecord* records,
                                  uint64_t count, nZQVELDS100::tStatus& status)
{
    uint64_t totalNodes = 0;
    for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) {
        writeDirectory(port, kAddressSubsystemSelect, i, status);
        const zqregport::ReadInstruction header[2] = {{kDirectory, kAddressSubsystemNumber},
                                                      {kDirectory, kAddressNodeCount}};
        uint64_t values[2] = {0, 0};
        port.readMultiple(header, 2, values, status, kTimeoutMs);
        if (status.isFatal()) {
            return;
        }
        // Bounded before anything is allocated for them.
        if (values[1] > kMaximumNodes - totalNodes) {
            // The sum so far never exceeds the maximum, so the subtraction cannot wrap. With 65530
            // nodes counted, a subsystem of 5 still fits and one of 6 is refused.
            record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
            return;
        }
        totalNodes += values[1];
        SubsystemRecord& subsystem = records[i];
        subsystem.number = values[0];
        if (values[1] == 0) {
            // A subsystem without nodes is accepted: its record keeps a count of 0 and no array,
            // and build() creates no context for it.
            continue;
        }
        subsystem.nodes = new (status, 1) NodeRecord[values[1]];
        if (subsystem.nodes == nullptr) {
            return;
        }
        subsystem.nodeCount = values[1];
        for (uint64_t j = 0; j < subsystem.nodeCount && status.isNotFatal(); ++j) {
            writeDirectory(port, kAddressNodeSelect, j, status);
            zqregport::ReadInstruction fields[kNodeFields];
            for (uint64_t f = 0; f < kNodeFields; ++f) {
                fields[f] = {kDirectory, kAddressUid + f};
            }
            uint64_t node[kNodeFields] = {0, 0, 0, 0, 0, 0};
            port.readMultiple(fields, kNodeFields, node, status, kTimeoutMs);
            // The port delivers 64-bit words and each is cut to the width of its member; base
            // alone keeps the full word.
            subsystem.nodes[j] = {static_cast<uint16_t>(node[0]), static_cast<uint16_t>(node[1]),
                                  static_cast<uint16_t>(node[2]), static_cast<uint8_t>(node[3]),
                                  static_cast<uint8_t>(node[4]),  node[5]};
        }
    }
}

void SubsystemMap::build(SubsystemRecord* records, uint64_t count, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    // Stable: subsystems with equal numbers keep their directory order.
    for (uint64_t i = 1; i < count; ++i) {
        // Insertion sort on the low 8 bits of the number, the same cut the contexts store, so
        // 0x102 sorts as 2. The strict comparison leaves equal numbers unswapped.
        for (uint64_t j = i; j > 0 && static_cast<uint8_t>(records[j - 1].number) >
                                          static_cast<uint8_t>(records[j].number);
             --j) {
            SubsystemRecord held = records[j];
            records[j] = records[j - 1];
            records[j - 1] = held;
            // The swap copies pointers, so held and records[j - 1] name the same node array here.
            // Clearing held's pointer keeps its destructor from freeing an array still in use.
            held.nodes = nullptr;
        }
    }
    uint64_t total = 0;
    uint64_t childSum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        total += records[i].nodeCount;
        for (uint64_t j = 0; j < records[i].nodeCount; ++j) {
            childSum += records[i].nodes[j].childCount;
        }
    }
    // The root is nobody's child, so at most total - 1 nodes can be counted as children. Testing
    // for an empty directory first keeps total - 1 from wrapping.
    if (total < 1 || childSum > total - 1) {
        record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
        return;
    }
    contexts_ = new (status, 1) Context[total];
    if (contexts_ == nullptr) {
        return;
    }
    count_ = total;
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        for (uint64_t j = 0; j < records[i].nodeCount; ++j, ++at) {
            const NodeRecord& node = records[i].nodes[j];
            Context& context = contexts_[at];
            context.subsystem_ = static_cast<uint8_t>(records[i].number);
            context.base_ = node.base;
            context.uid_ = node.uid;
            context.instance_ = node.instance;
            context.version_ = node.version;
            context.oldest_ = node.oldest;
            context.childCount_ = node.childCount;
        }
    }
    // Nodes no child count covers hang below the root; its count is 8 bits wide.
    uint64_t rootChildren = contexts_[0].childCount_ + (total - 1 - childSum);
    // With 6 nodes and a child sum of 3, two nodes are uncovered (6 - 1 - 3) and are added to the
    // root's own count.
    if (rootChildren > 0xFF) {
        record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
        return;
    }
    contexts_[0].childCount_ = rootChildren;

    // Each node's direct children, scanning the nodes after it with a pending count.
    for (uint64_t i = 0; i < total && status.isNotFatal(); ++i) {
        Context& parent = contexts_[i];
        uint64_t wanted = parent.childCount_;
        if (wanted == 0) {
            continue;
        }
        Context** children = new (status, 1) Context*[wanted];
        if (children == nullptr) {
            return;
        }
        uint64_t found = 0;
        uint64_t pending = 0;
        for (uint64_t k = i + 1; k < total && found < wanted; ++k) {
            if (pending == 0) {
                children[found++] = &contexts_[k];
                pending = contexts_[k].childCount_;
            } else {
                pending = pending - 1 + contexts_[k].childCount_;
            }
        }
        if (found < wanted) {
            delete[] children;
            // No child array is attached to this context, so its count must say 0 too.
            parent.childCount_ = 0;
            record(status, nZQVELD000::kStatusUnrecognised, __LINE__);
            continue;
        }
        parent.children_ = children;
    }
}

ContextInterface* SubsystemMap::getContext(uint32_t index, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return nullptr;
    }
    if (index >= count_) {
        record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
        return nullptr;
    }
    return &contexts_[index];
}

uint64_t SubsystemMap::indexOf(const ContextInterface* context, nZQVELDS100::tStatus& status)
{
    if (status.isFatal()) {
        return 0;
    }
    // Compares addresses, not contents. A null context skips the search and ends as an invalid
    // argument. The 0 returned then is also the root's index, so callers have to look at the
    // status.
    for (uint64_t i = 0; context != nullptr && i < count_; ++i) {
        if (static_cast<const ContextInterface*>(&contexts_[i]) == context) {
            return i;
        }
    }
    record(status, nZQVELD000::kStatusInvalidArgument, __LINE__);
    return 0;
}

} // namespace zqkbo
