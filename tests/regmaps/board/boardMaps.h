// The four board-level maps over the simulated board blocks, reached through TOK's memory path.
#ifndef ZQ_TESTS_BOARDMAPS_H
#define ZQ_TESTS_BOARDMAPS_H

#include <cstdint>
#include <vector>

#include "bar/bar0.h"
#include "board/board.h"
#include "fixture.h"
#include "heronRegMaps/board/AuxInterfaceRegMap.h"
#include "heronRegMaps/board/HeronAfeCpldRegMap.h"
#include "heronRegMaps/board/HeronRegMap.h"
#include "heronRegMaps/board/S25FlashRegMap.h"
#include "heronRegMaps/mechanism/registerAccessor.h"

// Where each map's block lies in BAR 0.
constexpr uint64_t kFpgaBlock = 0x80000;
// Lies 0x300 above the FPGA block, so flash register 0x10 is at 0x80310 in the BAR.
constexpr uint64_t kFlashBlock = 0x80300;
// Two maps count their offsets from here, the CPLD map and the auxiliary map.
constexpr uint64_t kCpldWindow = 0x81000;

// Connects each map to the simulated BAR through an accessor and a cell that holds the block's
// absolute address. Derived fixtures must call this SetUp before they access a register.
class BoardMapsTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        // Until this call the BAR memory is not linked to the simulation. The log is cleared
        // afterwards, so that tests can count accesses from zero.
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
        bar.clearAccessLog();
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(bar.base());
        TokTest::TearDown();
    }

    uint64_t cellAt(uint64_t offset) { return reinterpret_cast<uint64_t>(bar.base()) + offset; }

    // The block offsets of the accesses in the log, of one direction.
    std::vector<uint32_t> accessed(bool writes, uint64_t block)
    {
        std::vector<uint32_t> offsets;
        for (const sim::Access& access : bar.accessLog()) {
            if (access.write == writes) {
                EXPECT_EQ(access.width, 4u);
                // For example, 0x80074 less block 0x80000 gives 0x74. Accesses outside the block
                // are not filtered out; they give an unexpected offset and fail the comparison.
                offsets.push_back(static_cast<uint32_t>(access.offset - block));
            }
        }
        return offsets;
    }

    sim::Bar0 bar;
    sim::Board board{bar};
    // Members are built in the order of declaration: cells need the BAR, accessors point to cells
    // and maps to accessors. Keep this order.
    uint64_t fpgaCell = cellAt(kFpgaBlock);
    uint64_t flashCell = cellAt(kFlashBlock);
    uint64_t auxCell = cellAt(kCpldWindow);
    uint64_t cpldCell = cellAt(kCpldWindow);
    bex::tMemoryMappedAccessor fpgaAccessor{&fpgaCell};
    bex::tMemoryMappedAccessor flashAccessor{&flashCell};
    bex::tMemoryMappedAccessor auxAccessor{&auxCell};
    bex::tMemoryMappedAccessor cpldAccessor{&cpldCell};
    heronRegMaps::tHeronRegMap heron{&fpgaAccessor};
    heronRegMaps::tS25FlashRegMap flash{&flashAccessor};
    heronRegMaps::tAuxInterfaceRegMap aux{&auxAccessor};
    heronRegMaps::tHeronAfeCpldRegMap cpld{&cpldAccessor};
};

#endif
