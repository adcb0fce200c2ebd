// The user agent over liblinphone against kamailio, SIPp and baresip on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "tests/platform/qelsip/SipEngine.h"
#include "tests/server/FreePort.h"
#include "tests/server/SipPeers.h"
#include "tests/support/LogCapture.h"

namespace {

using qelsiptest::Engine;
using qelsiptest::Slot;

constexpr double kAliceHz = 1000;
constexpr double kBobHz = 1500;

// Polls `done` every 20 ms until it holds or `timeoutMs` passed (for states no slot reports).
template <class F>
bool Eventually(F done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A recording that holds at least `seconds` of sound at `rate` (the codec's; 16-bit samples). The
// recorder writes its header only when it closes: the size tells.
bool Heard(const Engine& e, double seconds, int rate) {
    return Eventually([&] { return qelsiptest::RecordedBytes(e.heard) > seconds * rate * 2; });
}

class SipUaTest : public ::testing::Test {
protected:
    // The engine a road step gave; the test ends at once when it gave none.
    Engine& Must(Engine* e) {
        if (!e) {
            ADD_FAILURE() << road.Error();
            throw std::runtime_error(road.Error());
        }
        return *e;
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
    }

    // Calls `to` from `from`'s agent and waits until `to` rings; the two lines.
    std::pair<int, int> Ring(Engine& from, Engine& to, const char* extension = nullptr) {
        int line = 0;
        const std::size_t seen = to.slots.Size();
        EXPECT_EQ(XQ::UA_SUCCESS, from.ua->MakeCall(0, to.number.c_str(), &line, extension));
        auto incoming = to.slots.WaitForSlot(15, 20000, seen);
        EXPECT_TRUE(incoming);
        return {line, incoming ? incoming->line : 0};
    }

    qelsiptest::SipRoad road;
};

TEST_F(SipUaTest, RegistrationGivesOneResultPerActivationAndReportsTheLostTransport) {
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    Engine& bob = Must(road.Registered("8002", kBobHz));

    Engine& wrongPassword = Must(road.NewEngine("8003", kAliceHz, "not-the-password"));
    EXPECT_EQ(401, wrongPassword.RegResult());

    // A registrar whose certificate comes from another CA, and one named for another host.
    {
        TempDir other;
        kxtest::TestCertificate foreign;
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(other.path(), "localhost", foreign, &error)) << error;
        SetTlsTrust(TlsTrust{foreign.caFile, true});
        Engine& distrusting = Must(road.NewEngine("8004", kAliceHz));
        EXPECT_EQ(503, distrusting.RegResult());
        SetTlsTrust(TlsTrust{road.Certificate().caFile, true});
    }
    {
        kxtest::TestCertificate elsewhere;
        std::string error;
        ASSERT_TRUE(road.Certificate().IssueFor("elsewhere.test", elsewhere, &error)) << error;
        std::filesystem::create_directories(road.Dir() / "elsewhere");
        kxtest::SipServer misnamed(road.Dir() / "elsewhere");
        ASSERT_TRUE(misnamed.Start(elsewhere)) << misnamed.Error();
        Engine& e = Must(road.NewEngine("8005", kAliceHz, "", true, false));
        auto account = e.ua->Account(0);
        account->RemoveAllOutboundProxy();
        account->AddOutboundProxyWithType(misnamed.ProxyText(true).c_str(), XQ::TRANSPORT_TLS);
        ASSERT_EQ(XQ::UA_SUCCESS, e.ua->ActiveAccount(0));
        EXPECT_EQ(503, e.RegResult());
        e.ua->Stop();
    }
    // By now the stack's own retries would have shown: still one result each.
    EXPECT_EQ(1u, alice.slots.SlotsNumbered(1).size());
    EXPECT_EQ(1u, bob.slots.SlotsNumbered(1).size());
    EXPECT_EQ(1u, wrongPassword.slots.SlotsNumbered(1).size());

    // Activating again while registered refreshes: one more result.
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->ActiveAccount(0));
    EXPECT_EQ(200, alice.RegResult(1));

    // The registrar goes away: each registered account's refresh lost its transport.
    road.Server().Stop();
    EXPECT_EQ(499, alice.RegResult(2, 60000));
    EXPECT_EQ(499, bob.RegResult(1, 60000));
}

// With no call the agent's thread steps only now and then; the stack's own timers still refresh the
// registration before it lapses (here one of 2 s), and a call still reaches the agent.
TEST_F(SipUaTest, AnAgentWithoutCallsKeepsItsShortRegistrationAndRings) {
    Engine& alice = Must(road.NewEngine("8001", kAliceHz, "", true, false));
    alice.ua->Account(0)->SetRegExpires(2);
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->ActiveAccount(0));
    ASSERT_EQ(200, alice.RegResult());
    const auto saved = [&] {
        const std::string log = road.Server().Log(), line = "saved REGISTER of 8001";
        int count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    // the registrar writes its line a moment after its answer
    ASSERT_TRUE(Eventually([&] { return saved() >= 1; }, 5000 * static_cast<int>(win32::kTestWaitScale))) << road.Server().Log();
    const int first = saved();
    EXPECT_TRUE(Eventually([&] { return saved() >= first + 2; }, 20000 * static_cast<int>(win32::kTestWaitScale)))
        << road.Server().Log();
    EXPECT_EQ(1u, alice.slots.SlotsNumbered(1).size()) << "a refresh reports nothing";

    Engine& bob = Must(road.Registered("8002", kBobHz));
    auto [bLine, aLine] = Ring(bob, alice);
    ASSERT_NE(0, aLine);
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(aLine));
    EXPECT_TRUE(bob.slots.WaitForSlotOfLine(17, bLine));
}

// An outbound proxy that drops UDP silently: the REGISTER fails once the transaction time-out has passed
// (here 1.28 s; the stack's own 32 s would be past the wait), not before, and the next proxy registers.
// The stack times its transactions by the wall clock in whole milliseconds, so the wait is measured by
// that clock (a steady clock differs from it whenever the wall clock is set), less the millisecond it
// truncates.
TEST_F(SipUaTest, ASilentUdpProxyFailsAfterTheTransactionTimeOutAndTheNextOneRegisters) {
    kxtest::SilentUdpPort silent;
    ASSERT_NE(0, silent.Port());
    Engine& e = Must(road.NewEngine("8006", kAliceHz, "", false, false,
                                    [](XQ::QelUaCfg& cfg) { cfg.SetTransactionTimeout(1280); }));
    auto account = e.ua->Account(0);
    account->RemoveAllOutboundProxy();
    account->AddOutboundProxyWithType(("Sip:127.0.0.1:" + std::to_string(silent.Port())).c_str(), XQ::TRANSPORT_UDP);
    const auto start = std::chrono::system_clock::now();
    const auto steadyStart = std::chrono::steady_clock::now();
    ASSERT_EQ(XQ::UA_SUCCESS, e.ua->ActiveAccount(0));
    EXPECT_EQ(503, e.RegResult(0, 10000)) << "the stack reports the unanswered transaction as a failed transport";
    EXPECT_GE(std::chrono::system_clock::now() - start, std::chrono::milliseconds(1280 - 1))
        << "failed before its time-out (steady clock: "
        << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - steadyStart).count()
        << " us)";

    account->RemoveAllOutboundProxy();
    account->AddOutboundProxyWithType(road.Server().ProxyText(false).c_str(), XQ::TRANSPORT_UDP);
    ASSERT_EQ(XQ::UA_SUCCESS, e.ua->ActiveAccount(0));
    EXPECT_EQ(200, e.RegResult(1, 10000));
    EXPECT_EQ(2u, e.slots.SlotsNumbered(1).size()) << "the silent proxy's late failures report nothing";
}

TEST_F(SipUaTest, TwoEnginesCallHearHoldSendDigitsAndHangUp) {
    LogCapture log;
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    Engine& bob = Must(road.Registered("8002", kBobHz));

    auto [aLine, bLine] = Ring(alice, bob, "cid=4711,meet=");
    ASSERT_GT(aLine, 0);
    ASSERT_GT(bLine, 0);
    EXPECT_NE(XQ::kDiallingLine, aLine);
    auto incoming = bob.slots.WaitForSlot(15);
    ASSERT_TRUE(incoming && incoming->hasText);
    EXPECT_EQ("cid=4711,meet=", incoming->text);
    const std::string caller = XQ::QelSipDlg(*bob.ua, bLine).RemotePhoneCode();
    EXPECT_NE(std::string::npos, caller.find("sip:8001@")) << caller;
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(3, aLine));
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(4, aLine));  // 180 from the callee

    // DTMF before the audio runs never reaches the stack.
    EXPECT_EQ(XQ::UA_MEDIA_NOT_READY, bob.ua->SendDtmf(bLine, "5"));
    EXPECT_EQ(XQ::UA_INVALID_STATE, alice.ua->AnswerCall(aLine));  // an outgoing call is not answered

    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->AnswerCall(bLine));
    auto bobConnected = bob.slots.WaitForSlotOfLine(16, bLine);  // the INVITE carried the extension
    ASSERT_TRUE(bobConnected);
    EXPECT_EQ("cid=4711,meet=", bobConnected->text);
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(6, aLine));  // the answer carried none
    // "5" reaches bob as an RFC 4733 event once the streams run.
    int dtmf = XQ::UA_MEDIA_NOT_READY;
    ASSERT_TRUE(Eventually([&] { return (dtmf = alice.ua->SendDtmf(aLine, "5")) != XQ::UA_MEDIA_NOT_READY; }));
    ASSERT_EQ(XQ::UA_SUCCESS, dtmf);
    auto digit = bob.slots.WaitForSlot(9);
    ASSERT_TRUE(digit);
    EXPECT_EQ('5', digit->line);
    // Both ends run over TLS: the media is SRTP.
    EXPECT_TRUE(XQ::QelSipDlg(*alice.ua, aLine).MediaEncrypted());
    EXPECT_TRUE(XQ::QelSipDlg(*bob.ua, bLine).MediaEncrypted());

    // Hold and resume from either end: slot 7 on both sides. Each re-INVITE names a new contact (the
    // agent's GRUU, with no way back through the server in it) that the other end's next request goes to.
    auto held = [](Engine& e, int line, bool on, std::size_t from) {
        return e.slots.WaitFor([=](const Slot& s) { return s.slot == 7 && s.line == line && s.args[0] == on; },
                               20000, from);
    };
    for (auto [holder, line] : {std::pair{&alice, aLine}, std::pair{&bob, bLine}}) {
        const std::size_t a = alice.slots.Size(), b = bob.slots.Size();
        ASSERT_EQ(XQ::UA_SUCCESS, holder->ua->HoldCall(line)) << holder->number;
        EXPECT_TRUE(held(alice, aLine, true, a)) << holder->number;
        EXPECT_TRUE(held(bob, bLine, true, b)) << holder->number;
        ASSERT_EQ(XQ::UA_SUCCESS, holder->ua->UnholdCall(line)) << holder->number;
        EXPECT_TRUE(held(alice, aLine, false, a)) << holder->number;
        EXPECT_TRUE(held(bob, bLine, false, b)) << holder->number;
    }

    // Bob hears alice's tone for a moment, then alice hangs up.
    ASSERT_TRUE(Heard(bob, 1.5, 48000));  // Opus between the engines
    // Only SDES was negotiated: the stack made no DTLS identity (an RSA key, up to seconds at an incoming
    // call) for the offer.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(bob.heard).parent_path() / "data" /
                                         "linphone-dtls-default-identity.pem"));
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(aLine));
    EXPECT_TRUE(bob.slots.WaitForSlotOfLine(8, bLine));
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, aLine));
    for (Engine* e : {&alice, &bob}) {
        const auto slots = e->slots.Slots();
        EXPECT_EQ(1, std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.slot == 8 || s.slot == 17; }));
        EXPECT_EQ(1, std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.slot == 6 || s.slot == 16; }));
        // every slot on one thread, the agent's own
        std::set<std::thread::id> threads;
        for (const Slot& s : slots) threads.insert(s.thread);
        EXPECT_EQ(1u, threads.size());
        EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
    }

    // Bob's recording holds alice's tone, well above his own.
    alice.ua->Stop();
    bob.ua->Stop();
    const qelsiptest::Recording heard = qelsiptest::ReadWav(bob.heard);
    ASSERT_GT(heard.samples.size(), 0u);
    EXPECT_GT(qelsiptest::Amplitude(heard, kAliceHz), 1000);
    EXPECT_LT(qelsiptest::Amplitude(heard, kBobHz), 200);

    // Neither password, digest nor digit in the log.
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("QelSip"));
    for (const char* secret : {"sip-8001", "sip-8002", "response=", "nonce", "Dtmf", "DTMF", "dtmf"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

TEST_F(SipUaTest, OperationsOnUnknownOrEndedLinesFailWithAStatus) {
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    Engine& bob = Must(road.Registered("8002", kBobHz));
    auto [aLine, bLine] = Ring(alice, bob);
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->EndCall(bLine));  // declined while it rings
    ASSERT_TRUE(bob.slots.WaitForSlotOfLine(8, bLine));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(17, aLine));  // refused: the final status

    HWND window = nullptr;
    for (int line : {bLine, 4242}) {
        SCOPED_TRACE(line);
        XQ::QelSipUA& ua = *bob.ua;
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.AnswerCall(line));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.EndCall(line));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.HoldCall(line));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.UnholdCall(line));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.SendDtmf(line, "1"));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.Mute(line, true));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.Silence(line, true));
        EXPECT_EQ(XQ::UA_UNKNOWN_LINE, ua.VolumeSet(line, 0.5));
        EXPECT_EQ(XQ::kVideoFailed, ua.LocalVideoSend2(line, true, &window, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
        EXPECT_EQ(XQ::kVideoFailed, ua.RemoteVideoShow2(line, 0, true, &window));
        EXPECT_EQ(nullptr, window);
    }
    // Refused before they reach the stack: texts the layer does not take.
    int line = 0;
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, alice.ua->MakeCall(0, "80 02", &line));
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, alice.ua->MakeCall(0, "8002@evil", &line));
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, alice.ua->MakeCall(0, "8002", &line, "a\r\nVia: x"));
    EXPECT_EQ(XQ::UA_INVALID_ARGUMENT, alice.ua->SendDtmf(aLine, "5A"));
    EXPECT_EQ(XQ::kVideoNotSupported, alice.ua->RemoteVideoShow2(aLine, 7, true, &window));
    EXPECT_EQ(XQ::kVideoNotSupported, alice.ua->ConfVideoConnect(aLine, true));
    EXPECT_EQ(0, line);

    // Lines are never reused.
    auto [aLine2, bLine2] = Ring(alice, bob);
    EXPECT_GT(aLine2, aLine);
    EXPECT_GT(bLine2, bLine);
}

// How calls end: the remote Reason header's cause, the final status of a refusal, or nothing.
TEST_F(SipUaTest, EndSlotsCarryTheRemoteReasonOrTheFinalStatus) {
    Engine& bob = Must(road.Registered("8002", kBobHz));
    struct Case {
        const char* reason;
        int cause;
        std::string extension;  // beyond its bound it counts as absent
    };
    for (const Case& c : {Case{"Q.850;cause=31;text=\"Normal\"", 31, "cid=c-77"},
                          Case{"SIP;cause=602;text=\"Elsewhere\"", 602, "cid=c-78"},
                          Case{"SIP;cause=480", 480, "cid=" + std::string(XQ::kMaxExtensionBytes, '9')}}) {
        SCOPED_TRACE(c.reason);
        const bool fits = c.extension.size() <= XQ::kMaxExtensionBytes;
        const std::size_t from = bob.slots.Size();
        kxtest::SippParty carol;
        ASSERT_TRUE(carol.StartCaller(road.Server(), "8003", "8002", c.extension, c.reason, 300));
        auto incoming = bob.slots.WaitForSlot(15, 20000, from);
        ASSERT_TRUE(incoming) << carol.Output();
        EXPECT_EQ(fits, incoming->hasText);
        EXPECT_EQ(fits ? c.extension : "", incoming->text);
        EXPECT_NE(std::string::npos, XQ::QelSipDlg(*bob.ua, incoming->line).RemotePhoneCode().find("sip:8003@"));
        ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->AnswerCall(incoming->line));
        auto connected = bob.slots.WaitFor(
            [&](const Slot& s) { return s.line == incoming->line && (s.slot == 16 || s.slot == 6); });
        ASSERT_TRUE(connected);
        EXPECT_EQ(fits ? 16 : 6, connected->slot);
        EXPECT_EQ(fits ? c.extension : "", connected->text);
        auto ended = bob.slots.WaitForSlotOfLine(17, incoming->line);
        ASSERT_TRUE(ended) << carol.Output();
        EXPECT_EQ(c.cause, ended->args[0]);
        EXPECT_EQ(0, carol.Wait(20000)) << carol.Output();
    }

    // A number nobody registered: the registrar's 404. A call cancelled while it rings ends without a cause.
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    {
        auto [aLine, bLine] = Ring(alice, bob);
        ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(aLine));
        EXPECT_TRUE(bob.slots.WaitForSlotOfLine(8, bLine));
        EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, aLine));
    }
    int line = 0;
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "8009", &line));
    auto refused = alice.slots.WaitForSlotOfLine(17, line);
    ASSERT_TRUE(refused);
    EXPECT_EQ(404, refused->args[0]);
    EXPECT_FALSE(alice.slots.WaitForSlotOfLine(6, line, 0));
}

TEST_F(SipUaTest, ConferenceNumberIsAnsweredWithTheExtensionAndEchoesTheAudio) {
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    kxtest::SippParty conference;
    ASSERT_TRUE(conference.StartAnswerer(road.Server()));
    int line = 0;
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "met8801", &line));
    auto connected = alice.slots.WaitForSlotOfLine(16, line);
    ASSERT_TRUE(connected) << conference.Output();
    EXPECT_EQ("meet=met8801", connected->text);
    EXPECT_FALSE(XQ::QelSipDlg(*alice.ua, line).MediaEncrypted());  // the plain peer still connects
    ASSERT_TRUE(Heard(alice, 1.5, 8000));  // the echo (G.711) comes back for a while
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(line));
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, line));
    EXPECT_EQ(0, conference.Wait(20000)) << conference.Output();
    alice.ua->Stop();
    EXPECT_GT(qelsiptest::Amplitude(qelsiptest::ReadWav(alice.heard), kAliceHz), 1000);
}

TEST_F(SipUaTest, BaresipAnswersAndHangsUp) {
    Engine& alice = Must(road.Registered("8001", kAliceHz));
    TempDir dir;
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", kBobHz, 10));
    kxtest::BaresipParty dave;
    ASSERT_TRUE(dave.Start(dir.path(), road.Server(), "8004", dir / "tone.wav")) << dave.Output();

    int line = 0;
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "8004", &line));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(6, line)) << dave.Output();
    ASSERT_TRUE(dave.WaitForEvent("CALL_ESTABLISHED", 10000)) << dave.Output();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(line));
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, line));
    EXPECT_TRUE(dave.WaitForEvent("CALL_CLOSED", 10000));

    // Now baresip hangs up.
    dave.ClearEvents();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "8004", &line));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(6, line));
    ASSERT_TRUE(dave.WaitForEvent("CALL_ESTABLISHED", 10000));
    ASSERT_TRUE(dave.Hangup());
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, line));
    dave.Stop();  // before the registrar: it unregisters
}



// A held call carries no media for the stack's media time-out to notice a peer that is gone: the layer
// asks the peer in the call; while baresip answers the call stays, once it was killed (nothing answers
// behind the server) the call ends.
TEST_F(SipUaTest, AHeldCallEndsOnceItsPeerIsGone) {
    Engine& alice = Must(road.Registered("8001", kAliceHz, [](XQ::QelUaCfg& cfg) {
        cfg.SetTransactionTimeout(1280);
        cfg.SetHeldCallCheck(1000);
    }));
    TempDir dir;
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", kBobHz, 10));
    kxtest::BaresipParty dave;
    ASSERT_TRUE(dave.Start(dir.path(), road.Server(), "8004", dir / "tone.wav")) << dave.Output();
    int line = 0;
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "8004", &line));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(6, line)) << dave.Output();
    ASSERT_TRUE(dave.WaitForEvent("CALL_ESTABLISHED", 10000)) << dave.Output();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->HoldCall(line));
    ASSERT_TRUE(alice.slots.WaitFor([=](const Slot& s) { return s.slot == 7 && s.line == line && s.args[0]; }));
    // two checks reach dave and find him there
    for (int check = 0; check < 2; ++check) {
        dave.ClearEvents();
        ASSERT_TRUE(dave.WaitForEvent("CALL_REMOTE_SDP", 20000)) << check << dave.Output();
    }
    EXPECT_FALSE(alice.slots.WaitForSlotOfLine(8, line, 0)) << "held while its peer answers";

    ASSERT_EQ(0, ::kill(dave.Pid(), SIGKILL));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(alice.slots.WaitForSlotOfLine(8, line, 30000)) << "the held call never ended";
    std::printf("held call ended %.1f s after its peer was killed\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    const auto slots = alice.slots.Slots();
    EXPECT_EQ(1, std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.slot == 8 || s.slot == 17; }));
    EXPECT_EQ(XQ::UA_UNKNOWN_LINE, alice.ua->UnholdCall(line));
}

TEST_F(SipUaTest, MuteSilenceAndVolumeZeroQuietWhatIsHeardAndPlainSignallingCarriesNoKeys) {
    Engine& alice = Must(road.Registered("8001", kAliceHz, nullptr, false));  // over UDP
    Engine& bob = Must(road.Registered("8002", kBobHz, nullptr, false));
    auto [aLine, bLine] = Ring(alice, bob);
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->AnswerCall(bLine));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(6, aLine));
    ASSERT_TRUE(Heard(bob, 1, 48000));
    EXPECT_FALSE(XQ::QelSipDlg(*alice.ua, aLine).MediaEncrypted());
    EXPECT_FALSE(XQ::QelSipDlg(*bob.ua, bLine).MediaEncrypted());

    // What bob's recording holds between switches, by its size when each came.
    auto size = [&] { return qelsiptest::RecordedBytes(bob.heard); };
    auto hear = [&](double seconds) { return qelsiptest::RecordsMore(bob.heard, seconds, 48000); };
    const double muted = size();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->Mute(aLine, true));
    ASSERT_TRUE(hear(qelsiptest::kSwitchPartSeconds));
    const double unmuted = size();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->Mute(aLine, false));
    ASSERT_TRUE(hear(qelsiptest::kSwitchPartSeconds));
    const double silenced = size();
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->Silence(bLine, true));
    ASSERT_TRUE(hear(qelsiptest::kSwitchPartSeconds));
    const double back = size();
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->Silence(bLine, false));
    ASSERT_TRUE(hear(qelsiptest::kSwitchPartSeconds));
    const double zero = size();
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->VolumeSet(bLine, 0.0));
    ASSERT_TRUE(hear(qelsiptest::kSwitchPartSeconds));
    const double end = size();
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(aLine));
    ASSERT_TRUE(bob.slots.WaitForSlotOfLine(8, bLine));
    bob.ua->Stop();

    const qelsiptest::Recording all = qelsiptest::ReadWav(bob.heard);
    ASSERT_EQ(48000, all.rate);
    auto part = [&](double fromBytes, double toBytes) {
        return qelsiptest::AmplitudeBetween(all, fromBytes, toBytes, kAliceHz);
    };
    EXPECT_LT(part(muted, unmuted), 100) << "alice muted";
    EXPECT_GT(part(unmuted, silenced), 1000);
    EXPECT_LT(part(silenced, back), 100);
    EXPECT_GT(part(back, zero), 1000);
    EXPECT_LT(part(zero, end), 100);
}

TEST_F(SipUaTest, WithoutSoundCardCallsConnectAndAMissingDeviceIsStatusTwo) {
    TempDir dir;
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", kBobHz, 10));
    kxtest::BaresipParty dave;
    ASSERT_TRUE(dave.Start(dir.path(), road.Server(), "8004", dir / "tone.wav")) << dave.Output();
    // No files: the sound devices, of which this machine has none.
    Engine& carol = Must(road.Registered("8003", kAliceHz, [](XQ::QelUaCfg& cfg) { cfg.SetAudioFiles("", ""); }));
    int line = 0;
    EXPECT_EQ(XQ::UA_AUDIO_DEVICE, carol.ua->SetAudioDevice(1, u"No such microphone"));
    EXPECT_EQ(XQ::UA_AUDIO_DEVICE, carol.ua->MakeCall(0, "8004", &line));
    EXPECT_EQ(XQ::UA_SUCCESS, carol.ua->SetAudioDevice(1, u"forbidden"));  // none: the microphone is off
    ASSERT_EQ(XQ::UA_SUCCESS, carol.ua->MakeCall(0, "8004", &line));
    ASSERT_TRUE(carol.slots.WaitForSlotOfLine(6, line)) << dave.Output();
    ASSERT_EQ(XQ::UA_SUCCESS, carol.ua->EndCall(line));
    EXPECT_TRUE(carol.slots.WaitForSlotOfLine(8, line));
    dave.Stop();

    // The lists name what a choice may name: the static picture and the screen capture are no cameras.
    for (const std::u16string& camera : carol.ua->VideoCamDevices()) {
        EXPECT_NE(0u, camera.rfind(u"StaticImage", 0));
        EXPECT_NE(u"KxScreen: Screen capture", camera);
        EXPECT_EQ(XQ::UA_SUCCESS, carol.ua->SetVideoCamDevice(camera.c_str()));
    }
    for (int input : {1, 0})
        for (const std::u16string& device : carol.ua->AudioDevices(input))
            EXPECT_EQ(XQ::UA_SUCCESS, carol.ua->SetAudioDevice(input, device.c_str())) << input;
}

}  // namespace

// Without its data folder the stack would refuse every call: the agent does not start.
TEST(SipUaStartTest, NeedsAWritableDataFolder) {
    TempDir dir;
    TempDir::Write(dir / "file", "x");
    auto ua = XQ::QelSipUA::Create();
    ua->Config().SetDataFolder(dir / "file/sip");  // below a file: never a folder
    int line = 0;
    EXPECT_EQ(XQ::UA_NOT_STARTED, ua->AddAccount(0, "localhost", "8001", "8001", "pw"));
    EXPECT_EQ(XQ::UA_FAILED, ua->Start());
    EXPECT_EQ(XQ::UA_NOT_STARTED, ua->MakeCall(0, "8002", &line));
    EXPECT_EQ(XQ::UA_NOT_STARTED, ua->ActiveAccount(0));
    EXPECT_EQ("", ua->RemotePhoneCode(1));
    EXPECT_TRUE(ua->AudioDevices(1).empty());
    EXPECT_TRUE(ua->VideoCamDevices().empty());
    EXPECT_EQ(XQ::UA_SUCCESS, ua->Stop());
}

// A program that ends with its agent still started stops it from a static destructor: the agent's
// own state must still be there then.
TEST(SipUaStartTest, AProgramEndingWithTheAgentStartedExitsCleanly) {
    // The threadsafe style runs this body again in the child, which ends without destructors: the child
    // uses the parent's folder (named in the environment), which the parent removes.
    constexpr const char* kFolder = "KX_SIP_EXIT_TEST_FOLDER";
    const char* inherited = std::getenv(kFolder);
    std::optional<TempDir> own;
    if (!inherited) own.emplace();
    const std::string folder = inherited ? std::string(inherited) : own->path();
    ::setenv(kFolder, folder.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            XQ::QelSipUA& ua = XQ::QelSipUA::Instance();
            ua.Config().SetDataFolder(folder + "/sip");
            if (ua.Start() != XQ::UA_SUCCESS) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kFolder);
}
