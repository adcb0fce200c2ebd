/*
 * Packs folders into tar and zip archives and unpacks them again on a real dispatcher, comparing
 * directory trees before and after. Run drives one operation to its end by turning the run loop
 * until the caller's context is deleted, and returns the code handed to OnDone. Snapshot turns a
 * folder into a map, so that equal trees compare equal and stray files stand out. Prepared
 * archives with escaping names or links check that unpacking stays inside its destination. The
 * archive library has to be loaded before any of this and is freed after the dispatcher is
 * cleared.
 */
#include "Module/File/Component/FilePackager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "Module/Service/TrdDispatcher.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "archive/ArchiveHelper.h"
#include "base/StringHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

std::string ArchiveFixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/tests/archive/data/" + name;
}
std::string OwnFixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/tests/Module/File/Component/data/" + name;
}

// Everything below a folder: files with their contents, folders (with a trailing "/") with "".
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    // With the error code the walk ends quietly instead of throwing, so a root that does not exist
    // gives an empty map.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder. A link gets a trailing "@" and its target as content.
        if (it->is_symlink()) entries[rel + "@"] = fs::read_symlink(it->path()).string();
        else if (it->is_directory()) entries[rel + "/"] = "";
        else entries[rel] = TempDir::Read(it->path().string());
    }
    return entries;
}

struct PackagerCaller : AsyContext {
    int* deleted;
    explicit PackagerCaller(int* d) : deleted(d) {}
    ~PackagerCaller() override { ++*deleted; }
};

class FilePackagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        dispatcher.Load();
    }
    void TearDown() override {
        // The dispatcher is cleared first, so that no packing task is left there when the library
        // is freed.
        dispatcher.Clear();
        ArchiveHelper::Free();
    }

    void OnDone(AsyContext*, int* result) {
        // Holds only while each earlier answer has had its context freed: on the third answer both
        // counters stand at 2.
        EXPECT_EQ(deleted, calls);  // this call's context is still alive
        ++calls;
        callerThread = dispatcher.GetCurrentTrdId();
        last = *result;
    }
    FilePackager::Callback Completion() { return FilePackager::Callback(this, &FilePackagerTest::OnDone); }

    // Runs one operation to its end; its result, or 99 when no answer came.
    int Run(bool pack, const std::string& first, const std::string& second) {
        // Relies on deleted being equal to calls on entry. With both at 2, the wait ends when
        // deleted reaches 3, and by then calls must be 3 as well.
        int before = calls;
        // Reset for each run, so a result left from the previous one cannot be taken for this
        // one's.
        last = 99;
        if (pack) packager.Pack(W(first), W(second), Completion(), new PackagerCaller(&deleted));
        else packager.UnPack(W(first), W(second), Completion(), new PackagerCaller(&deleted));
        EXPECT_TRUE(win32::RunLoopUntil([&] { return deleted == before + 1; }));
        EXPECT_EQ(calls, before + 1);
        EXPECT_EQ(callerThread, LogicalThread::UI);
        return last;
    }

    AppEnvironment env;
    CTrdDispatcher dispatcher;
    FilePackager packager{&dispatcher};
    int calls = 0, deleted = 0, last = 99, callerThread = 0;
};

TEST_F(FilePackagerTest, PackThenUnpackGivesBackNestedEmptyAndNonAsciiFolders) {
    const std::string src = env.dir / "src";
    const std::map<std::string, std::string> files = {
        {"readme.txt", "top\n"},
        {"\xe6\x96\x87\xe6\xa1\xa3/\xe6\x8a\xa5\xe5\x91\x8a 2024.txt", "report\n"},              // 文档/报告 2024.txt
        {"\xe6\x96\x87\xe6\xa1\xa3/sub/deep/data.bin", std::string(70000, '\0') + "end"},
        {"R\xc3\xa9sum\xc3\xa9s/na\xc3\xafve caf\xc3\xa9.txt", "accents\n"},                      // Résumés/naïve café.txt
        {"emoji \xf0\x9f\x98\x80/x.txt", "outside the basic plane\n"},                           // emoji 😀/x.txt
    };
    for (const auto& [path, content] : files) {
        fs::create_directories(fs::path(src + "/" + path).parent_path());
        TempDir::Write(src + "/" + path, content);
    }
    // Folders without files have to survive too. "a/b/c" makes three of them, each with its own
    // entry in the snapshot: "a/", "a/b/" and "a/b/c/".
    for (const char* empty : {"\xe7\xa9\xba", "\xe6\x96\x87\xe6\xa1\xa3/sub/empty", "a/b/c"})  // 空
        fs::create_directories(src + "/" + empty);
    // Taken after both files and empty folders exist, as the tree that each archive must give
    // back.
    const auto tree = Snapshot(src);

    // The two rounds differ only in the archive's extension, and each unpacks into its own folder
    // so that neither sees the other's files.
    for (const char* name : {"folder.tar", "folder.zip"}) {
        SCOPED_TRACE(name);
        const std::string archive = env.dir / name;
        const std::string dest = env.dir / (std::string("out-") + name);
        ASSERT_EQ(Run(true, src, archive), 0);
        ASSERT_EQ(Run(false, archive, dest), 0);
        EXPECT_EQ(Snapshot(dest), tree);
    }
}

// Items named to leave the destination: the archive is refused and nothing lands outside it.
TEST_F(FilePackagerTest, UnpackRefusesItemsThatLeaveTheDestination) {
    const char* const fixtures[] = {"slip-parent.tar", "slip-parent.zip", "slip-nested.zip", "slip-absolute.zip"};
    // A file left by an earlier run would make the check for it below fail without any fault in
    // this run.
    fs::remove("/tmp/kestrix-zip-slip-evil.txt");
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        // Placing the destination at root/in/dest keeps items that climb one or two levels inside
        // root, where the snapshot shows them.
        const std::string root = env.dir / fixture;  // the destination sits two levels below
        const std::string dest = root + "/in/dest";
        fs::create_directories(dest);
        EXPECT_EQ(Run(false, ArchiveFixture(fixture), dest), -1);
        // Exactly the two folders made above: the refusal also leaves nothing half unpacked in the
        // destination.
        EXPECT_EQ(Snapshot(root), (std::map<std::string, std::string>{{"in/", ""}, {"in/dest/", ""}}));
        EXPECT_FALSE(fs::exists("/tmp/kestrix-zip-slip-evil.txt"));
    }
}

// A link item followed by a file written through it.
TEST_F(FilePackagerTest, UnpackWritesNothingThroughALinkItem) {
    const std::string root = env.dir / "link";
    const std::string dest = root + "/dest";
    fs::create_directories(root + "/outside");
    // The result is not checked, because the test allows a refusal as well as an unpacking that
    // leaves the link out. What counts is that nothing reaches "outside".
    Run(false, OwnFixture("link-escape.tar"), dest);
    EXPECT_FALSE(fs::exists(root + "/outside/evil.txt"));
    // The "@" marks links in the snapshot, so this demands that no link was created in the
    // destination at all.
    for (const auto& [path, content] : Snapshot(dest)) EXPECT_EQ(path.find('@'), std::string::npos) << path;
}

TEST_F(FilePackagerTest, FailuresAreMinusOne) {
    EXPECT_EQ(Run(true, env.dir / "missing", env.dir / "a.tar"), -1);
    // A failed pack must not leave an archive behind that could be taken for a good one.
    EXPECT_FALSE(fs::exists(env.dir / "a.tar"));
    TempDir::Write(env.dir / "junk.tar", "not an archive at all");
    EXPECT_EQ(Run(false, env.dir / "junk.tar", env.dir / "out"), -1);
    EXPECT_EQ(Run(false, env.dir / "missing.tar", env.dir / "out"), -1);

    // without a dispatcher the answer comes at once
    FilePackager orphan(nullptr);
    fs::create_directories(env.dir / "src");
    TempDir::Write(env.dir / "src/f.txt", "f");
    // Called directly and not through Run, since there is no run loop to wait for. The next line
    // but one confirms that the context was freed along with the answer.
    orphan.Pack(W(env.dir / "src"), W(env.dir / "b.tar"), Completion(), new PackagerCaller(&deleted));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(deleted, calls);
    EXPECT_FALSE(fs::exists(env.dir / "b.tar"));

    // dropped unrun (the dispatcher cleared at shutdown), the caller's context goes, unanswered
    ManualDispatcher manual;
    manual.Load();
    FilePackager queued(&manual);
    // The counters are noted after the earlier operations, so the checks below see only what the
    // queued pack adds.
    const int answered = calls, freed = deleted;
    queued.Pack(W(env.dir / "src"), W(env.dir / "c.tar"), Completion(), new PackagerCaller(&deleted));
    // The task was queued but never run. Clearing must free it together with the context, hence
    // one more deletion and no further call.
    manual.Clear();
    EXPECT_EQ(deleted, freed + 1);
    EXPECT_EQ(calls, answered);
}

}  // namespace
