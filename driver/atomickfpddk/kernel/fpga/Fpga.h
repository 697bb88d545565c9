// The device-wide FPGA object of the kit: the personality's common registers, the FPGA window,
// download, reset and abort of the FPGA, and the per-personality resources (the DMA FIFO table
// and the host-memory-buffer manager). Sessions call it under the FPGA lock.
#ifndef ZQKFP_KERNEL_FPGA_H
#define ZQKFP_KERNEL_FPGA_H

#include <stdint.h>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/fifo/FpgaFifo.h"
#include "atomickfpddk/kernel/hmb/HMBManager.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace zqkfp {

class P2PEndpointManagerNoP2P;

// Codes of the kit.
constexpr int64_t kStatusUnknownAttribute = -63196;
constexpr int64_t kStatusResetTimeout = -61207;

enum : uint32_t {
    kAttributeFpgaProgrammed = 48,
    kAttributeRefusalCode = 84,
};

namespace kernel {

class Fpga {
public:
    // Limits of the wait for the personality to leave reset, and the pause between its reads.
    static constexpr uint32_t kResetAfterDownloadLimitMs = 2500;
    static constexpr uint32_t kResetAfterResetLimitMs = 25;
    static constexpr uint32_t kResetPollPauseUs = 2000;
    // Bits of the control and reset registers.
    static constexpr uint32_t kControlAbort = 4;
    static constexpr uint32_t kResetHeld = 1;
    // A block write goes out in chunks of this many elements, each from the same offset.
    static constexpr uint32_t kElementsPerChunk = 10;

    // -52000 when the block mutex cannot be created. The board must have its FIFO factory.
    Fpga(IBoard& board, SignatureRegisterCommon& signatureRegister,
         nZQVELD000::tAtomic<int32_t>* refusalCode, nZQVELDS100::tStatus& status);
    virtual ~Fpga();
    Fpga(const Fpga&) = delete;
    Fpga& operator=(const Fpga&) = delete;

    // 48: 1 when the FPGA is programmed; 84: the device-wide refusal code (also written).
    // Any other attribute -63196 (and 0xFFFFFFFF).
    virtual uint32_t getAttribute32(uint32_t number, nZQVELDS100::tStatus& status);
    virtual void setAttribute32(uint32_t number, uint32_t value, nZQVELDS100::tStatus& status);
    virtual void download(const BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status);
    virtual void reset(nZQVELDS100::tStatus& status);
    virtual void abort(nZQVELDS100::tStatus& status);
    // Control, reset and host-memory-buffer offsets; the signature offset goes to the register.
    virtual void setCommonRegisters(const CommonRegisterSet& registers);
    // Block transfers stay inside the FPGA window (-52005), element sizes 1, 2, 4 or 8 (-52003).
    // Whether the block lies inside the register window (the window's codes when not).
    bool admitsBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                     nZQVELDS100::tStatus& status) const
    {
        return window_.admitsBlock(offset, byteCount, elementSize, stride, status);
    }
    virtual void readBlock(uint32_t offset, void* buffer, uint32_t byteCount, uint32_t elementSize,
                           uint32_t stride, nZQVELDS100::tStatus& status);
    // In chunks of ten elements, each chunk from the same offset with the stride inside it; the
    // reset register is read once between chunks.
    virtual void writeBlock(uint32_t offset, const void* buffer, uint32_t byteCount,
                            uint32_t elementSize, uint32_t stride, nZQVELDS100::tStatus& status);
    virtual uint32_t read32(uint32_t offset, nZQVELDS100::tStatus& status);
    virtual void write32(uint32_t offset, uint32_t value, nZQVELDS100::tStatus& status);
    // 0 when the window is not mappable.
    virtual uint32_t getMemoryMappedIoWindowSize(nZQVELDS100::tStatus& status);
    // The whole FPGA window into the caller's process, uncached: -52003 unless the map is the
    // window's size and the window is mappable.
    virtual void mapRegisters(const nZQVELD000::tEventDescriptor& caller,
                              nZQVELD000::tUserMemoryMap& map, nZQVELDS100::tStatus& status);
    // The FIFO table when there is none, and the host-memory-buffer manager when the
    // personality has the block and there is none.
    virtual void createPersonalityResources(const FifoList& fifos, nZQVELDS100::tStatus& status);
    virtual void releasePersonalityResources();
    // FIFO commands for the owner (token and session) of a FIFO entry; a number without a host
    // FIFO does nothing.
    virtual void unlockFifoBuffer(uint64_t token, uint64_t session, uint32_t number,
                                  nZQVELDS100::tStatus& status);
    virtual void startFifo(uint64_t token, uint64_t session, uint32_t number,
                           nZQVELDS100::tStatus& status);
    virtual void stopFifo(uint64_t token, uint64_t session, uint32_t number,
                          nZQVELDS100::tStatus& status);
    virtual void deployFifoSettings(const nZQVELD000::tEventDescriptor& caller, uint64_t token,
                                    uint64_t session, uint32_t number, const FifoSettings& settings,
                                    nZQVELDS100::tStatus& status);
    virtual uint64_t acquireFifoBytes(uint64_t token, uint64_t session, uint32_t number,
                                      uint64_t bytes, uint32_t timeoutMs, uint8_t& timedOut,
                                      nZQVELDS100::tStatus& status);
    virtual void releaseFifoBytes(uint64_t token, uint64_t session, uint32_t number, uint64_t bytes,
                                  nZQVELDS100::tStatus& status);
    virtual void unreserveFifo(uint64_t token, uint64_t session, uint32_t number,
                               nZQVELDS100::tStatus& status);
    virtual void releaseSessionFifos(uint64_t token, uint64_t session,
                                     nZQVELDS100::tStatus& status);
    // Ends every FIFO wait with the code.
    virtual void abortFifoWaits(int32_t code);
    virtual void createP2PEndpoints(const FifoList& fifos, nZQVELDS100::tStatus& status);
    virtual void destroyP2PEndpoints(nZQVELDS100::tStatus& status);
    virtual uint32_t getP2PEndpointId(uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    virtual void linkP2PSink(const nZQVELD000::tEventDescriptor& caller,
                             nZQVELD000::tUserMemoryMap& map, uint32_t index,
                             nZQVELDS100::tStatus& status);
    virtual void unlinkP2PSink(const nZQVELD000::tEventDescriptor& caller,
                               nZQVELD000::tUserMemoryMap& map, uint32_t index);
    virtual void downloadToFlash(const uint8_t* data, uint32_t size, nZQVELDS100::tStatus& status);
    virtual void setFlashAutoloadMode(uint32_t mode, nZQVELDS100::tStatus& status);
    virtual uint32_t getFlashAutoloadMode(nZQVELDS100::tStatus& status);
    virtual void clearFlash(nZQVELDS100::tStatus& status);
    virtual HMBManager* getHMBManager() { return hmbManager_; }
    virtual void uninitializeFpgaResources(nZQVELDS100::tStatus& status);
    virtual void reinitializeFpgaResources(nZQVELDS100::tStatus& status);
    // Pulses abort and holds the FPGA in reset until it leaves it again; nothing on an empty FPGA.
    virtual void resetFpga(nZQVELDS100::tStatus& status);
    // On a programmed FPGA: 4, then 0, to the control register.
    virtual void abortPulse(nZQVELDS100::tStatus& status);

    uint32_t getControlOffset() const { return controlOffset_; }
    uint32_t getResetOffset() const { return resetOffset_; }
    uint32_t getHostMemoryBufferOffset() const { return hmbOffset_; }
    FpgaFifoManager& fifoManager() { return fifos_; }

private:
    // Reads the reset register, pausing between reads, until bit 0 clears or limitMs pass;
    // true when it is still set after one last read.
    bool stillInReset(uint32_t limitMs, nZQVELDS100::tStatus& status);

    uint32_t controlOffset_;
    uint32_t resetOffset_;
    uint32_t hmbOffset_;
    SignatureRegisterCommon& signatureRegister_;
    uint64_t blockMutex_;
    IBoard& board_;
    IoAccessorMappedLittleEndian& window_;
    FpgaFifoManager fifos_;
    P2PEndpointManagerNoP2P* p2p_;
    nZQVELD000::tAtomic<int32_t>* refusalCode_;
    HMBManager* hmbManager_;
};

} // namespace kernel
} // namespace zqkfp

#endif
