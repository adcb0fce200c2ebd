// The service-layer download token: one request at a time for 20 s, the tasks that waited for a token,
// and every caller answered.
#include "Module/FileTransfer/TransferAuth.h"

#include <gtest/gtest.h>

#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/testing/RecordingVizClient.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

constexpr const char* kAuthTokenReply = "<applyDownloadToken><token>t-9</token></applyDownloadToken>";

// Time comes from a manual clock, so the 20 second window is tested without waiting. The
// listener's calls and the callers' completions are recorded separately, because a failed request
// answers the callers but does not reach the listener.
class TransferAuthTest : public ::testing::Test {
protected:
    TransferAuthTest() {
        // The modules must be registered and loaded before GetModule can hand them to the class
        // under test.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        auth.Init(GetModule<IProto_FileTransfer>(), TransferAuth::Listener(this, &TransferAuthTest::OnToken));
    }
    void OnToken(const CString& token, const std::vector<CString>& ids) {
        // Gives the token, a colon and the waiting ids, for example t-9: a b.
        std::string text = U(token) + ":";
        for (const CString& id : ids) text += " " + U(id);
        tokens.push_back(text);
    }
    std::size_t Iqs() const { return viz->SentOfKind(RecordingVizClient::Kind::Iq).size(); }

    SignedInUser user;
    win32::ManualTickSource clock;
    RecordingVizClient* viz = nullptr;
    TransferAuth auth;
    std::vector<std::string> tokens;
    Completions<int> got;
};

TEST_F(TransferAuthTest, RefusedTokensWithin20SecondsShareOneRequest) {
    auth.ResetToken(u"a");
    // Exactly 20000 ms still belongs to the window; the next test uses 20001 to step outside it.
    clock.Advance(20000);
    auth.ResetToken(u"b");
    auth.GetDownloadToken(false, got.Fn(), got.New(1));  // joins
    ASSERT_EQ(Iqs(), 1u);
    viz->AnswerResult(viz->LastIq().id, kAuthTokenReply);
    EXPECT_EQ(tokens, (std::vector<std::string>{"t-9: a b"}));
    EXPECT_EQ(U(auth.Token()), "t-9");
    EXPECT_EQ(got.replies, (std::vector<int>{0}));
    EXPECT_EQ(got.deleted, 1);

    // true asks for a new token although t-9 is held. When that request times out the caller gets
    // -1, and the old token is kept.
    auth.GetDownloadToken(true, got.Fn(), got.New(2));
    EXPECT_EQ(Iqs(), 2u) << "forced";
    viz->TimeOut(viz->LastIq().id);
    EXPECT_EQ(got.replies.back(), -1);
    EXPECT_EQ(tokens.size(), 1u) << "no token, no listener call";
    EXPECT_EQ(U(auth.Token()), "t-9");
}

TEST_F(TransferAuthTest, AnUnansweredRequestIsRepeatedAfter20Seconds) {
    auth.GetDownloadToken(false, got.Fn(), got.New(1));
    // Kept because LastIq moves on to the repeated request, and the first one is answered late.
    const int first = viz->LastIq().id;
    clock.Advance(20001);
    auth.ResetToken(u"c");
    ASSERT_EQ(Iqs(), 2u);
    EXPECT_TRUE(auth.Token().IsEmpty());
    viz->AnswerResult(viz->LastIq().id, kAuthTokenReply);
    EXPECT_EQ(tokens, (std::vector<std::string>{"t-9: c"}));
    // The late answer to the first request must not answer the caller again: one reply and one
    // deletion after both.
    viz->AnswerResult(first, kAuthTokenReply);
    EXPECT_EQ(got.replies, (std::vector<int>{0}));
    EXPECT_EQ(got.deleted, 1);
}

}  // namespace
