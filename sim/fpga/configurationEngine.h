// The PYX2 configuration engine of the simulated module's bus-interface chip, register by
// register: the power-on self-configuration, the control register, the configuration-space port
// with configuration I/O port 2, and the download engine, which rebuilds the image from its data
// register byte for byte and programs the FPGA with the personality a valid synthetic image
// names. Fault switches make each handshake fail the way the hardware would.
#ifndef ZQ_SIM_CONFIGURATION_ENGINE_H
#define ZQ_SIM_CONFIGURATION_ENGINE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bar/bar0.h"
#include "fpga/fpgaFabric.h"
#include "fpga/fpgaImage.h"

namespace sim {

class ConfigurationEngine {
public:
    enum : uint32_t {
        kRegPoscStatus = 0x58,
        kRegControl = 0xA4,
        kRegProgramControl = 0x440,
        kRegProgramStatus = 0x448,
        kRegImageLength = 0x458,
        kRegImageData = 0x460,
        kRegProgrammedFlags = 0x468,
        kRegProgrammedSelect = 0x510,
        kRegIoPortConfig = 0x604,
        kRegIoPortRouting = 0x680,
        kRegConfigCommand = 0x688,
        kRegConfigData = 0x68C,
    };
    // Status byte of configuration I/O port 2.
    enum : uint8_t { kPortDisabled = 0x01, kPortEnabled = 0xF0 };

    // The handshakes a fault switch can silence.
    enum class Handshake {
        ConfigRead,      // a configuration-space read never completes
        PortDisable,     // port 2 never reports disabled
        PortEnable,      // port 2 never reports enabled
        ReadyForData,    // the engine never becomes ready for image data
        ProgrammingDone, // the engine never reports done or failed
        Unprogram,       // the FPGA stays programmed when a configuration starts
    };

    ConfigurationEngine(Bar0& bar, FpgaFabric& fabric);
    ConfigurationEngine(const ConfigurationEngine&) = delete;
    ConfigurationEngine& operator=(const ConfigurationEngine&) = delete;

    // The module powers up with the FPGA already programmed with this personality.
    void powerUpProgrammed(const image::Personality& personality);
    // The module powers up with an empty FPGA (the default).
    void powerUpEmpty();

    // ---- fault switches
    void setNeverAnswers(Handshake handshake, bool never);
    void setPoscNeverFinishes(bool never);
    void setPoscDelayUs(uint64_t us);         // from now
    void setCorruptImage(bool corrupt);       // every image arrives with one bit flipped
    void setReportDoneAndFailed(bool both);   // a valid image reports done and failed at once
    void setProgrammedSelect(uint32_t index); // which bit of the programmed flags counts

    // ---- what the engine saw
    bool programmed() const;
    uint8_t ioPort2Status() const;
    std::vector<uint8_t> lastImage() const; // the bytes of the last configuration cycle
    uint64_t configurationCycles() const;
    std::vector<std::string> violations() const; // protocol breaches by the driver

private:
    uint64_t read(uint64_t offset);
    void write(uint64_t offset, unsigned width, uint64_t value);
    void configCommand(uint32_t command);
    void appendImageByte(uint8_t byte);
    void finishImage();
    void violation(const std::string& what);
    uint32_t programStatusLocked() const;

    Bar0& bar_;
    FpgaFabric& fabric_;
    mutable std::mutex lock_;
    std::set<Handshake> silent_;
    bool poscNever_ = false;
    uint64_t poscDoneAtNs_ = 0;
    bool corrupt_ = false;
    bool doneAndFailed_ = false;
    uint32_t select_ = 3;

    bool programmed_ = false;
    uint8_t port2Status_ = kPortDisabled;
    uint32_t lastCommand_ = 0;
    bool readDone_ = false;
    bool loading_ = false;
    uint32_t expected_ = 0;
    std::vector<uint8_t> image_;
    uint32_t programStatus_ = 0;
    uint64_t cycles_ = 0;
    std::vector<std::string> violations_;
};

} // namespace sim

#endif
