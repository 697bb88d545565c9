// The test build of the driver object, driven only through its entry and the callbacks in its
// descriptor, with the simulated module as the PCI function and a real socket as the client.
#include <deque>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fixture.h"
#include "module.h"
#include "testDevice.h"

namespace {

// Add hands this handle to the driver object, and it comes back as the owner of the bus
// properties. The interface property is owned by the interface's own handle instead, which is why
// the two are looked up separately.
constexpr uint64_t kDeviceHandle = 0xDE0042;
// The two notifier codes bypass the 32-byte header and go straight to Driver::ioctl. Create passes
// the address of a NotifierRecord as its argument, while destroy passes the notifier kind itself,
// not a pointer to it.
constexpr uint32_t kCreateNotifier = 0x4010FF00;
constexpr uint32_t kDestroyNotifier = 0xFF01;

// The 32-byte request header as user space lays it out.
struct Header {
    uint64_t input;
    uint64_t output;
    uint32_t inputSize;
    uint32_t outputSize;
    // At offset 24: four 8-byte and 4-byte fields (8 + 8 + 4 + 4) come before it. The tests read
    // and preset the result by that number, and the padding by 28, so a change of layout has to be
    // carried into those literals too.
    int32_t result;
    uint32_t padding;
};
static_assert(sizeof(Header) == 32);

// The argument of a create call. The context is an opaque value that returns as the first eight
// bytes of each datagram checked below, and the port is the client's UDP port.
struct NotifierRecord {
    uint64_t context;
    uint32_t port;
    uint32_t kind;
};
static_assert(sizeof(NotifierRecord) == 16);

// Copies the bytes out rather than casting the pointer, so the offset needs no alignment for T.
// Nothing checks the range: the caller keeps offset + sizeof(T) within the memory, and T must be
// trivially copyable.
template <typename T> T at(tokstub::UserMemory& memory, size_t offset = 0)
{
    T value;
    std::memcpy(&value, memory.data() + offset, sizeof(T));
    return value;
}

// The counterpart of at(), with the same duty on the caller to stay within the memory. Where a
// literal's own type would have the wrong width, callers name T explicitly, as in put<uint32_t>.
template <typename T> void put(tokstub::UserMemory& memory, const T& value, size_t offset = 0)
{
    std::memcpy(memory.data() + offset, &value, sizeof(T));
}

// Loads the driver object for each test and takes it down again in the reverse order. A test calls
// add() to create the device, open() for a session and request() for an ioctl. The state these
// share is context_ and open_, which also tell the tear-down what is left to undo.
class CallbacksTest : public TokTest {
protected:
    void SetUp() override
    {
        TokTest::SetUp();
        ASSERT_EQ(driver_.load(), 0);
    }

    void TearDown() override
    {
        // Sessions go first, then the device, then the driver object, and the module last, since
        // each of these still uses the ones after it. A file without a context has no session to
        // close and is skipped.
        for (tokstub::Driver::File& file : open_) {
            if (file.context != nullptr) {
                driver_.close(file);
            }
        }
        // Zero means there is no device to take down: add() was not called or failed, or the test
        // deleted the device itself and cleared the field.
        if (context_ != 0) {
            driver_.removeDevice(context_);
            driver_.deleteDevice(context_);
        }
        driver_.unload();
        if (module_.attached()) {
            module_.detach();
        }
        TokTest::TearDown();
    }

    // Adds module_ (attached here) through the add-device callback.
    int32_t add()
    {
        // A test that must prepare the attached module before the add, such as setting the answer
        // to its MSI request, attaches it itself. Attaching a second time is avoided here.
        if (!module_.attached()) {
            module_.attach();
        }
        int32_t result = driver_.addDevice(module_.pciRecord(), kDeviceHandle, context_);
        if (result != 0) {
            // The expectation records a context left behind by a failed add. The assignment after
            // it then keeps TearDown from removing a device that was not created.
            EXPECT_EQ(context_, 0u) << "a failed add leaves no device";
            context_ = 0;
        }
        return result;
    }

    // Looks the handle up in the stub's list of registered interfaces, so it needs a successful
    // add() first. With no match it records a failure and returns 0, and the open that uses it is
    // then expected to succeed with that 0 and reports as well.
    uint64_t interfaceHandle()
    {
        for (const tokstub::DeviceInterface& registered : tokstub::deviceInterfaces()) {
            if (registered.name == testdevice::kInterfaceName) {
                return registered.handle;
            }
        }
        ADD_FAILURE() << "no interface registered";
        return 0;
    }

    // The fixture owns every file it opens, so its tear-down can close what a test left open.
    tokstub::Driver::File& open()
    {
        // The returned reference stays valid while further files are opened, because emplace_back
        // on a deque does not move existing elements; a vector would break this. EXPECT is used
        // below since ASSERT needs a function that returns void.
        tokstub::Driver::File& file = open_.emplace_back();
        EXPECT_EQ(driver_.open(interfaceHandle(), file), 0);
        return file;
    }

    // An ioctl with a header in user memory; the header is left there for the test to read.
    int32_t request(const tokstub::Driver::File& file, uint32_t code, tokstub::UserMemory& header,
                    tokstub::UserMemory* input, tokstub::UserMemory* output)
    {
        // A null record becomes address 0 with size 0. Result and padding are read back from the
        // memory and written again unchanged, so a marker a test put there, such as 0x5555 at
        // offset 24, is still there when the driver gets the header. The return value is TOK's
        // code; the device's result has to be read from the header.
        Header fields{input != nullptr ? input->address() : 0,
                      output != nullptr ? output->address() : 0,
                      input != nullptr ? uint32_t(input->size()) : 0,
                      output != nullptr ? uint32_t(output->size()) : 0,
                      at<int32_t>(header, 24),
                      at<uint32_t>(header, 28)};
        put(header, fields);
        return driver_.ioctl(file, code, header.address());
    }

    std::map<std::string, tokstub::Property> propertiesOf(uint32_t kind, uint64_t owner)
    {
        // Keyed by name, so two properties of the same name would collapse into one entry, and
        // size() counts distinct names rather than registrations.
        std::map<std::string, tokstub::Property> result;
        for (const tokstub::Property& property : tokstub::properties()) {
            if (property.kind == kind && property.owner == owner) {
                result[property.name] = property;
            }
        }
        return result;
    }

    // Declared before the driver and the files, so that it is destroyed after them.
    sim::Module module_;
    tokstub::Driver driver_;
    uint64_t context_ = 0;
    std::deque<tokstub::Driver::File> open_;
};

TEST_F(CallbacksTest, AddPublishesTheInterfaceAndTheBusPropertiesWithTheSlotPath)
{
    ASSERT_EQ(add(), 0);
    ASSERT_NE(context_, 0u);
    // A snapshot by value. The size is asserted before the first element is used, because an empty
    // list would make the index invalid.
    auto interfaces = tokstub::deviceInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].descriptor, &driver_.descriptor());
    EXPECT_EQ(interfaces[0].deviceHandle, kDeviceHandle);
    EXPECT_EQ(interfaces[0].index, 0u);
    EXPECT_EQ(interfaces[0].addEvents, 1u);

    auto bus = propertiesOf(kTOKPropertyKindBus, kDeviceHandle);
    EXPECT_EQ(bus.size(), 16u);
    const auto& path = bus["pciSlotPath"].value;
    // The property value carries its terminating NUL as data: 13 characters of path and one zero
    // byte, 14 in all. Both strings are built with explicit lengths, so a missing terminator fails
    // the comparison.
    EXPECT_EQ(std::string(path.begin(), path.end()), std::string("0000:00:E0:00") + '\0');
    EXPECT_EQ(propertiesOf(kTOKPropertyKindInterface, interfaces[0].handle).size(), 1u);

    auto reservations = tokstub::interruptReservations();
    ASSERT_EQ(reservations.size(), 1u);
    EXPECT_EQ(reservations[0].number, 0x40u) << "the MSI vector TOK granted";
    EXPECT_EQ(tokstub::msiRequests(module_.pciHandle()), 1u);
}

TEST_F(CallbacksTest, RefusedMSIKeepsTheLegacyLine)
{
    module_.attach();
    // The refusal must be in place before the add, since the add is what asks for MSI. That is why
    // the module is attached by the test here. The add must still succeed, with one reservation on
    // the legacy line.
    tokstub::setMSIResult(module_.pciHandle(), -51256);
    ASSERT_EQ(add(), 0);
    auto reservations = tokstub::interruptReservations();
    ASSERT_EQ(reservations.size(), 1u);
    EXPECT_EQ(reservations[0].number, sim::Module::kLegacyInterrupt);
}

// The object's own copy of the bitstreams and of the LZ4 decompression: each model's block
// unpacks inside the object to exactly the generator's image.
TEST_F(CallbacksTest, EmbeddedBitstreamsUnpackInsideTheObject)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    struct Model {
        const char* name;
        uint32_t productID;
        uint32_t unpackedSize;
    };
    const Model models[] = {
        {"7Z10", 0x6C42, 4785128}, {"7Z11", 0x6C41, 8618284}, {"7Z13", 0x6CD9, 8528628}};
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        // Opened in binary mode so that the bytes arrive unconverted. A missing file gives an
        // empty vector, which the size assertion below reports before any comparison.
        std::ifstream stored(std::string(ZQ_BITFILE_DIR) + "/" + model.name + ".image",
                             std::ios::binary);
        std::vector<uint8_t> image{std::istreambuf_iterator<char>(stored),
                                   std::istreambuf_iterator<char>()};
        // Asserted, not expected: the memcmp below runs over image.size() bytes, and the output
        // record has exactly unpackedSize bytes.
        ASSERT_EQ(image.size(), model.unpackedSize);
        tokstub::UserMemory header(32);
        tokstub::UserMemory input(4);
        put(input, model.productID);
        tokstub::UserMemory output(model.unpackedSize);
        ASSERT_EQ(request(file, testdevice::kCodeUnpackBitfile, header, &input, &output), 0);
        // The device reports how many bytes it unpacked through the result field, for example
        // 4785128 for the first model, while the ioctl itself returns 0.
        EXPECT_EQ(at<int32_t>(header, 24), int32_t(model.unpackedSize));
        EXPECT_EQ(std::memcmp(output.data(), image.data(), image.size()), 0);
    }
    tokstub::UserMemory header(32);
    // A marker for the refused request. Finding 0x5555 unchanged afterwards shows that a failure
    // wrote no result.
    put<int32_t>(header, 0x5555, 24);
    tokstub::UserMemory input(4);
    put<uint32_t>(input, 0x1234);
    tokstub::UserMemory output(16);
    EXPECT_EQ(request(file, testdevice::kCodeUnpackBitfile, header, &input, &output), -51009)
        << "an unknown product";
    EXPECT_EQ(at<int32_t>(header, 24), 0x5555);
}

TEST_F(CallbacksTest, StartReadsTheFirmwareCapabilitiesAndRestoresTheWindow)
{
    // Taken before the add, because the start of the device moves the window to read the
    // capabilities. Comparing with these values afterwards shows that both registers were put
    // back.
    uint32_t control = module_.capabilities().windowControl();
    uint32_t select = module_.capabilities().windowSelect();
    ASSERT_EQ(add(), 0);
    EXPECT_EQ(module_.capabilities().windowControl(), control);
    EXPECT_EQ(module_.capabilities().windowSelect(), select);
    EXPECT_EQ(module_.capabilities().unflaggedReads(), 0u);

    tokstub::Driver::File& file = open();
    tokstub::UserMemory header(32);
    tokstub::UserMemory output(sizeof(testdevice::Identity));
    ASSERT_EQ(request(file, testdevice::kCodeIdentity, header, nullptr, &output), 0);
    EXPECT_EQ(at<int32_t>(header, 24), int32_t(sizeof(testdevice::Identity)));
    auto identity = at<testdevice::Identity>(output);
    EXPECT_EQ(identity.serialNumber, sim::Module::kSerialNumber);
    EXPECT_EQ(identity.geographicAddress, sim::Module::kSlot);
    auto expected = sim::Module::defaultDeviceSpecific();
    // The length must match before the bytes are compared, since the range below is built from the
    // expected size and not from the reported one.
    ASSERT_EQ(identity.deviceSpecificLength, expected.size());
    EXPECT_EQ(
        std::vector<uint8_t>(identity.deviceSpecific, identity.deviceSpecific + expected.size()),
        expected);
    EXPECT_EQ(identity.dmaType, 2u) << "64-bit addressing";
}

// Every fault of the module or of TOK during add ends it with its code and leaves nothing behind.
TEST_F(CallbacksTest, FailedAddLeavesNothingPublishedOrHeld)
{
    // The fault is a plain function pointer, so the lambdas capture nothing. They act on the
    // module passed to them or on the stub's global state. The code is what add-device returns to
    // TOK, after translation from the device's own codes.
    struct Case {
        const char* name;
        void (*fault)(sim::Module&);
        int32_t code;
    };
    const Case cases[] = {
        {"capability region does not answer: no list",
         [](sim::Module& m) { m.capabilities().failReads(true); }, -51256},
        {"firmware-capability list loops",
         [](sim::Module& m) {
             // Writes the geographic address again with the serial number as its next capability,
             // which closes the list into a loop. The walk has to detect that by itself, as no
             // entry ends the list.
             m.capabilities().addGeographicAddress(
                 sim::Module::kGeographicAddressAt, sim::Module::kGeographicRegister,
                 sim::Module::kGeographicDescriptor, sim::Module::kSerialNumberAt);
         },
         -51152},
        {"configuration space loops",
         [](sim::Module& m) {
             m.config().setPciExpress(false);
             m.config().setCyclicCapabilityList(true);
         },
         -51152},
        {"configuration space unreadable", [](sim::Module& m) { m.config().failAllReads(true); },
         -51202},
        {"interface not registered", [](sim::Module&) { tokstub::failInterfaceRegistration(1); },
         -51352},
        {"property refused", [](sim::Module&) { tokstub::failPropertyRegistration(3); }, -51150},
        {"interrupt refused", [](sim::Module&) { tokstub::failInterruptReservation(1, -51009); },
         -51009},
        {"BAR 0 not mapped", [](sim::Module&) { tokstub::failKernelMapping(2); }, -51352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a module and a context of its own, so module_ and context_ stay unused and
        // TearDown has no device to remove.
        sim::Module module;
        // Before attach and add, so the fault is active from the first access of the add.
        c.fault(module);
        module.attach();
        uint64_t context = 0;
        EXPECT_EQ(driver_.addDevice(module.pciRecord(), kDeviceHandle, context), c.code);
        EXPECT_EQ(context, 0u);
        // These checks cover the whole rollback: whichever step failed, the ones before it must
        // have been undone, including interface, properties, interrupt and mappings.
        EXPECT_TRUE(tokstub::deviceInterfaces().empty());
        EXPECT_TRUE(tokstub::properties().empty());
        EXPECT_TRUE(tokstub::interruptReservations().empty());
        EXPECT_TRUE(tokstub::kernelMappings().empty());
        // The window control must read as its initial value, whether the add failed before
        // touching the window or in the middle of a walk.
        EXPECT_EQ(module.capabilities().windowControl(),
                  sim::Module::kApertureOffset | sim::Module::kWindowBits);
        module.detach();
        // Clears the stub's state, so that a fault armed for this case, or something it left
        // behind, cannot affect the next one. The driver object itself stays loaded throughout.
        tokstub::reset();
    }
}

TEST_F(CallbacksTest, IoctlHandsBothRecordsToTheDeviceAndWritesOnlyANonZeroResult)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    // The first two values go into the echo request and tell the device what to report. The last
    // two are what must come out: the code returned to TOK and the content of the result field.
    struct Case {
        const char* name;
        uint64_t result;
        int64_t code;
        int32_t tokCode;
        int32_t headerResult; // what user space then finds in the header
    };
    // Result and code are handled separately. The warning 7 is returned as -51001, yet its result
    // 8 still reaches the header. In the third row 2^32 + 4 does not fit the 32-bit field and
    // arrives as 4.
    const Case cases[] = {
        {"result 0 leaves the field", 0, 0, 0, 0x5555},
        {"result 4", 4, 0, 0, 4},
        {"only the low 32 bits of 2^32 + 4", (uint64_t(1) << 32) + 4, 0, 0, 4},
        {"an invalid argument", 0, -52005, -51009, 0x5555},
        {"a warning is no success for TOK", 8, 7, -51001, 8},
        {"device I/O disabled", 0, -52022, -51001, 0x5555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokstub::UserMemory header(32);
        // Markers in the result and in the word after it. request() carries both into the header,
        // so the checks can tell an untouched field from one written with 0, and a 4-byte write
        // from an 8-byte one.
        put<int32_t>(header, 0x5555, 24);
        put<uint32_t>(header, 0xAAAAAAAA, 28);
        tokstub::UserMemory input(24);
        put(input, testdevice::EchoInput{c.result, c.code});
        // Eight bytes behind the 16-byte EchoInput. They must appear in the output too, which
        // shows that the record's real size of 24 is used and not that of the struct.
        put<uint64_t>(input, 0x0123456789ABCDEFull, 16);
        tokstub::UserMemory output(40);
        EXPECT_EQ(request(file, testdevice::kCodeEcho, header, &input, &output), c.tokCode);
        EXPECT_EQ(at<int32_t>(header, 24), c.headerResult);
        EXPECT_EQ(at<uint32_t>(header, 28), 0xAAAAAAAAu) << "nothing written past the result";
        EXPECT_EQ(std::memcmp(output.data(), input.data(), 24), 0) << "the output record";
        // The output memory is larger than the input. The word right behind the 24 echoed bytes
        // must still be zero, so the copy stopped at the record's end.
        EXPECT_EQ(at<uint64_t>(output, 24), 0u);
    }
}

TEST_F(CallbacksTest, IoctlFramingFailures)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UserMemory header(32);
    put<int32_t>(header, 0x5555, 24);
    tokstub::UserMemory input(16);
    put(input, testdevice::EchoInput{9, 0});
    tokstub::UserMemory output(16);

    // A header that cannot be copied: TOK's own code comes back, untranslated, and nothing runs.
    put(header, Header{input.address(), output.address(), 16, 16, 0x5555, 0});
    tokstub::failUserCopy(1, -51550);
    EXPECT_EQ(driver_.ioctl(file, testdevice::kCodeEcho, header.address()), -51550);
    // One inbound copy means the driver stopped at the header and did not go on to fetch the input
    // record.
    EXPECT_EQ(tokstub::userCopyCounts().inbound, 1u);
    // An echo that ran would have put the 9 from the input here.
    EXPECT_EQ(at<uint64_t>(output), 0u);
    EXPECT_EQ(driver_.ioctl(file, testdevice::kCodeEcho, 0x1000), -51009);

    // A code the device does not know: not supported, no result.
    EXPECT_EQ(request(file, 0xC0207AFF, header, &input, &output), -51256);
    EXPECT_EQ(at<int32_t>(header, 24), 0x5555);

    // A record size larger than the user memory behind it: TOK refuses the device's copy.
    put(header, Header{input.address(), output.address(), 4096, 16, 0x5555, 0});
    EXPECT_EQ(driver_.ioctl(file, testdevice::kCodeEcho, header.address()), -51009);
    EXPECT_EQ(at<int32_t>(header, 24), 0x5555);
}

TEST_F(CallbacksTest, ReadWriteAndMapAreNotSupported)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UserMemory buffer(64);
    // Preset to a value that is not a possible answer, so the check for 0 shows that the callback
    // wrote the count and did not leave it alone.
    uint64_t transferred = 77;
    EXPECT_EQ(driver_.read(file, buffer.address(), 64, transferred), -51256);
    EXPECT_EQ(transferred, 0u);
    transferred = 77;
    EXPECT_EQ(driver_.write(file, buffer.address(), 64, transferred), -51256);
    EXPECT_EQ(transferred, 0u);

    tokstub::UserMap map(0x10000, 0x7F0000000000, kTOKUserMemMapWritable);
    uint32_t mapped = 0;
    void* result = nullptr;
    // Offset 0 names no map of the device. The refusal must come without a mapping, without a map
    // object and with nothing entered in the user map.
    EXPECT_EQ(driver_.mmap(file, 0, map, mapped, result), -51256);
    EXPECT_EQ(mapped, 0u);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(map.mappings.empty());
}

TEST_F(CallbacksTest, MapOffsetNamesTheMapByItsLowSixteenBitsAndUnmapFreesIt)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UserMap map(0x10000, 0x7F0000000000, kTOKUserMemMapWritable);
    uint32_t mapped = 0;
    void* result = nullptr;
    // Only the low 16 bits name the map: 0x12345 & 0xFFFF is 0x2345. The higher bit has to be
    // ignored for the request to succeed.
    ASSERT_EQ(driver_.mmap(file, 0x12345, map, mapped, result), 0);
    EXPECT_EQ(mapped, 1u);
    ASSERT_NE(result, nullptr);
    // Asserted before the element is used. The mapping must be by physical address and start at
    // the beginning of BAR 0.
    ASSERT_EQ(map.mappings.size(), 1u);
    EXPECT_TRUE(map.mappings[0].physical);
    EXPECT_EQ(map.mappings[0].physicalAddress, sim::Module::kBar0Physical);
    EXPECT_EQ(map.mappings[0].pageCount, 1u);
    driver_.munmap(result); // the fixture finds the map object freed

    // The first map has been freed by now, so this failure stands alone: without memory for the
    // map object the callback returns -51352.
    tokstub::failAllocation(1);
    EXPECT_EQ(driver_.mmap(file, 0x12345, map, mapped, result), -51352);
}

TEST_F(CallbacksTest, CloseWaitsForTheSessionsIOInFlight)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UserMemory header(32);
    // The hold request returns at once but leaves a reference on the session's I/O. That reference
    // stands in for work still in flight and is given up by the device's interrupt.
    ASSERT_EQ(request(file, testdevice::kCodeHold, header, nullptr, nullptr), 0);

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        driver_.close(file);
        closed = true;
    });
    // Waits until the closer is really blocked. Without this, closed could still be false merely
    // because the thread had not started, and the next check would prove nothing.
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_FALSE(closed.load()) << "close waits for the reference";
    EXPECT_EQ(module_.raiseInterrupt(), 1u) << "the device's interrupt releases it";
    // Returns once close has ended. If the interrupt did not release the reference, the test would
    // hang here instead of failing.
    closer.join();
    EXPECT_TRUE(closed.load());
}

// Two sessions asking to hold a reference at once: one holds it, the other is refused and keeps
// none, so the interrupt's one release lets both close.
TEST_F(CallbacksTest, OnlyOneOfTwoSimultaneousHoldsKeepsItsReference)
{
    ASSERT_EQ(add(), 0);
    // The outcome depends on how the two threads interleave, so one round proves little. Each
    // round opens and closes its own sessions and starts with no reference held.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Local files rather than open(), since they are closed at the end of each round and need
        // not outlive it.
        tokstub::Driver::File files[2];
        ASSERT_EQ(driver_.open(interfaceHandle(), files[0]), 0);
        ASSERT_EQ(driver_.open(interfaceHandle(), files[1]), 0);
        tokstub::UserMemory headers[2] = {tokstub::UserMemory(32), tokstub::UserMemory(32)};
        // Neither entry starts as 0, so a thread that did not store its result cannot be counted
        // as a success.
        int32_t results[2] = {1, 1};
        std::atomic<int> ready{0};
        std::vector<std::thread> holders;
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            // Each thread writes its own element and its own header, so they need no lock.
            holders.emplace_back([&, i] {
                // A simple barrier: each thread counts itself in and spins until both have, so the
                // two requests start as close together as possible.
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                results[i] = request(files[i], testdevice::kCodeHold, headers[i], nullptr, nullptr);
            });
        }
        for (auto& holder : holders) {
            holder.join();
        }
        EXPECT_EQ((results[0] == 0) + (results[1] == 0), 1)
            << "results " << results[0] << " and " << results[1];
        EXPECT_EQ(module_.raiseInterrupt(), 1u);
        // Both closes must return after the single interrupt. If the refused session had kept a
        // reference, its close would wait for a release that does not come.
        driver_.close(files[0]);
        driver_.close(files[1]);
    }
}

TEST_F(CallbacksTest, NotifierDatagramsReachTheClientsSocket)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UdpReceiver client;
    tokstub::UserMemory record(sizeof(NotifierRecord));
    put(record, NotifierRecord{0xC0FFEE0012345678ull, client.port(), testdevice::kNotifierKind});
    // Called without request(), as the argument is the address of the record and there is no
    // header.
    ASSERT_EQ(driver_.ioctl(file, kCreateNotifier, record.address()), 0);

    tokstub::UserMemory header(32);
    tokstub::UserMemory payload(5);
    std::memcpy(payload.data(), "\x01\x02\x03\x04\x05", 5);
    ASSERT_EQ(request(file, testdevice::kCodeNotify, header, &payload, nullptr), 0);
    auto datagram = client.receive();
    ASSERT_TRUE(datagram.has_value());
    // The expected datagram has 48 bytes: the context in bytes 0 to 7, the payload length from
    // byte 8, the payload from byte 12, and zeros to the end. For five bytes the payload ends at
    // byte 16.
    std::vector<uint8_t> expected(48, 0);
    uint64_t context = 0xC0FFEE0012345678ull;
    std::memcpy(expected.data(), &context, 8);
    expected[8] = 5;
    std::memcpy(expected.data() + 12, payload.data(), 5);
    EXPECT_EQ(*datagram, expected);

    // Refused by the payload limit and not for lack of room, as 12 + 33 = 45 would still fit in 48
    // bytes. The empty socket afterwards shows that no shortened datagram was sent.
    tokstub::UserMemory tooLong(33);
    EXPECT_EQ(request(file, testdevice::kCodeNotify, header, &tooLong, nullptr), -51009);
    EXPECT_TRUE(client.empty());

    EXPECT_EQ(driver_.ioctl(file, kDestroyNotifier, testdevice::kNotifierKind), 0);
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value());
    // The closing datagram keeps the context and the size of 48, but its length and payload are
    // zero. An empty notification could look the same, so the message type of the last send is
    // checked too.
    expected[8] = 0;
    std::fill(expected.begin() + 12, expected.end(), 0);
    EXPECT_EQ(*closing, expected);
    EXPECT_EQ(tokstub::socketSends().back().messageType, 2u);
    // Destroying twice succeeds and sends no second closing message.
    EXPECT_EQ(driver_.ioctl(file, kDestroyNotifier, testdevice::kNotifierKind), 0)
        << "destroy without a notifier";
    EXPECT_TRUE(client.empty());
}

TEST_F(CallbacksTest, NotifierCreateRefusals)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UdpReceiver client;
    tokstub::UserMemory record(sizeof(NotifierRecord));
    put(record, NotifierRecord{1, client.port(), 1});
    EXPECT_EQ(driver_.ioctl(file, kCreateNotifier, record.address()), -51256) << "kind 1";
    put(record, NotifierRecord{1, client.port(), testdevice::kNotifierKind});
    // Here the code is translated to -51202. A failed copy of an ioctl header, in contrast,
    // returns TOK's code unchanged, as IoctlFramingFailures shows.
    tokstub::failUserCopy(1, -51550);
    EXPECT_EQ(driver_.ioctl(file, kCreateNotifier, record.address()), -51202)
        << "a failed copy is translated and the device does nothing";
    EXPECT_EQ(tokstub::outstanding().count("socket buffer"), 0u);

    // A session that goes with its notifier still created tells the client.
    ASSERT_EQ(driver_.ioctl(file, kCreateNotifier, record.address()), 0);
    // Creating the same kind again is accepted. After the close one datagram arrives and the
    // socket is then empty, so the second create neither sent a closing message nor left a second
    // notifier behind.
    ASSERT_EQ(driver_.ioctl(file, kCreateNotifier, record.address()), 0) << "created again";
    driver_.close(file);
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(tokstub::socketSends().back().messageType, 2u);
    EXPECT_TRUE(client.empty());
}

TEST_F(CallbacksTest, RemoveWaitsForIOAndASecondRemoveChangesNothing)
{
    ASSERT_EQ(add(), 0);
    tokstub::Driver::File& file = open();
    tokstub::UserMemory header(32);
    ASSERT_EQ(request(file, testdevice::kCodeHold, header, nullptr, nullptr), 0);

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        // Runs on its own thread because it blocks until the held reference is released. The
        // session stays open during this and after it.
        driver_.removeDevice(context_);
        removed = true;
    });
    ASSERT_TRUE(tokstub::waitForBlockedThreads(1));
    EXPECT_FALSE(removed.load());
    EXPECT_EQ(module_.raiseInterrupt(), 1u);
    remover.join();
    EXPECT_TRUE(tokstub::deviceInterfaces().empty());
    EXPECT_TRUE(tokstub::properties().empty());
    EXPECT_TRUE(tokstub::interruptReservations().empty()) << "stopped";

    // Counted after the first remove, so the comparison isolates what the second one does.
    auto unregistrations = tokstub::propertyUnregistrations().size();
    driver_.removeDevice(context_);
    EXPECT_EQ(tokstub::propertyUnregistrations().size(), unregistrations);

    tokstub::UserMemory input(16);
    put(input, testdevice::EchoInput{1, 0});
    // A session outlives the removal of its device, but its requests are refused. The refused hold
    // also takes no reference, so the close below does not block.
    EXPECT_EQ(request(file, testdevice::kCodeHold, header, nullptr, nullptr), -51001)
        << "I/O disabled after remove";
    driver_.close(file);
    driver_.deleteDevice(context_);
    // The device is gone, and clearing the field keeps TearDown from removing and deleting it
    // again.
    context_ = 0;
}

} // namespace
