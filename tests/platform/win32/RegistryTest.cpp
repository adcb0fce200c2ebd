/*
 * Checks that values of the current user's Run key are kept as .desktop files in the autostart
 * folder below XDG_CONFIG_HOME. The fixture points that variable at a temporary folder before it
 * opens the key, and the tests then look at both sides: registry calls and the files behind them.
 * Names unfit for a file and other keys must be refused.
 */
#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32/DesktopEntry.h"
#include "tests/support/TempDir.h"

namespace {

// The Run key with the configuration folder in a temporary folder.
class RunKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\run", 0,
                                KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // The size is in bytes and includes the terminator: "/p" is passed as (2 + 1) * 2 = 6.
    LONG Set(const char16_t* name, const std::u16string& value) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * 2));
    }
    TempDir dir;
    HKEY key = nullptr;
};

TEST_F(RunKeyTest, AValueIsAnAutostartEntry) {
    // The blank in the path checks the quoting: the entry must yield one argument, not two.
    const std::u16string program = u"/opt/kestrix 2/Kestrix";
    ASSERT_EQ(Set(u"Kestrix", program), ERROR_SUCCESS);
    win32::DesktopEntry entry;
    ASSERT_TRUE(entry.Load(dir / "autostart/Kestrix.desktop"));
    std::vector<std::string> argv;
    ASSERT_TRUE(entry.ExecArguments(argv));
    EXPECT_EQ(argv, std::vector<std::string>{"/opt/kestrix 2/Kestrix"});

    DWORD size = 0, type = 0;
    // Without a buffer the call reports the size needed: 22 characters and the terminator make 46
    // bytes.
    EXPECT_EQ(RegQueryValueExW(key, u"Kestrix", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, (program.size() + 1) * 2);
    char16_t small[4];
    DWORD smallSize = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, u"Kestrix", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &smallSize),
              ERROR_MORE_DATA);
    // A buffer that is too small (8 bytes) still gets the full size back, so a caller can allocate
    // and retry.
    EXPECT_EQ(smallSize, size);
    std::u16string back(size / 2, u'\0');
    EXPECT_EQ(RegQueryValueExW(key, u"Kestrix", nullptr, nullptr, reinterpret_cast<BYTE*>(back.data()), &size),
              ERROR_SUCCESS);
    // The terminator is part of the data, so back holds 23 characters.
    EXPECT_EQ(back, program + u'\0');

    // the desktop's own switch turns it off
    TempDir::Write(dir / "autostart/Kestrix.desktop", "[Desktop Entry]\nExec=/x\nHidden=true\n");
    EXPECT_EQ(RegQueryValueExW(key, u"Kestrix", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // A switched-off entry reads as missing but can still be deleted, and its file goes with it.
    EXPECT_EQ(RegDeleteValueW(key, u"Kestrix"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart/Kestrix.desktop"));
    EXPECT_EQ(RegDeleteValueW(key, u"Kestrix"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RunKeyTest, NamesThatAreNoFileNameAndOtherKeysAreRefused) {
    // The name becomes a file name, so empty names, dot names, slashes and control characters are
    // refused.
    for (const char16_t* name : {u"", u".", u"..", u"../escape", u"a/b", u"tab\there"})
        EXPECT_EQ(Set(name, u"/p"), ERROR_INVALID_PARAMETER) << static_cast<int>(name[0]);
    // Where "../escape" would have landed, one level above the autostart folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.desktop"));
    // A type other than REG_SZ is refused.
    EXPECT_EQ(RegSetValueExW(key, u"n", 0, 4, nullptr, 0), ERROR_INVALID_PARAMETER);

    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKeyPath, 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kestrix", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle null, which the query below then rejects.
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(RegQueryValueExW(other, u"Kestrix", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
