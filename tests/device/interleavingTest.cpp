// The device's lifecycle under interleavings: for each ordered pair of operations on a module
// brought up on the simulated module, the first is stopped at each of its synchronisation points
// in turn (TOK lock acquisitions, event waits, sleeps) while the second runs to its end or until
// it blocks; then the first goes on. Every run must end without a deadlock, with every waiting
// call ended with a code, with the gate and the sessions as the last operation leaves them, and
// with nothing outstanding once the module is removed.
//
// ZQ_INTERLEAVING_STRIDE=n runs every n-th point of each pair (the build sets the default);
// ZQ_INTERLEAVING_KNOWN=1 runs the pairs of known findings too; ZQ_INTERLEAVING_VERBOSE=1 prints
// each run. scripts/explore-interleavings.sh runs every pair at every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "description.h"
#include "deviceFile.h"
#include "fixture.h"
#include "kfpDescription.h"
#include "kitBoard.h"
#include "module.h"
#include "moduleDevice.h"
#include "objects/codegen/zqheronk/heronMethods.h"
#include "source/zqheronk/HeronDevice.h"
#include "source/zqheronk/HeronSession.h"
#include "tokstub.h"
#include "zqveld/quarks/driverCallbacks.h"

namespace {

using nZQVELDS100::tStatus;
using zqheronk::HeronDevice;
using zqheronk::methods::GuardKind;
namespace methods = zqheronk::methods;

constexpr uint64_t kToken = 0xA0;
constexpr uint64_t kBufferSize = 16 * 1024;
constexpr uint64_t kAcquireBytes = 4096;
constexpr int32_t kOverPower = -63171;
constexpr int64_t kStale = static_cast<int32_t>(zqheronk::HeronSession::kStaleSessionCode);

enum class Op {
    Guarded,
    IrqWait,
    FifoAcquire,
    Close,
    Reset,
    Download,
    Removal,
    OverPower,
    Spurious
};
constexpr Op kOps[] = {Op::Guarded,  Op::IrqWait, Op::FifoAcquire, Op::Close,   Op::Reset,
                       Op::Download, Op::Removal, Op::OverPower,   Op::Spurious};

const char* opName(Op op)
{
    switch (op) {
    case Op::Guarded:
        return "guarded";
    case Op::IrqWait:
        return "irqWait";
    case Op::FifoAcquire:
        return "fifoAcquire";
    case Op::Close:
        return "close";
    case Op::Reset:
        return "reset";
    case Op::Download:
        return "download";
    case Op::Removal:
        return "removal";
    case Op::OverPower:
        return "overPower";
    case Op::Spurious:
        return "spurious";
    }
    return "?";
}

// Operations that wait for the module until the test gives what they wait for.
bool waits(Op op)
{
    return op == Op::IrqWait || op == Op::FifoAcquire;
}
[[maybe_unused]] bool faultHandler(Op op)
{
    return op == Op::OverPower || op == Op::Spurious;
}

// Bounds in real time, only so that a broken run ends: a run normally takes milliseconds.
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kDeadlock = std::chrono::seconds(30);

// One operation on a thread of its own. stopAt > 0 stops it at that synchronisation point until
// go(); every point is counted either way.
class Runner {
public:
    Runner(std::function<int64_t()> body, uint64_t stopAt, std::function<void()> observe)
        : stopAt_(stopAt)
    {
        thread_ = std::thread([this, body = std::move(body), observe = std::move(observe)] {
            handle_.store(nZQTOK100_getThreadHandle());
            tokstub::onSyncPoints([this, &observe](tokstub::SyncPoint point) {
                observe();
                uint64_t n = points_.fetch_add(1) + 1;
                if (n == stopAt_) {
                    where_ = point;
                    stopped_.store(true);
                    while (!go_.load()) {
                        std::this_thread::yield();
                    }
                }
                return true;
            });
            code_ = body();
            tokstub::onSyncPoints({});
            done_.store(true);
        });
        while (handle_.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~Runner()
    {
        go();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void go() { go_.store(true); }
    bool done() const { return done_.load(); }
    bool stopped() const { return stopped_.load() && !go_.load(); }
    bool blocked() const { return tokstub::threadBlocked(handle_.load()); }
    // Done, stopped at its point or blocked (held still for a moment, so a thread passing
    // through a short wait is not taken for one that waits).
    bool settled() const
    {
        if (done() || stopped()) {
            return true;
        }
        if (!blocked()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return blocked() || done();
    }
    bool waitSettled(std::chrono::milliseconds limit) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!settled()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
    uint64_t points() const { return points_.load(); }
    int64_t code() const { return code_; }
    tokstub::SyncPoint where() const { return where_; }
    void join() { thread_.join(); }

private:
    const uint64_t stopAt_;
    std::atomic<uint64_t> handle_{0};
    std::atomic<uint64_t> points_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> go_{false};
    std::atomic<bool> done_{false};
    tokstub::SyncPoint where_ = tokstub::SyncPoint::MutexAcquire;
    int64_t code_ = 0;
    std::thread thread_;
};

struct PairCase {
    Op a;
    Op b;
};
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << opName(c.a) << "Then" << opName(c.b);
}

// What one run saw.
struct RunResult {
    uint64_t aPoints = 0;
    bool aReachedStop = false;
    int64_t aCode = 0;
    int64_t bCode = 0;
    bool finisherFreedOther = false; // a wait had to be given its data before the other ended
};

class InterleavingTest : public TokTest, public ::testing::WithParamInterface<PairCase> {
protected:
    static constexpr uint64_t kDeviceHandle = 0xDE0370;

    // One role of the pair: its session, its FIFO and interrupt bit, what it answered.
    struct Role {
        Op op;
        unsigned index; // 0 for A, 1 for B
        // The FIFO a FIFO acquire uses: 0, toward the host, unless A took it; then 1, from the
        // host, whose acquire finds room at once.
        unsigned fifo = 0;
        nZQVELD000::tSession* session = nullptr;
        bool closed = false;
        std::unique_ptr<kittest::StreamBuffer> buffer;
        bool resourcesSeen = true; // a guarded body found the board resources and BAR 0 there
    };

    void bringUp()
    {
        module_ = std::make_unique<sim::Module>();
        // The image names its user-interrupt block and FIFOs (0 toward the host, 1 from it);
        // FIFO 0's source sends nothing until a run gives it bytes.
        module_->fifos().setSourceLimit(0, 0);
        module_->fifos().setAutomatic(true);
        module_->interruptLine().setAutomatic(true);
        // The fault handler runs where the pair runs it, not on the shutdown thread.
        module_->board().fpga.onShutdownInterrupt = nullptr;
        module_->attach();
        nZQTOK_tPCIRecord record = module_->pciRecord();
        context_ = kDeviceHandle;
        ASSERT_EQ(zqheronk::deviceAdd(&record, 0, &context_), 0);
        removed_ = false;
    }

    HeronDevice& device()
    {
        return *static_cast<HeronDevice*>(reinterpret_cast<nZQVELD000::tDevice*>(context_));
    }
    nZQVELD000::tSession* open()
    {
        void* context = device().getDeviceInterfaces()[0];
        EXPECT_EQ(nZQVELD000::driverOpen(0, &context), 0);
        return static_cast<nZQVELD000::tSession*>(context);
    }
    static zqkfp::Session& kit(nZQVELD000::tSession* session)
    {
        return static_cast<zqheronk::HeronSession*>(session)->kitSession();
    }

    // The session takes the personality the device downloaded, as it is, with its interrupts and
    // the role's FIFO.
    void prepare(Role& role)
    {
        role.session = open();
        if (!waits(role.op)) {
            return;
        }
        zqkfp::Session& session = kit(role.session);
        sim::image::Personality running = *module_->fpga().personality();
        UserDescription description(describedHeader(running), describedFifos(running),
                                    std::vector<uint8_t>(64, 0));
        tStatus status;
        uint8_t downloaded = 1;
        description.configure(session, downloaded, status);
        session.irqNodeReserve(status);
        ASSERT_EQ(status.code, 0);
        if (role.op == Op::FifoAcquire) {
            role.buffer = std::make_unique<kittest::StreamBuffer>(kBufferSize, 0x321);
            session.deployFifoSettings(kittest::caller(), kToken, role.fifo,
                                       role.buffer->settings(), status);
            session.startFifo(kToken, role.fifo, status);
            ASSERT_EQ(status.code, 0);
        }
    }

    template <typename Body> int64_t underGuard(Role& role, GuardKind kind, Body body)
    {
        struct Call : zqheronk::tMethodGuard::tGuardedCall {
            explicit Call(Body& run) : run_(run) {}
            void run(tStatus& status) override { run_(status); }
            Body& run_;
        } call(body);
        tStatus status;
        device().guard(nZQVELD000::tEventDescriptor{role.session}, kind, status, call);
        return status.code;
    }

    // A method through the ioctl callback, its records in the client's memory: the TOK code, or
    // the output's status.
    template <typename tOutput, typename tInput>
    static int64_t method(nZQVELD000::tSession* session, uint32_t code, const tInput& input)
    {
        tokstub::UserMemory in(sizeof(tInput));
        tokstub::UserMemory out(sizeof(tOutput));
        tokstub::UserMemory header(sizeof(zqclient::Header));
        std::memcpy(in.data(), &input, sizeof(input));
        zqclient::Header fields{in.address(), out.address(), sizeof(tInput), sizeof(tOutput), 0, 0};
        std::memcpy(header.data(), &fields, sizeof(fields));
        int32_t tokCode = nZQVELD000::driverIOControl(session, code, header.address());
        if (tokCode != 0) {
            return tokCode;
        }
        tOutput output;
        std::memcpy(&output, out.data(), sizeof(output));
        return output.status;
    }

    // A guarded method's body reads the board through BAR 0; it must find both there.
    int64_t guardedCall(Role& role)
    {
        return underGuard(role, GuardKind::kGuarded, [&](tStatus& s) {
            if (device().boardResources() == nullptr || device().bar0() == nullptr) {
                role.resourcesSeen = false;
                return;
            }
            zqkfp::IoAccessorMappedLittleEndian* bar = device().getWholeBarAccessor(s);
            if (bar != nullptr && s.isNotFatal()) {
                (void)bar->read32(0, s);
            }
        });
    }

    int64_t run(Role& role)
    {
        switch (role.op) {
        case Op::Guarded:
            return guardedCall(role);
        case Op::IrqWait:
            return underGuard(role, GuardKind::kExclusive, [&](tStatus& s) {
                uint8_t timedOut = 1;
                kit(role.session).waitOnIrqs(1u << role.index, 0xFFFFFFFF, timedOut, s);
            });
        case Op::FifoAcquire:
            return underGuard(role, GuardKind::kGuarded, [&](tStatus& s) {
                uint8_t timedOut = 1;
                kit(role.session)
                    .acquireFifoBytes(kToken, role.fifo, kAcquireBytes, 0xFFFFFFFF, timedOut, s);
            });
        case Op::Close:
            nZQVELD000::driverClose(role.session);
            role.closed = true;
            return 0;
        case Op::Reset: {
            int32_t in = 0;
            return method<methods::reset_Output>(role.session, methods::kCode_reset, in);
        }
        case Op::Download: {
            sim::image::Personality p;
            p.id = 0x52;
            const uint32_t signature[4] = {0x11FE0001, 0x11FE0002, 0x11FE0003, 0x11FE0004};
            std::copy(signature, signature + 4, p.signature);
            p.signatureOffset = 0x20;
            p.resetOffset = 0x14;
            p.controlOffset = 0x10;
            zqclient::KfpHeader header;
            std::copy(signature, signature + 4, header.signature);
            zqclient::KfpDescription description(header, {}, sim::image::build(p, 4096));
            return method<methods::zqkfp_configurePersonalityCommon_Output>(
                role.session, methods::kCode_zqkfp_configurePersonalityCommon,
                description.configureInput());
        }
        case Op::Removal:
            gate_.removalStarted.store(true);
            nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context_));
            removed_ = true;
            return 0;
        case Op::OverPower: {
            module_->board().fpga.setShutdownCauses(2);
            tStatus status;
            device().handleShutdown(0, status);
            return status.code;
        }
        case Op::Spurious: {
            tStatus status;
            device().handleShutdown(0, status);
            return status.code;
        }
        }
        return 0;
    }

    // What a waiting operation waits for: its interrupt, or its FIFO's bytes.
    void finish(const Role& role)
    {
        if (role.op == Op::IrqWait) {
            module_->userInterrupts().raise(1u << role.index);
        } else if (role.op == Op::FifoAcquire && role.fifo == 0) {
            module_->fifos().setSourceLimit(0, kAcquireBytes);
        }
    }

    // Both runners to their end: a waiting operation left blocked is given what it waits for.
    // False on a deadlock.
    bool finishBoth(Role* roles[2], Runner* runners[2], bool aFinished, RunResult& result)
    {
        bool finished[2] = {aFinished, false};
        auto deadline = std::chrono::steady_clock::now() + kDeadlock;
        while (!runners[0]->done() || !runners[1]->done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            for (int i = 0; i < 2; ++i) {
                Runner& self = *runners[i];
                Runner& other = *runners[1 - i];
                if (finished[i] || !waits(roles[i]->op) || self.done()) {
                    continue;
                }
                if (self.settled() && other.settled()) {
                    if (!other.done()) {
                        result.finisherFreedOther = true;
                    }
                    finish(*roles[i]);
                    finished[i] = true;
                }
            }
            std::this_thread::yield();
        }
        return true;
    }

    // One run of the pair, A stopped at its stopAt-th point (0: never).
    RunResult runOnce(const PairCase& pair, uint64_t stopAt)
    {
        RunResult result;
        bringUp();
        if (HasFatalFailure()) {
            tearDownRun();
            return result;
        }
        Role a{pair.a, 0, 0, nullptr, false, nullptr, true};
        Role b{pair.b, 1, 0, nullptr, false, nullptr, true};
        b.fifo = pair.a == Op::FifoAcquire ? 1 : 0;
        Role bystanderRole{Op::Guarded, 1, 0, nullptr, false, nullptr, true};
        roles_ = {&a, &b, &bystanderRole};
        prepare(a);
        if (!HasFatalFailure()) {
            prepare(b);
        }
        if (HasFatalFailure()) {
            tearDownRun();
            return result;
        }
        bystanderRole.session = open();

        gate_ = GateWatch{};
        auto observe = [this] { watchGate(); };
        Runner runnerA([&] { return run(a); }, stopAt, observe);
        // A runs to its point, or to its end; a wait before the point is given its data, so
        // the points after the wait are reached too.
        bool aFinished = false;
        for (;;) {
            EXPECT_TRUE(runnerA.waitSettled(kDeadlock)) << "A never settled";
            if (runnerA.done() || runnerA.stopped() || !waits(a.op) || aFinished || stopAt == 0) {
                break;
            }
            finish(a);
            aFinished = true;
        }
        result.aReachedStop = runnerA.stopped();
        Runner runnerB([&] { return run(b); }, 0, observe);
        // B to its end or until it blocks; a B that keeps running is let run beside A.
        runnerB.waitSettled(kSettle);
        runnerA.go();
        Role* roles[2] = {&a, &b};
        Runner* runners[2] = {&runnerA, &runnerB};
        if (!finishBoth(roles, runners, aFinished, result)) {
            std::fprintf(stderr,
                         "interleaving explorer: deadlock in %s then %s stopped at point %llu: "
                         "A %s, B %s\n",
                         opName(pair.a), opName(pair.b), static_cast<unsigned long long>(stopAt),
                         runnerA.done() ? "done" : (runnerA.blocked() ? "blocked" : "running"),
                         runnerB.done() ? "done" : (runnerB.blocked() ? "blocked" : "running"));
            std::abort();
        }
        runnerA.join();
        runnerB.join();
        result.aPoints = runnerA.points();
        result.aCode = runnerA.code();
        result.bCode = runnerB.code();

        EXPECT_TRUE(driverThreadsIdle()) << "a driver thread never came back to its wait";
        checkState(pair, a, b, bystanderRole, result);
        if (std::getenv("ZQ_INTERLEAVING_VERBOSE") != nullptr) {
            std::printf("  %s then %s, point %llu (%s): A %lld, B %lld%s\n", opName(pair.a),
                        opName(pair.b), static_cast<unsigned long long>(stopAt),
                        result.aReachedStop ? tokstub::syncPointName(runnerA.where()) : "none",
                        static_cast<long long>(result.aCode), static_cast<long long>(result.bCode),
                        result.finisherFreedOther ? ", a wait's data freed the other" : "");
        }
        tearDownRun();
        return result;
    }

    // The gate and the sessions as the pair's operations leave them: a removal wins over
    // everything, a fault over a reset; a reset leaves its caller valid and every other session
    // stale; the rest leave the device open and every session as it was.
    void checkState(const PairCase& pair, Role& a, Role& b, Role& bystander,
                    const RunResult& result)
    {
        EXPECT_FALSE(gate_.reopenedAfterRemoval.load())
            << "the gate opened again after a removal had closed it";
        EXPECT_TRUE(a.resourcesSeen && b.resourcesSeen)
            << "a guarded body ran past the gate without the board resources or BAR 0";
        auto has = [&](Op op) { return pair.a == op || pair.b == op; };
        if (has(Op::Removal)) {
            EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateClosed) << "a removal closed the gate";
            EXPECT_EQ(device().boardResources(), nullptr);
            EXPECT_EQ(device().bar0(), nullptr);
            EXPECT_NE(guardedCall(bystander), 0) << "a guarded method ran after the removal";
            return;
        }
        if (has(Op::OverPower)) {
            EXPECT_EQ(device().stickyCode(), kOverPower);
            EXPECT_EQ(guardedCall(bystander), kOverPower);
            return;
        }
        EXPECT_EQ(device().stickyCode(), 0);
        EXPECT_EQ(device().ioGate(), nZQVELD000::kIOGateOpen);
        // A reset that succeeded leaves its caller valid and every other session stale; of two
        // that both succeeded, the later one's caller is the valid one.
        bool resetA = a.op == Op::Reset && result.aCode == 0;
        bool resetB = b.op == Op::Reset && result.bCode == 0;
        EXPECT_EQ(guardedCall(bystander), resetA || resetB ? kStale : 0);
        int64_t codeA = a.closed ? 0 : guardedCall(a);
        int64_t codeB = b.closed ? 0 : guardedCall(b);
        if (resetA && resetB) {
            EXPECT_TRUE((codeA == 0) != (codeB == 0))
                << "after two resets exactly one caller is valid: " << codeA << ", " << codeB;
        } else if (resetA || resetB) {
            if (!a.closed) {
                EXPECT_EQ(codeA, resetA ? 0 : kStale) << "session of " << opName(a.op);
            }
            if (!b.closed) {
                EXPECT_EQ(codeB, resetB ? 0 : kStale) << "session of " << opName(b.op);
            }
        } else {
            EXPECT_EQ(codeA, 0) << "session of " << opName(a.op);
            EXPECT_EQ(codeB, 0) << "session of " << opName(b.op);
        }
        // Every waiting call ended: with its data, or with a code.
        for (Role* role : {&a, &b}) {
            if (waits(role->op)) {
                int64_t code = role == &a ? result.aCode : result.bCode;
                EXPECT_TRUE(code == 0 || code == HeronDevice::kFpgaGoneCode || code == kStale ||
                            code < 0)
                    << opName(role->op) << " ended with " << code;
            }
        }
    }

    // The driver's own threads (the shutdown thread: every user interrupt wakes the fault handler
    // too) back in their waits, and staying there, before the state is read.
    static bool driverThreadsIdle()
    {
        auto deadline = std::chrono::steady_clock::now() + kDeadlock;
        int quiet = 0;
        while (quiet < 3) {
            bool idle = true;
            for (const tokstub::ThreadInfo& thread : tokstub::createdThreads()) {
                idle = idle && (tokstub::threadJoined(thread.handle) ||
                                tokstub::threadBlocked(thread.handle));
            }
            quiet = idle ? quiet + 1 : 0;
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Every session closed, the module removed, deleted and detached: nothing may be left.
    void tearDownRun()
    {
        for (Role* role : roles_) {
            if (role->session != nullptr && !role->closed) {
                nZQVELD000::driverClose(role->session);
                role->closed = true;
            }
        }
        roles_.clear();
        if (context_ != 0) {
            if (!removed_) {
                nZQVELD000::driverRemoveDevice(reinterpret_cast<void*>(context_));
            }
            nZQVELD000::driverDeleteDevice(reinterpret_cast<void*>(context_));
            context_ = 0;
        }
        if (module_ != nullptr) {
            module_->detach();
            module_.reset();
        }
        EXPECT_EQ(tokstub::outstandingReport(), "") << "after removal";
    }

    // The gate as both threads see it at each of their points: once a removal's suspend has
    // left the device's ready state, nothing may open the gate again.
    struct GateWatch {
        std::atomic<bool> removalStarted{false};
        std::atomic<bool> reopenedAfterRemoval{false};
        GateWatch() = default;
        GateWatch& operator=(const GateWatch&)
        {
            removalStarted.store(false);
            reopenedAfterRemoval.store(false);
            return *this;
        }
    };
    void watchGate()
    {
        if (gate_.removalStarted.load() && device().pnpState() != nZQVELD000::kPnPStateReady &&
            device().ioGate() == nZQVELD000::kIOGateOpen) {
            gate_.reopenedAfterRemoval.store(true);
        }
    }

    std::unique_ptr<sim::Module> module_;
    uint64_t context_ = 0;
    bool removed_ = false;
    std::vector<Role*> roles_;
    GateWatch gate_;
};

// What the explorer found and is not mended yet: each pair is skipped with its reason unless
// ZQ_INTERLEAVING_KNOWN=1, which runs it to show the finding.
struct KnownFinding {
    Op a;
    Op b;
    const char* reason;
};
// None is open now; a new finding goes here until it is mended.
const std::vector<KnownFinding> kKnownFindings = {};

const KnownFinding* knownFinding(const PairCase& pair)
{
    if (std::getenv("ZQ_INTERLEAVING_KNOWN") != nullptr) {
        return nullptr;
    }
    for (const KnownFinding& known : kKnownFindings) {
        if (known.a == pair.a && known.b == pair.b) {
            return &known;
        }
    }
    return nullptr;
}

#ifndef ZQ_INTERLEAVING_DEFAULT_STRIDE
#define ZQ_INTERLEAVING_DEFAULT_STRIDE 1
#endif

uint64_t strideFromEnvironment()
{
    const char* text = std::getenv("ZQ_INTERLEAVING_STRIDE");
    uint64_t stride =
        text != nullptr ? std::strtoull(text, nullptr, 10) : ZQ_INTERLEAVING_DEFAULT_STRIDE;
    return stride == 0 ? 1 : stride;
}

TEST_P(InterleavingTest, EveryPointOfTheFirstAgainstTheSecond)
{
    const PairCase pair = GetParam();
    if (const KnownFinding* known = knownFinding(pair)) {
        GTEST_SKIP() << "known finding: " << known->reason;
    }
    // The first run counts A's points with B after it.
    RunResult counted = runOnce(pair, 0);
    ASSERT_FALSE(HasFailure()) << "the pair fails without an interleaving";
    const uint64_t points = counted.aPoints;
    const uint64_t stride = strideFromEnvironment();
    uint64_t explored = 0;
    for (uint64_t k = 1; k <= points; k += stride) {
        SCOPED_TRACE(std::string(opName(pair.a)) + " stopped at point " + std::to_string(k) +
                     " of " + std::to_string(points) + ", then " + opName(pair.b));
        runOnce(pair, k);
        ++explored;
        if (HasFailure()) {
            break;
        }
    }
    std::printf("pair %s then %s: %llu points, %llu explored\n", opName(pair.a), opName(pair.b),
                static_cast<unsigned long long>(points), static_cast<unsigned long long>(explored));
}

std::vector<PairCase> allPairs()
{
    std::vector<PairCase> pairs;
    for (Op a : kOps) {
        for (Op b : kOps) {
            // TOK removes a device once.
            if (a == Op::Removal && b == Op::Removal) {
                continue;
            }
#ifdef ZQ_INTERLEAVING_FAULT_PAIRS
            if (!faultHandler(a) && !faultHandler(b)) {
                continue;
            }
#endif
            pairs.push_back({a, b});
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(Pairs, InterleavingTest, ::testing::ValuesIn(allPairs()),
                         [](const auto& info) {
                             return std::string(opName(info.param.a)) + "Then" +
                                    opName(info.param.b);
                         });

} // namespace
