/*
 * Tests how the application object sets itself up and how it ends. Init derives the folders from
 * the program's location and the config file, creates the data and temp folders, changes the
 * working directory and enters the application in the module table. Exit first asks the QueryExit
 * listeners, then sends ExitSignal; ExitReady follows when the session and call numbers have both
 * been ended through EndExitTask. ExitTest plays those listeners, with a hand-driven clock in
 * place of real time.
 */
#include "Module/Service/MyApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Timer.h"
#include "base/TlsTrust.h"
#include "platform/win32/Display.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

class MyAppTest : public ::testing::Test {
protected:
    CMyApp& App() {
        CMyApp* app = ModuleSingleton<CMyApp>::Get();
        return *app;
    }
    AppEnvironment env;
};

TEST_F(MyAppTest, PathsFollowTheProgramFolder) {
    App().Init(u"--start x");
    const AppPaths& p = App().GetAppPaths();
    std::string root = env.dir / "App/";
    EXPECT_EQ(p.programFolder, W(env.dir / "App/bin/"));
    EXPECT_EQ(p.rootFolder, W(root));
    EXPECT_EQ(p.languageFolder, W(root + "language/"));
    EXPECT_EQ(p.smileyFolder, W(root + "res/smiley/"));
    EXPECT_EQ(p.webFolder, W(root + "res/web/"));
    EXPECT_EQ(p.dataFolder, W(env.dir / "home/Documents/Kestrix/"));
    EXPECT_EQ(p.accountsFolder, W(env.dir / "home/Documents/Kestrix/accounts/"));
    EXPECT_EQ(p.tempFolder, W(env.dir / "tmp/Kestrix/"));
    EXPECT_EQ(p.commandLine, u"--start x");
    EXPECT_TRUE(std::filesystem::is_directory(env.dir / "home/Documents/Kestrix/accounts"));
    EXPECT_TRUE(std::filesystem::is_directory(env.dir / "tmp/Kestrix"));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // getcwd gives the path without a trailing slash, while the folder strings end with one.
    EXPECT_EQ(std::string(cwd) + "/", env.dir / "App/bin/");
    // The module table gains IApp, last.
    ASSERT_GT(ModuleRegistry::Instance().Count(), 0);
    EXPECT_EQ(*ModuleRegistry::Instance().At(ModuleRegistry::Instance().Count() - 1).type, typeid(IApp));
    EXPECT_EQ(GetModule<IApp>(), static_cast<IApp*>(&App()));
}

TEST_F(MyAppTest, TlsCaFileSettingReplacesTheSystemBundle) {
    // The trust settings are global to the process, so they are kept here and put back at the end;
    // later tests would otherwise get the CA file named below. EXPECT goes on after a failure, so
    // the restore is still reached.
    const TlsTrust before = GetTlsTrust();
    App().Init(CString());
    EXPECT_EQ(GetTlsTrust().caFile, before.caFile);  // no setting: unchanged
    env.WriteAppConfig("[BasicInfo]\nTlsCaFile=/srv/kx/ca.pem\n");
    App().Init(CString());
    EXPECT_EQ(GetTlsTrust().caFile, "/srv/kx/ca.pem");
    EXPECT_TRUE(GetTlsTrust().verify);
    SetTlsTrust(before);
}

TEST_F(MyAppTest, BasicInfoDefaultsAndFallbacks) {
    // The mutex name falls back to the run key and, without one, to the built-in name; the data
    // folder name has its own default and ignores the run key. So AutoRunRegKey=KxRun alone gives
    // KxRun, KxRun and Kestrix.
    struct Case {
        const char* file;  // null: no config file at all
        const char16_t *autoRun, *mutex, *dataDir;
    } cases[] = {
        {nullptr, u"Kestrix", u"Kestrix", u"Kestrix"},
        {"[Other]\nAutoRunRegKey=X\n", u"Kestrix", u"Kestrix", u"Kestrix"},
        {"[BasicInfo]\nAutoRunRegKey=KxRun\n", u"KxRun", u"KxRun", u"Kestrix"},
        {"[BasicInfo]\nAutoRunRegKey=KxRun\nMutexName=KxMutex\nAppDataDirName=KxData\n", u"KxRun", u"KxMutex", u"KxData"},
    };
    for (const auto& c : cases) {
        // Each case gets its own folders and config file. The application is fetched after this
        // line, so Init sees the local environment.
        AppEnvironment local;
        if (c.file) local.WriteAppConfig(c.file);
        CMyApp* app = ModuleSingleton<CMyApp>::Get();
        app->Init(u"");
        const AppPaths& p = app->GetAppPaths();
        EXPECT_EQ(p.autoRunRegKey, c.autoRun);
        EXPECT_EQ(p.mutexName, c.mutex);
        EXPECT_EQ(p.dataFolder, W(local.dir / "home/Documents/") + c.dataDir + u"/");
        // The temp folder is named after the run key, not the data folder: the last case gives
        // KxData under Documents but KxRun under tmp.
        EXPECT_EQ(p.tempFolder, W(local.dir / "tmp/") + c.autoRun + u"/");
    }
}

TEST_F(MyAppTest, LongSettingsAreCutAndDisplayScaleFollowsTheDensity) {
    env.WriteAppConfig("[BasicInfo]\nAutoRunRegKey=" + std::string(200, 'k') + "\n");
    win32::SetScreenDpi(144);
    App().Init(u"");
    // Init has taken the scale by now, 144 / 96 = 1.5, so the density can go back to 96 for the
    // other tests.
    win32::SetScreenDpi(96);
    // Of the 200 characters in the file the first 127 are kept.
    EXPECT_EQ(App().GetAppPaths().autoRunRegKey, CString(u'k', 127));
    EXPECT_FLOAT_EQ(App().GetAppPaths().displayScale, 1.5f);
}

// Plays the two exit listeners the way the session and call controllers do.
class ExitTest : public MyAppTest {
protected:
    void SetUp() override {
        timer.Load();
        App().Init(u"");
        App().QueryExit.Connect(this, &ExitTest::OnQueryExit);
        App().ExitSignal.Connect(this, &ExitTest::OnExitSignal);
        App().ExitReady.Connect(this, &ExitTest::OnExitReady);
    }
    void TearDown() override { timer.Clear(); }

    void OnQueryExit(int* veto) {
        events.push_back("query");
        if (vetoExit) *veto = 1;
    }
    void OnExitSignal() {
        events.push_back("exit");
        if (!connected) App().EndExitTask(IApp::kExitNumberSession);  // not connected: at once
        // One tick after 100 ms stands for the time the calls need to stop; until then the call
        // number is outstanding.
        timer.SetTimer(100, TimerDelegate(this, &ExitTest::OnCallsStopped), 1, nullptr);
    }
    void OnCallsStopped(AsyContext*, TimerTick*) { App().EndExitTask(IApp::kExitNumberCall); }
    void OnExitReady() { events.push_back("ready"); }
    // Moving the clock is not enough by itself: the timer callbacks run when the pending messages
    // are pumped.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }

    // Declared before the timer, so it exists when the timer is loaded and is destroyed after it.
    win32::ManualTickSource clock;
    CTimer timer;
    std::vector<std::string> events;
    bool vetoExit = false;
    bool connected = false;
};

TEST_F(ExitTest, AVetoStopsTheExitSilently) {
    vetoExit = true;
    App().Exit();
    Advance(1000);
    EXPECT_EQ(events, (std::vector<std::string>{"query"}));
}

TEST_F(ExitTest, ReadyFollowsOnlyOnceBothNumbersHaveEnded) {
    App().Exit();
    Advance(99);
    // The session number ended inside ExitSignal, but the call number is 1 ms short of its end,
    // and one outstanding number holds back "ready".
    EXPECT_EQ(events, (std::vector<std::string>{"query", "exit"}));
    Advance(1);
    EXPECT_EQ(events, (std::vector<std::string>{"query", "exit", "ready"}));
}

TEST_F(ExitTest, ALoggedInSessionHoldsTheExitUntilItsLogoutEnds) {
    connected = true;
    App().Exit();
    Advance(100);
    EXPECT_EQ(events.back(), "exit");
    App().Exit();  // a second request re-asks and re-signals but keeps the reported numbers
    EXPECT_EQ(events, (std::vector<std::string>{"query", "exit", "query", "exit"}));
    // The call number that ended at 100 ms still counts after the second Exit, so ending the
    // session completes the pair at once, without waiting for the second timer.
    App().EndExitTask(IApp::kExitNumberSession);
    EXPECT_EQ(events.back(), "ready");
}

TEST_F(ExitTest, RegisteredTasksCountFromTwoAndRunWithTheExit) {
    int fired = 0;
    struct Counter {
        int* fired;
        void Fire(int argument, int*) { *fired += argument; }
    } counter{&fired};
    // The braces list the numbers a task waits for. The amounts differ so that the sum shows which
    // tasks ran: 5 at Exit, 105 once the call number ends, and never 1000, as that task is
    // removed.
    int unconditioned = App().RegExitTask({}, DependentTaskList::Callback(&counter, &Counter::Fire), 5);
    int onCall = App().RegExitTask({IApp::kExitNumberCall}, DependentTaskList::Callback(&counter, &Counter::Fire), 100);
    int removed = App().RegExitTask({}, DependentTaskList::Callback(&counter, &Counter::Fire), 1000);
    EXPECT_EQ(unconditioned, 2);
    EXPECT_EQ(onCall, 3);
    App().UnregExitTask(removed);
    App().Exit();
    EXPECT_EQ(fired, 5);
    Advance(100);
    EXPECT_EQ(fired, 105);
    EXPECT_EQ(events.back(), "ready");
}

}  // namespace
