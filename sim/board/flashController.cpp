/*
 * Plays a serial flash behind a small command register: a write with the go bit runs one command
 * at once on the address and data registers, then shows the controller ready again through a
 * handshake. Contents live in a sparse map of sectors, where an absent sector is an erased one.
 * Program and erase each need a write enable before them and leave a busy status that later status
 * reads wear off.
 */
#include "board/flashController.h"
#include "trace.h"

namespace sim {

FlashController::FlashController(Bar0& bar)
    : block_(bar, kBase,
             {
                 {kAddress, 0x0, 0xFFFFFFFF, 0x0, true},
                 {kWriteData, 0x0, 0xFFFFFFFF, 0x0, true},
                 {kReadData, 0x0, 0x0, 0x0, true},
                 {kInfo, 0x0, 0x0, 0x0, true},
                 // Bit 12 (ready) is the controller's own; bit 8 (go) starts the command.
                 {kControlStatus, kReady, 0xFFFF01FF, 0x00000100, true},
             })
{
    block_.onWrite(kControlStatus, [this](uint32_t written, uint32_t) {
        if (written & 0x100) {
            execute(written);
        }
    });
}

std::vector<uint8_t>& FlashController::sector(uint32_t address)
{
    // Addresses wrap at 16 MiB: 0x1234567 becomes 0x234567, which lies in sector 0x23.
    uint32_t first = (address % kFlashSize) / kSectorSize;
    auto found = sectors_.find(first);
    if (found == sectors_.end()) {
        found = sectors_.emplace(first, std::vector<uint8_t>(kSectorSize, 0xFF)).first;
    }
    return found->second;
}

uint8_t FlashController::byte(uint32_t address) const
{
    address %= kFlashSize;
    auto found = sectors_.find(address / kSectorSize);
    return found == sectors_.end() ? 0xFF : found->second[address % kSectorSize];
}

uint32_t FlashController::word(uint32_t address) const
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(byte(address + i)) << (8 * i);
    }
    return value;
}

void FlashController::setWord(uint32_t address, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i) {
        // Each byte wraps and finds its sector on its own, so a word at 0xFFFFFE ends in bytes 0
        // and 1 of the flash.
        uint32_t at = (address + i) % kFlashSize;
        sector(at)[at % kSectorSize] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::vector<FlashController::Command> FlashController::commands() const
{
    return commands_;
}

void FlashController::execute(uint32_t control)
{
    uint32_t code = control & 0xFF;
    uint32_t count = control >> 16;
    uint32_t address = block_.value(kAddress);
    if (tracing()) {
        commands_.push_back({code, address, count});
    }

    // A busy flash finishes its program or erase as its status is read.
    switch (code) {
    case kCommandProgram:
        // Without a write enable the command changes nothing, and the error bits of the previous
        // program or erase stay.
        if (status_ & kStatusWriteEnabled) {
            status_ &= ~(kStatusProgramError | kStatusEraseError);
            if (failPrograms || failProgramAt == address) {
                status_ |= kStatusProgramError;
            } else {
                // Programming only clears bits, as in a NOR flash.
                setWord(address, word(address) & block_.value(kWriteData));
            }
            status_ = (status_ & ~kStatusWriteEnabled) | kStatusBusy;
            busyLeft_ = busyStatusReads;
        }
        break;
    case kCommandErase:
        if (status_ & kStatusWriteEnabled) {
            status_ &= ~(kStatusProgramError | kStatusEraseError);
            if (failErases) {
                status_ |= kStatusEraseError;
            } else {
                // Dropping the entry is the erase, since byte() answers 0xFF for a sector that is
                // not in the map.
                sectors_.erase((address % kFlashSize) / kSectorSize);
            }
            status_ = (status_ & ~kStatusWriteEnabled) | kStatusBusy;
            busyLeft_ = busyStatusReads;
        }
        break;
    case kCommandRead:
        block_.setValue(kReadData, word(address));
        break;
    case kCommandWriteEnable:
        status_ |= kStatusWriteEnabled;
        break;
    case kCommandReadStatus:
        // With busyStatusReads at 2, two reads report busy while busyLeft_ falls to 0, and the
        // third clears the bit before it answers.
        if ((status_ & kStatusBusy) && busyLeft_ == 0 && !staysBusy) {
            status_ &= ~kStatusBusy;
        }
        block_.setValue(kReadData, status_);
        if (busyLeft_ > 0) {
            --busyLeft_;
        }
        break;
    default:
        break;
    }
    // Unknown codes come through here too, so ready drops and returns for them as well.
    block_.setBits(kControlStatus, kReady, false);
    block_.schedule(kControlStatus, kReady, 0, commandDone);
}

} // namespace sim
