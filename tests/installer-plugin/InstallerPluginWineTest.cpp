// The Windows DLLs as built, the sample installer run silently under wine64 with every call of the
// plug-in, and shown: its dialog's close ends it through its own end. Skipped where the cross tools or
// wine64 are not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "installer-plugin/ControlNames.h"
#include "installer-plugin/PluginText.h"
#include "installer-plugin/SetupLayout.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/installer-plugin/WinePrefix.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitForFile.h"
#include "tests/support/XvfbDisplay.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/installer-plugin/WineScreen.h"

namespace {

namespace fs = std::filesystem;

std::string Built(const std::string& file) { return std::string(KX_INSTREL_DIR) + "/" + file; }

// The lines of a UTF-16LE file, as UTF-8.
std::vector<std::string> Utf16Lines(const std::string& file) {
    // The file is taken as UTF-16LE without a byte order mark: a leading one would stay in the
    // first line and break its match. An empty file gives no lines.
    const std::string bytes = TempDir::Read(file);
    std::u16string text;
    // The low byte comes first. Both bytes go through unsigned char because a negative char would
    // spread its sign bits over the high byte: 89 5B must give 0x5B89, not 0xFF89. An odd last
    // byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                                 << 8);
    std::vector<std::string> lines;
    std::istringstream in(instrel::Narrow(text));
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed only, so the carriage return of a Windows line end is
        // still there and would make the patterns fail. Blank lines are kept and count towards the
        // number of lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(InstallerPluginWineTest, BothDllsExportTheSixNamesAndImportSystemLibrariesOnly) {
    const std::set<std::string> exports = {
        "InitWindow",      "ShowPage",       "BindControlAndNSISScript", "NSISScriptSendMessage",
        "BindingProgress", "isWindowsAbove7"};
    // Written in lower case, as the names from the dump are lowered before the lookup. A compiler
    // runtime such as libstdc++-6.dll is not in the set, so a DLL that isn't linked statically
    // against it fails here.
    const std::set<std::string> system = {"advapi32.dll", "comctl32.dll", "gdi32.dll",   "gdiplus.dll", "kernel32.dll",
                                          "msvcrt.dll",   "ole32.dll",    "shell32.dll", "user32.dll"};
    for (const std::string arch : {"i686", "x86_64"}) {
        SCOPED_TRACE(arch);
        const std::string dll = Built(arch + "/Instrel.dll");
        // The skip leaves the whole test, not just this turn of the loop: without the i686 DLL
        // neither the x86_64 one nor the sample installers are looked at.
        if (!fs::exists(dll)) GTEST_SKIP() << dll << " is not built: the mingw-w64 cross compilers are missing";
        std::string dump;
        ASSERT_EQ(kxtest::ChildProcess::Run({arch + "-w64-mingw32-objdump", "-p", dll}, &dump), 0) << dump;
        std::set<std::string> names, imports;
        std::istringstream in(dump);
        bool table = false;
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            // The heading opens the export table, rows such as "[   0] InitWindow" add their name,
            // and the first line of another form closes it. Bracketed rows elsewhere in the dump
            // are therefore not taken for exports.
            if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos)
                table = true;
            else if (table && std::regex_match(line, m, std::regex(R"(\s*\[\s*\d+\]\s+(\S+)\s*)")))
                names.insert(m[1]);
            else if (table)
                table = false;
            // Tested on its own, outside the chain above, so an import line counts whether or not
            // the export table is open. "DLL Name: KERNEL32.dll" is stored as kernel32.dll.
            if (std::regex_match(line, m, std::regex(R"(\s*DLL Name:\s*(\S+)\s*)"))) {
                std::string name = m[1];
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                imports.insert(name);
            }
        }
        // Exports must match exactly, so an extra one fails too, while imports only have to lie
        // within the allowed set.
        EXPECT_EQ(names, exports);
        // Without this, a dump in which no import line was recognised would pass the loop below
        // with nothing checked.
        ASSERT_FALSE(imports.empty());
        for (const std::string& name : imports) EXPECT_TRUE(system.count(name)) << name << " is not a system library";
    }
    for (const char* exe : {"setup-x86-unicode.exe", "setup-amd64-unicode.exe"})
        EXPECT_TRUE(fs::exists(Built(std::string("sample/") + exe))) << exe << ": makensis is missing";
}

// One run of the 64-bit sample installer with /S in a fresh prefix: the script writes what every call gave,
// then closes the dialog before the end, which ends the installer as cancelled.
TEST(InstallerPluginWineTest, TheSilentSampleInstallerRunsEveryCall) {
    const std::string installer = Built("sample/setup-amd64-unicode.exe");
    if (!fs::exists(installer)) GTEST_SKIP() << installer << " is not built (mingw-w64 or makensis missing)";
    if (instreltest::WinePrefix::Wine().empty() || instreltest::WinePrefix::Server().empty())
        GTEST_SKIP() << "wine64 is not installed";
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.Ok()) << display.Output();
    TempDir dir;
    // The script's text file is read from the folder of this copy, so a fresh folder keeps an
    // earlier run's result from being taken for this one's.
    fs::copy_file(installer, dir / "setup.exe");
    instreltest::WinePrefix wine(dir / "wine");

    std::string output;
    const int status = kxtest::ChildProcess::Run(wine.Command(dir / "setup.exe", {"/S"}), &output,
                                                 240000 * static_cast<int>(win32::kTestWaitScale));
    // Stopped before the status is asserted, since a failed assertion returns at once and would
    // skip it.
    EXPECT_TRUE(wine.Stop());
    EXPECT_TRUE(wine.Processes().empty());
    ASSERT_EQ(status, 1) << output;

    const std::vector<std::string> lines = Utf16Lines(dir / "instrel-silent.txt");
    const std::string path = R"(C:\\users\\[^\\]+\\AppData\\Local\\QRN)";
    // One pattern for each line, in the order the script writes them. Each must match its whole
    // line: "free=12.34 GB" passes, "free=12.3 GB" does not. The bar in the page line is escaped,
    // or it would mean a choice between two patterns.
    const std::vector<std::string> expected = {
        "window=1",
        "above7=1",
        "path=" + path,
        R"(free=\d+\.\d\d (B|KB|MB|GB|TB|PB))",
        "title=安装",
        "bound=1",
        "page=" + path + R"(\|1)",
        "progress=1",
        "title=卸载",
        "uninstall=1",
        "uninstall=0",
        "unloading=1",
        "stack=sentinel",
        "done",
    };
    // Fatal, because the loop below indexes both lists with the same number.
    ASSERT_EQ(lines.size(), expected.size()) << TempDir::Read(dir / "instrel-silent.txt").size() << " bytes";
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << " against " << expected[i];
}

// The dialog's close ends the installer through the installer's own end, cancelled on the install page,
// finished (the client started) after the installation: each time the script's end runs, and the
// installer's temporary folder with the plug-ins in it is gone.
TEST(InstallerPluginWineTest, TheDialogsCloseEndsTheInstallerThroughItsOwnEnd) {
    const std::string built = Built("sample/setup-amd64-unicode.exe");
    if (!fs::exists(built)) GTEST_SKIP() << built << " is not built (mingw-w64 or makensis missing)";
    if (instreltest::WinePrefix::Wine().empty() || instreltest::WinePrefix::Server().empty())
        GTEST_SKIP() << "wine64 is not installed";
    const int wait = 120000 * static_cast<int>(win32::kTestWaitScale);
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.Ok()) << display.Output();
    instreltest::WineScreen screen(display.Name());
    ASSERT_TRUE(screen.Ok());
    TempDir dir;
    fs::copy_file(built, dir / "setup.exe");
    instreltest::WinePrefix wine(dir / "wine");
    // The result is dereferenced unchecked, so the name must be one the layout holds.
    const auto control = [](const char16_t* name) -> const instrel::ControlSpec& { return *instrel::FindControl(name); };
    // A range rather than one colour, with all bounds exclusive: (40, 140, 230) counts, white
    // fails on red and green.
    const auto blue = [](int r, int g, int b) { return b > 200 && r < 110 && g > 100 && g < 190; };
    const auto click = [&](Window w, const char16_t* name) {
        const instrel::ControlSpec& c = control(name);
        screen.Click(w, c.x + c.width / 2, c.y + c.height / 2);
    };
    // the install page, ready for a click
    const auto start = [&](kxtest::ChildProcess& installer) {
        // Failure is reported as window 0, since a fatal assertion can't be used in a lambda that
        // returns a value. The caller owns the process and can still print its output.
        if (!installer.Start(wine.Command(dir / "setup.exe"))) return Window(0);
        const Window w = screen.WaitForWindow("安装", wait);
        const instrel::ControlSpec& setup = control(instrel::names::kSetup);
        // A window can exist before its page is painted, so the blue button is awaited as well.
        // The wait is skipped when no window was found.
        const bool ready = w && screen.WaitForPixels(
            w, [&](const instreltest::Shot& s) { return s.Count(setup.x, setup.y, setup.width, setup.height, blue) > 2000; }, wait);
        return ready ? w : Window(0);
    };

    // closed on the install page: cancelled
    {
        kxtest::ChildProcess installer;
        const Window w = start(installer);
        ASSERT_NE(w, 0u) << installer.Output();
        click(w, instrel::names::kClose);
        EXPECT_EQ(installer.Wait(wait), 1) << installer.Output();
        EXPECT_EQ(wine.InstallerTemporaryFolders(), std::vector<std::string>{});
        EXPECT_EQ(TempDir::Read(dir / "instrel-end.txt"), "end");
        // Removed so that the second run can't pass on the file the first one left.
        fs::remove(dir / "instrel-end.txt");
    }
    // installed, then closed: finished, the client started
    {
        kxtest::ChildProcess installer;
        const Window w = start(installer);
        ASSERT_NE(w, 0u) << installer.Output();
        click(w, instrel::names::kSetup);
        const instrel::ControlSpec& close = control(instrel::names::kClose);
        // Both signs of the end are needed before the click: the bar full along its middle row and
        // the close button drawn blue. The division rounds down, so 297 blue pixels of 300 give 99
        // and pass, 296 give 98 and don't.
        ASSERT_TRUE(screen.WaitForPixels(w, [&](const instreltest::Shot& s) {
            const instrel::ControlSpec& bar = control(instrel::names::kSetupBar);
            return s.Count(bar.x, bar.y + bar.height / 2, bar.width, 1, blue) * 100 / bar.width >= 99 &&
                   s.Count(close.x, close.y, close.width, close.height, blue) > 500;
        }, wait)) << installer.Output();
        click(w, instrel::names::kClose);
        EXPECT_EQ(installer.Wait(wait), 0) << installer.Output();
        EXPECT_EQ(wine.InstallerTemporaryFolders(), std::vector<std::string>{});
        EXPECT_EQ(TempDir::Read(dir / "instrel-end.txt"), "end");
        std::string installed;
        // The user's folder name in the prefix isn't known here, so each one is searched for the
        // uninstaller.
        for (const auto& user : fs::directory_iterator(wine.DriveC() + "/users"))
            if (fs::exists(user.path() / "AppData/Local/QRN/uninstall.exe")) installed = user.path() / "AppData/Local/QRN";
        ASSERT_FALSE(installed.empty());
        // The client runs on its own after the installer has ended, so its file is waited for
        // rather than read at once.
        EXPECT_TRUE(WaitForFile(installed, "started.txt", wait));
    }
    EXPECT_TRUE(wine.Stop());
}

}  // namespace
