// The asynchronous POST over the scripted transport and the manual dispatcher.
#include <gtest/gtest.h>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "tests/support/Text.h"

namespace {

// Post hands out a pointer to this object and one to its deleted counter, so a Receiver has to
// outlive each callback and context it started. The -1 starting values differ from any real count
// and mean that Done has not run yet.
struct Receiver {
    struct Ctx : AsyContext {
        explicit Ctx(int* deleted) : deleted(deleted) {}
        ~Ctx() override { ++*deleted; }
        int* deleted;
    };
    int calls = 0, deleted = 0, deletedWhenCalled = -1, threadWhenCalled = -1;
    HttpHelper::SendHttpResult last;
    ITrdDispatch* dispatcher = nullptr;
    // Copies the counter and the result while the call is still running. A deletedWhenCalled of 0
    // therefore proves that the context was alive at that moment, which the final value of deleted
    // could not show.
    void Done(AsyContext*, HttpHelper::SendHttpResult* r) {
        ++calls;
        deletedWhenCalled = deleted;
        threadWhenCalled = dispatcher->GetCurrentTrdId();
        last.code = r->code;
        last.url = r->url;
        last.body = r->body;
    }
    void Post(const std::string& url) {
        HttpHelper::AsyncSendPost(W(url), u"b\u00e9", 500, HttpHelper::SendHttpCallback(this, &Receiver::Done),
                                  new Ctx(&deleted));
    }
};

class HttpHelperSteppedTest : public ::testing::Test {
protected:
    // The dispatcher is fetched after LoadAll and given to the receiver before the first post,
    // because Done dereferences it to learn the current thread.
    void SetUp() override {
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        ModuleRegistry::Instance().LoadAll();
        dispatcher = ModuleSingleton<ManualDispatcher>::s_instance;
        receiver.dispatcher = dispatcher;
    }
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }

    ScriptedHttp http;
    ManualDispatcher* dispatcher = nullptr;
    Receiver receiver;
};

TEST_F(HttpHelperSteppedTest, AsyncPostRunsOnATemporaryThreadAndAnswersOnThreadTwo) {
    http.Script("http://files.kx.test/up", {200, "stored"});
    receiver.Post("http://files.kx.test/up");
    // Each RunAll drains one logical thread, so the post is seen in two steps: the request runs
    // first, with calls still 0, and the answer then waits as one task for the UI thread.
    EXPECT_EQ(dispatcher->RunAll(LogicalThread::Temporary), 1);
    EXPECT_EQ(receiver.calls, 0);
    EXPECT_EQ(dispatcher->RunAll(LogicalThread::UI), 1);
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.threadWhenCalled, LogicalThread::UI);
    EXPECT_EQ(receiver.deletedWhenCalled, 0) << "the context lives until its callback has returned";
    EXPECT_EQ(receiver.deleted, 1);
    EXPECT_EQ(receiver.last.code, 0);
    EXPECT_EQ(U(receiver.last.body), "stored");
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_EQ(http.Requests()[0].body, "b\xC3\xA9");
    EXPECT_EQ(http.Requests()[0].timeoutMs, 500);
    EXPECT_FALSE(http.Requests()[0].tls);

    receiver.Post("http://files.kx.test/missing");  // not scripted: unreachable
    dispatcher->RunUntilIdle();
    EXPECT_EQ(receiver.calls, 2);
    EXPECT_EQ(receiver.last.code, -1);
    EXPECT_EQ(U(receiver.last.url), "http://files.kx.test/missing");
}

TEST_F(HttpHelperSteppedTest, RefusedAsyncPostAnswersOnceAtOnceWithAFailure) {
    // With the temporary thread refused, the callback has to come from inside Post itself. No
    // dispatcher step runs before the checks, and the later RunUntilIdle finds 0 tasks.
    dispatcher->Refuse(LogicalThread::Temporary);
    receiver.Post("http://files.kx.test/up");
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.last.code, -1);
    EXPECT_EQ(U(receiver.last.url), "http://files.kx.test/up");
    EXPECT_EQ(receiver.deleted, 1);
    EXPECT_EQ(dispatcher->RunUntilIdle(), 0);
    EXPECT_TRUE(http.Requests().empty());
}

}  // namespace
