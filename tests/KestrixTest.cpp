#include "Kestrix.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ModuleList.h"
#include "ViewList.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Storage_/IStorage_CmnConversation.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Login/LoginPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "View/Main/MainDlg.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "common/Utility/VizHelper.h"
#include "platform/cef/Cef.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

std::vector<std::string> g_steps;

// A main presenter that either cancels its login or stays until the user exits the client.
struct FakeMainPresenter {
    static inline bool exists = false;
    static inline bool loginSucceeds = false;
    static inline std::function<void()> onCreate;  // runs first, with the modules and the UI up
    static inline int endSignal = 0;  // sent to the process in place of the user's exit

    static void Create() {
        if (onCreate) onCreate();
        g_steps.push_back("main presenter created");
        if (!loginSucceeds) return;  // cancelled: gone before Create returns
        exists = true;
        GetModule<IApp>()->ExitReady.Connect(&OnExitReady);
        if (endSignal) {
            // the session's end: the exit's tasks (the session's and the calls') end as it asks
            GetModule<IApp>()->ExitSignal.Connect(&OnExitAsked);
            CefPostUiTask([] {
                g_steps.push_back("end signal");
                ::kill(::getpid(), endSignal);
            });
            return;
        }
        // Once the loop runs: the user asks to exit; logout (10) and the calls' end (11) follow.
        CefPostUiTask([] {
            g_steps.push_back("user exits");
            IApp* app = GetModule<IApp>();
            app->Exit();
            app->EndExitTask(IApp::kExitNumberSession);
            app->EndExitTask(IApp::kExitNumberCall);
        });
    }
    static void OnExitAsked() {
        g_steps.push_back("exit asked");
        IApp* app = GetModule<IApp>();
        app->EndExitTask(IApp::kExitNumberSession);
        app->EndExitTask(IApp::kExitNumberCall);
    }
    static bool Exists() { return exists; }
    static void Destroy() {
        g_steps.push_back("main presenter destroyed");
        exists = false;
    }
    // Destroys itself on the user-interface thread; its window's loop then quits the engine's loop.
    static void OnExitReady() {
        g_steps.push_back("exit ready");
        DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::UI, [] {
            Destroy();
            cef_quit_message_loop();
        });
    }
};

// Records every step in the order the application object takes them.
class RecordingApp : public CKestrixApp {
public:
    RecordingApp()
        : CKestrixApp(u"", {&FakeMainPresenter::Create, &FakeMainPresenter::Exists, &FakeMainPresenter::Destroy}) {}

protected:
#define KX_STEP(name)                  \
    void name() override {             \
        g_steps.push_back(#name);      \
        CKestrixApp::name();           \
    }
    KX_STEP(PassCommandLine)
    KX_STEP(InitCrashHandler)
    KX_STEP(InitializeLogger)
    KX_STEP(InitTls)
    KX_STEP(LoadSevenZip)
    KX_STEP(InitializeInternalModules)
    KX_STEP(InitUserInterface)
    KX_STEP(InitPresenters)
    KX_STEP(EmitStarted)
    KX_STEP(CreateMainPresenter)
    KX_STEP(RunMessageLoop)
    KX_STEP(DestroyMainPresenter)
    KX_STEP(DestroyEmoticonPresenter)
    KX_STEP(DestroyThemePresenter)
    KX_STEP(UninitUserInterface)
    KX_STEP(ShutdownModules)
    KX_STEP(DestroyAudioPlayer)
    KX_STEP(FreeSevenZip)
    KX_STEP(ReleaseTls)
    KX_STEP(ShutdownLogger)
    KX_STEP(RemoveCrashHandler)
#undef KX_STEP
};

const std::vector<std::string> kStartUp = {"PassCommandLine",    "InitCrashHandler",
                                           "InitializeLogger",   "InitTls",
                                           "LoadSevenZip",       "InitializeInternalModules",
                                           "InitUserInterface",  "InitPresenters",
                                           "EmitStarted",        "CreateMainPresenter",
                                           "main presenter created"};
const std::vector<std::string> kShutdown = {"DestroyMainPresenter", "DestroyEmoticonPresenter", "DestroyThemePresenter",
                                            "UninitUserInterface",  "ShutdownModules",          "DestroyAudioPlayer",
                                            "FreeSevenZip",         "ReleaseTls",               "ShutdownLogger",
                                            "RemoveCrashHandler"};

class KestrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_steps.clear();
        FakeMainPresenter::exists = false;
        FakeMainPresenter::onCreate = nullptr;
        FakeMainPresenter::endSignal = 0;
        Logger::Destroy();
        RegisterStaticModules();
        staticModules = ModuleRegistry::Instance().Count();
    }
    void TearDown() override { Logger::Destroy(); }

    // The log records of the run, without their time stamps.
    std::vector<std::string> LogRecords() {
        std::vector<std::string> records;
        for (auto& e : std::filesystem::directory_iterator(env.dir / "App/bin/log")) {
            std::string text = TempDir::Read(e.path().string());
            std::size_t start = 0, end;
            while ((end = text.find("\r\n", start)) != std::string::npos) {
                std::string line = text.substr(start, end - start);
                std::size_t gt = line.find(" > ");
                if (line.find("Kestrix:") != std::string::npos && gt != std::string::npos)
                    records.push_back(line.substr(gt + 3));
                start = end + 2;
            }
        }
        return records;
    }

    AppEnvironment env;
    int staticModules = 0;
};

TEST_F(KestrixTest, CancelledLoginShutsDownAtOnceInOrder) {
    FakeMainPresenter::loginSucceeds = false;
    RecordingApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    std::vector<std::string> expected = kStartUp;
    expected.insert(expected.end(), kShutdown.begin(), kShutdown.end());  // no loop
    EXPECT_EQ(g_steps, expected);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_FALSE(UIApplication::Exists());
    // the static table and, last, the IApp entry the application services appended
    ASSERT_EQ(ModuleRegistry::Instance().Count(), staticModules + 1);
    EXPECT_EQ(*ModuleRegistry::Instance().At(staticModules).type, typeid(IApp));
    EXPECT_EQ(LogRecords(), (std::vector<std::string>{
                                "Kestrix: CKestrixApp::InitInstance()",
                                "Kestrix: init modules.Client Version:, product name:Kestrix",
                                "Kestrix: the app is shutting down...",
                                "Kestrix: the app has been exited!",
                            }));
}

std::string Demangled(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : type.name();
    std::free(name);
    return text;
}

// The module table in its load order (the applications' store, which nothing uses, is left out; the
// message controller's narrow interface follows the controller), and the stores that join the
// databases manager, in that order (not the older organisation store, which the client never opens, nor
// the frequent rooms' store).
const std::vector<std::string> kModuleTable = {
    "IAvatarCtrl", "IAvatarStorage", "IConfigCtrl", "IConfigProto", "IConversationCtrl", "IConversationStorage",
    "IEmoticonCtrl", "IEmoticonProto", "IEmoticonStorage", "ICmnFileService", "FTRAN::ICtrl_FileTransfer2",
    "FTRAN::IFileTokenService", "IFileTransfer", "IHttpServer", "IFileCtrl", "IFileProto", "IFileStorage",
    "IVizClient", "IGroupCtrl", "IGroupProto", "IGroupStorage", "IHz2Py", "IJsonRpc", "ILangCtrl", "ILangStorage",
    "ILocalContactsCtrl", "ILocalContactsProto", "ILocalContactsStorage", "INoticeCtrl", "INoticeProto", "IOrgCtrl",
    "IOrgProto", "IOrgStorage", "ISearch", "ISearchCtrl", "IBGTask", "IConfig", "ICtrl_Application", "ICtrl_Avatar",
    "ICtrl_BFriend", "ICtrl_Call", "ICtrl_CmnConversation", "ICtrl_Conf", "ICtrl_ExternalService",
    "ICtrl_FileTransfer", "ICtrl_Group", "ICtrl_Im", "ICtrl_ImHistory", "ICtrl_LastConv", "ICtrl_Notify",
    "ICtrl_Org", "ICtrl_Promotion", "ICtrl_PublicAccount", "ICtrl_RemoteAssist", "ICtrl_Subscribe", "ICtrl_Tene",
    "ICtrl_Update", "ICtrl_UserSession", "IData_FileTransfer", "IData_UserSession", "IDbManager",
    "IProto_Application", "IProto_BFriend", "IProto_Call", "IProto_CmnConversation", "IProto_Conf",
    "IProto_ExternalService", "IProto_FileTransfer", "IProto_Group", "IProto_Im", "IProto_Org", "IProto_Others",
    "IProto_Promotion", "IProto_PublicAccount", "IProto_RemoteAssist", "IProto_Subscribe", "IProto_Update",
    "IProto_UserSession", "IStorage_Avatar", "IStorage_BFriend", "IStorage_Call", "IStorage_CmnConversation",
    "IStorage_Conf", "IStorage_FileTransfer", "IStorage_Group", "IStorage_Im", "IStorage_LastConv",
    "IStorage_Notify", "IStorage_Org", "ITimer", "ITrdDispatch", "ISound", "IStatusCtrl", "IStatusProto"};
const std::vector<std::string> kRegisteredStores = {
    "AvatarStorage",   "ConversationStorage", "EmoticonStorage",       "FileStorage",       "GroupStorage",
    "LangStorage",     "LocalContactsStorage", "OrgStorage",           "CStorage_Avatar",   "CStorage_BFriend",
    "CStorage_Call",   "CStorage_Conf",       "CStorage_FileTransfer", "CStorage_Group",    "CStorage_Im",
    "CStorage_LastConv", "CStorage_Notify"};

TEST_F(KestrixTest, ModulesLoadInTheTableOrderAndTheStoresJoinTheDatabasesManagerInIt) {
    std::vector<std::string> table;
    for (int i = 0; i < staticModules; ++i) table.push_back(Demangled(*ModuleRegistry::Instance().At(i).type));
    EXPECT_EQ(table, kModuleTable);

    std::vector<std::string> stores;
    IStorage_CmnConversation* frequentRooms = nullptr;
    FakeMainPresenter::loginSucceeds = false;
    FakeMainPresenter::onCreate = [&] {
        if (DbManager* manager = ModuleSingleton<DbManager>::s_instance)
            for (IDb* store : manager->Stores()) stores.push_back(U(store->GetName()));
        frequentRooms = GetExistingModule<IStorage_CmnConversation>();
    };
    RecordingApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(stores, kRegisteredStores);
    EXPECT_NE(frequentRooms, nullptr);  // loaded with the others, though it never opens a file
}

TEST_F(KestrixTest, SignedInClientRunsItsLoopUntilTheExitTasksEnd) {
    FakeMainPresenter::loginSucceeds = true;
    RecordingApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    std::vector<std::string> expected = kStartUp;
    for (const char* s : {"RunMessageLoop", "user exits", "exit ready", "main presenter destroyed"})
        expected.push_back(s);
    expected.insert(expected.end(), kShutdown.begin(), kShutdown.end());
    EXPECT_EQ(g_steps, expected);
    auto records = LogRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2], "Kestrix: the app is shutting down...");
}

// The desktop session's end (SIGTERM), a terminal's Ctrl+C (SIGINT) or hang-up (SIGHUP) while signed in:
// the process is not killed; the exit runs as the tray menu's runs it, then every shutdown step, and the
// log keeps its last lines. (A second signal during the exit ends the process: EndSignalsDeathTest.)
TEST_F(KestrixTest, EndSignalsExitTheWayTheTrayMenuDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        g_steps.clear();
        Logger::Destroy();
        FakeMainPresenter::loginSucceeds = true;
        FakeMainPresenter::endSignal = signal;
        RecordingApp app;
        EXPECT_EQ(app.InitInstance(), 0);
        std::vector<std::string> expected = kStartUp;
        for (const char* s : {"RunMessageLoop", "end signal", "exit asked", "exit ready", "main presenter destroyed"})
            expected.push_back(s);
        expected.insert(expected.end(), kShutdown.begin(), kShutdown.end());
        EXPECT_EQ(g_steps, expected);
        const std::vector<std::string> records = LogRecords();
        const std::string exiting = "Kestrix: signal " + std::to_string(signal) + ": exiting";
        EXPECT_NE(std::find(records.begin(), records.end(), exiting), records.end());
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), "Kestrix: the app has been exited!");
    }
    // afterwards the signals have their default action again
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(KestrixTest, ReceivedMessagesAreReadInTheLanguageOfTheUserInterface) {
    env.WritePublicConfig("[AppInfo]\r\nLanguage=EN\r\n");
    FakeMainPresenter::loginSucceeds = false;
    std::vector<std::string> texts;
    FakeMainPresenter::onCreate = [&texts] {
        CProto_Im* proto = ModuleSingleton<CProto_Im>::s_instance;
        ASSERT_NE(proto, nullptr);
        TiXmlDocument doc;
        StanzaHead head;
        TiXmlElement* stanza = VizHelper::ReadStanza(
            doc,
            "<message type='chat' id='m1' from='bob@kx.test/kx' to='me@kx.test/kx'><x xmlns='xq:x:richMsg'>"
            "<item type='text'><content>zh</content><content lang='en-US'>English</content></item>"
            "<item type='redPacket'><content>c</content></item></x></message>",
            head);
        ImMsg msg;
        ASSERT_TRUE(stanza && proto->ParseChatMessage(stanza, head, msg));
        for (const ImItem& item : msg.CItems) texts.push_back(U(item.GetText()));
    };
    RecordingApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"English", "Red Packet received,View on phone."}));
}

// The program's own main presenter and window (headless): after a login that succeeds the window shows
// and the loop runs; the user's exit ends the presenter, whose window ends the loop.
class RealMainApp : public CKestrixApp {
public:
    RealMainApp() : CKestrixApp(u"") {}
    bool shownInLoop = false;

protected:
    void RunMessageLoop() override {
        CefPostUiTask([this] {
            auto* window = dynamic_cast<SOUI::CMainDlg*>(MainPresenter::Instance()->GetView());
            shownInLoop = window && window->IsWindowVisible();
            IApp* app = GetModule<IApp>();
            app->Exit();
            app->EndExitTask(IApp::kExitNumberSession);
            app->EndExitTask(IApp::kExitNumberCall);
        });
        CKestrixApp::RunMessageLoop();
    }
};

TEST_F(KestrixTest, TheMainWindowShowsAfterALoginAndTheUsersExitEndsTheLoop) {
    env.Set("KX_UI_HEADLESS", "1");
    RegisterStaticViews();
    LoginPresenter::SetRunnerForTesting([](int mode) { return mode == 1 ? 1 : 0; });
    RealMainApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(app.shownInLoop);
    EXPECT_EQ(MainPresenter::Instance(), nullptr);
    LoginPresenter::SetRunnerForTesting(nullptr);
    ViewRegistry::Instance().Reset();
}

// The program itself without a display, or with one it cannot open: it says so on standard error and
// ends with a non-zero status (an upper bound ends a program that would run on unseen).
TEST(KestrixProgramTest, WithoutADisplayItSaysSoAndEnds) {
    const TempDir home;
    for (const std::string& display : {std::string("-u DISPLAY"), std::string("DISPLAY=:97531")}) {
        SCOPED_TRACE(display);
        const std::string errors = home / "errors.txt";
        const std::string command = "env -u KX_UI_HEADLESS -u WAYLAND_DISPLAY " + display + " HOME=" + home.path() +
                                    " XDG_RUNTIME_DIR=" + home.path() + " timeout -s KILL 120 " KX_CLIENT " 2>" + errors;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string said = TempDir::Read(errors);
        EXPECT_NE(said.find("cannot open display"), std::string::npos) << said;
    }
}

}  // namespace
