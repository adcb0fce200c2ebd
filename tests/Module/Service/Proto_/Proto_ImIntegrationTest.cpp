// The message protocol module end to end against the test company server: alice signs in through the
// session controller, the real bridge over the library, the real dispatcher and timers; bob is a second
// session of the XMPP library layer alone. prosody routes the chat messages and hands the message
// service (our component) a copy of each, which it acknowledges, keeps in its archive and answers
// queries about.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

using kxtest::MessageService;
using kxtest::TestServer;
using parvimtest::Event;
// Upper limit in milliseconds for the run loop waits and for the wait on the service's
// acknowledgement. It is generous because a full sign-in against a real server has to fit into it.
constexpr DWORD kWaitMs = 20000;
// The handle bob's session is opened with; the same number is used to send through it and to pick
// out its recorded events.
constexpr int kBob = 5;

// Collects what the module's signals deliver, one list per signal. Most signals pass a pointer, so
// the slots copy the object behind it instead of keeping the pointer. Signals that carry a batch
// are stored batch by batch, which lets the tests count pushes separately from the entries inside
// them.
struct Listener {
    std::vector<ImMsg> received;
    std::vector<ImEvent> synced;
    std::vector<RecallPush> recalls;
    std::vector<std::vector<ArchiveRef>> deletions;
    std::vector<std::vector<CString>> readIds;
    std::vector<std::vector<MarkReadItem>> readStates;
    void Received(const ImMsg* m) { received.push_back(*m); }
    void Synced(const ImEvent* e) { synced.push_back(*e); }
    void Recalled(const RecallPush* r) { recalls.push_back(*r); }
    void Deleted(const std::vector<ArchiveRef>* refs) { deletions.push_back(*refs); }
    // The signal's second list is accepted to match its signature but not recorded.
    void ReadState(const std::vector<CString>& ids, const std::vector<CString>&) { readIds.push_back(ids); }
    void MarkRead(const std::vector<MarkReadItem>* items) { readStates.push_back(*items); }
};

class Proto_ImIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // alice: the client
        std::string error;
        // The server comes first because its HTTPS and XMPP ports are needed for both sign-ins
        // below. A failed ASSERT in SetUp also skips the test body, so the tests can rely on both
        // users being connected.
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IProto_Im, CProto_Im>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        proto = ModuleSingleton<CProto_Im>::s_instance;
        // The signals are connected after the modules exist and before Login, so neither the login
        // nor an early push can be missed.
        session->LoginSignal.Connect(this, &Proto_ImIntegrationTest::OnLogin);
        proto->ImReceived.Connect(&listener, &Listener::Received);
        proto->ImSynced.Connect(&listener, &Listener::Synced);
        proto->ImsCanceled.Connect(&listener, &Listener::Recalled);
        proto->ImsDeleted.Connect(&listener, &Listener::Deleted);
        proto->ReadStatePushed.Connect(&listener, &Listener::ReadState);
        proto->MarkReadPushed.Connect(&listener, &Listener::MarkRead);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        session->Login(u"alice", u"alice-secret");
        // The sign-in finishes through the message loop of this thread, so the wait has to keep
        // that loop running; a plain blocking wait would hold up the very work it waits for.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return logins > 0; }, kWaitMs));
        // The full JID, with the resource, is known only after the sign-in. The tests use it to
        // address this one device of alice.
        alice = U(GetUserFolders().fullJid);

        // bob: a session of the library alone, available so that messages to his bare JID reach him
        bobLib = parvim::CreateGlooxParvim();
        // The recorder listens before Login, so that the Connected event waited for below cannot
        // slip past. The return value 1 covers only the call itself; the event shows that the
        // session is up.
        bob.Listen(*bobLib, kBob);
        ASSERT_EQ(bobLib->Login(kBob, "bob@localhost/kx", "localhost", "bob-secret", server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(bob.WaitFor(kBob, Event::Connected));
        ASSERT_EQ(bobLib->SendPresence(kBob, "<presence/>"), 1);
        ASSERT_TRUE(bob.WaitFor(kBob, Event::Presence));  // the server has his presence: it echoed it
    }
    void TearDown() override {
        // Lets the controller's queue finish before the fixture is taken apart. The pointer is
        // checked because SetUp can stop before the modules are loaded. Bob's library is then
        // released while his recorder still exists.
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
        bobLib.reset();
    }

    // Builds a one-to-one message with a fresh id on each call, which is how the tests find it
    // again at bob, in the archive and in the acknowledgements. The sender is kept in two parts,
    // bare JID and resource, and SessionId is the partner's bare JID. CItems holds the content and
    // SItems the font.
    ImMsg ToBob(const CString& text) {
        ImMsg msg;
        msg.Id = Utility::NewGuidString();
        msg.From = u"alice@localhost";
        msg.FromRs = u"kx";
        msg.To = u"bob@localhost";
        msg.SessionId = u"bob@localhost";
        msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, text}}};
        msg.SItems = {ImItem{{ImField::kType, ImType::kFont}, {ImField::kFontSize, u"10pt"}}};
        return msg;
    }
    // Sends and waits for the completion.
    ImSendResult Send(const ImMsg& msg) {
        Completions<ImSendResult> got;
        EXPECT_TRUE(proto->SendIm(msg, got.Fn(), got.New()));
        // The completion arrives through the message loop. The deletion count then checks that the
        // context was released exactly once.
        EXPECT_TRUE(win32::RunLoopUntil([&] { return !got.replies.empty(); }, kWaitMs));
        EXPECT_EQ(got.deleted, 1);
        // After a timeout the failure is already recorded, and a default result lets the caller go
        // on without reading an empty list.
        return got.replies.empty() ? ImSendResult() : got.Last();
    }
    // The stanza bob received with that id, read as a chat message.
    bool BobGot(const CString& id, ImMsg& msg) {
        Event e;
        // Matches on the text of the stanza, so it depends on the id attribute being written with
        // single quotes. Stanzas with other ids are passed over, and the order of arrival does not
        // matter.
        if (!bob.WaitFor([&](const Event& ev) {
                return ev.handle == kBob && ev.kind == Event::Message && ev.b.find("id='" + U(id) + "'") != std::string::npos;
            }, &e))
            return false;
        TiXmlDocument doc;
        StanzaHead head;
        // The returned element belongs to doc, which is why both live in this function until
        // parsing is done. The stanza is then read by the parser of alice's own module.
        TiXmlElement* stanza = VizHelper::ReadStanza(doc, e.b, head);
        return stanza && proto->ParseChatMessage(stanza, head, msg);
    }
    // Runs one request of any kind and waits for its reply. Result cannot be deduced from the
    // arguments, so callers name it, as in Ask<int>; the callable receives the completion function
    // and its context and passes them on.
    template <class Result, class Call>
    Result Ask(Call call) {
        Completions<Result> got;
        call(got.Fn(), got.New());
        EXPECT_TRUE(win32::RunLoopUntil([&] { return !got.replies.empty(); }, kWaitMs));
        // For Ask<int> the default value is 0, the same as a successful code, so a timeout shows
        // in the EXPECT_TRUE above and not in the returned value.
        return got.replies.empty() ? Result() : got.Last();
    }
    void OnLogin() { ++logins; }

    AppEnvironment env;
    TestServer* server = nullptr;
    parvimtest::Recorder bob;  // outlives bob's library, whose session reports its end to it
    std::unique_ptr<parvim::IParvim> bobLib;
    ICtrl_UserSession* session = nullptr;
    CProto_Im* proto = nullptr;
    Listener listener;
    int logins = 0;
    std::string alice;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(Proto_ImIntegrationTest, AliceSendsBobAMessageBothSeeItAndTheServicesReceiptCompletesIt) {
    // The ampersand, the angle bracket and the two Chinese characters have to survive escaping and
    // encoding on the way to bob and back into text.
    const ImMsg msg = ToBob(u"Hello Bob & co <3 \u4f60\u597d");
    // Timespan(2, 0) is two seconds. The stamp comes from the server's side, so it is accepted
    // from two seconds before the send to two seconds after the reply.
    const Poco::LocalDateTime before = Poco::LocalDateTime() - Poco::Timespan(2, 0);
    const ImSendResult r = Send(msg);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Msg.Id, msg.Id);
    EXPECT_EQ(r.UnreadCount, 1);
    EXPECT_GE(r.Time, before);  // the service's stamp: the test server's clock, to the millisecond
    EXPECT_LE(r.Time, Poco::LocalDateTime() + Poco::Timespan(2, 0));
    // Comparing the whole list shows that the service saw this message once and nothing else.
    EXPECT_EQ(server->Messages().Acknowledged(), std::vector<std::string>{U(msg.Id)});

    ImMsg atBob;
    ASSERT_TRUE(BobGot(msg.Id, atBob));
    EXPECT_EQ(atBob.GetSummaryText(), msg.GetSummaryText());
    EXPECT_EQ(U(atBob.From + u"/" + atBob.FromRs), "alice@localhost/kx");

    // bob answers; alice's module takes it through its parser chain
    ASSERT_EQ(bobLib->SendXml(kBob, ("<message type='chat' id='b-1' to='" + alice + "'><body>Hi Alice</body></message>").c_str()), 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.received.empty(); }, kWaitMs));
    EXPECT_EQ(U(listener.received[0].Id), "b-1");
    EXPECT_EQ(U(listener.received[0].SessionId), "bob@localhost");
    EXPECT_EQ(U(listener.received[0].GetSummaryText()), "Hi Alice");

    // a receipt without a stamp: the arrival on the server's clock
    server->Messages().SetReceipts(MessageService::Receipts::WithoutStamp);
    server->Messages().SetUnread(-1);
    // With no stamp in the receipt, the result must lie between two readings of GetServerTime, one
    // before the send and one after the reply. Both bounds come from the clock the module itself
    // uses, so no tolerance is needed.
    const Poco::LocalDateTime sent = VizHelper::GetServerTime();
    const ImSendResult unstamped = Send(ToBob(u"again"));
    EXPECT_EQ(unstamped.Code, 0);
    EXPECT_EQ(unstamped.UnreadCount, -1);
    EXPECT_GE(unstamped.Time, sent);
    EXPECT_LE(unstamped.Time, VizHelper::GetServerTime());
}

TEST_F(Proto_ImIntegrationTest, AControlCharacterInATextNeitherEndsTheSessionNorLosesTheNextMessage) {
    // Pasted text can carry characters that XML does not allow; prosody ends a stream that holds one.
    const ImMsg pasted = ToBob(u"pasted\u0001 text\u001b[0m\u000b!");
    const ImMsg next = ToBob(u"next");
    EXPECT_EQ(Send(pasted).Code, 0);
    // The second message goes out over the same session, so its completion shows that the first
    // one did not end the stream.
    EXPECT_EQ(Send(next).Code, 0);
    for (const auto& [msg, text] : {std::make_pair(pasted, "pasted text[0m!"), std::make_pair(next, "next")}) {
        ImMsg atBob;
        ASSERT_TRUE(BobGot(msg.Id, atBob)) << text;
        ASSERT_EQ(atBob.CItems.size(), 1u);
        EXPECT_EQ(U(atBob.CItems[0].GetText()), text);
    }
    EXPECT_NE(session->IsConnected(), 0);
    // Both ids appear once and in sending order, so neither message was lost or sent twice.
    EXPECT_EQ(server->Messages().Acknowledged(), (std::vector<std::string>{U(pasted.Id), U(next.Id)}));
}

// A receipt for a whole conversation names the session and the last message read, not a list of
// ids. The code 0 shows that the request completed, and the server's list shows that exactly one
// receipt reached it.
TEST_F(Proto_ImIntegrationTest, ReadReceiptsCompleteByTheServicesReceipt) {
    ReadReceiptRequest request;
    request.Kind = ReadReceiptRequest::kByConversation;
    request.SessionId = u"bob@localhost";
    request.LastMsgId = u"b-1";
    const int code = Ask<int>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->SendProcessed(request, fn, c); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(server->Messages().ReadReceipts().size(), 1u);
}

TEST_F(Proto_ImIntegrationTest, AnArchivePageRoundTripsAndARecallShowsInIt) {
    const ImMsg msg = ToBob(u"for the archive");
    ASSERT_EQ(Send(msg).Code, 0);

    // Newest first, two a page: what alice just sent and the fixtures' archives with bob.
    ArchiveQuery query;
    // The range runs from the epoch to the present on the server's clock, so it takes in the
    // fixtures as well as the message just sent.
    query.StartTime = TimeHelper::kEpoch;
    query.EndTime = VizHelper::GetServerTime();
    query.With = u"bob@localhost";
    query.MaxNumber = 2;
    std::vector<ImEvent> events;
    // Starts at 0 and then at 2. Each page holds two events, while Count stays 4 because it gives
    // the size of the whole result and not of the page. Appended in turn, the pages make one list
    // from newest to oldest.
    for (int start = 0; start < 4; start += 2) {
        query.StartIndex = start;
        const auto page = Ask<ArchiveQueryResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->QueryArchive(query, fn, c); });
        ASSERT_EQ(page.Code, 0);
        EXPECT_EQ(page.Count, 4);
        ASSERT_EQ(page.Events.size(), 2u);
        events.insert(events.end(), page.Events.begin(), page.Events.end());
    }
    EXPECT_EQ(events[0].Msg.Id, msg.Id);
    EXPECT_EQ(U(events[0].Msg.GetSummaryText()), "for the archive");
    EXPECT_EQ(U(events[0].Msg.SessionId), "bob@localhost");
    EXPECT_EQ(events[0].FromArchive, 1);
    EXPECT_EQ(U(events[1].Msg.Id), "kx-archive-0003");
    // This fixture is already recalled in the archive, which must show both in the flag and in the
    // message type.
    EXPECT_EQ(events[1].IsCanceled, 1);
    EXPECT_EQ(events[1].Msg.MsgType, ImMsg::kMsgRecalled);
    EXPECT_EQ(U(events[2].Msg.Id), "kx-archive-0002");
    ASSERT_EQ(events[2].Msg.CItems.size(), 1u);
    EXPECT_EQ(U(events[2].Msg.CItems[0].GetType() + u" " + events[2].Msg.CItems[0].GetField(ImField::kName)), "File report.pdf");
    EXPECT_EQ(events[2].Handled, 0);
    EXPECT_EQ(events[2].UnreadCount, 1);
    EXPECT_EQ(U(events[3].Msg.GetSummaryText()), "From the archive: hello");

    // All conversations, two a page, by the key each page gives for the next.
    server->Messages().SetPageSize(2);
    RecentArchiveQuery recent;
    std::vector<std::string> ids;
    // Five messages at two a page take three rounds, and an empty key ends the loop. The limit of
    // five rounds keeps a key that never runs out from looping without end.
    for (int pages = 0; pages < 5; ++pages) {
        const auto page = Ask<RecentArchiveResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->QueryRecentArchive(recent, fn, c); });
        ASSERT_EQ(page.Code, 0);
        for (const auto& e : page.Events) ids.push_back(U(e.Msg.Id));
        if (page.QueryContext.IsEmpty()) break;
        recent.QueryContext = page.QueryContext;
    }
    // This query returns the oldest message first, unlike the one above, and reaches beyond bob:
    // five ids against the four counted in his conversation.
    EXPECT_EQ(ids, (std::vector<std::string>{"kx-archive-0001", "kx-archive-0002", "kx-archive-0003",
                                             "kx-archive-0004", U(msg.Id)}));

    // A recall: the service says yes, and the archive shows it; then it refuses with its reason.
    const ArchiveRef ref{u"bob@localhost", msg.Id, ArchiveRef::kMessage, 1};
    const auto recalled = Ask<RecallResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->CancelArchive(ref, fn, c); });
    EXPECT_EQ(recalled.Code, 0);
    EXPECT_EQ(recalled.Ok, 1);
    // this device is told of its own recall too, in bob's conversation
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.recalls.empty(); }, kWaitMs));
    ASSERT_EQ(listener.recalls[0].Refs.size(), 1u);
    EXPECT_EQ(listener.recalls[0].Refs[0].MsgId, msg.Id);
    EXPECT_EQ(U(listener.recalls[0].Refs[0].SessionId), "bob@localhost");
    ArchivesByIdQuery byId;
    // The content is asked for explicitly; otherwise the empty CItems checked below would not show
    // that the recall removed it.
    byId.IncludeContent = true;
    byId.Ids = {msg.Id};
    const auto again = Ask<ArchivesByIdResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->QueryArchivesById(byId, fn, c); });
    ASSERT_EQ(again.Events.size(), 1u);
    EXPECT_EQ(again.Events[0].IsCanceled, 1);
    EXPECT_TRUE(again.Events[0].Msg.CItems.empty());
    server->Messages().RefuseRecalls("too late to recall");
    // A refusal is not a failed request: Code stays 0 because the service answered, Ok is 0, and
    // the reason is in ErrorText. Callers have to look at both values.
    const auto refused = Ask<RecallResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->CancelArchive(ref, fn, c); });
    EXPECT_EQ(refused.Code, 0);
    EXPECT_EQ(refused.Ok, 0);
    EXPECT_EQ(U(refused.ErrorText), "too late to recall");

    // A deletion: the service marks it and tells this device of it.
    proto->DelArchive({ref});
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.deletions.empty(); }, kWaitMs));
    ASSERT_EQ(listener.deletions[0].size(), 1u);
    EXPECT_EQ(listener.deletions[0][0].MsgId, msg.Id);
    EXPECT_EQ(U(listener.deletions[0][0].SessionId), "bob@localhost");
    EXPECT_TRUE(server->Messages().Deleted(U(msg.Id)));
    // a room's message: taken out of her conversation, the room's history untouched
    proto->DelArchive({ArchiveRef{u"room0001@xqconference.localhost", u"room-msg-1", ArchiveRef::kMessage, 1}});
    // Waits for the second batch, since the first deletion is still in the list.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return listener.deletions.size() == 2; }, kWaitMs));
    EXPECT_EQ(U(listener.deletions[1][0].SessionId), "room0001@xqconference.localhost");

    // The link card of the utilities service.
    const auto card = Ask<UrlInfoResult>([&](IProto_Im::ReplyFn fn, AsyContext* c) { proto->GetUrlInfo(u"https://kx.test/a?b=1&c=2", fn, c); });
    EXPECT_EQ(card.Code, 0);
    EXPECT_EQ(U(card.Url), "https://kx.test/a?b=1&c=2");
    EXPECT_FALSE(card.Title.IsEmpty());
}

TEST_F(Proto_ImIntegrationTest, TheServicesPushesReachTheirSignals) {
    MessageService& service = server->Messages();
    // A copy of what alice sent from another device. It arrives through ImSynced, and its session
    // is the recipient bob, because alice herself is the sender.
    ASSERT_TRUE(service.PushSynchronize(alice, "<message type='chat' id='p-1' from='alice@localhost/KX_Mobile' "
                                               "to='bob@localhost'><body>from the phone</body></message>"));
    // Bob is the operator and the entry names alice as the other side, so the session has to be
    // taken from the operator to land in bob's conversation.
    ASSERT_TRUE(service.PushCancelArchive(alice, "bob@localhost/kx", {{"m-1", "message", "alice@localhost"}}));
    ASSERT_TRUE(service.PushDelArchive(alice, {{"m-2", "offlineFile", "bob@localhost", true}}));
    ASSERT_TRUE(service.PushProcessed(alice, {"m-3", "m-4"}, ""));
    ASSERT_TRUE(service.PushMarkRead(alice, {{"m-5", "bob@localhost", "2030-01-02T03:04:05.678Z", 0}}));
    // Waiting for the last of the five pushes is enough: when it is in, the four before it have
    // been handled, and the exact counts below can be checked.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.readStates.empty(); }, kWaitMs));  // one stream: in order

    ASSERT_EQ(listener.synced.size(), 1u);
    EXPECT_EQ(U(listener.synced[0].Msg.GetSummaryText()), "from the phone");
    EXPECT_EQ(U(listener.synced[0].Msg.SessionId), "bob@localhost");
    ASSERT_EQ(listener.recalls.size(), 1u);
    ASSERT_EQ(listener.recalls[0].Refs.size(), 1u);
    EXPECT_EQ(U(listener.recalls[0].Refs[0].SessionId), "bob@localhost");  // the partner who recalled it
    ASSERT_EQ(listener.deletions.size(), 1u);
    EXPECT_EQ(listener.deletions[0][0].DelLocalFile, 1);
    ASSERT_EQ(listener.readIds.size(), 1u);
    EXPECT_EQ(listener.readIds[0], (std::vector<CString>{u"m-3", u"m-4"}));
    // The time is written back as text for the comparison, which also shows that the milliseconds
    // are kept.
    EXPECT_EQ(U(VizHelper::ServerTimeToString(listener.readStates[0][0].Timestamp)), "2030-01-02T03:04:05.678Z");

    // bob cannot play the service: his forged recall and receipt change nothing
    const ImMsg msg = ToBob(u"mine");
    // Without a receipt from the service the next send stays open, so whatever completes it must
    // come from the messages injected below.
    server->Messages().SetReceipts(MessageService::Receipts::None);
    Completions<ImSendResult> got;
    ASSERT_TRUE(proto->SendIm(msg, got.Fn(), got.New()));
    // The service has taken the message before bob's stanzas go out, so they refer to a send that
    // is really waiting for its receipt.
    ASSERT_TRUE(server->Messages().WaitForAcknowledged(1, kWaitMs));
    const std::string forged =
        "<message type='chat' to='" + alice + "'><received xmlns='urn:xmpp:receipts' id='" + U(msg.Id) +
        "'/></message>";
    ASSERT_EQ(bobLib->SendXml(kBob, forged.c_str()), 1);
    ASSERT_EQ(bobLib->SendXml(kBob, ("<message to='" + alice + "'><xqEvent xmlns='http://www.kestrix.net/viz/xqmessage'>"
                                     "<cancelArchive><operator jid='bob@localhost/kx'/><archive id='" + U(msg.Id) +
                                     "' type='message' with='alice@localhost'/></cancelArchive></xqEvent></message>")
                                        .c_str()),
              1);
    // A plain message serves as a marker. It follows the two others on bob's stream, so once it
    // arrives they have been processed, and the unchanged lists are a result and not just an early
    // look.
    ASSERT_EQ(bobLib->SendXml(kBob, ("<message type='chat' id='b-2' to='" + alice + "'><body>after</body></message>").c_str()), 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.received.empty(); }, kWaitMs));  // bob's stream in order
    EXPECT_TRUE(got.replies.empty());
    EXPECT_EQ(listener.recalls.size(), 1u);
    // the service's own receipt still counts
    ASSERT_TRUE(server->Components().SendRaw(MessageService::kService,
                                             "<message from='xqmessage.localhost' to='" + alice +
                                                 "'><received xmlns='urn:xmpp:receipts' id='" + U(msg.Id) +
                                                 "'/></message>"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !got.replies.empty(); }, kWaitMs));
    EXPECT_EQ(got.Last().Code, 0);
}

}  // namespace
