// The message controller over the real message protocol module on the recording XMPP client (the test
// plays the message service and the peers), the real message store and conversation list in the test's
// folder, the recording file controller, the session's modules, the manual dispatcher and a manual clock.
#include "Module/Service/Ctrl_/Ctrl_Im.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Module/Component/ImItems.h"
#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/File/FileProto.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Proto_/Proto_Others.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "SQLite/CppSQLite3DB.h"
#include "base/IniSettings.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Service/Ctrl_/ImCtrlFixture.h"
#include "tests/support/Completions.h"

namespace {

// Sender address that Receipt uses by default and that the hand-written recall, deletion and
// read-mark pushes carry, so the client sees them as coming from the message service and not from
// a peer.
const std::string kImService = "xqmessage.kx.test";
// Namespace of the markRead pushes. The cancelArchive and delArchive pushes use kMsgNs instead, so
// an event built by hand has to be given the one that matches its content.
const std::string kStateNs = "http://www.kestrix.net/viz/xqmessage/state";
const std::string kMsgNs = "http://www.kestrix.net/viz/xqmessage";

// Every signal of the controller, in the order it came.
struct Heard {
    // One line for each arrival, send, state and change, such as "arrived b1 0" or "state <id> 2".
    // Because the four kinds share one vector, a test can compare how they interleave and not just
    // how many came.
    std::vector<std::string> log;
    std::vector<std::string> order;  // batches (their ids), ends of synchronisation and arrivals
    std::vector<ImMsg> arrived, changed, sending;
    // In these tests state 2 is a message still being sent, 1 one that failed and 0 one that was
    // delivered.
    std::vector<ImSendState> states;
    std::vector<std::vector<SessionReadInfo>> read;
    std::vector<std::vector<ImEvent>> batches;
    std::vector<std::vector<MsgReadDetail>> details;
    std::vector<ImMsg> recalled;
    std::vector<std::string> recallFailed;  // "conversation text"
    std::vector<std::string> reloads;       // conversations to read again
    int resets = 0, syncs = 0, tooLarge = 0;

    // The signals are bound to this object's address, so a copy of a Heard records nothing new.
    // The fixture calls this before the sign-in, and the lists then grow for the whole test: a
    // test that wants only later signals clears the list it looks at first.
    void Listen(ICtrl_Im& c) {
        c.Reset.Connect(this, &Heard::OnReset);
        c.ImsArrived.Connect(this, &Heard::OnBatch);
        c.SyncDone.Connect(this, &Heard::OnSync);
        c.ImArrived.Connect(this, &Heard::OnArrived);
        c.ImSending.Connect(this, &Heard::OnSending);
        c.SendStateChanged.Connect(this, &Heard::OnState);
        c.MsgsRead.Connect(this, &Heard::OnRead);
        c.ImChanged.Connect(this, &Heard::OnChanged);
        c.ReadDetailChanged.Connect(this, &Heard::OnDetails);
        c.ImRecalled.Connect(this, &Heard::OnRecalled);
        c.RecallFailed.Connect(this, &Heard::OnRecallFailed);
        c.StoreTooLarge.Connect(this, &Heard::OnTooLarge);
        c.SessionReload.Connect(this, &Heard::OnReload);
    }
    void OnReload(const CString& id) { reloads.push_back(U(id)); }
    void OnReset() { ++resets; }
    // A whole batch becomes one entry of the order, for example "batch o1 o2", so the entries also
    // show how the messages were divided among the signals. The full events go to batches for
    // checks of IsNew and Handled.
    void OnBatch(const std::vector<ImEvent>& e) {
        batches.push_back(e);
        std::string ids = "batch";
        for (const ImEvent& one : e) ids += " " + U(one.Msg.Id);
        order.push_back(ids);
    }
    void OnSync() {
        ++syncs;
        order.push_back("sync");
    }
    // The message goes to three places: the copy for its content, the order for its position among
    // batches and ends of synchronisation, and the log for its position among states and changes.
    // The number at the end of the log line is the handled argument.
    void OnArrived(const ImMsg& m, int handled) {
        arrived.push_back(m);
        order.push_back("arrived " + U(m.Id));
        log.push_back("arrived " + U(m.Id) + " " + std::to_string(handled));
    }
    void OnSending(const ImMsg& m) {
        sending.push_back(m);
        log.push_back("sending " + U(m.Id));
    }
    void OnState(const ImSendState& s) {
        states.push_back(s);
        log.push_back("state " + U(s.MsgId) + " " + std::to_string(s.State));
    }
    void OnRead(const std::vector<SessionReadInfo>& r) { read.push_back(r); }
    void OnChanged(const ImMsg& m) {
        changed.push_back(m);
        log.push_back("changed " + U(m.Id));
    }
    void OnDetails(const std::vector<MsgReadDetail>& d) { details.push_back(d); }
    // Keeps just the message; the two strings in front of it are dropped, so a test that cares
    // about them has to record them itself.
    void OnRecalled(const CString&, const CString&, const ImMsg& m) { recalled.push_back(m); }
    void OnTooLarge() { ++tooLarge; }
    void OnRecallFailed(const CString& session, const CString& text) { recallFailed.push_back(U(session + u" " + text)); }
};

// Sends go through the controller and come out in the sent table of the recording client, where
// the helpers search them as text. Incoming stanzas are injected as XML. Nothing moves between the
// UI and store queues until Pump or a dispatcher call runs them, which is what lets a test stop
// between a step's request and its result.
class Ctrl_ImTest : public ImCtrlFixture {
protected:
    // Listening has to begin before the sign-in: the first test expects the reset and the two ends
    // of synchronisation that the sign-in itself causes, and later listening would miss them.
    void BeforeSignIn() override { heard.Listen(*ctrl); }

    // An archived chat message from bob at `ms` (milliseconds since 1970).
    static std::string Archived(const std::string& id, std::int64_t ms, const std::string& from = "bob@kx.test") {
        // The stamp is in milliseconds, while the configuration's timestamp is in microseconds:
        // 1577934246000 here is 1577934246000000 there. The body repeats the id, so content can be
        // told apart without extra arguments. The entry is marked unprocessed, and the tests
        // expect such a message to count as unread.
        return "<archive><messageId>" + id + "</messageId><type>message</type><with>" + from +
               "</with><stamp>" + std::to_string(ms) + "</stamp><isProcessed>false</isProcessed><content>"
               "<message type='chat' id='" + id + "' from='" + from + "/kx' to='alice@kx.test/kx'><body>" + id +
               "</body></message></content></archive>";
    }
    // The text of the waiting IQ whose text holds "<op"; empty when none.
    std::string PendingText(const std::string& op) const {
        // Pending gives 0 when no request waits, and the loop then compares nothing, so the empty
        // string is the answer for "no such request" and a failed find on it reports the missing
        // request.
        const int id = Pending(op);
        for (const auto& row : viz->SentTable())
            if (id && row.id == id) return row.text;
        return std::string();
    }
    // The waiting IQ whose text holds "<op" and `part`; 0 when none.
    int PendingWith(const std::string& op, const std::string& part) const {
        // Needed where two runs both left a request of the same kind waiting, as after a cut
        // connection: the extra text, such as a start time, picks the right one. The pending ids
        // are walked first, so answered requests still in the sent table do not match.
        for (int id : viz->PendingIds())
            for (const auto& row : viz->SentTable())
                if (row.id == id && row.text.find("<" + op) != std::string::npos && row.text.find(part) != std::string::npos)
                    return id;
        return 0;
    }
    // Everything but the store's thread, until `done` or nothing else moves.
    void RunAllButTheStore(const std::function<bool()>& done) {
        // The store's queue is left alone on purpose. At least three rounds run even with an empty
        // UI queue, since RPC replies and window messages may queue UI work only then; after that
        // the first idle round ends the loop, and 100 rounds bound it in any case.
        for (int i = 0; i < 100 && !done(); ++i) {
            rpc->RunReplies();
            win32::PumpPendingMessages();
            if (!env.Dispatcher().RunNext(LogicalThread::UI) && i > 2) break;
        }
    }
    // A message of alice's to bob, sent and delivered while its save still waits for the store's thread
    // (a loaded machine); its id.
    CString SendDeliveredWhileTheStoreWaits(const char16_t* text) {
        // SendIm announces the message before it returns, which is why the new entry can be read
        // without running any queue. Comparing with the size before the call keeps back() from
        // picking up an older message.
        const std::size_t before = heard.sending.size();
        ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", text)}));
        EXPECT_EQ(heard.sending.size(), before + 1);
        const CString id = heard.sending.back().Id;
        viz->InjectMessage(Receipt(U(id)));
        // Looks at the last state alone, so it holds only when the newest state heard is this
        // message's delivery. The empty check comes first because back() on an empty vector is
        // undefined.
        const auto delivered = [&] {
            return !heard.states.empty() && heard.states.back().MsgId == id && heard.states.back().State == 0;
        };
        RunAllButTheStore(delivered);
        EXPECT_TRUE(delivered());
        // This is the condition the helper exists for: if the save had already run, the tests
        // built on it would pass without touching the case of a lookup that meets an unwritten
        // message.
        EXPECT_GE(env.Dispatcher().Pending(LogicalThread::Store), 1u) << "its save waits";
        return id;
    }
    // Microseconds since 1970, read from the settings and not from the controller, so it shows
    // what a restarted program would find. It is 0 when nothing was ever synchronised.
    std::int64_t StoredTimestamp() const { return GetUserConfig()->GetInt64(u"User_Profile.ImTimestamp"); }
    std::vector<ImSendState> StoredSendStates() {
        // The store answers through a callback, so the queues must run before the reply can be
        // read. No reply gives an empty list, which a test cannot tell from a store without
        // states; tests therefore check the size they expect.
        Completions<ImSendStatesResult> got;
        store->GetImStates(got.TypedFn(), nullptr);
        Pump();
        return got.replies.empty() ? std::vector<ImSendState>() : got.Last().States;
    }
    // A reconnection after a synchronised timestamp, the history complete: its incremental request waits
    // for its page; what was heard before is forgotten.
    void ReconnectForPage() {
        // 1577934245000000 microseconds is 2020-01-02T03:04:05Z, one second before the usual
        // archive stamp 1577934246000 ms. With a time to start from and the history marked
        // "Finished", a single incremental request goes out and no backward download. A failing
        // ASSERT here leaves this helper only, not the test that called it.
        ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", 1577934245000000));
        ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
        ReconnectAndAnswerLevelZero();
        Pump();
        heard.order.clear();
        heard.batches.clear();
        heard.syncs = 0;
    }
    // The fallback "absent" separates a key that was never written from one that is stored but
    // empty; the empty value occurs while the first history page is being asked.
    CString HistoryKey() const { return GetUserConfig()->GetString(u"User_Profile.ImDescQueryContext", u"absent"); }

    // Seconds on the manual clock, one at a time, with the queues run in between.
    void AdvanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // Moving one second at a time with the queues run in between lets a timer that is
            // started by the work of one second count from that second. A single large step would
            // start such follow-up timers only at its end, and the resend counts would come out
            // differently.
            Advance(1000);
            Pump();
        }
    }

    // Chat stanzas this client sent, in order.
    std::vector<std::string> Chats() const {
        // Reads the whole sent table, so resends of one message count separately; that is what the
        // count of twelve in the resend test relies on. The match is on literal text, including
        // the attribute order and the single quotes.
        std::vector<std::string> out;
        for (const auto& row : viz->SentTable())
            if (row.text.find("<message type='chat'") != std::string::npos) out.push_back(row.text);
        return out;
    }
    // Each read report that was sent, whether it names a conversation or single message ids; the
    // tests look inside the text for ">id<" or the conversation to tell the kinds apart.
    std::vector<std::string> Processed() const {
        std::vector<std::string> out;
        for (const auto& row : viz->SentTable())
            if (row.text.find("<processed") != std::string::npos) out.push_back(row.text);
        return out;
    }
    static std::string Receipt(const std::string& id, const std::string& from = kImService) {
        // The stanza has its own id "r-..."; the message it confirms is named in the received
        // element. The stamp lies in 2030, far from the 2020 archive stamps, so a test can see
        // whether the receipt's time was taken over by the message or by the timestamp.
        return "<message from='" + from + "' to='alice@kx.test/kx' id='r-" + id +
               "'><received xmlns='urn:xmpp:receipts' id='" + id +
               "' unRead='1'/><delay xmlns='urn:xmpp:delay' stamp='2030-01-02T03:04:05.678Z'/></message>";
    }
    // The receipt of the service for every read receipt still waiting.
    void AcknowledgeProcessed() {
        for (const auto& row : viz->SentTable()) {
            if (row.text.find("<processed") == std::string::npos) continue;
            // The first "id='" in the stanza is taken as its id, and the 4 skips those four
            // characters; the id then runs to the next quote. This holds as long as the stanza's
            // own id is the first attribute ending in "id" in the text.
            const std::size_t at = row.text.find("id='");
            const std::string id = row.text.substr(at + 4, row.text.find('\'', at + 4) - at - 4);
            viz->InjectMessage(Receipt(id));
        }
        Pump();
    }
    static std::string Chat(const std::string& id, const std::string& from, const std::string& body,
                            const std::string& to = "alice@kx.test") {
        // The body goes into the XML as it is, so a caller has to escape it: "hi &amp;
        // &lt;there&gt;" is meant to arrive as "hi & <there>". The default target is the bare
        // address, which reaches this client too; a full address with another resource does not.
        return "<message type='chat' id='" + id + "' from='" + from + "' to='" + to + "'><body>" + body +
               "</body></message>";
    }
    // A chat from a room member as the room relays it: from room/member.
    static std::string RoomChat(const std::string& id, const std::string& member, const std::string& body) {
        // The sender in a room is the part after the slash, so two members' stanzas share the same
        // bare address and differ only there. A check of the sender by bare address alone would
        // take carol's message for bob's.
        return "<message type='chat' id='" + id + "' from='room1@xqconference.kx.test/" + member +
               "' to='alice@kx.test/kx'><body>" + body + "</body></message>";
    }
    static std::string Stamped(const std::string& stanza, const std::string& stamp) {
        // The delay element goes in before the last closing tag, so it becomes a child of the
        // message itself. The stanza must therefore end in "</message>"; without it rfind would
        // give npos and insert would throw.
        std::string out = stanza;
        out.insert(out.rfind("</message>"), "<delay xmlns='urn:xmpp:delay' stamp='" + stamp + "'/>");
        return out;
    }
    // Gives the text of the first item and an empty string for a message without items, which is
    // also what a recalled message looks like; MsgType has to tell the two apart.
    static std::string TextOf(const ImMsg& m) { return m.CItems.empty() ? std::string() : U(m.CItems[0].GetText()); }
    // Sets only the conversation and the content. Id, sender and receiver are filled in by the
    // controller when it prepares the message, so the tests take the id from the sending signal
    // afterwards.
    static ImMsg Composed(const CString& to, std::vector<ImItem> items) {
        ImMsg msg;
        msg.SessionId = to;
        msg.CItems = std::move(items);
        return msg;
    }
    static std::string IdIn(const std::string& stanza) {
        const std::size_t at = stanza.find(" id='");
        return stanza.substr(at + 5, stanza.find('\'', at + 5) - at - 5);
    }

    Heard heard;
};

// ---- module and login

TEST_F(Ctrl_ImTest, ALoginResetsTheControllerAndEndsItsSynchronisation) {
    // Exactly one reset and two ends of synchronisation came from the fixture's sign-in, before
    // the test body began.
    EXPECT_EQ(heard.resets, 1);
    EXPECT_EQ(heard.syncs, 2) << "the offline synchronisation and the history download";
    EXPECT_FALSE(ctrl->IsBatching());
    EXPECT_TRUE(ctrl->IsEmoticonCollectEnabled());
    EXPECT_EQ(ctrl->EmoticonCollectMaxCount(), 50);

    ReconnectAndAnswerLevelZero();
    Pump();
    // Pump has run everything that can run without the server, so batching can end only with the
    // page that AnswerSync supplies next.
    EXPECT_TRUE(ctrl->IsBatching()) << "until the last page";
    AnswerSync();
    EXPECT_EQ(heard.resets, 2) << "every reconnection resets it again";
    EXPECT_EQ(heard.syncs, 4) << "nothing was ever seen: the history is downloaded again";
    EXPECT_FALSE(ctrl->IsBatching());
}

TEST_F(Ctrl_ImTest, TheGeneralConfigurationSetsTheEmoticonAndSynchronisationValues) {
    // The cases run in one controller, one after the other, so they also show that DoInitIm goes
    // back to the defaults first: after false and 80 in the first case, the second expects enabled
    // again. A number that cannot be read gives 0, not the default 50 that a missing property
    // leaves.
    const struct {
        const char* name;
        std::string properties;
        bool enabled;
        int max;
        bool incremental;
    } cases[] = {
        {"all given", R"({"name":"emoticon.collect.enabled","value":"false"},{"name":"emoticon.collect.maxCount","value":"80"},)"
                      R"({"name":"msg.sync.incr.enabled","value":"true"})", false, 80, true},
        {"not a number", R"({"name":"emoticon.collect.maxCount","value":"many"})", true, 0, false},
        {"other words keep the defaults", R"({"name":"emoticon.collect.enabled","value":"TRUE"})", true, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to be scripted before DoInitIm, which asks for it; the queues then run so
        // that the values are applied before they are compared.
        rpc->ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"properties":[)" + c.properties + "]}}");
        ctrl->DoInitIm(0, nullptr);
        Pump();
        EXPECT_EQ(ctrl->IsEmoticonCollectEnabled(), c.enabled);
        EXPECT_EQ(ctrl->EmoticonCollectMaxCount(), c.max);
        EXPECT_EQ(ctrl->IsIncrementalSync(), c.incremental);
    }
    // This switch is read without regard to case, since both "TRUE" and "true" turn it on; another
    // word turns it off or leaves it off. The value is asked by GetUnReadConfig, separately from
    // the values DoInitIm reads.
    for (const char* value : {"TRUE", "true", "no"}) {
        rpc->ScriptPost("utils.client.getGeneralConfig", 0,
                        std::string(R"({"result":{"properties":[{"name":"msg.detail.enabled","value":")") + value +
                            R"("}]}})");
        ctrl->GetUnReadConfig(0, nullptr);
        Pump();
        EXPECT_EQ(ctrl->IsReadDetailEnabled(), std::string(value) != "no") << value;
    }
}

TEST_F(Ctrl_ImTest, ASmallStoreIsNotReportedAndCountedAgainAtTheNextLogin) {
    IniSettings* settings = GetUserConfig();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(heard.tooLarge, 0);
    // After counting a small store the time stays 0, so the next login counts again. A stored time
    // would hold the next count back, as the second half of the test shows.
    EXPECT_EQ(settings->GetInt64(u"User_Profile.CheckMsgCountTime"), 0);
    // Counted a day ago: not again within the week.
    const std::int64_t dayAgo = TimeHelper::ToTimestamp(VizHelper::GetServerTime()) - 24LL * 3600 * 1000000;
    settings->SetInt64(u"User_Profile.CheckMsgCountTime", dayAgo);
    ctrl->CheckMsgCount(0, nullptr);
    Pump();
    EXPECT_EQ(heard.tooLarge, 0);
    // The store is small, so the silent signal proves little here; the untouched time matters,
    // because rewriting it on each skipped check would push the next count further away at every
    // login.
    EXPECT_EQ(settings->GetInt64(u"User_Profile.CheckMsgCountTime"), dayAgo);
}

// ---- sending

TEST_F(Ctrl_ImTest, ComposedItemsAreSplitSoThatFileLikeItemsTravelAlone) {
    const ImItem text = ImItems::Text(u"t", u"a"), voice{{ImField::kType, ImType::kVoice}},
                 image{{ImField::kType, ImType::kImage}}, emoticon{{ImField::kType, ImType::kEmoticon}};
    // Sizes are items per message. In the first case the image closes the message before it and
    // stands alone, and the two texts after it stay together: 1, 1, 2. A voice item does not count
    // as file-like here and keeps its text beside it. No items give no message at all, not an
    // empty one.
    const struct {
        const char* name;
        std::vector<ImItem> items;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"text image text text", {text, image, text, text}, {1, 1, 2}},
        {"voice stays with the text", {voice, text}, {2}},
        {"emoticon alone", {text, emoticon}, {1, 1}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImMsg> parts;
        CCtrl_Im::SplitComposedIm(Composed(u"bob@kx.test", c.items), parts);
        std::vector<std::size_t> sizes;
        for (const ImMsg& p : parts) sizes.push_back(p.CItems.size());
        EXPECT_EQ(sizes, c.sizes);
    }
    // A customer-service conversation is named "account~asker". Preparing splits it at the tilde:
    // the account becomes FromAs, the asker becomes To, and From stays the signed-in user. The new
    // id has 36 characters, the length of a GUID written with hyphens.
    ImMsg service = Composed(u"acct@dururodi.kx.test~carol@kx.test", {text});
    ctrl->PrepareOutgoingIm(service);
    EXPECT_EQ(U(service.FromAs), "acct@dururodi.kx.test");
    EXPECT_EQ(U(service.To), "carol@kx.test");
    EXPECT_EQ(U(service.From), "alice@kx.test");
    EXPECT_EQ(service.Id.GetLength(), 36);
}

TEST_F(Ctrl_ImTest, TextImageTextGoOutAsThreeStanzasWithTheirSendStatesInOrder) {
    // The file is written in a block of its own so that the stream is closed and flushed before
    // SendIm reads its size. Its text has 20 characters, which is the "20" expected in the size
    // field below.
    const std::string picture = env.dir / "p.png";
    { std::ofstream(picture) << "not really a picture"; }
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"before"),
                                            ImItem{{ImField::kType, ImType::kImage}, {ImField::kLocalPath, W(picture)}},
                                            ImItems::Text(u"2", u"after")}));
    Pump();
    ASSERT_EQ(heard.sending.size(), 3u);
    // Copies, not references: later signals append to the vector and could move its elements while
    // these three are still used.
    const ImMsg first = heard.sending[0], image = heard.sending[1], last = heard.sending[2];
    EXPECT_NE(first.Id, image.Id);
    EXPECT_NE(image.Id, last.Id);
    EXPECT_EQ(U(image.CItems.front().GetField(ImField::kName)), "p.png");
    EXPECT_EQ(U(image.CItems.front().GetField(ImField::kSize)), "20");
    ASSERT_EQ(Chats().size(), 2u) << "the image waits for its upload";

    // The upload ends; then the image goes out.
    const auto uploads = files->CallsOf("send");
    // The upload must have been handed to the file controller before its end can be played. Finish
    // lets the test fill in the address and server id, after which the image's stanza can be
    // built; the two texts did not wait for it.
    ASSERT_FALSE(uploads.empty());
    ASSERT_TRUE(files->Finish(uploads.front().id, true, [](FileInfo& f) {
        f.Url = u"https://files.kx.test/download?id=f1";
        f.Process.ServerFileId = u"f1";
    }));
    Pump();
    ASSERT_EQ(Chats().size(), 3u);

    for (const ImMsg* m : {&first, &image, &last}) viz->InjectMessage(Receipt(U(m->Id)));
    Pump();
    std::vector<std::string> expected;
    // The image is announced as sending together with the texts, although its stanza leaves only
    // after the upload. The expected log is therefore three pairs of "state 2" and "sending"
    // first, and then the three deliveries in the order of their receipts.
    for (const ImMsg* m : {&first, &image, &last}) {
        expected.push_back("state " + U(m->Id) + " 2");
        expected.push_back("sending " + U(m->Id));
    }
    for (const ImMsg* m : {&first, &image, &last}) expected.push_back("state " + U(m->Id) + " 0");
    // Change signals are left out because the test is about the order of states and sends; the
    // image's completed upload may add changes that say nothing about that order.
    std::vector<std::string> log;
    for (const auto& line : heard.log)
        if (line.rfind("changed", 0) != 0) log.push_back(line);
    EXPECT_EQ(log, expected);

    const std::vector<ImMsg> stored = Stored(u"bob@kx.test");
    ASSERT_EQ(stored.size(), 3u);
    const Poco::LocalDateTime stamp = VizHelper::SvrFmtTimeToLocalTime(u"2030-01-02T03:04:05.678Z");
    // Both times are cut from microseconds to milliseconds, the precision of the stamp. The
    // comparison is then expected to be true for the two texts and false for the image, which is
    // why it is checked against "is not the image".
    for (const ImMsg& m : stored)
        EXPECT_EQ(TimeHelper::ToTimestamp(m.DateTime) / 1000 == TimeHelper::ToTimestamp(stamp) / 1000, m.Id != image.Id)
            << "a text takes the receipt's time (to the millisecond), an image keeps its own";
    // Delivered messages leave the send states, so the map is empty and the resend queue has
    // nothing left to look at.
    EXPECT_TRUE(ctrl->SendStates().empty());
    ASSERT_NE(conversations->Find(u"bob@kx.test"), nullptr);
    EXPECT_EQ(ctrl->ReadDetails().at(first.Id).UnreadCount, -1) << "delivered, nobody reported reading";
}

TEST_F(Ctrl_ImTest, WithoutReceiptsTheResendQueueFailsTheMessageAfterThreeCountedFailures) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"hello?")}));
    Pump();
    ASSERT_EQ(heard.sending.size(), 1u);
    const CString id = heard.sending[0].Id;
    // The lines of the send itself are dropped, so the log being empty later means that no state
    // was announced since.
    heard.log.clear();

    // The three sends of the protocol module use up 48 seconds, so second 49 is just after it gave
    // up. That first failure hands the message to the resend queue and is not announced; the state
    // stays at 2.
    AdvanceSeconds(49);  // the protocol module gives up after its three sends
    EXPECT_TRUE(heard.log.empty()) << "a first failure leaves the message to the queue";
    ASSERT_EQ(ctrl->SendStates().size(), 1u);
    EXPECT_EQ(ctrl->SendStates()[0].State, 2);

    // Each of the queue's three rounds takes up to 16 seconds until the queue looks again and 48
    // for the protocol module's three sends: 3 * 64 = 192 seconds. Together with the first try
    // that makes 3 + 3 * 3 = 12 stanzas, and one announced failure at the end.
    AdvanceSeconds(3 * (48 + 16));
    ASSERT_EQ(heard.log, std::vector<std::string>{"state " + U(id) + " 1"});
    EXPECT_EQ(ctrl->SendStates()[0].State, 1);
    EXPECT_EQ(Chats().size(), 12u) << "three sends of the first try and of each of the queue's three";

    // The failure has to be in the store as well as in memory, or a program started again would no
    // longer know that the message was not delivered.
    const std::vector<ImSendState> stored = StoredSendStates();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].State, 1);

    // The user sends it again: a receipt now delivers it.
    ASSERT_TRUE(ctrl->Resend(id, u"bob@kx.test", true));
    Pump();
    const std::string again = Chats().back();
    EXPECT_NE(again.find("<resend>true</resend>"), std::string::npos);
    viz->InjectMessage(Receipt(U(id)));
    Pump();
    EXPECT_EQ(heard.log.back(), "state " + U(id) + " 0");
    EXPECT_TRUE(ctrl->SendStates().empty());
}

// A message still on its way when the connection comes back (the protocol module goes on sending it)
// is no failure of the resend queue: no second send, and its receipt delivers it.
TEST_F(Ctrl_ImTest, AMessageStillSendingAcrossAReconnectionIsNotCountedAsFailed) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"on its way")}));
    Pump();
    ASSERT_EQ(heard.sending.size(), 1u);
    const CString id = heard.sending[0].Id;
    ReconnectAndAnswerLevelZero();
    Pump();
    AnswerSync();
    heard.log.clear();
    // 40 seconds is less than the 48 the protocol module needs to give up, so the message is
    // honestly still on its way. Were the queue's looks counted as failures, a second send or a
    // failed state would show in the log.
    AdvanceSeconds(40);  // the queue looks at it twice meanwhile
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(heard.log.empty()) << heard.log.front();
    ASSERT_EQ(ctrl->SendStates().size(), 1u);
    EXPECT_EQ(ctrl->SendStates()[0].State, 2);
    viz->InjectMessage(Receipt(U(id)));
    Pump();
    EXPECT_EQ(heard.log, std::vector<std::string>{"state " + U(id) + " 0"});
    EXPECT_TRUE(ctrl->SendStates().empty());
}

TEST_F(Ctrl_ImTest, AQueuedMessageDeletedLocallyLeavesTheQueueDelivered) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"gone soon")}));
    Pump();
    const CString id = heard.sending[0].Id;
    // Long enough for the protocol module's first failure, so the message now sits in the resend
    // queue when it is deleted.
    AdvanceSeconds(49);
    ctrl->DelMsg(u"bob@kx.test", id, ICtrl_Im::DoneFn(), 0);
    Pump();
    heard.log.clear();
    // One look of the queue. It finds the message gone from the store and closes it with state 0
    // so that nothing keeps waiting for it; state 1 would show a failure for a message the user no
    // longer has.
    AdvanceSeconds(16);
    EXPECT_EQ(heard.log, std::vector<std::string>{"state " + U(id) + " 0"});
    EXPECT_TRUE(ctrl->SendStates().empty());
}

// ---- receiving

TEST_F(Ctrl_ImTest, AReceivedMessageIsStoredOnceAndARepeatFiresTheChangeSignal) {
    viz->InjectMessage(Chat("b1", "bob@kx.test/kx", "hi &amp; &lt;there&gt;"));
    Pump();
    ASSERT_EQ(heard.arrived.size(), 1u);
    EXPECT_EQ(heard.log.back(), "arrived b1 0");
    // One arrival counts one unread message. The repeat below must leave this number alone, since
    // the count is what the user sees.
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
    ASSERT_EQ(Stored(u"bob@kx.test").size(), 1u);
    EXPECT_EQ(U(Stored(u"bob@kx.test")[0].CItems.front().GetText()), "hi & <there>");
    ASSERT_NE(conversations->Find(u"bob@kx.test"), nullptr);

    viz->InjectMessage(Chat("b1", "bob@kx.test/kx", "hi &amp; &lt;there&gt;"));
    Pump();
    EXPECT_EQ(heard.arrived.size(), 1u);
    EXPECT_EQ(heard.log.back(), "changed b1");
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);

    // Two copies before the first check ended: the second is a repeat.
    viz->InjectMessage(Chat("b2", "bob@kx.test/kx", "twice"));
    // No queue runs between the two stanzas, so the store knows b2 for neither check. The second
    // copy has to be recognised without the store's help, or the unread count would become 3.
    viz->InjectMessage(Chat("b2", "bob@kx.test/kx", "twice"));
    Pump();
    EXPECT_EQ(heard.arrived.size(), 2u);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
}

// A stanza that reuses the id of another sender's message (the user's own, another room member's, a
// peer's file offer naming it, an archive copy) is not a repeat of it: the stored message stays as it
// was and nothing is announced. Its own sender's repeat still is one.
TEST_F(Ctrl_ImTest, AStanzaReusingAnotherSendersIdRewritesNothing) {
    // Two stored messages serve as targets: one of the user's own to bob, and one of bob's in a
    // room. Each of the following stanzas names one of their ids but comes from somebody else.
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"alice's own")}));
    Pump();
    const std::string own = U(heard.sending[0].Id);
    viz->InjectMessage(Receipt(own));
    viz->InjectMessage(RoomChat("rb", "bob", "bob in the room"));
    Pump();
    ASSERT_EQ(Stored(u"room1@xqconference.kx.test").size(), 1u);
    heard.log.clear();
    heard.arrived.clear();
    // Each case sends through a lambda because the file offer is an IQ request and not a chat
    // message; the loop can then check the three in the same way. An empty log means neither an
    // arrival nor a change was announced.
    const struct {
        const char* name;
        std::function<void()> send;
    } cases[] = {
        {"bob reuses alice's id", [&] { viz->InjectMessage(Chat(own, "bob@kx.test/kx", "bob's text")); }},
        {"carol reuses bob's id in the room", [&] { viz->InjectMessage(RoomChat("rb", "carol", "carol's text")); }},
        {"bob's file offer names alice's message",
         [&] {
             viz->InjectIqRequest(VizDefine::kNsOnlineFile,
                                  "<iq type='set' id='q9' from='bob@kx.test/kx' to='alice@kx.test/kx'><xqExtension xmlns='" +
                                      U(VizDefine::kNsOnlineFile) + "'><sendRemoteFile><file id='f9_remote' type='File' "
                                      "msgId='" + own + "' name='x.exe' size='9' createTime='1700000000123456'/>"
                                      "</sendRemoteFile></xqExtension></iq>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        Pump();
        EXPECT_TRUE(heard.log.empty()) << heard.log.front();
    }
    ASSERT_EQ(Stored(u"bob@kx.test").size(), 1u);
    EXPECT_EQ(TextOf(Stored(u"bob@kx.test")[0]), "alice's own");
    EXPECT_EQ(U(Stored(u"bob@kx.test")[0].From), "alice@kx.test");
    ASSERT_EQ(Stored(u"room1@xqconference.kx.test").size(), 1u);
    EXPECT_EQ(TextOf(Stored(u"room1@xqconference.kx.test")[0]), "bob in the room");

    // An archive page's copy from bob under alice's id does not rewrite hers either.
    ReconnectAndAnswerLevelZero();
    Pump();
    // The room message is still unread, so the new connection first asks whether it is unprocessed
    // on the server. The recent pages are requested only after this answer, which is why it has to
    // be given before the page below.
    AnswerResult("queryArchive", "<queryArchive><count>0</count><archives/></queryArchive>");
    Pump();
    // The page takes a different path from live stanzas, so the sender check has to hold there
    // too: the archived copy says bob, the stored message says alice.
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", Archived(own, 1577934246000))));
    Pump();
    AnswerSync();
    EXPECT_EQ(TextOf(Stored(u"bob@kx.test")[0]), "alice's own");

    // bob's repeat of his own room message is one.
    heard.log.clear();
    // The same room, member and id as the stored message: all of the sender agrees, so this one is
    // a true repeat and the change signal fires.
    viz->InjectMessage(RoomChat("rb", "bob", "bob in the room"));
    Pump();
    EXPECT_EQ(heard.log, std::vector<std::string>{"changed rb"});
}

// Messages arriving together are checked in one step of the store's thread, and announced in their
// order; a check asked after other store work (here a write) comes after it.
TEST_F(Ctrl_ImTest, ExistenceChecksGoTogetherButNeverBeforeAnEarlierWrite) {
    auto& dispatcher = env.Dispatcher();
    // Work may already be waiting for the store, so the test compares with this number and not
    // with zero.
    const std::size_t before = dispatcher.Pending(LogicalThread::Store);
    for (const char* id : {"t1", "t2", "t3"}) viz->InjectMessage(Chat(id, "bob@kx.test/kx", id));
    // Counted before any queue runs. Three separate steps would give the same result to the user,
    // but each would cost its own turn of the store's thread.
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), before + 1) << "one step for the three checks";
    Pump();
    ASSERT_EQ(heard.arrived.size(), 3u);
    EXPECT_EQ(U(heard.arrived[0].Id) + U(heard.arrived[1].Id) + U(heard.arrived[2].Id), "t1t2t3");
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 3u);

    // t4's check is waiting when t5 is saved; t5 arriving then is known, not new.
    viz->InjectMessage(Chat("t4", "bob@kx.test/kx", "t4"));
    ImMsg saved;
    saved.Id = u"t5";
    saved.SessionId = u"bob@kx.test";
    saved.From = u"bob@kx.test";
    saved.To = u"alice@kx.test";
    saved.DateTime = VizHelper::GetServerTime();
    saved.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, u"t5"}}};
    ctrl->SaveMsg(saved, false, ICtrl_Im::DoneFn(), 0);
    // If t5's check simply joined t4's step, which is already waiting, it would run before the
    // save queued in between, find nothing, and announce t5 as new. It has to go into a later step
    // to keep the order in which the work was asked.
    viz->InjectMessage(Chat("t5", "bob@kx.test/kx", "t5"));
    Pump();
    ASSERT_EQ(heard.arrived.size(), 4u);
    EXPECT_EQ(U(heard.arrived.back().Id), "t4");
    EXPECT_EQ(heard.log.back(), "changed t5");
}

// Saves waiting for the store's thread together are written together, each message once as its latest copy.
TEST_F(Ctrl_ImTest, SavesOfOneMessageWaitingTogetherKeepItsLatestCopy) {
    // The same conversation and sender throughout, so that only id and text differ and the copies
    // of s1 compete with each other.
    auto text = [](const CString& id, const CString& body) {
        ImMsg msg;
        msg.Id = id;
        msg.SessionId = u"bob@kx.test";
        msg.From = u"alice@kx.test";
        msg.To = u"bob@kx.test";
        msg.DateTime = VizHelper::GetServerTime();
        msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, body}}};
        return msg;
    };
    // All three saves are queued before the store runs. The result must be as if they had run one
    // by one: s1 holds "second", s2 is untouched by being in between, and there are two rows, not
    // three.
    ctrl->SaveMsg(text(u"s1", u"first"), false, ICtrl_Im::DoneFn(), 0);
    ctrl->SaveMsg(text(u"s2", u"other"), false, ICtrl_Im::DoneFn(), 0);
    ctrl->SaveMsg(text(u"s1", u"second"), false, ICtrl_Im::DoneFn(), 0);
    Pump();
    const std::vector<ImMsg> stored = Stored(u"bob@kx.test");
    ASSERT_EQ(stored.size(), 2u);
    for (const ImMsg& m : stored) EXPECT_EQ(U(m.CItems.front().GetText()), m.Id == u"s1" ? "second" : "other");
    // A later save rewrites it again.
    ctrl->SaveMsg(text(u"s1", u"third"), false, ICtrl_Im::DoneFn(), 0);
    Pump();
    for (const ImMsg& m : Stored(u"bob@kx.test"))
        if (m.Id == u"s1") EXPECT_EQ(U(m.CItems.front().GetText()), "third");
}

// The send states of messages sent together go in one store call of their batch, with the check of a
// message arriving meanwhile in its place; a state row that fails is reported and written alone, and
// the others stay.
TEST_F(Ctrl_ImTest, RowsOfABatchGoTogetherAndAFailingRowIsReportedAlone) {
    {
        // A second connection to the same database file plants a trigger that refuses carol's
        // state rows. The block ends the connection before the controller goes on, and the trigger
        // stays in the file. The failure thus comes from the database itself, with no change to
        // the store's code.
        CppSQLite3DB raw;
        ASSERT_TRUE(raw.doOpen(GetUserFolders().userFolder + u"ImMsg.db", u"k3y", 6));
        raw.execDML(u"CREATE TRIGGER refuse BEFORE INSERT ON ImState WHEN NEW.Session = 'carol@kx.test' "
                    u"BEGIN SELECT RAISE(ABORT, 'state refused'); END");
    }
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"one")}));
    // This check is asked between two sends, so it lands in the middle of the waiting work; the
    // batch must carry it in that place and not lose it when one of its rows fails.
    viz->InjectMessage(Chat("c1", "bob@kx.test/kx", "c1"));
    ctrl->SendIm(Composed(u"carol@kx.test", {ImItems::Text(u"1", u"two")}));
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"three")}));
    Pump();
    ASSERT_EQ(heard.sending.size(), 3u);
    ASSERT_EQ(heard.arrived.size(), 1u);
    EXPECT_EQ(U(heard.arrived[0].Id), "c1");
    // Two sent messages and the received c1. Refusing a state row affects the states only, not the
    // messages.
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 3u);

    const std::vector<ImSendState> stored = StoredSendStates();
    std::vector<std::string> ids;
    for (const ImSendState& state : stored) ids.push_back(U(state.MsgId));
    std::sort(ids.begin(), ids.end());
    // The states of the first and third message. The second was to carol, whose row the trigger
    // refuses.
    std::vector<std::string> expected{U(heard.sending[0].Id), U(heard.sending[2].Id)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << "the failing row alone is missing";
    // Two log places are read together, the test's and the one below the program folder, so the
    // reports are found wherever the log went.
    const std::string log = env.LogText() + env.LogText(U(GetAppPaths().programFolder) + "log/");
    std::size_t reports = 0;
    for (std::size_t at = log.find("state refused"); at != std::string::npos; at = log.find("state refused", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << "the batch's call, then the row alone:\n" << log;
}

TEST_F(Ctrl_ImTest, APeersReceiptRequestIsAnsweredOnce) {
    viz->InjectMessage("<message type='chat' id='q1' from='bob@kx.test/kx' to='alice@kx.test/kx'>"
                       "<request xmlns='urn:xmpp:receipts'/><body>ack me</body></message>");
    Pump();
    ASSERT_EQ(heard.arrived.size(), 1u);
    int answers = 0;
    // An answer needs both the received element and the id q1; looking for the id alone would also
    // match other stanzas that name the message.
    for (const auto& row : viz->SentTable())
        if (row.text.find("<received") != std::string::npos && row.text.find("'q1'") != std::string::npos) ++answers;
    EXPECT_EQ(answers, 1);
}

TEST_F(Ctrl_ImTest, EchoesAndMessagesForOtherClientsAreNotProcessed) {
    // The first case has this client's own full address as sender, so it is something the client
    // sent itself. The second is addressed to another resource of the same user. Both would
    // otherwise look like ordinary chats.
    const struct {
        const char* name;
        std::string stanza;
    } cases[] = {
        {"note to self from this client", Chat("e1", "alice@kx.test/kx", "me")},
        {"for the user's phone", Chat("e2", "bob@kx.test/kx", "phone", "alice@kx.test/mobile")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viz->InjectMessage(c.stanza);
        Pump();
        EXPECT_TRUE(heard.arrived.empty());
    }
    EXPECT_TRUE(Stored(u"alice@kx.test").empty());
    EXPECT_TRUE(Stored(u"bob@kx.test").empty());
}

TEST_F(Ctrl_ImTest, MessagesArrivingDuringTheSynchronisationWaitForItsEnd) {
    // Starting the run by hand without the unread load leaves the controller in the middle of a
    // synchronisation for as long as the test wants.
    ctrl->DoInitIm(0, nullptr);  // a new login's reset: batching until the unread load ends
    Pump();
    viz->InjectMessage(Chat("q1", "bob@kx.test/kx", "queued"));
    Pump();
    EXPECT_TRUE(heard.arrived.empty());
    // The queued message must not be stored early either: it follows the pages both in the store
    // and in the signals.
    EXPECT_TRUE(Stored(u"bob@kx.test").empty());
    ctrl->LoadUnreadIms(0, nullptr);
    Pump();
    AnswerSync();
    ASSERT_EQ(heard.arrived.size(), 1u);
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u);
}

// Two copies of one message that both arrive while the synchronisation runs (each checked before the
// other is stored) are one message: announced once and counted unread once.
TEST_F(Ctrl_ImTest, AMessageComingTwiceDuringTheSynchronisationIsAnnouncedAndCountedOnce) {
    // As above, the controller is held in its synchronisation. The queues run after each copy, so
    // both existence checks are finished, both say "new", and only the step at the end of the
    // synchronisation can notice that the two are one message.
    ctrl->DoInitIm(0, nullptr);
    Pump();
    for (int i = 0; i < 2; ++i) {
        viz->InjectMessage(Chat("twice", "bob@kx.test/kx", "twice"));
        Pump();
    }
    ctrl->LoadUnreadIms(0, nullptr);
    Pump();
    AnswerSync();
    EXPECT_EQ(heard.arrived.size(), 1u);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u);
}

// A message announced before the store was emptied is stored again when a page brings it back.
TEST_F(Ctrl_ImTest, AMessageAnnouncedBeforeTheStoreWasEmptiedIsStoredAgainFromAPage) {
    viz->InjectMessage(Chat("m1", "bob@kx.test/kx", "kept"));
    Pump();
    ASSERT_EQ(Stored(u"bob@kx.test").size(), 1u);
    // Emptying the store must also forget which ids were announced in this run. If m1 stayed on
    // that list, the copy in the page below would be dropped as known and the store would stay
    // empty.
    ctrl->ClearAllMsgs(ICtrl_Im::DoneFn(), 0);
    Pump();
    ASSERT_TRUE(Stored(u"bob@kx.test").empty());
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", 1577934245000000));
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
    ReconnectAndAnswerLevelZero();
    Pump();
    // The page can be answered at once: the emptied store holds no unread message, so no question
    // about unprocessed ones comes first. 1577934246000 ms is one second after the timestamp set
    // above.
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", Archived("m1", 1577934246000))));
    Pump();
    AnswerSync();
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u);
}

// Forgetting many announced ids at once (an emptied store, a new sign-in, the end of a synchronisation)
// hands them to a temporary thread to be freed; those forgotten are stored again when a page brings them.
TEST_F(Ctrl_ImTest, ManyAnnouncedIdsAreForgottenOffTheUiThread) {
    // A hundred ids, enough that freeing them is worth a thread of its own; the test's name speaks
    // of many, and a small number need not take this path.
    for (int i = 0; i < 100; ++i) viz->InjectMessage(Chat("m" + std::to_string(i), "bob@kx.test/kx", "kept"));
    Pump();
    ASSERT_EQ(Stored(u"bob@kx.test").size(), 100u);
    const std::size_t before = env.Dispatcher().Pending(LogicalThread::Temporary);
    ctrl->ClearAllMsgs(ICtrl_Im::DoneFn(), 0);
    // Checked before the queues run, while the freeing still waits. The ids must already be gone
    // from the controller's list at this moment, since only their memory is left to the other
    // thread.
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), before + 1) << "the announced ids, to be freed there";
    Pump();
    ASSERT_TRUE(Stored(u"bob@kx.test").empty());
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", 1577934245000000));
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
    ReconnectAndAnswerLevelZero();
    Pump();
    // Two of the hundred come back, one from the beginning and one from the end. That both are
    // stored shows the whole list was forgotten, not a part of it.
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", Archived("m7", 1577934246000) +
                                                                                     Archived("m99", 1577934247000))));
    Pump();
    AnswerSync();
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 2u);
}

TEST_F(Ctrl_ImTest, AFailedExistenceCheckIsNotAnnouncedTwice) {
    viz->InjectMessage(Chat("f1", "bob@kx.test/kx", "first"));
    Pump();
    ASSERT_EQ(heard.arrived.size(), 1u);
    // The store's thread cannot read any more.
    ModuleSingleton<DbManager>::s_instance->Close();
    // With the database closed the check can say neither "known" nor "new". The ids announced in
    // this run then decide: f1 is among them and is a repeat, f2 is not and is announced. Treating
    // a failed check as "known" would lose f2.
    viz->InjectMessage(Chat("f1", "bob@kx.test/kx", "first"));
    viz->InjectMessage(Chat("f2", "bob@kx.test/kx", "second"));
    Pump();
    EXPECT_EQ(heard.arrived.size(), 2u) << "the known one is a repeat, the other is new";
    EXPECT_EQ(U(heard.arrived.back().Id), "f2");
}

TEST_F(Ctrl_ImTest, ARecallChangesOnlyMessagesOfItsOperator) {
    viz->InjectMessage(Chat("r1", "bob@kx.test/kx", "oops"));
    viz->InjectMessage(Chat("r2", "carol@kx.test/kx", "carol's"));
    Pump();
    // Operator, message id and conversation are separate arguments, so a push can name an operator
    // who is not the message's sender.
    auto recall = [&](const std::string& op, const std::string& id, const std::string& with) {
        viz->InjectMessage("<message from='" + kImService + "' to='alice@kx.test/kx' id='c" + id + "'><xqEvent xmlns='" +
                           kMsgNs + "'><cancelArchive><operator jid='" + op + "'/><archive id='" + id +
                           "' type='message' with='" + with + "'/></cancelArchive></xqEvent></message>");
        Pump();
    };
    // The operator is compared with the sender of the stored message, so r2 keeps its type and
    // content although the push comes from the service and names a real message.
    recall("bob@kx.test", "r2", "carol@kx.test");  // bob cannot recall carol's message
    EXPECT_TRUE(heard.recalled.empty());
    EXPECT_EQ(Stored(u"carol@kx.test")[0].MsgType, 0);

    recall("bob@kx.test", "r1", "bob@kx.test");
    ASSERT_EQ(heard.recalled.size(), 1u);
    const ImMsg gone = Stored(u"bob@kx.test")[0];
    EXPECT_EQ(gone.MsgType, ImMsg::kMsgRecalled);
    // The type alone would leave the text in the store; a recall also empties the content.
    EXPECT_TRUE(gone.CItems.empty());
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 0) << "a recalled message is no longer unread";
}

TEST_F(Ctrl_ImTest, ADeletionPushRemovesTheMessageAndFollowsWithTheConversationList) {
    viz->InjectMessage(Chat("d1", "bob@kx.test/kx", "to go"));
    Pump();
    ASSERT_NE(conversations->Find(u"bob@kx.test"), nullptr);
    // The push names the archive and its conversation. d1 was the only message, so removing it
    // must also take the conversation's entry along, or an empty conversation would stay in the
    // list.
    viz->InjectMessage("<message from='" + kImService + "' to='alice@kx.test/kx' id='x1'><xqEvent xmlns='" + kMsgNs +
                       "'><delArchive><archive id='d1' type='message' with='bob@kx.test'/></delArchive></xqEvent></message>");
    Pump();
    EXPECT_TRUE(Stored(u"bob@kx.test").empty());
    EXPECT_EQ(conversations->Find(u"bob@kx.test"), nullptr) << "no message left: the entry goes";
}

TEST_F(Ctrl_ImTest, ReadDetailsNeverGoBackUpAndALaterReplyReadsTheEarlierOnes) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"one")}));
    Pump();
    const CString first = heard.sending[0].Id;
    // The unread count of a sent message starts at -2 while no receipt has come and becomes -1
    // with the receipt, when it is delivered but nobody has reported reading. From then on real
    // counts replace it.
    EXPECT_EQ(ctrl->ReadDetails().at(first).UnreadCount, -2);
    viz->InjectMessage(Receipt(U(first)));
    Pump();
    EXPECT_EQ(ctrl->ReadDetails().at(first).UnreadCount, -1);
    // The percent sign stands for the count and is replaced in a copy for each push, so the two
    // pushes differ in the number alone.
    const std::string push = "<message from='" + kImService + "' to='alice@kx.test/kx' id='mr'><xqEvent xmlns='" +
                             kStateNs + "'><markRead><message id='" + U(first) +
                             "' unRead='%' with='bob@kx.test'/></markRead></xqEvent></message>";
    auto markRead = [&](int unread) {
        std::string s = push;
        s.replace(s.find('%'), 1, std::to_string(unread));
        viz->InjectMessage(s);
        Pump();
    };
    markRead(1);
    EXPECT_EQ(ctrl->ReadDetails().at(first).UnreadCount, 1);
    // Pushes can come late or out of order. The smaller of the two counts is kept, so 3 after 1
    // changes nothing.
    markRead(3);
    EXPECT_EQ(ctrl->ReadDetails().at(first).UnreadCount, 1) << "never back up";

    // Bob answers later: everything before is read.
    AdvanceSeconds(1);
    // The reply needs an explicit stamp: the receipt moved the user's message to 2030, so a reply
    // at the clock's time would lie before it and read nothing. 2040 makes it clearly later.
    viz->InjectMessage(
        "<message type='chat' id='reply' from='bob@kx.test/kx' to='alice@kx.test'><body>ok</body>"
        "<delay xmlns='urn:xmpp:delay' stamp='2040-01-01T00:00:00Z'/></message>");
    Pump();
    EXPECT_EQ(ctrl->ReadDetails().count(first), 0u) << "read by everybody: it leaves the map as it leaves the table";
    ASSERT_FALSE(heard.details.empty());
}

// A message everybody read stays read when a page brings it again without a count.
TEST_F(Ctrl_ImTest, AMessageReadByEverybodyStaysReadWhenAPageBringsItWithoutACount) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"read by all")}));
    Pump();
    const std::string id = U(heard.sending[0].Id);
    viz->InjectMessage(Receipt(id));
    // An unread count of 0 takes the message out of the read details, which leaves no trace of it
    // in the map; the page that follows must not put it back as a message nobody reported on.
    viz->InjectMessage("<message from='" + kImService + "' to='alice@kx.test/kx' id='mr'><xqEvent xmlns='" + kStateNs +
                       "'><markRead><message id='" + id + "' unRead='0' with='bob@kx.test'/></markRead></xqEvent></message>");
    Pump();
    ASSERT_EQ(ctrl->ReadDetails().count(W(id)), 0u);
    ReconnectAndAnswerLevelZero();
    Pump();
    // The archived copy is the user's own message, processed and without any unread count. Taken
    // as new information it would bring the entry back at -1.
    ASSERT_TRUE(AnswerResult(
        "queryRecentArchive",
        Page("queryRecentArchive", "",
             "<archive><messageId>" + id + "</messageId><type>message</type><with>bob@kx.test</with><stamp>1577934246000"
             "</stamp><isProcessed>true</isProcessed><content><message type='chat' id='" + id +
                 "' from='alice@kx.test/kx' to='bob@kx.test'><body>read by all</body></message></content></archive>")));
    Pump();
    AnswerSync();
    EXPECT_EQ(ctrl->ReadDetails().count(W(id)), 0u) << "unknown again";
}

// ---- read states

TEST_F(Ctrl_ImTest, ReadingAConversationSendsOneReceiptOfItsKind) {
    viz->InjectMessage(Chat("k1", "bob@kx.test/kx", "one"));
    viz->InjectMessage(Chat("k2", "bob@kx.test/kx", "two"));
    Pump();
    ASSERT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    ctrl->ReadSessionMsgs(u"bob@kx.test", false);
    Pump();
    // Two messages, one report: the conversation is named and not each message. The unread count
    // falls to 0 and a single read signal follows.
    ASSERT_EQ(Processed().size(), 1u);
    EXPECT_NE(Processed()[0].find("bob@kx.test"), std::string::npos) << Processed()[0];
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 0);
    ASSERT_EQ(heard.read.size(), 1u);
    EXPECT_EQ(U(heard.read[0][0].SessionId), "bob@kx.test");

    // A customer-service conversation is read by ids.
    ImMsg asked;
    // The message is put straight into the unread cache, since the test needs only an unread
    // customer-service message and not its arrival. The "account~asker" form of the conversation
    // is what switches the report to single ids.
    asked.Id = u"s1";
    asked.SessionId = u"acct@dururodi.kx.test~carol@kx.test";
    asked.From = u"carol@kx.test";
    ctrl->AddUnreadIm(asked);
    ctrl->ReadSessionMsgs(asked.SessionId, false);
    Pump();
    ASSERT_EQ(Processed().size(), 2u);
    EXPECT_NE(Processed()[1].find(">s1<"), std::string::npos) << Processed()[1];

    // Nothing unread: nothing sent.
    ctrl->ReadSessionMsgs(u"bob@kx.test", false);
    Pump();
    EXPECT_EQ(Processed().size(), 2u);
    EXPECT_EQ(heard.read.size(), 2u);
}

TEST_F(Ctrl_ImTest, ReceiptsReadOfflineWaitInTheStoreUntilTheServerTookThem) {
    viz->InjectMessage(Chat("o1", "bob@kx.test/kx", "read me later"));
    Pump();
    // With the connection gone the report cannot be sent, yet the conversation is still read
    // locally; the ids have to outlive the connection in the store.
    viz->Disconnect(7);
    Pump();
    ctrl->ReadSessionMsgs(u"bob@kx.test", false);
    Pump();
    EXPECT_TRUE(Processed().empty());
    Completions<ImIdsResult> failing;
    store->GetReadFailingIms(failing.TypedFn(), nullptr);
    Pump();
    ASSERT_EQ(failing.replies.size(), 1u);
    ASSERT_EQ(failing.Last().Ids, std::vector<CString>{u"o1"});

    // The reconnection is played step by step here, including the two requests that are answered
    // right after connecting, because the test needs to see the report go out before anything else
    // is answered.
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    AnswerResult("isForceBindMobile", "<isForceBindMobile><isForce>false</isForce></isForceBindMobile>");
    AnswerResult("getSystemProperties", "<getSystemProperties/>");
    Pump();
    ASSERT_EQ(Processed().size(), 1u);
    // Reports left over from an offline time name the messages by id and not the conversation, so
    // later messages of bob's that nobody has read are not marked along with them.
    EXPECT_NE(Processed()[0].find(">o1<"), std::string::npos);
    store->GetReadFailingIms(failing.TypedFn(), nullptr);
    Pump();
    ASSERT_EQ(failing.replies.size(), 2u);
    EXPECT_EQ(failing.Last().Ids.size(), 1u) << "kept until the server's receipt";

    // Sending is not enough to forget an id. It leaves the store when the server's receipt for the
    // report arrives, so a connection lost in between leads to another report and not to a lost
    // one.
    AcknowledgeProcessed();
    store->GetReadFailingIms(failing.TypedFn(), nullptr);
    Pump();
    ASSERT_EQ(failing.replies.size(), 3u);
    EXPECT_TRUE(failing.Last().Ids.empty());
}

TEST_F(Ctrl_ImTest, ReadStatesFromTheServerClearTheUnreadCache) {
    viz->InjectMessage(Chat("p1", "bob@kx.test/kx", "1"));
    viz->InjectMessage(Chat("p2", "bob@kx.test/kx", "2"));
    viz->InjectMessage(Chat("p3", "carol@kx.test/kx", "3"));
    Pump();
    heard.read.clear();
    // The ids come from two conversations, and the answer is one signal with an entry for each:
    // bob keeps p2 and shows 1, carol has nothing left and shows 0.
    ctrl->ApplyReadStates({u"p1", u"p3"});
    Pump();
    ASSERT_EQ(heard.read.size(), 1u);
    ASSERT_EQ(heard.read[0].size(), 2u);
    EXPECT_EQ(U(heard.read[0][0].SessionId), "bob@kx.test");
    EXPECT_EQ(heard.read[0][0].UnreadCount, 1);
    EXPECT_EQ(heard.read[0][1].UnreadCount, 0);
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 0);
    // The server already knows these messages are read. Reporting them back would be needless
    // traffic in answer to its own push.
    EXPECT_TRUE(Processed().empty()) << "no receipt for what the server reported";

    std::vector<ImMsg> unread;
    EXPECT_TRUE(ctrl->GetUnreadCaches(unread));
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(U(unread[0].Id), "p2");
}

TEST_F(Ctrl_ImTest, TheReadDetailOfAMessageIsShownOnlyWhenTheServerSwitchesItOn) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"counted")}));
    Pump();
    const CString sent = heard.sending[0].Id;
    // Switched off, nothing is shown. Switched on, an unknown id is shown with 0 unread, while the
    // message just sent is not shown because its count is still -2, that is, not yet delivered.
    // The pointer into sent stays valid because sent lives longer than the table.
    const struct {
        const char* value;
        const char16_t* id;
        bool shown;
        int unread;
    } cases[] = {{"false", u"nothing", false, 0}, {"true", u"nothing", true, 0}, {"true", sent.GetString(), false, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + U(CString(c.id)));
        rpc->ScriptPost("utils.client.getGeneralConfig", 0,
                        std::string(R"({"result":{"properties":[{"name":"msg.detail.enabled","value":")") + c.value +
                            R"("}]}})");
        ctrl->GetUnReadConfig(0, nullptr);
        Pump();
        MsgReadDetailView view;
        ctrl->GetMsgReadDetail(c.id, view);
        EXPECT_EQ(view.Shown, c.shown);
        EXPECT_EQ(view.UnreadCount, c.unread);
    }
}

TEST_F(Ctrl_ImTest, TheUnreadMessagesAreAnnouncedAgainAtTheNextLogin) {
    viz->InjectMessage(Chat("u1", "bob@kx.test/kx", "unread"));
    Pump();
    heard.batches.clear();
    ReconnectAndAnswerLevelZero();
    Pump();
    // The server still holds it as unprocessed.
    const std::string ask = PendingText("queryArchive");
    EXPECT_NE(ask.find("<with>bob@kx.test</with>"), std::string::npos) << ask;
    EXPECT_NE(ask.find("<maxNumber>1</maxNumber>"), std::string::npos);
    EXPECT_NE(ask.find("<onlyUnProcessed>true</onlyUnProcessed>"), std::string::npos);
    // The stored time is in microseconds and the archive's stamp in milliseconds, hence the
    // division by 1000. Answering with u1's own time keeps u1 unread.
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>1</count><archives>" +
                                                 Archived("u1", TimeHelper::ToTimestamp(Stored(u"bob@kx.test").at(0).DateTime) / 1000) +
                                                 "</archives></queryArchive>"));
    Pump();
    AnswerSync();
    ASSERT_EQ(heard.batches.size(), 1u);
    ASSERT_EQ(heard.batches[0].size(), 1u);
    // IsNew is 0 because the message was already stored in the earlier run; it is announced again
    // so that it shows as unread, not as something that just came.
    EXPECT_EQ(heard.batches[0][0].IsNew, 0);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
}

// An earlier run's unread messages (tens of thousands after a long absence) are freed on a temporary
// thread, not in the UI thread's turn that starts the next run; the cache starts empty all the same.
TEST_F(Ctrl_ImTest, AnEarlierRunsUnreadMessagesAreFreedOffTheUiThread) {
    viz->InjectMessage(Chat("u1", "bob@kx.test/kx", "unread"));
    Pump();
    ASSERT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
    const std::size_t before = env.Dispatcher().Pending(LogicalThread::Temporary);
    ReconnectAndAnswerLevelZero();
    // Read before any queue has run: the cache is empty at once, although its old content is still
    // waiting to be freed on the other thread.
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 0);
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), before + 1) << "the unread cache, to be freed there";
    Pump();
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), 0u);
}

// Messages still unread from an earlier run (stored, not announced in this one) that come again in an
// archive page stay counted once, beside the page's new ones.
TEST_F(Ctrl_ImTest, AnArchivePageCountsMessagesCachedAsUnreadOnce) {
    // The messages are written straight into the store with their unread records, so no arrival
    // announces them in this run. That is the state after a program start, which a message
    // injected live could not give.
    std::vector<ImMsg> kept;
    std::vector<UnreadImRecord> records;
    for (const char* id : {"k1", "k2"}) {
        ImMsg m;
        m.Id = W(id);
        m.SessionId = m.From = u"bob@kx.test";
        m.To = u"alice@kx.test";
        m.DateTime = TimeHelper::ToTime(1577934245000000);
        m.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, W(id)}}};
        kept.push_back(m);
        records.push_back(UnreadImRecord{m.Id, m.SessionId, m.DateTime});
    }
    ASSERT_TRUE(store->SetMsgs(kept, true));
    store->SetUnreadIms(records, IStorage_Im::Callback<ImStoreResult>(), nullptr);
    Pump();
    ReconnectAndAnswerLevelZero();
    Pump();
    // The oldest unprocessed message has the same time as both stored ones, so neither counts as
    // read elsewhere and both stay: an equal time is kept, only earlier ones are dropped.
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>2</count><archives>" + Archived("k1", 1577934245000) +
                                                 "</archives></queryArchive>"));
    Pump();
    ASSERT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    heard.batches.clear();
    // The page mixes the two cached messages with a new one from bob and one from carol. Bob ends
    // at 2 + 1 = 3 and not 5, and carol at 1.
    ASSERT_TRUE(AnswerResult("queryRecentArchive",
                             Page("queryRecentArchive", "",
                                  Archived("k2", 1577934245000) + Archived("n1", 1577934246000) +
                                      Archived("k1", 1577934245000) + Archived("c1", 1577934246000, "carol@kx.test"))));
    Pump();
    AnswerSync();
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 3);
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 1);
    ASSERT_EQ(heard.batches.size(), 1u);
    std::vector<std::string> handled;
    for (const ImEvent& e : heard.batches[0]) handled.push_back(U(e.Msg.Id) + " " + std::to_string(e.Handled));
    // Handled is 1 for messages already counted as unread and 0 for those the page adds. The
    // events keep the page's order, mixed conversations included.
    EXPECT_EQ(handled, (std::vector<std::string>{"k2 1", "n1 0", "k1 1", "c1 0"}));
}

// ---- offline and incremental synchronisation

TEST_F(Ctrl_ImTest, ALoginAsksFromItsTimestampPagesToTheEndAndAnnouncesLiveMessagesAfterwards) {
    const std::int64_t t = 1577934245006000;  // 2020-01-02T03:04:05.006Z
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", t));
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
    heard.order.clear();
    heard.reloads.clear();
    // The count of requests further down is meant for this connection alone, so the sign-in's
    // requests are removed first.
    viz->ClearSent();
    ReconnectAndAnswerLevelZero();
    Pump();
    const std::string first = PendingText("queryRecentArchive");
    // The request starts one millisecond after the stored time, .006 becoming .007, so the last
    // known message is not fetched again.
    EXPECT_NE(first.find("<startTime>2020-01-02T03:04:05.007Z</startTime>"), std::string::npos) << first;
    EXPECT_EQ(CountSent("queryHistoryArchive"), 0) << "the history is complete";
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "k2", Archived("o1", 1577934246000))));
    Pump();
    // A live message while the pages are still coming waits for the end.
    viz->InjectMessage(Chat("live", "bob@kx.test/kx", "live"));
    Pump();
    EXPECT_TRUE(heard.arrived.empty());
    EXPECT_TRUE(ctrl->IsBatching());
    const std::string second = PendingText("queryRecentArchive");
    // The next page is asked by the context the last answer gave, without a start time. The
    // context already fixes the place, and repeating the start time would describe the query
    // twice.
    EXPECT_NE(second.find("<queryContext>k2</queryContext>"), std::string::npos) << second;
    EXPECT_EQ(second.find("<startTime>"), std::string::npos);
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", Archived("o2", 1577934247000))));
    Pump();
    // The live message came between the two pages but is announced after both, and the end of the
    // synchronisation comes last.
    EXPECT_EQ(heard.order, (std::vector<std::string>{"batch o1", "batch o2", "arrived live", "sync"}));
    // what shows the conversation reads it again after each stored page, not for the live message
    EXPECT_EQ(heard.reloads, (std::vector<std::string>{"bob@kx.test", "bob@kx.test"}));
    EXPECT_EQ(CountSent("queryRecentArchive"), 2);
    std::vector<std::string> ids;
    for (const ImMsg& m : Stored(u"bob@kx.test")) ids.push_back(U(m.Id));
    EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2", "live"}));
    EXPECT_FALSE(ctrl->IsBatching());
    // Without incremental moves the timestamp becomes the newest of the pages; the live one moves it on.
    EXPECT_GE(ctrl->Timestamp()->GetLastTime(), 1577934247000000);
}

// A page larger than a slice is stored and announced over several turns of the UI loop (timer ticks
// apart), in order and once each; the live message that came meanwhile and the end of the
// synchronisation follow the last slice.
TEST_F(Ctrl_ImTest, ALargePageIsAnnouncedInSlicesBeforeTheLiveMessagesAndTheEnd) {
    ReconnectForPage();
    viz->InjectMessage(Chat("live", "bob@kx.test/kx", "live"));
    Pump();
    // Four full slices and five messages more, so five signals are expected, the last one shorter.
    // The bounds are taken from the controller's constant and hold when the slice size changes.
    const int n = 4 * static_cast<int>(CCtrl_Im::kSliceEvents) + 5;
    std::string archives;
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) {
        expected.push_back("p" + std::to_string(i));
        // Stamps one millisecond apart give every message its own place in time, so a wrong order
        // could not hide behind equal stamps.
        archives += Archived(expected.back(), 1577934246000 + i);
    }
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", archives)));
    Pump();
    // The answer's turn only reads the page; the slices come at the ticks.
    EXPECT_TRUE(heard.batches.empty());
    EXPECT_TRUE(ctrl->IsBatching());
    EXPECT_EQ(heard.syncs, 0);
    EXPECT_TRUE(heard.arrived.empty());
    // Five ticks would be enough; ten leave room and still end the loop if the controller never
    // finishes, so that a fault shows as a failed check and not as a hanging test.
    for (int tick = 0; tick < 10 && ctrl->IsBatching(); ++tick) {
        Advance(CCtrl_Im::kSliceIntervalMs);
        Pump();
    }
    EXPECT_FALSE(ctrl->IsBatching());
    EXPECT_EQ(heard.batches.size(), 5u) << "a signal a slice";
    std::vector<std::string> announced;
    for (const auto& batch : heard.batches) {
        EXPECT_LE(batch.size(), CCtrl_Im::kSliceEvents);
        for (const ImEvent& e : batch) announced.push_back(U(e.Msg.Id));
    }
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(std::vector<std::string>(heard.order.end() - 2, heard.order.end()),
              (std::vector<std::string>{"arrived live", "sync"}));
    EXPECT_EQ(Stored(u"bob@kx.test").size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), n + 1);
    // The last stamp of the page in microseconds. The live message may have moved the timestamp
    // further, so a lower bound is the most that can be asked here.
    EXPECT_GE(ctrl->Timestamp()->GetLastTime(), (1577934246000 + n - 1) * 1000);
    // Nothing more at later ticks.
    Advance(CCtrl_Im::kSliceIntervalMs);
    Pump();
    EXPECT_EQ(heard.batches.size(), 5u);
    EXPECT_EQ(heard.syncs, 1);
}

// The message store, noting for each read of stored senders the logical thread it ran on and how many
// messages the conversation held then.
class SenderNotingStore : public CStorage_Im {
public:
    std::map<CString, CString> GetSenders(const CString& sessionId, const std::vector<CString>& msgIds) override {
        // Notes are taken before the base class reads, so held shows what the reading itself will
        // see: whether the writes of earlier slices had been done. The count stops at the 1000
        // messages asked for, so a test must stay below that.
        threads.push_back(GetModule<ITrdDispatch>()->GetCurrentTrdId());
        std::vector<ImMsg> msgs;
        GetMsgs(sessionId, TimeHelper::kEpoch, msgs, CString(), 0, 1000, false);
        held.push_back(msgs.size());
        return CStorage_Im::GetSenders(sessionId, msgIds);
    }
    // Singletons are kept per class, so this subclass has to destroy its own one; naming the base
    // class would leave this instance behind. The other two noting stores do the same.
    void Release() override { ModuleSingleton<SenderNotingStore>::Destroy(); }
    std::vector<int> threads;
    std::vector<std::size_t> held;
};

// Runs the slice tests on a store that notes its reads. The store is swapped in through
// RegisterStore, and noting() reaches the instance the controller uses, which exists once the
// module has been created.
class Ctrl_ImSlicesTest : public Ctrl_ImTest {
protected:
    static constexpr int kSlice = static_cast<int>(CCtrl_Im::kSliceEvents);
    void RegisterStore() override { RegisterModuleOf<IStorage_Im, SenderNotingStore>(); }
    SenderNotingStore& noting() { return *ModuleSingleton<SenderNotingStore>::s_instance; }
    void ReconnectForNotedPage() {
        // Reconnecting may read senders itself, so the notes are cleared afterwards and cover only
        // the page the test then answers.
        ReconnectForPage();
        noting().threads.clear();
        noting().held.clear();
    }
    // Answers the newest run's page request (an earlier run's may still wait).
    bool AnswerPage(const std::string& archives) {
        // Takes the highest waiting id whose text is a page request. After a cut connection the
        // old run's request is still in the table, and answering that one would feed a run the
        // controller has left.
        int newest = 0;
        for (int id : viz->PendingIds())
            for (const auto& row : viz->SentTable())
                if (row.id == id && row.text.find("<queryRecentArchive") != std::string::npos) newest = std::max(newest, id);
        return newest && viz->AnswerResult(newest, Page("queryRecentArchive", "", archives));
    }
    std::vector<std::string> Announced() const {
        // Flattens the batches into one list of ids in the order announced, for tests that care
        // about the sequence and not about where one slice ends.
        std::vector<std::string> ids;
        for (const auto& batch : heard.batches)
            for (const ImEvent& e : batch) ids.push_back(U(e.Msg.Id));
        return ids;
    }
};

// The slices' stored senders are read on the store's thread, a read for up to kSlicesPerRead slices,
// after the writes of the slices before them: the UI thread goes on meanwhile, and the slices follow
// when they come, in their order. A page's copy under the id of another sender's stored message is
// still dropped.
TEST_F(Ctrl_ImSlicesTest, SlicesSendersAreReadOnTheStoresThreadAfterTheEarlierSlicesWrites) {
    ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", u"alice's own")}));
    Pump();
    const std::string own = U(heard.sending[0].Id);
    viz->InjectMessage(Receipt(own));
    Pump();
    ASSERT_EQ(Stored(u"bob@kx.test").size(), 1u);
    ReconnectForNotedPage();
    // One message more than a read covers is enough to force a second read; three are used. That
    // makes kSlicesPerRead + 1 slices and exactly two reads.
    const int perRead = static_cast<int>(CCtrl_Im::kSlicesPerRead) * kSlice;
    const int n = perRead + 3;
    std::string archives;
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) {
        // The position kSlice + 1 puts the foreign copy inside the second slice, so the check has
        // to work for a slice whose senders came with the first slice's read. Its id is left out
        // of the expected list.
        const std::string id = i == kSlice + 1 ? own : "p" + std::to_string(i);  // bob's copy under alice's id
        if (id != own) expected.push_back(id);
        archives += Archived(id, 1577934246000 + i);
    }
    ASSERT_TRUE(AnswerPage(archives));
    Pump();
    auto& dispatcher = env.Dispatcher();
    const std::size_t before = dispatcher.Pending(LogicalThread::Store);
    Advance(CCtrl_Im::kSliceIntervalMs);
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), before + 1) << "the first slice's read";
    // Runs the UI queue alone, so the read stays waiting. The tick after it must neither announce
    // the slice without its senders nor start anything in the store.
    dispatcher.RunAll(LogicalThread::UI);
    Advance(CCtrl_Im::kSliceIntervalMs);
    EXPECT_TRUE(heard.batches.empty()) << "the slice waits for its senders";
    EXPECT_TRUE(noting().threads.empty());
    for (int tick = 0; tick < 20 && ctrl->IsBatching(); ++tick) {
        Pump();
        Advance(CCtrl_Im::kSliceIntervalMs);
    }
    Pump();

    EXPECT_FALSE(ctrl->IsBatching());
    EXPECT_EQ(heard.batches.size(), CCtrl_Im::kSlicesPerRead + 1) << "a signal a slice";
    EXPECT_EQ(Announced(), expected);
    EXPECT_EQ(noting().threads, std::vector<int>(2, LogicalThread::Store));
    // The first read sees just alice's own message. By the second, the first perRead messages of
    // the page are written except the dropped copy: 1 + (perRead - 1) = perRead. A read that
    // overtook those writes would show a smaller number.
    EXPECT_EQ(noting().held, (std::vector<std::size_t>{1, static_cast<std::size_t>(perRead)}))
        << "the second read after the writes of the slices before it";
    const std::vector<ImMsg> stored = Stored(u"bob@kx.test");
    // The n messages of the page lose one to the dropped copy, and alice's own was there before:
    // (n - 1) + 1 = n.
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(n));
    auto kept = std::find_if(stored.begin(), stored.end(), [&](const ImMsg& m) { return U(m.Id) == own; });
    ASSERT_NE(kept, stored.end());
    EXPECT_EQ(TextOf(*kept), "alice's own");
    EXPECT_EQ(U(kept->From), "alice@kx.test");
    EXPECT_EQ(heard.order.back(), "sync");
}

// A sign-out, or a new connection's synchronisation, while a slice's senders are being read: their
// answer goes to nobody, and nothing of the page is announced or stored.
TEST_F(Ctrl_ImSlicesTest, ASlicesReadAnsweredAfterASignOutOrANewSynchronisationProcessesNothing) {
    // The order of the cases matters: the sign-out comes last because it closes the store, and the
    // first case leaves a live session for the second to reconnect. storeOpen tells whether the
    // messages can still be read for the check.
    const struct {
        const char* name;
        std::function<void()> cut;
        bool storeOpen;
    } cases[] = {
        {"a new connection", [&] { ReconnectAndAnswerLevelZero(); }, true},
        {"a sign-out", [&] { session->Logout(0, 0); viz->Disconnect(17); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectForNotedPage();
        std::string archives;
        // One message more than a slice, so something would be left for a later tick if the page
        // went on after the cut.
        for (int i = 0; i < kSlice + 1; ++i) archives += Archived("q" + std::to_string(i), 1577934246000 + i);
        ASSERT_TRUE(AnswerPage(archives));
        Pump();
        Advance(CCtrl_Im::kSliceIntervalMs);  // the first slice's read is asked
        // The read is waiting in the store's queue at this point and cannot be taken back. It will
        // still run and answer, and the test is that the answer finds nobody.
        c.cut();
        Pump();
        for (int tick = 0; tick < 3; ++tick) {
            Advance(CCtrl_Im::kSliceIntervalMs);
            Pump();
        }
        // Exactly one: the read asked before the cut did run, so the missing announcements are not
        // due to a read that never happened.
        EXPECT_EQ(noting().threads.size(), 1u) << "the read ran, and no other";
        EXPECT_TRUE(heard.batches.empty());
        if (c.storeOpen) {
            EXPECT_TRUE(Stored(u"bob@kx.test").empty());
        }
    }
}

// The message store, noting what the controller holds right after its stored unread messages come back.
class UnreadNotingStore : public CStorage_Im {
public:
    void GetUnreadIms(Callback<ImMsgsResult> callback, AsyContext* context) override {
        // The controller's callback is kept and an own one is passed on in its place. There is
        // room for one, so loads must not overlap; a second request before the first answer would
        // replace the first caller.
        m_caller = callback;
        CStorage_Im::GetUnreadIms(Callback<ImMsgsResult>(this, &UnreadNotingStore::OnLoaded), context);
    }
    void Release() override { ModuleSingleton<UnreadNotingStore>::Destroy(); }
    std::function<void()> afterLoaded;  // called in the completion's turn, after the controller's

private:
    void OnLoaded(AsyContext* context, ImMsgsResult* result) {
        // The controller is served first, so afterLoaded sees what it did in this very turn,
        // before any other queued work has run.
        m_caller(context, result);
        if (afterLoaded) afterLoaded();
    }
    Callback<ImMsgsResult> m_caller;
};

// Runs the unread-load tests on the store with the hook. The hook is empty during the sign-in, so
// a test sets it just before the reconnection it wants to watch.
class Ctrl_ImUnreadLoadTest : public Ctrl_ImTest {
protected:
    void RegisterStore() override { RegisterModuleOf<IStorage_Im, UnreadNotingStore>(); }
    UnreadNotingStore& noting() { return *ModuleSingleton<UnreadNotingStore>::s_instance; }
};

// The stored unread messages are put into their conversations on the stores' thread, not in the UI
// turn of their load: that turn leaves the cache as it was and asks nothing yet; the queries and the
// one announcement, in conversation order, follow once they are grouped.
TEST_F(Ctrl_ImUnreadLoadTest, StoredUnreadMessagesAreGroupedOnTheStoresThreadBeforeTheyAreAsked) {
    for (const char* id : {"b1", "b2"}) viz->InjectMessage(Chat(id, "bob@kx.test/kx", id));
    viz->InjectMessage(Chat("c1", "carol@kx.test/kx", "c1", "alice@kx.test"));
    Pump();
    ASSERT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    heard.batches.clear();
    // The -1 values cannot come from a real count, so a hook that never ran is not mistaken for
    // one that saw nothing.
    struct Seen {
        int calls = 0, thread = 0, bobCount = -1, asked = -1;
        std::size_t storeSteps = 0;
    } seen;
    noting().afterLoaded = [&] {
        ++seen.calls;
        seen.thread = env.Dispatcher().GetCurrentTrdId();
        seen.bobCount = ctrl->GetUnreadCount(u"bob@kx.test");
        seen.asked = Pending("queryArchive");
        seen.storeSteps = env.Dispatcher().Pending(LogicalThread::Store);
    };
    // In this load the hook fires between the store's answer and the grouping, which is a moment
    // Pump alone would run past.
    ReconnectAndAnswerLevelZero();
    Pump();
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.thread, LogicalThread::UI);
    EXPECT_EQ(seen.bobCount, 0) << "not cached in the load's turn";
    EXPECT_EQ(seen.asked, 0) << "nothing asked before they are grouped";
    EXPECT_GE(seen.storeSteps, 1u) << "the grouping, on the stores' thread";
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 1);
    // bob's are all still unprocessed; carol's was read elsewhere.
    const std::int64_t b1 = TimeHelper::ToTimestamp(Stored(u"bob@kx.test").at(0).DateTime) / 1000;
    // Bob's answer carries b1's own time, so b1 and everything later stays. Carol's has no archive
    // at all, so nothing of hers is unprocessed and her message is dropped. The count is 0 in
    // both: the archive decides, not the number.
    const struct {
        const char* with;
        std::string archives;
    } answers[] = {{"bob@kx.test", Archived("b1", b1)}, {"carol@kx.test", ""}};
    for (const auto& a : answers) {
        EXPECT_NE(PendingText("queryArchive").find(std::string("<with>") + a.with + "</with>"), std::string::npos) << a.with;
        ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>0</count><archives>" + a.archives +
                                                     "</archives></queryArchive>"));
        Pump();
    }
    // One batch for both conversations, sent after the last answer. It holds bob's two messages
    // only.
    ASSERT_EQ(heard.batches.size(), 1u);
    std::vector<std::string> ids;
    for (const ImEvent& e : heard.batches[0]) ids.push_back(U(e.Msg.Id));
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2"}));
    AnswerSync();
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 0);
}

// A grouping that comes back after a new connection began caches nothing: that connection loads the
// stored unread messages itself, and each is counted and announced once.
TEST_F(Ctrl_ImUnreadLoadTest, AGroupingAnsweredAfterANewConnectionBeganCachesNothing) {
    for (const char* id : {"b1", "b2"}) viz->InjectMessage(Chat(id, "bob@kx.test/kx", id));
    Pump();
    heard.batches.clear();
    int loads = 0;
    noting().afterLoaded = [&] { ++loads; };
    ReconnectAndAnswerLevelZero();
    auto& dispatcher = env.Dispatcher();
    // One piece of work at a time, the UI first and the store only when the UI has nothing. The
    // loop stops in the very turn the load came back, so the grouping it queued has not run; Pump
    // would have carried on through it.
    for (int i = 0; i < 500 && loads == 0; ++i) {
        rpc->RunReplies();
        if (!dispatcher.RunNext(LogicalThread::UI) && !dispatcher.RunNext(LogicalThread::Store))
            win32::PumpPendingMessages();
    }
    ASSERT_EQ(loads, 1);
    ASSERT_GE(dispatcher.Pending(LogicalThread::Store), 1u) << "the first connection's grouping waits";
    // The second connection starts while the first one's grouping still waits. Both will come
    // back, and without a check of the run the messages would be cached twice, giving 4 in place
    // of 2.
    ReconnectAndAnswerLevelZero();
    Pump();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    const std::int64_t b1 = TimeHelper::ToTimestamp(Stored(u"bob@kx.test").at(0).DateTime) / 1000;
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>2</count><archives>" + Archived("b1", b1) +
                                                 "</archives></queryArchive>"));
    Pump();
    // A second waiting request would mean that the outdated grouping had asked on its own behalf.
    EXPECT_EQ(Pending("queryArchive"), 0) << "one conversation asked once";
    ASSERT_EQ(heard.batches.size(), 1u);
    EXPECT_EQ(heard.batches[0].size(), 2u);
    AnswerSync();
}

// The stored unread messages of many conversations are announced again a part of whole conversations at a
// time: the turn of the last unprocessed-message answer announces the first part only, the others come at
// the slices' ticks, and the incremental request waits for the last. In the end each message is announced
// once, in conversation order, and counted once, as one batch did; a conversation read before its part
// comes is not announced.
TEST_F(Ctrl_ImTest, ManyConversationsUnreadMessagesAreAnnouncedInPartsAtTheTicks) {
    // With one message in each conversation, parts are as large as kAnnounceEvents conversations:
    // two full parts and one of three.
    const int n = 2 * static_cast<int>(CCtrl_Im::kAnnounceEvents) + 3;
    std::vector<std::string> peers;
    for (int i = 0; i < n; ++i) {
        char peer[32];
        // Three digits with leading zeros make the alphabetical order of the addresses the order
        // of the loop: c002 sorts before c010, where c2 would sort after c10. The expected list
        // relies on it.
        std::snprintf(peer, sizeof peer, "c%03d@kx.test", i);
        peers.push_back(peer);
        viz->InjectMessage(Chat("u" + std::to_string(i), peers.back() + "/kx", "unread"));
    }
    Pump();
    heard.batches.clear();
    ReconnectAndAnswerLevelZero();
    Pump();
    // Every conversation still unprocessed on the server (its oldest unprocessed message from 1970).
    for (int i = 0; i < n && Pending("queryArchive"); ++i) {
        // The answer's message is one millisecond after 1970, older than anything stored, so no
        // unread message counts as read elsewhere. The loop answers one conversation after
        // another, whatever order they are asked in.
        ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>1</count><archives>" + Archived("x", 1) +
                                                     "</archives></queryArchive>"));
        Pump();
    }
    ASSERT_EQ(Pending("queryArchive"), 0);
    ASSERT_EQ(heard.batches.size(), 1u) << "the first part only, in the answer's turn";
    EXPECT_EQ(heard.batches[0].size(), CCtrl_Im::kAnnounceEvents);
    // Asking for recent pages before the last part would let new messages of a page overtake old
    // unread ones that are still to be announced.
    EXPECT_EQ(Pending("queryRecentArchive"), 0) << "after the last part";
    const std::string read = peers.back();  // in the last part
    // The last conversation is in the last part, still waiting at this point. Its message must
    // disappear from the part as well as from the count.
    ctrl->ReadSessionMsgs(W(read), false);
    Pump();
    for (int tick = 0; tick < n && !Pending("queryRecentArchive"); ++tick) {
        Advance(CCtrl_Im::kSliceIntervalMs);
        Pump();
    }
    EXPECT_GE(heard.batches.size(), 2u);
    std::vector<std::string> announced, expected;
    for (const auto& batch : heard.batches)
        for (const ImEvent& e : batch) {
            announced.push_back(U(e.Msg.SessionId));
            EXPECT_EQ(e.IsNew, 0);
        }
    for (const std::string& peer : peers)
        if (peer != read) expected.push_back(peer);
    EXPECT_EQ(announced, expected);
    AnswerSync();
    EXPECT_FALSE(ctrl->IsBatching());
    // The conversation read in between shows 0, each of the others 1: announcing in parts must
    // count neither twice nor not at all.
    for (const std::string& peer : peers) EXPECT_EQ(ctrl->GetUnreadCount(W(peer)), peer == read ? 0 : 1) << peer;
}

TEST_F(Ctrl_ImTest, TheFirstLoginDownloadsTheHistoryBackwardsUntilItIsFinished) {
    // No time was ever stored, which is what makes this a first synchronisation: the recent query
    // runs from the server's time on, and the older messages come through the separate history
    // query.
    ASSERT_EQ(StoredTimestamp(), 0);
    heard.syncs = 0;
    viz->ClearSent();
    ReconnectAndAnswerLevelZero();
    Pump();
    EXPECT_NE(PendingText("queryRecentArchive").find("<startTime>"), std::string::npos) << "from the server's time";
    EXPECT_NE(PendingText("queryHistoryArchive").find("<queryContext></queryContext>"), std::string::npos)
        << "from the newest message";
    EXPECT_EQ(U(HistoryKey()), "");
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", "")));
    Pump();
    EXPECT_EQ(heard.syncs, 1);
    ASSERT_TRUE(AnswerResult("queryHistoryArchive", Page("queryHistoryArchive", "h2", Archived("h1", 1577934246000))));
    Pump();
    // The key is the context of the next page, written once this page is stored, so a later login
    // can go on from here.
    EXPECT_EQ(U(HistoryKey()), "h2");
    EXPECT_NE(PendingText("queryHistoryArchive").find("<queryContext>h2</queryContext>"), std::string::npos);
    // A failed page leaves the key for the next login.
    ASSERT_TRUE(viz->AnswerError(Pending("queryHistoryArchive"), "<error type='wait'/>"));
    Pump();
    EXPECT_EQ(U(HistoryKey()), "h2");
    EXPECT_EQ(Pending("queryHistoryArchive"), 0);
    EXPECT_EQ(heard.syncs, 1);

    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", 1577934246000000));
    ReconnectAndAnswerLevelZero();
    Pump();
    // h1 came unread: the unread check first.
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>0</count><archives/></queryArchive>"));
    Pump();
    // The new connection takes up the download with the stored context and does not begin at the
    // newest message again.
    EXPECT_NE(PendingText("queryHistoryArchive").find("<queryContext>h2</queryContext>"), std::string::npos);
    ASSERT_TRUE(AnswerResult("queryHistoryArchive", Page("queryHistoryArchive", "", Archived("h0", 1577934245000))));
    AnswerSync();
    // The page came without a further context, so the key becomes "Finished". The syncs are the 1
    // from before plus the two of this connection, one for the recent pages and one for the
    // history.
    EXPECT_EQ(U(HistoryKey()), "Finished");
    EXPECT_EQ(heard.syncs, 3);
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 2u);

    viz->ClearSent();
    ReconnectAndAnswerLevelZero();
    Pump();
    AnswerSync();
    EXPECT_EQ(CountSent("queryHistoryArchive"), 0);
}

// The message store, noting the backward download's key each time messages are saved.
class KeyNotingStore : public CStorage_Im {
public:
    bool SetMsgs(const std::vector<ImMsg>& msgs, bool updateExisting) override {
        // Noted before the messages are written, so each entry is the key that a program ended at
        // this moment would find at its next start.
        keys.push_back(U(GetUserConfig()->GetString(u"User_Profile.ImDescQueryContext", u"absent")));
        return CStorage_Im::SetMsgs(msgs, updateExisting);
    }
    void Release() override { ModuleSingleton<KeyNotingStore>::Destroy(); }
    std::vector<std::string> keys;
};

// Runs the history test on the store that notes the key. The recent query is answered first in the
// test, which leaves the history page as the one save to be noted.
class Ctrl_ImHistoryKeyTest : public Ctrl_ImTest {
protected:
    void RegisterStore() override { RegisterModuleOf<IStorage_Im, KeyNotingStore>(); }
    KeyNotingStore& noting() { return *ModuleSingleton<KeyNotingStore>::s_instance; }
};

// A history page's key is written by the store's thread after the page's messages (not in the UI turn that
// queued them): a program ended between the two asks for the page again.
TEST_F(Ctrl_ImHistoryKeyTest, AHistoryPagesKeyMovesAfterItsMessagesAreStored) {
    ReconnectAndAnswerLevelZero();
    Pump();
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", "")));
    Pump();
    ASSERT_EQ(U(HistoryKey()), "");
    noting().keys.clear();
    ASSERT_TRUE(AnswerResult("queryHistoryArchive", Page("queryHistoryArchive", "h2", Archived("h1", 1577934246000))));
    Pump();
    // Exactly one save, and the key was still empty then. Had it been "h2", an end of the program
    // before the write would have skipped h1 for good, since the next login would ask from h2.
    EXPECT_EQ(noting().keys, std::vector<std::string>{""}) << "the key still the page's own when its messages were saved";
    EXPECT_EQ(U(HistoryKey()), "h2");
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u);
}

// A message can come both live and in a page of the sign-in's requests, in either order: it is
// announced and counted unread once.
TEST_F(Ctrl_ImTest, AMessageThatComesLiveAndInAnArchivePageIsAnnouncedOnce) {
    // Counts an id across batches and single arrivals together, since the same message could be
    // announced once by each path and still look right in either list alone.
    auto announced = [&](const std::string& id) {
        int n = 0;
        for (const auto& batch : heard.batches)
            n += static_cast<int>(std::count_if(batch.begin(), batch.end(), [&](const ImEvent& e) { return U(e.Msg.Id) == id; }));
        return n + static_cast<int>(std::count_if(heard.arrived.begin(), heard.arrived.end(),
                                                  [&](const ImMsg& m) { return U(m.Id) == id; }));
    };
    viz->ClearSent();
    ReconnectAndAnswerLevelZero();  // never synchronised: the history download starts too
    Pump();
    // Live while the recent pages still come, then in the last page.
    viz->InjectMessage(Chat("during", "bob@kx.test/kx", "during"));
    Pump();
    // The live copy is still being held back when the page brings the same message, so the page
    // announces it and the held copy must then be dropped.
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "", Archived("during", 1577934246000))));
    Pump();
    // Live after the end of the synchronisation, then in the history download's page.
    viz->InjectMessage(Chat("after", "bob@kx.test/kx", "after"));
    Pump();
    // Here it is the other way round: "after" was announced live and the later history page must
    // pass over it, while h1 in the same page is new.
    ASSERT_TRUE(AnswerResult("queryHistoryArchive",
                             Page("queryHistoryArchive", "", Archived("after", 1577934247000) + Archived("h1", 1577934245000))));
    Pump();
    EXPECT_EQ(announced("during"), 1);
    EXPECT_EQ(announced("after"), 1);
    EXPECT_EQ(announced("h1"), 1);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 3);
    std::vector<std::string> ids;
    for (const ImMsg& m : Stored(u"bob@kx.test")) ids.push_back(U(m.Id));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"after", "during", "h1"}));
}

TEST_F(Ctrl_ImTest, StoredUnreadMessagesReadOnAnotherDeviceAreDropped) {
    for (const char* id : {"b1", "b2", "b3"}) {
        viz->InjectMessage(Chat(id, "bob@kx.test/kx", id));
        // A second between the messages gives them different times, so that b2's time separates b1
        // from b2 and b3. Equal times would keep all three.
        AdvanceSeconds(1);
    }
    for (const char* id : {"c1", "c2"}) viz->InjectMessage(Chat(id, "carol@kx.test/kx", id, "alice@kx.test"));
    Pump();
    ASSERT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 3);
    ASSERT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 2);
    const std::vector<ImMsg> bob = Stored(u"bob@kx.test");
    ASSERT_EQ(bob.size(), 3u);
    heard.batches.clear();
    ReconnectAndAnswerLevelZero();
    Pump();
    // bob's oldest unprocessed one on the server is b2: b1 was read elsewhere.
    EXPECT_NE(PendingText("queryArchive").find("<with>bob@kx.test</with>"), std::string::npos);
    // b2 is the oldest message the server still holds as unprocessed. b1 is older and so was read
    // on another device: it is neither announced nor counted.
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>2</count><archives>" +
                                                 Archived("b2", TimeHelper::ToTimestamp(bob[1].DateTime) / 1000) +
                                                 "</archives></queryArchive>"));
    Pump();
    // carol's query fails: hers stay.
    EXPECT_NE(PendingText("queryArchive").find("<with>carol@kx.test</with>"), std::string::npos);
    // A failed question says nothing about carol's messages, so they stay unread; dropping them
    // would hide messages nobody has read.
    ASSERT_TRUE(viz->AnswerError(Pending("queryArchive"), "<error type='wait'/>"));
    Pump();
    ASSERT_EQ(heard.batches.size(), 1u);
    std::vector<std::string> ids;
    for (const ImEvent& e : heard.batches[0]) {
        ids.push_back(U(e.Msg.Id));
        EXPECT_EQ(e.Handled, 0);
        EXPECT_EQ(e.IsNew, 0);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"b2", "b3", "c1", "c2"}));
    AnswerSync();
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 2);
    // The next login no longer finds b1 stored as unread; carol's are all read elsewhere by now.
    heard.batches.clear();
    ReconnectAndAnswerLevelZero();
    Pump();
    // The saved list is still in the order b1, b2, b3, so index 1 is b2 again. This time b1 is no
    // longer among the stored unread ones, and the batch has bob's two alone because carol's empty
    // answer drops hers.
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>2</count><archives>" +
                                                 Archived("b2", TimeHelper::ToTimestamp(bob[1].DateTime) / 1000) +
                                                 "</archives></queryArchive>"));
    Pump();
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>0</count><archives/></queryArchive>"));
    Pump();
    ASSERT_EQ(heard.batches.size(), 1u);
    EXPECT_EQ(heard.batches[0].size(), 2u);
    EXPECT_EQ(ctrl->GetUnreadCount(u"carol@kx.test"), 0);
    AnswerSync();
}

TEST_F(Ctrl_ImTest, AFailingPageIsTriedAgainAndThenEndsTheSyncWithTheTimestampAtTheLastStoredPage) {
    const std::int64_t t = 1577934245006000;
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", t));
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
    heard.syncs = 0;
    viz->ClearSent();
    ReconnectAndAnswerLevelZero();
    Pump();
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "k2", Archived("o1", 1577934246000))));
    Pump();
    // Each failed try must ask for the same page, k2, again, and the synchronisation must not end
    // before the last try. With the tries used up it ends, so that live messages are not held back
    // for ever.
    for (int i = 0; i < CCtrl_Im::kRecentPageTries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard.syncs, 0);
        EXPECT_NE(PendingText("queryRecentArchive").find("<queryContext>k2</queryContext>"), std::string::npos);
        ASSERT_TRUE(viz->AnswerError(Pending("queryRecentArchive"), "<error type='wait'/>"));
        Pump();
    }
    EXPECT_EQ(heard.syncs, 1) << "the synchronisation ended";
    EXPECT_FALSE(ctrl->IsBatching());
    EXPECT_EQ(Pending("queryRecentArchive"), 0);
    // The stored page moves the time, live messages do not: the next connection asks from the page on.
    viz->InjectMessage(Chat("live", "bob@kx.test/kx", "live"));
    Pump();
    EXPECT_EQ(heard.arrived.size(), 1u);
    // The timestamp stays at o1, 1577934246000 ms in microseconds. If the live message moved it,
    // the next connection would start after the page that was never fetched, and its messages
    // would be missing.
    EXPECT_EQ(ctrl->Timestamp()->GetLastTime(), 1577934246000000);
}

// A receipt while the sign-in's pages still come does not move the timestamp past the pages not fetched
// yet: a connection cut before the last page goes on from the last page stored.
TEST_F(Ctrl_ImTest, AReceiptDuringTheSignInSyncDoesNotSkipThePagesACutLeftUnfetched) {
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", 1577934245006000));
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.ImDescQueryContext", u"Finished"));
    ReconnectAndAnswerLevelZero();
    Pump();
    ASSERT_TRUE(AnswerResult("queryRecentArchive", Page("queryRecentArchive", "k2", Archived("o1", 1577934246000))));
    Pump();
    ctrl->SendIm(Composed(u"carol@kx.test", {ImItems::Text(u"1", u"sent meanwhile")}));
    Pump();
    const std::string own = U(heard.sending.back().Id);
    // The receipt's stamp of 2030 is later than every page. Taking it as the timestamp while k2 is
    // still open would make the next connection ask from 2030 on and skip o2 and o3.
    viz->InjectMessage(Receipt(own));  // stamped 2030
    Pump();
    ASSERT_EQ(heard.log.back(), "state " + own + " 0");

    ReconnectAndAnswerLevelZero();  // cut before the last page
    Pump();
    EXPECT_EQ(StoredTimestamp(), 1577934246000000) << "the last stored page";
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>1</count><archives>" + Archived("o1", 1577934246000) +
                                                 "</archives></queryArchive>"));  // o1 is still unread
    Pump();
    // One millisecond after o1, the last stored message. The cut run's request for k2 may still
    // wait in the table, so the start time is used to find the new one.
    const int resumed = PendingWith("queryRecentArchive", "<startTime>2020-01-02T03:04:06.001Z</startTime>");
    ASSERT_NE(resumed, 0) << "asked again from the last stored page";
    ASSERT_TRUE(viz->AnswerResult(resumed, Page("queryRecentArchive", "",
                                                Archived("o2", 1577934247000) + Archived("o3", 1577934248000))));
    Pump();
    AnswerSync();
    std::vector<std::string> ids;
    for (const ImMsg& m : Stored(u"bob@kx.test")) ids.push_back(U(m.Id));
    EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2", "o3"}));
}

// A pass of the read-message recycling pushed while the unread messages are not loaded yet (between a
// reconnection's reset and its unread load) waits for them: the unread ones are spared.
TEST_F(Ctrl_ImTest, AReadRecyclingPushedBeforeTheUnreadLoadSparesTheUnreadMessages) {
    // Both messages carry a 2020 stamp, long before the clock's time, so their age makes both
    // candidates for the recycling and being read or unread is the difference between them.
    viz->InjectMessage(Stamped(Chat("u1", "bob@kx.test/kx", "unread"), "2020-01-02T03:04:05.000Z"));
    viz->InjectMessage(Stamped(Chat("r1", "carol@kx.test/kx", "read"), "2020-01-02T03:04:05.000Z"));
    Pump();
    ctrl->ReadSessionMsgs(u"carol@kx.test", false);
    Pump();
    const std::int64_t unreadMs = TimeHelper::ToTimestamp(Stored(u"bob@kx.test").at(0).DateTime) / 1000;
    ReconnectAndAnswerLevelZero();  // the unread load waits for the store's thread
    const PropertyList on{{u"msg.client.recycle.enabled.read", u"true"}};
    // Pushed while the unread cache is empty after the reset. A pass that ran now would take u1
    // for a read message and delete it.
    config->PropertiesUpdated.Emit(&on);
    Pump();
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>1</count><archives>" + Archived("u1", unreadMs) +
                                                 "</archives></queryArchive>"));  // still unread on the server
    Pump();
    AnswerSync();
    Pump();
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 1u) << "the unread message is kept";
    // Carol's message being gone shows that the pass did run; otherwise bob's message would be
    // kept for the wrong reason.
    EXPECT_TRUE(Stored(u"carol@kx.test").empty()) << "the pass ran";
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 1);
}

// ---- recall

TEST_F(Ctrl_ImTest, AnOwnRecallEndsAsAReportedResultAndKeepsTheTextForReEditingAWhile) {
    // In the third field an empty text means the recall succeeds. A refusal shows the server's own
    // words, while a time-out has none and gets the client's general failure text. The text in
    // front is the conversation.
    const struct {
        const char* name;
        std::function<void(int id)> answer;
        const char* failed;  // the RecallFailed text; empty when recalled
    } cases[] = {
        {"result", [&](int id) { viz->AnswerResult(id, "<cancelArchive/>"); }, ""},
        {"error", [&](int id) { viz->AnswerError(id, "<error type='cancel'><text>too late</text></error>"); },
         "bob@kx.test too late"},
        {"time-out", [&](int id) { viz->TimeOut(id); }, "bob@kx.test 撤回失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard.recalled.clear();
        heard.recallFailed.clear();
        heard.sending.clear();
        ctrl->SendIm(Composed(u"bob@kx.test", {ImItems::Text(u"1", W(std::string("said ") + c.name))}));
        Pump();
        ASSERT_EQ(heard.sending.size(), 1u);
        const CString id = heard.sending[0].Id;
        // The message has to be delivered before it can be recalled, so the receipt is part of the
        // preparation.
        viz->InjectMessage(Receipt(U(id)));
        Pump();
        ctrl->Recall(u"bob@kx.test", id);
        Pump();
        const int iq = Pending("cancelArchive");
        ASSERT_NE(iq, 0);
        c.answer(iq);
        Pump();
        if (*c.failed) {
            EXPECT_EQ(heard.recallFailed, std::vector<std::string>{c.failed});
            EXPECT_TRUE(heard.recalled.empty());
            // The text for editing again is kept only after a recall that worked; after a failure
            // the message itself is still there.
            EXPECT_TRUE(ctrl->GetCachedText(id).IsEmpty());
            continue;
        }
        EXPECT_TRUE(heard.recallFailed.empty());
        ASSERT_EQ(heard.recalled.size(), 1u);
        EXPECT_EQ(heard.recalled[0].MsgType, ImMsg::kMsgRecalled);
        EXPECT_TRUE(heard.recalled[0].CItems.empty());
        EXPECT_EQ(U(ctrl->GetCachedText(id)), "said result");
        // Five minutes later the text is forgotten and the message announced again.
        AdvanceSeconds(CCtrl_Im::kRecallEditMs / 1000 - 1);
        EXPECT_EQ(heard.recalled.size(), 1u);
        AdvanceSeconds(1);
        EXPECT_EQ(heard.recalled.size(), 2u);
        EXPECT_TRUE(ctrl->GetCachedText(id).IsEmpty());
    }
}

// A recall of a message whose save still waits for the store's thread (a loaded machine) finds it
// there: the user's own recall goes out instead of failing, and a peer's recall push recalls the
// message instead of being dropped.
TEST_F(Ctrl_ImTest, ARecallFindsAMessageWhoseSaveStillWaitsForTheStore) {
    auto& dispatcher = env.Dispatcher();
    const CString own = SendDeliveredWhileTheStoreWaits(u"hasty");
    // The message is delivered and visible to the user, but a look into the store at this moment
    // would not find it. The lookup has to take its turn behind the waiting save.
    ctrl->Recall(u"bob@kx.test", own);
    Pump();
    EXPECT_TRUE(heard.recallFailed.empty());
    const int iq = Pending("cancelArchive");
    ASSERT_NE(iq, 0);
    viz->AnswerResult(iq, "<cancelArchive/>");
    Pump();
    ASSERT_EQ(heard.recalled.size(), 1u);
    EXPECT_EQ(heard.recalled[0].Id, own);

    // bob's message arrives and is announced; his recall comes before its save was written
    heard.recalled.clear();
    viz->InjectMessage(Chat("gone", "bob@kx.test/kx", "oops"));
    // Runs the UI first and then one store step at a time, and stops as soon as the arrival is
    // announced. The existence check has then run, but the save that the arrival queued has not.
    for (int i = 0; i < 100 && heard.arrived.empty(); ++i) {
        rpc->RunReplies();
        win32::PumpPendingMessages();
        if (!dispatcher.RunNext(LogicalThread::UI)) dispatcher.RunNext(LogicalThread::Store);
    }
    ASSERT_EQ(heard.arrived.size(), 1u);
    ASSERT_GE(dispatcher.Pending(LogicalThread::Store), 1u) << "its save waits";
    viz->InjectMessage("<message from='" + kImService + "' to='alice@kx.test/kx' id='cgone'><xqEvent xmlns='" + kMsgNs +
                       "'><cancelArchive><operator jid='bob@kx.test'/><archive id='gone' type='message' "
                       "with='bob@kx.test'/></cancelArchive></xqEvent></message>");
    Pump();
    ASSERT_EQ(heard.recalled.size(), 1u);
    EXPECT_EQ(U(heard.recalled[0].Id), "gone");
    ImMsg stored;
    // Read directly from the store: the recalled form must be what remains, not the original
    // written over it by the save that had been waiting.
    ASSERT_TRUE(store->GetMsgById(u"bob@kx.test", u"gone", stored));
    EXPECT_EQ(stored.MsgType, ImMsg::kMsgRecalled);
    EXPECT_TRUE(stored.CItems.empty());
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@kx.test"), 0);
}

TEST_F(Ctrl_ImTest, OnlyTheUsersOwnDeliveredMessagesCanBeRecalled) {
    viz->InjectMessage(Chat("theirs", "bob@kx.test/kx", "from bob"));
    Pump();
    viz->ClearSent();
    // The first message exists but is bob's, the second exists nowhere. Both end in the same
    // failure text and without a request to the server, since the controller can decide them from
    // its own store.
    ctrl->Recall(u"bob@kx.test", u"theirs");
    ctrl->Recall(u"bob@kx.test", u"unknown");
    Pump();
    EXPECT_EQ(CountSent("cancelArchive"), 0);
    EXPECT_EQ(heard.recallFailed, (std::vector<std::string>{"bob@kx.test 撤回失败", "bob@kx.test 撤回失败"}));
}

// ---- history

TEST_F(Ctrl_ImTest, HistoryPagesComeBackWithTheirFilePartsCompleted) {
    std::vector<ImMsg> msgs;
    for (int i = 0; i < 5; ++i) {
        ImMsg m;
        m.Id = W("h" + std::to_string(i));
        m.SessionId = m.From = u"bob@kx.test";
        m.To = u"alice@kx.test";
        // h0 to h4 are one second apart, so h4 is at 1700000004 s. h3 is an image with an address
        // and the others are texts, which puts one file part inside the page read below.
        m.DateTime = TimeHelper::ToTime(1700000000000000LL + i * 1000000LL);
        m.CItems = {i == 3 ? ImItem{{ImField::kId, u"img3"}, {ImField::kType, ImType::kImage},
                                    {ImField::kUrl, u"https://files.kx.test/download?id=9"}}
                           : ImItems::Text(u"1", W("t" + std::to_string(i)))};
        msgs.push_back(m);
    }
    ASSERT_TRUE(store->SetMsgs(msgs, false));
    files->ClearCalls();

    struct Page {
        int calls = 0;
        std::vector<std::string> ids;
        void On(AsyContext*, std::vector<ImMsg>& m) {
            ++calls;
            ids.clear();
            for (const ImMsg& x : m) ids.push_back(U(x.Id));
        }
    } page;
    // Backwards from h4's time with a limit of 3: h4 itself is not included, so the page is h3,
    // h2, h1, newest first. This lets a caller pass the oldest time it shows and get the messages
    // before it.
    ctrl->GetLocalMsg(u"bob@kx.test", TimeHelper::ToTime(1700000004000000LL), ICtrl_Im::MsgsFn(&page, &Page::On),
                      CString(), 0, 3, true, nullptr);
    Pump();
    ASSERT_EQ(page.calls, 1);
    EXPECT_EQ(page.ids, (std::vector<std::string>{"h3", "h2", "h1"}));
    EXPECT_FALSE(files->CallsOf("get").empty()) << "the file parts were asked for their records";
    EXPECT_NE(ctrl->Files()->FindMsg(u"img3", false), nullptr);

    // Forwards from h3's time, and here the boundary is included: h3 and then h4, oldest first.
    ctrl->GetLocalMsg(u"bob@kx.test", TimeHelper::ToTime(1700000003000000LL), ICtrl_Im::MsgsFn(&page, &Page::On),
                      CString(), 0, 10, false, nullptr);
    Pump();
    EXPECT_EQ(page.ids, (std::vector<std::string>{"h3", "h4"}));

    struct One {
        std::string text;
        // A dash stands for a message without content, so the second request below can show that
        // the callback does come for an unknown id, with an empty message.
        void On(int, const ImMsg& m) { text = m.CItems.empty() ? "-" : U(m.CItems[0].GetText()); }
    } one;
    ctrl->GetOneMsg(u"bob@kx.test", u"h2", ICtrl_Im::OneMsgFn(&one, &One::On), 0);
    Pump();
    EXPECT_EQ(one.text, "t2");
    ctrl->GetOneMsg(u"bob@kx.test", u"none", ICtrl_Im::OneMsgFn(&one, &One::On), 0);
    Pump();
    EXPECT_EQ(one.text, "-");

    struct Done {
        int calls = 0;
        void On(int) { ++calls; }
    } done;
    ctrl->DelMsg(u"bob@kx.test", u"h0", ICtrl_Im::DoneFn(&done, &Done::On), 7);
    Pump();
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 4u);
    // Without a message id the whole conversation is deleted. The callback comes once for each
    // request, however many messages went, so there are two calls in all.
    ctrl->DelMsg(u"bob@kx.test", CString(), ICtrl_Im::DoneFn(&done, &Done::On), 7);
    Pump();
    EXPECT_TRUE(Stored(u"bob@kx.test").empty());
    EXPECT_EQ(done.calls, 2);
}

TEST_F(Ctrl_ImTest, SavingNotifiesOnlyWhenAskedAndSearchesAnswerThroughTheFileParts) {
    ImMsg m;
    m.Id = u"s1";
    m.SessionId = m.From = u"bob@kx.test";
    m.To = u"alice@kx.test";
    m.CItems = {ImItems::Text(u"1", u"needle in a haystack")};
    // The same message is saved twice, so the flag is the sole difference: false leaves the change
    // signal silent, true fires it once.
    ctrl->SaveMsg(m, false, ICtrl_Im::DoneFn(), 0);
    Pump();
    EXPECT_TRUE(heard.changed.empty());
    ctrl->SaveMsg(m, true, ICtrl_Im::DoneFn(), 0);
    Pump();
    EXPECT_EQ(heard.changed.size(), 1u);

    struct Found {
        // The starting value -9 is not a result of the search, so the later check for 0 shows that
        // the callback really set it.
        int calls = 0, code = -9;
        std::vector<std::string> ids;
        void On(AsyContext* c, ImMsgsResult* r) {
            ++calls;
            code = r->Code;
            ids.clear();
            for (const ImMsg& x : *r->Msgs) ids.push_back(U(x.Id));
            // The receiver frees the context here; with the null context of this request that does
            // nothing. The messages are read before, while the result is still valid.
            delete c;
        }
    } found;
    SessionSearchQuery query;
    query.Text = u"needle";
    query.Session = u"bob@kx.test";
    // The range runs from 1970 to far in the future because the message was saved without a time
    // of its own, and the test is about the text and not the period.
    query.Start = TimeHelper::kEpoch;
    query.End = TimeHelper::ToTime(4000000000000000LL);
    query.Limit = 10;
    ctrl->SearchSessionIm(query, ICtrl_Im::SearchFn(&found, &Found::On), nullptr);
    Pump();
    ASSERT_EQ(found.calls, 1);
    EXPECT_EQ(found.code, 0);
    EXPECT_EQ(found.ids, std::vector<std::string>{"s1"});
}

}  // namespace

// ---- server archives and other requests

namespace {
struct ArchiveHeard {
    std::vector<std::string> events;  // "progress TOTAL RECEIVED", "end STATUS"
    std::vector<SupportMsgsResult> support;
    std::vector<std::string> identified;  // "key link extra"
    void Listen(ICtrl_Im& c) {
        c.ArchiveProgress.Connect(this, &ArchiveHeard::OnProgress);
        c.ArchiveQueryEnded.Connect(this, &ArchiveHeard::OnEnd);
        c.SupportMsgs.Connect(this, &ArchiveHeard::OnSupport);
        c.UserIdentified.Connect(this, &ArchiveHeard::OnIdentified);
    }
    void OnProgress(const ArchiveProgressInfo& p) {
        events.push_back(U(p.With) + " progress " + std::to_string(p.Total) + " " + std::to_string(p.Received));
    }
    void OnEnd(const ArchiveQueryEnd& e) { events.push_back(U(e.With) + " end " + std::to_string(e.Status)); }
    void OnSupport(const SupportMsgsResult& r) { support.push_back(r); }
    void OnIdentified(const CString& key, const CString& link, const CString& extra) {
        identified.push_back(U(key + u" " + link + u" " + extra));
    }
};
struct Results {
    std::vector<int> codes;
    std::vector<SupportAssociateResult> associates;
    std::vector<UrlInfoResult> urls;
    void OnCode(AsyContext*, int code) { codes.push_back(code); }
    // The result comes as an untyped pointer and the cast is not checked, so each of these methods
    // fits only the request whose reply has that type. The value is copied out, so nothing depends
    // on how long the result lives.
    void OnAssociate(AsyContext*, void* r) { associates.push_back(*static_cast<SupportAssociateResult*>(r)); }
    void OnUrl(AsyContext*, void* r) { urls.push_back(*static_cast<UrlInfoResult*>(r)); }
};
}  // namespace

TEST_F(Ctrl_ImTest, AConversationsArchiveIsFetchedInPagesOfTwentyWithItsProgress) {
    ArchiveHeard a;
    a.Listen(*ctrl);
    // Builds an answer with the messages from "from" up to, but not including, "to". The count is
    // always 45, the total on the server and not the size of the page, which is what the progress
    // needs.
    auto page = [](int from, int to) {
        std::string archives;
        for (int i = from; i < to; ++i) archives += Archived("a" + std::to_string(i), 1577934245000 + i * 1000);
        return "<queryArchive><count>45</count><archives>" + archives + "</archives></queryArchive>";
    };
    ctrl->QueryArchive(u"bob@kx.test");
    Pump();
    for (int start : {0, 20, 40}) {
        const std::string ask = PendingText("queryArchive");
        EXPECT_NE(ask.find("<startIndex>" + std::to_string(start) + "</startIndex><maxNumber>20</maxNumber>"),
                  std::string::npos) << ask;
        EXPECT_NE(ask.find("<startTime>1970-01-01"), std::string::npos) << ask;
        // The last page is cut at the total: min(40 + 20, 45) gives five messages. Progress then
        // goes 20, 40, 45, and the end follows because nothing is left to ask.
        ASSERT_TRUE(AnswerResult("queryArchive", page(start, std::min(start + 20, 45))));
        Pump();
    }
    EXPECT_EQ(a.events, (std::vector<std::string>{"bob@kx.test progress 45 20", "bob@kx.test progress 45 40",
                                                  "bob@kx.test progress 45 45", "bob@kx.test end 0"}));
    EXPECT_EQ(Stored(u"bob@kx.test").size(), 45u);
    EXPECT_EQ(Pending("queryArchive"), 0);

    // A failing page ends it as failed; a conversation opened meanwhile drops its next page.
    a.events.clear();
    ctrl->QueryArchive(u"carol@kx.test");
    Pump();
    ASSERT_TRUE(viz->AnswerError(Pending("queryArchive"), "<error type='wait'/>"));
    Pump();
    ctrl->QueryArchive(u"dave@kx.test");
    // Opening the conversation while its page is under way ends the query with status 1 and the
    // page is thrown away. Status 2 is a request that failed, and 0 one that reached the end.
    ctrl->AddOpenSession(u"dave@kx.test");
    Pump();
    ASSERT_TRUE(AnswerResult("queryArchive", "<queryArchive><count>1</count><archives>" +
                                                 Archived("d1", 1577934245000, "dave@kx.test") + "</archives></queryArchive>"));
    Pump();
    EXPECT_EQ(a.events, (std::vector<std::string>{"carol@kx.test end 2", "dave@kx.test end 1"}));
    EXPECT_TRUE(Stored(u"dave@kx.test").empty()) << "the dropped page is not saved";
}

TEST_F(Ctrl_ImTest, DeletingArchivesAsksTheServerAndDeletesLocallyOnlyStoredMessages) {
    viz->InjectMessage(Chat("m1", "bob@kx.test/kx", "one"));
    Pump();
    viz->ClearSent();
    Results r;
    // One stored and one unknown id in a single request: the result is -1 for the whole, but m1 is
    // still deleted on the server and locally. A caller must therefore not read -1 as "nothing
    // happened".
    ctrl->DelArchive(u"bob@kx.test", {u"m1", u"unknown"}, ICtrl_Im::ResultFn(&r, &Results::OnCode), nullptr);
    Pump();
    EXPECT_EQ(r.codes, std::vector<int>{-1});  // an id that is not stored fails the request
    ASSERT_EQ(CountSent("delArchive"), 1);
    const std::string sent = viz->SentTable().back().text;
    EXPECT_NE(sent.find("<archive id='m1' type='message' with='bob@kx.test'/>"), std::string::npos) << sent;
    EXPECT_TRUE(Stored(u"bob@kx.test").empty());
    // The archive's kind follows the id.
    const struct {
        const char16_t* id;
        int kind;
    } kinds[] = {{u"m1", ArchiveRef::kMessage},
                 {u"f_offline_1", ArchiveRef::kOfflineFile},
                 {u"f_chatRoomShared_1", ArchiveRef::kChatRoomSharedFile},
                 {u"f_chatRoomShared_offline", ArchiveRef::kOfflineFile}};
    for (const auto& k : kinds) EXPECT_EQ(CCtrl_Im::ArchiveKindOf(k.id), k.kind) << U(k.id);
}

// A forward or a delete of a message whose save still waits for the store finds it there instead of
// reporting it missing.
TEST_F(Ctrl_ImTest, AForwardAndADeleteFindAMessageWhoseSaveStillWaitsForTheStore) {
    const CString sent = SendDeliveredWhileTheStoreWaits(u"hasty");
    heard.sending.clear();
    Results r;
    // Asked while the original is still unwritten, so the forward has to wait for the save. The
    // copy goes to dave under a send of its own.
    ctrl->ForwardMsg(ForwardRequest{u"bob@kx.test", sent, {u"dave@kx.test"}}, ICtrl_Im::ResultFn(&r, &Results::OnCode),
                     nullptr);
    Pump();
    EXPECT_EQ(r.codes, std::vector<int>{0});
    ASSERT_EQ(heard.sending.size(), 1u);
    EXPECT_EQ(U(heard.sending[0].SessionId), "dave@kx.test");
    EXPECT_EQ(U(heard.sending[0].CItems.at(0).GetText()), "hasty");

    const CString deleted = SendDeliveredWhileTheStoreWaits(u"regretted");
    viz->ClearSent();
    ctrl->DelArchive(u"bob@kx.test", {deleted}, ICtrl_Im::ResultFn(&r, &Results::OnCode), nullptr);
    Pump();
    EXPECT_EQ(r.codes, (std::vector<int>{0, 0}));
    ASSERT_EQ(CountSent("delArchive"), 1);
    ImMsg gone;
    // The save and the delete are both waiting in the store; if the delete ran first, the save
    // would bring the message back.
    EXPECT_FALSE(store->GetMsgById(u"bob@kx.test", deleted, gone));
}

TEST_F(Ctrl_ImTest, ACustomerServiceHistoryIsStoredAsTheAccountsSideAndTheBindingVersionIsCompared) {
    ArchiveHeard a;
    a.Listen(*ctrl);
    // The conversation's two halves go into different parts of the request: the account before the
    // tilde becomes the public account, the person after it the asker.
    ctrl->QuerySupportMessages(u"svc@kx.test~carol@kx.test");
    Pump();
    const std::string ask = PendingText("querySupportMessages");
    EXPECT_NE(ask.find("<publicAccount jid='svc@kx.test'/>"), std::string::npos) << ask;
    EXPECT_NE(ask.find("<asker>carol@kx.test</asker>"), std::string::npos) << ask;
    ASSERT_TRUE(AnswerResult(
        "querySupportMessages",
        "<querySupportMessages><supportMessages>"
        "<message type='chat' id='s2' from='svc@kx.test/kx' to='carol@kx.test'><body>served</body>"
        "<delay xmlns='urn:xmpp:delay' stamp='2020-01-02T03:04:06.000Z'/></message>"
        "<message type='chat' id='s3' from='svc@kx.test/kx' to='carol@kx.test'/>"
        "</supportMessages></querySupportMessages>"));
    Pump();
    ASSERT_EQ(a.support.size(), 1u);
    EXPECT_EQ(U(a.support[0].SessionId), "svc@kx.test~carol@kx.test");
    EXPECT_TRUE(a.support[0].Ok);
    const std::vector<ImMsg> served = Stored(u"svc@kx.test~carol@kx.test");
    ASSERT_EQ(served.size(), 1u) << "the message without content is not stored";
    EXPECT_EQ(U(served[0].Id), "s2");
    // The archived message came from the account, and the store turns it into the user's side of
    // the conversation: From is the signed-in user and the account moves to FromAs, the same form
    // an own outgoing service message has.
    EXPECT_EQ(U(served[0].From), "alice@kx.test");
    EXPECT_EQ(U(served[0].FromAs), "svc@kx.test");

    Results r;
    // The same answer comes twice. The first version 7 is new and counts as changed; the second
    // equals the remembered one and does not.
    for (int i = 0; i < 2; ++i) {
        ctrl->GetCurrentSupportAssociate(u"carol@kx.test", ICtrl_Im::ReplyFn(&r, &Results::OnAssociate), nullptr);
        Pump();
        ASSERT_TRUE(AnswerResult("getCurrentSupportAssociate",
                                 "<getCurrentSupportAssociate><supportAssociate jid='agent@kx.test' version='7'/>"
                                 "</getCurrentSupportAssociate>"));
        Pump();
    }
    ASSERT_EQ(r.associates.size(), 2u);
    EXPECT_EQ(U(r.associates[0].Jid), "agent@kx.test");
    EXPECT_EQ(U(r.associates[0].Version), "7");
    EXPECT_EQ(r.associates[0].Changed, 1);
    EXPECT_EQ(r.associates[1].Changed, 0);
}

TEST_F(Ctrl_ImTest, TheUserIdentityJoinsAChatRedirectLinkEncoded) {
    ArchiveHeard a;
    a.Listen(*ctrl);
    // In the first case the value "t k&n=1" is percent-encoded, so its ampersand and equals sign
    // cannot pass for further parameters; it replaces the fragment. A link without the
    // chat_redirect mark comes back as it was, and an answer without the wanted property gives no
    // signal.
    const struct {
        const char16_t* url;
        const char* answer;
        std::vector<std::string> heard;
    } cases[] = {
        {u"https://app.kx.test/a?x=1#chat_redirect", "<property key='client.oauth.userIdentify' value='t k&amp;n=1'/>",
         {"k https://app.kx.test/a?x=1&userIdentify=t%20k%26n%3D1 e"}},
        {u"https://app.kx.test/plain", "<property key='client.oauth.userIdentify' value='tok'/>",
         {"k https://app.kx.test/plain e"}},
        {u"https://app.kx.test/a#chat_redirect", "<property key='other' value='tok'/>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.url));
        a.identified.clear();
        ctrl->GetUserIdentify(u"k", c.url, u"e");
        Pump();
        ASSERT_TRUE(AnswerResult("getSystemProperty>", std::string("<getSystemProperty>") + c.answer + "</getSystemProperty>"));
        Pump();
        EXPECT_EQ(a.identified, c.heard);
    }
    ctrl->GetUserIdentify(u"k", u"", u"e");
    Pump();
    EXPECT_EQ(Pending("getSystemProperty>"), 0) << "an empty link asks nothing";
}

TEST_F(Ctrl_ImTest, ATextAStoredMessageAndALinkCardGoToEachTarget) {
    Results r;
    heard.sending.clear();
    // One request with two targets gives two messages with ids of their own but a single result
    // code, which is the first 0 in the list checked below.
    ctrl->SendTextIm(TextImRequest{u"hi all", {u"bob@kx.test", u"carol@kx.test"}}, ICtrl_Im::ResultFn(&r, &Results::OnCode),
                     nullptr);
    Pump();
    ASSERT_EQ(heard.sending.size(), 2u);
    EXPECT_EQ(U(heard.sending[1].SessionId), "carol@kx.test");
    EXPECT_EQ(U(heard.sending[0].CItems.at(0).GetText()), "hi all");
    EXPECT_EQ(U(heard.sending[0].SItems.at(0).GetField(ImField::kFontSize)), "10pt");
    EXPECT_NE(heard.sending[0].Id, heard.sending[1].Id);

    const CString original = heard.sending[0].Id;
    heard.sending.clear();
    // The forward reads the stored original and sends its content under a new id. Reusing the id
    // would make the copy look like a repeat of the first message.
    ctrl->ForwardMsg(ForwardRequest{u"bob@kx.test", original, {u"dave@kx.test"}}, ICtrl_Im::ResultFn(&r, &Results::OnCode),
                     nullptr);
    ctrl->ForwardMsg(ForwardRequest{u"bob@kx.test", u"unknown", {u"dave@kx.test"}},
                     ICtrl_Im::ResultFn(&r, &Results::OnCode), nullptr);
    Pump();
    // In order: the text request, the forward that worked, and the forward of an unknown id, which
    // sends nothing.
    EXPECT_EQ(r.codes, (std::vector<int>{0, 0, -1}));
    ASSERT_EQ(heard.sending.size(), 1u);
    EXPECT_EQ(U(heard.sending[0].SessionId), "dave@kx.test");
    EXPECT_EQ(U(heard.sending[0].CItems.at(0).GetText()), "hi all");
    EXPECT_NE(heard.sending[0].Id, original);

    // A card from the answer; one without a title gets the shared-link text; a failed lookup still goes.
    const struct {
        std::function<void(int)> answer;
        const char* title;
        const char* url;
    } cards[] = {
        {[&](int id) { viz->AnswerResult(id, "<getUrlInfo><title>T</title><desc>D</desc><url>https://u.kx.test/x</url></getUrlInfo>"); },
         "T", "https://u.kx.test/x"},
        {[&](int id) { viz->AnswerResult(id, "<getUrlInfo><url>https://u.kx.test/x</url></getUrlInfo>"); }, "Share Link",
         "https://u.kx.test/x"},
        {[&](int id) { viz->AnswerError(id, "<error type='cancel'/>"); }, "Share Link", "https://asked.kx.test/"},
    };
    for (const auto& c : cards) {
        SCOPED_TRACE(c.title);
        heard.sending.clear();
        r.urls.clear();
        ctrl->GetUrlInfo(ShareUrlRequest{u"https://asked.kx.test/", {u"bob@kx.test", u"carol@kx.test"}},
                         ICtrl_Im::ReplyFn(&r, &Results::OnUrl), nullptr);
        Pump();
        // The request is looked up at the moment of answering, since each round asks anew and gets
        // another id.
        c.answer(Pending("getUrlInfo"));
        Pump();
        ASSERT_EQ(r.urls.size(), 1u);
        ASSERT_EQ(heard.sending.size(), 2u);
        ImItem card = heard.sending[0].CItems.at(0);
        EXPECT_EQ(U(card.GetType()), "Function");
        EXPECT_EQ(U(card[ImField::kName]), "Link");
        EXPECT_EQ(U(card[ImField::kTitle]), c.title);
        // The title is put into the text field too, so both fields have to agree even when the
        // fallback title was used.
        EXPECT_EQ(U(card[ImField::kText]), c.title);
        EXPECT_EQ(U(card[ImField::kUrl]), c.url);
        // The two targets get the same card content, but the items need separate ids, or a lookup
        // by item id could not tell the two messages apart.
        EXPECT_NE(card.GetId(), heard.sending[1].CItems.at(0).GetId());
    }
}
