// The call controller over the scripted SIP user agent (the test plays the stack on its library thread),
// the session's modules on the recording XMPP client, the manual dispatcher and clock, an in-memory call
// store and a recording sound player: the SBC addresses and the fail-over, re-registration, the push,
// the server version, the call events with their records, sounds and threads, the video operations and
// the records' list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ISound.h"
#include "Module/Service/Proto_/Proto_Call.h"
#include "Module/Service/Storage_/IStorage_Call.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "common/Utility/VizDefine.h"
#include "platform/qelsip/testing/ScriptedSipUA.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

using Strings = std::vector<std::string>;

// Sounds as "play <file> <repeat> = <id>" and "close <id>".
class RecordingSound : public ISound, public ModuleImpl<RecordingSound> {
public:
    // Only the part after the last '/' is logged. For a path without a slash rfind gives npos, and
    // npos + 1 wraps to 0, so the whole text is kept. The returned ids count up from 1 in the
    // order of the calls, which is why "close 1" in a test means the first sound played.
    int Play(const CString& path, int repeat) override {
        const std::string file = U(path).substr(U(path).rfind('/') + 1);
        log.push_back("play " + file + " " + std::to_string(repeat));
        return ++m_next;
    }
    void Close(int device) override { log.push_back("close " + std::to_string(device)); }
    int Pause(int) override { return 0; }
    int Resume(int) override { return 0; }
    int Stop(int) override { return 0; }
    int Replay(int) override { return 0; }
    Strings log;

private:
    // Clearing `log` does not reset this count, so after a log->clear() the next sound has a
    // higher id than 1. Tests that clear the log therefore look for the prefix "close" and not for
    // a fixed id.
    int m_next = 0;
};

// Call.db in memory; AddCallRecord fails while `refuse` is set. Used on thread 3 only (the manual
// dispatcher runs it on the test's thread).
class MemoryCallStore : public IStorage_Call, public ModuleImpl<MemoryCallStore> {
public:
    // Appends the rows of one user to `out` without emptying it first; a row stored without a user
    // matches only an empty `userId`.
    void GetCallRecords(const CString& userId, std::vector<CallRecord>& out) override {
        for (const CallRecord& r : rows)
            if (r.UserId == userId) out.push_back(r);
    }
    // Returns only rows that belong to no user: a row with this number and a UserId is left out,
    // so a caller that wants all calls of a number cannot rely on this query alone.
    void GetCallRecordsByNumber(const CString& number, std::vector<CallRecord>& out) override {
        for (const CallRecord& r : rows)
            if (r.UserId.IsEmpty() && r.Number == number) out.push_back(r);
    }
    // Ignores the paging arguments and, unlike the two queries above, replaces what `out` held
    // with the complete table.
    void GetCallRecordPage(std::vector<CallRecord>& out, int, int) override { out = rows; }
    // The return value is the number of rows written, 0 standing for a failed write. The record
    // comes by value, so setting ConnectTime to 0 changes only the stored row: what is read back
    // from here carries no connect time, while the caller's record keeps its own.
    int AddCallRecord(CallRecord record) override {
        if (refuse) return 0;
        record.ConnectTime = 0;
        rows.push_back(record);
        return 1;
    }
    // Removes every row with this id; an unknown id leaves the table as it is.
    void DelCallRecord(const CString& id) override {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const CallRecord& r) { return r.Id == id; }), rows.end());
    }
    std::vector<CallRecord> rows;
    bool refuse = false;
};

std::string Describe(const CallInfo& e) {
    return std::to_string(e.event) + "@" + std::to_string(e.line) + ":" + U(e.number);
}

// Drives the real call controller and call protocol from both ends: the XMPP client and `ua` play
// the server and the SIP library, and the slots connected in SetUp write each signal into lists
// that the tests compare. Work posted between threads waits in the manual dispatcher until
// RunUntilIdle, so a test decides when a step happens and can look at the state before it. The
// usual path is SignInToSipInfo, AnswerSipInfo, then Reg with a result code; Registered does all
// three. The modules belong to the session fixture, and the pointers kept here are only borrowed.
class Ctrl_CallTest : public SessionFixture {
protected:
    // The answer of the call service, with ${SBC} as the place AnswerSipInfo fills in. Several
    // tests compare its other values later: account 8001 with authentication name a8001, password
    // "pw", call prefix 9, both video flags on, and the inner DTMF flag off, read back as 0.
    static constexpr const char* kSipInfo =
        "<getPrivacySipConfig><sipAccount>8001</sipAccount><authAccount>a8001</authAccount><password>pw</password>"
        "<sipServer>localhost</sipServer><sbcServer>${SBC}</sbcServer><state>1</state>"
        "<useDTMFInnerFlag>false</useDTMFInnerFlag><speechCodec>PCMA</speechCodec><callPrefix>9</callPrefix>"
        "<conferenceVideoEnabled>true</conferenceVideoEnabled><videoEnabled>true</videoEnabled></getPrivacySipConfig>";

    // The scripted agent is put in place before the controller is registered, so the controller
    // finds it from its first use on and no real SIP stack is started.
    void RegisterMoreModules() override {
        XQ::QelSipUA::SetInstanceForTesting(&ua);
        RegisterModuleOf<ISound, RecordingSound>();
        RegisterModuleOf<IStorage_Call, MemoryCallStore>();
        RegisterModuleOf<IProto_Call, CProto_Call>();
        RegisterModuleOf<ICtrl_Call, Ctrl_Call>();
    }
    // The singletons exist only after the base SetUp has registered the modules, so the pointers
    // are fetched after it. The signals are connected before any sign-in, so nothing the sign-in
    // emits is missed; the count of `loaded` depends on that.
    void SetUp() override {
        SessionFixture::SetUp();
        dispatcher = ModuleSingleton<ManualDispatcher>::s_instance;
        sound = ModuleSingleton<RecordingSound>::s_instance;
        store = ModuleSingleton<MemoryCallStore>::s_instance;
        ctrl = ModuleSingleton<Ctrl_Call>::s_instance;
        call = GetModule<ICtrl_Call>();
        testThread = std::this_thread::get_id();
        call->CallEvent.Connect(this, &Ctrl_CallTest::OnEvent);
        call->RegState.Connect(this, &Ctrl_CallTest::OnRegState);
        call->RecordFinished.Connect(this, &Ctrl_CallTest::OnFinished);
        call->RecordAdded.Connect(this, &Ctrl_CallTest::OnAdded);
        call->RecordsChanged.Connect(this, &Ctrl_CallTest::OnChanged);
        call->RecordsLoaded.Connect(this, &Ctrl_CallTest::OnLoaded);
        call->ConfCallConnected.Connect(this, &Ctrl_CallTest::OnConfConnected);
        call->CallEndReason.Connect(this, &Ctrl_CallTest::OnEndReason);
        call->VideoChanged.Connect(this, &Ctrl_CallTest::OnVideoChanged);
        call->LocalVideoState.Connect(this, &Ctrl_CallTest::OnLocalVideoState);
    }
    // The base class takes the session down first, while the controller can still reach `ua`. The
    // global pointer is cleared afterwards because `ua` is a member of the fixture and dies with
    // it; a pointer left behind would dangle in the next test.
    void TearDown() override {
        SessionFixture::TearDown();
        XQ::QelSipUA::SetInstanceForTesting(nullptr);
    }

    // Signed in, the history loaded, the SIP information asked for.
    void SignInToSipInfo() {
        SignIn();
        AnswerLevelZero();
        dispatcher->RunUntilIdle();
        // An ASSERT inside a helper returns from that helper only. The test that called it goes on
        // with the failure recorded, so later failures in the same test may just follow from this
        // one.
        ASSERT_NE(Pending("getPrivacySipConfig"), 0);
    }
    // The answer; with `run` the steps it posts run too (the agent's start on a thread of its own).
    void AnswerSipInfo(const std::string& sbc, bool run = true) {
        std::string payload = kSipInfo;
        // The 6 is the length of "${SBC}"; a placeholder of another length needs another count
        // here, or parts of it stay in the XML.
        payload.replace(payload.find("${SBC}"), 6, sbc);
        ASSERT_TRUE(AnswerResult("getPrivacySipConfig", payload));
        if (run) dispatcher->RunUntilIdle();
    }
    // The outbound proxy account 0 has now, "host:port/transport".
    std::string Proxy() {
        std::shared_ptr<XQ::QelSipAcc> account = ua.Account(0);
        const std::vector<XQ::QelSipAcc::Proxy> proxies = account ? account->OutboundProxies() : decltype(proxies)();
        if (proxies.size() != 1) return "none";
        const XQ::QelSipAcc::Proxy& p = proxies[0];
        return p.host + ":" + std::to_string(p.port) + "/" + std::to_string(p.transport);
    }
    // The library reports; the post reaches thread 2.
    void Fire(std::function<void(XQ::QelSipUaListener&)> slot) {
        // Fire answers false when the slot could not be delivered, and the assertion keeps that
        // from passing as an event the controller ignored. Only after RunUntilIdle has the
        // controller handled the report, so callers can check the results at once.
        ASSERT_TRUE(ua.Fire(std::move(slot)));
        dispatcher->RunUntilIdle();
    }
    void Reg(int code) {
        Fire([code](XQ::QelSipUaListener& l) { l.OnRegState(code); });
    }
    // Leaves one activation in the operations of `ua` and one 200 in `regStates`. Tests that count
    // after this call start from those values or clear them first.
    void Registered(const std::string& sbc = "10.0.0.1:5060") {
        SignInToSipInfo();
        AnswerSipInfo(sbc);
        Reg(200);
        ASSERT_EQ(call->IsSipRegistered(), 1);
    }
    std::size_t Count(const std::string& op) const { return ua.OpsNamed(op).size(); }

    // Counts signals that arrive on another thread than the one SetUp ran on. Tests check at their
    // end that the count is 0, which shows that reports from the library were posted over and not
    // emitted from where they came in.
    void Check() {
        if (std::this_thread::get_id() != testThread) ++offThread;
    }
    void OnEvent(const CallInfo& e) {
        Check();
        events.push_back(Describe(e));
    }
    void OnRegState(int code) {
        Check();
        regStates.push_back(code);
    }
    void OnFinished(const CallRecord& r) {
        Check();
        finished.push_back(r);
    }
    void OnAdded(const CallRecord& r) {
        Check();
        added.push_back(r);
    }
    void OnChanged() {
        Check();
        ++changed;
    }
    void OnLoaded() {
        Check();
        ++loaded;
    }
    // Conference connections and end reasons go into the same list as the call events, so their
    // order among each other is checked as well: reason 31 has to come before event 7.
    void OnConfConnected(const CallInfo& e) {
        Check();
        events.push_back("conf " + Describe(e));
    }
    void OnEndReason(int reason) {
        Check();
        events.push_back("reason " + std::to_string(reason));
    }
    // Shares `video` with the state slot below for the same purpose: a change of state is expected
    // as "state n" followed by "changed".
    void OnVideoChanged() {
        Check();
        video.push_back("changed");
    }
    void OnLocalVideoState(int state) {
        Check();
        video.push_back("state " + std::to_string(state));
    }

    XQ::testing::ScriptedSipUA ua;
    ManualDispatcher* dispatcher = nullptr;
    RecordingSound* sound = nullptr;
    MemoryCallStore* store = nullptr;
    Ctrl_Call* ctrl = nullptr;
    ICtrl_Call* call = nullptr;
    std::thread::id testThread;
    int offThread = 0;
    Strings events;
    std::vector<int> regStates;
    std::vector<CallRecord> finished, added;
    int changed = 0, loaded = 0;
    Strings video;
};

TEST(CallRulesTest, SbcAddressesDialNumbersExtensionsAndVersions) {
    struct Sbc {
        const char16_t* entry;
        const char16_t* transport;
        const char* expected;
    };
    // An entry with a plain port keeps it whatever the transport is. With a list in brackets the
    // port named for the transport counts, in upper or lower case, and the last of two wins:
    // TLS:5061,TLS:6061 gives 6061. A transport the list does not name falls back to 5061 for TLS
    // and 5060 otherwise, as does an entry without a port. An empty entry stays empty and does not
    // become ":5061".
    const Sbc sbcs[] = {
        {u"10.0.0.1:5060", u"TLS", "10.0.0.1:5060"},
        {u"10.0.0.1:5060", u"UDP", "10.0.0.1:5060"},
        {u"host(TCP:5060,TLS:5061)", u"TLS", "host:5061"},
        {u"host(TCP:5060,TLS:5061)", u"TCP", "host:5060"},
        {u"host(tcp:5070,tls:5071)", u"TLS", "host:5071"},
        {u"host(TLS:5061,TLS:6061)", u"TLS", "host:6061"},
        {u"host(TCP:5060,TLS:5061)", u"UDP", "host:5060"},
        {u"host(UDP:7000)", u"TLS", "host:5061"},
        {u"host", u"TCP", "host:5060"},
        {u"", u"TLS", ""},
    };
    for (const Sbc& c : sbcs) {
        SCOPED_TRACE(U(c.entry) + " " + U(c.transport));
        UserAccountInfo account;
        // Despite its name, sbcPort holds the complete second entry, host included, and sbcHost
        // holds the complete first one. Index 1 reads the field filled here, index 0 the other,
        // which stays empty.
        account.sbcPort = c.entry;
        EXPECT_EQ(U(account.GetSbcAddress(1, c.transport)), c.expected);
        EXPECT_EQ(U(account.GetSbcAddress(0, c.transport)), "") << "entry 1 is empty";
    }

    // Everything from the first '-' on is dropped and a leading +86 becomes 0: "+8613800001111-22"
    // gives "013800001111". A number starting with "met" names a conference and passes unchanged,
    // even with '+' and '-' in it. "+86" alone leaves just "0".
    const std::pair<const char16_t*, const char*> numbers[] = {
        {u"+8613800001111-22", "013800001111"}, {u"8002", "8002"}, {u"010-1234", "010"},
        {u"met+86-1", "met+86-1"},              {u"+86", "0"},
    };
    for (const auto& [in, out] : numbers) EXPECT_EQ(U(Ctrl_Call::NormalizeDialNumber(in)), out) << U(in);

    // The pairs may come in any order and unknown keys are skipped. Only the first '=' of a pair
    // separates key and value, so "meet=a=b" gives "a=b". A missing key and an empty value look
    // the same to the caller: both leave the text empty.
    const struct {
        const char16_t* text;
        const char *meet, *cid;
    } extensions[] = {
        {u"meet=123,cid=456", "123", "456"}, {u"cid=456", "", "456"}, {u"x=1,meet=a=b", "a=b", ""}, {u"", "", ""},
        {u"cid=", "", ""},
    };
    for (const auto& c : extensions) {
        CString meet, cid;
        Ctrl_Call::ParseExtensionParam(c.text, meet, cid);
        EXPECT_EQ(U(meet), c.meet) << U(c.text);
        EXPECT_EQ(U(cid), c.cid) << U(c.text);
    }

    // Three parts are required although only two numbers come out, and an empty part fails the
    // whole text: "6.3.1" gives 6 and 3, while "6.3", ".3.1" and "6..1" are refused. The numbers
    // are compared only on success, since they mean nothing after a refusal.
    const struct {
        const char16_t* text;
        bool ok;
        int major, minor;
    } versions[] = {
        {u"6.3.1", true, 6, 3}, {u"7.1.0", true, 7, 1}, {u"6.3", false, 0, 0}, {u"7", false, 0, 0},
        {u".3.1", false, 0, 0}, {u"6..1", false, 0, 0},
    };
    for (const auto& c : versions) {
        int major = 0, minor = 0;
        EXPECT_EQ(Ctrl_Call::ParseServerVersion(c.text, major, minor), c.ok) << U(c.text);
        if (c.ok) EXPECT_EQ(std::make_pair(major, minor), std::make_pair(c.major, c.minor)) << U(c.text);
    }
    // Takes what stands between "sip:" and '@'; a text with neither is already the user part and
    // comes back as it is.
    EXPECT_EQ(U(Ctrl_Call::SipUserPart(u"sip:8002@localhost")), "8002");
    EXPECT_EQ(U(Ctrl_Call::SipUserPart(u"8002")), "8002");
}

TEST_F(Ctrl_CallTest, SignInStartsTheAgentOnceAndRegistersThroughTheFirstSbc) {
    env.WriteAppConfig("[Qel]\nEnableICE=0\nSipTransportType=1\nSipBindAddress=127.0.0.1\nSipPlayWav=/tmp/tone.wav\n"
                       "SipRecordWav=/tmp/heard.wav\n");
    SignInToSipInfo();
    EXPECT_EQ(loaded, 1);
    IniSettings* user = GetModule<IConfig>()->GetUserConfig();
    // The device settings have to be written before the information is answered, because handling
    // that answer starts the agent and applies them. Exactly "disabled" turns into the device name
    // "forbidden"; "Disabled" is handed on like the name of any device.
    ASSERT_TRUE(user->SetString(u"User_Profile.AudioInputDevice", u"disabled"));
    ASSERT_TRUE(user->SetString(u"User_Profile.AudioOutputDevice", u"Disabled"));
    AnswerSipInfo("10.0.0.1(TCP:5070,TLS:5071);10.0.0.2:5080");
    const auto devices = ua.OpsNamed("SetAudioDevice");
    ASSERT_EQ(devices.size(), 2u) << "no camera setting: the camera is left alone";
    EXPECT_EQ(devices[0].args, (Strings{"1", "forbidden"}));
    EXPECT_EQ(devices[1].args, (Strings{"0", "Disabled"})) << "the comparison is exact";
    EXPECT_EQ(Count("SetVideoCamDevice"), 0u);
    EXPECT_EQ(Count("Start"), 1u);
    EXPECT_FALSE(ua.Config().Get().ice);
    EXPECT_EQ(ua.Config().Get().bindAddress, "127.0.0.1");
    EXPECT_EQ(ua.Config().Get().playWav + " " + ua.Config().Get().recordWav, "/tmp/tone.wav /tmp/heard.wav");
    ASSERT_EQ(Count("AddAccount"), 1u);
    EXPECT_EQ(ua.OpsNamed("AddAccount")[0].args, (Strings{"0", "localhost", "8001", "a8001", "2"}));
    // Transport 1 picks the port after "TCP:" from the first entry, 5070 and not 5071. The second
    // entry only counts towards SbcCount until a registration fails.
    EXPECT_EQ(Proxy(), "10.0.0.1:5070/1");
    EXPECT_EQ(ua.Account(0)->RegExpires(), 3600);
    EXPECT_EQ(Count("ActiveAccount"), 1u);
    EXPECT_EQ(ctrl->SbcCount(), 2);
    EXPECT_EQ(call->IsVideoEnabled(), 1);
    EXPECT_EQ(call->IsConfVideoEnabled(), 1);
    EXPECT_EQ(U(GetAccountInfo().callPrefix), "9");
    EXPECT_EQ(GetAccountInfo().dtmfInner, 0);

    Reg(200);
    EXPECT_EQ(regStates, std::vector<int>{200});
    EXPECT_EQ(call->IsSipRegistered(), 1);

    // The server version: 6.3.1 gives (6, 3).
    rpc->ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"properties":[{"name":"version.viz","value":"6.3.1"}]}})");
    rpc->RunReplies();
    ASSERT_EQ(Count("SetCurrentServerVer"), 1u);
    EXPECT_EQ(ua.OpsNamed("SetCurrentServerVer")[0].args, (Strings{"6", "3"}));

    // A reconnection: the agent is not started again; a registered account is re-activated.
    ReconnectAndAnswerLevelZero();
    dispatcher->RunUntilIdle();
    AnswerSipInfo("10.0.0.1:5060");
    EXPECT_EQ(Count("Start"), 1u);
    EXPECT_EQ(Count("AddAccount"), 1u);
    EXPECT_EQ(Count("ActiveAccount"), 2u);
    EXPECT_EQ(offThread, 0);
}

TEST_F(Ctrl_CallTest, FailedRegistrationsAlternateTheSbcEntriesWithAPause) {
    SignInToSipInfo();
    AnswerSipInfo("10.0.0.1:5060;10.0.0.2:5070");
    std::vector<std::string> proxies{Proxy()};
    // The first 503 moves to entry 2 and activates at once, the second activation. The second 503
    // has no untried entry left, so the proxy stays at entry 2 and only the pause begins; that is
    // why the last two collected texts are equal.
    for (int i = 0; i < 2; ++i) {
        Reg(503);
        proxies.push_back(Proxy());
    }
    EXPECT_EQ(proxies, (Strings{"10.0.0.1:5060/2", "10.0.0.2:5070/2", "10.0.0.2:5070/2"}));
    EXPECT_EQ(Count("ActiveAccount"), 2u) << "after both failed: a pause";
    // One millisecond short of the 10000 ms pause nothing may happen; the next millisecond brings
    // the third activation, through entry 1 again.
    Advance(9999);
    EXPECT_EQ(Count("ActiveAccount"), 2u);
    Advance(1);
    EXPECT_EQ(Count("ActiveAccount"), 3u);
    EXPECT_EQ(Proxy(), "10.0.0.1:5060/2");
    // After the pause a new round begins: a failure through entry 1 moves to entry 2 without
    // waiting, and 408 counts as a failure just as 503 does.
    Reg(408);
    EXPECT_EQ(Proxy(), "10.0.0.2:5070/2");
    Reg(200);
    EXPECT_EQ(regStates, (std::vector<int>{503, 503, 408, 200}));

    // One entry: each failure waits the pause and tries it again.
    ua.ClearOps();
    // Turning calls off deletes the account, and turning them on asks for the SIP information
    // again, which gives the next AnswerSipInfo a request to answer. The operations were cleared
    // before, so the activations counted below belong to the single entry alone.
    ctrl->SetSipEnabled(0);
    EXPECT_EQ(Count("DelAccount"), 1u);
    ctrl->SetSipEnabled(1);
    AnswerSipInfo("10.0.0.1:5060");
    EXPECT_EQ(ctrl->SbcCount(), 1);
    Reg(503);
    EXPECT_EQ(Count("ActiveAccount"), 1u);
    Advance(10000);
    EXPECT_EQ(Count("ActiveAccount"), 2u);
    EXPECT_EQ(Proxy(), "10.0.0.1:5060/2");
}

// With TLS set (the default) account 0 is never activated without the entry's TLS proxy, which would
// register straight to the SIP server over UDP: no SBC named, an entry the agent refuses, the empty second
// entry of a text ending in ";" each fail as a transport failure (503, as the agent reports one) and the
// fail-over goes on; no call is made meanwhile.
TEST_F(Ctrl_CallTest, WithTlsSetAnEntryWithoutAUsableProxyFailsAndActivatesNothing) {
    const struct {
        const char* sbc;
        const char16_t* pushed;   // then the push's text, before the registration's result
        std::size_t activations;  // through entry 1 (usable or not), before the pause
    } cases[] = {{"", nullptr, 0}, {"bad_host:5061", nullptr, 0}, {"10.0.0.1:5061", u"10.0.0.1:5061;", 1}};
    SignInToSipInfo();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sbc);
        // The first case answers the request the sign-in made. Each later case has to turn calls
        // off and on, as no request would be open for its answer otherwise.
        if (&c != cases) {  // the information asked again
            ctrl->SetSipEnabled(0);
            ctrl->SetSipEnabled(1);
        }
        ua.ClearOps();
        regStates.clear();
        AnswerSipInfo(c.sbc);
        if (c.pushed) {
            SipAccountInfo push;
            push.sbcServer = c.pushed;
            // The push replaces the SBC text but starts no registration, so entry 1 from the
            // answer is still being tried when the count of entries goes from 1 to 2. The empty
            // second entry is met only once entry 1 fails.
            GetModule<IProto_Call>()->SipAccountPushed.Emit(push);
            ASSERT_EQ(ctrl->SbcCount(), 2);
        }
        if (c.activations) {
            EXPECT_EQ(Proxy(), "10.0.0.1:5061/2");
            Reg(503);  // entry 1 fails; the empty entry 2 is next
        }
        EXPECT_EQ(Count("ActiveAccount"), c.activations);
        // One failure per used activation plus one for the entry without a proxy: the first two
        // cases give a single 503, the third gives 503 from entry 1 and 503 from the empty entry
        // 2.
        EXPECT_EQ(regStates, (std::vector<int>(c.activations + 1, 503)));
        EXPECT_EQ(call->CallOut(u"8002"), XQ::UA_NO_ACCOUNT);
        EXPECT_EQ(Count("MakeCall"), 0u);
        Advance(Ctrl_Call::kSbcPauseMs);  // the pause's retry: entry 1 again
        dispatcher->RunUntilIdle();
        EXPECT_EQ(Count("ActiveAccount"), 2 * c.activations);
        EXPECT_EQ(call->IsSipRegistered(), 0);
    }
}

// Turning calls off while the registration fails stops it: the pause's retry activates nothing, account 0
// goes, a late result registers nobody, and an answer to information asked before registers nothing.
TEST_F(Ctrl_CallTest, TurningCallsOffWhileTheRegistrationFailsEndsItsRetries) {
    SignInToSipInfo();
    AnswerSipInfo("10.0.0.1:5060");
    Reg(503);  // one entry: the pause
    ua.ClearOps();
    call->SetSipEnabled(0);
    EXPECT_EQ(Count("DelAccount"), 1u);
    Advance(Ctrl_Call::kSbcPauseMs);
    EXPECT_EQ(Count("ActiveAccount"), 0u);
    Reg(200);
    EXPECT_EQ(call->IsSipRegistered(), 0);

    call->SetSipEnabled(1);
    // The request sent by turning calls on is still open here. Its answer arrives after the
    // unregistration and must not bring the account back, so neither an account nor an activation
    // may follow.
    call->UnRegisterSip();
    AnswerSipInfo("10.0.0.1:5060");
    EXPECT_EQ(Count("AddAccount"), 0u);
    EXPECT_EQ(Count("ActiveAccount"), 0u);
}

TEST_F(Ctrl_CallTest, A499WhileRegisteredReRegistersQuietlyAndIsAFailureOtherwise) {
    Registered("10.0.0.1:5060;10.0.0.2:5070");
    const std::size_t activations = Count("ActiveAccount");
    // While registered, 499 asks for one more activation and changes nothing the windows can see:
    // no signal, still registered, same entry. It does not start the fail-over although a second
    // entry exists.
    Reg(499);
    EXPECT_EQ(Count("ActiveAccount"), activations + 1);
    EXPECT_EQ(regStates, std::vector<int>{200}) << "nothing emitted";
    EXPECT_EQ(call->IsSipRegistered(), 1);
    EXPECT_EQ(Proxy(), "10.0.0.1:5060/2") << "the same entry";

    // Takes the registered state away, so the same 499 that was swallowed above is now reported
    // and handled as an ordinary failure.
    Reg(403);
    EXPECT_EQ(call->IsSipRegistered(), 0);
    Reg(499);
    EXPECT_EQ(regStates, (std::vector<int>{200, 403, 499}));
    EXPECT_EQ(call->IsSipRegistered(), 0);
}

TEST_F(Ctrl_CallTest, ACallAssistantInstallationStoresTheInformationButNeverRegisters) {
    env.WritePublicConfig("[AppInfo]\nCallAssistant=1\n");
    SignInToSipInfo();
    ASSERT_TRUE(GetModule<IConfig>()->GetUserConfig()->SetString(u"User_Profile.AudioInputDevice", u"disabled"));
    AnswerSipInfo("10.0.0.1:5060");
    EXPECT_EQ(U(GetAccountInfo().sipAccount), "8001");
    // The audio setting was written on purpose: it would lead to a SetAudioDevice call if the
    // agent were being set up. The sum is 0 only if none of the three operations happened.
    EXPECT_EQ(Count("Start") + Count("AddAccount") + Count("SetAudioDevice"), 0u);
    EXPECT_EQ(call->CallOut(u"8002"), 1) << "no agent";
}

TEST_F(Ctrl_CallTest, AFailedInformationRequestIsRetriedAfter30sWhileConnected) {
    SignInToSipInfo();
    ASSERT_TRUE(viz->TimeOut(Pending("getPrivacySipConfig")));
    EXPECT_EQ(CountSent("getPrivacySipConfig"), 1);
    Advance(30000);
    EXPECT_EQ(CountSent("getPrivacySipConfig"), 2);
    ASSERT_TRUE(viz->TimeOut(Pending("getPrivacySipConfig")));
    // The retry is already scheduled when the connection goes. Whether it may send is decided when
    // the 30 s are over and not when the timer is set, so the count stays at 2.
    viz->Disconnect(7);
    Advance(30000);
    EXPECT_EQ(CountSent("getPrivacySipConfig"), 2) << "not while disconnected";
}

TEST_F(Ctrl_CallTest, ThePushMergesIntoTheAccountOnlyWhereItHasTexts) {
    Registered("10.0.0.1:5060");
    IProto_Call* proto = GetModule<IProto_Call>();
    struct Step {
        SipAccountInfo push;
        std::string sbc1, sbc2, password;
        int count, video;
    };
    SipAccountInfo semicolonEnd;
    semicolonEnd.sbcServer = u"h1:1;";
    SipAccountInfo two;
    two.sbcServer = u"h1:1;h2:2;x";
    two.password = u"new";
    two.videoEnabled = u"TRUE";
    SipAccountInfo nothing;
    SipAccountInfo one;
    one.sbcServer = u"h3:3";
    one.videoEnabled = u"true";
    // The steps build on each other, so an empty push expects the values of the step before. The
    // SBC text is split at its first ';' only: "h1:1;h2:2;x" gives "h1:1" and "h2:2;x", and two
    // entries. A trailing ';' still counts as a second, empty entry, and a text without ';' clears
    // the old second one. The video text is compared exactly, so "TRUE" turns video off.
    const Step steps[] = {
        {semicolonEnd, "h1:1", "", "pw", 2, 1},
        {two, "h1:1", "h2:2;x", "new", 2, 0},
        {nothing, "h1:1", "h2:2;x", "new", 2, 0},
        {one, "h3:3", "", "new", 1, 1},
    };
    for (const Step& s : steps) {
        proto->SipAccountPushed.Emit(s.push);
        EXPECT_EQ(U(GetAccountInfo().sbcHost), s.sbc1);
        EXPECT_EQ(U(GetAccountInfo().sbcPort), s.sbc2);
        EXPECT_EQ(U(GetAccountInfo().sipPassword), s.password);
        EXPECT_EQ(ctrl->SbcCount(), s.count);
        EXPECT_EQ(call->IsVideoEnabled(), s.video);
    }
    EXPECT_EQ(U(GetAccountInfo().sipAccount), "8001");
    EXPECT_EQ(Count("ActiveAccount"), 1u) << "a push does not re-register";
}

TEST_F(Ctrl_CallTest, AnOutgoingCallGoesThroughItsEventsAndFinishesAsType2) {
    Registered();
    ua.SetNextLine(5);
    ua.SetRemotePhoneCode(5, "sip:8002@localhost");
    // "+86138-00" is cut to "+86138" and dialled as "0138". The active line is set by the time
    // CallOut returns, before the library has reported anything for it.
    EXPECT_EQ(call->CallOut(u"+86138-00"), 0);
    EXPECT_EQ(ua.OpsNamed("MakeCall")[0].args[1], "0138");
    EXPECT_EQ(call->GetActiveLine(), 5);
    Fire([](XQ::QelSipUaListener& l) { l.OnCallOutgoing(5); });
    Fire([](XQ::QelSipUaListener& l) { l.OnCallEarly(5); });
    CallRecord inProgress;
    ASSERT_EQ(call->FindLineRecord(5, inProgress), 1);
    EXPECT_EQ(inProgress.Type, kRecordOutgoingUnanswered);
    // The last argument is the length of the extension text, 8 for "cid=c-77". It has to match the
    // literal whenever that is changed, here and in the other calls that pass an extension.
    Fire([](XQ::QelSipUaListener& l) { l.OnCallConnectedEx(5, "cid=c-77", 8); });
    EXPECT_EQ(U(ctrl->CurrentCallId()), "c-77");
    Fire([](XQ::QelSipUaListener& l) { l.OnCallHoldState(5, true); });
    Fire([](XQ::QelSipUaListener& l) { l.OnMediaEvent13(5, 0, 44, true, 640, 480); });
    Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnected(5); });
    // Event 11 is emitted before the call has a line, so it carries 1000 and the dialled number.
    // From event 0 on the line is 5 and the number is the one the library gives for the remote
    // side, 8002, which is also the number in the record.
    EXPECT_EQ(events, (Strings{"11@1000:0138", "0@5:8002", "2@5:8002", "4@5:8002", "5@5:8002", "13@5:8002", "7@5:8002"}));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Type, kRecordOutgoingConnected);
    EXPECT_EQ(U(finished[0].Number), "8002");
    EXPECT_EQ(finished[0].Id.GetLength(), 36);
    EXPECT_EQ(call->GetActiveLine(), -1);
    EXPECT_TRUE(ctrl->CallInfos().empty());
    EXPECT_EQ(sound->log, (Strings{"play tip.wav 0", "close 1", "play tip.wav 0"})) << "a tip at 4 and at 7";
    EXPECT_EQ(video, Strings{"changed"}) << "event 7";
    EXPECT_EQ(offThread, 0);

    // The number a call is reported under, as the windows that place calls ask for it.
    for (const auto& [dialled, reported] : {std::pair{u"+86138-00", "0138"}, {u"8002-5", "8002"}, {u"8002", "8002"},
                                            {u"met+86-1", "met+86-1"}}) {
        EXPECT_EQ(U(call->ReportedNumber(dialled)), reported);
    }

    // A refused dial: 11 then 12, no record.
    ua.SetStatus("MakeCall", XQ::UA_FAILED);
    events.clear();
    EXPECT_EQ(call->CallOut(u"8003"), XQ::UA_FAILED);
    EXPECT_EQ(events, (Strings{"11@1000:8003", "12@1000:8003"}));
    EXPECT_EQ(call->GetActiveLine(), -1);
    EXPECT_EQ(finished.size(), 1u);
}

TEST_F(Ctrl_CallTest, IncomingCallsRingUntilAnsweredAndFinishByHowTheyEnded) {
    Registered();
    struct Case {
        const char* name;
        std::function<void()> end;
        Strings events;
        int type;
    };
    const Case cases[] = {
        {"answered, ended by the caller",
         [this] {
             EXPECT_EQ(call->CallAccept(), 0);
             Fire([](XQ::QelSipUaListener& l) { l.OnCallConnected(1); });
             Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnectedEx(1, 16); });
         },
         {"1@1:8002", "8@1:8002", "4@1:8002", "7@1:8002"}, kRecordIncomingConnected},
        {"abandoned", [this] { Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnected(1); }); },
         {"1@1:8002", "7@1:8002"}, kRecordIncomingMissed},
        {"failed while ringing", [this] { Fire([](XQ::QelSipUaListener& l) { l.OnCallFailed(1); }); },
         {"1@1:8002", "3@1:8002"}, kRecordIncomingFailed},
        {"reason 602", [this] { Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnectedEx(1, 602); }); },
         {"1@1:8002", "7@1:8002"}, kRecordRejected602},
        {"reason 31", [this] { Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnectedEx(1, 31); }); },
         {"1@1:8002", "reason 31", "7@1:8002"}, kRecordIncomingMissed},
    };
    ua.SetRemotePhoneCode(1, "sip:8002@localhost");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        finished.clear();
        sound->log.clear();
        Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, nullptr, 0); });
        // The first 16 characters are compared, which end at the first digit of the repeat count:
        // the ring file and a count starting with 1 are required, its further digits are left
        // open.
        EXPECT_EQ(sound->log.front().substr(0, 16), "play ring1.wav 1");
        c.end();
        EXPECT_EQ(events, c.events);
        ASSERT_EQ(finished.size(), 1u);
        // The type follows from how the call ended: connected once gives the connected type
        // whatever the reason at the end; without a connection a failure, reason 602 and a plain
        // end each have their own. Reason 31 is still a missed call and additionally emits the
        // reason signal, which 16 and 602 do not.
        EXPECT_EQ(finished[0].Type, c.type);
        EXPECT_EQ(call->GetActiveLine(), -1);
        EXPECT_EQ(sound->log.back(), "play tip.wav 0");
        EXPECT_NE(std::find_if(sound->log.begin(), sound->log.end(),
                               [](const std::string& s) { return s.rfind("close", 0) == 0; }),
                  sound->log.end())
            << "the ring stopped";
    }
    EXPECT_EQ(offThread, 0);
}

TEST_F(Ctrl_CallTest, ASecondIncomingCallWhileBusyIsEndedWithoutEventOrRing) {
    Registered();
    ua.SetRemotePhoneCode(1, "sip:8002@localhost");
    ua.SetRemotePhoneCode(2, "sip:8003@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, "cid=first", 9); });
    sound->log.clear();
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(2, "cid=second", 10); });
    EXPECT_EQ(events, Strings{"1@1:8002"});
    EXPECT_TRUE(sound->log.empty());
    ASSERT_EQ(Count("EndCall"), 1u);
    EXPECT_EQ(ua.OpsNamed("EndCall")[0].args[0], "2");
    EXPECT_EQ(U(ctrl->CurrentCallId()), "first") << "the active call keeps its id";
    // Its end, not the active line, reports nothing.
    Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnectedEx(2, 486); });
    EXPECT_EQ(events, Strings{"1@1:8002"});

    // A conference invitation names the meeting and leaves the id alone.
    call->CallEnd();
    dispatcher->RunUntilIdle();
    ua.SetRemotePhoneCode(3, "sip:met0@localhost");  // the conference service
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(3, "meet=met123,cid=456", 19); });
    EXPECT_EQ(events.back(), "1@3:met123");
    EXPECT_EQ(U(ctrl->CurrentCallId()), "") << "a new incoming call clears the id";
    // Conference lines are looked up without the "met" prefix, so met123 is found as "123". A
    // number that is no conference on a line gives -1.
    EXPECT_EQ(call->GetConfLineByNumber(u"123"), 3);
    EXPECT_EQ(call->GetConfLineByNumber(u"8002"), -1);
    Fire([](XQ::QelSipUaListener& l) { l.OnCallConnectedEx(3, "meet=met123", 11); });
    EXPECT_EQ(events.back(), "conf 4@3:met123") << "no call event for a conference's connection";
    EXPECT_EQ(offThread, 0);
}

// "meet=" makes a call a conference's only where the call is one: the conference service's call, or a
// call dialled into that conference. Anyone else naming a conference (the callee of a plain call in his
// answer, a caller in his INVITE) makes an ordinary call: connected and answered in the record, ringing.
TEST_F(Ctrl_CallTest, AMeetingNamedInAnExtensionCountsOnlyForTheConferencesOwnCalls) {
    Registered();
    ua.SetNextLine(5);
    ua.SetRemotePhoneCode(5, "sip:8002@localhost");
    ASSERT_EQ(call->CallOut(u"8002"), 0);
    Fire([](XQ::QelSipUaListener& l) { l.OnCallOutgoing(5); });
    // The callee names a meeting in his answer to a call dialled as 8002. Event 4 still comes as a
    // plain call event and the record ends as outgoing and connected; treating it as a conference
    // would lose both.
    Fire([](XQ::QelSipUaListener& l) { l.OnCallConnectedEx(5, "meet=met123", 11); });
    Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnected(5); });
    EXPECT_EQ(events, (Strings{"11@1000:8002", "0@5:8002", "4@5:8002", "7@5:8002"}));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Type, kRecordOutgoingConnected);

    events.clear();
    ua.SetRemotePhoneCode(6, "sip:8002@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(6, "meet=met123", 11); });
    EXPECT_EQ(events, Strings{"1@6:8002"}) << "bob's call rings as his";
    EXPECT_EQ(call->GetConfLineByNumber(u"123"), -1);
    call->CallEnd();
    dispatcher->RunUntilIdle();

    events.clear();
    ua.SetRemotePhoneCode(7, "sip:met0@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(7, "meet=met123", 11); });
    Fire([](XQ::QelSipUaListener& l) { l.OnCallConnectedEx(7, "meet=met123", 11); });
    EXPECT_EQ(events, (Strings{"1@7:met123", "conf 4@7:met123"}));
    call->CallEnd();
    dispatcher->RunUntilIdle();

    events.clear();
    ua.SetNextLine(8);
    // Both sides agree here: met456 was dialled and the extension names the same meeting, so the
    // connection is reported by the conference signal and no plain event 4 appears.
    ua.SetRemotePhoneCode(8, "sip:met456@localhost");
    ASSERT_EQ(call->CallOut(u"met456"), 0);
    Fire([](XQ::QelSipUaListener& l) { l.OnCallOutgoing(8); });
    Fire([](XQ::QelSipUaListener& l) { l.OnCallConnectedEx(8, "meet=met456", 11); });
    EXPECT_EQ(events, (Strings{"11@1000:met456", "0@8:met456", "conf 4@8:met456"})) << "dialled into it";
    EXPECT_EQ(offThread, 0);
}

TEST_F(Ctrl_CallTest, OperationsActOnTheActiveLineOnly) {
    Registered();
    // Without an active line nothing reaches the library.
    call->CallEnd();
    call->CallHold(true);
    call->SendDtmf(u"1");
    call->CallMute(true);
    // The operations answer differently without a line: accepting gives 1, the video calls give
    // -1. Callers that test for a failure have to accept both signs.
    EXPECT_EQ(call->CallAccept(), 1);
    EXPECT_EQ(call->LocalVideoSend(true, nullptr), -1);
    HWND shown = nullptr;
    EXPECT_EQ(call->RemoteVideoShow2(0, true, &shown), -1);
    EXPECT_EQ(call->RemoteSlidesShow(0, true, &shown), -1);
    EXPECT_EQ(Count("EndCall") + Count("HoldCall") + Count("SendDtmf") + Count("Mute") + Count("AnswerCall") +
                  Count("LocalVideoSend2") + Count("RemoteVideoShow2") + Count("RemoteSlidesShow"),
              0u);
    EXPECT_TRUE(events.empty());

    ua.SetRemotePhoneCode(1, "sip:8002@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, nullptr, 0); });
    // A failed answer gives event 8 followed by 10, but the call stays on the active line. The
    // operations that follow depend on this, since they reach the library only while a line is
    // active.
    ua.SetStatus("AnswerCall", XQ::UA_AUDIO_DEVICE);
    EXPECT_EQ(call->CallAccept(), XQ::UA_AUDIO_DEVICE);
    EXPECT_EQ(events, (Strings{"1@1:8002", "8@1:8002", "10@1:8002"}));
    call->CallHold(true);
    call->CallHold(false);
    call->SendDtmf(u"12");
    call->CallMute(true);
    call->CallSilence(true);
    call->VolumeSet(0.5);
    EXPECT_EQ(ua.OpsNamed("SendDtmf")[0].args, (Strings{"1", "1"}));
    EXPECT_EQ(Count("HoldCall") + Count("UnholdCall") + Count("Mute") + Count("Silence") + Count("VolumeSet"), 5u);

    // Video: the camera with a positive status is state 2; the source toggles; a bad kind does nothing.
    ua.SetStatus("LocalVideoSend2", 3);
    EXPECT_EQ(call->LocalVideoSend(true, nullptr), 3);
    // The kind 2 is refused with -1 before anything is sent or signalled, so the list of video
    // signals below has no entry for it.
    EXPECT_EQ(call->LocalScreenVideoSend(true, nullptr, 2, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(call->VideoSourceSet(0, nullptr, 1, 2, 3, 4), 0) << "from state 2: back to the camera";
    EXPECT_EQ(call->VideoSourceSet(0, nullptr, 1, 2, 3, 4), 0);
    EXPECT_EQ(call->GetLocalVideoState(), 2);
    EXPECT_EQ(call->LocalVideoSend(false, nullptr), 3);
    EXPECT_EQ(call->GetLocalVideoState(), 0);
    // Switching on gives "state 2" and "changed", and the two source changes go to state 1 and
    // back to 2, each with its own pair. Switching off ends in state 0 but adds only "changed",
    // which accounts for the last entry.
    EXPECT_EQ(video, (Strings{"state 2", "changed", "state 1", "changed", "state 2", "changed", "changed"}));
    const auto sources = ua.OpsNamed("LocalVideoSourceSet2");
    ASSERT_EQ(sources.size(), 2u);
    // Leaving state 2 sends zeros after the line and drops the rectangle 1, 2, 3, 4 that was
    // passed; the change back sends it in full. The rectangle therefore has to be passed again
    // with each change and is not remembered.
    EXPECT_EQ(sources[0].args, (Strings{"1", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(sources[1].args, (Strings{"1", "3", "0", "1", "2", "3", "4"}));

    // Remote streams answer the library's status: a stream it cannot show (-101) writes no window.
    ua.SetWindowToHand(reinterpret_cast<HWND>(0x51));
    EXPECT_EQ(call->RemoteVideoShow2(0, true, &shown), 0);
    EXPECT_EQ(shown, reinterpret_cast<HWND>(0x51));
    for (const char* op : {"RemoteVideoShow2", "RemoteSlidesShow"}) {
        SCOPED_TRACE(op);
        ua.SetStatus(op, XQ::kVideoNotSupported);
        // Starts as null so that the check after the call can tell whether something was written:
        // the scripted agent still has the window 0x51 to hand out.
        HWND none = nullptr;
        const int status = std::string(op) == "RemoteSlidesShow" ? call->RemoteSlidesShow(7, true, &none)
                                                                 : call->RemoteVideoShow2(7, true, &none);
        EXPECT_EQ(status, XQ::kVideoNotSupported);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(ua.OpsNamed(op).back().args[1], "7");
    }

    // The local hang-up ends the line at once; the library's end then finds no active line.
    call->CallEnd();
    dispatcher->RunUntilIdle();
    Fire([](XQ::QelSipUaListener& l) { l.OnCallDisconnected(1); });
    EXPECT_EQ(std::count(events.begin(), events.end(), "7@1:8002"), 1);
    EXPECT_EQ(offThread, 0);
}

// The share goes on a one-to-one call's video stream; a conference's call keeps the refusal (it would need a
// second stream beside the member's camera).
TEST_F(Ctrl_CallTest, TheScreenIsSharedInAOneToOneCallAndRefusedInAConference) {
    Registered();
    for (const auto& [remote, refused] : {std::pair{"sip:8002@localhost", false}, {"sip:*93456@localhost", true},
                                          {"sip:met456@localhost", true}}) {
        SCOPED_TRACE(remote);
        // The operations are not cleared between the cases, so each one compares against the count
        // it started with: one more where the share is sent, the same where it is refused.
        const std::size_t sent = ua.OpsNamed("LocalSlidesSend").size();
        ua.SetRemotePhoneCode(1, remote);
        Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, nullptr, 0); });
        ua.SetStatus("AnswerCall", XQ::UA_SUCCESS);
        ASSERT_EQ(call->CallAccept(), 0);
        // With a scripted status of 1 the result shows where it came from: 1 is the library's own
        // status passed through, kVideoNotSupported is the controller's refusal before the library
        // is asked.
        ua.SetStatus("LocalSlidesSend", 1);
        EXPECT_EQ(call->LocalShareVideoSend(true, nullptr, 1, reinterpret_cast<HWND>(0x77), 0, 0, 0, 0),
                  refused ? XQ::kVideoNotSupported : 1);
        EXPECT_EQ(ua.OpsNamed("LocalSlidesSend").size(), sent + (refused ? 0 : 1));
        call->CallEnd();
        dispatcher->RunUntilIdle();
    }
}

TEST_F(Ctrl_CallTest, FinishedRecordsJoinTheListOnlyOnceStored) {
    // The row has to be in the store before the sign-in, because the list is filled from the store
    // once, when the session loads the history.
    store->rows.push_back({u"old", u"bob@kx.test", u"", u"", u"8002", 10, 0, 5, 2});
    Registered();
    EXPECT_EQ(call->GetAllCallRecords().size(), 1u);

    CallRecord r{u"new", u"carol@kx.test", u"", u"", u"8003", 20, 0, 3, 0};
    call->AddCallRecord(r);
    EXPECT_EQ(call->GetAllCallRecords().size(), 1u) << "not before the store wrote it";
    dispatcher->RunUntilIdle();
    EXPECT_EQ(call->GetAllCallRecords().size(), 2u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(changed, 1);

    store->refuse = true;
    call->AddCallRecord({u"lost", u"", u"", u"", u"8004", 30, 0, 3, 0});
    dispatcher->RunUntilIdle();
    EXPECT_EQ(call->GetAllCallRecords().size(), 2u);
    EXPECT_EQ(added.size(), 1u);
    store->refuse = false;
    // A number starting with "met" is stored and joins the list like any other record; only the
    // RecordAdded signal is left out.
    call->AddCallRecord({u"conf", u"", u"", u"", u"met1", 40, 0, 3, 0});
    dispatcher->RunUntilIdle();
    EXPECT_EQ(call->GetAllCallRecords().size(), 3u);
    EXPECT_EQ(added.size(), 1u) << "no signal for a conference";

    // Only a single first letter is matched: "c" finds carol, while "ca" finds nobody although it
    // is the start of her id. By number, "8" finds 8002 and 8003 and passes over met1.
    EXPECT_EQ(call->GetCallRecordsByUserInitial(u"c").size(), 1u);
    EXPECT_TRUE(call->GetCallRecordsByUserInitial(u"ca").empty());
    EXPECT_EQ(call->GetCallRecordsByNumberInitial(u"8").size(), 2u);

    // By number: the same rows leave the list and the store, those of a user included.
    call->AddCallRecord({u"plain", u"", u"", u"", u"8002", 50, 0, 1, 1});
    dispatcher->RunUntilIdle();
    struct Done {
        int calls = 0;
        void On(AsyContext*, void*) { ++calls; }
    } done;
    Completions<int> contexts;
    // Removes two rows with the number 8002: "old", which belongs to bob, and "plain", which has
    // no user. The callback runs only once the posted work is done, and the context handed over is
    // deleted once, so the caller must not use it afterwards.
    call->DelCallRecord(u"8002", 1, CallbackMap::Callback(&done, &Done::On), contexts.New());
    EXPECT_EQ(done.calls, 0);
    dispatcher->RunUntilIdle();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(contexts.deleted, 1);
    for (const CallRecord& kept : call->GetAllCallRecords()) EXPECT_NE(U(kept.Number), "8002");
    for (const CallRecord& kept : store->rows) EXPECT_NE(U(kept.Number), "8002");

    call->RemoveCallRecords(u"new");
    dispatcher->RunUntilIdle();
    // Of all rows added above only the conference record is left, in the list and in the store
    // alike.
    EXPECT_EQ(call->GetAllCallRecords().size(), 1u);
    EXPECT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(offThread, 0);
}

TEST_F(Ctrl_CallTest, RecordingByCallIdNeedsAnIdAndRequestsReachTheCallService) {
    Registered();
    Completions<CtiResult> got;
    call->StartCallRecord(got.Fn(), got.New());
    // Without a call id there is nothing to name in the request, so the callback runs inside the
    // call itself, before StartCallRecord returns, and nothing is sent. A caller must be ready for
    // its callback that early.
    ASSERT_EQ(got.replies.size(), 1u) << "no callId: answered at once";
    EXPECT_EQ(got.Last().status, CtiResult::kOther);
    EXPECT_EQ(got.deleted, 1);
    EXPECT_EQ(CountSent("startCallRecord"), 0);

    ua.SetRemotePhoneCode(1, "sip:8002@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, "cid=c<1>", 8); });
    call->StartCallRecord(got.Fn(), got.New());
    call->StopCallRecordById(u"42", got.Fn(), got.New());
    // The start request is the last but one in the table, as the stop request followed it. The id
    // comes from the other side's extension, so it is escaped before it goes into the XML: c<1>
    // becomes c&lt;1&gt;.
    EXPECT_NE(viz->SentTable()[viz->SentTable().size() - 2].text.find("<callId>c&lt;1&gt;</callId>"), std::string::npos);
    EXPECT_NE(viz->LastIq().text.find("<serialNumber>42</serialNumber>"), std::string::npos);
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    EXPECT_EQ(got.Last().status, CtiResult::kTimeout);
}

// The agent starts on a temporary thread (the stack's start takes seconds): thread 2 goes on meanwhile.
// A logout in between leaves it without account; an exit waits for the start, then stops the agent and
// reports task 11.
TEST_F(Ctrl_CallTest, TheAgentStartsOffThreadTwoOnceAndALogoutAndExitMeanwhileTakeEffectAfterwards) {
    SignInToSipInfo();
    // With false the start stays queued in the dispatcher, which holds the moment between the
    // order to start the agent and its end open for as long as the test needs it.
    AnswerSipInfo("10.0.0.1:5060", false);
    EXPECT_EQ(Count("Start"), 0u) << "not on thread 2";
    EXPECT_EQ(dispatcher->Pending(LogicalThread::Temporary), 1u);
    call->SetSipEnabled(1);  // asked again while it starts: no second start
    AnswerSipInfo("10.0.0.1:5060", false);
    EXPECT_EQ(dispatcher->Pending(LogicalThread::Temporary), 1u);

    session->Logout(0, 0);
    viz->Disconnect(17);
    app->Exit();
    EXPECT_EQ(Count("Stop"), 0u);
    // Time passes but the queued start does not run, so the exit is held back by the start itself
    // and not by a delay: 200 ms would be enough for the report otherwise.
    Advance(200);
    EXPECT_EQ(exitReady, 0) << "the exit waits for the start";
    // Runs the start and what was waiting for it. The agent comes up, finds the session logged
    // out, gets no account and is stopped again; the exit is reported 100 ms after that.
    dispatcher->RunUntilIdle();
    EXPECT_EQ(Count("Start"), 1u);
    EXPECT_EQ(Count("AddAccount"), 0u) << "no registration after the logout";
    EXPECT_EQ(Count("Stop"), 1u);
    Advance(100);
    EXPECT_EQ(exitReady, 1);
    EXPECT_EQ(offThread, 0);
}

TEST_F(Ctrl_CallTest, LogoutEndsTheCallsAndTheAccountAndExitReportsTask11) {
    Registered();
    ua.SetRemotePhoneCode(1, "sip:8002@localhost");
    Fire([](XQ::QelSipUaListener& l) { l.OnIncomingCallEx(1, nullptr, 0); });
    session->Logout(0, 0);
    // Events and records of the ended call are checked without running the dispatcher, so the call
    // is closed and its record emitted while the logout is handled and not in work posted for
    // later.
    viz->Disconnect(17);
    EXPECT_EQ(events.back(), "7@1:8002");
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(Count("EndCall"), 1u);
    EXPECT_EQ(Count("DelAccount"), 1u);
    EXPECT_EQ(call->IsSipRegistered(), 0);
    Reg(200);
    EXPECT_EQ(call->IsSipRegistered(), 0) << "a late result of the deleted account";

    app->Exit();
    EXPECT_EQ(Count("Stop"), 1u);
    // The exit is reported 100 ms after the agent's stop: not at 99 ms, but with the next
    // millisecond.
    Advance(99);
    EXPECT_EQ(exitReady, 0);
    Advance(1);
    EXPECT_EQ(exitReady, 1) << "exit task 11 reported";
    EXPECT_EQ(offThread, 0);
}

}  // namespace
