// The context tree printed as nested text: a discovered tree line by line, only at the debug
// level, the failure lines in place of what cannot be read, and the indentation's limit.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portFixture.h"
#include "zqkbo/DebugPrinter.h"
#include "zqkbo/SubsystemMap.h"
#include "zqveld/quarks/debug.h"

namespace {

using nZQVELDS100::tStatus;

// Compares the printer's captured debug lines with complete expected listings. One test prints a
// tree discovered from a simulated directory; the others print hand-built contexts, whose failures
// and depth are easy to control. Expected text is assembled from blocks of lines, with braces and
// closing brackets written out by each test. The captured lines and the debug threshold are shared
// state, so tests clear the lines before printing and the fixture puts the threshold back.
sim::image::Profile treeProfile()
{
    // Root (UID 1) with children 108 (which has child 30) and 40.
    sim::image::Profile profile;
    sim::image::ProfileSubsystem subsystem;
    subsystem.number = 7;
    // Each node gives UID, version, oldest compatible version, instance, child count and address.
    // Nodes are listed depth first: 108 is followed by its child 30, and only then comes 40, the
    // root's second child.
    subsystem.nodes = {{1, 1, 0, 0, 2, 0x40},
                       {108, 3, 1, 1, 1, 0x40 + sim::profiles::kComponentSpan},
                       {30, 2, 2, 0, 0, 0x40 + 2 * sim::profiles::kComponentSpan},
                       {40, 5, 4, 2, 0, 0x40 + 3 * sim::profiles::kComponentSpan}};
    profile.subsystems.push_back(subsystem);
    return profile;
}

class DebugPrinterTest : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        threshold = zqxdbg_getThreshold();
        // Without this the printer's lines would be suppressed and every expected listing would
        // fail.
        zqxdbg_setThreshold(zqkbo::DebugPrinter::kLevel);
    }
    void TearDown() override
    {
        zqxdbg_setThreshold(threshold);
        PortTest::TearDown();
    }
    int32_t threshold = 0;
};

// Gives the five lines between a context's opening brace and its children. Instance comes second
// here, but fourth in the profile's node entries.
std::vector<std::string> info(const std::string& indent, int uid, int instance, int version,
                              int oldest)
{
    return {indent + "\"UID\": " + std::to_string(uid) + ",",
            indent + "\"Instance\": " + std::to_string(instance) + ",",
            indent + "\"Version\": " + std::to_string(version) + ",",
            indent + "\"Oldest Compatible Version\": " + std::to_string(oldest) + ",",
            indent + "\"Children\" : ["};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(DebugPrinterTest, ADiscoveredTreeIsPrintedNestedInDirectoryOrder)
{
    load(treeProfile());
    tStatus status;
    zqkbo::SubsystemMap map(port(), status);
    ASSERT_EQ(status.code, 0);
    zqkbo::ContextInterface* root = map.getContext(0, status);
    tokstub::clearDebugLines();
    zqkbo::DebugPrinter printer;
    printer.print(root);
    // A context's brace is indented four blanks more than its parent's, and its fields two more
    // again: 108 has its brace at 4 and its fields at 6, its child 30 at 8 and 10. Siblings follow
    // each other without a comma.
    const std::vector<std::string> expected = join({
        {"{"},
        info("  ", 1, 0, 1, 0),
        {"    {"},
        info("      ", 108, 1, 3, 1),
        {"        {"},
        info("          ", 30, 0, 2, 2),
        {"          ]", "        }", "      ]", "    }", "    {"},
        info("      ", 40, 2, 5, 4),
        {"      ]", "    }", "  ]", "}"},
    });
    EXPECT_EQ(tokstub::debugLines(), expected);

    // At the threshold the driver loads with, debug output is suppressed.
    zqxdbg_setThreshold(kZqxdbgLevelThresholdAtLoad);
    tokstub::clearDebugLines();
    printer.print(root);
    EXPECT_TRUE(tokstub::debugLines().empty());
}

// A context whose reads can be made to fail, with children given by the test.
class ScriptedContext final : public zqkbo::ContextInterface {
public:
    explicit ScriptedContext(uint16_t uid) : uid_(uid) {}

    bool infoFails = false;
    bool childrenFail = false;
    // Not owned: the contexts must outlive the print.
    std::vector<zqkbo::ContextInterface*> children;

    zqregport::ReadInstruction contextualizeRead(uint64_t, tStatus&) const override { return {}; }
    zqregport::WriteInstruction contextualizeWrite(uint64_t, uint64_t, tStatus&) const override
    {
        return {};
    }
    uint64_t getInfo(tStatus& status) const override
    {
        if (infoFails) {
            status.code = -52018;
            return 0;
        }
        // Only the UID is filled in, so instance and both versions print as 0.
        return uid_;
    }
    void getSubsystemAndOffset(uint8_t*, uint64_t*, tStatus&) const override {}
    void checkVersion(uint16_t, uint16_t, bool, bool*, bool*, tStatus&) const override {}
    zqkbo::ContextInterface* findChild(uint16_t, uint8_t, tStatus&) const override
    {
        return nullptr;
    }
    void getChildren(uint16_t, zqkbo::ContextList&, tStatus&) const override {}
    void getAllChildren(zqkbo::ContextList& list, tStatus& status) const override
    {
        // Emptied before the failure check, so a failing call leaves no entries from an earlier
        // one.
        list.clear();
        if (childrenFail) {
            status.code = -52000;
            return;
        }
        for (zqkbo::ContextInterface* child : children) {
            list.append(child, status);
        }
    }

private:
    uint16_t uid_;
};

TEST_F(DebugPrinterTest, WhatCannotBeReadIsReplacedByAFailureLine)
{
    const std::string noInfo = "DEBUG PRINT FAILURE: Could not get info for context.";
    const std::string noChildren = "DEBUG PRINT FAILURE: Could not get children from context.";
    ScriptedContext root(1);
    ScriptedContext broken(2);
    ScriptedContext childless(3);
    broken.infoFails = true;
    childless.childrenFail = true;
    root.children = {&broken, &childless};
    zqkbo::DebugPrinter printer;
    tokstub::clearDebugLines();
    printer.print(&root);
    // A context without info is replaced whole by one unindented line, with no braces, and its
    // sibling is still printed. When only the children fail, the fields are already out, so the
    // failure line stands in the list's place and the brackets still close.
    EXPECT_EQ(tokstub::debugLines(), join({
                                         {"{"},
                                         info("  ", 1, 0, 0, 0),
                                         {noInfo, "    {"},
                                         info("      ", 3, 0, 0, 0),
                                         {noChildren, "      ]", "    }", "  ]", "}"},
                                     }));

    tokstub::clearDebugLines();
    printer.print(&broken);
    EXPECT_EQ(tokstub::debugLines(), std::vector<std::string>{noInfo});
    tokstub::clearDebugLines();
    printer.print(nullptr);
    EXPECT_TRUE(tokstub::debugLines().empty());
}

TEST_F(DebugPrinterTest, TheIndentationStopsAt255Blanks)
{
    std::vector<std::unique_ptr<ScriptedContext>> chain;
    for (uint16_t i = 0; i < 100; ++i) {
        chain.push_back(std::make_unique<ScriptedContext>(i));
        if (i > 0) {
            // The contexts are held by pointer, so this address stays valid while the vector
            // grows.
            chain[i - 1]->children = {chain[i].get()};
        }
    }
    zqkbo::DebugPrinter printer;
    tokstub::clearDebugLines();
    printer.print(chain[0].get());
    std::vector<std::string> lines = tokstub::debugLines();
    // Eight lines per context: the opening brace, five field lines, the closing bracket and the
    // closing brace.
    ASSERT_EQ(lines.size(), 100u * 8);
    // The outermost brace is back at no indentation, although the deeper levels had reached the
    // limit.
    EXPECT_EQ(lines.back(), "}");
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 255u) << "a printed line holds 255 characters";
    }
    EXPECT_EQ(lines[6 * 63], std::string(252, ' ') + "{") << "two blanks per level";
    // Context 64 would need 256 blanks; the line is filled at 255 and its brace is lost.
    EXPECT_EQ(lines[6 * 64], std::string(255, ' ')) << "255 blanks at most, leaving no room";
}

} // namespace
