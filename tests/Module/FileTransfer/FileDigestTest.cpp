#include "Module/FileTransfer/FileDigest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "Module/File/Component/FileDigestNew.h"
#include "Module/Service/TrdDispatcher.h"
#include "base/StringHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using namespace digesttest;

struct DigestCaller : AsyContext {
    DigestCaller(int id, std::vector<int>* deleted) : id(id), deleted(deleted) {}
    ~DigestCaller() override { deleted->push_back(id); }
    int id;
    std::vector<int>* deleted;
};

struct Answer {
    int caller;
    int thread;
    DigestResult result;
};

// The real dispatcher, counting the completions it delivers, so a test can wait for computations
// whose answer goes to no one.
class CountingDispatch : public ITrdDispatch {
public:
    explicit CountingDispatch(CTrdDispatcher& real) : m_real(real) {}
    int RegThread(int id, bool ownsLoop) override { return m_real.RegThread(id, ownsLoop); }
    int UnRegThread(int id) override { return m_real.UnRegThread(id); }
    int CreateTrd(int id) override { return m_real.CreateTrd(id); }
    int GetCurrentTrdId() override { return m_real.GetCurrentTrdId(); }
    int IsLoaded() override { return m_real.IsLoaded(); }
    int Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) override {
        m_completions[context] = completion;
        int id = m_real.Dispatch(work, target, context, TaskDelegate(this, &CountingDispatch::Completed), reply);
        if (id) ++dispatched;
        else m_completions.erase(context);
        return id;
    }
    int dispatched = 0, completed = 0;

private:
    void Completed(AsyContext* context) {
        TaskDelegate completion = m_completions[context];
        m_completions.erase(context);
        completion(context);
        ++completed;
    }
    CTrdDispatcher& m_real;
    std::map<AsyContext*, TaskDelegate> m_completions;  // used on the user-interface thread only
};

class FileDigestTest : public ::testing::Test {
protected:
    void SetUp() override { dispatcher.Load(); }
    void TearDown() override {
        // no worker may outlive the test: let every waiting reader go, then wait for every completion
        for (const std::string& pipe : m_pipes) Release(pipe);
        EXPECT_TRUE(win32::RunLoopUntil([&] { return counting.completed == counting.dispatched; }));
        dispatcher.Clear();
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = env.dir / name;
        TempDir::Write(path, bytes);
        return path;
    }

    void OnDigest(AsyContext* context, void* result) {
        answers.push_back({static_cast<DigestCaller*>(context)->id, dispatcher.GetCurrentTrdId(),
                           *static_cast<DigestResult*>(result)});
    }
    void Ask(const std::string& key, const std::string& path, int caller) {
        digest.GetFileDigestAsync(W(key), W(path), CallbackMap::Callback(this, &FileDigestTest::OnDigest),
                                  new DigestCaller(caller, &deleted));
    }
    bool WaitForAnswers(std::size_t n) {
        return win32::RunLoopUntil([&] { return answers.size() >= n; });
    }
    bool WaitForAllComputations() {
        return win32::RunLoopUntil([&] { return counting.completed == counting.dispatched; });
    }

    // A pipe: opening it for reading waits until a writer comes, which holds a worker at a known point.
    std::string MakePipe(const std::string& name) {
        std::string path = env.dir / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        m_pipes.insert(path);
        return path;
    }
    // Lets the reader of the pipe go once it waits there; false when no reader came in time.
    bool Release(const std::string& pipe) {
        if (!m_pipes.erase(pipe)) return false;
        int fd = -1;
        bool opened = win32::RunLoopUntil(
            [&] { return fd >= 0 || (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        if (fd >= 0) ::close(fd);
        return opened;
    }

    AppEnvironment env;
    CTrdDispatcher dispatcher;
    CountingDispatch counting{dispatcher};
    FileDigest digest{&counting};
    std::vector<Answer> answers;
    std::vector<int> deleted;

private:
    std::set<std::string> m_pipes;
};

TEST_F(FileDigestTest, BlockingFormAgreesWithTheNewerFormAndWithOpenSsl) {
    for (const std::string& bytes : {std::string(), Bytes(2 * kMiB + 3, 1)}) {
        SCOPED_TRACE(bytes.size());
        std::string path = Write("f", bytes);
        CString older = FileDigest::GetFileDigest(W(path), nullptr);
        EXPECT_EQ(U(older), ExpectedDigest(bytes));
        EXPECT_EQ(older, FileDigestNew::Compute(W(path)).digest);
    }
    EXPECT_EQ(U(FileDigest::GetFileDigest(W(Write("e", "")), nullptr)), kEmptyDigest);
    EXPECT_TRUE(FileDigest::GetFileDigest(u"", nullptr).IsEmpty());
    EXPECT_TRUE(FileDigest::GetFileDigest(W(env.dir / "missing"), nullptr).IsEmpty());
    std::atomic<int> cancel{1};
    EXPECT_TRUE(FileDigest::GetFileDigest(W(Write("f", "data")), &cancel).IsEmpty());
}

TEST_F(FileDigestTest, AsyncAnswersOnTheUserInterfaceThread) {
    std::string bytes = Bytes(kMiB + 1, 2);
    Ask("task-1", Write("f", bytes), 1);
    Ask("task-2", env.dir / "missing", 2);
    ASSERT_TRUE(WaitForAnswers(2));
    ASSERT_EQ(answers.size(), 2u);
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.caller);
        EXPECT_EQ(a.thread, LogicalThread::UI);
        if (a.caller == 1) {
            EXPECT_EQ(a.result.code, 0);
            EXPECT_EQ(U(a.result.digest), ExpectedDigest(bytes));
        } else {
            EXPECT_EQ(a.result.code, -1);
            EXPECT_TRUE(a.result.digest.IsEmpty());
        }
        EXPECT_EQ(a.result.cancelled, 0);
        EXPECT_EQ(a.result.reason, 0);
    }
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(digest.Cancel(u"task-1", 0), 0);  // finished keys leave the table
}

TEST_F(FileDigestTest, CancelReportsCancelledWithTheReason) {
    EXPECT_EQ(digest.Cancel(u"nobody", 3), 0);
    const std::string pipe = MakePipe("pipe");
    Ask("task", pipe, 1);
    EXPECT_EQ(digest.Cancel(u"task", 7), 1);
    ASSERT_TRUE(Release(pipe));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(answers[0].result.code, -1);
    EXPECT_EQ(answers[0].result.cancelled, 1);
    EXPECT_EQ(answers[0].result.reason, 7);
    EXPECT_TRUE(answers[0].result.digest.IsEmpty());
    EXPECT_EQ(deleted, std::vector<int>{1});
    EXPECT_EQ(digest.Cancel(u"task", 7), 0);

    // the same key asked again starts fresh, not cancelled
    Ask("task", Write("f", "abc"), 2);
    ASSERT_TRUE(WaitForAnswers(2));
    EXPECT_EQ(answers[1].result.code, 0);
    EXPECT_EQ(U(answers[1].result.digest), ExpectedDigest("abc"));
}

// A second call under a running key computes again but answers no one: not its own caller, whose
// context is dropped at once, and not a caller who asks under the key after the first answer.
TEST_F(FileDigestTest, SecondComputationOfARunningKeyAnswersNoOne) {
    const std::string a = MakePipe("a"), b = MakePipe("b"), c = MakePipe("c");
    Ask("task", a, 1);
    Ask("task", b, 2);
    EXPECT_EQ(deleted, std::vector<int>{2});
    EXPECT_EQ(digest.Cancel(u"task", 4), 1);  // both computations share one cancel state
    ASSERT_TRUE(Release(b));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(answers[0].caller, 1);
    EXPECT_EQ(answers[0].result.cancelled, 1);
    EXPECT_EQ(answers[0].result.reason, 4);

    Ask("task", c, 3);  // a new computation under the same key, not cancelled
    ASSERT_TRUE(Release(a));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return counting.completed == 2; }));
    ASSERT_TRUE(Release(c));
    ASSERT_TRUE(WaitForAllComputations());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].caller, 3);
    EXPECT_EQ(answers[1].result.code, 0);
    EXPECT_EQ(U(answers[1].result.digest), kEmptyDigest);
    EXPECT_EQ(deleted, (std::vector<int>{2, 1, 3}));
}

}  // namespace
