/*
 * Checks a registry that maps names to object pointers, once with objects that declare versions
 * and once with objects that do not. Each test builds its own registry, adds objects under a name,
 * and reads the outcome from a status and from the pointer that lookUp returns. The registry
 * creates one mutex per entry, while the objects stay with the test. Counters and injected
 * failures from tokstub show what happens to mutexes and to a registration that fails halfway.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "zqRegiTools/wrapperDispatcher.h"

namespace {

using nZQVELDS100::tStatus;

// A registered object that declares versions, as every register map does.
struct VersionedObject {
    // Upper and lower end of what a suffix may ask for: above version the lookup still succeeds
    // but reports 240000, below oldest it fails with -240000.
    const char* version;
    const char* oldest;
    const char* getVersion() const { return version; }
    const char* getOldestCompatibleVersion() const { return oldest; }
};

// An object without versions, as every memory window is.
struct PlainObject {
    int tag = 0;
};

using VersionedRegistry = zqregitools::WrapperDispatcher<VersionedObject>;
using PlainRegistry = zqregitools::WrapperDispatcher<PlainObject>;

class RegistryTest : public TokTest {};

// T appears only in the return type and body, so callers must spell out both template arguments.
// The comma between them is why calls inside EXPECT_EQ stand in extra parentheses: the
// preprocessor would otherwise split the macro argument there.
template <typename Registry, typename T>
T* lookUp(Registry& registry, const char* name, tStatus& status,
          nZQVELD000::tMutex** lock = nullptr)
{
    // Starts as a non-null pointer that belongs to no object, so a nullptr result proves the
    // registry wrote it.
    T* found = reinterpret_cast<T*>(uintptr_t{1});
    registry.getRegistration(name, &found, status, lock);
    return found;
}

TEST_F(RegistryTest, VersionSuffixDecidesAgainstTheRegisteredVersions)
{
    // Both versions are 1.0.0 and differ in phase, which orders d, a, b, f and outranks the build.
    // So 1.0.0a0 lies inside the range although its build 0 is smaller than 15061915.
    VersionedObject flash{"1.0.0f18082112", "1.0.0d15061915"};
    struct Case {
        const char* name;
        int64_t code;
        bool found;
    };
    // Negative codes refuse the lookup, while the positive 240000 comes with the object. A
    // versioned object needs a version after the suffix: the bare name and an empty suffix both
    // give -240023. An unknown name gives -240024, and an unreadable or too large version gives
    // the parser's own code. The builds ending in 1914 and 2113 lie one step outside either end of
    // the range.
    const Case cases[] = {
        {"S25FlashRegMap", -240023, false},
        {"S25FlashRegMap_Ver1.0.0f18082112", 0, true},
        {"S25FlashRegMap_Ver0.9.0f0", -240000, false},
        {"S25FlashRegMap_Ver2.0.0f0", 240000, true},
        {"S25FlashRegMap_Ver", -240023, false},
        {"S25FlashRegMap_Ver1.0.0a0", 0, true},
        {"S25FlashRegMap_Ver1.0.0d15061915", 0, true},
        {"S25FlashRegMap_Ver1.0.0d15061914", -240000, false},
        {"S25FlashRegMap_Ver1.0.0f18082113", 240000, true},
        {"S25FlashRegMap_Ver1.0.0x0", -240008, false},
        {"S25FlashRegMap_Ver256.0.0f0", -240026, false},
        {"S25FlashRegMa_Ver1.0.0f18082112", -240024, false},
        {"S25FlashRegMap2_Ver1.0.0f18082112", -240024, false},
        {"", -240024, false},
    };
    VersionedRegistry registry;
    tStatus status;
    registry.add("S25FlashRegMap", &flash, status);
    ASSERT_EQ(status.code, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be fresh for each case, because a lookup given a status that already holds an error
        // finds nothing.
        tStatus lookup;
        nZQVELD000::tMutex* lock = reinterpret_cast<nZQVELD000::tMutex*>(uintptr_t{1});
        VersionedObject* found =
            lookUp<VersionedRegistry, VersionedObject>(registry, c.name, lookup, &lock);
        EXPECT_EQ(lookup.code, c.code);
        EXPECT_EQ(found, c.found ? &flash : nullptr);
        // Object and lock come together: a refused lookup has to overwrite the seeded lock pointer
        // with null.
        EXPECT_EQ(lock != nullptr, c.found);
    }
}

TEST_F(RegistryTest, UnversionedObjectIsReachedOnlyByItsBareName)
{
    PlainObject window;
    PlainRegistry registry;
    tStatus status;
    registry.add("calFlash", &window, status);
    ASSERT_EQ(status.code, 0);

    tStatus bare;
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "calFlash", bare)), &window);
    EXPECT_EQ(bare.code, 0);
    tStatus suffixed;
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "calFlash_Ver1.0.0f0", suffixed)),
              nullptr);
    EXPECT_EQ(suffixed.code, -240022);
    // With nothing after the suffix the name counts as bare, so this object is found, whereas a
    // versioned one answers the same form with -240023.
    tStatus emptySuffix;
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "calFlash_Ver", emptySuffix)), &window);
    EXPECT_EQ(emptySuffix.code, 0);
}

TEST_F(RegistryTest, ObjectWithAnEmptyVersionTextIsUnversioned)
{
    // The getters exist here, but empty texts parse to no version, so the entry follows the rules
    // of an object without getters, including -240022 for a suffixed name.
    VersionedObject unversioned{"", ""};
    VersionedRegistry registry;
    tStatus status;
    registry.add("map", &unversioned, status);
    ASSERT_EQ(status.code, 0);
    tStatus bare;
    EXPECT_EQ((lookUp<VersionedRegistry, VersionedObject>(registry, "map", bare)), &unversioned);
    EXPECT_EQ(bare.code, 0);
    tStatus suffixed;
    lookUp<VersionedRegistry, VersionedObject>(registry, "map_Ver1.0.0f0", suffixed);
    EXPECT_EQ(suffixed.code, -240022);
}

TEST_F(RegistryTest, MalformedVersionTextsRefuseTheRegistration)
{
    struct Case {
        VersionedObject object;
        int64_t code;
    };
    // The first case breaks the current version and the second the oldest one, so both texts must
    // be parsed at registration. Minor 16 is one above the largest that fits.
    const Case cases[] = {
        {{"1.0", "1.0.0d0"}, -240008},
        {{"1.0.0f0", "1.16.0f0"}, -240026},
    };
    for (const Case& c : cases) {
        VersionedObject object = c.object;
        VersionedRegistry registry;
        tStatus status;
        registry.add("map", &object, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
    }
}

// Names need not be unique. Lookup and removal both take the earliest match, so removing the first
// entry uncovers the second.
TEST_F(RegistryTest, DuplicateNamesFindAndRemoveTheFirstEntry)
{
    PlainObject first{1};
    PlainObject second{2};
    PlainRegistry registry;
    tStatus status;
    registry.add("window", &first, status);
    registry.add("window", &second, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 2u);

    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "window", status)), &first);
    // The result is nullptr even though the removal succeeded, so only the status tells success
    // from failure.
    EXPECT_EQ(registry.remove("window", status), nullptr);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 1u);
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "window", status)), &second);
    EXPECT_EQ(registry.remove("window"), nullptr);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
    EXPECT_EQ(first.tag + second.tag, 3) << "the objects stay their registrants'";
}

TEST_F(RegistryTest, RemovalKeepsTheOrderOfTheOthers)
{
    PlainObject objects[4];
    PlainRegistry registry;
    tStatus status;
    const char* names[] = {"a", "bb", "ccc", "dddd"};
    for (int i = 0; i < 4; ++i) {
        registry.add(names[i], &objects[i], status);
    }
    registry.remove("bb", status);
    ASSERT_EQ(status.code, 0);
    nZQVELD000::tBasicString list;
    registry.getRegistrationList(list, status);
    EXPECT_STREQ(list.text(), "a\tccc\tdddd");

    // The long status also carries the file and line of the error. Both are asserted, so changing
    // the position the dispatcher reports for an unknown name breaks this test.
    nZQVELDS100::tStatusLong missing;
    registry.remove("bb", missing);
    EXPECT_EQ(missing.code, -240024);
    EXPECT_STREQ(missing.file, "zqRegiTools/WrapperDispatcher");
    EXPECT_EQ(missing.line, 98u);
    tStatus partial;
    // A prefix of the registered "ccc", which must not match.
    registry.remove("cc", partial);
    EXPECT_EQ(partial.code, -240024) << "names compare exactly";
    EXPECT_EQ(registry.getNumberOfRegistrations(), 3u);
}

// Lookup cuts the name at the first "_Ver", so "map_Ver1_Ver1.0.0f0" searches for "map". Cutting
// at the last one would find the entry, with a version that matches exactly. Registration itself
// accepts such a name.
TEST_F(RegistryTest, NameContainingTheSuffixIsNeverFound)
{
    VersionedObject object{"1.0.0f0", "1.0.0f0"};
    VersionedRegistry registry;
    tStatus status;
    registry.add("map_Ver1", &object, status);
    ASSERT_EQ(status.code, 0);
    const char* attempts[] = {"map_Ver1", "map_Ver1_Ver1.0.0f0", "map_Ver1.0.0f0"};
    for (const char* name : attempts) {
        SCOPED_TRACE(name);
        tStatus lookup;
        EXPECT_EQ((lookUp<VersionedRegistry, VersionedObject>(registry, name, lookup)), nullptr);
        EXPECT_TRUE(lookup.isFatal());
    }
}

TEST_F(RegistryTest, NullNamesAndBuffersAreRefused)
{
    PlainObject window;
    PlainRegistry registry;
    tStatus add;
    registry.add(nullptr, &window, add);
    EXPECT_EQ(add.code, -240031);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
    nZQVELDS100::tStatusLong remove;
    registry.remove(nullptr, remove);
    EXPECT_EQ(remove.code, -240031);
    EXPECT_STREQ(remove.file, "zqRegiTools/WrapperDispatcher");
    EXPECT_EQ(remove.line, 91u);
    // The overload without a status has no way to report the null name and just returns nullptr.
    EXPECT_EQ(registry.remove(nullptr), nullptr);
    tStatus lookup;
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, nullptr, lookup)), nullptr);
    EXPECT_EQ(lookup.code, -240031);
    tStatus names;
    registry.getRegistrationNames(nullptr, names);
    EXPECT_EQ(names.code, -240031);
}

TEST_F(RegistryTest, ListSizeAndNameSlots)
{
    PlainObject objects[3];
    PlainRegistry registry;
    tStatus status;

    // Empty: size 1, an empty list, nothing written.
    EXPECT_EQ(registry.getSizeOfRegistrationList(), 1u);
    nZQVELD000::tBasicString list;
    registry.getRegistrationList(list, status);
    EXPECT_STREQ(list.text(), "");
    std::vector<char> untouched(64, 'x');
    registry.getRegistrationNames(untouched.data(), status);
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), std::string(64, 'x'));

    registry.add("ab", &objects[0], status);
    registry.add("cde", &objects[1], status);
    ASSERT_EQ(status.code, 0);
    registry.getRegistrationList(list, status);
    EXPECT_STREQ(list.text(), "ab\tcde");
    EXPECT_EQ(list.length(), 6u);
    // Two names of 2 and 3 characters, one tab and the NUL: 2 + 3 + 1 + 1 = 7.
    EXPECT_EQ(registry.getSizeOfRegistrationList(), 7u);

    std::string longName(70, 'n');
    registry.add(longName.c_str(), &objects[2], status);
    // The call takes no buffer size and writes one 64-byte slot per entry, so the caller must
    // provide 64 times the number of registrations. The fourth slot here is spare and shows any
    // overrun.
    std::vector<char> slots(4 * 64, 'x');
    registry.getRegistrationNames(slots.data(), status);
    ASSERT_EQ(status.code, 0);
    // The explicit length brings the NUL into the comparison.
    EXPECT_EQ(std::string(slots.data(), 3), std::string("ab\0", 3));
    EXPECT_EQ(slots[3], 'x') << "the rest of a slot is not written";
    EXPECT_EQ(std::string(slots.data() + 64, 4), std::string("cde\0", 4));
    EXPECT_EQ(std::string(slots.data() + 128, 64), std::string(64, 'n')) << "no room for the NUL";
    EXPECT_EQ(slots[192], 'x') << "nothing past the last slot";
    // Only the slots cut a name at 64 characters. The list holds all 70, plus one more tab.
    EXPECT_EQ(registry.getSizeOfRegistrationList(), 7u + 1 + 70);
}

TEST_F(RegistryTest, NameOfExactlySixtyFourCharactersHasNoTerminator)
{
    PlainObject window;
    PlainRegistry registry;
    tStatus status;
    std::string name(64, 'w');
    registry.add(name.c_str(), &window, status);
    // One byte more than the slot, to catch a terminator written past its end.
    std::vector<char> slot(65, 'x');
    registry.getRegistrationNames(slot.data(), status);
    EXPECT_EQ(std::string(slot.data(), 64), name);
    EXPECT_EQ(slot[64], 'x');
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, name.c_str(), status)), &window);
}

TEST_F(RegistryTest, FailedAllocationOrMutexRegistersNothingAndLeaksNothing)
{
    VersionedObject object{"3.0.0f18071018", "1.0.0d15051110"};
    // Every allocation the first registration makes, failed in turn.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        VersionedRegistry registry;
        // Armed after the registry is built, so that the count starts with the registration
        // itself.
        tokstub::failAllocation(nth);
        tStatus status;
        registry.add("AuxInterfaceRegMap", &object, status);
        // Disarmed before the checks, so a failure that was not used up cannot hit a later
        // allocation.
        tokstub::failAllocation(0);
        if (status.code == 0) {
            EXPECT_EQ(registry.getNumberOfRegistrations(), 1u);
            // Success at the first try would mean that no allocation was made to fail.
            EXPECT_GT(nth, 1u);
            break;
        }
        EXPECT_EQ(status.code, -52000);
        EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
        // Ends the loop if registration keeps failing.
        ASSERT_LT(nth, 10u);
    }
    VersionedRegistry registry;
    tokstub::failMutexCreation(1);
    tStatus status;
    registry.add("AuxInterfaceRegMap", &object, status);
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
}

TEST_F(RegistryTest, EachRegistrationHasItsOwnRecursiveLock)
{
    VersionedObject aux{"3.0.0f18071018", "1.0.0d15051110"};
    VersionedObject cpld{"3.0.0f18071018", "1.0.0d15051110"};
    VersionedRegistry registry;
    tStatus status;
    registry.add("AuxInterfaceRegMap", &aux, status);
    registry.add("HeronAfeCpldRegMap", &cpld, status);
    nZQVELD000::tMutex* auxLock = nullptr;
    nZQVELD000::tMutex* cpldLock = nullptr;
    lookUp<VersionedRegistry, VersionedObject>(registry, "AuxInterfaceRegMap_Ver3.0.0f18071018",
                                               status, &auxLock);
    // 2.0.0f0 lies between the oldest and the current version, so it is accepted without the
    // 240000 warning.
    lookUp<VersionedRegistry, VersionedObject>(registry, "HeronAfeCpldRegMap_Ver2.0.0f0", status,
                                               &cpldLock);
    ASSERT_EQ(status.code, 0);
    ASSERT_NE(auxLock, nullptr);
    ASSERT_NE(cpldLock, nullptr);
    EXPECT_NE(auxLock, cpldLock);

    nZQVELD000::tMutex* again = nullptr;
    lookUp<VersionedRegistry, VersionedObject>(registry, "AuxInterfaceRegMap_Ver3.0.0f18071018",
                                               status, &again);
    EXPECT_EQ(again, auxLock);
    {
        // Both guards take the same mutex on one thread, which would block or fail if it were not
        // recursive. The block ends before the next check so that both holds are released.
        nZQVELD000::tAutoLock<nZQVELD000::tMutex> outer(*auxLock);
        nZQVELD000::tAutoLock<nZQVELD000::tMutex> inner(*again);
        EXPECT_TRUE(auxLock->isHeldByCaller());
        EXPECT_FALSE(cpldLock->isHeldByCaller());
    }
    EXPECT_FALSE(auxLock->isHeldByCaller());
    // One mutex per registration: the three lookups created none.
    EXPECT_EQ(tokstub::outstanding()["mutex"], 2);
}

TEST_F(RegistryTest, FailedIncomingStatusChangesNothing)
{
    PlainObject window;
    PlainRegistry registry;
    tStatus ok;
    registry.add("calFlash", &window, ok);

    tStatus failed;
    // Stands for an error from an earlier call. Every call below must leave it as it is, so that a
    // chain of calls keeps its first error.
    failed.code = -52005;
    registry.add("other", &window, failed);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 1u);
    registry.remove("calFlash", failed);
    EXPECT_EQ(registry.getNumberOfRegistrations(), 1u);
    // The output pointer is still cleared: lookUp's starting value must not come back.
    EXPECT_EQ((lookUp<PlainRegistry, PlainObject>(registry, "calFlash", failed)), nullptr);
    std::vector<char> slot(64, 'x');
    registry.getRegistrationNames(slot.data(), failed);
    EXPECT_EQ(slot[0], 'x');
    nZQVELD000::tBasicString list;
    registry.getRegistrationList(list, failed);
    EXPECT_STREQ(list.text(), "");
    EXPECT_EQ(failed.code, -52005);
}

TEST_F(RegistryTest, DestructionDeletesEveryRemainingRegistration)
{
    PlainObject objects[3];
    {
        // Lives in an inner block so that its destructor runs before the final count. The repeated
        // name and the one containing a tab must be released like any other.
        PlainRegistry registry;
        tStatus status;
        registry.add("one", &objects[0], status);
        registry.add("two\tparts", &objects[1], status);
        registry.add("one", &objects[2], status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(tokstub::outstanding()["mutex"], 3);
    }
    EXPECT_EQ(tokstub::outstandingReport(), "");
}

} // namespace
