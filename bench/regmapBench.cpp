// The generated register-map path (identifier lookup, shared field code, record sweep) against a
// hand-written struct with masks doing the same work, both over one counting accessor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "countedRuns.h"
#include "heronRegMaps/mechanism/registerAccessor.h"
#include "regmaps/FixtureRegMap.h"

namespace {

// Touches no hardware: addresses and status are ignored, reads answer 0, and the only effect of a
// call is on the running total.
class CountingAccessor final : public bex::tRegisterAccessor {
public:
    // A running total, not an exact number of calls: a read adds 1, while a write adds an amount
    // that depends on its value.
    uint64_t accesses = 0;
    uint32_t read32(uint32_t, nZQVELDS100::tStatus&) override { return ++accesses, 0; }
    void write32(uint32_t, uint32_t value, nZQVELDS100::tStatus&) override
    {
        // Adding the value makes the total depend on the data written, so the caller's work to
        // produce it stays needed. The | 1 makes a write of 0 count too: 0 adds 1, 0x11 adds 0x11
        // and 0x80 adds 0x81.
        accesses += value | 1;
    }
    uint64_t read64(uint32_t, nZQVELDS100::tStatus&) override { return ++accesses, 0; }
    void write64(uint32_t, uint64_t value, nZQVELDS100::tStatus&) override
    {
        accesses += value | 1;
    }
};

// What a programmer would write by hand for the fixture's writable registers.
struct HandWritten {
    // A cached register: setters change value and mark it dirty, and flush writes it out. Bits in
    // selfClearing drop out of the cached value once written.
    struct Register32 {
        uint32_t address;
        uint32_t value;
        bool dirty;
        uint32_t selfClearing;
    };
    Register32 strobe{0x08, 0, false, 0x3};
    Register32 control{0x00, 0x11, false, 0};
    Register32 handshake{0x0C, 0, false, 0x1};
    Register32 arbiter{0x10, 0, false, 0x11};
    // The one 64-bit register does not fit Register32, so its value and dirty flag stand alone and
    // flushAll handles it inline.
    uint64_t wide = 0;
    bool wideDirty = false;
    Register32 pulse{0x28, 0, false, 0x1};
    Register32 gain0{0x38, 0x7F, false, 0};
    Register32 gain1{0x3C, 0x80, false, 0};

    // The mask is in register position, while value is unshifted. With control at 0x11, mask 0xF0,
    // low 4 and value 2, the old field is cleared to leave 0x01 and 0x20 is merged in, giving
    // 0x21. Bits beyond the field are cut: 16 shifts to 0x100, which the mask turns into 0.
    static void setField(Register32& r, uint32_t mask, uint32_t low, uint64_t value)
    {
        uint32_t next = (r.value & ~mask) | (static_cast<uint32_t>(value << low) & mask);
        // Dirty is only ever raised here, so a later set that changes nothing cannot cancel an
        // earlier change still waiting for its flush.
        r.dirty = r.dirty || next != r.value;
        r.value = next;
    }
    static void flush(Register32& r, bex::tRegisterAccessor& accessor, bool force,
                      nZQVELDS100::tStatus& status)
    {
        if (force || r.dirty) {
            accessor.write32(r.address, r.value, status);
            // Must follow the write, which needs the bits still set. Without it the cached bit
            // would stay 1, so setting it again would look like no change, leave the register
            // clean, and be skipped by an unforced flush.
            r.value &= ~r.selfClearing;
            r.dirty = false;
        }
    }
    // Writes in a fixed order, strobe before control, which is not address order. A forced call
    // makes eight writes; an unforced one on untouched registers makes none.
    void flushAll(bex::tRegisterAccessor& accessor, bool force, nZQVELDS100::tStatus& status)
    {
        flush(strobe, accessor, force, status);
        flush(control, accessor, force, status);
        flush(handshake, accessor, force, status);
        flush(arbiter, accessor, force, status);
        if (force || wideDirty) {
            accessor.write64(0x18, wide, status);
            wideDirty = false;
        }
        flush(pulse, accessor, force, status);
        flush(gain0, accessor, force, status);
        flush(gain1, accessor, force, status);
    }
};

void BM_BaselineSetGetField(benchmark::State& state)
{
    HandWritten registers;
    uint64_t value = 0;
    for (auto _ : state) {
        // Each value comes from the previous read, so iterations form a chain that cannot be
        // collapsed. The four-bit field wraps: after 15, the set of 16 stores 0.
        HandWritten::setField(registers.control, 0xF0, 4, value + 1);
        value = (registers.control.value & 0xF0) >> 4;
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(registers);
    }
}
BENCHMARK(BM_BaselineSetGetField);

// The same by identifier, with a hand-written switch behind a call boundary.
__attribute__((noinline)) void setById(HandWritten& registers, uint32_t id, uint64_t value)
{
    switch (id) {
    case 0x00000000:
        // Any nonzero value sets the bit. Passing 2 straight through would be masked to 0 instead.
        HandWritten::setField(registers.control, 0x1, 0, value != 0);
        break;
    case 0x08000000:
        HandWritten::setField(registers.control, 0xF0, 4, value);
        break;
    case 0x04000000:
        // Thirteen bits starting at bit 8, so values up to 0x1FFF fit.
        HandWritten::setField(registers.control, 0x1FFF00, 8, value);
        break;
    case 0x00000038:
        HandWritten::setField(registers.gain0, 0xFF, 0, value);
        break;
    default:
        break;
    }
}

// The masks and shifts must mirror those in setById, or a value would not read back as set. An
// unknown identifier answers 0, the same as a field that holds 0.
__attribute__((noinline)) uint64_t getById(const HandWritten& registers, uint32_t id)
{
    switch (id) {
    case 0x00000000:
        return registers.control.value & 0x1;
    case 0x08000000:
        return (registers.control.value & 0xF0) >> 4;
    case 0x04000000:
        return (registers.control.value & 0x1FFF00) >> 8;
    case 0x00000038:
        return registers.gain0.value & 0xFF;
    default:
        return 0;
    }
}

void BM_BaselineSetGetFieldById(benchmark::State& state)
{
    HandWritten registers;
    uint64_t value = 0;
    for (auto _ : state) {
        setById(registers, 0x08000000, value + 1);
        value = getById(registers, 0x08000000);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BaselineSetGetFieldById);

// By field identifier through the interface, as the register-map dispatcher calls it.
void BM_GeneratedSetGetFieldById(benchmark::State& state)
{
    CountingAccessor accessor;
    regmapTest::tFixtureRegMap map(&accessor);
    bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>* dynamic = &map;
    // Hides where the pointer came from, so the calls below cannot be resolved at compile time
    // from the known type of map.
    benchmark::DoNotOptimize(dynamic);
    nZQVELDS100::tStatus status;
    uint64_t value = 0;
    if (zqbench::counting()) {
        // The pointer by value: taken by reference after the DoNotOptimize above, GCC loses it.
        zqbench::countRuns("byIdentifier", 1, [dynamic, &value, &status] {
            // One run is one set and one get, the same pair as an iteration of the timed loop, and
            // is counted as one operation.
            dynamic->set(0x08000000, value + 1, status, 0);
            dynamic->get(0x08000000, value, status, 0);
            benchmark::DoNotOptimize(value);
        });
        zqbench::skipTiming(state);
    }
    for (auto _ : state) {
        dynamic->set(0x08000000, value + 1, status, 0);
        dynamic->get(0x08000000, value, status, 0);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GeneratedSetGetFieldById);

// Both of the above in one run, in alternating rounds so the machine's load falls on both alike:
// the counter "ratio" is the interface's time over the hand-written switch's (bound: 2).
void BM_SetGetFieldByIdRatio(benchmark::State& state)
{
    // Many pairs per round spread the cost of reading the clock thinly over each pair.
    constexpr int kRound = 4096;
    CountingAccessor accessor;
    regmapTest::tFixtureRegMap map(&accessor);
    bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>* dynamic = &map;
    benchmark::DoNotOptimize(dynamic);
    HandWritten registers;
    nZQVELDS100::tStatus status;
    using Clock = std::chrono::steady_clock;
    double generatedSeconds = 0;
    double baselineSeconds = 0;
    uint64_t value = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kRound; ++i) {
            dynamic->set(0x08000000, value + 1, status, 0);
            dynamic->get(0x08000000, value, status, 0);
            benchmark::DoNotOptimize(value);
        }
        // This one reading ends the generated half and starts the hand-written one, so no time
        // falls between them.
        auto middle = Clock::now();
        for (int i = 0; i < kRound; ++i) {
            setById(registers, 0x08000000, value + 1);
            value = getById(registers, 0x08000000);
            benchmark::DoNotOptimize(value);
        }
        auto stop = Clock::now();
        generatedSeconds += std::chrono::duration<double>(middle - start).count();
        baselineSeconds += std::chrono::duration<double>(stop - middle).count();
    }
    double pairs = double(state.iterations()) * kRound;
    state.counters["ratio"] = baselineSeconds > 0 ? generatedSeconds / baselineSeconds : 0;
    // Published next to the ratio for the reader; nothing here compares the two.
    state.counters["bound"] = 2;
    // Nanoseconds per set and get pair: 1 second over 1000 iterations is 4,096,000 pairs, about
    // 244 ns each.
    state.counters["generated_ns"] = generatedSeconds * 1e9 / pairs;
    state.counters["baseline_ns"] = baselineSeconds * 1e9 / pairs;
}
BENCHMARK(BM_SetGetFieldByIdRatio);

// Through the nested register class, as the driver's own code does.
void BM_GeneratedSetGetFieldNested(benchmark::State& state)
{
    CountingAccessor accessor;
    regmapTest::tFixtureRegMap map(&accessor);
    uint64_t value = 0;
    for (auto _ : state) {
        // Names the field by its typed accessors, so no identifier is passed or looked up.
        map.control.setMode(static_cast<uint8_t>(value + 1));
        value = map.control.getMode();
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(map.control);
    }
}
BENCHMARK(BM_GeneratedSetGetFieldNested);

void BM_BaselineForcedFlushAll(benchmark::State& state)
{
    CountingAccessor counting;
    bex::tRegisterAccessor* accessor = &counting; // called as the map calls it, not inlined
    benchmark::DoNotOptimize(accessor);
    HandWritten registers;
    nZQVELDS100::tStatus status;
    for (auto _ : state) {
        // No field is set in this loop, so without force every register would be clean and nothing
        // written. Each pass adds 1 + 17 + 1 + 1 + 1 + 1 + 127 + 129 = 278 to accesses.
        registers.flushAll(*accessor, true, status);
        benchmark::DoNotOptimize(registers);
    }
    benchmark::DoNotOptimize(counting.accesses);
}
BENCHMARK(BM_BaselineForcedFlushAll);

void BM_GeneratedForcedFlushRegMap(benchmark::State& state)
{
    CountingAccessor accessor;
    regmapTest::tFixtureRegMap map(&accessor);
    bex::DynamicAccessInterfaceBase<nZQVELDS100::tStatus>* dynamic = &map;
    benchmark::DoNotOptimize(dynamic);
    nZQVELDS100::tStatus status;
    for (auto _ : state) {
        dynamic->flushRegMap(true, status);
    }
    // Using the total after the loop keeps the accessor's additions from being dropped as unused.
    benchmark::DoNotOptimize(accessor.accesses);
}
BENCHMARK(BM_GeneratedForcedFlushRegMap);

} // namespace

BENCHMARK_MAIN();
