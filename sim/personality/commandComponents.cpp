/*
 * Models the command components whose registers react to being written. makeComponent() chooses
 * the class by uid; each override handles its special registers and hands the rest to Component,
 * which holds the plain values. Status registers are computed from member state at the moment of
 * the read, so what Component stores under those indices does not show.
 */
#include "personality/commandComponents.h"

#include "personality/profiles.h"
#include "tokstub.h"
#include "trace.h"

namespace sim {

bool TimeToDigital::read(uint64_t index, uint64_t& value)
{
    if (index == 2) {
        // No timer runs: completion is worked out on each read. With the default 2000 us, register
        // 2 turns to 1 once 2,000,000 ns have passed, and stays so until a clear or a new start.
        bool finished =
            running_ && !neverFinishes_ && tokstub::clock::nowNs() - startedNs_ >= delayUs_ * 1000;
        value = finished ? 1 : 0;
        return true;
    }
    return Component::read(index, value);
}

bool TimeToDigital::write(uint64_t index, uint64_t value)
{
    if (index == 1 && value == 1) {
        running_ = true;
        // A start during a running measurement begins the delay afresh.
        startedNs_ = tokstub::clock::nowNs();
        ++starts_;
    } else if (index == 0 && value == 1) {
        running_ = false;
        ++clears_;
    }
    return Component::write(index, value);
}

RoutingMatrix::RoutingMatrix(const image::ProfileNode& node) : Component(node)
{
    // setValue() is used because write() refuses these registers as read-only. The fourth line
    // count goes to register 12, not 8.
    setValue(5, kLineCounts[0]);
    setValue(6, kLineCounts[1]);
    setValue(7, kLineCounts[2]);
    setValue(12, kLineCounts[3]);
    setValue(9, kMatrixVersion);
    setValue(10, kMatrixOldest);
    setValue(11, kMatrixId);
}

bool RoutingMatrix::isMatrixRegister(uint64_t index)
{
    // Leaves 1, 2, 13 to 31 and 33 upwards as route registers.
    return index == 0 || (index >= 3 && index <= 12) || index == 32;
}

bool RoutingMatrix::read(uint64_t index, uint64_t& value)
{
    if (index > kLastTerminal || index == 4) {
        return false; // register 4 is write-only
    }
    return Component::read(index, value);
}

bool RoutingMatrix::write(uint64_t index, uint64_t value)
{
    if (index > kLastTerminal) {
        return false;
    }
    if (isMatrixRegister(index)) {
        if (index != 3 && index != 4) {
            return false; // read-only
        }
        return Component::write(index, value & 0xFFFFFFFFu);
    }
    if (tracing()) {
        // Logged before the cut to 32 bits: 0x100000005 is logged whole but stored as 5.
        routes_.emplace_back(index, value);
    }
    return Component::write(index, value & 0xFFFFFFFFu);
}

MultiRecordAcquisition::MultiRecordAcquisition(const image::ProfileNode& node) : Component(node)
{
    const std::pair<uint64_t, uint64_t> capabilities[] = {
        {21, 0x40000000}, {22, 4}, {23, 1}, {24, 16}, {26, 1}, {27, 8},   {28, 1},
        {32, 1},          {33, 1}, {37, 1}, {39, 0},  {40, 0}, {44, 0xF},
    };
    for (const auto& [index, value] : capabilities) {
        setValue(index, value);
    }
}

bool MultiRecordAcquisition::read(uint64_t index, uint64_t& value)
{
    if (index == 10) {
        // Idle reads 4, idle after an overflow 5, and running without one 0.
        value = (idle_ ? 0x4u : 0u) | (overflow_ ? 0x1u : 0u);
        return true;
    }
    return Component::read(index, value);
}

bool MultiRecordAcquisition::write(uint64_t index, uint64_t value)
{
    if (index == 2) {
        if (tracing()) {
            commands_.push_back(value);
        }
        // The whole value is compared, so 3 is not reset plus initiate. Abort keeps the overflow
        // flag, and only reset clears it. After an initiate the block stays busy until one of
        // those two commands.
        if (value == 1) {
            idle_ = true;
            overflow_ = false;
        } else if (value == 2) {
            idle_ = false;
        } else if (value == 4) {
            idle_ = true;
        }
    }
    return Component::write(index, value);
}

std::unique_ptr<Component> makeComponent(const image::ProfileNode& node)
{
    switch (node.uid) {
    case profiles::kTimeToDigital:
        return std::make_unique<TimeToDigital>(node);
    case profiles::kPxiRoutingMatrix:
        return std::make_unique<RoutingMatrix>(node);
    case profiles::kMultiRecordAcquisition:
        return std::make_unique<MultiRecordAcquisition>(node);
    default:
        // A uid without a model of its own still gets plain register storage, so the result is not
        // null.
        return std::make_unique<Component>(node);
    }
}

} // namespace sim
