// The session controller and the account login over the doubles of the layers below (SessionFixture).
#include <filesystem>
#include <functional>

#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/IApp.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Thread.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

namespace fs = std::filesystem;

// Each test plays the outside world by hand. StartLogin takes an attempt as far as the sign-in
// request when the answers allow it, viz->Connect or viz->Disconnect decides how that sign-in
// ends, AnswerLevelZero lets the task queue go past its first level, and Advance moves the time
// that the retry pauses wait for. Results arrive in the fixture's logins, failures and events,
// which a test clears when it wants to compare only what follows.
class Ctrl_UserSessionTest : public SessionFixture {
protected:
    // Records the order in which tasks of the given levels are called; each ends at once when asked to.
    struct Tasks {
        explicit Tasks(ICtrl_UserSession* s) : session(s) {}
        ICtrl_UserSession* session;
        std::vector<std::string> calls;
        // Holds the id that RegTask gave for each level, because EndTask takes that id and not the
        // level.
        std::map<std::intptr_t, int> ids;
        // Set to false, a task stays open after its call, so its level does not finish and a test
        // can break the connection in the middle of a run.
        bool endAtOnce = true;
        void Run(std::intptr_t level, int*) {
            // The kind of run is read at the moment of the call, so the text also shows whether
            // the queue works for a login or for a mere reconnection.
            calls.push_back("level " + std::to_string(level) + (session->IsLoginTaskRun() ? " login" : " connect"));
            // The end is reported from inside the task's own call, so the queue has to accept
            // EndTask before the function it called has returned.
            if (endAtOnce) session->EndTask(ids[level]);
        }
        void Reg(unsigned level) {
            // The level goes in twice: first as the place in the queue, last as the value that Run
            // gets back as its first parameter. The callback holds this object's address, so the
            // object must stay in place while the queue can still call it.
            ids[level] = session->RegTask(level, ICtrl_UserSession::TaskFn(this, &Tasks::Run), level);
        }
    };
};

TEST_F(Ctrl_UserSessionTest, ALoginSignsInFillsTheUserRecordAndRunsTheQueueLevelByLevel) {
    Tasks tasks{session};
    tasks.Reg(1);
    tasks.Reg(2);
    bool started = false;
    struct {
        bool* started;
        void On() { *started = true; }
    } onStart{&started};
    // Connected before StartLogin because the signal comes during that call. The struct has no
    // name, so decltype is needed to reach its method.
    session->LoginStarted.Connect(&onStart, &decltype(onStart)::On);

    StartLogin(u"alice@corp.example", u"alice-pw");
    EXPECT_TRUE(started);
    // An assertion that stops the test, since the next lines index the first entry.
    ASSERT_EQ(viz->Logins().size(), 1u);
    EXPECT_EQ(viz->Logins()[0].userId, "alice");
    EXPECT_EQ(viz->Logins()[0].password, "alice-pw");
    EXPECT_EQ(viz->Logins()[0].host + ":" + std::to_string(viz->Logins()[0].port), "kx.test:5222");
    // These fields are compared before viz->Connect, so the record has to be filled while the
    // sign-in is still open.
    const UserAccountInfo& account = GetAccountInfo();
    EXPECT_EQ(U(account.fileServiceUrl), "http://files.kx.test");
    EXPECT_EQ(account.httpPort, 8080);
    ASSERT_EQ(account.adjustUrls.size(), 1u);
    EXPECT_EQ(U(account.remoteAssistHost) + ":" + std::to_string(account.remoteAssistServerPort), "10.0.0.9:7001");

    viz->Connect(u"alice@kx.test/kx");
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(session->IsLogin(), 1);
    EXPECT_EQ(session->IsLoginTaskRun(), 1);
    const CurrentUserInfo& user = GetUserFolders();
    EXPECT_EQ(U(user.bareJid), "alice@kx.test");
    EXPECT_EQ(U(user.fullJid), "alice@kx.test/kx");
    EXPECT_EQ(U(user.typedAccount), "alice@corp.example");
    EXPECT_EQ(U(user.account), "alice");
    EXPECT_EQ(U(user.domain), "kx.test");
    EXPECT_EQ(U(user.jid.resource), "kx");
    const std::string accounts = U(GetAppPaths().accountsFolder);
    EXPECT_EQ(U(user.userFolder), accounts + "alice#kx.test/");
    // The user's folders and settings file (bound at the login signal).
    EXPECT_TRUE(fs::is_directory(accounts + "alice#kx.test/temp/Voicetemp"));
    EXPECT_TRUE(fs::is_directory(accounts + "alice_kx.test/Emoticon"));
    EXPECT_EQ(U(user.emoticonFolder), accounts + "alice_kx.test/Emoticon/");
    EXPECT_TRUE(fs::exists(accounts + "alice#kx.test/config.ini"));
    // A successful write shows that the settings object has been bound to a file by now.
    EXPECT_TRUE(GetUserConfig()->SetString(u"User_Profile.AutoLogin", u"1"));

    // Level 0: the configuration caches and the forced steps; nothing of level 1 yet.
    EXPECT_EQ(CountSent("getSystemProperties"), 1);
    EXPECT_EQ(CountSent("isForcePwdChange"), 1);
    EXPECT_EQ(CountSent("isForceBindMobile"), 1);
    EXPECT_EQ(rpc->WaitingCount(), 1u);  // the general configuration
    EXPECT_TRUE(tasks.calls.empty());
    // Both tasks end at once, so answering level 0 is enough to carry the queue through levels 1
    // and 2 and on to level 3 within this one call.
    AnswerLevelZero();
    EXPECT_EQ(tasks.calls, (std::vector<std::string>{"level 1 login", "level 2 login"}));
    // Level 3: the service states, asked without waiting for their answers.
    EXPECT_EQ(CountSent("getSupportAssociateState"), 1);
    EXPECT_EQ(CountSent("getCustomerServiceState"), 1);
    // The run counts as finished although neither of the two state requests above has been
    // answered.
    EXPECT_FALSE(controller->Queue().IsRunning());
    EXPECT_EQ(U(config->GetSystemProperty(u"client.secretKey")), "k");
    EXPECT_EQ(U(config->GetGeneralConfig(u"watermark.enable")), "true");

    // The log has the sign-in, never the password.
    const std::string log = env.LogText() + env.LogText(U(GetAppPaths().programFolder) + "log/");
    EXPECT_NE(log.find("Login Success: alice@kx.test/kx"), std::string::npos);
    EXPECT_EQ(log.find("alice-pw"), std::string::npos);
}

// A case breaks the login either with arrange, before it starts, or with act, once the sign-in has
// been sent; the one not used is null and is skipped. Different causes can share a code: no
// answering server and an HTTP 500 both end with 3, while error 612 gives 12 and 611 gives 4.
TEST_F(Ctrl_UserSessionTest, EachFailureEndsTheLoginWithItsCode) {
    const struct {
        const char* name;
        std::function<void()> arrange;  // before Login
        std::function<void()> act;      // after the configuration request went out
        int code;
    } cases[] = {
        {"no server answers", [&] { ServeNobody(); }, nullptr, 3},
        {"account query refused by HTTP", [&] { Serve("internal error", 500); }, nullptr, 3},
        {"user not found", [&] { Serve(R"({"error":{"code":612,"message":"user not found"}})"); }, nullptr, 12},
        {"no such account", [&] { Serve(R"({"error":{"code":611,"message":"gone"}})"); }, nullptr, 4},
        {"no usable answer", [&] { Serve(R"({"error":{"code":5}})"); }, nullptr, 10},
        {"configuration refused",
         [&] { rpc->ScriptPost("utils.client.getServerAddrConfig", 0, R"({"error":{"code":1}})"); }, nullptr, 2},
        {"configuration without address",
         [&] { rpc->ScriptPost("utils.client.getServerAddrConfig", 0, R"({"result":{}})"); }, nullptr, 2},
        {"wrong password", nullptr, [&] { viz->Disconnect(16); }, 8},
        {"stream error", nullptr, [&] { viz->Disconnect(1); }, 11},
        {"TLS failure", nullptr, [&] { viz->Disconnect(13); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        // Good answers are put back for each case, since the previous one may have replaced them.
        // The case's own arrange must come after this, or its broken answer would be overwritten.
        Serve(kAlice);
        rpc->ScriptPost("utils.client.getServerAddrConfig", 0, kConfig);
        if (c.arrange) c.arrange();
        StartLogin();
        if (c.act) c.act();
        // Comparing the whole list also proves that the attempt reported its failure once and not
        // twice.
        EXPECT_EQ(failures, std::vector<int>{c.code});
        EXPECT_EQ(logins, 0);
        EXPECT_EQ(session->IsLogin(), 0);
        // An attempt still marked busy would make the next case's login a call without effect, so
        // the end of each case matters to the one after it.
        EXPECT_FALSE(controller->GetAccountLogin()->IsBusy());
    }
}

TEST_F(Ctrl_UserSessionTest, AnAccountHeldByAnotherClientHereIsRefusedBeforeTheConfiguration) {
    // The mutex is created without being owned, and the login is refused all the same: what counts
    // is that the name exists, not who holds it.
    HANDLE other = CreateMutexW(nullptr, FALSE, AccountLogin::LockName(u"alice").GetString());
    ASSERT_NE(other, nullptr);
    StartLogin();
    EXPECT_EQ(failures, std::vector<int>{13});
    EXPECT_EQ(rpc->Calls().size(), 0u) << "no configuration request";
    // Closing the handle removes the name; otherwise the SignIn below would be refused with 13 as
    // well.
    CloseHandle(other);

    // Signed in, the client holds the lock itself; the logout lets it go.
    failures.clear();
    SignIn();
    EXPECT_TRUE(AccountLogin::IsAccountLoggedIn(u"alice"));
    EXPECT_TRUE(U(AccountLogin::LockName(u"alice")).find("Kestrix") == 0) << "the program's own prefix";
    session->Logout(1, 0);
    // The logout of a connected session completes only with the disconnection, so the lock is
    // checked after it.
    viz->Disconnect(17);
    EXPECT_FALSE(AccountLogin::IsAccountLoggedIn(u"alice"));
}

// Both codes get three attempts with pauses of 1000 and then 2000. They differ only in the final
// result: code 7 ends with failure 3, code 9 with failure 7.
TEST_F(Ctrl_UserSessionTest, SignInRetriesAreBoundedAndSpacedByGrowingPauses) {
    for (int code : {7, 9}) {
        SCOPED_TRACE(code);
        failures.clear();
        // The list of sign-ins keeps growing over both rounds, so counts are taken relative to its
        // size at the start of the round.
        const std::size_t before = viz->Logins().size();
        StartLogin();
        ASSERT_EQ(viz->Logins().size(), before + 1);
        viz->Disconnect(code);
        // One unit short of the pause nothing may happen, and the next single unit must bring the
        // retry; together the two steps pin the length at exactly 1000. The second pause is tested
        // the same way with 1999 and 1.
        Advance(999);
        EXPECT_EQ(viz->Logins().size(), before + 1) << "no retry before the pause";
        Advance(1);
        EXPECT_EQ(viz->Logins().size(), before + 2);
        viz->Disconnect(code);
        Advance(1999);
        EXPECT_EQ(viz->Logins().size(), before + 2);
        Advance(1);
        EXPECT_EQ(viz->Logins().size(), before + 3);
        viz->Disconnect(code);
        Advance(60000);
        EXPECT_EQ(viz->Logins().size(), before + 3) << "three attempts, then the login gives up";
        EXPECT_EQ(failures, std::vector<int>{code == 9 ? 7 : 3});
    }
}

// A refused call is not a lost connection: it is not tried again but ends the attempt with code 2,
// whether it was the first sign-in or a retry after a pause. The final SignIn shows that nothing
// is left over that would block a later login.
TEST_F(Ctrl_UserSessionTest, ASignInTheBridgeRefusesEndsTheAttemptAtTheFirstTryAndAtARetry) {
    viz->RefuseLogins(true);
    StartLogin();
    EXPECT_EQ(failures, std::vector<int>{2});
    viz->RefuseLogins(false);
    StartLogin();
    viz->Disconnect(7);
    viz->RefuseLogins(true);
    Advance(1000);
    // The list was not cleared in between, so it holds one 2 from the refused first try and one
    // from the refused retry.
    EXPECT_EQ(failures, (std::vector<int>{2, 2})) << "the refused retry ends the attempt";
    EXPECT_FALSE(controller->GetAccountLogin()->IsBusy());
    viz->RefuseLogins(false);
    SignIn();
}

TEST_F(Ctrl_UserSessionTest, AReconnectionRunsTheConnectRunOrGivesUpWithoutSigningOut) {
    SignIn();
    AnswerLevelZero();
    viz->Disconnect(7);
    EXPECT_EQ(events.back(), "disconnected 2");
    EXPECT_FALSE(controller->Queue().IsRunning());

    // The first reconnection: after the login's one attempt it has two (the count runs since the login).
    std::vector<int> results;
    struct Listener {
        std::vector<int>* results;
        void On(int code) { results->push_back(code); }
    } listener{&results};
    // The result is taken from the account login itself, because a failed reconnection is not
    // passed on to the login window and leaves failures empty.
    controller->GetAccountLogin()->Result.Connect(&listener, &Listener::On);
    events.clear();
    Reconnect();
    // One sign-in from the login and one from this reconnection.
    ASSERT_EQ(viz->Logins().size(), 2u);
    viz->Disconnect(7);
    EXPECT_EQ(events, std::vector<std::string>{"disconnected 2"}) << "each failed attempt is reported";
    Advance(1000);
    ASSERT_EQ(viz->Logins().size(), 3u);
    // The last disconnection decides the result: the earlier 7 led to a retry, and this 9 ends the
    // attempt with 7, as in the test of the retries.
    viz->Disconnect(9);
    Advance(60000);
    EXPECT_EQ(viz->Logins().size(), 3u);
    EXPECT_EQ(results, std::vector<int>{7}) << "refused by the server";
    EXPECT_EQ(session->IsLogin(), 1) << "the user stays signed in";
    EXPECT_TRUE(failures.empty());

    // The next one connects: the connect run asks less (no password check).
    Reconnect();
    ASSERT_EQ(viz->Logins().size(), 4u);
    // The login run has already asked this once, so the count is compared with its value before
    // the connection and not with zero.
    const int pwdBefore = CountSent("isForcePwdChange");
    viz->Connect(u"alice@kx.test/kx");
    EXPECT_EQ(logins, 1) << "no second login signal";
    EXPECT_EQ(session->IsLoginTaskRun(), 0);
    EXPECT_EQ(CountSent("isForcePwdChange"), pwdBefore);
    EXPECT_EQ(Pending("isForceBindMobile") != 0, true) << "the mobile question is asked in connect runs too";
}

// A logout can meet a reconnection in two waiting states, with a configuration request open or
// with a retry pause running. In both, what was waiting must come to nothing when its answer or
// its time arrives.
TEST_F(Ctrl_UserSessionTest, ALogoutDuringAReconnectionStopsIt) {
    SignIn();
    viz->Disconnect(7);
    session->Reconnect();
    RunLookups();  // the configuration request waits
    session->Logout(1, 0);
    EXPECT_EQ(events.back(), "logout 1");
    EXPECT_FALSE(controller->GetAccountLogin()->IsBusy());
    rpc->RunReplies();  // its late answer
    EXPECT_EQ(viz->Logins().size(), 1u) << "no sign-in after the logout";

    // The same with a retry waiting for its pause.
    SignIn();
    viz->Disconnect(7);
    Reconnect();
    viz->Disconnect(7);
    session->Logout(1, 0);
    Advance(60000);
    // The three are the first login, the second login and one reconnection attempt; a fourth would
    // be the retry that the logout had to cancel.
    EXPECT_EQ(viz->Logins().size(), 3u);
}

// Unlike a broken-off reconnection, a login that the user started must report a result, here 1, or
// the login window would go on waiting. The late configuration answer must not lead to a sign-in,
// as the password is already gone.
TEST_F(Ctrl_UserSessionTest, ALogoutDuringAUserStartedLoginEndsItForTheLoginWindow) {
    session->Login(u"alice", u"alice-pw");
    RunLookups();  // waiting for the configuration
    session->Logout(1, 0);
    EXPECT_EQ(failures, std::vector<int>{1});
    rpc->RunReplies();
    EXPECT_TRUE(viz->Logins().empty()) << "not with the emptied password";
    EXPECT_TRUE(controller->GetAccountLogin()->Password().IsEmpty());
}

TEST_F(Ctrl_UserSessionTest, TheAddressSearchAndTheAccountQueryRunOffThisThreadAndTheirAnswerGoesOnHere) {
    // The old address serves as a marker: as long as it is still there, the search has not yet
    // written its answer.
    GetAccountInfo().runAddr = ServerAddr{u"old.kx.test", 1};
    const std::size_t sent = http->Requests().size();
    session->Login(u"alice", u"alice-pw");
    session->Login(u"bob", u"bob-pw");  // while the first is under way: nothing
    EXPECT_EQ(http->Requests().size(), sent) << "nothing sent by the login call itself";
    EXPECT_TRUE(controller->GetAccountLogin()->IsBusy());
    // Two login calls but one job, since the second call was ignored while the first was under
    // way.
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), 1u);

    // Only the worker's queue is run here. The probe and the account query go out, but the record
    // and the configuration request must wait for the UI queue below.
    env.Dispatcher().RunAll(LogicalThread::Temporary);
    ASSERT_EQ(http->Requests().size(), sent + 2);
    EXPECT_TRUE(http->Requests()[sent].body.empty()) << "the probe";
    EXPECT_NE(http->Requests()[sent + 1].body.find("\"alice\""), std::string::npos) << "the account query";
    EXPECT_EQ(U(GetAccountInfo().runAddr.host), "old.kx.test") << "the account record is written on thread 2 only";
    EXPECT_TRUE(rpc->Calls().empty());

    // The answer is taken over on this thread: the new address is written into the record first,
    // and the configuration request follows.
    env.Dispatcher().RunAll(LogicalThread::UI);
    EXPECT_EQ(U(GetAccountInfo().runAddr.host), "rpc.kx.test");
    ASSERT_EQ(rpc->Calls().size(), 1u);
    EXPECT_EQ(rpc->Calls()[0].method, "utils.client.getServerAddrConfig");
    rpc->RunReplies();
    ASSERT_EQ(viz->Logins().size(), 1u);
    // The password is that of the first call, so the ignored login for bob did not overwrite it.
    EXPECT_EQ(viz->Logins()[0].password, "alice-pw");
    viz->Connect(u"alice@kx.test/kx");
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(failures.empty());
}

// What waits for the address search (the login window's code page) runs once the search has written its
// answer, after the searches queued behind it too; at once when none runs.
TEST_F(Ctrl_UserSessionTest, WhatWaitsForTheAddressSearchRunsOnceItsAnswerIsInTheAccountRecord) {
    int runs = 0;
    std::string seen;
    session->WhenServerAddressSearched([&] { ++runs; });
    EXPECT_EQ(runs, 1) << "nothing searched: at once";
    GetAccountInfo().runAddr = ServerAddr{u"old.kx.test", 1};
    // Two searches are started so that the second has to queue behind the first, and the waiting
    // function must outlast both.
    session->SetServerAddress(u"rpc.kx.test", 8443, u"", 0);
    session->SetServerAddress(u"rpc.kx.test", 8443, u"", 0);
    session->WhenServerAddressSearched([&] {
        ++runs;
        // The address is read inside the callback, because a check after the test's last step
        // could not tell whether the record was written before or after the callback ran.
        seen = U(GetAccountInfo().runAddr.host);
    });
    // These two calls complete the first search only: its request on the worker, then its answer
    // on the UI thread. The second one needs the RunLookups below.
    env.Dispatcher().RunAll(LogicalThread::Temporary);
    env.Dispatcher().RunAll(LogicalThread::UI);
    EXPECT_EQ(runs, 1) << "the second search still runs";
    RunLookups();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(seen, "rpc.kx.test");
}

// The logout comes while the job is queued but has not run, so the job must notice on its own that
// its attempt has ended and send no request. A user-started login reports 1 at once, a
// reconnection reports nothing to the login window.
TEST_F(Ctrl_UserSessionTest, AnAttemptEndedWhileItsRequestsWaitSendsNothingMoreAndItsAnswerIsDropped) {
    const struct {
        const char* name;
        bool reconnection;
        std::vector<int> failures;  // what the login window hears
    } cases[] = {{"user-started login", false, {1}}, {"reconnection", true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        if (c.reconnection) {
            SignIn();
            viz->Disconnect(7);
        }
        // The counts are taken after the sign-in that the reconnection case needs, so that its
        // requests do not count as sent by the ended attempt.
        const std::size_t signIns = viz->Logins().size();
        const std::size_t requests = http->Requests().size();
        const std::size_t calls = rpc->Calls().size();
        if (c.reconnection) {
            session->Reconnect();
        } else {
            session->Login(u"alice", u"alice-pw");
        }
        session->Logout(1, 0);
        EXPECT_EQ(failures, c.failures);
        EXPECT_FALSE(controller->GetAccountLogin()->IsBusy());
        RunLookups();  // the late answer
        rpc->RunReplies();
        EXPECT_EQ(http->Requests().size(), requests) << "nothing sent after the end";
        EXPECT_EQ(rpc->Calls().size(), calls) << "no configuration request";
        EXPECT_EQ(viz->Logins().size(), signIns) << "no sign-in";
        // The list is compared again after the late answers, since a second result for the same
        // attempt could only show up now.
        EXPECT_EQ(failures, c.failures) << "one result per attempt";
    }

    // A new attempt started before the ended one's answer is back waits for it, then goes on alone.
    failures.clear();
    const std::size_t signIns = viz->Logins().size();
    session->Login(u"alice", u"alice-pw");
    session->Logout(1, 0);
    Serve(kAlice);
    session->Login(u"alice", u"alice-pw2");
    // The waiting job is still that of the ended attempt; the new attempt is not queued beside it
    // but gets its turn when that job's answer is back.
    EXPECT_EQ(env.Dispatcher().Pending(LogicalThread::Temporary), 1u) << "one job of requests at a time";
    RunLookups();
    rpc->RunReplies();
    // Were the ended attempt to send its requests too, there would be more than these two.
    EXPECT_EQ(http->Requests().size(), 2u) << "the new attempt's probe and query";
    ASSERT_EQ(viz->Logins().size(), signIns + 1);
    EXPECT_EQ(viz->Logins().back().password, "alice-pw2");
    EXPECT_EQ(failures, std::vector<int>{1});
}

TEST_F(Ctrl_UserSessionTest, ADisconnectionResetsTheRunAndTheNextConnectionStartsAgainAtLevelZero) {
    Tasks tasks{session};
    // Level 1 stays open, so the disconnection hits a run that is really in progress.
    tasks.endAtOnce = false;
    tasks.Reg(1);
    SignIn();
    AnswerLevelZero();
    ASSERT_EQ(tasks.calls, std::vector<std::string>{"level 1 login"});
    viz->Disconnect(7);
    // The id belongs to a run that no longer exists. Its end must not move the queue, neither now
    // nor in the run that follows the reconnection.
    session->EndTask(tasks.ids[1]);  // a late end of the interrupted run
    EXPECT_FALSE(controller->Queue().IsRunning());

    Reconnect();
    viz->Connect(u"alice@kx.test/kx");
    EXPECT_EQ(controller->Queue().CurrentLevel(), 0u);
    EXPECT_EQ(tasks.calls.size(), 1u);
    // The answers are given one by one because a connect run has no password question. Level 0
    // ends with the mobile answer, the system properties and the general configuration, which
    // arrives through rpc.
    AnswerResult("isForceBindMobile", "<isForceBindMobile><isForce>false</isForce></isForceBindMobile>");
    AnswerResult("getSystemProperties", "<getSystemProperties/>");
    rpc->RunReplies();
    EXPECT_EQ(tasks.calls, (std::vector<std::string>{"level 1 login", "level 1 connect"}));
}

TEST_F(Ctrl_UserSessionTest, ForcedStepsHoldLevelZeroUntilTheUserHasDoneThem) {
    Tasks tasks{session};
    tasks.Reg(1);
    // The language picks the text of the mobile step: with TW the element text_zh-TW wins over
    // text and text_en-US, so tw is expected below. The password answer has only the plain text
    // element, and that one is used.
    env.WritePublicConfig("[AppInfo]\nLanguage=TW\n");
    std::vector<std::string> asked;
    struct Listener {
        std::vector<std::string>* asked;
        void Pwd(const CString& text) { asked->push_back("pwd " + U(text)); }
        void Mobile(const CString& text) { asked->push_back("mobile " + U(text)); }
    } listener{&asked};
    session->ForcePasswordChange.Connect(&listener, &Listener::Pwd);
    session->ForceBindMobile.Connect(&listener, &Listener::Mobile);
    SignIn();
    AnswerResult("getSystemProperties", "<getSystemProperties/>");
    AnswerResult("isForcePwdChange", "<isForcePwdChange><isForce>true</isForce><text>change</text></isForcePwdChange>");
    AnswerResult("isForceBindMobile",
                 "<isForceBindMobile><isForce>true</isForce><text>cn</text><text_zh-TW>tw</text_zh-TW>"
                 "<text_en-US>en</text_en-US></isForceBindMobile>");
    rpc->RunReplies();
    EXPECT_EQ(asked, (std::vector<std::string>{"pwd change", "mobile tw"}));
    // Each of the two forced steps is ended by itself. After the first end level 0 is still held,
    // and only the second lets level 1 start.
    session->EndOwnTask1();
    EXPECT_TRUE(tasks.calls.empty());
    session->EndOwnTask2();
    EXPECT_EQ(tasks.calls, std::vector<std::string>{"level 1 login"});
}

// The reasons by what ended the session: a stream error by its condition (conflict is "signed in
// elsewhere", 4; not-authorized 3; policy-violation 11), a connection time-out an ordinary loss.
TEST_F(Ctrl_UserSessionTest, DisconnectReasonsFollowTheCodesUnlessAnOverrideWasGiven) {
    using namespace parvim;
    // The stream column matters for stream errors: the same library code gives 4, 3, 11 or 1
    // depending on it. Conditions without a reason of their own, such as a system shutdown, fall
    // to 1.
    const struct {
        int library, stream, reason;
    } table[] = {{kReasonUserDisconnected, kStreamErrorNone, 0},
                 {kReasonIoError, kStreamErrorNone, 2},
                 {kReasonConnectionRefused, kStreamErrorNone, 2},
                 {kReasonDnsError, kStreamErrorNone, 2},
                 {kReasonTlsFailed, kStreamErrorNone, 2},
                 {kReasonNotConnected, kStreamErrorNone, 2},
                 {kReasonStreamError, kStreamErrorConflict, 4},
                 {kReasonStreamError, kStreamErrorNotAuthorized, 3},
                 {kReasonStreamError, kStreamErrorPolicyViolation, 11},
                 {kReasonStreamError, kStreamErrorConnectionTimeout, 1},
                 {kReasonStreamError, kStreamErrorRemoteConnectionFailed, 1},
                 {kReasonStreamError, kStreamErrorSystemShutdown, 1},
                 {kReasonAuthenticationFailed, kStreamErrorNone, 1},
                 {kReasonStreamClosed, kStreamErrorNone, 1}};
    for (const auto& t : table)
        EXPECT_EQ(CCtrl_UserSession::DisconnectReason(t.library, t.stream), t.reason) << t.library << " " << t.stream;

    SignIn();
    events.clear();
    // The reason 5 is only noted here and the bridge is asked to log out; the event follows when
    // the bridge reports the disconnection.
    session->Disconnect(5);
    EXPECT_EQ(viz->LogoutCount(), 1);
    RecordingVizClient::StreamError error;
    error.code = kStreamErrorPolicyViolation;
    error.text = u"policy";
    // The type attribute of this condition is what arrives in streamTypes, apart from the numeric
    // reason.
    error.appCondition = u"<kicked xmlns='urn:x' type='other-device'/>";
    std::string textInHandler;
    struct Reader {
        ICtrl_UserSession* s;
        std::string* out;
        // The text has to be read within the handler, because it is empty again once the events
        // are over. The two codes checked below remain readable afterwards.
        void On(int) { *out = U(s->GetStreamErrorText()); }
    } reader{session, &textInHandler};
    session->Disconnected.Connect(&reader, &Reader::On);
    viz->Disconnect(1, error);
    // By its condition this error would give 11; the noted 5 takes precedence. The same error
    // after the next connection gives 11 again.
    EXPECT_EQ(events.back(), "disconnected 5");
    EXPECT_EQ(textInHandler, "policy");
    EXPECT_EQ(streamTypes.back(), "other-device");
    EXPECT_TRUE(session->GetStreamErrorText().IsEmpty()) << "only while the events are emitted";
    EXPECT_EQ(session->GetConnCode(), 1);
    EXPECT_EQ(session->GetDiscCode(), kStreamErrorPolicyViolation);

    Reconnect();
    viz->Connect(u"alice@kx.test/kx");
    viz->Disconnect(1, error);
    EXPECT_EQ(events.back(), "disconnected 11") << "the override was used once";
}

// The exit needs two parts, the end of the calls and the end of the session. The calls report
// first here, and exitReady must stay 0 until the disconnection has completed the logout.
TEST_F(Ctrl_UserSessionTest, LogoutWhileConnectedCompletesWithTheDisconnectionAndExitWaitsForIt) {
    SignIn();
    events.clear();
    app->EndExitTask(IApp::kExitNumberCall);  // the calls have ended (reported before the exit runs: ignored)
    app->Exit();
    EXPECT_EQ(viz->LogoutCount(), 1);
    EXPECT_TRUE(events.empty()) << "the logout completes with the disconnection";
    app->EndExitTask(IApp::kExitNumberCall);
    EXPECT_EQ(exitReady, 0);
    viz->Disconnect(17);
    // The order is fixed: listeners hear of the disconnection before the logout that it completes.
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected 0", "logout 3"}));
    EXPECT_EQ(exitReady, 1);
    EXPECT_EQ(session->IsLogin(), 0);
    EXPECT_TRUE(GetUserFolders().bareJid.IsEmpty());
}

TEST_F(Ctrl_UserSessionTest, ExitWhileNotSignedInReportsTheSessionsPartAtOnce) {
    viz->Connect(u"alice@kx.test/kx");  // connected, but nobody signed in
    EXPECT_FALSE(controller->Queue().IsRunning()) << "no tasks without a user";
    app->Exit();
    EXPECT_EQ(viz->LogoutCount(), 1);
    app->EndExitTask(IApp::kExitNumberCall);
    // No disconnection is simulated here: without a signed-in user the session has nothing to wait
    // for, so the calls' part is the last one missing.
    EXPECT_EQ(exitReady, 1);
}

// With the connection already gone no disconnection will follow that could complete the logout, so
// the event must come from within the Logout call itself.
TEST_F(Ctrl_UserSessionTest, LogoutWithTheConnectionLostCompletesAtOnce) {
    SignIn();
    viz->Disconnect(7);
    events.clear();
    session->Logout(2, 0);
    EXPECT_EQ(events, std::vector<std::string>{"logout 2"});
    EXPECT_EQ(session->IsLogin(), 0);
    session->Login(u"alice", u"alice-pw");  // a new login is possible again
    RunLookups();
    EXPECT_EQ(rpc->Calls().back().method, "utils.client.getServerAddrConfig");
}

TEST_F(Ctrl_UserSessionTest, ServiceStatesFollowRepliesAndPushesAndResetAtDisconnection) {
    SignIn();
    std::vector<std::string> states;
    struct Listener {
        std::vector<std::string>* states;
        void Associate(const SupportAssociateState& s) {
            states->push_back(U(s.operatorJid + u" " + s.publicAccountJid) + " " + std::to_string(s.available));
        }
        void Service(int state) { states->push_back("service " + std::to_string(state)); }
    } listener{&states};
    session->SupportAssociateStateChanged.Connect(&listener, &Listener::Associate);
    session->CustomerServiceStateChanged.Connect(&listener, &Listener::Service);
    // The value 2 stands until a state is known and comes back at a disconnection; busy gives 0
    // and normal gives 1.
    EXPECT_EQ(session->GetCustomerServiceStateValue(), 2);

    session->GetSupportAssociateState();
    AnswerResult("getSupportAssociateState",
                 "<getSupportAssociateState><publicAccount jid='help@dururodi.kx.test' state='normal'/>"
                 "</getSupportAssociateState>");
    session->GetCustomerServiceState();
    AnswerResult("getCustomerServiceState",
                 "<getCustomerServiceState><customerService state='busy'/></getCustomerServiceState>");
    auto associate = [&](const std::string& from, const std::string& inside) {
        viz->InjectMessage("<message from='" + from +
                           "'><xqEvent xmlns='http://www.kestrix.net/viz/public'>"
                           "<doSetSupportAssociateStateMsg>" +
                           inside + "</doSetSupportAssociateStateMsg></xqEvent></message>");
    };
    auto service = [&](const std::string& from, const std::string& state) {
        viz->InjectMessage("<message from='" + from +
                           "'><xqEvent xmlns='xq:viz:visitor'><doSetCustomerServiceState>"
                           "<customerService state='" +
                           state + "'/></doSetCustomerServiceState></xqEvent></message>");
    };
    associate("dururodi.kx.test",
              "<operator jid='bob@kx.test/phone'/><publicAccount jid='sales@dururodi.kx.test' "
              "state='busy'/>");
    associate("dururodi.kx.test", "<publicAccount jid='x@dururodi.kx.test' state='busy'/>");  // no operator: ignored
    // Each state only from its own service of the account's domain.
    for (const char* from : {"bob@kx.test/kx", "dururodi.evil.test", "xqvisitor.kx.test", ""}) {
        associate(from, "<operator jid='bob@kx.test/kx'/><publicAccount jid='help@dururodi.kx.test' state='busy'/>");
    }
    for (const char* from : {"bob@kx.test/kx", "xqvisitor.evil.test", "dururodi.kx.test", ""}) service(from, "busy");
    service("xqvisitor.kx.test", "normal");
    // Two replies and two accepted pushes make four entries, in the order in which they came in.
    EXPECT_EQ(states, (std::vector<std::string>{"alice@kx.test help@dururodi.kx.test 1", "service 0",
                                                "bob@kx.test sales@dururodi.kx.test 0", "service 1"}));
    // The busy state is kept per public account, so the push about sales leaves help as it was.
    EXPECT_EQ(session->IsSupportAssociateBusy(u"sales@dururodi.kx.test"), 1);
    EXPECT_EQ(session->IsSupportAssociateBusy(u"help@dururodi.kx.test"), 0);
    EXPECT_EQ(session->GetCustomerServiceStateValue(), 1);

    viz->Disconnect(7);
    EXPECT_EQ(session->IsSupportAssociateBusy(u"sales@dururodi.kx.test"), 0);
    EXPECT_EQ(session->GetCustomerServiceStateValue(), 2);
}

TEST_F(Ctrl_UserSessionTest, AServerJidNeverNamesAFolderOutsideTheAccounts) {
    // Both kinds of slash become _ and the @ becomes #. The dots may stay, because without a
    // separator the result is a single folder name and no path upwards.
    EXPECT_EQ(U(CCtrl_UserSession::FolderNameOf(u"..\\../x@kx.test")), ".._.._x#kx.test");
    StartLogin();
    // The connection is made by hand instead of through SignIn because the server has to return a
    // jid other than the usual one. The folder follows this returned jid, not the account typed at
    // the login.
    viz->Connect(u"../../evil@kx.test/kx");
    EXPECT_EQ(U(GetUserFolders().userFolder), U(GetAppPaths().accountsFolder) + ".._.._evil#kx.test/");
}

}  // namespace
