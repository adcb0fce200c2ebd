/*
 * Exercises path splitting, the choice of free names, the cleaning of names that come from
 * outside, file probes and folder copies, and the URL helpers used by transfers. Names pass
 * through two separate stages: cleaning makes a name fit for a folder and leaves bytes for later
 * suffixes, then the unique-name functions number it if it is taken. Most cases are tables of
 * input and expected output, while those that touch the disk work in a temporary folder of their
 * own. The URL cases are plain text operations and need no network.
 */
#include "base/FileHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/WinFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

TEST(FileHelperTest, SplitsPathsAtEitherSeparator) {
    struct Case {
        const char16_t* path;
        const char16_t *folder, *title, *ext;
    } cases[] = {
        {u"/a/b/name.tar.gz", u"/a/b/", u"name.tar", u"gz"},
        {u"C:\\a\\x.txt", u"C:\\a\\", u"x", u"txt"},
        {u"/a.b/noext", u"/a.b/", u"noext", u""},
        {u"plain", u"", u"plain", u""},
    };
    for (const auto& c : cases) {
        // The outputs start with junk so that a part missing from the path shows up unless
        // SplitPath really clears it, as with the extension of "noext".
        CString folder = u"junk", title = u"junk", ext = u"junk";
        FileHelper::SplitPath(c.path, folder, title, ext);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(ext, c.ext);
    }
    CString folder, name;
    // Without a separator the whole text becomes the folder and the name stays empty. SplitPath
    // decides the other way and treats "plain" as a title.
    FileHelper::SplitFolderAndName(u"nameonly", folder, name);
    EXPECT_EQ(folder, u"nameonly");
    EXPECT_TRUE(name.IsEmpty());
    // SplitNameAndExt leaves the extension untouched when the name has no dot, so a caller that
    // reuses a variable must clear it first.
    CString title, ext = u"kept";
    FileHelper::SplitNameAndExt(u"README", title, ext);
    EXPECT_EQ(ext, u"kept");
    // The query is dropped before the last dot is sought; otherwise "b" from "x=a.b" would become
    // the extension. The dot inside "pic.large" stays in the title.
    FileHelper::SplitUrlFileName(u"https://h/p/pic.large.JPG?x=a.b", title, ext);
    EXPECT_EQ(title, u"pic.large");
    EXPECT_EQ(ext, u"JPG");
}

TEST(FileHelperTest, FreeNamesCountUpInParentheses) {
    TempDir dir;
    // The folder needs its trailing slash, because the name is simply appended to it.
    CString folder = W(dir.path() + "/");
    TempDir::Write(dir / "a.txt", "");
    TempDir::Write(dir / "noext", "");
    EXPECT_EQ(FileHelper::GetUniqueFilePath(folder + u"a.txt"), folder + u"a(1).txt");
    EXPECT_EQ(FileHelper::GetUniqueFilePath(folder + u"noext"), folder + u"noext(1)");
    EXPECT_EQ(FileHelper::GetUniqueFilePath(folder + u"free.txt"), folder + u"free.txt");
    // Only the ".tmp" path has to be free here; that a.txt itself exists does not matter. Once
    // a.txt.tmp is taken too, the number goes before the real extension, giving a(1).txt.tmp.
    EXPECT_EQ(FileHelper::GetUniqueTempPath(folder + u"a.txt"), folder + u"a.txt.tmp");
    TempDir::Write(dir / "a.txt.tmp", "");
    EXPECT_EQ(FileHelper::GetUniqueTempPath(folder + u"a.txt"), folder + u"a(1).txt.tmp");

    TempDir::Write(dir / "b.doc.tmp", "");  // a download in progress takes the name too
    EXPECT_EQ(FileHelper::GetUniqueFileName(u"b.doc", folder), u"b(1).doc");
    EXPECT_EQ(FileHelper::GetUniqueFileName(u"c.doc", folder), u"c.doc");
    // The slash and the colon become underscores, but the leading dots stay. SafeFileName goes
    // further and strips them as well.
    EXPECT_EQ(FileHelper::GetUniqueFileName(u"../x:y.doc", folder), u".._x_y.doc");
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_directory(dir / "d(1)");
    // Both "d" and "d(1)" exist, so counting goes on until a number is free.
    EXPECT_EQ(FileHelper::GetUniqueFolderName(u"d", folder), u"d(2)");

    // names of several files going into one folder at once
    std::set<CString> taken{u"a.txt"};
    // FreeNameAmong adds the name it returns to the set. That is why asking twice for a.txt gives
    // (1) and then (2), and why b.txt, free at first, is numbered the next time. The disk is not
    // involved.
    EXPECT_EQ(FileHelper::FreeNameAmong(u"b.txt", taken), u"b.txt");
    EXPECT_EQ(FileHelper::FreeNameAmong(u"a.txt", taken), u"a(1).txt");
    EXPECT_EQ(FileHelper::FreeNameAmong(u"a.txt", taken), u"a(2).txt");
    EXPECT_EQ(FileHelper::FreeNameAmong(u"b.txt", taken), u"b(1).txt");
    EXPECT_EQ(FileHelper::FreeNameAmong(u"noext", taken), u"noext");
    EXPECT_EQ(FileHelper::FreeNameAmong(u"noext", taken), u"noext(1)");
    // A leading dot does not begin an extension, so the number goes to the end: .profile(1), not
    // (1).profile.
    EXPECT_EQ(FileHelper::FreeNameAmong(u".profile", taken), u".profile");
    EXPECT_EQ(FileHelper::FreeNameAmong(u".profile", taken), u".profile(1)");

    CString guidName = FileHelper::MakeGuidFileName(u"Photo.JPG");
    // The GUID text has 36 characters and the original extension, with its dot and case, adds 4. A
    // name without an extension still gets the dot, as the next check shows.
    EXPECT_EQ(guidName.GetLength(), 36 + 4);
    EXPECT_EQ(guidName.Right(4), u".JPG");
    EXPECT_EQ(FileHelper::MakeGuidFileName(u"noext").Right(1), u".");
}

TEST(FileHelperTest, NamesFromOutsideStayInsideTheirFolder) {
    // The cut works on UTF-8 bytes, not characters, and shortens the title only. With ".docx", 78
    // characters make 234 + 5 = 239 bytes, and one more would make 242, over the 241 allowed. With
    // the dot and 16 letters, 17 bytes, 74 characters fit: 222 + 17 = 239. Without an extension 80
    // fit, at 240 bytes.
    const std::u16string longTitle(200, u'\u6587');  // CJK: three UTF-8 bytes each
    const struct {
        std::u16string name;
        std::u16string clean;
    } cases[] = {
        {u"report.pdf", u"report.pdf"},
        {u"../../etc/passwd", u"_.._etc_passwd"},
        {u"..\\..\\boot.ini", u"_.._boot.ini"},
        {u"..", u"_"},
        {u".bashrc", u"bashrc"},
        {u" . spaced . ", u"spaced"},
        {u"a:b*c?d\"e<f>g|h", u"a_b_c_d_e_f_g_h"},
        {std::u16string(u"tab\there\nnew") + u'\x7f', u"tab_here_new_"},
        {u"", u"_"},
        {u"///", u"___"},
        // cut to 241 bytes on disk (255 less what receivers add), the extension kept
        {longTitle + u".docx", longTitle.substr(0, 78) + u".docx"},
        {std::u16string(130, u'a'), std::u16string(130, u'a')},
        {std::u16string(300, u'a'), std::u16string(241, u'a')},
        {u"a" + longTitle, u"a" + longTitle.substr(0, 80)},
        {longTitle + u"." + std::u16string(16, u'x'), longTitle.substr(0, 74) + u"." + std::u16string(16, u'x')},
        {longTitle + u".  ", longTitle.substr(0, 80)},
    };
    // Separators, reserved characters and control characters become underscores, while dots and
    // spaces at either end are removed. So "../../etc/passwd" loses only its first two dots, and
    // ".." has nothing left and becomes "_". A trailing ".  " is removed before the length is
    // measured and does not count as an extension.
    for (const auto& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        EXPECT_EQ(FileHelper::SafeFileName(CString(c.name)).Str(), c.clean);
        // Only a name that needs no change may be joined to a folder as it is.
        EXPECT_EQ(FileHelper::IsSafeFileName(CString(c.name)), !c.name.empty() && c.name == c.clean);
    }
    EXPECT_FALSE(FileHelper::IsSafeFileName(u"/etc"));
    EXPECT_FALSE(FileHelper::IsSafeFileName(u"a/b"));
    EXPECT_TRUE(FileHelper::IsSafeFileName(u"pkg-01"));
    // A surrogate pair is never cut in two.
    std::u16string emoji;
    // Each emoji is two UTF-16 units and four UTF-8 bytes. Sixty of them take 240 bytes and a 61st
    // would reach 244, so the cut falls at 120 units. Cutting by units to fill the last byte would
    // leave half a pair.
    for (int i = 0; i < 100; ++i) emoji += u"\U0001F600";
    const CString cut = FileHelper::SafeFileName(CString(emoji));
    EXPECT_EQ(cut.GetLength(), 2 * 60);
    EXPECT_EQ(FileHelper::NameBytes(cut), 240u);
}

// Long CJK names from outside fit the file system with everything receivers add on disk: a number for a
// free name, a folder's ".tar", the ".tmp" of a download; also where the caller asks for more room.
TEST(FileHelperTest, SafeNamesFitTheDiskWithTheirSuffixes) {
    TempDir dir;
    const std::u16string cjk(100, u'\u6587');
    for (const std::u16string& name : {cjk + u".docx", cjk, std::u16string(90, u'\u6587') + u".pdf", cjk + u"\U0001F600"}) {
        // The second round reserves 14 bytes more, for a caller that lengthens the title itself;
        // the underscores below use up exactly that room.
        for (std::size_t extra : {std::size_t{0}, std::size_t{14}}) {
            const CString safe = FileHelper::SafeFileName(CString(name), FileHelper::kNameSuffixBytes + extra);
            CString title, ext;
            FileHelper::SplitNameAndExt(safe, title, ext);
            // The suffixes go where receivers put them: the number after the title, ".tar.tmp" at
            // the very end. They take 6 + 8 = 14 bytes, the difference between 255 and 241. For
            // the ".docx" name with 14 extra bytes, 227 remain: 74 characters and the extension
            // use 222 + 5, and both additions bring the name to exactly 255.
            const CString longest = title + std::u16string(extra, u'_') + u"(9999)" + (ext.IsEmpty() ? CString() : u"." + ext) +
                                    u".tar.tmp";
            SCOPED_TRACE(U(longest));
            EXPECT_LE(FileHelper::NameBytes(longest), FileHelper::kMaxNameBytes);
            // Creating the file lets the file system judge the length as well, not just the byte
            // count.
            EXPECT_TRUE(FileHelper::CreateEmptyFile(W(dir.path()) + u"/" + longest));
        }
    }
}

TEST(FileHelperTest, FilesAreProbedMeasuredAndCleared) {
    TempDir dir;
    CString root = W(dir.path());
    // One answer covers two states: true means either that the file is absent or that somebody
    // holds it open. A caller that must tell them apart needs another check.
    EXPECT_TRUE(FileHelper::IsOccupiedOrMissing(root + u"/new.txt"));
    EXPECT_TRUE(FileHelper::CanOpenForAppend(root + u"/new.txt"));  // and creates it
    EXPECT_FALSE(FileHelper::IsOccupiedOrMissing(root + u"/new.txt"));
    // Append mode creates a missing file but not the missing folders above it.
    EXPECT_FALSE(FileHelper::CanOpenForAppend(root + u"/no/such/file.txt"));
    XQ::WinFile locked;
    // The exclusive handle makes an existing file count as occupied. It has to be closed again
    // before the file is renamed at the end of this test.
    ASSERT_TRUE(locked.Open((root + u"/new.txt").GetString(), XQ::modeReadWrite | XQ::shareExclusive));
    EXPECT_TRUE(FileHelper::IsOccupiedOrMissing(root + u"/new.txt"));
    locked.Close();

    // The explicit length puts the zero byte into the file. ReadFileToString ends at that byte, so
    // 5 bytes on disk come back as "ab" and the function does not suit binary content.
    TempDir::Write(dir / "bytes", std::string("ab\0cd", 5));
    EXPECT_EQ(FileHelper::ReadFileToString(root + u"/bytes"), "ab");
    TempDir::Write(dir / "gbk", "\xD6\xD0\xCE\xC4");
    CString text;
    EXPECT_TRUE(FileHelper::ReadAnsiTextFile(root + u"/gbk", text));
    EXPECT_EQ(text, u"中文");
    EXPECT_FALSE(FileHelper::ReadAnsiTextFile(root + u"/missing", text));

    std::filesystem::create_directories(dir / "t/s/u");
    TempDir::Write(dir / "t/one", "12345");
    TempDir::Write(dir / "t/s/two", "123");
    TempDir::Write(dir / "t/s/u/three", "1");
    // The sum covers all levels: 5 + 3 + 1 bytes in three files. Folders add neither to the size
    // nor to the count.
    EXPECT_EQ(FileHelper::GetFolderSize(root + u"/t"), 9);
    EXPECT_EQ(FileHelper::GetFileCount(root + u"/t"), 3);
    EXPECT_EQ(FileHelper::GetFileSize(root + u"/t/one"), 5);
    // A missing file measures 0, the same as an empty one.
    EXPECT_EQ(FileHelper::GetFileSize(root + u"/t/none"), 0);
    EXPECT_TRUE(FileHelper::IsDirectory(root + u"/t/s"));
    EXPECT_FALSE(FileHelper::IsDirectory(root + u"/t/one"));
    // The extension is compared without regard to case.
    EXPECT_TRUE(FileHelper::IsImageFile(u"/x/a.JPeG"));
    EXPECT_FALSE(FileHelper::IsImageFile(u"/x/a.tiff"));

    // CopyFolder creates the missing parent "copy" as well. With true as the last argument it
    // refuses to overwrite, so the second copy onto the same files fails.
    EXPECT_TRUE(Utility::CopyFolder(root + u"/t", root + u"/copy/deep", false));
    EXPECT_EQ(FileHelper::GetFolderSize(root + u"/copy/deep"), 9);
    EXPECT_FALSE(Utility::CopyFolder(root + u"/t", root + u"/copy/deep", true));  // files exist
    std::filesystem::create_directory(dir / "empty");
    // Copying an empty folder returns false although the target folder is created, so false does
    // not mean that nothing changed on disk.
    EXPECT_FALSE(Utility::CopyFolder(root + u"/empty", root + u"/copy2", false));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "copy2"));

    // Everything below the folder goes, nested folders included, but the folder itself stays.
    FileHelper::ClearFolder(root + u"/t");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "t"));
    EXPECT_TRUE(FileHelper::Rename(root + u"/new.txt", root + u"/renamed.txt"));
    EXPECT_FALSE(FileHelper::Rename(root + u"/new.txt", root + u"/renamed.txt"));
}

TEST(FileHelperTest, OpensOnlyExistingFilesWithAType) {
    TempDir dir;
    // The two codes separate a file that does not exist, -1, from one that exists but has no
    // program for its type, -2. A name without an extension falls under the second.
    EXPECT_EQ(FileHelper::OpenWithAssociatedProgram(W(dir / "missing.txt")), -1);
    TempDir::Write(dir / "README", "");
    EXPECT_EQ(FileHelper::OpenWithAssociatedProgram(W(dir / "README")), -2);
    TempDir::Write(dir / "x.kx-no-such-type", "");
    EXPECT_EQ(FileHelper::OpenWithAssociatedProgram(W(dir / "x.kx-no-such-type")), -2);
}

// A transfer's redirect rule: by default any http or https address but never down from https; with hosts
// named, every leg HTTPS to one of them.
TEST(UrlHelperTest, RedirectsGoWhereTheRuleOfTheirTransferLetsThem) {
    // An empty host list means any host, and then only a step down from https is refused. Naming
    // hosts is the stricter rule.
    const UrlHelper::RedirectRule any;
    const UrlHelper::RedirectRule company{{"files.kx.test", "im.kx.test"}};
    struct Case {
        const char* from;
        const char* location;
        const UrlHelper::RedirectRule* rule;
        const char* next;
    } cases[] = {
        {"https://files.kx.test/d?id=1", "https://cdn.example/p", &any, "https://cdn.example/p"},
        {"https://files.kx.test/d?id=1", "http://files.kx.test/p", &any, ""},
        {"http://files.kx.test/d?id=1", "http://cdn.example/p", &any, "http://cdn.example/p"},
        {"https://files.kx.test/d?id=1", "/p?x=1", &company, "https://files.kx.test/p?x=1"},
        {"https://files.kx.test/d?id=1", "https://IM.kx.test:9091/p", &company, "https://im.kx.test:9091/p"},
        {"https://files.kx.test/d?id=1", "https://cdn.example/p", &company, ""},
        {"https://files.kx.test/d?id=1", "https://files.kx.test.evil.example/p", &company, ""},
        {"http://files.kx.test/d?id=1", "http://files.kx.test/p", &company, ""},
        {"https://files.kx.test/d?id=1", "ftp://files.kx.test/p", &company, ""},
    };
    // An empty result means that the redirect must not be followed. A relative location is first
    // resolved against the current address, so "/p?x=1" keeps the https host and is then checked.
    // Hosts are compared whole and without case: IM.kx.test matches, a longer name that merely
    // begins with files.kx.test does not. The port plays no part, as 9091 shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location));
        EXPECT_EQ(UrlHelper::NextRedirectUrl(c.from, c.location, *c.rule), c.next);
    }
}

TEST(UrlHelperTest, SetsWholeParametersOnly) {
    struct Case {
        const char16_t *url, *name, *value, *expected;
    } cases[] = {
        {u"http://h/f?thumbnail=small&token=1", u"thumbnail", u"large", u"http://h/f?thumbnail=large&token=1"},
        {u"http://h/f?a=1&token=old", u"token", u"new", u"http://h/f?a=1&token=new"},
        {u"http://h/f", u"t", u"2", u"http://h/f?t=2"},
        {u"http://h/f?token=1", u"t", u"2", u"http://h/f?token=1&t=2"},
        {u"http://h/t=x/f?a=1", u"t", u"2", u"http://h/t=x/f?a=1&t=2"},
    };
    // Only a complete name between "?" or "&" and "=" is replaced: "t" matches neither "token" nor
    // the "t=x" in the path. A parameter not found is appended, with "?" if the address has no
    // query yet and "&" otherwise.
    for (const auto& c : cases) {
        CString url = c.url;
        UrlHelper::SetQueryParam(url, c.name, c.value);
        EXPECT_EQ(url, c.expected);
    }
}

TEST(UrlHelperTest, RemovesEveryWholeParameterOfThatName) {
    struct Case {
        const char16_t *url, *expected;
    } cases[] = {
        {u"http://h/f?token=1", u"http://h/f"},
        {u"http://h/f?token=1&thumbnail=small", u"http://h/f?thumbnail=small"},
        {u"http://h/f?a=1&token=1", u"http://h/f?a=1"},
        {u"http://h/f?a=1&token=1&b=2&token=3", u"http://h/f?a=1&b=2"},
        {u"http://h/f?token=&a=1", u"http://h/f?a=1"},
        {u"http://h/f?a=1&token=1#top", u"http://h/f?a=1#top"},
        {u"http://h/f?token=1#top", u"http://h/f#top"},
        {u"http://h/f?mytoken=1&tokens=2&token", u"http://h/f?mytoken=1&tokens=2&token"},
        {u"http://h/token=1/f", u"http://h/token=1/f"},
        {u"http://h/f?a=1#token=1", u"http://h/f?a=1#token=1"},
        {u"", u""},
    };
    // Each removal must leave the separators right: dropping the first parameter keeps "?" for the
    // next one, and dropping the only one takes "?" away too. The part after "#" is kept and not
    // searched. A bare "token" without "=" is left in place, as are longer names such as "mytoken"
    // and "tokens".
    for (const auto& c : cases) {
        CString url = c.url;
        UrlHelper::RemoveQueryParam(url, u"token");
        EXPECT_EQ(url, c.expected) << U(c.url);
    }
}

// Files cached in earlier runs are found again only while the name stays the digest of the ANSI text.
TEST(UrlHelperTest, CacheFileNameIsTheMd5OfTheAnsiText) {
    EXPECT_EQ(UrlHelper::CacheFileName(u"abc"), CString(u"900150983cd24fb0d6963f7d28e17f72"));
    // Plain ASCII gives the same bytes in ANSI and UTF-8, so only this address, with its two
    // Chinese characters, would notice a change of encoding.
    EXPECT_EQ(UrlHelper::CacheFileName(u"https://kx.test/\u5934\u50cf.png"), CString(u"7b7c33a9dbdba39b0c0e8542162d60da"));
}

TEST(UrlHelperTest, QueryValuesKeepOnlyUnreservedCharacters) {
    struct Case {
        const char16_t *value, *expected;
    } cases[] = {
        {u"KX-001_a.b~", u"KX-001_a.b~"},
        {u"a&encryptType=none", u"a%26encryptType%3Dnone"},
        {u"a b+c/d?e#f%", u"a%20b%2Bc%2Fd%3Fe%23f%25"},
        {u"公司", u"%E5%85%AC%E5%8F%B8"},
        {u"", u""},
    };
    // Characters outside the unreserved set are escaped byte by byte in UTF-8, so two Chinese
    // characters become six escapes and a space becomes %20, not "+". Escaping "&" and "=" keeps a
    // value from starting a parameter of its own, as "a&encryptType=none" would.
    for (const auto& c : cases) EXPECT_EQ(UrlHelper::EncodeQueryValue(c.value), CString(c.expected));
}

// Downloads and pictures go to a folder of the user's own, never to the shared temporary folder (where
// another user could have put a link under a predictable name first).
TEST(FileHelperTest, TheTemporaryFolderIsTheUsersOwnAndNeverALinkOrAnotherUsersFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "run");
    // Sets an environment variable for the length of the test and puts the former state back. Both
    // objects are declared after dir, so they are destroyed first and the variables never name a
    // folder already removed.
    struct Env {
        const char* name;
        std::string was;
        bool had;
        Env(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
            // The old value is copied before setenv runs, because the pointer from getenv may not
            // survive the change.
            if (had) was = std::getenv(n);
            ::setenv(n, value.c_str(), 1);
        }
        // A variable that was absent is removed again; setting it to an empty text would be a
        // different state.
        ~Env() { had ? ::setenv(name, was.c_str(), 1) : ::unsetenv(name); }
    } tmp("TMPDIR", dir / "tmp"), run("XDG_RUNTIME_DIR", dir / "run");
    const std::string expected = (dir / "tmp") + "/ImClient-" + std::to_string(::getuid()) + "/";
    std::filesystem::create_directories(dir / "elsewhere");
    // somebody made the name a link first: passed over for the user's runtime folder
    std::filesystem::create_directory_symlink(dir / "elsewhere", expected.substr(0, expected.size() - 1));
    CString folder = FileHelper::GetTempDir();
    EXPECT_EQ(folder, W((dir / "run") + "/ImClient/"));
    // The path goes without its trailing slash so that it names the link itself, not the folder
    // behind it.
    std::filesystem::remove(expected.substr(0, expected.size() - 1));
    // The place is chosen anew on each call: with the link gone, the first choice is taken and the
    // folder created.
    folder = FileHelper::GetTempDir();
    EXPECT_EQ(folder, W(expected));
    struct stat st;
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may list, enter or write the folder; the mask leaves out the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
