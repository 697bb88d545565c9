// The flash controller's registers as records of the board's current flash-controller map. The
// map is replaced with every FPGA reload; its owner points the record at the new map in place, so
// whoever keeps a pointer to this record follows.
#ifndef ZQHERONK_HERONFLASHREGISTERS_H
#define ZQHERONK_HERONFLASHREGISTERS_H

#include "heronRegMaps/board/S25FlashRegMap.h"

namespace zqheronk {

struct HeronFlashRegisters {
    heronRegMaps::tS25FlashRegMap::tReg0x0* address;
    heronRegMaps::tS25FlashRegMap::tReg0x8* readData;
    heronRegMaps::tS25FlashRegMap::tReg0x4* writeData;
    heronRegMaps::tS25FlashRegMap::tReg0xC* info;
    heronRegMaps::tS25FlashRegMap::tS25ControlStatusReg* controlStatus;

    void point(heronRegMaps::tS25FlashRegMap& map)
    {
        address = &map.reg0x0;
        readData = &map.reg0x8;
        writeData = &map.reg0x4;
        info = &map.reg0xC;
        controlStatus = &map.s25ControlStatusReg;
    }
};

} // namespace zqheronk

#endif
