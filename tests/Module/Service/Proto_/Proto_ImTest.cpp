// The message protocol module over the recording XMPP client, a scripted session controller, the real
// timer service and a manual clock: the service's pushes (fixtures in im-pushes/, each with the signals
// it must emit), chat messages with receipts, resends and give-up, read receipts, the texts of every
// request and the records read from their answers (archives in im-archives/).
// KX_WRITE_FIXTURES=1 rewrites the expected files from what the code produces (review the diff).
#include "Module/Service/Proto_/Proto_Im.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Module/Component/ImItems.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/Component/ImTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"

namespace {

namespace fs = std::filesystem;
using Kind = RecordingVizClient::Kind;

// KX_SOURCE_DIR comes from the build and points into the source tree, so a run that rewrites
// expected files changes the files in the tree itself and not copies in a build folder.
const fs::path kFixtures = fs::path(KX_SOURCE_DIR) / "tests/Module/Service/Proto_";
const std::string kMsgNs = "http://www.kestrix.net/viz/xqmessage";
const std::string kStateNs = "http://www.kestrix.net/viz/xqmessage/state";

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// can't be opened reads as an empty string without an error; callers notice it through a failed
// comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with the expected file beside the fixture (or writes it under KX_WRITE_FIXTURES).
void ExpectFixture(const fs::path& fixture, const std::string& actual) {
    fs::path expected = fixture;
    // Only the extension changes, so delarchive.xml is compared with delarchive.expected in the
    // same folder.
    expected.replace_extension(".expected");
    // The stream is a temporary, closed and flushed at the end of this statement, so the read on
    // the next line sees the new content. Any value of the variable turns writing on, even 0, and
    // the comparison then holds as long as the write succeeded.
    if (std::getenv("KX_WRITE_FIXTURES")) std::ofstream(expected, std::ios::binary) << actual;
    EXPECT_EQ(ReadFile(expected), actual);
}

// Runs the check on every .xml fixture of the folder; how many there were.
int ForEachFixture(const fs::path& folder, const std::function<void(const fs::path&)>& check) {
    // Callers check the returned count, because a folder without fixtures would run no check at
    // all and still pass. The iteration order is unspecified, so a check must not lean on what an
    // earlier fixture left behind. A folder that doesn't exist makes the iterator throw.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The expected files lie beside the fixtures and must not be taken for input.
        if (entry.path().extension() != ".xml") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        // An ASSERT inside the check leaves only that call, so the loop still goes on to the
        // remaining fixtures and one run reports all the failing ones.
        check(entry.path());
    }
    return count;
}

// A record's lines; a message stamped on arrival (no delay in its stanza) shows "(arrival)".
std::string Dump(const ImMsg& msg) {
    ImMsg copy = msg;
    // A default LocalDateTime is the present moment. A time within ten minutes of it, on either
    // side, is taken for an arrival stamp. Fixtures with a delay therefore need stamps well away
    // from the day of the run, or their real time would be hidden.
    const bool arrival = std::abs((copy.DateTime - Poco::LocalDateTime()).totalSeconds()) < 600;
    std::string out = DumpRecord(copy);
    // An arrival time differs on each run and could not be compared with a stored text. The
    // pattern stops at the line end, so the fields on the following lines stay as they are.
    if (arrival) out = std::regex_replace(out, std::regex("DateTime = [^\n]*"), "DateTime = (arrival)");
    return out;
}

// The message goes through the overload above, so an event stamped on arrival also shows the fixed
// word in place of its time.
std::string Dump(const ImEvent& e) {
    return "Handled " + std::to_string(e.Handled) + " IsNew " + std::to_string(e.IsNew) + " IsDeleted " +
           std::to_string(e.IsDeleted) + " IsCanceled " + std::to_string(e.IsCanceled) + " FromArchive " +
           std::to_string(e.FromArchive) + " UnreadCount " + std::to_string(e.UnreadCount) + "\n" + Dump(e.Msg);
}

// References are written in list order, so an expected file also fixes their order. An empty list
// gives an empty text.
std::string Dump(const std::vector<ArchiveRef>& refs) {
    std::string out;
    for (const auto& r : refs) {
        out += "ref " + U(r.SessionId) + " " + U(r.MsgId) + " kind " + std::to_string(r.Kind) + " delLocalFile " +
               std::to_string(r.DelLocalFile) + "\n";
    }
    return out;
}

// The brackets make empty entries visible: the texts a and an empty one give "[a], []", while an
// empty list gives nothing.
std::string Join(const std::vector<CString>& texts) {
    std::string out;
    // Each entry adds at least a pair of brackets, so the text is empty only before the first one
    // and the separator test holds even when the first entry is an empty string.
    for (const auto& t : texts) out += (out.empty() ? "" : ", ") + std::string("[") + U(t) + "]";
    return out;
}

// Every signal of the module, written down as it is emitted.
struct Emitted {
    // Grows with each signal until a test clears it. One text for all signals means that a
    // comparison covers which signals came, what they carried and in what order.
    std::string text;

    // A signal that isn't connected here leaves no trace in the text, and a push fixture that
    // raises it would look silent. A new signal of the interface needs a handler and a line here.
    void Listen(IProto_Im& p) {
        p.ReadStatePushed.Connect(this, &Emitted::ReadState);
        p.ImReceived.Connect(this, &Emitted::Received);
        p.ImSynced.Connect(this, &Emitted::Synced);
        p.SupportAssociateChanged.Connect(this, &Emitted::Binding);
        p.ImsDeleted.Connect(this, &Emitted::Deleted);
        p.ImsCanceled.Connect(this, &Emitted::Canceled);
        p.MarkReadPushed.Connect(this, &Emitted::MarkRead);
        p.CustomMsgReceived.Connect(this, &Emitted::Custom);
    }
    void ReadState(const std::vector<CString>& ids, const std::vector<CString>& withs) {
        text += "ReadStatePushed\nids " + Join(ids) + "\nwiths " + Join(withs) + "\n";
    }
    // Like the other handlers that take a pointer, this one turns the record into text during the
    // call and doesn't keep the pointer.
    void Received(const ImMsg* m) { text += "ImReceived\n" + Dump(*m); }
    void Synced(const ImEvent* e) { text += "ImSynced\n" + Dump(*e); }
    void Binding(const SupportAssociateBinding* b) {
        text += "SupportAssociateChanged\n" + U(b->Operator) + " | " + U(b->PublicAccount) + " | " +
                U(b->SupportAssociateFrom) + " | " + U(b->SupportAssociateTo) + " | " + U(b->Asker) + " | " +
                U(b->BindVersion) + "\n";
    }
    void Deleted(const std::vector<ArchiveRef>* refs) { text += "ImsDeleted\n" + Dump(*refs); }
    void Canceled(const RecallPush* r) { text += "ImsCanceled\noperator " + U(r->Operator) + "\n" + Dump(r->Refs); }
    void MarkRead(const std::vector<MarkReadItem>* items) {
        text += "MarkReadPushed\n";
        for (const auto& i : *items) {
            // The time is written in the server's text form, in UTC with milliseconds, so the
            // expected text doesn't depend on the time zone of the machine.
            text += U(i.Id) + " unRead " + std::to_string(i.UnRead) + " with " + U(i.With) + " at " +
                    U(VizHelper::ServerTimeToString(i.Timestamp)) + "\n";
        }
    }
    void Custom(const CustomMsgPush* c) { text += "CustomMsgReceived\n" + U(c->From) + "\n" + U(c->Data) + "\n"; }
};

ImMsg TextMessage(const char16_t* id, const char16_t* text = u"hello") {
    ImMsg msg;
    msg.Id = id;
    msg.From = u"me@kx.test";
    msg.FromRs = u"kx";
    msg.To = u"bob@kx.test";
    msg.SessionId = u"bob@kx.test";
    msg.CItems = {ImItems::Text(u"1", text)};
    return msg;
}

// The stanza's own id gets an r- in front while the received element carries the plain one, so a
// send completes only if the module matches by the inner id: for m1 the stanza is r-m1. The parts
// are pasted in without escaping, so callers must pass text that is already valid in XML.
std::string Receipt(const std::string& id, const std::string& extra = " unRead='1'",
                    const std::string& delay = "<delay xmlns='urn:xmpp:delay' stamp='2030-01-02T03:04:05.678Z'/>",
                    const std::string& from = "xqmessage.kx.test") {
    return "<message from='" + from + "' to='me@kx.test/kx' id='r-" + id + "'><received xmlns='urn:xmpp:receipts' id='" +
           id + "'" + extra + "/>" + delay + "</message>";
}

class Proto_ImTest : public ::testing::Test {
protected:
    // The interfaces are bound to the recording client, the scripted session and the real module
    // before loading, and the instances are fetched after it. Listening starts after the sign-in,
    // so signals raised while signing in don't get into the recorded text and a test begins with
    // it empty.
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IProto_Im, CProto_Im>();
        env.LoadModules<AppEnvironment::Threads::Manual>();  // the timer starts with the application
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        session = ModuleSingleton<ScriptedUserSession>::s_instance;
        proto = ModuleSingleton<CProto_Im>::s_instance;
        session->SignIn();
        emitted.Listen(*proto);
    }
    // A second at a time, each followed by the timers that are due.
    void AdvanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // The scan for resends and time-outs runs on ticks, so one big jump would not give it
            // a turn at each second in between. In small steps, 40 seconds after a send bring the
            // resends due at 16 and at 32 as two separate events.
            clock.Advance(1000);
            win32::PumpPendingMessages();
        }
    }
    // Takes only what was sent as a raw stanza: chat messages, read receipts and the offline
    // query, not the requests that LastIq shows. The result is a copy in sending order, so a test
    // can hold on to it while more is sent.
    std::vector<std::string> Stanzas() const {
        std::vector<std::string> texts;
        for (const auto& row : viz->SentOfKind(Kind::Xml)) texts.push_back(row.text);
        return texts;
    }
    // The IQ last sent, its time-out and sends as one text.
    std::string LastIq() const {
        const auto& iq = viz->LastIq();
        return iq.text + " | " + std::to_string(iq.timeoutMs) + " ms x" + std::to_string(iq.sends);
    }

    // Members are built from the top down and destroyed in reverse, so the manual clock is in
    // place before the environment that loads the timer module and outlives it. Keep it above the
    // environment.
    win32::ManualTickSource clock;
    AppEnvironment env;
    SignedInUser user;
    // This pointer and the two below refer to the module singletons. They are null until SetUp has
    // loaded the modules, and the fixture doesn't delete them.
    RecordingVizClient* viz = nullptr;
    ScriptedUserSession* session = nullptr;
    CProto_Im* proto = nullptr;
    Emitted emitted;
};

// ---- receiving

TEST_F(Proto_ImTest, EveryPushFixtureEmitsItsSignalsAndRecords) {
    const int count = ForEachFixture(kFixtures / "im-pushes", [&](const fs::path& fixture) {
        // Without this the signals of the fixtures before would appear in the text of this one.
        emitted.text.clear();
        ASSERT_TRUE(viz->InjectMessage(ReadFile(fixture)));
        // A push that raises no signal is written as a visible word and not as an empty text. An
        // absent expected file reads as empty, so with an empty text here a silent push would pass
        // without any expected file.
        ExpectFixture(fixture, emitted.text.empty() ? "(nothing)\n" : emitted.text);
    });
    // A lower bound, so that adding fixtures needs no change here while losing a good part of them
    // fails the test.
    EXPECT_GE(count, 25);
}

TEST_F(Proto_ImTest, WithoutASignedInDomainNoPushIsTrusted) {
    // Only the domain is emptied, after the sign-in, so the silence checked below comes from the
    // unknown domain and not from a session that is signed out. The client still accepts both
    // stanzas; it is the module that emits nothing.
    GetUserFolders().domain.Empty();
    ASSERT_TRUE(viz->InjectMessage(ReadFile(kFixtures / "im-pushes/delarchive.xml")));
    ASSERT_TRUE(viz->InjectMessage(ReadFile(kFixtures / "im-pushes/processed-conversation.xml")));
    EXPECT_EQ(emitted.text, "");
}

TEST_F(Proto_ImTest, ReceivedRichTextsFollowTheInterfacesLanguageAndRedPacketsItsTranslator) {
    // Keeps copies of the records, because the checks read single items after the emission and the
    // text that the fixture collects would not show them apart.
    struct Received {
        std::vector<ImMsg> messages;
        void On(const ImMsg* m) { messages.push_back(*m); }
    } received;
    proto->ImReceived.Connect(&received, &Received::On);
    // The text item has one content without a language and one each for en-US and zh-TW; interface
    // language 0 is to show the first, 1 the zh-TW one and 2 the en-US one. The red packet's own
    // content, c, must not appear. The Chinese texts are UTF-8 bytes; a hex escape takes in all
    // hex digits that follow, which here end at the angle bracket.
    const std::string stanza =
        "<message type='chat' id='m1' from='bob@kx.test/kx' to='me@kx.test/kx'><x xmlns='xq:x:richMsg'>"
        "<item type='text'><content>\xe7\xae\x80\xe4\xbd\x93</content><content lang='en-US'>English</content>"
        "<content lang='zh-TW'>\xe6\xad\xa3\xe9\xab\x94</content></item>"
        "<item type='redPacket'><id>r</id><content>c</content></item></x></message>";
    int language = 0;
    // Set once for the three cases: both functions read the variable when they are called, so the
    // cases pass only if the module asks again for each message and doesn't remember the first
    // answer.
    proto->SetLocale(
        {[&language] { return language; },
         [&language](const CString& key, const CString& context) {
             // Any other key or context comes back as the key itself, so a lookup under a wrong
             // name would show up in the item's text and fail the comparison.
             if (key != u"redPacketMsgPreview" || context != u"ModuleCtx") return key;
             return CString(language == 2 ? u"Red Packet received" : language == 1 ? u"\u7d05\u5305" : u"\u7ea2\u5305");
         }});
    const struct {
        int language;
        const char16_t* text;
        const char16_t* redPacket;
    } cases[] = {{0, u"\u7b80\u4f53", u"\u7ea2\u5305"},
                 {1, u"\u6b63\u9ad4", u"\u7d05\u5305"},
                 {2, u"English", u"Red Packet received"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        language = c.language;
        // The listener stays connected through the loop, so without this the second case would
        // find two messages.
        received.messages.clear();
        ASSERT_TRUE(viz->InjectMessage(stanza));
        ASSERT_EQ(received.messages.size(), 1u);
        const ImMsg& msg = received.messages[0];
        ASSERT_EQ(msg.CItems.size(), 2u);
        EXPECT_EQ(msg.CItems[0].GetText(), c.text);
        EXPECT_EQ(msg.CItems[1].GetText(), c.redPacket);
    }
}

// ---- sending and receipts

TEST_F(Proto_ImTest, AnUnacknowledgedSendGoesOutAt0And16And32SecondsAndFailsAt48) {
    Completions<ImSendResult> got;
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m1"), got.Fn(), got.New()));
    // This mark tells a repeat from a first send. The first stanza must not have it, and the later
    // ones must.
    const std::string resend = "<xqEvent xmlns='" + kStateNs + "'><request/><resend>true</resend></xqEvent>";
    ASSERT_EQ(Stanzas().size(), 1u);
    EXPECT_NE(Stanzas()[0].find("<message type='chat' id='m1' from='me@kx.test/kx' to='bob@kx.test'>"), std::string::npos);
    EXPECT_NE(Stanzas()[0].find("<request xmlns='urn:xmpp:receipts'/>"), std::string::npos);
    EXPECT_EQ(Stanzas()[0].find(resend), std::string::npos);

    // The rows stand on both sides of each limit: at 15 seconds there is one send and at 16 two,
    // at 31 two and at 32 three, at 47 still no completion and at 48 the failure. The last row
    // shows that nothing more is sent or completed after giving up.
    const struct {
        int seconds;  // since the send
        std::size_t sends;
        std::size_t completions;
    } steps[] = {{15, 1, 0}, {16, 2, 0}, {31, 2, 0}, {32, 3, 0}, {47, 3, 0}, {48, 3, 1}, {120, 3, 1}};
    int now = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seconds);
        const Poco::LocalDateTime before = VizHelper::GetServerTime();
        // The table counts from the send, while the clock moves by differences: from row 16 to row
        // 31 it advances 15 seconds.
        AdvanceSeconds(step.seconds - now);
        now = step.seconds;
        EXPECT_EQ(Stanzas().size(), step.sends);
        ASSERT_EQ(got.replies.size(), step.completions);
        // The failure hands back the message that was sent and the moment of giving up in server
        // time, which must lie between the reading taken before this step and one taken now.
        if (step.seconds == 48) {
            const ImSendResult& r = got.Last();
            EXPECT_EQ(r.Code, -1);
            EXPECT_EQ(U(r.Msg.Id), "m1");
            EXPECT_GE(r.Time, before);
            EXPECT_LE(r.Time, VizHelper::GetServerTime());
            EXPECT_EQ(got.deleted, 1);
        }
    }
    // Starts at the second stanza. The repeats keep the id of the first, so one receipt answers
    // whichever copy arrived.
    for (std::size_t i = 1; i < Stanzas().size(); ++i) {
        EXPECT_NE(Stanzas()[i].find("id='m1'"), std::string::npos);
        EXPECT_NE(Stanzas()[i].find(resend), std::string::npos);
    }
}

TEST_F(Proto_ImTest, AReceiptCompletesTheSendWithItsStampAndUnreadCount) {
    // The shift lets the test tell server time from local time. The cases with an arrival time
    // must lie more than 3500 seconds ahead of the local clock, which leaves 100 seconds of play
    // for the run itself.
    GetAccountInfo().serverClockOffset = Poco::Timespan(3600, 0);  // the server's clock is an hour ahead
    const struct {
        const char* name;
        std::string extra, delay;
        const char* time;  // "now": the arrival in server time
        int unread;
    } cases[] = {
        {"stamp and unRead", " unRead='2'", "<delay xmlns='urn:xmpp:delay' stamp='2030-01-02T03:04:05.678Z'/>",
         "2030-01-02T03:04:05.678Z", 2},
        {"no unRead", "", "<delay stamp='2030-01-02T03:04:05Z'/>", "2030-01-02T03:04:05.000Z", -1},
        {"no delay", " unRead='0'", "", "now", 0},
        {"an empty stamp", "", "<delay stamp=''/>", "now", -1},
        {"an unreadable stamp", " unRead='x'", "<delay stamp='yesterday'/>", "now", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id for each case, m1 to m5, so a receipt can't be matched to the send of a case
        // before.
        const CString id = W("m" + std::to_string(++n));
        Completions<ImSendResult> got;
        ASSERT_TRUE(proto->SendIm(TextMessage(id), got.Fn(), got.New()));
        // Ten seconds stay under the 16 after which a message is repeated, so a case puts just one
        // stanza on the wire.
        AdvanceSeconds(10);
        const Poco::LocalDateTime before = VizHelper::GetServerTime();
        ASSERT_TRUE(viz->InjectMessage(Receipt(U(id), c.extra, c.delay)));
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        const ImSendResult& r = got.Last();
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.UnreadCount, c.unread);
        EXPECT_EQ(r.Msg.Id, id);
        // The receipt carries no text, so the message in the result must be the one kept since the
        // send.
        EXPECT_EQ(U(r.Msg.GetSummaryText()), "hello");
        if (std::string(c.time) == "now") {
            EXPECT_GE(r.Time, before);
            EXPECT_LE(r.Time, VizHelper::GetServerTime());
            EXPECT_GT(r.Time, Poco::LocalDateTime() + Poco::Timespan(3500, 0));
        } else {
            EXPECT_EQ(U(VizHelper::ServerTimeToString(r.Time)), c.time);
        }
    }
    // Sixty seconds go past both the resend at 16 and the giving up at 48. An unchanged number of
    // stanzas shows that the receipts took their messages off the waiting list.
    const std::size_t sent = Stanzas().size();
    AdvanceSeconds(60);  // nothing is pending any more
    EXPECT_EQ(Stanzas().size(), sent);
}

// The resend scan ticks only while a message or a read receipt waits for the service's receipt: a
// signed-in client with nothing pending arms no timer.
TEST_F(Proto_ImTest, TheResendScanTicksOnlyWhileSomethingWaits) {
    // the messages the user-interface thread handles in `seconds` of the clock: here, timer ticks
    auto handled = [&](int seconds) {
        int n = 0;
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            n += win32::PumpPendingMessages();
        }
        return n;
    };
    EXPECT_EQ(handled(30), 0) << "idle";
    Completions<ImSendResult> sent;
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m1"), sent.Fn(), sent.New()));
    // One tick for each second while the message waits.
    EXPECT_EQ(handled(3), 3);
    ASSERT_TRUE(viz->InjectMessage(Receipt("m1", "", "")));
    ASSERT_EQ(sent.replies.size(), 1u);
    EXPECT_EQ(handled(30), 0) << "the receipt ended the wait";

    Completions<int> read;
    // An empty request is enough, since here it only matters that it waits for a receipt.
    proto->SendProcessed(ReadReceiptRequest(), read.Fn(), read.New());
    // After 20 seconds the read receipt is still waiting and at the 21st tick it fails, which
    // leaves the scan nothing to do. The other four of the 25 seconds bring no tick.
    EXPECT_EQ(handled(25), 21) << "until the read receipt lapses after 20 s";
    ASSERT_EQ(read.replies.size(), 1u);
    EXPECT_EQ(handled(30), 0);

    // a message given up ends the scan too
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m2"), sent.Fn(), sent.New()));
    // The message is given up at the 48th tick, so the last two of the 50 seconds are silent.
    EXPECT_EQ(handled(50), 48);
    // Both sends share one collector: the first reply came with the receipt for m1, the second
    // from giving up m2.
    ASSERT_EQ(sent.replies.size(), 2u);
    EXPECT_EQ(handled(30), 0);
}

TEST_F(Proto_ImTest, ReceiptsCountOnlyFromTheMessageServiceOrTheOwnAccount) {
    // The refused senders are the peer, a service of the same name in another domain, the bare
    // domain and another service of the own domain. Taken are the own account, even from another
    // device, and the message service, whose address is compared without regard to case.
    const struct {
        const char* from;
        bool taken;
    } senders[] = {
        {"bob@kx.test/kx", false},          {"xqmessage.evil.test", false}, {"kx.test", false},
        {"xqutils.kx.test", false},         {"me@kx.test/KX_Mobile", true}, {"xqmessage.kx.test", true},
        {"XQMessage.KX.test", true},
    };
    int n = 0;
    for (const auto& s : senders) {
        SCOPED_TRACE(s.from);
        const CString id = W("m" + std::to_string(++n));
        Completions<ImSendResult> got;
        ASSERT_TRUE(proto->SendIm(TextMessage(id), got.Fn(), got.New()));
        ASSERT_TRUE(viz->InjectMessage(Receipt(U(id), "", "", s.from)));
        EXPECT_EQ(got.replies.size(), s.taken ? 1u : 0u);
        // A receipt from a refused sender must leave the message waiting and not use up its one
        // completion. The service's receipt for the same id then completes it.
        if (!s.taken) {
            ASSERT_TRUE(viz->InjectMessage(Receipt(U(id))));  // the service's own still counts
            EXPECT_EQ(got.replies.size(), 1u);
        }
        EXPECT_EQ(got.Last().Code, 0);
    }
    EXPECT_EQ(emitted.text, "");  // a refused receipt is no chat message either
}

TEST_F(Proto_ImTest, ASendThatCannotGoOutFailsAtOnceAndLeavesTheFirstSendAlone) {
    Completions<ImSendResult> first, refused;
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m1"), first.Fn(), first.New(1)));
    ImMsg empty = TextMessage(u"m2");
    empty.CItems.clear();
    // The first row repeats the id of a message still waiting but with another text, so the last
    // check of the test can tell whether the first record was overwritten. The second row has no
    // items, and the third an empty id under which no receipt could be matched.
    const struct {
        const char* name;
        ImMsg msg;
    } cases[] = {{"an id still waiting", TextMessage(u"m1", u"other")},
                 {"nothing to write", empty},
                 {"no id", TextMessage(u"")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = refused.replies.size();
        // A refusal is told twice, by the return value and by the completion, which has already
        // run with -1 when the call returns. A caller must not report the failure a second time on
        // seeing false.
        EXPECT_FALSE(proto->SendIm(c.msg, refused.Fn(), refused.New(2)));
        ASSERT_EQ(refused.replies.size(), before + 1);
        EXPECT_EQ(refused.deleted, static_cast<int>(before + 1));
        EXPECT_EQ(refused.Last().Code, -1);
        EXPECT_EQ(refused.Last().Msg.Id, c.msg.Id);
    }
    EXPECT_EQ(Stanzas().size(), 1u);  // the first send only
    // Forty seconds take in the first send's repeats at 16 and 32 and stop short of the 48 at
    // which it would fail, so the receipt below still finds it waiting.
    AdvanceSeconds(40);
    EXPECT_EQ(refused.replies.size(), 3u);  // nothing more for the refused ones
    EXPECT_EQ(Stanzas().size(), 3u);       // the first was sent again, as it should

    ASSERT_TRUE(viz->InjectMessage(Receipt("m1")));
    ASSERT_EQ(first.replies.size(), 1u);
    EXPECT_EQ(first.Last().Code, 0);
    EXPECT_EQ(U(first.Last().Msg.GetSummaryText()), "hello");
}

TEST_F(Proto_ImTest, WhileSignedOutNothingIsResentAndTheFirstSecondAfterSignInCatchesUp) {
    Completions<ImSendResult> got;
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m1"), got.Fn(), got.New()));
    // Signing out suspends the scan's work without dropping the message: 100 seconds go by, far
    // more than the 48 of the normal schedule, with neither a repeat nor a failure.
    session->SignOut();
    AdvanceSeconds(100);
    EXPECT_EQ(Stanzas().size(), 1u);
    EXPECT_TRUE(got.replies.empty());
    session->SignIn();
    AdvanceSeconds(1);  // 101 s old: sent again at once
    EXPECT_EQ(Stanzas().size(), 2u);
    // The wait is counted from the latest send and the number of sends decides on giving up, so
    // time spent signed out uses up no attempt. The sends fall at 0, 101 and 117 seconds and the
    // failure at 133, which is the 15 quiet seconds plus the one after them.
    AdvanceSeconds(16);
    EXPECT_EQ(Stanzas().size(), 3u);
    AdvanceSeconds(15);
    EXPECT_TRUE(got.replies.empty());
    AdvanceSeconds(1);
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().Code, -1);
}

TEST_F(Proto_ImTest, CustomMessagesGoOutInTheirOwnDialect) {
    Completions<ImSendResult> got;
    ImMsg msg = TextMessage(u"m1");
    // The data holds quotes and angle brackets, so the check below shows that they are escaped. A
    // custom item takes the place of the normal text items but uses the same ids, receipts and
    // completions.
    msg.CItems = {ImItem{{ImField::kType, ImType::kCustomMsgType}, {ImField::kCustomType, u"card"},
                         {ImField::kCustomData, u"{\"a\":\"<b>\"}"}}};
    ASSERT_TRUE(proto->SendIm(msg, got.Fn(), got.New()));
    ASSERT_EQ(Stanzas().size(), 1u);
    EXPECT_NE(Stanzas()[0].find("<x xmlns='xq:x:customMsg'><type>card</type><data>{&quot;a&quot;:&quot;&lt;b&gt;&quot;}</data></x>"),
              std::string::npos);
    ASSERT_TRUE(viz->InjectMessage(Receipt("m1")));
    EXPECT_EQ(got.replies.size(), 1u);
}

// ---- read receipts

TEST_F(Proto_ImTest, ReadReceiptsWriteBothFormsAndCompleteByTheServicesReceipt) {
    Completions<int> got;
    // The kind is left at its default, which writes a list of message ids. The other request sets
    // the kind and names the conversation, its last message and that message's time.
    ReadReceiptRequest byIds;
    byIds.Ids = {u"a&b", u"c"};
    ReadReceiptRequest byConversation;
    byConversation.Kind = ReadReceiptRequest::kByConversation;
    byConversation.SessionId = u"bob@kx.test";
    byConversation.LastMsgId = u"L\"1";
    // Poco takes a DateTime as UTC and turns it into local time, and the module writes UTC again,
    // so the expected 03:04:05.006Z is the same in all time zones. The 6 ms check that the
    // fraction is padded to three digits.
    byConversation.LastTime = Poco::LocalDateTime(Poco::DateTime(2020, 1, 2, 3, 4, 5, 6));
    proto->SendProcessed(byIds, got.Fn(), got.New(0));
    proto->SendProcessed(byConversation, got.Fn(), got.New(1));

    // The stanza ids are made anew for each request, so they are replaced by a fixed word before
    // the comparison. Only upper-case hex digits match.
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const auto sent = Stanzas();
    ASSERT_EQ(sent.size(), 2u);
    // The text is compared character by character, so the tabs and the blanks around the equals
    // signs belong to it. The two forms share this frame and differ only in the attributes and the
    // content of the processed element.
    const std::string head = "\t\t<message to='xqmessage.kx.test' type='normal' id='<guid>' from='me@kx.test/kx'>"
                             "\t\t\t<xqEvent xmlns='" + kStateNs + "'>\t\t\t\t<processed ";
    const std::string tail = "</processed>\t\t\t</xqEvent>\t\t\t<request xmlns='urn:xmpp:receipts'/>\t\t</message>";
    EXPECT_EQ(std::regex_replace(sent[0], guid, "<guid>"),
              head + "><messageId>a&amp;b</messageId><messageId>c</messageId>" + tail);
    EXPECT_EQ(std::regex_replace(sent[1], guid, "<guid>"),
              head + "with = \"bob@kx.test\" lastMsg = \"L&quot;1\" timstamp = \"2020-01-02T03:04:05.006Z\">" + tail);

    std::smatch id;
    // The match refers to characters of the second stanza, so that list must live on while the id
    // is used.
    ASSERT_TRUE(std::regex_search(sent[1], id, guid));
    ASSERT_TRUE(viz->InjectMessage(Receipt(id.str(), "", "")));
    ASSERT_EQ(got.replies, std::vector<int>{0});
    // Only the request with tag 1 is completed; the first one, which has another id, goes on
    // waiting and its completion data isn't released.
    EXPECT_EQ(got.tags, std::vector<int>{1});
    EXPECT_EQ(got.deleted, 1);
}

TEST_F(Proto_ImTest, ReadReceiptsFailAfter20SecondsOrWhenTheConnectionIsLost) {
    Completions<int> got;
    ReadReceiptRequest byConversation;
    byConversation.Kind = ReadReceiptRequest::kByConversation;
    proto->SendProcessed(ReadReceiptRequest(), got.Fn(), got.New(0));
    proto->SendProcessed(byConversation, got.Fn(), got.New(1));
    // The limit is exclusive: at 20 seconds both still wait, and the tick at 21 fails them.
    AdvanceSeconds(20);
    EXPECT_TRUE(got.replies.empty());
    AdvanceSeconds(1);
    EXPECT_EQ(got.replies, (std::vector<int>{-1, -1}));
    EXPECT_EQ(got.deleted, 2);

    // A lost connection fails the read receipts at once, and no chat message.
    Completions<ImSendResult> chat;
    ASSERT_TRUE(proto->SendIm(TextMessage(u"m1"), chat.Fn(), chat.New()));
    proto->SendProcessed(ReadReceiptRequest(), got.Fn(), got.New(2));
    proto->SendProcessed(byConversation, got.Fn(), got.New(3));
    // The failures come during this call, without a tick of the clock. The list below therefore
    // holds four: two from the time-out before and two from the lost connection.
    session->Drop();
    EXPECT_EQ(got.replies, (std::vector<int>{-1, -1, -1, -1}));
    // The ids are random, so the order in which the two completions run changes from one run to
    // the next. Only the set of tags can be compared.
    std::sort(got.tags.begin(), got.tags.end());  // completions run in the order of their ids
    EXPECT_EQ(got.tags, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(chat.replies.empty());
    // The chat message outlived the lost connection and is still matched by its id.
    ASSERT_TRUE(viz->InjectMessage(Receipt("m1")));
    EXPECT_EQ(chat.replies.size(), 1u);
}

// ---- requests

TEST_F(Proto_ImTest, EveryRequestWritesItsText) {
    Completions<int> ignored;  // the records differ; only the texts are checked here
    // Builds the frame that the requests share: the service name is put in front of the domain,
    // and the blanks and tabs are part of the compared text. Only the type, the service, the
    // namespace and the body vary.
    auto iq = [](const char* type, const char* service, const std::string& ns, const std::string& body) {
        return "<iq type='" + std::string(type) + "' to='" + service + ".kx.test'>\t\t\t\t\t\t<xqExtension xmlns='" +
               ns + "'>\t\t\t\t\t\t\t" + body + "\t\t\t\t\t\t</xqExtension>\t\t\t\t\t   </iq>";
    };
    const std::string pub = "http://www.kestrix.net/viz/public";
    const std::string utils = "http://www.kestrix.net/viz/utils";
    ArchiveQuery archive;
    archive.StartTime = Poco::LocalDateTime(Poco::DateTime(2020, 1, 2, 3, 4, 5, 6));
    archive.EndTime = Poco::LocalDateTime(Poco::DateTime(2020, 2, 3, 4, 5, 6, 7));
    archive.With = u"bob@kx.test";
    RecentArchiveQuery since;
    since.StartTime = archive.StartTime;
    // Holds both a start time and a key. The expected text has only the key, so a key takes
    // precedence and the time is left out.
    RecentArchiveQuery keyed = since;
    keyed.QueryContext = u"k<1>";
    // The key stays empty and is still written, as an empty element. The recent archive request,
    // in contrast, leaves out an empty key altogether.
    HistoryQuery history;
    history.With = u"r1@xqconference.kx.test";
    history.IsQueryCount = true;
    ArchivesByIdQuery byId;
    byId.IncludeContent = true;
    byId.Ids = {u"a&1", u"b"};
    // The fields are session, message, kind and the local file flag. The apostrophe in the message
    // id checks the escaping inside an attribute that is itself in single quotes, and the flag of
    // 1 doesn't show up in a recall's text.
    ArchiveRef recall{u"bob@kx.test", u"m'1", ArchiveRef::kOfflineFile, 1};
    const IProto_Im::ReplyFn fn = ignored.Fn();

    // The calls are stored and run one by one in the loop, because LastIq shows only the latest
    // request. The wait differs by request: the page queries get 60000 ms, while the query by ids,
    // the recalls, the link card and the support requests get 20000.
    const struct {
        const char* name;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"support messages", [&] { proto->QuerySupportMessages(u"help@dururodi.kx.test", u"carol&co", fn, nullptr); },
         iq("get", "dururodi", pub,
            "<querySupportMessages> <publicAccount jid='help@dururodi.kx.test'/> \t\t\t\t\t  <asker>carol&amp;co</asker>"
            "<isASC>false</isASC><startIndex>0</startIndex>\t\t\t\t\t  <maxNumber>1000</maxNumber></querySupportMessages>") +
             " | 20000 ms x3"},
        {"current support associate", [&] { proto->GetCurrentSupportAssociate(u"carol@kx.test", fn, nullptr); },
         iq("get", "dururodi", pub,
            "<getCurrentSupportAssociate>\t\t              <publicAccount jid='customerservice@dururodi.kx.test'/>"
            "\t\t\t\t\t  <asker>carol@kx.test</asker>\t\t\t\t\t  </getCurrentSupportAssociate>") +
             " | 20000 ms x3"},
        {"recent archive since a time", [&] { proto->QueryRecentArchive(since, fn, nullptr); },
         iq("get", "xqmessage", kMsgNs,
            "<queryRecentArchive><isContentInclude>false</isContentInclude>"
            "<startTime>2020-01-02T03:04:05.006Z</startTime></queryRecentArchive>") +
             " | 60000 ms x3"},
        {"recent archive: the key, no time", [&] { proto->QueryRecentArchive(keyed, fn, nullptr); },
         iq("get", "xqmessage", kMsgNs,
            "<queryRecentArchive><isContentInclude>false</isContentInclude>"
            "<queryContext>k&lt;1&gt;</queryContext></queryRecentArchive>") +
             " | 60000 ms x3"},
        {"recent archive: neither", [&] { proto->QueryRecentArchive(RecentArchiveQuery(), fn, nullptr); },
         iq("get", "xqmessage", kMsgNs,
            "<queryRecentArchive><isContentInclude>false</isContentInclude></queryRecentArchive>") +
             " | 60000 ms x3"},
        {"archive", [&] { proto->QueryArchive(archive, fn, nullptr); },
         iq("get", "xqmessage", kMsgNs,
            "<queryArchive><startTime>2020-01-02T03:04:05.006Z</startTime><endTime>2020-02-03T04:05:06.007Z</endTime>"
            "<with>bob@kx.test</with><isASC>false</isASC><startIndex>0</startIndex><maxNumber>20</maxNumber>"
            "<inOrOutBound>both</inOrOutBound><onlyUnProcessed>false</onlyUnProcessed>"
            "<isContentInclude>true</isContentInclude><pullDeleted>false</pullDeleted><onlyMsg>false</onlyMsg>"
            "</queryArchive>") +
             " | 60000 ms x3"},
        {"archive, inbound, ascending",
         [&] {
             // A copy with all the options turned away from the defaults seen in the row before,
             // so an element tied to the wrong field or to a constant would show.
             ArchiveQuery q = archive;
             q.InOrOutBound = ArchiveQuery::kInbound;
             q.IsASC = q.OnlyUnProcessed = q.PullDeleted = q.OnlyMsg = true;
             q.IsContentInclude = false;
             q.StartIndex = 40;
             q.MaxNumber = 5;
             proto->QueryArchive(q, fn, nullptr);
         },
         iq("get", "xqmessage", kMsgNs,
            "<queryArchive><startTime>2020-01-02T03:04:05.006Z</startTime><endTime>2020-02-03T04:05:06.007Z</endTime>"
            "<with>bob@kx.test</with><isASC>true</isASC><startIndex>40</startIndex><maxNumber>5</maxNumber>"
            "<inOrOutBound>inbound</inOrOutBound><onlyUnProcessed>true</onlyUnProcessed>"
            "<isContentInclude>false</isContentInclude><pullDeleted>true</pullDeleted><onlyMsg>true</onlyMsg>"
            "</queryArchive>") +
             " | 60000 ms x3"},
        {"recall", [&] { proto->CancelArchive(recall, fn, nullptr); },
         iq("set", "xqmessage", kMsgNs,
            "<cancelArchive><archive id='m&apos;1' type='offlineFile' with='bob@kx.test'/></cancelArchive>") +
             " | 20000 ms x3"},
        {"recall of another kind", [&] { proto->CancelArchive(ArchiveRef{u"s", u"m", 9, 0}, fn, nullptr); },
         iq("set", "xqmessage", kMsgNs, "<cancelArchive></cancelArchive>") + " | 20000 ms x3"},
        {"archives by id", [&] { proto->QueryArchivesById(byId, fn, nullptr); },
         iq("get", "xqmessage", kMsgNs,
            "<queryArchivesById><isContentInclude>true</isContentInclude><messageId>a&amp;1</messageId>"
            "<messageId>b</messageId></queryArchivesById>") +
             " | 20000 ms x3"},
        {"link card", [&] { proto->GetUrlInfo(u"https://kx.test/a?b=1&c='2'", fn, nullptr); },
         iq("get", "xqutils", utils, "<getUrlInfo url='https://kx.test/a?b=1&amp;c=&apos;2&apos;' />") +
             " | 20000 ms x3"},
        {"history", [&] { proto->QueryHistoryArchive(history, fn, nullptr); },
         iq("get", "xqmessage", "xq:viz:archives",
            "<queryHistoryArchive><queryContext></queryContext><with>r1@xqconference.kx.test</with>"
            "<isQueryCount>true</isQueryCount></queryHistoryArchive>") +
             " | 60000 ms x3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(LastIq(), c.text);
        // Ends the request so that it doesn't stay open while the next ones run. It also brings a
        // reply for each of the twelve rows, which the last line of the test counts.
        viz->TimeOut(viz->LastIq().id);
    }

    // Deletions wait for nobody; archives of another kind are left out.
    proto->DelArchive({{u"bob@kx.test", u"m1", ArchiveRef::kMessage, 1},
                       {u"bob@kx.test", u"f1", ArchiveRef::kOfflineFile, 1},
                       {u"x", u"y", ArchiveRef::kOther, 0},
                       {u"r1@xqconference.kx.test", u"s1", ArchiveRef::kChatRoomSharedFile, 0}});
    // A message is written without the local file attribute although its flag is 1. For the two
    // file kinds the attribute follows the flag, written as 'ture' for 1 and 'false' for 0. The
    // entry of the other kind leaves no element.
    EXPECT_EQ(LastIq(), iq("set", "xqmessage", kMsgNs,
                           "<delArchive><archive id='m1' type='message' with='bob@kx.test'/>"
                           "<archive id='f1' type='offlineFile' delLocalFile='ture' with='bob@kx.test'/>"
                           "<archive id='s1' type='chatRoomSharedFile' delLocalFile='false' "
                           "with='r1@xqconference.kx.test'/></delArchive>") +
                            " | 20000 ms x3");
    // When no entry can be written the request still goes out, with an empty list.
    proto->DelArchive({{u"x", u"y", ArchiveRef::kOther, 0}});
    EXPECT_EQ(LastIq(), iq("set", "xqmessage", kMsgNs, "<delArchive></delArchive>") + " | 20000 ms x3");
    EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, "<delArchive/>"));  // answered to nobody

    // Sent as they are: the offline query and custom messages.
    viz->ClearSent();
    proto->QueryOfflineInfo();
    ASSERT_EQ(Stanzas().size(), 1u);
    // The id is a number that changes, hence a pattern; regex_match must cover the whole text, so
    // extra content would fail.
    EXPECT_TRUE(std::regex_match(Stanzas()[0], std::regex("<iq type='get' id='[0-9]+'>\t\t<query xmlns='http://jabber.org/"
                                                          "protocol/disco#info'\t\tnode='http://jabber.org/protocol/"
                                                          "offline'/></iq>")));
    proto->SendCustomMsg(u"bob@kx.test/k&\"x", u"{\"a\":\"<b>&\"}");
    // Custom messages are recorded as sends that expect no reply and have the id 0. They aren't
    // among the raw stanzas, and no resend or completion goes with them.
    const auto custom = viz->SentOfKind(Kind::IqNoReply);
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].id, 0);
    EXPECT_EQ(std::regex_replace(custom[0].text, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"), "<guid>"),
              "<message from=\"me@kx.test/kx\" to=\"bob@kx.test/k&amp;&quot;x\" id=\"<guid>\" type=\"normal\">"
              "<x xmlns=\"xq:x:customMsg\"><data>{&quot;a&quot;:&quot;&lt;b&gt;&amp;&quot;}</data></x></message>");
    // and the receiving client reads the data back
    ASSERT_TRUE(viz->InjectMessage(custom[0].text));
    EXPECT_EQ(emitted.text, "CustomMsgReceived\nme@kx.test/kx\n{\"a\":\"<b>&\"}\n");
    // Twelve replies are the twelve rows that timed out. Nothing was deleted because the calls
    // passed a null pointer as completion data.
    EXPECT_TRUE(ignored.replies.size() == 12u && ignored.deleted == 0);
}

TEST_F(Proto_ImTest, AnswersFillTheirRecordsAndFailuresKeepOnlyWhatWasAsked) {
    Completions<SupportMessagesResult> support;
    proto->QuerySupportMessages(u"help@dururodi.kx.test", u"carol@kx.test", support.Fn(), support.New());
    // Two messages come back, one of type chat and one of type normal. The second isn't turned
    // into a chat record but keeps its place in the list, so the result has as many entries as the
    // answer.
    viz->AnswerResult(viz->LastIq().id,
                      "<querySupportMessages><supportMessages>"
                      "<message type='chat' id='s1' from='help@dururodi.kx.test/kx' to='carol@kx.test'><body>hi</body>"
                      "<delay stamp='2020-01-02T03:04:05.006Z'/></message>"
                      "<message type='normal' id='s2' from='carol@kx.test' to='help@dururodi.kx.test'><body>x</body></message>"
                      "</supportMessages></querySupportMessages>");
    ASSERT_EQ(support.replies.size(), 1u);
    EXPECT_EQ(support.Last().Code, 0);
    EXPECT_EQ(U(support.Last().Asker), "carol@kx.test");
    ASSERT_EQ(support.Last().Msgs.size(), 2u);
    EXPECT_EQ(U(support.Last().Msgs[0].GetSummaryText()), "hi");
    EXPECT_TRUE(support.Last().Msgs[1].Id.IsEmpty());  // the normal one: a record of defaults
    EXPECT_TRUE(support.Last().Msgs[1].CItems.empty());

    Completions<SupportAssociateAnswer> associate;
    proto->GetCurrentSupportAssociate(u"carol@kx.test", associate.Fn(), associate.New());
    viz->AnswerResult(viz->LastIq().id, "<getCurrentSupportAssociate><supportAssociate jid='agent@kx.test' "
                                        "version='4'/></getCurrentSupportAssociate>");
    proto->GetCurrentSupportAssociate(u"dave@kx.test", associate.Fn(), associate.New());
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'><item-not-found/></error>");
    ASSERT_EQ(associate.replies.size(), 2u);
    EXPECT_EQ(associate.replies[0].Code, 0);
    EXPECT_EQ(U(associate.replies[0].Jid + u" " + associate.replies[0].Version + u" " + associate.replies[0].Asker),
              "agent@kx.test 4 carol@kx.test");
    // The asker isn't in the error answer; it is kept from the request, so a caller can tell which
    // question failed.
    EXPECT_EQ(associate.replies[1].Code, -1);
    EXPECT_EQ(U(associate.replies[1].Asker), "dave@kx.test");
    EXPECT_TRUE(associate.replies[1].Jid.IsEmpty());

    Completions<RecentArchiveResult> recent;
    proto->QueryRecentArchive(RecentArchiveQuery(), recent.Fn(), recent.New());
    viz->AnswerResult(viz->LastIq().id, "<queryRecentArchive><queryContext>page-2</queryContext><archives>"
                                        "<archive><messageId>a1</messageId></archive></archives></queryRecentArchive>");
    proto->QueryRecentArchive(RecentArchiveQuery(), recent.Fn(), recent.New());
    // The answer counts as a success for the protocol, but without the element asked for there is
    // nothing to read, and the caller gets -1 as for a failure.
    viz->AnswerResult(viz->LastIq().id, "<somethingElse/>");  // a result without the element
    ASSERT_EQ(recent.replies.size(), 2u);
    EXPECT_EQ(recent.replies[0].Code, 0);
    EXPECT_EQ(U(recent.replies[0].QueryContext), "page-2");
    ASSERT_EQ(recent.replies[0].Events.size(), 1u);
    EXPECT_EQ(recent.replies[1].Code, -1);
    EXPECT_TRUE(recent.replies[1].Events.empty());

    Completions<HistoryArchiveResult> history;
    proto->QueryHistoryArchive(HistoryQuery(), history.Fn(), history.New());
    viz->AnswerResult(viz->LastIq().id, "<queryHistoryArchive><queryContext>k2</queryContext><count>31</count>"
                                        "<archives/></queryHistoryArchive>");
    ASSERT_EQ(history.replies.size(), 1u);
    EXPECT_EQ(history.Last().Code, 0);
    // The count and the key for the next page are read even though the page itself is empty.
    EXPECT_EQ(history.Last().Count, 31);
    EXPECT_EQ(U(history.Last().QueryContext), "k2");

    Completions<ArchivesByIdResult> byId;
    proto->QueryArchivesById(ArchivesByIdQuery(), byId.Fn(), byId.New());
    // Archive elements without any content still become events, so the result has one for each
    // element.
    viz->AnswerResult(viz->LastIq().id, "<queryArchivesById><archives><archive/><archive/></archives></queryArchivesById>");
    ASSERT_EQ(byId.replies.size(), 1u);
    EXPECT_EQ(byId.Last().Events.size(), 2u);

    Completions<UrlInfoResult> url;
    proto->GetUrlInfo(u"https://kx.test/", url.Fn(), url.New());
    viz->AnswerResult(viz->LastIq().id, "<getUrlInfo><title>T</title><desc>D</desc><url>https://kx.test/</url>"
                                        "<picUrl>https://kx.test/p.png</picUrl></getUrlInfo>");
    proto->GetUrlInfo(u"https://kx.test/", url.Fn(), url.New());
    // A lost connection ends the open request with -1 and an empty record. The time-out of the
    // archive query below must end the same way.
    viz->Disconnect(7);
    ASSERT_EQ(url.replies.size(), 2u);
    EXPECT_EQ(U(url.replies[0].Title + u"|" + url.replies[0].Desc + u"|" + url.replies[0].Url + u"|" +
                 url.replies[0].PicUrl),
              "T|D|https://kx.test/|https://kx.test/p.png");
    EXPECT_EQ(url.replies[1].Code, -1);
    EXPECT_TRUE(url.replies[1].Title.IsEmpty());

    Completions<ArchiveQueryResult> archive;
    proto->QueryArchive(ArchiveQuery(), archive.Fn(), archive.New());
    viz->TimeOut(viz->LastIq().id);
    ASSERT_EQ(archive.replies.size(), 1u);
    EXPECT_EQ(archive.Last().Code, -1);
    // Success or failure, the completion data is released once per request: one for support, two
    // for associate, two for recent, one for history, one by id, two for the link card and one for
    // the archive make ten.
    EXPECT_EQ(support.deleted + associate.deleted + recent.deleted + history.deleted + byId.deleted + url.deleted +
                  archive.deleted,
              10);
}

TEST_F(Proto_ImTest, ARecallIsDoneOnlyWhenTheServiceSaysSo) {
    const ArchiveRef ref{u"bob@kx.test", u"m1", ArchiveRef::kMessage, 1};
    // The code tells whether an answer came, and Ok whether the service agreed. An error answer
    // therefore has code 0 and Ok 0, while a time-out or a lost connection has code -1. A caller
    // that looks only at the code would take a refused recall for a done one.
    const struct {
        const char* name;
        std::function<void(int id)> answer;
        int code, ok;
        const char* errorText;
    } cases[] = {
        {"result", [&](int id) { viz->AnswerResult(id, "<cancelArchive/>"); }, 0, 1, ""},
        {"error with a text",
         [&](int id) {
             viz->AnswerError(id, "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                  "<text>too late</text></error>");
         },
         0, 0, "too late"},
        {"error without element", [&](int id) { viz->Answer(id, "<iq type='error' id='x'/>"); }, 0, 0, ""},
        {"time-out", [&](int id) { viz->TimeOut(id); }, -1, 0, ""},
        {"lost connection", [&](int) { viz->Disconnect(7); }, -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Completions<RecallResult> got;
        proto->CancelArchive(ref, got.Fn(), got.New());
        c.answer(viz->LastIq().id);
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        const RecallResult& r = got.Last();
        EXPECT_EQ(r.Code, c.code);
        EXPECT_EQ(r.Ok, c.ok);
        // The session and message ids are those of the request, present even when no answer came,
        // so the caller can find the message that the outcome belongs to.
        EXPECT_EQ(U(r.SessionId + u" " + r.MsgId), "bob@kx.test m1");
        EXPECT_EQ(U(r.ErrorText), c.errorText);
    }
}

// ---- archives

TEST_F(Proto_ImTest, ArchivePagesBecomeTheirEvents) {
    const int count = ForEachFixture(kFixtures / "im-archives", [&](const fs::path& fixture) {
        Completions<ArchiveQueryResult> got;
        // The query's own settings don't matter here; it only opens a request to which the stored
        // page can be given as the answer.
        proto->QueryArchive(ArchiveQuery(), got.Fn(), got.New());
        ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, ReadFile(fixture)));
        ASSERT_EQ(got.replies.size(), 1u);
        std::string out = "Code " + std::to_string(got.Last().Code) + " Count " + std::to_string(got.Last().Count) + "\n";
        // The events are separated by a line of dashes in page order, so the expected file also
        // fixes their number and sequence.
        for (const ImEvent& e : got.Last().Events) out += "--\n" + Dump(e);
        ExpectFixture(fixture, out);
    });
    EXPECT_GE(count, 1);
}

// Every query of archives goes out with a reader of its page, which runs off the UI thread (the reading
// checks it; the recording client reads on a thread of its own, as the bridge's network thread does); the
// reply hands over the page's events in the document's order.
TEST_F(Proto_ImTest, ArchivePagesAreReadOffTheUiThreadInTheirOrder) {
    std::string archives = ReadFile(kFixtures / "im-archives/page.xml");
    // Cuts the list out of the page so that it can be put into the element of each query; the 11
    // added below is the length of the closing tag. If the fixture lost its opening tag, substr
    // would throw here.
    archives = archives.substr(archives.find("<archives>"));
    archives = archives.substr(0, archives.find("</archives>") + 11);
    // The answer is read back right after it is given, so the page must have been handed over by
    // the time AnswerResult returns. The checks inside are EXPECTs because an ASSERT can't be used
    // in a function that returns a value.
    auto events = [&](auto& got, const char* element, const std::function<void()>& ask) {
        ask();
        EXPECT_TRUE(viz->LastIq().prepared);
        EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, std::string("<") + element + ">" + archives + "</" + element + ">"));
        std::string ids;
        // Without exactly one reply the text stays empty and the caller's comparison fails; Last
        // isn't called on a collector that has nothing.
        if (got.replies.size() != 1u) return ids;
        // The plus sign marks an event whose message has items: "a1+ a2 " means that a1 has
        // content while a2 came without any but still takes its place.
        for (const ImEvent& e : got.Last().Events) ids += U(e.Msg.Id) + (e.Msg.CItems.empty() ? "" : "+") + " ";
        return ids;
    };
    const std::string expected = "a1+ a2 f1+ s1+ f2 n1 x1 ";  // a2 recalled, f2 no file, n1 no chat, x1 no kind
    Completions<RecentArchiveResult> recent;
    EXPECT_EQ(events(recent, "queryRecentArchive",
                     [&] { proto->QueryRecentArchive(RecentArchiveQuery(), recent.Fn(), recent.New()); }),
              expected);
    Completions<ArchiveQueryResult> archive;
    EXPECT_EQ(events(archive, "queryArchive", [&] { proto->QueryArchive(ArchiveQuery(), archive.Fn(), archive.New()); }),
              expected);
    Completions<ArchivesByIdResult> byId;
    EXPECT_EQ(events(byId, "queryArchivesById",
                     [&] { proto->QueryArchivesById(ArchivesByIdQuery(), byId.Fn(), byId.New()); }),
              expected);
    Completions<HistoryArchiveResult> history;
    EXPECT_EQ(events(history, "queryHistoryArchive",
                     [&] { proto->QueryHistoryArchive(HistoryQuery(), history.Fn(), history.New()); }),
              expected);
    // The ids alone would not show that the content was carried over from the reading thread, so
    // one text is checked as well.
    EXPECT_EQ(U(recent.Last().Events[0].Msg.GetSummaryText()), "hello");
}

TEST_F(Proto_ImTest, AFileMessageCarriesOneFileItemOfItsRoute) {
    FTRAN::NormalFile file;
    file.FileId = u"f1";
    file.MsgId = u"m1";
    file.Name = u"plan.pdf";
    file.Addr = u"https://fs.kx.test/f1";
    file.Digest = u"d1";
    // Five times 2 to the power of 30, more than 32 bits can hold, so a size cut down on its way
    // into the item's text would be noticed.
    file.Size = 5368709120;
    file.CreateTime = Poco::LocalDateTime(Poco::DateTime(2020, 1, 2, 3, 4, 5, 6));
    const struct {
        const char* name;
        // A factory, because the file takes over the route and a table of constants couldn't give
        // up a unique pointer. Each case builds its own and replaces the one before.
        std::function<std::unique_ptr<ChatRoute>()> route;
        bool available;
        std::string expected;
    } cases[] = {
        {"received from a user", [] { return std::make_unique<UserRoute>(ChatRoute::kReceived, u"kx", FullJid(u"bob@kx.test", u"kx")); },
         true, "From = bob@kx.test|FromAs = |To = me@kx.test|ToAs = |SessionId = bob@kx.test|FileType = Offline|IsAvailable = True"},
        {"shared in a room", [] { return std::make_unique<GroupRoute>(FullJid(u"bob@kx.test", u"kx"), u"r1@xqconference.kx.test"); },
         false,
         "From = bob@kx.test|FromAs = r1@xqconference.kx.test|To = me@kx.test|ToAs = |SessionId = r1@xqconference.kx.test|"
         "FileType = ChatRoom|IsAvailable = False"},
        {"an application", [] { return std::make_unique<AppRoute>(ChatRoute::kReceived, u"kx", u"app@raroz.kx.test"); },
         true, "From = app@raroz.kx.test|FromAs = |To = me@kx.test|ToAs = |SessionId = app@raroz.kx.test|FileType = |IsAvailable = True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file.Route = c.route();
        file.IsExistOnServer = c.available;
        // The message starts with another id, the unread state, a text and a font item, so the
        // checks show that MakeFileMsg overwrites what it finds: the id, time and read state are
        // replaced, the style items removed and the old text gives way to the file item.
        ImMsg msg = TextMessage(u"old");
        msg.SetRead = 0;
        msg.SItems = {ImItem{{ImField::kType, ImType::kFont}}};
        proto->MakeFileMsg(file, msg);
        EXPECT_EQ(U(msg.Id), "m1");
        EXPECT_EQ(msg.SetRead, 1);
        EXPECT_EQ(U(VizHelper::ServerTimeToString(msg.DateTime)), "2020-01-02T03:04:05.006Z");
        EXPECT_TRUE(msg.SItems.empty());
        ASSERT_EQ(msg.CItems.size(), 1u);
        const ImItem& item = msg.CItems[0];
        // For a user or an application the session is the other side. For a room the sender is the
        // member, while the session and FromAs name the room.
        EXPECT_EQ(U(u"From = " + msg.From + u"|FromAs = " + msg.FromAs + u"|To = " + msg.To + u"|ToAs = " + msg.ToAs +
                     u"|SessionId = " + msg.SessionId + u"|FileType = " + item.GetField(ImField::kFileType) +
                     u"|IsAvailable = " + item.GetField(u"IsAvailable")),
                  c.expected);
        // The text above can't tell an absent field from an empty one. The application's file must
        // have no file type field at all, and the other two must have one.
        EXPECT_EQ(item.HasField(ImField::kFileType), c.expected.find("FileType = |") == std::string::npos);
        // The file name appears twice because it is both the item's text and its name field. The
        // size must come out with all its digits.
        EXPECT_EQ(U(item.GetId() + u" " + item.GetType() + u" " + item.GetText() + u" " + item.GetField(ImField::kName) +
                     u" " + item.GetUrl() + u" " + item.GetField(ImField::kSize) + u" " + item.GetField(ImField::kDigest)),
                  "f1 File plan.pdf plan.pdf https://fs.kx.test/f1 5368709120 d1");
    }
}

}  // namespace
