// Programs the FPGA with a configuration image through the PYX2 controller, and tells whether the
// FPGA holds an image.
#ifndef ZQKFP_DOWNLOAD_PYX2_H
#define ZQKFP_DOWNLOAD_PYX2_H

#include <stdint.h>

#include "atomickfpddk/kernel/configuration/ConfigurationPyx2.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "zqveld/quarks/status.h"

namespace zqkfp {

class DownloadPyx2 {
public:
    // Register offsets in the bridge window.
    enum : uint32_t {
        kRegProgramControl = 0x440,
        kRegProgramStatus = 0x448,
        kRegImageLength = 0x458,
        kRegImageData = 0x460,
        kRegProgrammedFlags = 0x468,
        kRegProgrammedSelect = 0x510,
    };
    enum : uint32_t {
        kStatusReady = 1u << 2,
        kStatusFailed = 1u << 3,
        kStatusDone = 1u << 5,
    };

    DownloadPyx2(IoAccessorMappedLittleEndian& bridge, ConfigurationPyx2& configuration);
    virtual ~DownloadPyx2();
    DownloadPyx2(const DownloadPyx2&) = delete;
    DownloadPyx2& operator=(const DownloadPyx2&) = delete;

    bool isFpgaProgrammed(nZQVELDS100::tStatus& status);
    // A null image clears the FPGA.
    void download(const uint8_t* image, uint32_t size, nZQVELDS100::tStatus& status);
    // Downloads the image in a bitfile's locked pages (-52000 when they cannot be mapped).
    void downloadFromPageList(const BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status);

    // Every image byte goes to the controller with its bit order reversed.
    static uint8_t reverseBits(uint8_t value);

private:
    void clear(nZQVELDS100::tStatus& status);
    // Polls the program status until (value & mask) != 0, yielding after each read, for at most
    // the handshake limit; returns the last value read.
    uint32_t waitForProgramStatus(uint32_t mask, nZQVELDS100::tStatus& status);

    IoAccessorMappedLittleEndian& bridge_;
    ConfigurationPyx2& configuration_;
};

} // namespace zqkfp

#endif
