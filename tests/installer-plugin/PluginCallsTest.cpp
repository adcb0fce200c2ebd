/*
 * Calls the plug-in's entry points as a script would. Parameters go onto a TestStack,
 * RunScriptMessage or BindFromStack pops them and passes them to SetupPages, and the effects are
 * read from the recording window. PushPageResult goes the other way and leaves the page's outcome
 * on the stack for the script.
 */
#include <gtest/gtest.h>

#include "installer-plugin/ControlNames.h"
#include "installer-plugin/PluginCalls.h"
#include "installer-plugin/PluginText.h"
#include "installer-plugin/Texts.h"
#include "tests/installer-plugin/SetupDoubles.h"

namespace {

using namespace instreltest;
namespace names = instrel::names;

// A script's call: the parameters in script order, the first ending on top.
void CallWithParameters(TestStack& s, std::vector<std::u16string> parameters) {
    // Push leaves the last text on top, so the order is turned round: of "1234", "SetInstallPath"
    // and a path, "1234" must be popped first. The vector is a copy, the caller's stays as it was.
    std::reverse(parameters.begin(), parameters.end());
    s.Push(parameters);
}

// The members' order matters: pages is built from window and disk, so both must be declared before
// it.
struct PluginCallsTest : testing::Test {
    RecordingSetupWindow window;
    FakeDisk disk;
    instrel::SetupPages pages{window, disk};
    TestStack stack;

    // Runs one message on the stack all sends of a test share, so anything a call leaves behind or
    // takes too much of shows in what follows.
    void Send(std::vector<std::u16string> parameters) {
        CallWithParameters(stack, std::move(parameters));
        instrel::RunScriptMessage(stack.stack, pages);
    }
};

TEST_F(PluginCallsTest, CommandsAreKnownInAnyCaseOfTheirLetters) {
    const struct {
        const char16_t* text;
        instrel::ScriptCommand command;
    } cases[] = {
        {u"ShowInstallView", instrel::ScriptCommand::ShowInstallView},
        {u"showinstallview", instrel::ScriptCommand::ShowInstallView},
        {u"SHOWUNINSTALLVIEW", instrel::ScriptCommand::ShowUnInstallView},
        {u"showInstallProgressView", instrel::ScriptCommand::ShowInstallProgressView},
        {u"ShowUninstallProgressView", instrel::ScriptCommand::ShowUnInstallProgressView},
        {u"setdefaultpath", instrel::ScriptCommand::SetDefaultPath},
        {u"SetInstallPATH", instrel::ScriptCommand::SetInstallPath},
        {u"stopmessageloop", instrel::ScriptCommand::StopMessageLoop},
        {u"ShowInstallView ", instrel::ScriptCommand::Unknown},
        {u"ShowInstall", instrel::ScriptCommand::Unknown},
        {u"", instrel::ScriptCommand::Unknown},
    };
    // The whole text has to match but for case: a trailing blank or a mere beginning of a command
    // gives Unknown.
    for (const auto& c : cases) EXPECT_EQ(instrel::ParseScriptCommand(c.text), c.command) << instrel::Narrow(c.text);
}

TEST_F(PluginCallsTest, AMessagePopsItsFourItemsAndActsOnTheDialog) {
    // This text lies below the parameters of three calls. That it alone is left at the end shows
    // that each call popped exactly its four items, also where the last two were empty.
    stack.Push({u"the script's own"});
    Send({u"1234", u"showuninstallview", u"", u""});
    EXPECT_EQ(window.title, instrel::kUninstallTitle);
    EXPECT_EQ(window.page, 1);
    Send({u"1234", u"SetInstallPath", u"D:\\Apps\\Kestrix", u"Kestrix"});
    EXPECT_EQ(window.Text(names::kPathEdit), u"D:\\Apps\\Kestrix");
    EXPECT_EQ(pages.InstallPath(), u"D:\\Apps\\Kestrix");
    EXPECT_EQ(pages.ProductFolder(), u"Kestrix");
    Send({u"1234", u"STOPMESSAGELOOP", u"", u""});
    EXPECT_EQ(window.loopsEnded, 1);
    EXPECT_FALSE(window.IsVisible(names::kClose));
    EXPECT_EQ(stack.Drain(), std::vector<std::u16string>{u"the script's own"});
}

TEST_F(PluginCallsTest, AnUnknownCommandChangesNothing) {
    Send({u"1234", u"ShowEverything", u"C:\\x", u"y"});
    Send({u"1234", u"", u"", u""});
    // Hiding a control would leave an entry in this map as well, so an empty map means that
    // nothing was shown or hidden. The page of -1 below is the double's starting value.
    EXPECT_TRUE(window.visible.empty());
    EXPECT_TRUE(window.texts.empty());
    EXPECT_EQ(window.page, -1);
    EXPECT_EQ(window.loopsEnded, 0);
    EXPECT_EQ(stack.nodes.live, 0);
}

// A call with its parameters left out takes them as empty: no path is set, and an empty product folder
// is taken as given.
TEST_F(PluginCallsTest, MissingParametersAreEmpty) {
    // Only two of the four items are there; the pops of the other two find the stack empty and
    // give empty text.
    Send({u"1234", u"SetInstallPath"});
    EXPECT_TRUE(window.texts.empty());
    Send({u"1234", u"SetInstallPath", u"C:\\QRN"});
    EXPECT_EQ(pages.InstallPath(), u"C:\\QRN");
    EXPECT_EQ(pages.ProductFolder(), u"");
    Send({u"1234", u"ShowInstallProgressView"});
    EXPECT_TRUE(window.IsVisible(names::kInstallProgress));
    // The program to start was left out of the call too, so closing after 100 percent ends as
    // finished with an empty program.
    pages.SetProgress(100);
    pages.OnBtnClose();
    EXPECT_EQ(window.started, u"");
    EXPECT_EQ(window.exitCode, instrel::SetupPages::kFinished);
}

TEST_F(PluginCallsTest, AControlIsBoundToTheWholeNumberAndARebindingReplacesIt) {
    // The name is popped first, then the number. The code segment run is one below the number
    // bound: 12 runs segment 11, and 3 further down runs segment 2.
    CallWithParameters(stack, {u"lnkProtocol", u"12"});
    instrel::BindFromStack(stack.stack, pages);
    pages.OnCommand(u"lnkProtocol");
    EXPECT_EQ(window.segments, std::vector<int>{11});

    CallWithParameters(stack, {u"lnkProtocol", u"3"});
    instrel::BindFromStack(stack.stack, pages);
    pages.OnCommand(u"lnkProtocol");
    // A name that was never bound runs no segment, so the list ends with the 2 of the rebinding.
    pages.OnCommand(u"lnkOther");
    EXPECT_EQ(window.segments, (std::vector<int>{11, 2}));
    EXPECT_EQ(stack.nodes.live, 0);
}

TEST_F(PluginCallsTest, AfterThePageThePathIsOnTopAndTheShortcutFlagBelow) {
    // Before a path has been accepted, the result is an empty path and a flag of 1. Drain lists
    // from the top down, so the path is what the script pops first.
    instrel::PushPageResult(stack.stack, pages);
    EXPECT_EQ(stack.Drain(), (std::vector<std::u16string>{u"", u"1"}));

    pages.Init();
    window.SetText(names::kPathEdit, u"C:\\Program Files\\QRN");
    // The box is cleared before the click on install, as the flag is taken when the path is
    // accepted.
    window.SetChecked(names::kShortcut, false);
    pages.OnCommand(names::kSetup);
    instrel::PushPageResult(stack.stack, pages);
    EXPECT_EQ(stack.Drain(), (std::vector<std::u16string>{u"C:\\Program Files\\QRN", u"0"}));
}

TEST_F(PluginCallsTest, ProgressPositionsAreHundredthsOf30000) {
    const struct {
        std::intptr_t position;
        int percent;
    } cases[] = {{0, 0}, {299, 0}, {300, 1}, {1500, 5}, {15000, 50}, {29999, 99}, {30000, 100}};
    // 300 positions make one percent and the rest is cut off: 299 is still 0, and 29999 is 99, so
    // 100 is reached at the full 30000 and not by rounding.
    for (const auto& c : cases) EXPECT_EQ(instrel::ProgressPercent(c.position), c.percent) << c.position;
}

}  // namespace
