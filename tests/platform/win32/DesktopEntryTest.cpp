/*
 * Checks that desktop entry text is read, written and saved without changing what it says. Entries
 * are filled by Parse, Load or Set and looked at through Get, Has and ExecArguments. The Exec
 * round trip compares argument lists and not text, since only the list has to survive the quoting.
 */
#include "platform/win32/DesktopEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

using win32::DesktopEntry;

TEST(DesktopEntryTest, ReadsOnlyItsOwnGroupAndUnescapes) {
    DesktopEntry entry;
    // Once the C++ escapes are undone, the Comment value holds backslash-n, backslash-s, two
    // backslashes and backslash-t, which Get returns as newline, blank, one backslash and tab. The
    // line without an equals sign is skipped and does not fail the Parse.
    ASSERT_TRUE(entry.Parse("# comment\r\n[Other]\nName=no\n[Desktop Entry]\r\nName = Kestrix\r\n"
                            "Comment=two\\nlines\\sand\\\\ a tab\\t\nName=second ignored\nbroken line\n"
                            "[Desktop Action x]\nExec=rm -rf ~\n"));
    EXPECT_EQ(entry.Get("Name"), "Kestrix");
    EXPECT_EQ(entry.Get("Comment"), "two\nlines and\\ a tab\t");
    EXPECT_FALSE(entry.Has("Exec"));

    EXPECT_FALSE(entry.Parse("[Desktop Action x]\nExec=x\n"));
    // The value alone fills the limit; header, key and line ends add 22 bytes, so the text is over
    // it.
    EXPECT_FALSE(entry.Parse("[Desktop Entry]\nName=" + std::string(win32::kMaxDesktopEntryBytes, 'x') + "\n"));
}

TEST(DesktopEntryTest, ExecArgumentsSurviveAWriteAndARead) {
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/kestrix/CmdLauncher", "/command=eyJjb21tYW5kIjoib3BlbkFwcCJ9"},
        {"/path with blanks/p", "a \"quoted\" word", "100%", "$HOME", "`id`", "back\\slash", ""},
        {"/p", "tab\there", "semi;colon", "new\nline", " lead"},
    };
    for (const auto& argv : cases) {
        DesktopEntry out;
        out.SetExecArguments(argv);
        DesktopEntry in;
        ASSERT_TRUE(in.Parse(out.Format()));
        std::vector<std::string> back;
        EXPECT_TRUE(in.ExecArguments(back)) << out.Format();
        EXPECT_EQ(back, argv) << out.Format();
    }
}

TEST(DesktopEntryTest, ExecFieldCodesAreDroppedAndBrokenQuotingRefused) {
    struct Case {
        const char* exec;
        bool ok;
        std::vector<std::string> argv;
    } cases[] = {
        {"viewer --open %f %U", true, {"viewer", "--open"}},
        {"\"a b\"  c%%d", true, {"a b", "c%d"}},
        {"\"unterminated", false, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        DesktopEntry entry;
        entry.Set("Exec", c.exec);
        std::vector<std::string> argv;
        EXPECT_EQ(entry.ExecArguments(argv), c.ok) << c.exec;
        // A refused line must leave the list empty too, while an empty Exec is valid and means no
        // arguments.
        EXPECT_EQ(argv, c.argv) << c.exec;
    }
}

TEST(DesktopEntryTest, SavesWholeWithItsModeAndNeverThroughALink) {
    TempDir dir;
    DesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Name", "n");
    ASSERT_TRUE(entry.Save(dir / "a.desktop", 0755));
    struct stat st;
    ASSERT_EQ(::stat((dir / "a.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    DesktopEntry back;
    ASSERT_TRUE(back.Load(dir / "a.desktop"));
    EXPECT_EQ(back.Get("Name"), "n");

    // a link planted where the temporary file goes is not followed
    TempDir::Write(dir / "victim", "keep");
    std::filesystem::create_symlink(dir / "victim", dir / "b.desktop.kx-new");
    // The link holds the name Save needs for its temporary file; if that suffix changes, the link
    // above must change with it.
    EXPECT_FALSE(entry.Save(dir / "b.desktop", 0644));
    EXPECT_EQ(TempDir::Read(dir / "victim"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.desktop"));
    EXPECT_FALSE(back.Load(dir / "missing.desktop"));
}

}  // namespace
