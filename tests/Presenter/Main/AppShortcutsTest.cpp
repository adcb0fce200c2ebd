// The applications' desktop shortcuts in a desktop folder of the test's own: made for the applications
// that ask for one, renamed with them, deleted when they stop asking, the launcher's command in each; a
// shortcut of another program is never touched, and a name from the server changes only the file name.
#include "Presenter/Main/AppShortcuts.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "common/Utility/StartCommand.h"
#include "platform/win32/DesktopEntry.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

namespace fs = std::filesystem;

class AppShortcutsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        CommonCallFixture::SetUp();
        desktop = env.dir / "home/Desktop";
        fs::create_directories(desktop);
        // another program's shortcut, and a plain file
        std::ofstream(desktop / "Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor %f\n";
        std::ofstream(desktop / "notes.txt") << "x";
    }
    AppInfo& App(const char16_t* jid, const char16_t* name, int shortcut = 1, int available = 1) {
        AppInfo app;
        app.jid = jid;
        app.name = name;
        app.destopShortcut = shortcut;
        app.availableOnWindows = available;
        Applications().Add(app);
        return Applications().lists.apps[jid];
    }
    std::set<std::string> Files() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(desktop)) out.insert(e.path().filename().string());
        return out;
    }
    win32::DesktopEntry Entry(const std::string& file) {
        win32::DesktopEntry e;
        EXPECT_TRUE(e.Load((desktop / file).string()));
        return e;
    }

    fs::path desktop;
};

TEST_F(AppShortcutsTest, SyncMakesRenamesAndDeletesOnlyTheClientsOwn) {
    App(u"mail@kx.test", u"Mail");
    App(u"crm@kx.test", u"CRM", 0);     // asks for none
    App(u"web@kx.test", u"Web", 1, 0);  // not on this client
    AppShortcuts::Sync();
    EXPECT_EQ(Files(), (std::set<std::string>{"Editor.desktop", "Mail.desktop", "notes.txt"}));
    win32::DesktopEntry mail = Entry("Mail.desktop");
    std::vector<std::string> argv;
    ASSERT_TRUE(mail.ExecArguments(argv));
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], U(GetAppPaths().programFolder) + "CmdLauncher");
    StartCommand command;
    ASSERT_TRUE(StartCommandText::Parse(StringHelper::Utf8ToCString(argv[1].c_str()), command));
    EXPECT_EQ(U(command.command), "openApp");
    EXPECT_EQ(U(command.id), "mail@kx.test");
    EXPECT_EQ(mail.Get("Comment"), U(AppShortcuts::KeyOf(u"mail@kx.test")));

    // again: nothing new; renamed: the file follows, never a second one
    AppShortcuts::Sync();
    Applications().lists.apps[u"mail@kx.test"].name = u"Post";
    AppShortcuts::Sync();
    EXPECT_EQ(Files(), (std::set<std::string>{"Editor.desktop", "Post.desktop", "notes.txt"}));
    // a file of that name already there: the shortcut takes a free one
    std::ofstream(desktop / "Mail.desktop") << "[Desktop Entry]\nName=Mail\nExec=/usr/bin/mail\n";
    Applications().lists.apps[u"mail@kx.test"].name = u"Mail";
    AppShortcuts::Sync();
    EXPECT_EQ(Files(), (std::set<std::string>{"Editor.desktop", "Mail.desktop", "Mail(1).desktop", "notes.txt"}));

    // stops asking: its shortcut goes, the others stay as they were
    Applications().lists.apps[u"mail@kx.test"].destopShortcut = 0;
    Applications().lists.apps[u"crm@kx.test"].destopShortcut = 1;
    AppShortcuts::Sync();
    EXPECT_EQ(Files(), (std::set<std::string>{"CRM.desktop", "Editor.desktop", "Mail.desktop", "notes.txt"}));
    EXPECT_EQ(Entry("Editor.desktop").Get("Exec"), "/usr/bin/editor %f");
    EXPECT_EQ(Entry("Mail.desktop").Get("Exec"), "/usr/bin/mail");
}

TEST_F(AppShortcutsTest, AnApplicationsNameChangesOnlyTheFileNameAndTheNameLine) {
    const char16_t* names[] = {u"a\"b' $(rm -rf ~) `x`", u"../../evil", u"line\nExec=/bin/sh", u"..", u"%f %u;"};
    int n = 0;
    for (const char16_t* name : names) App(FormatW(u"app%d@kx.test", n++).c_str(), name);
    AppShortcuts::Sync();
    int entries = 0;
    for (const auto& e : fs::directory_iterator(desktop)) {
        const std::string file = e.path().filename().string();
        if (file == "Editor.desktop" || file == "notes.txt") continue;
        ++entries;
        EXPECT_EQ(e.path().parent_path(), desktop) << file;
        EXPECT_EQ(file.find('\n'), std::string::npos);
        EXPECT_NE(file[0], '.');
        win32::DesktopEntry entry = Entry(file);
        std::vector<std::string> argv;
        ASSERT_TRUE(entry.ExecArguments(argv)) << file;
        ASSERT_EQ(argv.size(), 2u) << file;
        EXPECT_EQ(argv[0], U(GetAppPaths().programFolder) + "CmdLauncher");
        EXPECT_EQ(argv[1].rfind("/command=", 0), 0u);
        EXPECT_EQ(argv[1].find_first_not_of("/command=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(entry.Get("Name").find('\n'), std::string::npos);
    }
    EXPECT_EQ(entries, 5);
    EXPECT_FALSE(fs::exists(env.dir / "home/evil.desktop"));
}

}  // namespace
