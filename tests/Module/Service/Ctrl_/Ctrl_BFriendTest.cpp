// The friends protocol module and controller in a scripted session: the session controller over the
// recording XMPP client runs the login tasks, the test plays the friend service; the message controller,
// the conversation list and the friend store record what they are asked.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Service/Ctrl_/Ctrl_BFriend.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IStorage_BFriend.h"
#include "Module/Service/Proto_/Proto_BFriend.h"
#include "Module/Service/testing/RecordingImCtrl.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

using Strings = std::vector<std::string>;

// Stands in for the friend store. Each Save is kept as its own batch, so a test can check both how
// often the controller saved and what it saved; GetAll hands out whatever a test put into stored.
class FakeFriendStore : public IStorage_BFriend, public ModuleImpl<FakeFriendStore> {
public:
    void GetAll(std::vector<BFrdRecord>& out) override { out = stored; }
    void Save(const std::vector<BFrdRecord>& records) override { saves.push_back(records); }
    void MarkRead(const CString&) override {}
    void DeleteAll() override { ++deletes; }
    std::vector<BFrdRecord> stored;
    std::vector<std::vector<BFrdRecord>> saves;
    int deletes = 0;
};

// Without an @ the search gives npos, and substr then returns the whole text, so a jid with no
// domain passes through unchanged.
std::string Short(const CString& jid) { return U(jid).substr(0, U(jid).find('@')); }

Strings Lines(const std::vector<BFrdRecord>& records) {
    Strings lines;
    // One line holds name, state and read flag: "erin 2 0" is erin in state 2, unread. The
    // expectations in the tests below are written in this form.
    for (const BFrdRecord& r : records) lines.push_back(Short(r.Id) + " " + std::to_string(r.State) + " " + std::to_string(r.IsRead));
    return lines;
}

// A pushed friend event from `from` with one "user" per name.
std::string Event(const std::string& name, const Strings& users, const std::string& id = "m1",
                  const std::string& from = "xqprivatecontact.kx.test") {
    std::string items;
    for (const std::string& u : users) items += "<user jid='" + u + "@kx.test'/>";
    // The operator and the delay stamp are the same for every event built here, so all pushed
    // records carry the time 2024-03-01, whatever order they are pushed in.
    return "<message id='" + id + "' from='" + from + "' to='alice@kx.test/kx'><xqEvent xmlns='xq:viz:friend'><" +
           name + "><operator jid='bob@kx.test/pc'/>" + items + "</" + name +
           "></xqEvent><delay stamp='2024-03-01T10:00:00.000Z'/></message>";
}

std::string Apply(const std::string& user, const std::string& more) {
    // The modification time lies a month before the stamp of the pushed events, so a pushed record
    // counts as newer than a listed one. The extra text holds further attributes, and leaving some
    // out tests their defaults.
    return "<friendApply from='" + user + "@kx.test' modificationTime='2024-02-01T10:00:00.000Z' " + more + "/>";
}

class Ctrl_BFriendTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_BFriend, CCtrl_BFriend>();
        RegisterModuleOf<IProto_BFriend, CProto_BFriend>();
        RegisterModuleOf<IStorage_BFriend, FakeFriendStore>();
        RegisterModuleOf<ICtrl_ImHistory, RecordingImCtrl>();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
    }
    // Connecting before the sign-in matters: the enabled signal is emitted while the login tasks
    // run and would otherwise be missed.
    void SetUp() override {
        SessionFixture::SetUp();
        friends = GetModule<ICtrl_BFriend>();
        store = ModuleSingleton<FakeFriendStore>::s_instance;
        im = ModuleSingleton<RecordingImCtrl>::s_instance;
        conversations = ModuleSingleton<RecordingConversations>::s_instance;
        friends->RecordsChanged.Connect(this, &Ctrl_BFriendTest::OnChanged);
        friends->RecordsRead.Connect(this, &Ctrl_BFriendTest::OnRead);
        friends->EnabledChanged.Connect(this, &Ctrl_BFriendTest::OnEnabled);
    }
    void Run() { env.Dispatcher().RunUntilIdle(); }
    // Signs in and answers the level-2 requests; the application list then waits.
    void SignInUpToTheList(const std::string& enabled = "true") {
        SignIn();
        AnswerLevelZero();
        Run();
        // The property value is a parameter because its exact spelling decides whether friends are
        // enabled; "True" does not count.
        ASSERT_TRUE(AnswerResult("getSystemProperty", "<getSystemProperty><property key='friend.enabled' value='" +
                                                          enabled + "'/></getSystemProperty>"));
        // The friends are sent out of order on purpose, carol before bob, so that a test can see
        // GetFriends return them sorted.
        ASSERT_TRUE(AnswerResult("getFriends", "<getFriends><items><friend jid='carol@kx.test'/>"
                                               "<friend jid='bob@kx.test'/></items></getFriends>"));
        Run();
        // Leaves the controller in the middle of its sync: pushes are held back until the caller
        // answers this request or lets it time out.
        ASSERT_NE(Pending("getApplyList"), 0);
    }
    bool Push(const std::string& stanza) {
        // True means that the client took the stanza, not that the controller acted on it. Whether
        // an event had an effect is read from the recorded signals.
        const bool pushed = viz->InjectMessage(stanza);
        Run();
        return pushed;
    }
    Strings Page(int start, int count) {
        std::vector<BFrdRecord> page;
        friends->GetApplyRecords(start, count, page);
        return Lines(page);
    }
    std::vector<std::string> Sent(RecordingVizClient::Kind kind) const {
        std::vector<std::string> texts;
        for (const auto& row : viz->SentOfKind(kind)) texts.push_back(row.text);
        return texts;
    }

    void OnChanged(int source, const std::vector<BFrdRecord>* records) {
        // The records are turned into text at once, so nothing keeps the pointer after the signal.
        // The number in front tells the source: 0 for the list of the sync, 1 for a push.
        seen.push_back("changed " + std::to_string(source) + ":" + ::testing::PrintToString(Lines(*records)));
    }
    void OnRead(const std::vector<CString>* ids) {
        std::string line = "read";
        for (const CString& id : *ids) line += " " + Short(id);
        seen.push_back(line);
    }
    void OnEnabled() { seen.push_back("enabled"); }

    ICtrl_BFriend* friends = nullptr;
    FakeFriendStore* store = nullptr;
    RecordingImCtrl* im = nullptr;
    RecordingConversations* conversations = nullptr;
    Strings seen;
};

TEST_F(Ctrl_BFriendTest, RequestsCarryTheirItemsEscapedToTheFriendService) {
    SignInUpToTheList();
    // Dropping the login traffic lets the three calls below be found at indexes 0 to 2.
    viz->ClearSent();
    // Jids and mobile numbers go into one request, the jids first. The attributes are quoted with
    // apostrophes, so the one in o'neil has to be escaped or it would end the value early.
    friends->Apply({u"bob@kx.test", u"o'neil@kx.test"}, {u"+86 138"}, {}, nullptr);
    friends->AcceptApply(u"dave@kx.test");
    friends->DelFriends({u"bob@kx.test"});
    const auto iqs = viz->SentTable();
    ASSERT_EQ(iqs.size(), 3u);
    EXPECT_NE(iqs[0].text.find("to='xqprivatecontact.kx.test'"), std::string::npos) << iqs[0].text;
    EXPECT_NE(iqs[0].text.find("<apply isReturnDetail='true'><user jid='bob@kx.test'/><user jid='o&apos;neil@kx.test'/>"
                               "<user mobile='+86 138'/></apply>"),
              std::string::npos)
        << iqs[0].text;
    EXPECT_EQ(iqs[0].timeoutMs, IProto_BFriend::kTimeoutMs);
    EXPECT_EQ(iqs[0].sends, IProto_BFriend::kSends);
    // This request is compared literally, and its user element has a space before the slash that
    // the other two requests do not have.
    EXPECT_NE(iqs[1].text.find("<acceptApply><user jid='dave@kx.test' /></acceptApply>"), std::string::npos);
    EXPECT_NE(iqs[2].text.find("<delFriends isReturnDetail='true'><user jid='bob@kx.test'/></delFriends>"),
              std::string::npos);

    // Apply's answer: the last user decides; a time-out gives -1.
    struct Got {
        // The reply comes as an untyped pointer, so the cast has to name the type that Apply
        // answers with. The result is copied, which makes it available after the callback.
        void On(AsyContext*, void* r) { results.push_back(*static_cast<BFrdApplyResult*>(r)); }
        std::vector<BFrdApplyResult> results;
    } got;
    friends->Apply({u"bob@kx.test"}, {}, IProto_BFriend::ReplyFn(&got, &Got::On), nullptr);
    // The first user failed and the second has no isDone attribute, which counts as done, so the
    // result is 1. The next request has the same two users in reverse order and gives 0.
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<apply><user isDone='false'/><user/></apply>"));
    friends->Apply({u"bob@kx.test"}, {}, IProto_BFriend::ReplyFn(&got, &Got::On), nullptr);
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<apply><user/><user isDone='false'/></apply>"));
    friends->Apply({u"bob@kx.test"}, {}, IProto_BFriend::ReplyFn(&got, &Got::On), nullptr);
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    Run();
    ASSERT_EQ(got.results.size(), 3u);
    EXPECT_EQ(got.results[0].isDone, 1);
    EXPECT_EQ(got.results[1].isDone, 0);
    EXPECT_EQ(got.results[2].code, -1);
}

TEST_F(Ctrl_BFriendTest, PushesDuringTheSyncAreMergedBehindTheListAndTheListAskedFromTheStoredTime) {
    SignInUpToTheList("True");  // not exactly "true": friends stay disabled
    EXPECT_FALSE(friends->IsFriendEnabled());
    std::vector<CString> jids;
    friends->GetFriends(jids);
    // These arrived in the order carol, bob. The friends are loaded even though the feature is
    // disabled.
    EXPECT_EQ(jids, (std::vector<CString>{u"bob@kx.test", u"carol@kx.test"}));
    // No stored time: the list is asked from the time value 0.
    const auto& ask = viz->SentTable();
    EXPECT_TRUE(std::any_of(ask.begin(), ask.end(), [](const auto& row) {
        return row.text.find("<getApplyList><startTime>1970-01-01T00:00:00.000Z</startTime><applyStatus>all</applyStatus>") !=
               std::string::npos;
    }));

    ASSERT_TRUE(Push(Event("apply", {"erin"})));
    EXPECT_TRUE(seen.empty());  // queued while the list is on its way
    // Two defaults are tested on erin: "Applying" with a capital is not recognised and gives state
    // 0, and the missing isChecked counts as read. Dave, with both attributes in the expected
    // form, becomes state 2 and unread.
    ASSERT_TRUE(AnswerResult("getApplyList",
                             "<getApplyList>" + Apply("dave", "applyStatus='applying' isChecked='false'") +
                                 Apply("erin", "applyStatus='Applying'") + "</getApplyList>"));
    Run();
    // One signal carries the list and the queued push behind it, so erin appears twice: first as
    // listed, then as pushed. Removing the duplicate happens in the kept list, not in what is
    // announced.
    EXPECT_EQ(seen, (Strings{"changed 0:{ \"dave 2 0\", \"erin 0 1\", \"erin 2 0\" }"}));
    // erin's pushed application replaced the listed one and is the newest.
    EXPECT_EQ(Page(0, 20), (Strings{"erin 2 0", "dave 2 0"}));
    // The start is a zero-based position in the newest-first list. With two records, start 1
    // leaves just dave and start 2 gives an empty page, not an error.
    EXPECT_EQ(Page(1, 20), (Strings{"dave 2 0"}));
    EXPECT_TRUE(Page(2, 20).empty());
    EXPECT_EQ(friends->GetUnreadCount(), 2);
    EXPECT_TRUE(friends->HasPendingApply());
    // The whole merge updates the conversation list once, and the entry refers to the newest
    // applicant, erin.
    ASSERT_EQ(conversations->updated.size(), 1u);
    EXPECT_EQ(conversations->updated[0].Id, u"NtyId");
    EXPECT_EQ(conversations->updated[0].InnerId, u"erin@kx.test");
    EXPECT_EQ(conversations->updated[0].Type, 10);

    // After the sync pushes merge at once. The disconnection saves the list once and the newest time.
    seen.clear();
    ASSERT_TRUE(Push(Event("apply", {"frank", "gina"}, "m2")));
    // One event with two users makes one signal with both records, not one for each.
    EXPECT_EQ(seen, (Strings{"changed 1:{ \"frank 2 0\", \"gina 2 0\" }"}));
    viz->Disconnect(7);
    ASSERT_EQ(store->saves.size(), 1u);
    // Saved oldest first, the reverse of the order in which pages are handed out. The listed dave
    // and the pushed records are in the same batch.
    EXPECT_EQ(Lines(store->saves[0]), (Strings{"dave 2 0", "erin 2 0", "frank 2 0", "gina 2 0"}));
    // Integer division drops the last six digits on both sides, so 1000000 and 1999999 compare as
    // equal. The time is that of the pushed events, newer than the one in the list.
    EXPECT_EQ(GetUserConfig()->GetInt64(CCtrl_BFriend::kStampKey) / 1000000,
              TimeHelper::ToTimestamp(VizHelper::SvrFmtTimeToLocalTime(u"2024-03-01T10:00:00.000Z")) / 1000000);
}

TEST_F(Ctrl_BFriendTest, ReadMarksTellTheOtherDevicesAndAcceptsSendReceipts) {
    store->stored = {};
    SignInUpToTheList();
    ASSERT_TRUE(AnswerResult("getApplyList", "<getApplyList>" + Apply("dave", "applyStatus='applying' isChecked='false'") +
                                                 Apply("erin", "applyStatus='applying' isChecked='false'") +
                                                 "</getApplyList>"));
    Run();
    // The enabled signal comes first because the property is answered before the list is even
    // requested.
    EXPECT_EQ(seen, (Strings{"enabled", "changed 0:{ \"dave 2 0\", \"erin 2 0\" }"}));
    seen.clear();
    viz->ClearSent();

    friends->MarkRead(u"dave@kx.test");
    // The repeated call must neither emit a signal nor send a second message, which the count of
    // one below confirms.
    friends->MarkRead(u"dave@kx.test");  // already read: nothing
    const auto xml = Sent(RecordingVizClient::Kind::Xml);
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_NE(xml[0].find("type='normal' to='xqprivatecontact.kx.test'"), std::string::npos) << xml[0];
    EXPECT_NE(xml[0].find("<checkFriendApply><friendApply from='dave@kx.test' to='alice@kx.test'/></checkFriendApply>"),
              std::string::npos)
        << xml[0];

    // Another device read erin's application; then the user accepts it on yet another device.
    ASSERT_TRUE(Push("<message from='alice@kx.test/phone' to='alice@kx.test/kx'><xqEvent xmlns='xq:viz:friend'>"
                     "<checkFriendApply><friendApply from='erin@kx.test' to='alice@kx.test'/></checkFriendApply>"
                     "</xqEvent></message>"));
    ASSERT_TRUE(Push(Event("doAcceptApply", {"dave"}, "m7")));
    ASSERT_TRUE(Push(Event("acceptApply", {"erin"}, "m8")));
    ASSERT_TRUE(Push(Event("delFriend", {"bob"}, "m9")));
    // Dave is reported as read a second time, because accepting his application elsewhere marks it
    // read before the change itself is announced. Erin's acceptance and bob's removal are
    // announced as unread records.
    EXPECT_EQ(seen, (Strings{"read dave", "read erin", "read dave", "changed 1:{ \"dave 3 1\" }",
                             "changed 1:{ \"erin 4 0\" }", "changed 1:{ \"bob 10 0\" }"}));
    // Of the three events, only the one with the user's own acceptance, m7, is answered with a
    // receipt.
    EXPECT_EQ(im->calls, Strings{"receipt m7"});
    // Compare this with the signals: dave's record moved to state 3, but erin's still shows her
    // application in state 2 although state 4 was announced, and bob has no entry. Those two
    // events change the friends and not the applications, which is also why their unread records
    // do not add to the unread count.
    EXPECT_EQ(Page(0, 20), (Strings{"erin 2 1", "dave 3 1"}));
    EXPECT_TRUE(friends->IsFriend(u"erin@kx.test"));
    EXPECT_TRUE(friends->IsFriend(u"dave@kx.test"));
    EXPECT_FALSE(friends->IsFriend(u"bob@kx.test"));
    EXPECT_EQ(friends->GetUnreadCount(), 0);
}

TEST_F(Ctrl_BFriendTest, AFailedListEndsTheSyncAndForgedPushesAreIgnored) {
    SignInUpToTheList();
    seen.clear();
    ASSERT_TRUE(Push(Event("apply", {"dave"})));
    ASSERT_TRUE(viz->TimeOut(Pending("getApplyList")));
    Run();
    // The push that waited for the list is not lost when the request times out. It is announced
    // with source 1, as a push, since there was no list to merge it with.
    EXPECT_EQ(seen, (Strings{"changed 1:{ \"dave 2 0\" }"}));
    ASSERT_TRUE(Push(Event("apply", {"erin"}, "m2")));
    EXPECT_EQ(seen.back(), "changed 1:{ \"erin 2 0\" }");

    // Not the friend service, another namespace, a read mark from a stranger.
    seen.clear();
    // Each of the three stanzas breaks a single condition: here the sender, next the namespace,
    // and last a read mark that comes from another account. Push still returns true for them, so
    // the empty signal log is the real check.
    ASSERT_TRUE(Push(Event("apply", {"mallory"}, "m3", "mallory@kx.test/pc")));
    ASSERT_TRUE(Push("<message from='xqprivatecontact.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='xq:viz:org'>"
                     "<apply><user jid='x@kx.test'/></apply></xqEvent></message>"));
    ASSERT_TRUE(Push("<message from='mallory@kx.test/pc' to='alice@kx.test/kx'><xqEvent xmlns='xq:viz:friend'>"
                     "<checkFriendApply><friendApply from='dave@kx.test'/></checkFriendApply></xqEvent></message>"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(friends->GetUnreadCount(), 2);
    friends->MarkAllRead();
    // One signal names both records, whereas MarkRead reports a single jid.
    EXPECT_EQ(seen, Strings{"read dave erin"});
    friends->ClearApplyRecords();
    EXPECT_EQ(store->deletes, 1);
    EXPECT_TRUE(Page(0, 5).empty());
}

TEST(Proto_BFriendParse, NotificationsAndEventsBecomeRecords) {
    TiXmlDocument doc;
    // The first notification is complete; the second has no message in its content and the third
    // has an event element with nothing inside. The last two are skipped without ending the parse
    // or adding empty records.
    doc.Parse("<notifications><notification><isProcessed>false</isProcessed><content><message id='n1'>"
              "<xqEvent xmlns='xq:viz:friend'><refuseApply><operator jid='bob@kx.test/pc'/><user jid='bob@kx.test'/>"
              "</refuseApply></xqEvent></message></content></notification>"
              "<notification><content/></notification>"
              "<notification><content><message><xqEvent/></message></content></notification></notifications>");
    std::vector<BFrdRecord> records;
    CProto_BFriend::ParseNotifications(doc.RootElement(), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].State, BFrdRecord::kRefuseApply);
    // The unread flag comes from isProcessed being false on the notification around the message.
    EXPECT_EQ(records[0].IsRead, 0);
    EXPECT_EQ(records[0].MsgId, u"n1");
    // The operator keeps its resource, so the device that acted can still be told apart.
    EXPECT_EQ(records[0].Op.ToString(), u"bob@kx.test/pc");
    // The message has no delay element, so the record gets the time value 0 and not the current
    // time.
    EXPECT_EQ(records[0].Time, TimeHelper::ToTime(0));
}

}  // namespace
