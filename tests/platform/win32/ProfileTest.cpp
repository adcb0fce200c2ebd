/*
 * Runs the INI profile functions against real files in a temporary folder that each test gets for
 * itself. The usual path is to put down exact bytes, call a write or read function, then compare
 * the whole file or one value fetched through the fixture's Get. Comparing raw bytes shows what a
 * write did to lines it was not asked to touch, which a read through the same code could hide.
 * Later tests bring in child processes and a second thread to check file modes, locking and lost
 * updates.
 */
#include "platform/win32/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/text/Encoding.h"
#include "tests/platform/win32/Utf16.h"
#include "tests/support/RenameCounter.h"
#include "tests/support/TempDir.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:
    // Reads one value from a.ini and also checks that the returned count is the length without the
    // terminator. A size above 256 would promise more room than buf has.
    std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* def = u"", DWORD size = 256) {
        char16_t buf[256];
        DWORD n = GetPrivateProfileStringW(section, key, def, buf, size, file.c_str());
        EXPECT_EQ(n, std::char_traits<char16_t>::length(buf));
        return buf;
    }
    // Must stay declared before file, whose initializer uses it; members are initialized in
    // declaration order.
    TempDir dir;
    std::u16string file = W(dir / "a.ini");
};

TEST_F(ProfileTest, ReadsTrimmedUnquotedValuesIgnoringCase) {
    // Blanks around key and value are dropped, while quotes go but protect the blanks inside them.
    // The two sections use different line ends on purpose.
    TempDir::Write(dir / "a.ini", "[BasicInfo]\r\n  AutoRunRegKey =  Kx  \r\nquoted=\"  spaced \"\r\n[other]\nk=v\n");
    EXPECT_EQ(Get(u"basicinfo", u"AUTORUNREGKEY"), u"Kx");
    EXPECT_EQ(Get(u"BasicInfo", u"quoted"), u"  spaced ");
    EXPECT_EQ(Get(u"other", u"k"), u"v");
    // The default is trimmed at its end as well, not just values from the file.
    EXPECT_EQ(Get(u"other", u"missing", u"dflt  "), u"dflt");
    EXPECT_EQ(Get(u"BasicInfo", u"AutoRunRegKey", u"", 2), u"K");  // size - 1 characters
    char16_t buf[8];
    // With no file at all the default is copied, and its length of 3 is returned.
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"def", buf, 8, W(dir / "none.ini").c_str()), 3u);
}

TEST_F(ProfileTest, WritesReplaceInsertAndDeleteKeepingOtherLines) {
    TempDir::Write(dir / "a.ini", "; note\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"x", u"10", file.c_str()));
    // A new key goes after the section's last key, ahead of the blank line that separates it from
    // [B].
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"z", u"3", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"C", u"w", u"4", file.c_str()));
    // A null value deletes the key; the header [B] stays although its section is now empty.
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", u"y", nullptr, file.c_str()));
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "; note\r\n[A]\r\nx=10\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
    // A null key deletes the section with its header and the blank line after it.
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "; note\r\n[B]\r\n[C]\r\nw=4\r\n");
    // The folder "no" does not exist, and a write does not create it.
    EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"x", u"1", W(dir / "no/such.ini").c_str()));
}

// A write that leaves the bytes as they are does not rewrite the file.
TEST_F(ProfileTest, AWriteThatChangesNothingLeavesTheFileAlone) {
    TempDir::Write(dir / "a.ini", "[A]\r\nx = 1\r\ny=2\r\n");
    // Created after the setup write, so that write is not counted.
    RenameCounter rewrites(dir.path(), "a.ini");
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"y", u"2", file.c_str()));
    EXPECT_TRUE(win32::WritePrivateProfileValues({{u"A", u"y", u"2"}}, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", nullptr, nullptr, file.c_str()));  // no such section
    EXPECT_EQ(rewrites.Count(), 0);
    // the same value written in another form changes the bytes: written
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"x", u"1", file.c_str()));
    // "x = 1" becomes "x=1": the value is equal, but the line is written in its plain form, so
    // this counts as the one rewrite.
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "[A]\r\nx=1\r\ny=2\r\n");
    EXPECT_EQ(rewrites.Count(), 1);
}

// Replacing a section drops its old keys and comments but keeps the header's spelling ([A],
// although the call says "a") and the blank line before [B]. The unfinished last line "y=2" gets a
// line end before [C] is appended, or the two would run together.
TEST_F(ProfileTest, ASectionIsReplacedWholeInOneWrite) {
    TempDir::Write(dir / "a.ini", "; note\r\n[A]\r\nold=1\r\n; gone too\r\n\r\n[B]\r\ny=2");
    // The list ends at two nulls: the one written here and the one the literal adds itself.
    EXPECT_TRUE(WritePrivateProfileSectionW(u"a", u"x=1\0z=two words\0", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileSectionW(u"C", u"w=4\0", file.c_str()));
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), "; note\r\n[A]\r\nx=1\r\nz=two words\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(Get(u"A", u"z"), u"two words");
    // An empty list clears the keys, so the next read falls back to its default.
    EXPECT_TRUE(WritePrivateProfileSectionW(u"A", u"\0", file.c_str()));
    EXPECT_EQ(Get(u"A", u"x", u"none"), u"none");
    EXPECT_FALSE(WritePrivateProfileSectionW(u"A", u"x=1\0", W(dir / "no/such.ini").c_str()));
}

TEST_F(ProfileTest, NonAsciiSurvivesOnlyInUtf16Files) {
    const char16_t* text = u"中文 한국어";
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", text, file.c_str()));
    EXPECT_EQ(Get(u"S", u"k"), u"中文 ???");  // ANSI is code page 936: Hangul is lost
    // A file holding just the UTF-16 mark is enough to choose the encoding of later writes.
    TempDir::Write(dir / "a.ini", std::string("\xFF\xFE", 2));
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", text, file.c_str()));
    EXPECT_EQ(Get(u"S", u"k"), text);
    std::string bytes = TempDir::Read(dir / "a.ini");
    // The explicit length is needed because the bytes contain a null; "[" takes two bytes here.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

// Runs `body` in a child process, as an unprivileged user when we are root (so that file modes bind),
// and returns its exit code.
int AsUnprivilegedChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group must go first, since after setuid the process may no longer change it. Exit
        // code 100 makes a failed drop visible instead of running the body as root.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, so a crash cannot pass for exit
    // code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a write leaves of files it only partly understands: everything it did not write, byte for byte.
TEST_F(ProfileTest, AWriteKeepsTheBytesOfEveryOtherLine) {
    // Strings with embedded nulls carry their length, 19 bytes in the UTF-16 case. Its digits are
    // spelled \x31 and \x32 because a plain digit after \0 would be read as part of the octal
    // escape.
    struct Case {
        const char* what;
        std::string before;
        const char16_t *section, *key, *value;
        std::string after;
        const char16_t* readBack;  // the value read after the write
    } cases[] = {
        {"UTF-8 without a mark (read as code page 936)", "[S]\r\nname=\xE4\xB8\xAD\r\nk=1\r\n", u"S", u"k", u"2",
         "[S]\r\nname=\xE4\xB8\xAD\r\nk=2\r\n", u"2"},
        {"UTF-8 mark: its first section is found", "\xEF\xBB\xBF[S]\r\nk=1\r\nname=\xE4\xB8\xAD\r\n", u"S", u"k",
         u"\u00e9", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\nname=\xE4\xB8\xAD\r\n", u"\u00e9"},
        {"UTF-8 mark, new key", "\xEF\xBB\xBF[S]\nk=1\n", u"S", u"n", u"\u4e2d", "\xEF\xBB\xBF[S]\nk=1\nn=\xE4\xB8\xAD\n",
         u"\u4e2d"},
        {"mixed line ends, none at the end", "[A]\nx=1\r\n[B]\ny=2", u"B", u"z", u"3", "[A]\nx=1\r\n[B]\ny=2\nz=3\n", u"3"},
        {"UTF-16 with a stray last byte", std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x31\0\n\0\x7F", 19), u"S", u"k", u"2",
         std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x32\0\n\0\x7F", 19), u"2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir::Write(dir / "a.ini", c.before);
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(TempDir::Read(dir / "a.ini"), c.after);
        EXPECT_EQ(Get(c.section, c.key), c.readBack);
    }
}

TEST_F(ProfileTest, AFileThatCannotBeReadIsNeverWritten) {
    const std::string before = "[S]\r\nkeep=1\r\n";
    TempDir::Write(dir / "a.ini", before);
    ::chmod(dir.path().c_str(), 0777);  // the child may write the folder, not read the file
    ::chmod((dir / "a.ini").c_str(), 0);
    // The child returns 1 if the write succeeded, so 0 means it was refused. Taking an unreadable
    // file for an empty one would replace it and lose "keep".
    int code = AsUnprivilegedChild([&] { return WritePrivateProfileStringW(u"S", u"other", u"2", file.c_str()) ? 1 : 0; });
    EXPECT_EQ(code, 0);
    ::chmod((dir / "a.ini").c_str(), 0644);
    EXPECT_EQ(TempDir::Read(dir / "a.ini"), before);

    std::filesystem::remove(dir / "a.ini");
    std::filesystem::create_directory(dir / "a.ini");  // opens, but reads fail
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"1", file.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a.ini"));
}

TEST_F(ProfileTest, TemporaryFilesOfWritersThatDiedAreRemoved) {
    TempDir::Write(dir / "a.ini", "[S]\r\nk=1\r\n");
    TempDir::Write(dir / "a.ini.kxtmp-4242", "half");
    TempDir::Write(dir / "a.ini.kxtmp", "half");
    // Shares the suffix but belongs to b.ini, so a write to a.ini must leave it.
    TempDir::Write(dir / "b.ini.kxtmp", "another file's");
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"2", file.c_str()));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.ini", "a.ini.lock", "b.ini.kxtmp"}));
}

// A read does not wait for a writer of the file (which holds its lock through the disk's flush): it
// reads the last whole version.
TEST_F(ProfileTest, AReadDoesNotWaitForAWriterHoldingTheLock) {
    TempDir::Write(dir / "a.ini", "[S]\r\nk=1\r\n");
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false, done = false;
    std::thread writer([&] {
        // Taken before held is set and kept until the thread function returns, so the main
        // thread's read surely runs under the lock.
        win32::ProfileWriteLock lock(file.c_str());
        std::unique_lock<std::mutex> guard(mutex);
        held = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the main thread go on. The bound prevents a
        // deadlock: if the read did block on the file lock, the writer would give up after 10
        // seconds, set done and let the test fail.
        cv.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
        done = true;
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        cv.wait(guard, [&] { return held; });
    }
    EXPECT_EQ(Get(u"S", u"k"), u"1");
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_FALSE(done) << "the read waited for the writer";
        release = true;
    }
    cv.notify_all();
    writer.join();
}

// Each write changes one key but must keep what the other process has added meanwhile. Separate
// processes are used because a mutex inside one process would not protect them from each other.
TEST_F(ProfileTest, TwoProcessesWritingOneFileKeepEveryKey) {
    constexpr int kKeys = 150;
    auto writer = [&](const char16_t* section) {
        // section is copied, since a reference to the outer lambda's parameter would dangle once
        // that lambda returns.
        return [&, section] {
            for (int i = 0; i < kKeys; ++i)
                if (!WritePrivateProfileStringW(section, W(std::to_string(i)).c_str(), u"v", file.c_str())) return 1;
            return 0;
        };
    };
    pid_t pids[2];
    const char16_t* sections[] = {u"P", u"Q"};
    for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        // _exit keeps the child from running the parent's exit handlers and flushing its copied
        // output buffers.
        if (pids[p] == 0) ::_exit(writer(sections[p])());
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Adds 1 for each lost key out of 300, so a failure reports how many were lost.
    int missing = 0;
    for (const char16_t* section : sections)
        for (int i = 0; i < kKeys; ++i) missing += Get(section, W(std::to_string(i)).c_str()) != u"v";
    EXPECT_EQ(missing, 0);
}

TEST_F(ProfileTest, IntegersParseLikeWindows) {
    TempDir::Write(dir / "a.ini", "[S]\na=42abc\nb=-12\nc=0x1F\nd=abc\ne=\n");
    // Parsing stops at the first character that is no digit (42abc gives 42), a minus wraps into
    // the unsigned result, and 0x1F is read as hex, 31. Text without a number gives 0, whereas an
    // empty or missing value gives the default 7.
    struct Case {
        const char16_t* key;
        UINT expected;
    } cases[] = {{u"a", 42}, {u"b", static_cast<UINT>(-12)}, {u"c", 31}, {u"d", 0}, {u"e", 7}, {u"missing", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"S", c.key, 7, file.c_str()), c.expected) << encoding::Utf16ToUtf8(c.key);
}

}  // namespace
