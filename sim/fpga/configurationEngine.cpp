/*
 * Plays the register handshake that loads an FPGA image and moves the fabric between empty and
 * loaded. A write to program control starts a cycle, image data then fills image_ up to the
 * announced length, and finishImage parses the bytes and sets the final status. Separate command
 * writes switch or read the status of one I/O port. State is guarded by the bar's model lock and
 * then lock_, and the fabric is called after the block that takes them has ended. Switches can
 * leave single handshake steps unanswered, so that a host sees a step that does not complete.
 */
#include "fpga/configurationEngine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tokstub.h"

namespace sim {

namespace {

// This bit belongs to the configuration command register and the three below to program status;
// kReady has the same value in a different register.
constexpr uint32_t kReadComplete = 1u << 2;
constexpr uint32_t kReady = 1u << 2;
constexpr uint32_t kFailed = 1u << 3;
constexpr uint32_t kDone = 1u << 5;

// Each byte with its bits in the other order, looked up once per byte of image data.
constexpr std::array<uint8_t, 256> reversedBytes()
{
    std::array<uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int out = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 moves to bit 7, bit 1 to bit 6 and so on: 0x01 becomes 0x80 and 0x12 becomes
            // 0x48.
            out |= ((value >> bit) & 1) << (7 - bit);
        }
        table[value] = static_cast<uint8_t>(out);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversed = reversedBytes();

uint8_t reverse(uint8_t value)
{
    return kReversed[value];
}

std::string hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << value;
    return text.str();
}

} // namespace

ConfigurationEngine::ConfigurationEngine(Bar0& bar, FpgaFabric& fabric) : bar_(bar), fabric_(fabric)
{
    bar_.poke(kRegControl, 4, 0x1);
    for (uint32_t offset : {kRegPoscStatus, kRegProgramStatus, kRegProgrammedFlags,
                            kRegProgrammedSelect, kRegConfigCommand}) {
        bar_.onRead(offset, [this](uint64_t at, unsigned) { return read(at); });
    }
    // Image length and configuration data get no hook; their values are fetched with peek when the
    // register that starts the action is written.
    for (uint32_t offset : {kRegProgramControl, kRegImageData, kRegConfigCommand}) {
        bar_.onWrite(offset, [this](uint64_t at, unsigned width, uint64_t value) {
            write(at, width, value);
        });
    }
}

void ConfigurationEngine::powerUpProgrammed(const image::Personality& personality)
{
    // The personality must be one an image can name.
    std::vector<uint8_t> image = image::build(personality);
    image::Personality named;
    std::string reason;
    // The parsed copy, not the argument, goes to the fabric, so this path and a download through
    // the registers both load what parse produced. A personality that does not survive the round
    // trip ends the process.
    if (!image::parse(image.data(), image.size(), named, &reason)) {
        std::fprintf(stderr, "sim: no image can name this personality: %s\n", reason.c_str());
        std::abort();
    }
    {
        // The model lock comes before lock_ wherever both are taken; reversing the order in one
        // method could deadlock two threads.
        std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
        std::lock_guard<std::mutex> guard(lock_);
        programmed_ = true;
        port2Status_ = kPortEnabled;
    }
    fabric_.load(named);
}

void ConfigurationEngine::powerUpEmpty()
{
    {
        std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
        std::lock_guard<std::mutex> guard(lock_);
        programmed_ = false;
        port2Status_ = kPortDisabled;
    }
    fabric_.clear();
}

void ConfigurationEngine::setNeverAnswers(Handshake handshake, bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    if (never) {
        silent_.insert(handshake);
    } else {
        silent_.erase(handshake);
    }
}

void ConfigurationEngine::setPoscNeverFinishes(bool never)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    poscNever_ = never;
}

void ConfigurationEngine::setPoscDelayUs(uint64_t us)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    // The delay counts from this call, not from a register access: 5 puts the finish 5000 ns from
    // now, and 0 means finished at once unless poscNever_ is set.
    poscDoneAtNs_ = tokstub::clock::nowNs() + us * 1000u;
}

void ConfigurationEngine::setCorruptImage(bool corrupt)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    corrupt_ = corrupt;
}

void ConfigurationEngine::setReportDoneAndFailed(bool both)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    doneAndFailed_ = both;
}

void ConfigurationEngine::setProgrammedSelect(uint32_t index)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    // Kept to 0 to 7, so 9 becomes 1 and the flag shift in read() stays within eight bits.
    select_ = index & 7;
}

bool ConfigurationEngine::programmed() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return programmed_;
}

uint8_t ConfigurationEngine::ioPort2Status() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return port2Status_;
}

std::vector<uint8_t> ConfigurationEngine::lastImage() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return image_;
}

uint64_t ConfigurationEngine::configurationCycles() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return cycles_;
}

std::vector<std::string> ConfigurationEngine::violations() const
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

// Call with lock_ held. Unlike the model lock it is not recursive, so taking it again here would
// deadlock.
void ConfigurationEngine::violation(const std::string& what)
{
    violations_.push_back(what);
}

uint32_t ConfigurationEngine::programStatusLocked() const
{
    return programStatus_;
}

uint64_t ConfigurationEngine::read(uint64_t offset)
{
    std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
    std::lock_guard<std::mutex> guard(lock_);
    switch (offset) {
    case kRegPoscStatus:
        return !poscNever_ && tokstub::clock::nowNs() >= poscDoneAtNs_ ? 0x6 : 0x3;
    case kRegProgramStatus:
        return programStatusLocked();
    case kRegProgrammedFlags:
        // Flags and select come from one index: with index 3 they read 0x8 and 0x300.
        // Unprogramming clears the flags but leaves the select.
        return programmed_ ? 1u << select_ : 0;
    case kRegProgrammedSelect:
        return select_ << 8;
    case kRegConfigCommand:
        return lastCommand_ | (readDone_ ? kReadComplete : 0);
    default:
        return 0;
    }
}

void ConfigurationEngine::write(uint64_t offset, unsigned width, uint64_t value)
{
    // Decided under the locks and acted on after them. finishImage takes lock_ itself, so calling
    // it inside the block would deadlock.
    bool unprogram = false;
    bool finished = false;
    {
        std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
        std::lock_guard<std::mutex> guard(lock_);
        switch (offset) {
        case kRegConfigCommand:
            if (width != 4) {
                violation("configuration command written with " + std::to_string(width) + " bytes");
                return;
            }
            configCommand(static_cast<uint32_t>(value));
            return;
        case kRegProgramControl:
            if (width != 4 || value != 1) {
                violation("program control written with " + hex(value));
                return;
            }
            ++cycles_;
            // With this step silenced the old design stays loaded and flagged, yet the new cycle
            // still starts.
            if (silent_.count(Handshake::Unprogram) == 0) {
                programmed_ = false;
                unprogram = true;
            }
            // The length is sampled once per cycle, so the host must write it before program
            // control; a later change waits for the next cycle. Starting again in mid-image drops
            // the bytes received so far.
            expected_ = static_cast<uint32_t>(bar_.peek(kRegImageLength, 4));
            image_.clear();
            loading_ = true;
            // Without kReady the image data case refuses each write, so a silenced cycle cannot
            // collect an image.
            programStatus_ = silent_.count(Handshake::ReadyForData) != 0 ? 0 : kReady;
            break;
        case kRegImageData:
            if (!loading_ || (programStatus_ & kReady) == 0) {
                violation("image data written outside a configuration cycle");
                return;
            }
            if (width == 4 && image_.size() + 4 <= expected_) {
                // The whole word fits: one length check for its four bytes.
                uint8_t bytes[4];
                // The low byte of the word is the first image byte, and each byte has its bits
                // reversed: the word 0x00000001 adds 0x80, 0x00, 0x00, 0x00.
                for (int i = 0; i < 4; ++i) {
                    bytes[i] = reverse(static_cast<uint8_t>(value >> (8 * i)));
                }
                image_.insert(image_.end(), bytes, bytes + 4);
            } else if (width == 4) {
                // A word that runs past the length is split. With 6 bytes announced and 4 held,
                // two bytes are stored and the other two each record a violation.
                for (int i = 0; i < 4; ++i) {
                    appendImageByte(reverse(static_cast<uint8_t>(value >> (8 * i))));
                }
            } else if (width == 1) {
                appendImageByte(reverse(static_cast<uint8_t>(value)));
            } else {
                violation("image data written with " + std::to_string(width) + " bytes");
                return;
            }
            // Tested only on a data write, so a start with length 0 does not finish by itself.
            // finishImage clears loading_, after which further data is refused.
            finished = loading_ && image_.size() == expected_;
            break;
        default:
            return;
        }
    }
    if (unprogram) {
        fabric_.clear();
    }
    if (finished) {
        finishImage();
    }
}

void ConfigurationEngine::appendImageByte(uint8_t byte)
{
    // Extra bytes are dropped, so image_ cannot grow past expected_ and step over the equality
    // test in write().
    if (image_.size() >= expected_) {
        violation("image data beyond the announced length " + std::to_string(expected_));
        return;
    }
    image_.push_back(byte);
}

void ConfigurationEngine::finishImage()
{
    image::Personality personality;
    bool valid;
    {
        std::lock_guard<std::recursive_mutex> model(bar_.modelLock());
        std::lock_guard<std::mutex> guard(lock_);
        loading_ = false;
        // The bit is flipped in a copy, so lastImage still returns the bytes as received. For 9
        // bytes the changed one is at index 4.
        std::vector<uint8_t> received = image_;
        if (corrupt_ && !received.empty()) {
            received[received.size() / 2] ^= 0x01;
        }
        valid = image::parse(received.data(), received.size(), personality);
        // The status stays at kReady and nothing is loaded, even for a valid image, so a host
        // waiting for done or failed sees neither.
        if (silent_.count(Handshake::ProgrammingDone) != 0) {
            return;
        }
        // Only a valid image gets the contradictory status, and it is not loaded; an invalid one
        // goes on to the plain failure below.
        if (valid && doneAndFailed_) {
            programStatus_ = kReady | kDone | kFailed;
            return;
        }
        // Success reads as 0x04 + 0x20 = 0x24 and failure as 0x08 alone. kReady remaining set does
        // not reopen the cycle, because loading_ is already false.
        programStatus_ = valid ? (kReady | kDone) : kFailed;
        programmed_ = valid;
    }
    if (valid) {
        fabric_.load(personality);
    }
}

// Call with both locks held.
void ConfigurationEngine::configCommand(uint32_t command)
{
    lastCommand_ = command;
    // Cleared for each command, so the completion of an earlier read cannot be taken for this one.
    // It stays clear if the command is refused or silenced.
    readDone_ = false;
    uint32_t port = command >> 24;
    uint32_t a0 = (command >> 20) & 0xF;
    uint32_t a4 = (command >> 17) & 0x7;
    uint32_t a3 = (command >> 14) & 0x7;
    uint32_t a2 = (command >> 11) & 0x7;
    uint32_t a1 = (command >> 8) & 0x7;
    uint32_t operation = command & 0x3;
    // One address is accepted, so 0x201 writes the port and 0x202 reads it. Bits 7:2 are not
    // examined.
    bool port2 = port == 0 && a0 == 0 && a1 == 2 && a2 == 0 && a3 == 0 && a4 == 0;
    if (!port2) {
        violation("configuration command " + hex(command) + " for an address without a model");
        return;
    }
    if (operation == 1) {
        // The command write triggers the action, so the host must fill the data register first.
        // Values other than 1 and 6 leave the port as it was.
        uint32_t data = static_cast<uint32_t>(bar_.peek(kRegConfigData, 4));
        if (data == 1) {
            if (silent_.count(Handshake::PortDisable) == 0) {
                port2Status_ = kPortDisabled;
            }
        } else if (data == 6) {
            if (silent_.count(Handshake::PortEnable) == 0) {
                port2Status_ = kPortEnabled;
            }
        } else {
            violation("port 2 written with " + hex(data));
        }
    } else if (operation == 2) {
        if (silent_.count(Handshake::ConfigRead) == 0) {
            // The status is copied when the command arrives; a later enable or disable shows only
            // after another read command.
            bar_.poke(kRegConfigData, 4, port2Status_);
            readDone_ = true;
        }
    } else {
        violation("configuration command " + hex(command) + " with an unknown operation");
    }
}

} // namespace sim
