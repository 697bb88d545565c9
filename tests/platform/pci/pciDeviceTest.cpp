// tPCIDevice over the simulated module: configuration-space capabilities, bus information and
// properties, slot path, DMA mask, BAR mapping and interrupt reservation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fixture.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "recordingTrace.h"
#include "zqveld/quarks/memory.h"
#include "zqveld/quarks/pciDevice.h"
#include "zqveld/quarks/trace.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace {

using nZQVELD000::iPrimaryInterruptHandler;
using nZQVELD000::tDeviceCreationRecord;
using nZQVELD000::tPCIDevice;
using nZQVELDS100::tStatus;

// Goes into the creation record and comes back as the owner of the published properties, which is
// how busProperties finds those of this device.
constexpr uint64_t kDeviceHandle = 0xDE0001;

tDeviceCreationRecord recordFor(const sim::Module& module)
{
    return creationRecordFor(module, kDeviceHandle);
}

// Tests set up module_ first and then call create, which attaches it. A test that deletes its
// device and detaches the module can call create again for the next case, with the module attached
// anew.
class PCIDeviceTest : public TokTest {
protected:
    void TearDown() override
    {
        // Tests that loop over cases detach the module themselves, so it may already be gone here.
        // It has to go before the base fixture's own teardown, which checks for resources still
        // held.
        if (module_.attached()) {
            module_.detach();
        }
        TokTest::TearDown();
    }

    // A device over the attached module (attached here unless the test did it).
    tPCIDevice* create(tStatus& status)
    {
        if (!module_.attached()) {
            module_.attach();
        }
        // The status goes to the allocation as well as to the constructor, so either can report
        // through it. The caller owns the device and must delete it.
        return new (status, 1) tPCIDevice(recordFor(module_), status);
    }

    // Copies the registered properties that are of the bus kind and belong to this device. The map
    // is keyed by name, so a name registered twice would count once in size().
    std::map<std::string, std::vector<uint8_t>> busProperties()
    {
        std::map<std::string, std::vector<uint8_t>> result;
        for (const tokstub::Property& property : tokstub::properties()) {
            if (property.kind == kTOKPropertyKindBus && property.owner == kDeviceHandle) {
                result[property.name] = property.value;
            }
        }
        return result;
    }

    static uint32_t u32(const std::vector<uint8_t>& value)
    {
        // ASSERT cannot be used in a function that returns a value, so the test goes on after a
        // wrong size. The copy is therefore limited to the bytes present. A missing property
        // arrives as an empty vector, fails here and yields 0.
        EXPECT_EQ(value.size(), 4u);
        uint32_t word = 0;
        std::memcpy(&word, value.data(), std::min<size_t>(4, value.size()));
        return word;
    }

    sim::Module module_;
};

TEST_F(PCIDeviceTest, SlotPathFollowsTheBridgesAboveTheFunction)
{
    // A path is the domain, the number of the root, one byte for each bridge from the root down,
    // and last the function's own byte. Such a byte is the device number times 8 plus the function
    // number.
    struct Case {
        const char* name;
        sim::Placement placement;
        const char* path;
    };
    // Device 1C function 0 gives 0x1C * 8 + 0 = E0, device 8 gives 40, and 1F.7 gives FF. In the
    // switch case the bridges on buses 0, 1 and 2 add E0, 00 and 40 before the function's 00. The
    // root on bus 0x40 appears as 01, its position among the roots and not its bus number. With
    // two bridges leading to bus 1, only the one in the function's domain counts, hence 10 for
    // device 2.
    const Case cases[] = {
        {"behind one bridge at 1C.0", {0, 1, 0, 0, {{0, 0x1C, 0, 1, 1, 0}}}, "0000:00:E0:00"},
        {"two levels of switch below the root port",
         {0, 3, 0, 0, {{0, 0x1C, 0, 1, 3, 0}, {1, 0, 0, 2, 3, 0}, {2, 8, 0, 3, 3, 0}}},
         "0000:00:E0:00:40:00"},
        {"under the second root",
         {0, 0x41, 0, 0, {{0, 1, 0, 1, 1, 0}, {0x40, 3, 0, 0x41, 0x41, 0}}},
         "0000:01:18:00"},
        {"bridges of another domain are not its own",
         {2, 1, 0, 0, {{0, 0x1C, 0, 1, 1, 0}, {0, 2, 0, 1, 1, 2}}},
         "0002:00:10:00"},
        {"device 1F function 7 on the root bus", {0, 0, 0x1F, 7, {}}, "0000:00:FF"},
        {"negative domain counts as 0", {-3, 1, 0, 0, {{0, 0x1C, 0, 1, 1, 0}}}, "0000:00:E0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module_.placement() = c.placement;
        tStatus status;
        tPCIDevice* device = create(status);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(status.code, 0);
        EXPECT_STREQ(device->slotPath(), c.path);
        delete device;
        // The next create attaches the module again, which is when the new placement takes effect.
        module_.detach();
    }
}

TEST_F(PCIDeviceTest, SlotPathWithoutMemoryIsOutOfMemory)
{
    module_.attach();
    tokstub::failAllocation(2); // the device itself, then the path's text
    tStatus status;
    tPCIDevice* device = create(status);
    // The constructor reports the failure through the status, but the object exists and must be
    // deleted. Its path then reads as an empty string, not as null.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(device->slotPath(), "");
    delete device;
}

TEST_F(PCIDeviceTest, PciExpressFunctionPublishesSixteenBusProperties)
{
    // The four link values all differ, so a width published as a speed, or a maximum as a current
    // value, would show in the table below.
    module_.config().setLink(3, 8, 2, 4);
    tStatus status;
    tPCIDevice* device = create(status);
    // The order matters: this call reads the link fields into the record, buildBusProperties makes
    // the property list from the record, and registerBusProperties hands that list to TOK.
    device->initializeBusInfo(status);
    ASSERT_EQ(status.code, 0);
    device->buildBusProperties();
    device->registerBusProperties(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(device->busPropertyCount(), 16u);
    auto properties = busProperties();
    ASSERT_EQ(properties.size(), 16u);
    // These are fifteen 32-bit values. The sixteenth property, pciSlotPath, is text and is checked
    // on its own below.
    const std::pair<const char*, uint32_t> words[] = {
        {"busType", 0x20706369},
        {"busSubType", 0x70636965},
        {"pciBusNumber", 1},
        {"pciDeviceNumber", 0},
        {"pciFunctionNumber", 0},
        {"pciVendorID", 0x1E5C},
        {"pciDeviceID", 0xB2D7},
        {"pciSubsystemVendorID", 0x1E5C},
        {"pciSubsystemID", 0x6C42},
        {"pciRevision", 1},
        {"numaNode", 1},
        {"pcieMaxLinkWidth", 8},
        {"pcieLinkWidth", 4},
        {"pcieMaxTransferRate", 3},
        {"pcieTransferRate", 2},
    };
    for (const auto& [name, value] : words) {
        EXPECT_EQ(u32(properties[name]), value) << name;
    }
    std::string path(properties["pciSlotPath"].begin(), properties["pciSlotPath"].end());
    // The published value includes the terminating zero. It is appended as a character because a
    // std::string built from a literal stops at the first zero.
    EXPECT_EQ(path, std::string("0000:00:E0:00") + '\0');
    device->unregisterBusProperties();
    EXPECT_TRUE(busProperties().empty());
    delete device;
}

TEST_F(PCIDeviceTest, PlainPciFunctionPublishesTwelveWithoutLinkFields)
{
    // Without the capability the four link properties are left out, 16 - 4 = 12, and busSubType
    // takes the same value as busType.
    module_.config().setPciExpress(false);
    tStatus status;
    tPCIDevice* device = create(status);
    device->initializeBusInfo(status);
    // findCapability reports a missing capability as -52006. initializeBusInfo takes that one code
    // as a normal result, while an unreadable or looping list is still an error.
    EXPECT_EQ(status.code, 0) << "no PCI Express capability is no error";
    EXPECT_EQ(device->record().linkWidth, 0u);
    EXPECT_EQ(device->record().maxLinkSpeed, 0u);
    device->buildBusProperties();
    device->registerBusProperties(status);
    auto properties = busProperties();
    EXPECT_EQ(properties.size(), 12u);
    EXPECT_EQ(u32(properties["busSubType"]), 0x20706369u);
    EXPECT_EQ(properties.count("pcieLinkWidth"), 0u);
    device->unregisterBusProperties();
    delete device;
}

TEST_F(PCIDeviceTest, CapabilitySearchWalksTheListAndReportsWhatStopsIt)
{
    struct Case {
        const char* name;
        void (*fault)(sim::ConfigSpace&);
        uint8_t id;
        uint32_t offset;
        int64_t code;
    };
    // Three outcomes must stay apart: -52006 when the list ends or does not exist, -52008 when a
    // read fails, and -52018 when the list loops. The offset is 0 in all of them. A capability
    // entry holds its id in the first byte and the pointer to the next in the second, so the
    // failing read at 0x51 breaks the entry at 0x50 and the search never gets to 0x60. The cyclic
    // cases look for an id that is not in the list, since a match would end the search before the
    // loop is noticed.
    const Case cases[] = {
        {"PCI Express third in the list", [](sim::ConfigSpace&) {}, 0x10, 0x60, 0},
        {"the list ends before a match", [](sim::ConfigSpace&) {}, 0x11, 0, -52006},
        {"no capability list", [](sim::ConfigSpace& c) { c.setCapabilityList(false); }, 0x10, 0,
         -52006},
        {"Status cannot be read", [](sim::ConfigSpace& c) { c.failReadsAt(0x06); }, 0x10, 0,
         -52008},
        {"pointer cannot be read", [](sim::ConfigSpace& c) { c.failReadsAt(0x34); }, 0x10, 0,
         -52008},
        {"an entry cannot be read", [](sim::ConfigSpace& c) { c.failReadsAt(0x51); }, 0x10, 0,
         -52008},
        {"cyclic list", [](sim::ConfigSpace& c) { c.setCyclicCapabilityList(true); }, 0x11, 0,
         -52018},
        {"cyclic list without PCI Express",
         [](sim::ConfigSpace& c) {
             c.setPciExpress(false);
             c.setCyclicCapabilityList(true);
         },
         0x10, 0, -52018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a module of its own because a fault stays in the configuration space once
        // it is set.
        sim::Module module;
        c.fault(module.config());
        module.attach();
        tStatus status;
        tPCIDevice device(recordFor(module), status);
        EXPECT_EQ(device.findCapability(c.id, status), c.offset);
        EXPECT_EQ(status.code, c.code);
        EXPECT_TRUE(module.config().writes().empty()) << "the search never writes";
    }
}

TEST_F(PCIDeviceTest, BusInformationReportsUnreadableConfigurationSpace)
{
    struct Case {
        const char* name;
        void (*fault)(sim::ConfigSpace&);
        int64_t code;
    };
    // The link status is the word 18 bytes into the PCI Express capability at 0x60. In that case
    // the capability is found and only the later read fails. The other two cases already fail
    // during the search.
    const Case cases[] = {
        {"link status unreadable", [](sim::ConfigSpace& c) { c.failReadsAt(0x60 + 18); }, -52008},
        {"capability list unreadable", [](sim::ConfigSpace& c) { c.failAllReads(true); }, -52008},
        {"capability list loops",
         [](sim::ConfigSpace& c) {
             c.setPciExpress(false);
             c.setCyclicCapabilityList(true);
         },
         -52018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Module module;
        module.attach();
        tStatus status;
        tPCIDevice device(recordFor(module), status);
        // The fault is set after the device is constructed, so the error can come only from
        // initializeBusInfo.
        c.fault(module.config());
        device.initializeBusInfo(status);
        EXPECT_EQ(status.code, c.code);
        // A failed read must leave the link fields at 0, so that the record never shows a link
        // that was not read.
        EXPECT_EQ(device.record().linkWidth, 0u);
        EXPECT_EQ(device.record().linkSpeed, 0u);
    }
}

TEST_F(PCIDeviceTest, DMAMaskIsSixtyFourBitsOrFallsBackToThirtyTwo)
{
    constexpr uint64_t kAll = ~uint64_t(0);
    struct Case {
        const char* name;
        uint32_t type;
        uint64_t widest; // 0: no limit
        int64_t code;
        uint32_t granted;
        // The masks TOK was asked for, in order. They show whether the fallback was tried as well
        // as what came of it.
        std::vector<uint64_t> requests;
    };
    // With a limit of 0xFFFFFFFF the 64-bit mask is refused and the 32-bit one accepted, so type 2
    // ends as type 1 without an error. A limit of 0xFFFFFF refuses both, which gives -52002 and
    // type 0. A request for 32 bits never tries the wider mask, and an unknown type is turned down
    // before TOK is asked at all.
    const Case cases[] = {
        {"64-bit accepted", 2, 0, 0, 2, {kAll}},
        {"64-bit refused", 2, 0xFFFFFFFFull, 0, 1, {kAll, 0xFFFFFFFFull}},
        {"both refused", 2, 0xFFFFFF, -52002, 0, {kAll, 0xFFFFFFFFull}},
        {"32-bit asked", 1, 0, 0, 1, {0xFFFFFFFFull}},
        {"an unknown type", 3, 0, -52005, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        tPCIDevice* device = create(status);
        if (c.widest != 0) {
            // This has to follow create, which attaches the module whose handle is used here.
            tokstub::limitDMAMask(module_.pciHandle(), c.widest, kTOKNotSupported);
        }
        device->configureDMA(c.type, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(device->dmaConfiguration().type, c.granted);
        EXPECT_EQ(tokstub::dmaMaskRequests(module_.pciHandle()), c.requests);
        if (c.code == 0) {
            EXPECT_EQ(device->dmaConfiguration().deviceRecord, &device->record())
                << "DMA buffers take the NUMA node from the record";
        }
        delete device;
        // Device and module are renewed for each case, since the list of requests is compared
        // whole and may hold only those of the current case.
        module_.detach();
    }
}

TEST_F(PCIDeviceTest, BarMappingReachesTheModuleAndFailuresAreReported)
{
    tStatus status;
    tPCIDevice* device = create(status);
    // The last argument is the cache mode, which appears as cached in the recorded mapping. The
    // mapping covers the whole BAR, and unmapBAR is given the same mode again.
    volatile uint8_t* bar0 = device->mapBAR(0, status, 1);
    ASSERT_NE(bar0, nullptr);
    auto mappings = tokstub::kernelMappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].physical, sim::Module::kBar0Physical);
    EXPECT_EQ(mappings[0].length, module_.bar0().size());
    EXPECT_EQ(mappings[0].cached, 1u);
    nZQTOK100_memoryWrite32(bar0 + 0x80010, 0xCAFE0001);
    EXPECT_EQ(module_.bar0().peek(0x80010, 4), 0xCAFE0001u);
    device->unmapBAR(bar0, 1);
    // Unmapping a null pointer is allowed and does nothing, so a caller may pass on the result of
    // a failed mapBAR.
    device->unmapBAR(nullptr, 0);

    tokstub::failKernelMapping(1);
    EXPECT_EQ(device->mapBAR(0, status, 0), nullptr);
    EXPECT_EQ(status.code, -52000);
    // status already holds -52000 from the failed mapping. A fresh one makes sure that the code
    // below comes from the index check.
    tStatus index;
    // A function has BARs 0 to 5, so 6 is the first index out of range.
    EXPECT_EQ(device->mapBAR(6, index, 0), nullptr);
    EXPECT_EQ(index.code, -52005);
    delete device;
}

TEST_F(PCIDeviceTest, TheCreationRecordCopyAndTheIOPortWord)
{
    module_.attach();
    tDeviceCreationRecord record = recordFor(module_);
    record.ioPorts[2] = {0xE000, 0x20, 0};
    tStatus status;
    tPCIDevice device(record, status);
    ASSERT_EQ(status.code, 0);
    tDeviceCreationRecord* copy = device.copyCreationRecord(status);
    ASSERT_NE(copy, nullptr);
    // The records are compared byte for byte, padding included, so the copy has to reproduce the
    // whole memory of the record and not just its fields.
    EXPECT_EQ(std::memcmp(copy, &device.record(), sizeof(tDeviceCreationRecord)), 0);
    delete copy;
    tokstub::failAllocation(1);
    tStatus noMemory;
    EXPECT_EQ(device.copyCreationRecord(noMemory), nullptr);
    EXPECT_EQ(noMemory.code, -52000);

    EXPECT_EQ(device.ioPortWord(2, status), 0xE000u);
    EXPECT_EQ(device.ioPortWord(0, status), 0u);
    tStatus index;
    // An entry without ports also reads as 0, so only the status tells a bad index from an unused
    // entry.
    EXPECT_EQ(device.ioPortWord(6, index), 0u);
    EXPECT_EQ(index.code, -52005);
}

TEST_F(PCIDeviceTest, TheDumpNamesTheTOKObjectsAndBothStates)
{
    module_.attach();
    tDeviceCreationRecord record = recordFor(module_);
    record.physicalDeviceObject = 0xFD0042;
    tStatus status;
    tPCIDevice device(record, status);
    ASSERT_EQ(status.code, 0);
    nZQVELD000::tEventDescriptor descriptor{nullptr};
    // This move makes the current state differ from the previous one, so a dump that swapped the
    // two would fail.
    ASSERT_TRUE(
        device.transitionPnPState(descriptor, nZQVELD000::kPnPStateNotPresent, 1, false, status));

    RecordingDestination destination;
    nZQVELD000::tTrace trace;
    trace.setDestination(&destination);
    device.dump(trace);
    trace.flush();
    char expected[256];
    // The expected line is formatted at run time because it contains the device's address.
    // 0xde0001 is kDeviceHandle in hexadecimal.
    std::snprintf(expected, sizeof(expected),
                  "tDevice %p: TOK device 0xde0001, physical device object 0xfd0042, state "
                  "kPnPStateNotPresent, previous state kPnPStateNotStarted\n",
                  static_cast<const void*>(&device));
    EXPECT_EQ(destination.lines, std::vector<std::string>{expected});
}

TEST_F(PCIDeviceTest, WindowsOfAMemoryResourceAreMappedWholeInsideIt)
{
    tStatus status;
    std::unique_ptr<tPCIDevice> device(create(status));
    const uint64_t size = module_.bar0().size();
    struct Case {
        const char* name;
        uint32_t index;
        uint64_t offset;
        uint64_t length;
        uint32_t cacheMode;
        int64_t code;
        uint32_t tokMode;
    };
    // The bounds are tested on both sides. The last page ends exactly at the resource's end and is
    // mapped, while one byte more gives size + 1 and is refused. In the wrapping case 0x1000 +
    // (UINT64_MAX - 0xFFF) is 2^64, which becomes 0, so comparing the plain sum with the size
    // would let it through. With the offset at size + 1, size - offset would wrap to a huge
    // remainder. An unknown cache mode is no error and falls back to 0.
    const Case cases[] = {
        {"the FPGA window, write-combined", 0, 0x80000, 0x1000, 2, 0, 2},
        {"the last page, cached", 0, size - 0x1000, 0x1000, 1, 0, 1},
        {"an unknown cache mode maps uncached", 0, 0x80000, 0x100, 7, 0, 0},
        {"resource 6", 6, 0, 0x1000, 0, -52005, 0},
        {"an empty window", 0, 0x1000, 0, 0, -52005, 0},
        {"one byte past the resource", 0, size - 0x1000, 0x1001, 0, -52005, 0},
        {"an offset past the resource", 0, size + 1, 1, 0, -52005, 0},
        {"offset and length wrap", 0, 0x1000, UINT64_MAX - 0xFFF, 0, -52005, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus mapped;
        volatile uint8_t* window =
            device->mapWindow(c.index, c.offset, c.length, mapped, c.cacheMode);
        EXPECT_EQ(mapped.code, c.code);
        auto mappings = tokstub::kernelMappings();
        if (c.code != 0) {
            EXPECT_EQ(window, nullptr);
            EXPECT_TRUE(mappings.empty());
            continue;
        }
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(mappings.size(), 1u);
        EXPECT_EQ(mappings[0].physical, sim::Module::kBar0Physical + c.offset);
        EXPECT_EQ(mappings[0].length, c.length);
        EXPECT_EQ(mappings[0].cached, c.tokMode);
        // The window is unmapped with the mode it was asked for, even the unknown 7. The next case
        // expects exactly one mapping, so none may remain.
        device->unmapWindow(window, c.cacheMode);
    }
    // The window reaches the module at its offset.
    volatile uint8_t* fpga = device->mapWindow(0, 0x80000, 0x1000, status, 0);
    ASSERT_NE(fpga, nullptr);
    // The window starts at 0x80000, so offset 0x10 in it must arrive at 0x80010 of the BAR.
    nZQTOK100_memoryWrite32(fpga + 0x10, 0xCAFE0002);
    EXPECT_EQ(module_.bar0().peek(0x80010, 4), 0xCAFE0002u);
    device->unmapWindow(fpga, 0);
    tokstub::failKernelMapping(1);
    EXPECT_EQ(device->mapWindow(0, 0, 0x1000, status, 0), nullptr);
    EXPECT_EQ(status.code, -52000);
}

TEST_F(PCIDeviceTest, AWindowMapsIntoAUserMapOnlyWhenItLiesInsideTheResource)
{
    tStatus status;
    std::unique_ptr<tPCIDevice> device(create(status));
    // The user map has room for the two pages mapped first, 0x2000 / 0x1000 = 2.
    tokstub::UserMap tokMap(0x2000, 0x7F0000000000, kTOKUserMemMapWritable);
    nZQVELD000::tUserMemoryMap map(nullptr, tokMap.handle(), 0);
    device->mapWindowToUser(0, 0x80000, 0x2000, map, status, 1);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(tokMap.mappings.size(), 1u);
    EXPECT_TRUE(tokMap.mappings[0].physical);
    EXPECT_EQ(tokMap.mappings[0].physicalAddress, sim::Module::kBar0Physical + 0x80000);
    EXPECT_EQ(tokMap.mappings[0].pageCount, 2u);
    EXPECT_EQ(tokMap.mappings[0].cached, 1u);
    tStatus outside;
    // This window starts one page before the end of the resource and is two pages long, so its
    // second page lies outside. The whole request is refused, and the page that would fit is not
    // mapped either.
    device->mapWindowToUser(0, module_.bar0().size() - 0x1000, 0x2000, map, outside, 0);
    EXPECT_EQ(outside.code, -52005);
    EXPECT_EQ(tokMap.mappings.size(), 1u) << "nothing more mapped";
}

// Records how often and on which thread it was called. The test chooses through claim whether the
// handler reports the interrupt as its own, and raiseInterrupt returns that answer.
class CountingHandler : public iPrimaryInterruptHandler {
public:
    uint8_t handleInterrupt() override
    {
        ++calls;
        thread = nZQTOK100_getThreadHandle();
        return claim;
    }
    int calls = 0;
    uint64_t thread = 0;
    uint8_t claim = 1;
};

TEST_F(PCIDeviceTest, InterruptRunsTheHandlerOnTheInterruptThreadUntilRelinquished)
{
    tStatus status;
    tPCIDevice* device = create(status);
    CountingHandler handler;
    nZQVELD000::tInterruptLock* lock = device->reserveInterruptWithLock(&handler, status, 0);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(status.code, 0);
    auto reservations = tokstub::interruptReservations();
    ASSERT_EQ(reservations.size(), 1u);
    EXPECT_EQ(reservations[0].number, sim::Module::kLegacyInterrupt);
    EXPECT_EQ(reservations[0].name, "zq7Z10k");
    EXPECT_EQ(reservations[0].flags & 1, 1u);

    EXPECT_EQ(module_.raiseInterrupt(), 1u);
    EXPECT_EQ(handler.calls, 1);
    // The handler must have run on another thread than the test's, as a real interrupt does not
    // run in the caller's context.
    EXPECT_NE(handler.thread, nZQTOK100_getThreadHandle());
    handler.claim = 0;
    // The handler is still called, which makes this the second call. The result is 0 because the
    // handler declined the interrupt, not because nobody was listening.
    EXPECT_EQ(module_.raiseInterrupt(), 0u) << "an interrupt the handler does not claim";

    tStatus again;
    // The refusal must not disturb the reservation already in place, which is released through its
    // own lock below.
    EXPECT_EQ(device->reserveInterruptWithLock(&handler, again, 0), nullptr);
    EXPECT_EQ(again.code, -52005) << "one reservation at a time";

    device->releaseInterruptWithLock(lock);
    EXPECT_TRUE(tokstub::interruptReservations().empty());
    EXPECT_EQ(module_.raiseInterrupt(), 0u);
    // One claimed and one declined interrupt make two calls. The one raised after the release did
    // not reach the handler.
    EXPECT_EQ(handler.calls, 2);

    // The same device can reserve again after a release, this time without asking for a lock. It
    // is undone by relinquishInterrupt.
    device->reserveInterrupt(&handler, status, 0);
    EXPECT_EQ(status.code, 0);
    handler.claim = 1;
    EXPECT_EQ(module_.raiseInterrupt(), 1u);
    EXPECT_EQ(handler.calls, 3);
    device->relinquishInterrupt();
    // The second call finds nothing reserved and must not pass that on to TOK.
    device->relinquishInterrupt();
    delete device;
}

TEST_F(PCIDeviceTest, RefusedReservationLeavesNothingToRelinquish)
{
    tStatus status;
    tPCIDevice* device = create(status);
    CountingHandler handler;
    // TOK's own code -51009 does not reach the caller, who sees -52005.
    tokstub::failInterruptReservation(1, -51009);
    EXPECT_EQ(device->reserveInterruptWithLock(&handler, status, 0), nullptr);
    EXPECT_EQ(status.code, -52005);
    EXPECT_TRUE(tokstub::interruptReservations().empty());
    device->relinquishInterrupt(); // the stand-in aborts on an interrupt that is not reserved
    tStatus retry;
    // A lock left over from the refused attempt would block this one, because a device allows one
    // reservation at a time.
    EXPECT_NE(device->reserveInterruptWithLock(&handler, retry, 0), nullptr) << "lock gone too";
    delete device; // relinquishes what is still reserved; the fixture checks
}

// Breaks the rule for primary handlers on purpose: they run where sleeping is forbidden, so the
// sleep must end the process before the return is reached.
class SleepingHandler : public iPrimaryInterruptHandler {
public:
    uint8_t handleInterrupt() override
    {
        nZQTOK250_sleepTimeout(10);
        return 1;
    }
};

using PCIDeviceDeathTest = PCIDeviceTest;

TEST_F(PCIDeviceDeathTest, HandlerRunsWhereItMustNotSleep)
{
    // The block runs in a child process. The module attached and the interrupt reserved there
    // never exist in the parent, so TearDown has nothing to undo. The text is matched against what
    // the child writes to stderr, so a death for another reason does not pass.
    EXPECT_DEATH(
        {
            tStatus status;
            tPCIDevice* device = create(status);
            SleepingHandler handler;
            device->reserveInterruptWithLock(&handler, status, 0);
            module_.raiseInterrupt();
        },
        "may sleep");
}

} // namespace
