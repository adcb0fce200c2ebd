// Tenement invitations over the real older organisation protocol on the recording XMPP client and a
// scripted session: merging by state, paging, acknowledgements, the pull after a connection with the
// records pushed meanwhile, and the stored times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/Ctrl_Tene.h"
#include "Module/Service/Proto_/Proto_Org.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Keeps what the two signals deliver as plain text, so a test can compare a whole sequence at
// once. A received entry is the kind, a blank and the record id, as in "1 t1"; a processed entry
// is the bare id the signal carried.
struct TeneListener {
    Strings received, processed;
    void Received(int kind, const std::vector<TeneRecord>& batch) {
        for (const auto& r : batch) received.push_back(std::to_string(kind) + " " + U(r.Id));
    }
    void Processed(const std::vector<CString>& ids) {
        for (const auto& id : ids) processed.push_back(U(id));
    }
};

// An invitation event as the organisation service pushes it.
std::string TeneEvent(const std::string& name, const std::string& tenement, const std::string& admin,
                  const std::string& user = "") {
    return "<" + name + "><tenement id='" + tenement + "' name='N'/><admin jid='" + admin + "' name='A'/>" +
           (user.empty() ? "" : "<user jid='" + user + "'/>") + "</" + name + ">";
}

class Ctrl_TeneTest : public ::testing::Test {
protected:
    Ctrl_TeneTest() {
        // Registration comes before LoadAll, and GetModule after it. The casts further down hold
        // only because exactly these implementations are registered here for the three interfaces.
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IProto_Org, CProto_Org>();
        RegisterModuleOf<ICtrl_Tene, CCtrl_Tene>();
        ModuleRegistry::Instance().LoadAll();
        // The controller stores its time in the user configuration, so the path leads into the
        // temporary folder and tests can read and write kRecordKey in a file of their own.
        GetUserConfig()->SetPath(W(dir / "config.ini"));
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        session = static_cast<ScriptedUserSession*>(GetModule<ICtrl_UserSession>());
        tene = static_cast<CCtrl_Tene*>(GetModule<ICtrl_Tene>());
        tene->RecordsReceived.Connect(&listener, &TeneListener::Received);
        tene->RecordsProcessed.Connect(&listener, &TeneListener::Processed);
    }
    // The id becomes the MessageId of the record, and a stamp, when given, travels as a delay
    // element. The assertion returns only from this helper, so a failure here is recorded but the
    // calling test goes on.
    void Push(const std::string& event, const std::string& id = "m1", const std::string& stamp = "") {
        ASSERT_TRUE(viz->InjectMessage("<message from='xqorganization.kx.test' id='" + id + "'>" +
                                       (stamp.empty() ? "" : "<delay stamp='" + stamp + "'/>") +
                                       "<xqEvent xmlns='xq:viz:org'>" + event + "</xqEvent></message>"));
    }
    // Connects and answers the pull with `notifications`.
    void Connect(const std::string& notifications) {
        // Signing in must have sent the pull as its latest query, because the answer is addressed
        // to the id of that last one.
        session->SignIn();
        ASSERT_NE(viz->LastIq().text.find("<pullNotification>"), std::string::npos);
        viz->AnswerResult(viz->LastIq().id, "<pullNotification><notifications>" + notifications +
                                                "</notifications></pullNotification>");
    }
    // Wraps an event the way a pull delivers it: the message lies inside the notification's
    // content, beside a flag telling whether it was already processed.
    static std::string Pulled(const std::string& event, const std::string& id, bool processed) {
        return "<notification><isProcessed>" + std::string(processed ? "true" : "false") +
               "</isProcessed><content><message id='" + id + "'><xqEvent xmlns='xq:viz:org'>" + event +
               "</xqEvent></message></content></notification>";
    }
    // Writes each record as its id, a colon, the state and the processed flag, in stored order.
    // "t1:21" is thus record t1 in state 2, processed, and "t1:20" the same one still unprocessed.
    Strings Ids() {
        std::vector<const TeneRecord*> all;
        tene->GetRecords(0, 100, all);
        Strings ids;
        for (const auto* r : all) ids.push_back(U(r->Id) + ":" + std::to_string(r->State) + std::to_string(r->Processed));
        return ids;
    }
    // Cuts each raw XML row from "<processed" up to its closing tag. It expects every such row to
    // be an acknowledgement, since substr throws when the opening text is not found.
    std::vector<std::string> ProcessedSent() {
        std::vector<std::string> sent;
        for (const auto& row : viz->SentOfKind(RecordingVizClient::Kind::Xml)) {
            const auto at = row.text.find("<processed");
            sent.push_back(row.text.substr(at, row.text.find("</processed>") - at));
        }
        return sent;
    }

    SignedInUser user;
    TempDir dir;
    RecordingVizClient* viz = nullptr;
    ScriptedUserSession* session = nullptr;
    CCtrl_Tene* tene = nullptr;
    TeneListener listener;
};

TEST_F(Ctrl_TeneTest, PushedRecordsMergeByState) {
    Push(TeneEvent("invite", "t1", "adm@kx.test"), "m1");
    Push(TeneEvent("invite", "t2", "", "me@kx.test"), "m2");
    Push(TeneEvent("invite", "t1", "adm@kx.test"), "m3");  // the newer replaces, at the end
    Push(TeneEvent("cancelInvite", "t9", "adm@kx.test"), "m4");  // unknown: nothing
    Push(TeneEvent("cancelInvite", "t2", "", "me@kx.test"), "m5");
    EXPECT_EQ(Ids(), (Strings{"t2me@kx.test:61", "t1:21"}));
    EXPECT_EQ(U(tene->FindRecord(u"t1")->MessageId), "m3");
    EXPECT_EQ(U(tene->FindRecord(u"t2me@kx.test")->MessageId), "m5");
    // Record ids are compared with case.
    EXPECT_EQ(tene->FindRecord(u"T1"), nullptr);
    // The signal follows each push, not each change of the store: the cancellation for t9 is
    // reported although it left no record.
    EXPECT_EQ(listener.received, (Strings{"1 t1", "1 t2me@kx.test", "1 t1", "1 t9", "1 t2me@kx.test"}));
    EXPECT_EQ(tene->CountUnprocessed(), 0);  // pushed records arrive processed
    EXPECT_TRUE(ProcessedSent().empty());

    // Two records are stored, so a count beyond the end is cut to what is there, and a start at
    // the end, a negative start or a count of zero gives nothing.
    const struct {
        int start, count;
        std::size_t n;
    } pages[] = {{0, 1, 1}, {1, 10, 1}, {2, 1, 0}, {-1, 1, 0}, {0, 0, 0}};
    for (const auto& p : pages) {
        std::vector<const TeneRecord*> out;
        tene->GetRecords(p.start, p.count, out);
        EXPECT_EQ(out.size(), p.n) << p.start << "," << p.count;
    }
    tene->ClearRecords();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(Ctrl_TeneTest, APullMergesFirstThenWhatWasPushedMeanwhile) {
    // The stored time is where the next pull starts, so it must be set before signing in; the
    // query then carries it as startTime in the server's text form.
    GetUserConfig()->SetInt64(CCtrl_Tene::kRecordKey, TimeHelper::ToTimestamp(Poco::LocalDateTime(2030, 1, 2)));
    session->SignIn();
    EXPECT_TRUE(tene->IsSyncing());
    EXPECT_NE(viz->LastIq().text.find("<startTime>" + U(VizHelper::ServerTimeToString(Poco::LocalDateTime(2030, 1, 2)))),
              std::string::npos);
    Push(TeneEvent("invite", "t3", "adm@kx.test"), "m9");  // waits for the pull
    EXPECT_TRUE(Ids().empty());
    // Notifications are merged in the order of the answer. n1 and n2 add t1 and t2 in state 2,
    // unprocessed; n3 moves t2 to state 3 and marks it processed; only then does the waiting t3
    // follow.
    viz->AnswerResult(viz->LastIq().id,
                      "<pullNotification><notifications>" + Pulled(TeneEvent("invite", "t1", "a@kx.test"), "n1", false) +
                          Pulled(TeneEvent("invite", "t2", "b@kx.test"), "n2", false) +
                          Pulled(TeneEvent("doAcceptInvite", "t2", "b@kx.test"), "n3", false) +
                          "</notifications></pullNotification>");
    EXPECT_FALSE(tene->IsSyncing());
    EXPECT_EQ(Ids(), (Strings{"t1:20", "t2:31", "t3:21"}));
    // The accept made elsewhere is acknowledged for the server at once.
    EXPECT_EQ(ProcessedSent(), (Strings{"<processed  messageId='n3' ><messageId>n3</messageId>"}));
    // Here the signal carries the message id n3, whereas the marks made further down report record
    // ids such as t1.
    EXPECT_EQ(listener.processed, (Strings{"n3"}));
    EXPECT_EQ(tene->CountUnprocessed(), 1);

    // Forgets the acknowledgement of n3, so that the counts below cover only what the marking
    // calls send.
    viz->ClearSent();
    tene->MarkProcessed(u"nope");
    tene->MarkAllProcessed();
    tene->MarkAllProcessed();  // nothing left: nothing sent
    // Of the three records only t1 was unprocessed, and the server is told the id of its message,
    // n1, not the record id. The unknown "nope" sent nothing.
    EXPECT_EQ(ProcessedSent(), (Strings{"<processed  messageId='n1' ><messageId>n1</messageId>"}));
    EXPECT_EQ(tene->CountUnprocessed(), 0);
    tene->MarkProcessed(u"t3");  // acknowledged again even when processed
    EXPECT_EQ(ProcessedSent().size(), 2u);
    EXPECT_EQ(listener.processed, (Strings{"n3", "t1", "t3"}));

    // A processed push marks the records whose message it names.
    Push("<x/>", "ignored");
    // The message id zz belongs to no record, so the push must raise no signal.
    ASSERT_TRUE(viz->InjectMessage("<message from='xqmessage.kx.test'><xqEvent xmlns='" +
                                   U(VizDefine::kNsMessageState) + "'><processed messageId='zz'/></xqEvent></message>"));
    EXPECT_EQ(listener.processed.size(), 3u);  // no record matched
}

TEST_F(Ctrl_TeneTest, ADisconnectionKeepsPushedRecordsAndSavesTheTimes) {
    session->SignIn();
    Push(TeneEvent("invite", "t1", "adm@kx.test"), "m1", "2031-05-06T07:08:09.000Z");
    session->Drop();  // the pull fails with the connection; the pushed record is merged, not dropped
    EXPECT_EQ(Ids(), (Strings{"t1:21"}));
    // The time written at the disconnection is the stamp of the push, and it comes back unchanged
    // from the stored number.
    EXPECT_EQ(VizHelper::ServerTimeToString(TimeHelper::ToTime(GetUserConfig()->GetInt64(CCtrl_Tene::kRecordKey))),
              u"2031-05-06T07:08:09.000Z");

    // A tenement change after a connection stores the server time of that push at the next disconnection.
    Connect("");
    const std::int64_t before = TimeHelper::ToTimestamp(VizHelper::GetServerTime());
    Push("<updateTenement><tenement id='t1'/></updateTenement>");
    session->Drop();
    EXPECT_GE(GetUserConfig()->GetInt64(CCtrl_Tene::kRecordKey), before);
}

TEST_F(Ctrl_TeneTest, InvitationRequestsGoToTheProtocol) {
    tene->Invite(u"t1", {u"a@kx.test"});
    tene->CancelInvite(u"t1", u"a@kx.test");
    tene->AcceptInvite(u"t1", u"adm@kx.test");
    tene->RefuseInvite(u"t1", u"adm@kx.test");
    Strings names;
    for (const auto& row : viz->SentTable()) {
        // Takes the name of the first element inside xqExtension: it searches for the next "<"
        // behind that tag's own, then reads up to a ">", tab or blank, so "<invite ...>" gives
        // "invite".
        const auto at = row.text.find('<', row.text.find("<xqExtension") + 1);
        names.push_back(row.text.substr(at + 1, row.text.find_first_of(">\t ", at) - at - 1));
    }
    EXPECT_EQ(names, (Strings{"invite", "cancelInvite", "acceptInvite", "refuseInvite"}));
    // Sending a request stores no record by itself.
    EXPECT_TRUE(Ids().empty());
}

}  // namespace
