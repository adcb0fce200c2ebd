// The urgent notices' controller with the protocol module over the session controller and the recording
// XMPP client (SessionFixture): the load at login, pushes, confirmation and logout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Notice/NoticeCtrl.h"
#include "Module/Notice/NoticeProto.h"
#include "tests/Module/Notice/NoticeStanzas.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

using namespace noticetest;
using Strings = std::vector<std::string>;

// Runs the urgent notice controller and its protocol module in a signed-in session over a
// recording XMPP client, so a test plays the server by answering queries and injecting pushes. The
// controller's three signals are written as text into one list, while Stored() reads back what the
// controller holds, so a test can check separately what was kept and what was announced. A test
// signs in first, either stopping at the waiting login query or answering it with chosen items.
class NoticeCtrlTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<INoticeCtrl, NoticeCtrl>();
        RegisterModuleOf<INoticeProto, NoticeProto>();
    }
    void SetUp() override {
        // The base set-up has to come first: the lookup and the connections below need the modules
        // it brings up.
        SessionFixture::SetUp();
        notices = GetModule<INoticeCtrl>();
        notices->NoticesLoaded.Connect(this, &NoticeCtrlTest::OnLoaded);
        notices->NoticeArrived.Connect(this, &NoticeCtrlTest::OnArrived);
        notices->NoticeConfirmed.Connect(this, &NoticeCtrlTest::OnConfirmed);
    }
    // Signs in and runs the login tasks up to the waiting query.
    void SignInToTheQuery() {
        SignIn();
        AnswerLevelZero();
        // A fatal assertion leaves only this helper, not the test that called it, so the test's
        // own checks still run after a failure here.
        ASSERT_NE(Pending("getUrgentNotices"), 0);
    }
    // Answers the login query and then drops the "loaded" entry it caused, so that the list holds
    // only what the test does afterwards.
    void SignInWith(const std::string& items) {
        SignInToTheQuery();
        ASSERT_TRUE(AnswerResult("getUrgentNotices", Reply(items)));
        heard.clear();
    }
    // The stored notice's id, or "none".
    std::string Stored() {
        UrgentNotice out;
        // If the controller reported a notice without filling in the id, the result would read
        // "stale" instead of passing for a real one.
        out.NoticeId = u"stale";
        const bool found = notices->GetUrgentNotice(out);
        if (!found) {
            // When nothing is stored, the notice handed back must have no time either.
            EXPECT_FALSE(out.HasTime());
        }
        return found ? U(out.NoticeId) : "none";
    }
    void OnLoaded() { heard.push_back("loaded"); }
    void OnArrived(const UrgentNotice& n) { heard.push_back("arrived " + U(n.NoticeId)); }
    void OnConfirmed(const CString& id) { heard.push_back("confirmed " + U(id)); }

    INoticeCtrl* notices = nullptr;
    // The signals in the order they came: "loaded", or "arrived" or "confirmed" followed by the
    // id.
    Strings heard;
};

TEST_F(NoticeCtrlTest, TheLoginQueryKeepsOnlyTheNewestNoticeAndEndsTheTask) {
    SignInToTheQuery();
    // The tabs belong to the expected text: the match is on the exact characters of the request,
    // not on equivalent XML.
    EXPECT_NE(viz->LastIq().text.find(
                  std::string("<iq type='get' to='") + kService +
                  "'>\t\t\t\t\t\t<xqExtension xmlns='xq:x:notice'>\t\t\t\t\t\t\t<getUrgentNotices>\t\t<onlyUnProcessed>"
                  "true</onlyUnProcessed>\t\t<isASC>false</isASC>\t\t<startIndex>0</startIndex>\t\t<maxNumber>10000"
                  "</maxNumber>\t\t</getUrgentNotices>\t\t\t\t\t\t</xqExtension>"),
              std::string::npos)
        << viz->LastIq().text;
    EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
    EXPECT_EQ(viz->LastIq().sends, 3);
    // The times run 10:00, 12:00, 12:00, none, 11:00, so taking simply the first or the last item
    // would fail. The request asks for descending order, but the choice must not depend on the
    // service keeping to it.
    ASSERT_TRUE(AnswerResult("getUrgentNotices",
                             Reply(Item("ten", "2030-01-02T10:00:00.000Z") + Item("noon", "2030-01-02T12:00:00.000Z") +
                                   Item("also noon", "2030-01-02T12:00:00.000Z") + Item("untimed", "") +
                                   Item("eleven", "2030-01-02T11:00:00.000Z"))));
    EXPECT_EQ(Stored(), "noon") << "the newest; of two as new the first listed";
    EXPECT_EQ(heard, Strings{"loaded"});
    EXPECT_FALSE(controller->Queue().IsRunning()) << "the task ended, and with it the last level";
}

// One login and two reconnections: an error answer leaves both the store and the listeners alone,
// while a successful answer replaces the store even when it holds nothing that can be kept.
TEST_F(NoticeCtrlTest, AFailedQueryKeepsTheNoticeSaysNothingAndStillEndsTheTask) {
    SignInWith(Item("kept", "2030-01-02T10:00:00.000Z"));
    ReconnectAndAnswerLevelZero();
    const int query = Pending("getUrgentNotices");
    ASSERT_NE(query, 0) << "a reconnection asks again";
    ASSERT_TRUE(viz->AnswerError(query, "<error type='wait'><internal-server-error/></error>"));
    EXPECT_EQ(Stored(), "kept");
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(controller->Queue().IsRunning());

    // A list with only untimed notices empties the store.
    ReconnectAndAnswerLevelZero();
    ASSERT_TRUE(AnswerResult("getUrgentNotices", Reply(Item("untimed", ""))));
    EXPECT_EQ(Stored(), "none");
    // This entry comes from the second reconnection; the failed query before it added none.
    EXPECT_EQ(heard, Strings{"loaded"});
}

TEST_F(NoticeCtrlTest, OnlyNewerPushesFromTheMessageServiceReplaceTheNotice) {
    SignInWith(Item("noon", "2030-01-02T12:00:00.000Z"));
    // The rows share one controller and run in this order, so the accepted push has to stand last:
    // placed first, it would leave "one" stored and break the "noon" expected by the others. The
    // pushes with a wrong sender or namespace are dated 2031, newer than the stored notice, so
    // their time cannot be what gets them dropped.
    const struct {
        const char* name;
        std::string stanza;
        const char* stored;
    } cases[] = {
        {"older", Push(kService, Notice("urgentNotice", "ten", "2030-01-02T10:00:00.000Z")), "noon"},
        {"as old", Push(kService, Notice("urgentNotice", "noon again", "2030-01-02T12:00:00.000Z")), "noon"},
        {"from a contact", Push("bob@kx.test", Notice("urgentNotice", "forged", "2031-01-01T00:00:00.000Z")), "noon"},
        {"from another domain", Push("xqmessage.other.test", Notice("urgentNotice", "x", "2031-01-01T00:00:00.000Z")),
         "noon"},
        {"in another namespace",
         Push(kService, Notice("urgentNotice", "y", "2031-01-01T00:00:00.000Z"),
              "http://www.kestrix.net/viz/xqmessage"),
         "noon"},
        {"newer", Push(kService, Notice("urgentNotice", "one", "2030-01-02T13:00:00.000Z")), "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(viz->InjectMessage(c.stanza));
        EXPECT_EQ(Stored(), c.stored);
    }
    // Six pushes, one entry: a push that is not kept is not announced either.
    EXPECT_EQ(heard, Strings{"arrived one"});
}

TEST_F(NoticeCtrlTest, ConfirmationRemovesTheNoticeAndTheLogoutForgetsIt) {
    SignInWith(Item("noon", "2030-01-02T12:00:00.000Z"));

    // Confirming asks the server, the id escaped; the notice stays until the service says so.
    Completions<int> checked;
    notices->CheckUrgentNotice(u"noon'<&>", checked.Fn(), checked.New());
    EXPECT_NE(viz->LastIq().text.find("<checkUrgentNotice><noticeId>noon&apos;&lt;&amp;&gt;</noticeId>"
                                      "</checkUrgentNotice>"),
              std::string::npos)
        << viz->LastIq().text;
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, ""));
    EXPECT_EQ(checked.replies, std::vector<int>{0});
    // The object made by New() must be deleted exactly once whatever the outcome, here after a
    // result and below after a timeout.
    EXPECT_EQ(checked.deleted, 1);
    EXPECT_EQ(Stored(), "noon");

    const std::string confirmed = "<urgentNoticeConfirmed><noticeId>noon</noticeId></urgentNoticeConfirmed>";
    ASSERT_TRUE(viz->InjectMessage(Push("bob@kx.test", confirmed)));
    EXPECT_EQ(Stored(), "noon") << "a contact cannot confirm it";
    ASSERT_TRUE(viz->InjectMessage(Push(kService, confirmed)));
    EXPECT_EQ(Stored(), "none");
    ASSERT_TRUE(viz->InjectMessage(
        Push(kService, "<urgentNoticeConfirmed><noticeId>unknown</noticeId></urgentNoticeConfirmed>")));
    EXPECT_EQ(heard, (Strings{"confirmed noon", "confirmed unknown"})) << "announced whether stored or not";

    // This notice is older than the one just confirmed, so the time of a removed notice does not
    // count against later pushes.
    ASSERT_TRUE(viz->InjectMessage(Push(kService, Notice("urgentNotice", "late", "2030-01-01T00:00:00.000Z"))));
    EXPECT_EQ(Stored(), "late") << "with nothing stored any notice is kept";
    // Removal goes by id: naming another notice leaves the stored one in place.
    notices->RemoveUrgentNotice(u"other");
    EXPECT_EQ(Stored(), "late");
    session->Logout(0, 0);
    viz->Disconnect(0);
    EXPECT_EQ(Stored(), "none");

    // A failed confirmation is only the caller's news.
    Completions<int> failed;
    notices->CheckUrgentNotice(u"late", failed.Fn(), failed.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    // The timeout reaches the caller as -1, the code that ReadCheck also gives for a result that
    // timed out.
    EXPECT_EQ(failed.replies, std::vector<int>{-1});
    EXPECT_EQ(failed.deleted, 1);
}

}  // namespace
