// The FPGA-kit steps of the client session, every one a method of the FPGA-session family.
#include "clientKfpSession.h"

#include <cstdio>

#include "kfpDescription.h"
#include "objects/codegen/zqheronk/heronMethods.h"

namespace zqclient {

namespace {

namespace methods = zqheronk::methods;

// Sent as the owner in the FIFO requests and in the release of the personality, so that they all
// name the same owner.
constexpr uint64_t kToken = 0xC11E;
constexpr uint64_t kBufferSize = 16 * 1024;
constexpr uint64_t kStreamBytes = 64 * 1024;
// Does not divide the ring size, so chunks straddle the wrap: the sixth covers positions 15000 to
// 17999 and crosses 16384. The stream ends on a whole chunk, the 22nd, so 66000 bytes go each way
// rather than 65536.
constexpr uint64_t kChunk = 3000;

// The driver's code is tested first, since the status comes from the method's output record and
// says nothing about a refused request. Only a negative status counts as a failure.
bool failed(const char* step, int32_t tokCode, int32_t status)
{
    if (tokCode != 0) {
        std::printf("    %s: refused by the driver (TOK code %d)\n", step, tokCode);
        return true;
    }
    if (status < 0) {
        std::printf("    %s: failed with status %d\n", step, status);
        return true;
    }
    return false;
}

// Start, stop and unlock all come through here with the start method's records, so the records of
// the three methods must keep the same layout.
int32_t fifoCommand(DeviceFile& file, uint32_t code, uint32_t number, int32_t& tok)
{
    return file
        .call<methods::zqkfp_startFifo_Output>(
            code, methods::zqkfp_startFifo_Input{kToken, number, 0}, &tok)
        .status;
}

// The callers pass a running total in bytes: 3000 for the first chunk, 6000 for the second.
// release, by contrast, is given only the 3000 bytes of the chunk just handled. A wait that ran
// out is reported in timedOut, apart from status, so a good status alone does not prove that the
// bytes are there.
methods::zqkfp_acquireFifoBytes_Output acquire(DeviceFile& file, uint32_t number, uint64_t bytes,
                                               int32_t& tok)
{
    methods::zqkfp_acquireFifoBytes_Input in{};
    in.ownerToken = kToken;
    in.fifoNumber = number;
    in.bytes = bytes;
    // Long enough that a loaded machine cannot starve the simulated FPGA's stream past it.
    in.timeoutMs = 60000;
    return file.call<methods::zqkfp_acquireFifoBytes_Output>(methods::kCode_zqkfp_acquireFifoBytes,
                                                             in, &tok);
}

int32_t release(DeviceFile& file, uint32_t number, uint64_t bytes, int32_t& tok)
{
    methods::zqkfp_releaseFifoBytes_Input in{};
    in.ownerToken = kToken;
    in.fifoNumber = number;
    in.bytes = bytes;
    return file
        .call<methods::zqkfp_releaseFifoBytes_Output>(methods::kCode_zqkfp_releaseFifoBytes, in,
                                                      &tok)
        .status;
}

bool timedOut(const char* what, uint32_t flag)
{
    if (flag != 0) {
        std::printf("    %s: timed out\n", what);
    }
    return flag != 0;
}

// Both FIFOs deployed over ring buffers and started; chunks read toward the host and written
// from it until kStreamBytes went each way.
bool stream(DeviceFile& file, const KfpPersonality& personality)
{
    tokstub::UserMemory toHost(kBufferSize);
    tokstub::UserMemory fromHost(kBufferSize);
    int32_t tok = 0;
    // FIFO 0 carries bytes toward the host and FIFO 1 from it. The numbers must match the register
    // bases listed beside them in streamThroughPersonality.
    for (uint32_t number : {0u, 1u}) {
        methods::zqkfp_deployFifoSettings_Input in{};
        in.ownerToken = kToken;
        in.fifoNumber = number;
        in.settings.address = number == 0 ? toHost.address() : fromHost.address();
        in.settings.size = kBufferSize;
        in.settings.mode = 2;
        auto deployed = file.call<methods::zqkfp_deployFifoSettings_Output>(
            methods::kCode_zqkfp_deployFifoSettings, in, &tok);
        if (failed("deploy FIFO settings", tok, deployed.status) ||
            failed("start FIFO", tok,
                   fifoCommand(file, methods::kCode_zqkfp_startFifo, number, tok))) {
            return false;
        }
    }
    std::vector<uint8_t> sent;
    uint64_t mismatches = 0;
    for (uint64_t done = 0; done < kStreamBytes; done += kChunk) {
        auto got = acquire(file, 0, done + kChunk, tok);
        if (failed("acquire from the FPGA", tok, got.status) ||
            timedOut("acquire from the FPGA", got.timedOut)) {
            return false;
        }
        // A stream position maps to the ring by its remainder, so position 17000 is read at index
        // 616. The comparison has to come before the release, which frees these bytes to be
        // overwritten.
        for (uint64_t p = done; p < done + kChunk; ++p) {
            mismatches += toHost.data()[p % kBufferSize] != personality.sentByFpga(p);
        }
        release(file, 0, kChunk, tok);
        auto room = acquire(file, 1, done + kChunk, tok);
        if (failed("acquire room toward the FPGA", tok, room.status) ||
            timedOut("acquire room toward the FPGA", room.timedOut)) {
            return false;
        }
        // The chunk is filled before the release that hands it to the FPGA. Each value follows
        // from its position, cut to eight bits: position 20 gives 265, sent as 9. The ring
        // overwrites itself, so sent keeps the whole stream for the comparison at the end.
        for (uint64_t p = done; p < done + kChunk; ++p) {
            uint8_t byte = static_cast<uint8_t>(p * 13 + 5);
            fromHost.data()[p % kBufferSize] = byte;
            sent.push_back(byte);
        }
        release(file, 1, kChunk, tok);
    }
    // Once the FPGA has taken everything the whole ring is free again.
    acquire(file, 1, sent.size() + kBufferSize, tok);
    // Compared only after the wait above, which asks for a total of 66000 + 16384 = 82384 bytes;
    // bytes still in the ring would otherwise look lost. The vectors must agree in length as well
    // as content.
    bool echoed = personality.receivedByFpga() == sent;
    std::printf("    streamed %zu bytes each way through a %llu-byte ring: %llu byte(s) from the "
                "FPGA differ, the FPGA received %s\n",
                sent.size(), static_cast<unsigned long long>(kBufferSize),
                static_cast<unsigned long long>(mismatches),
                echoed ? "every byte sent" : "other bytes than were sent");
    // Each FIFO is stopped before its buffer is unlocked, and both happen while toHost and
    // fromHost still exist.
    for (uint32_t number : {0u, 1u}) {
        fifoCommand(file, methods::kCode_zqkfp_stopFifo, number, tok);
        fifoCommand(file, methods::kCode_zqkfp_unlockFifoBuffer, number, tok);
    }
    return mismatches == 0 && echoed;
}

} // namespace

bool streamThroughPersonality(DeviceFile& file, const KfpPersonality& personality)
{
    std::printf("  FPGA personality\n");
    personality.load();
    // Header, FIFO list and image describe one personality to the driver, so the signature, the
    // interrupt base and the two register bases must agree with what the image really has.
    KfpHeader header;
    header.irqBase = kKfpIrqBase;
    for (int i = 0; i < 4; ++i) {
        header.signature[i] = personality.signature[i];
    }
    KfpDescription description(header, {{0, 0, kKfpToHostRegisters}, {1, 1, kKfpFromHostRegisters}},
                               personality.image);
    int32_t tok = 0;
    auto configured = file.call<methods::zqkfp_configurePersonalityCommon_Output>(
        methods::kCode_zqkfp_configurePersonalityCommon, description.configureInput(), &tok);
    if (failed("configure the personality", tok, configured.status)) {
        return false;
    }
    // The window size is only printed; no later step depends on it.
    auto window = file.call<methods::zqkfp_getMemoryMappedIoWindowSize_Output>(
        methods::kCode_zqkfp_getMemoryMappedIoWindowSize, &tok);
    std::printf("    configured a %zu-byte personality (%s), register window of %u bytes\n",
                personality.image.size(), configured.downloaded != 0 ? "downloaded" : "as loaded",
                window.size);
    // Kept rather than returned at once, so that the release below also runs after a failed
    // stream.
    bool ok = stream(file, personality);
    methods::zqkfp_releasePersonality_Input released{kToken, 1};
    file.raw(methods::kCode_zqkfp_releasePersonality, &released, sizeof(released), 0);
    std::printf("    released the personality with a reset\n");
    return ok;
}

} // namespace zqclient
