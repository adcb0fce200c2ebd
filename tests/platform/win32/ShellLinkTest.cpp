/*
 * Writes a ShellLink to a desktop entry file and reads it back, both through a second ShellLink
 * and through DesktopEntry, so that a matching mistake in Save and Load would not hide. It then
 * goes through the cases that Save and Load must refuse with E_FAIL. Each test works in its own
 * TempDir.
 */
#include "platform/win32/ShellLink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text/Encoding.h"
#include "platform/win32/DesktopEntry.h"
#include "tests/support/TempDir.h"

namespace {

std::u16string W(const std::string& s) { return encoding::Utf8ToUtf16(s); }

TEST(ShellLinkTest, AShortcutReadsBackAsWritten) {
    TempDir dir;
    win32::ShellLink link;
    link.SetPath(u"/opt/kestrix/CmdLauncher");
    // Inside a quoted argument a doubled quote stands for one quote, so SplitArguments below turns
    // the last part into say "hi".
    link.SetArguments(u"/command=eyJ9 \"two words\" \"say \"\"hi\"\"\"");
    link.SetDescription(u"工作台 app");
    link.SetIconLocation(u"/opt/kestrix/res/icon/app.ico", 0);
    const std::u16string file = W(dir / "工作台.desktop");
    ASSERT_EQ(link.Save(file.c_str()), S_OK);
    struct stat st;
    ASSERT_EQ(::stat((dir / "工作台.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0100, 0100u);  // desktops start only entries their owner may run
    win32::DesktopEntry entry;
    ASSERT_TRUE(entry.Load(dir / "工作台.desktop"));
    // The name comes from the file name without its extension, not from the description, which is
    // "工作台 app".
    EXPECT_EQ(entry.Get("Name"), "工作台");
    EXPECT_EQ(entry.Get("Type"), "Application");

    win32::ShellLink back;
    ASSERT_EQ(back.Load(file.c_str()), S_OK);
    char16_t text[260];
    back.GetPath(text, 260);
    EXPECT_EQ(std::u16string(text), u"/opt/kestrix/CmdLauncher");
    back.GetArguments(text, 260);
    EXPECT_EQ(std::u16string(text), u"/command=eyJ9 \"two words\" \"say \"\"hi\"\"\"");
    EXPECT_EQ(win32::SplitArguments(text), (std::vector<std::u16string>{u"/command=eyJ9", u"two words", u"say \"hi\""}));
    back.GetDescription(text, 260);
    EXPECT_EQ(std::u16string(text), u"工作台 app");
    // Starts at a value other than the expected 0, to show that the call writes it.
    int index = 7;
    back.GetIconLocation(text, 260, &index);
    EXPECT_EQ(std::u16string(text), u"/opt/kestrix/res/icon/app.ico");
    EXPECT_EQ(index, 0);
    // Five units hold four characters and the terminator, so the path is cut to "/opt".
    back.GetPath(text, 5);
    EXPECT_EQ(std::u16string(text), u"/opt");
}

TEST(ShellLinkTest, NoTargetNoFileAndForeignFilesAreRefused) {
    TempDir dir;
    win32::ShellLink link;
    // No target has been set yet, which alone makes Save fail.
    EXPECT_EQ(link.Save(W(dir / "x.desktop").c_str()), E_FAIL);
    EXPECT_EQ(link.Load(W(dir / "missing.desktop").c_str()), E_FAIL);
    TempDir::Write(dir / "note.desktop", "just text");
    EXPECT_EQ(link.Load(W(dir / "note.desktop").c_str()), E_FAIL);
    TempDir::Write(dir / "broken.desktop", "[Desktop Entry]\nExec=\"open quote\n");
    EXPECT_EQ(link.Load(W(dir / "broken.desktop").c_str()), E_FAIL);
    // With a target set, the missing folder is what makes Save fail; it is not created.
    link.SetPath(u"/p");
    EXPECT_EQ(link.Save(W(dir / "missing-folder/x.desktop").c_str()), E_FAIL);
}

}  // namespace
