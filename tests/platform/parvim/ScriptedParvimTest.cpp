/*
 * Drives ScriptedParvim, a scripted double of the messaging library, and the string helper
 * parvim::CopyOut. The fixture lets a recorder listen on one handle before any login; a test then
 * signs in, makes the double send, answer or drop the session, and checks what the recorder and
 * SentTexts hold. Session events arrive on the session's own thread, so tests wait for them rather
 * than read them at once.
 */
#include "platform/parvim/testing/ScriptedParvim.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/parvim/PostedCall.h"
#include "tests/platform/parvim/ParvimRecorder.h"

namespace {

using parvim::testing::ScriptedParvim;
using parvimtest::Event;

constexpr int kHandle = 1;
// Registration, the request's xmlns and InjectIqRequest must use this same text; the recorder
// hands it back in the event's a.
constexpr const char* kNs = "http://kx.test/viz/client/onlineFile";

class ScriptedParvimTest : public ::testing::Test {
protected:
    // Listening comes before any login, so the session's first events, Started and Connected, are
    // not missed.
    void SetUp() override { rec.Listen(lib, kHandle); }
    // Login's 1 says only that the attempt began: a login scripted to fail returns 1 too. The wait
    // for Connected is what proves the session. A failed ASSERT here leaves this helper, not the
    // calling test.
    void SignIn() {
        ASSERT_EQ(lib.Login(kHandle, "alice@localhost/kx", "localhost", "pw", 5222), 1);
        ASSERT_TRUE(rec.WaitFor(kHandle, Event::Connected));
    }

    parvimtest::Recorder rec;
    ScriptedParvim lib;  // after rec: its session ends (and reports) before the recorder goes
};

TEST_F(ScriptedParvimTest, SessionRunsOnItsOwnThreadAndSendsAreRecordedWithTheirThread) {
    // A send before the login returns 0 and leaves no record: SentTexts later starts with the
    // presence.
    EXPECT_EQ(lib.SendXml(kHandle, "<message to='b@localhost'/>"), 0) << "not signed in";
    SignIn();
    Event started, connected;
    // WaitFor also finds events already recorded and does not use them up, so Connected can be
    // waited for again after SignIn.
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Started, &started));
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Connected, &connected));
    EXPECT_EQ(connected.a, "alice@localhost/kx");
    EXPECT_EQ(connected.thread, started.thread);
    EXPECT_EQ(lib.NetworkThreadId(), started.thread);
    EXPECT_NE(started.thread, GetCurrentThreadId());
    ASSERT_EQ(lib.Logins().size(), 1u);
    EXPECT_EQ(lib.Logins()[0].port, 5222);

    EXPECT_EQ(lib.SendPresence(kHandle, "<presence/>"), 1);
    // The lambda runs on the session's thread, so its SendIq must be recorded with onNetworkThread
    // set. WaitForSent(2) counts the presence sent just before from the test's thread, and holds
    // the test until the posted call has been made.
    ASSERT_TRUE(parvim::PostCall(lib.NetworkThreadId(), [this] { lib.SendIq(kHandle, "<iq type='get' to='x'/>", 1000); }));
    ASSERT_TRUE(lib.WaitForSent(2));
    auto sent = lib.SentTexts();
    EXPECT_EQ(sent[0].kind, ScriptedParvim::Kind::Presence);
    EXPECT_FALSE(sent[0].onNetworkThread);
    EXPECT_EQ(sent[1].kind, ScriptedParvim::Kind::Iq);
    EXPECT_EQ(sent[1].id, 1000);
    EXPECT_TRUE(sent[1].onNetworkThread);

    // refused like the real library: malformed, or a presence call given another stanza
    EXPECT_EQ(lib.SendXml(kHandle, "<message><body>"), 0);
    EXPECT_EQ(lib.SendPresence(kHandle, "<message to='b@localhost'/>"), 0);
    // Both refused sends left no trace: still the presence and the iq.
    EXPECT_EQ(lib.SentTexts().size(), 2u);

    EXPECT_EQ(lib.Logout(kHandle), 1);
    Event down, ended;
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Disconnected, &down));
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Ended, &ended));
    EXPECT_EQ(down.n, parvim::kReasonUserDisconnected);
    EXPECT_EQ(ended.thread, started.thread);
}

TEST_F(ScriptedParvimTest, ScriptedAndInjectedRepliesCarryTheirIds) {
    SignIn();
    lib.ScriptIqReply("<getTime/>", "<iq type='result'><getTime/></iq>");
    // No request below contains this text, so its reply must never arrive.
    lib.ScriptIqReply("<never/>", "<iq type='result'/>");
    ASSERT_EQ(lib.SendIq(kHandle, "<iq type='get' to='xqutils.localhost'><getTime/></iq>", 1000), 1);
    // Both requests match the first script, but it answers once: 1000 gets the reply, 1001 is
    // accepted and stays unanswered.
    ASSERT_EQ(lib.SendIq(kHandle, "<iq type='get' to='xqutils.localhost'><getTime/></iq>", 1001), 1);  // script used up
    // An injected result needs no request sent before it; no SendIq here used 1002.
    ASSERT_TRUE(lib.InjectIqResult(1002, "<iq type='error'/>"));
    Event first;
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Result, &first));
    EXPECT_EQ(first.n, 1000);
    EXPECT_EQ(first.a, "<iq type='result'><getTime/></iq>");
    ASSERT_TRUE(rec.WaitForCount(kHandle, Event::Result, 2));
    auto events = rec.Events();
    EXPECT_EQ(events.back().n, 1002);
    // Two results are 1000 and 1002; a third would mean that 1001 or the unmatched script was
    // answered.
    EXPECT_EQ(rec.Count(kHandle, Event::Result), 2);
}

TEST_F(ScriptedParvimTest, IqRequestsReachOnlyRegisteredNamespaces) {
    ASSERT_EQ(lib.RegIqRequest(kHandle, kNs), 1);
    SignIn();
    const std::string request = std::string("<iq type='set' id='r1' from='bob@localhost/kx' to='alice@localhost/kx'>"
                                            "<xqExtension xmlns='") + kNs + "'><offer/></xqExtension></iq>";
    // Nobody registered this namespace, so the result is -1 and, as the single sent stanza below
    // shows, no answer goes out.
    EXPECT_EQ(lib.InjectIqRequest("urn:other", request, true), -1);
    // The namespace is registered, but the recorder does not claim the request: 0, and the library
    // answers by itself.
    EXPECT_EQ(lib.InjectIqRequest(kNs, request, true), 0);
    auto sent = lib.SentTexts();
    ASSERT_EQ(sent.size(), 1u);  // the library's own service-unavailable answer
    // The answer keeps the request's id and goes back to its sender: from='bob@localhost/kx'
    // becomes to='bob@localhost/kx'.
    EXPECT_NE(sent[0].text.find("id='r1' to='bob@localhost/kx'"), std::string::npos) << sent[0].text;
    EXPECT_NE(sent[0].text.find("service-unavailable"), std::string::npos);

    rec.handleRequests = 1;
    // The text still says type='set'; the last argument is now false, and the wait below looks for
    // that as n == 0. A claimed request returns 1 and gets no automatic answer.
    EXPECT_EQ(lib.InjectIqRequest(kNs, request, false), 1);
    EXPECT_EQ(lib.SentTexts().size(), 1u);
    Event get;
    ASSERT_TRUE(rec.WaitFor([](const Event& e) { return e.kind == Event::Request && e.n == 0; }, &get));
    EXPECT_EQ(get.a, kNs);
}

TEST_F(ScriptedParvimTest, PresencesOfTheOwnAccountGoToTheirOwnCallback) {
    SignIn();
    ASSERT_TRUE(lib.InjectPresence("bob@localhost", "kx", parvim::kPresenceAway, "<presence from='bob@localhost/kx'/>"));
    // The address equals the login's without its resource. The stanza text names no sender, so the
    // arguments must decide that this is the own account.
    ASSERT_TRUE(lib.InjectPresence("alice@localhost", "KX_Mobile", parvim::kPresenceAvailable, "<presence/>"));
    ASSERT_TRUE(rec.WaitForCount(kHandle, Event::Presence, 2));
    auto events = rec.Events();
    std::vector<Event> presences;
    // Started and Connected are in the list too, so presences are picked out before being indexed.
    for (const auto& e : events) {
        if (e.kind == Event::Presence) presences.push_back(e);
    }
    EXPECT_EQ(presences[0].c, "kx");
    EXPECT_EQ(presences[0].n, parvim::kPresenceAway);
    EXPECT_EQ(presences[1].c, "own:KX_Mobile");
}

TEST_F(ScriptedParvimTest, DisconnectionsCarryTheirReasonAndStreamErrorUntilTheNextLogin) {
    SignIn();
    ScriptedParvim::StreamError error{parvim::kStreamErrorPolicyViolation, "\xE8\xA2\xAB\xE8\xB8\xA2", "kicked",
                                      "\xE8\xA2\xAB\xE8\xB8\xA2", "<kick type='other-device'/>"};
    ASSERT_TRUE(lib.InjectDisconnected(parvim::kReasonStreamError, error));
    // Checked without a wait: the session must be over by the time InjectDisconnected returns.
    EXPECT_FALSE(lib.IsRunning());
    Event down;
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Disconnected, &down));
    EXPECT_EQ(down.n, parvim::kReasonStreamError);
    EXPECT_EQ(rec.Count(kHandle, Event::Ended), 1);
    EXPECT_EQ(lib.GetStreamError(kHandle), parvim::kStreamErrorPolicyViolation);
    char buffer[64];
    // The length excludes the terminator: "kicked" gives 6. The error stays readable although the
    // session has ended.
    EXPECT_EQ(lib.GetStreamErrorTextEn(kHandle, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "kicked");
    lib.GetStreamErrorAppCondition(kHandle, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "<kick type='other-device'/>");

    lib.SetLoginFailure(parvim::kReasonAuthenticationFailed);
    // Without the mark the wait below would find the first session's Disconnected again, with the
    // old reason.
    std::size_t mark = rec.Mark();
    ASSERT_EQ(lib.Login(kHandle, "alice@localhost/kx", "localhost", "wrong", 5222), 1);
    ASSERT_TRUE(rec.WaitFor(kHandle, Event::Disconnected, &down, mark));
    EXPECT_EQ(down.n, parvim::kReasonAuthenticationFailed);
    // The new login cleared the earlier policy violation; a failed authentication brings no stream
    // error of its own.
    EXPECT_EQ(lib.GetStreamError(kHandle), parvim::kStreamErrorNone);
    // The one Connected is from SignIn: a failed login reports Disconnected without it.
    EXPECT_EQ(rec.Count(kHandle, Event::Connected), 1);
}

TEST(ParvimCopyOutTest, CopiesWholeCharactersAndAlwaysTerminates) {
    struct Case {
        const char* text;
        int size;
        const char* expected;
    };
    // The size includes the terminator: 4 leaves three bytes for "abcdef", giving "abc". The
    // two-byte character after "a" needs size 4; with 3, one of its bytes would fit, so it is left
    // out whole.
    const Case cases[] = {
        {"abc", 10, "abc"},
        {"abcdef", 4, "abc"},
        {"a\xC3\xA9", 3, "a"},  // é does not fit whole
        {"a\xC3\xA9", 4, "a\xC3\xA9"},
        {"\xE8\xA2\xAB", 3, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // Filled with a non-zero byte, so a terminator found in the buffer can only have been
        // written by CopyOut.
        std::memset(buffer, 'x', sizeof buffer);
        int n = parvim::CopyOut(c.text, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.text << " into " << c.size;
        // The result counts bytes, not characters.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    }
    EXPECT_EQ(parvim::CopyOut("abc", nullptr, 4), 0);
    // Size 1 has room for the terminator alone, which must still be written.
    char one = 'x';
    EXPECT_EQ(parvim::CopyOut("abc", &one, 1), 0);
    EXPECT_EQ(one, '\0');
}

}  // namespace
