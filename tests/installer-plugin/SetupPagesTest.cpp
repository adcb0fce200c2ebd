/*
 * Drives SetupPages as the script and the user do, by direct calls and by OnCommand with a
 * control's name, and reads the outcome from the recording window and the disk in memory. A click
 * on install checks the path: an accepted one is stored and ends the message loop, a refused one
 * shows an error, and an unwritable folder brings up a question. Progress then switches the views,
 * and the close command ends the installer with a code that depends on how far the progress had
 * come.
 */
#include <gtest/gtest.h>

#include "installer-plugin/ControlNames.h"
#include "installer-plugin/PluginCalls.h"
#include "installer-plugin/PluginText.h"
#include "installer-plugin/SetupPages.h"
#include "installer-plugin/Texts.h"
#include "tests/installer-plugin/SetupDoubles.h"

namespace {

using namespace instreltest;
namespace names = instrel::names;
using instrel::SetupPages;

struct SetupPagesTest : testing::Test {
    RecordingSetupWindow window;
    FakeDisk disk;
    SetupPages pages{window, disk};

    // Each test starts from an initialised page with a default path, the one offered when the
    // chosen folder cannot be written to.
    SetupPagesTest() {
        pages.Init();
        pages.SetDefaultPath(u"C:\\Users\\me\\AppData\\Local\\QRN");
    }
    // The user's click on "install" with `path` in the edit.
    void Install(const std::u16string& path) {
        window.SetText(names::kPathEdit, path);
        pages.OnCommand(names::kSetup);
    }
    // The error as the user sees it: a text still in the control but hidden counts as none.
    std::u16string Error() const { return window.IsVisible(names::kErrorMsg) ? window.Text(names::kErrorMsg) : u""; }
};

TEST_F(SetupPagesTest, APathIsAcceptedOnlyOnAnExistingDriveWithRoomAndWritable) {
    const std::uint64_t MiB = 1 << 20;
    const struct {
        const char* name;
        const char16_t* path;
        std::uint64_t free;  // on C:, 0: the query fails
        const char16_t* error;
    } cases[] = {
        {"missing drive", u"Q:\\Apps\\QRN", 50000 * MiB, instrel::kPathMissingText},
        {"no drive at all", u"Apps\\QRN", 50000 * MiB, instrel::kPathMissingText},
        {"199 MiB free", u"C:\\Apps\\QRN", 200 * MiB - 1, instrel::kDiskSpaceText},
        {"200 MiB free", u"C:\\Apps\\QRN", 200 * MiB, u""},
        {"the free space unknown", u"C:\\Apps\\QRN", 0, u""},
    };
    // An empty error stands for an accepted path. The limit is 200 MiB inclusive: one byte less is
    // refused. A failed query of the free space does not stop the installation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and new pages for each case, so that the count of ended loops and the
        // stored path start afresh. The disk is the fixture's and keeps its changes, which is why
        // the entry for C: is set or erased every time.
        RecordingSetupWindow w;
        SetupPages p(w, disk);
        // Zero is a mark and not an amount: without an entry for the root, FreeBytes fails with
        // queryError.
        if (c.free)
            disk.free[u"C:\\"] = c.free;
        else
            disk.free.erase(u"C:\\");
        w.SetText(names::kPathEdit, c.path);
        p.OnCommand(names::kSetup);
        const bool accepted = *c.error == 0;
        EXPECT_EQ(w.IsVisible(names::kErrorMsg) ? w.Text(names::kErrorMsg) : u"", c.error);
        EXPECT_EQ(w.loopsEnded, accepted ? 1 : 0);
        EXPECT_EQ(p.InstallPath(), accepted ? c.path : u"");
        EXPECT_TRUE(w.questions.empty());
    }
}

// The write test makes a folder with a new GUID's name beside the install folder and removes it.
TEST_F(SetupPagesTest, TheWriteTestLeavesNoFolderBehind) {
    Install(u"D:\\Apps\\QRN");
    ASSERT_EQ(disk.created, std::vector<std::u16string>{u"D:\\Apps\\1234ABCD-0001-BEEF-0001-0203A4B5C6D7"});
    // The disk's `created` logs every attempt and keeps it, while `folders` holds what has not
    // been removed again; only the latter shows that the test folder is gone.
    EXPECT_TRUE(disk.folders.empty());
    // When no GUID can be had, the write test still runs, under a fixed name.
    disk.guids = false;
    Install(u"D:\\Apps\\QRN");
    EXPECT_EQ(disk.created.back(), u"D:\\Apps\\4564645646132");
    EXPECT_TRUE(disk.folders.empty());
    EXPECT_EQ(window.loopsEnded, 2);
}

// A folder still to be made is tried where its nearest existing parent is: a new folder on a writable
// drive is accepted, one under a read-only folder asks.
TEST_F(SetupPagesTest, TheWriteTestOfANewFolderIsMadeInItsNearestExistingParent) {
    Install(u"D:\\New\\Deeper\\QRN");
    EXPECT_EQ(disk.created, std::vector<std::u16string>{u"D:\\1234ABCD-0001-BEEF-0001-0203A4B5C6D7"});
    EXPECT_EQ(pages.InstallPath(), u"D:\\New\\Deeper\\QRN");
    EXPECT_TRUE(window.questions.empty());

    disk.readOnly.insert(u"C:\\Program Files\\");
    Install(u"C:\\Program Files\\Vendor\\QRN");
    EXPECT_EQ(disk.created.back(), u"C:\\Program Files\\1234ABCD-0001-BEEF-0001-0203A4B5C6D7");
    EXPECT_EQ(window.questions.size(), 1u);
    // The one loop ended is that of the first path; the double answers no unless told otherwise.
    EXPECT_EQ(window.loopsEnded, 1);
}

TEST_F(SetupPagesTest, AnUnwritableFolderAsksAndYesInstallsToTheDefaultPath) {
    disk.readOnly.insert(u"C:\\Program Files\\");
    window.SetChecked(names::kShortcut, false);
    window.answerYes = true;
    Install(u"C:\\Program Files\\QRN");
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(window.questions[0],
              std::u16string(instrel::kQuestionCaption) + u"|" +
                  instrel::FillPlaceholder(instrel::kSecurityPolicyText, u"C:\\Users\\me\\AppData\\Local\\QRN"));
    // The expectation above uses FillPlaceholder itself, so this one spells out a piece of the
    // finished sentence to show that the path really stands in it.
    EXPECT_NE(window.questions[0].find(u"建议安装在C:\\Users\\me\\AppData\\Local\\QRN，"), std::u16string::npos);
    // Yes takes the default path in place of the one typed, and the flag of the cleared box still
    // goes with it.
    EXPECT_EQ(pages.InstallPath(), u"C:\\Users\\me\\AppData\\Local\\QRN");
    EXPECT_EQ(pages.ShortcutFlag(), 0);
    EXPECT_EQ(window.loopsEnded, 1);
    EXPECT_FALSE(window.IsVisible(names::kClose));
}

TEST_F(SetupPagesTest, AnUnwritableFolderAndNoStaysOnThePage) {
    disk.readOnly.insert(u"C:\\Program Files\\");
    // Shown beforehand, because the double also reports a button never touched as not visible.
    // Staying visible shows that answering no does not hide it as an accepted path does.
    window.Show(names::kClose, true);
    Install(u"C:\\Program Files\\QRN");
    EXPECT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(pages.InstallPath(), u"");
    EXPECT_EQ(window.loopsEnded, 0);
    EXPECT_TRUE(window.IsVisible(names::kClose));
}

TEST_F(SetupPagesTest, SettingThePathShowsTheFreeSpaceOrTheQuerysError) {
    // 1536 bytes are far below the 200 MiB an installation needs, yet no error appears: setting a
    // path only shows the free space, and the limit is applied at the click on install.
    disk.free[u"D:\\"] = 1536;
    pages.SetInstallPath(u"D:\\Apps\\QRN", u"Kestrix");
    EXPECT_EQ(window.Text(names::kFreeSpace), u"1.50 KB");
    EXPECT_EQ(disk.asked.back(), u"D:\\");
    EXPECT_EQ(Error(), u"");

    const struct {
        std::uint32_t code;
        const char16_t* text;
    } errors[] = {{3, instrel::kPathMissingText},
                  {4, instrel::kDiskSpaceText},
                  {5, instrel::kUnknownErrorText},
                  {15, instrel::kUnknownErrorText}};
    // FakeDisk has no entry for Q:, so each query fails with the code set here. Codes 3 and 4 have
    // texts of their own; 5 and 15 share the one for unknown errors.
    for (const auto& e : errors) {
        SCOPED_TRACE(e.code);
        disk.queryError = e.code;
        pages.SetInstallPath(u"Q:\\QRN", u"Other");
        EXPECT_EQ(Error(), e.text);
        // a failed query keeps what the last good path set
        EXPECT_EQ(pages.InstallPath(), u"D:\\Apps\\QRN");
        EXPECT_EQ(pages.ProductFolder(), u"Kestrix");
    }
    // Code 0 clears the error.
    pages.ShowError(0);
    EXPECT_EQ(Error(), u"");
    pages.SetInstallPath(u"", u"Ignored");
    // The edit still holds Q:\QRN from the failed queries: these change the edit but not the
    // stored path, while an empty path leaves the edit alone too.
    EXPECT_EQ(window.Text(names::kPathEdit), u"Q:\\QRN");
}

TEST_F(SetupPagesTest, ABrowsedFolderGetsOneBackslashAndTheProductFolder) {
    const struct {
        const char16_t* chosen;
        const char16_t* path;
    } cases[] = {{u"D:\\Apps\\", u"D:\\Apps\\QRN"}, {u"D:\\Apps", u"D:\\Apps\\QRN"}, {u"D:\\", u"D:\\QRN"}};
    // A backslash is added only where the chosen folder lacks one, so a drive's root gives D:\QRN
    // and not two backslashes in a row.
    for (const auto& c : cases) {
        window.chosenFolder = c.chosen;
        pages.OnCommand(names::kBrowse);
        EXPECT_EQ(window.Text(names::kPathEdit), c.path);
        EXPECT_EQ(pages.InstallPath(), c.path);
    }
    EXPECT_EQ(window.chooserTitle, instrel::kChooseFolderTitle);
    // This call changes the product folder, so the next browsed folder gets Kestrix appended
    // instead of QRN.
    pages.SetInstallPath(u"C:\\QRN", u"Kestrix");
    window.chosenFolder = u"D:\\Apps\\";
    pages.OnBtnBrowse();
    EXPECT_EQ(pages.InstallPath(), u"D:\\Apps\\Kestrix");
    // a browsed path keeps the product folder
    EXPECT_EQ(pages.ProductFolder(), u"Kestrix");
    // No folder stands for a cancelled chooser, which must leave the path as it is.
    window.chosenFolder.reset();
    pages.OnBtnBrowse();
    EXPECT_EQ(pages.InstallPath(), u"D:\\Apps\\Kestrix");
}

TEST_F(SetupPagesTest, TheCustomInstallLinkOpensAndClosesTheOptions) {
    const struct {
        int height;
        const char16_t* skin;
        bool open;
    } steps[] = {{540, names::kArrowOpen, true}, {490, names::kArrowClose, false}, {540, names::kArrowOpen, true}};
    // The steps build on each other, as every click reverses the state the one before left.
    // Closing goes to a height of 490, not back to the 342 the window had at first.
    for (const auto& s : steps) {
        pages.OnCommand(names::kCustomInstall);
        EXPECT_EQ(window.height, s.height);
        EXPECT_EQ(window.skins[names::kSwitchImage], s.skin);
        EXPECT_EQ(window.IsVisible(names::kManualView), s.open);
    }
}

TEST_F(SetupPagesTest, TheProgressViewClosesTheOptionsAndReplacesTheInput) {
    // Opens the options first, so that the progress view has something to close.
    pages.ToggleCustomInstall();
    pages.ShowInstallProgressView(u"C:\\QRN\\Kestrix.exe");
    EXPECT_EQ(window.height, 490);
    EXPECT_FALSE(window.IsVisible(names::kManualView));
    EXPECT_FALSE(window.IsVisible(names::kProtocolView));
    EXPECT_FALSE(window.IsVisible(names::kInstallInfo));
    EXPECT_TRUE(window.IsVisible(names::kInstallProgress));

    // With the options never opened, the height stays at the double's 342, and the missing entry
    // for the view shows that it was not even hidden.
    RecordingSetupWindow closed;
    SetupPages other(closed, disk);
    other.ShowInstallProgressView(u"");
    EXPECT_EQ(closed.height, 342);
    EXPECT_FALSE(closed.visible.count(names::kManualView));
}

TEST_F(SetupPagesTest, TheInstallBarShowsAtLeastFiveAndTheEndWaitsForTheClose) {
    pages.ShowInstallProgressView(u"C:\\QRN\\Kestrix.exe");
    const struct {
        std::intptr_t position;
        int bar;
    } cases[] = {{0, 5}, {900, 5}, {1500, 5}, {1800, 6}, {15000, 50}, {29999, 99}};
    // Below five percent the bar stays at 5: position 900 is 3 percent and shows 5, 1800 is 6
    // percent and shows 6.
    for (const auto& c : cases) {
        pages.SetProgress(instrel::ProgressPercent(c.position));
        EXPECT_EQ(window.bars[names::kSetupBar], c.bar) << c.position;
    }
    // The exit code has no value until EndInstaller is called, so this tells a running installer
    // from one ended with any code.
    EXPECT_FALSE(window.exitCode);
    pages.SetProgress(instrel::ProgressPercent(30000));
    EXPECT_EQ(window.bars[names::kSetupBar], 100);
    EXPECT_EQ(window.Text(names::kInstallMsg), instrel::kInstallDoneText);
    EXPECT_TRUE(window.IsVisible(names::kClose));
    // the script goes on; the installer ends when the user closes the dialog
    EXPECT_FALSE(window.exitCode);
    pages.OnCommand(names::kClose);
    // The program is put in quotes, which keeps a path with blanks together as one command.
    EXPECT_EQ(window.started, u"\"C:\\QRN\\Kestrix.exe\"");
    EXPECT_EQ(window.exitCode, SetupPages::kFinished);
}

TEST_F(SetupPagesTest, AClosedBeforeTheEndIsCancelledAndStartsNothing) {
    // -1 stands for no progress reported at all. Even 99 percent counts as cancelled; the full 100
    // is needed to finish.
    for (int percent : {-1, 0, 99}) {
        RecordingSetupWindow w;
        SetupPages p(w, disk);
        p.ShowInstallProgressView(u"C:\\QRN\\Kestrix.exe");
        if (percent >= 0) p.SetProgress(percent);
        p.OnCommand(names::kClose);
        // EndInstaller is called in this case too, with an empty program, so `started` holds an
        // empty text and is not without a value.
        EXPECT_EQ(w.started, u"") << percent;
        EXPECT_EQ(w.exitCode, SetupPages::kCancelled) << percent;
    }
}

TEST_F(SetupPagesTest, TheUninstallShowsItsPercentAndItsEndView) {
    pages.ShowUnInstallView();
    EXPECT_EQ(window.title, instrel::kUninstallTitle);
    EXPECT_EQ(window.page, 1);
    pages.OnCommand(names::kUninstall);
    EXPECT_EQ(window.loopsEnded, 1);
    EXPECT_FALSE(window.IsVisible(names::kClose));

    pages.ShowUnInstallProgressView();
    EXPECT_FALSE(window.IsVisible(names::kStartView));
    EXPECT_TRUE(window.IsVisible(names::kUnloadingView));
    // Position 11100 is 37 percent, from 11100 / 300. The view shown last decides where progress
    // goes: here to the uninstall bar and its text, with the install bar never touched.
    pages.SetProgress(instrel::ProgressPercent(11100));
    EXPECT_EQ(window.Text(names::kUnloadSize), u"37%");
    EXPECT_EQ(window.bars[names::kUninstallBar], 37);
    EXPECT_FALSE(window.IsVisible(names::kEndView));
    EXPECT_FALSE(window.bars.count(names::kSetupBar));
    pages.SetProgress(100);
    EXPECT_EQ(window.Text(names::kUnloadSize), u"100%");
    EXPECT_FALSE(window.IsVisible(names::kUnloadingView));
    EXPECT_TRUE(window.IsVisible(names::kEndView));
    pages.OnCommand(names::kClose);
    // Unlike a finished installation, a finished uninstall has no program to start.
    EXPECT_EQ(window.started, u"");
    EXPECT_EQ(window.exitCode, SetupPages::kFinished);
}

TEST_F(SetupPagesTest, ThePageViewsNeedTheTabControl) {
    pages.ShowInstallView();
    EXPECT_EQ(window.title, instrel::kInstallTitle);
    EXPECT_EQ(window.page, 0);
    // A window without the tab control: both calls must then leave even the title alone, not just
    // the page.
    RecordingSetupWindow bare;
    bare.missing.insert(names::kTabFace);
    SetupPages p(bare, disk);
    p.ShowInstallView();
    p.ShowUnInstallView();
    EXPECT_EQ(bare.title, u"");
    EXPECT_EQ(bare.page, -1);
}

TEST_F(SetupPagesTest, TheShortcutIsTickedAtTheStartAndReadWhenAPathIsAccepted) {
    EXPECT_TRUE(window.Checked(names::kShortcut));
    EXPECT_EQ(pages.ShortcutFlag(), 1);
    Install(u"C:\\Apps\\QRN");
    EXPECT_EQ(pages.ShortcutFlag(), 1);
    // Clearing the box needs another accepted path to reach the flag, hence the second install.
    window.SetChecked(names::kShortcut, false);
    Install(u"C:\\Apps\\QRN");
    EXPECT_EQ(pages.ShortcutFlag(), 0);
}

}  // namespace
