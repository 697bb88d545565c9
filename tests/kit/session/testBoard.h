// Stands in for the device's board resources until the instrument's board exists: a board over
// the simulated module's PCI device (its two windows, the PYX2 controller and download engine,
// the interrupt plumbing with the status ring, the DMA channel and FIFO factories, no
// peer-to-peer and no flash) and every device-wide object an FPGA-kit session points to.
#ifndef ZQ_TESTS_KIT_TESTBOARD_H
#define ZQ_TESTS_KIT_TESTBOARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomickfpddk/kernel/board/IBoard.h"
#include "atomickfpddk/kernel/configuration/DownloadPyx2.h"
#include "atomickfpddk/kernel/dma/VornexDmaChannel.h"
#include "atomickfpddk/kernel/fifo/BoardFifoVornex.h"
#include "atomickfpddk/kernel/flash/FlashDownloadManagerNoFlash.h"
#include "atomickfpddk/kernel/fpga/Fpga.h"
#include "atomickfpddk/kernel/ioaccessor/IoAccessorMappedLittleEndian.h"
#include "atomickfpddk/kernel/irq/InterruptManager.h"
#include "atomickfpddk/kernel/irq/InterruptProvider.h"
#include "atomickfpddk/kernel/irq/IrqHandler.h"
#include "atomickfpddk/kernel/lock/ReaderWriterLock.h"
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"
#include "atomickfpddk/kernel/policy/Policies.h"
#include "atomickfpddk/kernel/session/Session.h"
#include "dmaTestSupport.h"
#include "fixture.h"
#include "source/zqheronk/HeronConfiguration.h"
#include "zqveld/quarks/atomic.h"
#include "zqveld/quarks/mutex.h"

constexpr uint32_t kFpgaWindowOffset = 0x80000;
constexpr uint32_t kFpgaWindowSize = 0x80000;

class TestBoard : public zqkfp::IBoard {
public:
    TestBoard(nZQVELD000::tPCIDevice& device, volatile uint8_t* bar0, uint64_t barSize,
              nZQVELDS100::tStatus& status)
        : bridge_(barSize, sim::Module::kBar0Physical, reinterpret_cast<uintptr_t>(bar0), false),
          fpga_(kFpgaWindowSize, sim::Module::kBar0Physical + kFpgaWindowOffset,
                reinterpret_cast<uintptr_t>(bar0) + kFpgaWindowOffset, true),
          configuration_(bridge_), download_(bridge_, configuration_), connector_(device, status),
          provider_(connector_), interrupts_(provider_, device, true, bridge_, status),
          channels_(*bridge_.getMappedAddress(), interrupts_, status),
          fifos_(device.dmaConfiguration(), *fpga_.getMappedAddress(), bridge_.getMappedAddress(),
                 channels_)
    {
        interrupts_.connect(status);
        interrupts_.setDmaInterruptHandler(&channels_, status);
        interrupts_.updateInterruptEnables(status);
    }
    ~TestBoard() override
    {
        nZQVELDS100::tStatus status;
        interrupts_.setDmaInterruptHandler(nullptr, status);
        interrupts_.updateInterruptEnables(status);
        interrupts_.disconnect();
    }

    zqkfp::IoAccessorMappedLittleEndian* getFpgaIoAccessor() override { return &fpga_; }
    zqkfp::BoardFifoFactoryVornex* getFifoFactory() override { return &fifos_; }
    zqkfp::P2PEndpointManagerNoP2P* getP2PEndpointManager() override { return &p2p_; }
    bool isFpgaProgrammed(nZQVELDS100::tStatus& status) override
    {
        return download_.isFpgaProgrammed(status);
    }
    void download(const zqkfp::BitfileDescriptor& bitfile, nZQVELDS100::tStatus& status) override
    {
        ++downloads;
        download_.downloadFromPageList(bitfile, status);
    }
    zqkfp::InterruptManagerBase* getInterruptManager() override { return &interrupts_; }
    zqkfp::FlashDownloadManagerNoFlash* getFlashDownloadManager() override { return &flash_; }

    int downloads = 0;

private:
    zqkfp::IoAccessorMappedLittleEndian bridge_;
    zqkfp::IoAccessorMappedLittleEndian fpga_;
    zqheronk::HeronConfiguration configuration_;
    zqkfp::DownloadPyx2 download_;
    zqkfp::PciDeviceToInterruptConnectorPrimary connector_;
    zqkfp::DeviceInterruptProviderPrimary provider_;
    zqkfp::InterruptManagerVornex interrupts_;
    zqkfp::VornexDmaChannelFactoryInterrupt channels_;
    zqkfp::BoardFifoFactoryVornex fifos_;
    zqkfp::P2PEndpointManagerNoP2P p2p_;
    zqkfp::FlashDownloadManagerNoFlash flash_;
};

// The device-wide objects, built in the order the device's board resources build them.
class TestBoardResources {
public:
    TestBoardResources(nZQVELD000::tPCIDevice& device, volatile uint8_t* bar0, uint64_t barSize,
                       nZQVELDS100::tStatus& status)
        : board(device, bar0, barSize, status), fpgaLock(status), sessionMutex(status),
          downloadPolicy(&openCount, &refusalCode), signatureRegister(*board.getFpgaIoAccessor()),
          openPolicy(downloadPolicy, signatureRegister, board),
          irqHandler(*board.getFpgaIoAccessor(), *board.getInterruptManager()),
          fpgaObject(board, signatureRegister, &refusalCode, status)
    {
    }

    // A session as the device hands one to each open.
    std::unique_ptr<zqkfp::Session> openSession()
    {
        return std::make_unique<zqkfp::Session>(&fpgaObject, &openCount, &fpgaLock, &sessionMutex,
                                                &refusalCode, &flashProgress, &downloadPolicy,
                                                &openPolicy, &irqHandler, &signatureRegister);
    }

    TestBoard board;
    zqkfp::ReaderWriterLock fpgaLock;
    nZQVELD000::tMutex sessionMutex;
    uint32_t openCount = 0;
    nZQVELD000::tAtomic<int32_t> refusalCode{-61141};
    zqkfp::FpgaDownloadPolicySingleFpgaSession downloadPolicy;
    zqkfp::SignatureRegisterCommon signatureRegister;
    zqkfp::OpenFpgaSessionPolicyCommon openPolicy;
    zqkfp::IrqHandler irqHandler;
    zqkfp::kernel::Fpga fpgaObject;
    zqkfp::DownloadToFlashProgressCheckerSimple flashProgress;
};

// The simulated module attached with its PCI device, and the board resources over it.
class BoardTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        module = std::make_unique<dmatest::Module>();
        ASSERT_TRUE(module->ok());
        nZQVELDS100::tStatus built;
        resources = std::make_unique<TestBoardResources>(module->device(), module->registers().base,
                                                         module->registers().size, built);
        ASSERT_EQ(built.code, 0);
        bar().clearAccessLog();
    }
    void TearDown() override
    {
        resources.reset();
        if (module) {
            EXPECT_EQ(engine().violations(), std::vector<std::string>()) << "configuration engine";
            module->module().interruptLine().setAutomatic(false);
            module->module().fifos().setAutomatic(false);
        }
        module.reset();
        TokTest::TearDown();
    }

    sim::Bar0& bar() { return module->bar(); }
    sim::FpgaFabric& fabric() { return module->module().fpga(); }
    sim::ConfigurationEngine& engine() { return module->module().configuration(); }
    zqkfp::kernel::Fpga& fpga() { return resources->fpgaObject; }

    // Accesses of the log inside the FPGA window, as (write, offset in the window, value).
    struct WindowAccess {
        bool write;
        uint32_t offset;
        uint64_t value;
        bool operator==(const WindowAccess& other) const
        {
            return write == other.write && offset == other.offset && value == other.value;
        }
    };
    std::vector<WindowAccess> windowAccesses(int64_t only = -1)
    {
        std::vector<WindowAccess> result;
        for (const sim::Access& access : bar().accessLog()) {
            if (access.offset >= kFpgaWindowOffset &&
                (only < 0 || access.offset == kFpgaWindowOffset + static_cast<uint64_t>(only))) {
                result.push_back({access.write,
                                  static_cast<uint32_t>(access.offset - kFpgaWindowOffset),
                                  access.value});
            }
        }
        return result;
    }

    // Debug lines that carry a message, without their header.
    static std::vector<std::string> messages()
    {
        std::vector<std::string> result;
        for (const std::string& line : tokstub::debugLines()) {
            auto at = line.find("] ");
            std::string text = at == std::string::npos ? line : line.substr(at + 2);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            result.push_back(text);
        }
        return result;
    }

    // The synthetic personality the tests use: control 0x10, reset 0x14, signature 0x20.
    static sim::image::Personality personality(uint32_t id, uint32_t s0, uint32_t s1, uint32_t s2,
                                               uint32_t s3)
    {
        sim::image::Personality p;
        p.id = id;
        p.signature[0] = s0;
        p.signature[1] = s1;
        p.signature[2] = s2;
        p.signature[3] = s3;
        p.signatureOffset = 0x20;
        p.resetOffset = 0x14;
        p.controlOffset = 0x10;
        return p;
    }

    std::unique_ptr<dmatest::Module> module;
    std::unique_ptr<TestBoardResources> resources;
};

// A register set as a personality description gives it.
inline zqkfp::CommonRegisterSet commonRegisters(uint32_t control, uint32_t reset, uint32_t irqBase,
                                                uint32_t signature, uint32_t hmb)
{
    uint8_t bytes[20];
    const uint32_t values[5] = {control, reset, irqBase, signature, hmb};
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<uint8_t>(values[i] >> (8 * b));
        }
    }
    zqkfp::Deserializer reader(bytes, sizeof bytes);
    nZQVELDS100::tStatus status;
    return zqkfp::CommonRegisterSet(reader, status);
}

#endif
