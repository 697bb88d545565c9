// A simulated module whose BAR 0 the driver reaches through TOK's memory path, with the board's
// flash-controller map and the flash registers over it, and the whole-BAR mapping.
#ifndef ZQ_TESTS_MODULEFIXTURE_H
#define ZQ_TESTS_MODULEFIXTURE_H

#include <cstdint>
#include <vector>

#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "fixture.h"
#include "heronRegMaps/board/S25FlashRegMap.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "module.h"
#include "source/zqheronk/nonvolatileMemory/HeronFlashRegisters.h"

class ModuleTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        tokstub::clock::setFrozen(true);
        // Ticks of a microsecond, so time-outs can be measured to the millisecond.
        tokstub::clock::setTimerIntervalUs(1);
        sim::Bar0& bar = module_.bar0();
        tokstub::attachIoRegion(bar.base(), bar.size(), &bar);
        bar.clearAccessLog();
        flashRegisters_.point(flashMap_);
    }
    void TearDown() override
    {
        tokstub::detachIoRegion(module_.bar0().base());
        TokTest::TearDown();
    }

    uint64_t barAddress() { return reinterpret_cast<uint64_t>(module_.bar0().base()); }
    // Accesses of BAR 0 in [from, to) since the log was last cleared.
    std::vector<sim::Access> accessesIn(uint64_t from, uint64_t to)
    {
        std::vector<sim::Access> found;
        for (const sim::Access& access : module_.bar0().accessLog()) {
            if (access.offset >= from && access.offset < to) {
                found.push_back(access);
            }
        }
        return found;
    }
    uint64_t elapsedMsSince(uint64_t startNs)
    {
        return (tokstub::clock::nowNs() - startNs) / 1000000;
    }

    sim::Module module_;
    zqkfp::MappedAddress wholeBar_{barAddress(), module_.bar0().size()};
    uint64_t flashCell_ = barAddress() + sim::FlashController::kBase;
    bex::tMemoryMappedAccessor flashAccessor_{&flashCell_};
    heronRegMaps::tS25FlashRegMap flashMap_{&flashAccessor_};
    zqheronk::HeronFlashRegisters flashRegisters_{};
};

#endif
