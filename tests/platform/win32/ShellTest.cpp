/*
 * Runs the shell calls against real temporary folders and a controlled environment: making and
 * deleting folders, finding the user's folders, and opening files and addresses with the default
 * program. Two short tests cover the message box hook and the screen density. Environment
 * variables, the program launcher, the box hook and the density belong to the whole process, so
 * the tests put them back for those that run after them.
 */
#include "platform/win32/Shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32/Display.h"
#include "platform/win32/Files.h"
#include "platform/win32/MessageBox.h"
#include "tests/platform/win32/Utf16.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitForFile.h"

namespace {

TEST(ShellTest, CreatesFolderChainsAndDeletesTrees) {
    TempDir dir;
    // Missing parents are made along the way, and a trailing slash is accepted.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, W(dir / "a/b/c/").c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, W(dir / "a/b").c_str(), nullptr), ERROR_ALREADY_EXISTS);
    TempDir::Write(dir / "a/b/c/f", "x");
    // An existing file gets a different error from an existing folder, and below it no folder can
    // be made.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, W(dir / "a/b/c/f").c_str(), nullptr), ERROR_FILE_EXISTS);
    EXPECT_NE(SHCreateDirectoryExW(nullptr, W(dir / "a/b/c/f/g").c_str(), nullptr), ERROR_SUCCESS);

    // pFrom is a list in which each name ends with a null and one more null ends the list. The
    // string holds the first kind; c_str() supplies the last.
    std::u16string list = W(dir / "a/b") + u'\0' + W(dir / "missing") + u'\0';
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    // The missing name decides the result, yet the a/b tree named before it is still deleted. Its
    // parent stays.
    EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(dir / "a/b"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a"));
}

TEST(ShellTest, FoldersComeFromTheEnvironment) {
    char16_t buf[MAX_PATH];
    ::setenv("XDG_DOCUMENTS_DIR", "/home/u/Docs/", 1);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buf), S_OK);
    // The trailing slash of the variable is dropped.
    EXPECT_EQ(std::u16string(buf), u"/home/u/Docs");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/v", 1);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buf), S_OK);
    // Without the variable, the folder is a fixed name under HOME.
    EXPECT_EQ(std::u16string(buf), u"/home/v/Documents");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, buf), S_OK);
    EXPECT_EQ(std::u16string(buf), u"/home/v/Desktop");
    // the desktop's own list of user folders names them in the user's language
    TempDir config;
    // The value is quoted and starts with $HOME, which the lookup must replace with /home/v; the
    // comment line must be skipped.
    TempDir::Write(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, buf), S_OK);
    EXPECT_EQ(std::u16string(buf), u"/home/v/桌面");
    ::setenv("XDG_DESKTOP_DIR", "/srv/d", 1);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, buf), S_OK);
    // The user-dirs.dirs file is still in place, so this shows that the variable goes before it.
    EXPECT_EQ(std::u16string(buf), u"/srv/d");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x001A, nullptr, 0, buf), E_FAIL);
    ::setenv("HOME", home.c_str(), 1);

    std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    // On success the count leaves out the terminator: "/var/tmp/" with its added slash is 9
    // characters. When the buffer is too small, as with 3 below, the result is the size needed
    // with the terminator, 10.
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 9u);
    EXPECT_EQ(std::u16string(buf), u"/var/tmp/");
    EXPECT_EQ(GetTempPathW(3, buf), 10u);
    if (tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", tmp.c_str(), 1);
}

// An XDG world of its own: one type, one program for it (which copies the file it gets).
class AssociationTest : public ::testing::Test {
protected:
    // The lookup goes from *.kxt to application/x-kxtest in globs2, from there to kxview.desktop
    // in mimeapps.list, and then to its Exec line. The two DIRS variables point to a folder that
    // is not created here, which keeps the machine's own associations out of the result.
    void SetUp() override {
        std::filesystem::create_directories(dir / "data/mime/packages");
        std::filesystem::create_directories(dir / "data/applications");
        std::filesystem::create_directories(dir / "config");
        TempDir::Write(dir / "data/mime/globs2", "50:application/x-kxtest:*.kxt\n");
        TempDir::Write(dir / "data/applications/kxview.desktop",
                       "[Desktop Entry]\nType=Application\nName=kxview\nExec=cp %f \"" + (dir / "opened") + "\"\n");
        TempDir::Write(dir / "config/mimeapps.list", "[Default Applications]\napplication/x-kxtest=kxview.desktop;\n");
        Set("XDG_DATA_HOME", dir / "data");
        Set("XDG_DATA_DIRS", dir / "empty");
        Set("XDG_CONFIG_HOME", dir / "config");
        Set("XDG_CONFIG_DIRS", dir / "empty");
    }
    void TearDown() override {
        // A test's launcher may hold references to locals of the test body, which are gone by now,
        // so it must not stay installed.
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        for (const auto& [name, value] : saved)
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Call this once for each name in a test: TearDown replays the saved values in order, so the
    // last one saved for a name wins. An unset variable is saved as an empty string, which
    // TearDown turns back into unset.
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? old : "");
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(AssociationTest, TheDefaultProgramGetsTheFileWhateverItsName) {
    // A shell would split this name at the spaces and run the $(file) part, so the copy succeeds
    // only if the name arrives whole.
    std::string file = dir / "my \"odd\" $(file).kxt";
    TempDir::Write(file, "payload");
    // A result above 32 means success.
    EXPECT_GT(ShellExecuteW(nullptr, u"Open", W(file).c_str(), u"", nullptr, SW_SHOW), 32);
    // the program runs on its own; its copy shows that it got the file as one argument
    EXPECT_TRUE(WaitForFile(dir.path(), "opened"));
    EXPECT_EQ(TempDir::Read(dir / "opened"), "payload");

    TempDir::Write(dir / "notes.unknown-type", "x");
    // The file exists but no program is known for it; the next call has a known type but no file.
    EXPECT_EQ(ShellExecuteW(nullptr, u"open", W(dir / "notes.unknown-type").c_str(), u"", nullptr, SW_SHOW),
              SE_ERR_NOASSOC);
    EXPECT_EQ(ShellExecuteW(nullptr, u"open", W(dir / "gone.kxt").c_str(), u"", nullptr, SW_SHOW), ERROR_FILE_NOT_FOUND);
}

TEST_F(AssociationTest, OnlyFilesAndWebAddressesAreHandedOn) {
    std::vector<std::string> launched;
    // Records what would be started and starts nothing. ShellExecuteW hands its result back, so 42
    // in the table means the launcher was reached.
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t{42};
    });
    TempDir::Write(dir / "a b.kxt", "x");
    struct Case {
        std::u16string target;
        std::intptr_t result;
        // What the launcher must receive; empty when it must not be called. A path becomes a file
        // URI with the space as %20, while a URI that already has %20 is not escaped again.
        std::string uri;
    } cases[] = {
        {u"https://example.com/a?b=1", 42, "https://example.com/a?b=1"},
        {u"HTTP://example.com", 42, "HTTP://example.com"},
        {u"mailto:a@example.com", 42, "mailto:a@example.com"},
        {W(dir / "a b.kxt"), 42, "file://" + dir.path() + "/a%20b.kxt"},
        {u"file://" + W(dir / "a%20b.kxt"), 42, "file://" + dir.path() + "/a%20b.kxt"},
        {u"javascript:alert(1)", SE_ERR_NOASSOC, ""},
        {u"smb://host/share", SE_ERR_NOASSOC, ""},
        {u"relative/name.kxt", SE_ERR_NOASSOC, ""},
        {u"", SE_ERR_NOASSOC, ""},
    };
    for (const Case& c : cases) {
        launched.clear();
        EXPECT_EQ(ShellExecuteW(nullptr, u"open", c.target.c_str(), nullptr, nullptr, SW_SHOW), c.result)
            << encoding::Utf16ToUtf8(c.target);
        EXPECT_EQ(launched, c.uri.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.uri});
    }
    // The address is one that "open" accepts, so the verb alone causes the refusal.
    EXPECT_EQ(ShellExecuteW(nullptr, u"runas", u"https://example.com", nullptr, nullptr, SW_SHOW), SE_ERR_NOASSOC);
    EXPECT_EQ(ShellExecuteW(nullptr, u"open", W(dir / "gone.kxt").c_str(), nullptr, nullptr, SW_SHOW),
              ERROR_FILE_NOT_FOUND);
}

// Global because the hook below captures nothing.
int g_boxes = 0;
TEST(MessageBoxTest, AHookSeesTheBoxAndTheDefaultAnswersOk) {
    auto previous = win32::SetMessageBoxHook([](HWND, const char16_t* text, const char16_t*, UINT) {
        ++g_boxes;
        return std::u16string(text) == u"yes?" ? IDNO : IDOK;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"yes?", u"t", MB_YESNO), IDNO);
    EXPECT_EQ(g_boxes, 1);
    // With the earlier hook back, the default answers: IDOK for an MB_OK box and IDYES for
    // MB_YESNO.
    win32::SetMessageBoxHook(previous);
    EXPECT_EQ(MessageBoxW(nullptr, u"提示 to stderr", u"t", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"q", u"t", MB_YESNO), IDYES);
}

TEST(DisplayTest, DensityIs96UntilToldOtherwise) {
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    win32::SetScreenDpi(144);
    // The same device context gives the new value, so the density is read at each query.
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 144);
    win32::SetScreenDpi(96);
    ReleaseDC(nullptr, dc);
}

}  // namespace
