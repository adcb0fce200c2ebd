// The token cache over the file protocol and the recording XMPP client: one request for any number of
// callers, the token kept until it is refused or the connection goes.
#include "Module/File/Component/DownloadTokenCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/File/FileProto.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

constexpr const char* kTokenReply = "<applyDownloadToken><token>t-1</token></applyDownloadToken>";

// Notes each answer as "user:code token", with -1 for the user when no context comes back, so one
// string comparison checks who was answered, in what order and with what.
struct TokenCaller {
    std::vector<std::string> answers;
    void On(AsyContext* context, const FileTokenResult* r) {
        answers.push_back(std::to_string(context ? context->m_user : -1) + ":" + std::to_string(r->code) + " " + U(r->token));
    }
};

class DownloadTokenCacheTest : public ::testing::Test {
protected:
    // The order matters: both modules are registered before LoadAll, and the client is looked up
    // only afterwards. The downcast holds because RecordingVizClient is what was registered for
    // IVizClient.
    DownloadTokenCacheTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileProto, FileProto>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        cache = std::make_unique<DownloadTokenCache>(GetModule<IFileProto>(), viz);
    }
    // Members are destroyed in reverse order, which would take caller away before the cache.
    // Resetting here lets the cache drop its waiters while caller and the client still exist.
    ~DownloadTokenCacheTest() override { cache.reset(); }

    // The number travels as the context's user pointer and comes back as m_user, so Get(2) is
    // answered as "2:...". The new context is handed over to the cache.
    void Get(int user) { cache->Get(DownloadTokenCache::Callback(&caller, &TokenCaller::On), new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(user)))); }
    std::size_t Iqs() const { return viz->SentOfKind(RecordingVizClient::Kind::Iq).size(); }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    std::unique_ptr<DownloadTokenCache> cache;
    TokenCaller caller;
};

TEST_F(DownloadTokenCacheTest, ConcurrentCallersShareOneRequestAndLaterOnesGetTheTokenAtOnce) {
    Get(1);
    Get(2);
    Get(3);
    EXPECT_EQ(Iqs(), 1u);
    EXPECT_TRUE(cache->InFlight());
    EXPECT_TRUE(caller.answers.empty());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, kTokenReply));
    // One reply serves all three waiters, in the order they asked.
    EXPECT_EQ(caller.answers, (std::vector<std::string>{"1:0 t-1", "2:0 t-1", "3:0 t-1"}));

    Get(4);
    EXPECT_EQ(caller.answers.back(), "4:0 t-1");
    EXPECT_EQ(Iqs(), 1u) << "the cached token needs no request";
}

TEST_F(DownloadTokenCacheTest, RefusedTokenOrLostConnectionMakesTheNextCallerAskAgain) {
    Get(1);
    viz->AnswerResult(viz->LastIq().id, kTokenReply);
    cache->Clear();  // the service answered 401
    Get(2);
    EXPECT_EQ(Iqs(), 2u);
    viz->AnswerResult(viz->LastIq().id, "<applyDownloadToken><token>t-2</token></applyDownloadToken>");
    EXPECT_EQ(caller.answers.back(), "2:0 t-2");

    // The token t-2 is held at this point, so the empty token and the third request both come from
    // the disconnect.
    viz->Disconnect(1);
    EXPECT_TRUE(cache->Token().IsEmpty());
    Get(3);
    EXPECT_EQ(Iqs(), 3u);
}

TEST_F(DownloadTokenCacheTest, FailureReachesEveryWaiterAndTheNextCallAsksAgain) {
    Get(1);
    Get(2);
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'><item-not-found/></error>");
    EXPECT_EQ(caller.answers, (std::vector<std::string>{"1:-1 ", "2:-1 "}));
    EXPECT_FALSE(cache->InFlight());

    // a reply without a token is no token either
    Get(3);
    viz->AnswerResult(viz->LastIq().id, "<applyDownloadToken/>");
    // The reply itself succeeded, yet the caller sees the same -1 and empty token as after an
    // error, and nothing is cached: Get(4) sends the third request.
    EXPECT_EQ(caller.answers.back(), "3:-1 ");
    Get(4);
    EXPECT_EQ(Iqs(), 3u);
}

TEST_F(DownloadTokenCacheTest, ACacheThatGoesWhileAskingDropsItsCallersAndIgnoresTheAnswer) {
    // Counts deletions, to show that a waiting context is freed exactly once although it is never
    // answered.
    struct Counted : AsyContext {
        explicit Counted(int* n) : n(n) {}
        ~Counted() override { ++*n; }
        int* n;
    };
    int deleted = 0;
    cache->Get(DownloadTokenCache::Callback(&caller, &TokenCaller::On), new Counted(&deleted));
    // The id is kept because the reply is sent after the cache has gone. The client still finds
    // the request and returns true, but the callback must not run.
    const int id = viz->LastIq().id;
    cache.reset();
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(viz->AnswerResult(id, kTokenReply));
    EXPECT_TRUE(caller.answers.empty());
}

}  // namespace
