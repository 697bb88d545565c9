// The FPGA of the simulated module as its register window (BAR 0 + 0x80000) shows it: empty until
// the configuration engine programs it with a synthetic image, then the personality that image
// names (its common registers and register presets).
#ifndef ZQ_SIM_FPGA_FABRIC_H
#define ZQ_SIM_FPGA_FABRIC_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "bar/bar0.h"
#include "fpga/fpgaImage.h"
#include "fpga/hostMemoryBuffer.h"
#include "personality/registerPortBlock.h"

namespace sim {

class FpgaFabric {
public:
    static constexpr uint64_t kWindowOffset = 0x80000;

    explicit FpgaFabric(Bar0& bar);
    FpgaFabric(const FpgaFabric&) = delete;
    FpgaFabric& operator=(const FpgaFabric&) = delete;

    // Called by the configuration engine.
    void load(const image::Personality& personality);
    void clear();

    std::optional<image::Personality> personality() const;
    bool inReset() const;

    // Fault switch: the reset bit never clears.
    void setNeverLeavesReset(bool never);

    // The personality's host-memory-buffer block (absent unless the image has one).
    HostMemoryBufferBlock& hostMemoryBuffer() { return hostMemoryBuffer_; }
    // The personality's register port and the subsystems behind it (absent unless the image
    // carries a profile).
    RegisterPortBlock& registerPort() { return registerPort_; }

private:
    void installHandlers(uint32_t offset);
    uint64_t readRegister(uint32_t offset, unsigned width);
    void writeRegister(uint32_t offset, unsigned width, uint64_t value);
    bool inResetLocked() const;

    Bar0& bar_;
    mutable std::mutex lock_;
    std::optional<image::Personality> personality_;
    std::set<uint32_t> handled_;
    uint32_t signatureIndex_ = 0;
    bool resetHeld_ = false; // written 1, not yet released by its delay
    uint64_t resetReleaseAtNs_ = 0;
    bool neverLeavesReset_ = false;
    HostMemoryBufferBlock hostMemoryBuffer_;
    RegisterPortBlock registerPort_;
};

} // namespace sim

#endif
