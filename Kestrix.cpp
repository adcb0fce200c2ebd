#include "Kestrix.h"

#include <Poco/Crypto/Crypto.h>
#include <tinyxml.h>

#include <cstdlib>
#include <string>


#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ITimer.h"
#include "Module/LocalContacts/LocalContactsProto.h"
#include "Module/Service/Ctrl_/Ctrl_BFriend.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Emoticon/EmoticonPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/MainTray.h"
#include "Presenter/Main/UiGapLog.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/WebHandler.h"
#include "UI/UIApplication.h"
#include "archive/ArchiveHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/CrashHandler.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/cef/Cef.h"
#include "platform/win32/EndSignals.h"
#include "platform/win32/Mutex.h"

namespace {
// Records of the application object carry this tag and source name.
constexpr const char* kKestrixTag = "Kestrix";
// The chat window and the information window, where the main window and the start commands open
// conversations.
ChatConversationWindows g_conversationWindows;
}  // namespace

CKestrixApp::MainPresenterHooks CKestrixApp::DefaultMainPresenter() {
    return {&MainPresenter::Create, [] { return MainPresenter::Instance() != nullptr; }, &MainPresenter::Destroy};
}

CKestrixApp::CKestrixApp(CString commandLine, MainPresenterHooks mainPresenter)
    : m_commandLine(std::move(commandLine)), m_mainPresenter(mainPresenter) {}

int CKestrixApp::InitInstance() {
    // No OLE or common controls to initialise: nothing here uses them.
    PassCommandLine();
    InitCrashHandler();
    InitializeLogger();
    InitTls();
    LoadSevenZip();
    InitializeInternalModules();
    InitUserInterface();
    InitPresenters();
    EmitStarted();
    CreateMainPresenter();
    if (m_mainPresenter.exists()) RunMessageLoop();

    LogInfo(Logger::Instance(), kKestrixTag, kKestrixTag, "CKestrixApp::InitInstance", 183,
            u"the app is shutting down...");
    DestroyMainPresenter();
    DestroyEmoticonPresenter();
    DestroyThemePresenter();
    UninitUserInterface();
    ShutdownModules();
    DestroyAudioPlayer();
    FreeSevenZip();
    ReleaseTls();
    ShutdownLogger();
    RemoveCrashHandler();
    return 0;
}

int CKestrixApp::ExitInstance() { return 0; }

void CKestrixApp::PassCommandLine() { ModuleSingleton<CMyApp>::Get()->Init(m_commandLine); }

void CKestrixApp::InitCrashHandler() { ::InitCrashHandler(); }

void CKestrixApp::InitializeLogger() {
    Logger* logger = Logger::Instance();
    logger->StartThread();
    CString folder = GetModule<IApp>()->GetAppPaths().programFolder + u"log/";
    logger->SetLogFile(StringHelper::CStringToAnsi(folder), "kestrix.log");
    LogInfo(logger, kKestrixTag, kKestrixTag, "CKestrixApp::InitializeLogger", 72, u"CKestrixApp::InitInstance()");
}

void CKestrixApp::InitTls() { Poco::Crypto::initializeCrypto(); }

void CKestrixApp::LoadSevenZip() { ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath); }

void CKestrixApp::InitializeInternalModules() {
    // Every text parsed from now on keeps its white space as received.
    TiXmlBase::SetCondenseWhiteSpace(false);
    IApp* app = GetModule<IApp>();
    // Not examined: a second running client is not refused here (the login takes a per-account mutex).
    CreateMutexW(nullptr, FALSE, app->GetAppPaths().mutexName);
    ModuleRegistry::Instance().LoadAll();
    CString version;
    if (IConfig* config = GetModule<IConfig>()) version = config->GetStringResource()->GetString(u"VersionShow");
    LogInfo(Logger::Instance(), kKestrixTag, kKestrixTag, "CKestrixApp::InitializeInternalModules", 84,
            u"init modules.Client Version:%s, product name:%s", version, app->GetAppPaths().mutexName);
}

void CKestrixApp::InitUserInterface() {
    UIApplication::GetInstance()->Init();
    // The texts that modules make for the user follow the user interface's language.
    ImLocale locale{[] { return UIApplication::Exists() ? UIApplication::GetInstance()->GetLanguageIndex() : 0; },
                    &UIApplication::TranslateOrKey};
    if (IConversationCtrl* conversations = GetModule<IConversationCtrl>()) conversations->SetLocale(locale);
    if (IProto_Im* messages = GetModule<IProto_Im>()) messages->SetLocale(locale);
    if (auto* friends = ModuleSingleton<CCtrl_BFriend>::s_instance) friends->SetTranslator(locale.Translate);
    if (auto* contacts = ModuleSingleton<LocalContactsProto>::s_instance) contacts->SetLanguage(locale.LanguageIndex);
    HtmlListBuilder::SetTranslator(locale.Translate);
}

void CKestrixApp::InitPresenters() {
    WebHandler::ClearDownloads();  // files pages opened last time
    EmoticonPresenter::GetInstance();
    ThemePresenter::GetInstance()->LoadBuildinThemes();
    MainPresenter::SetConversationWindows(&g_conversationWindows);
    // measurements of the running program: the user-interface thread's longest gaps, in the log
    if (const char* gaps = std::getenv("KESTRIX_UI_GAPS"); gaps && std::string(gaps) == "1") UiGapLog::Start(GetModule<ITimer>());
}

void CKestrixApp::EmitStarted() { GetModule<IApp>()->Started.Emit(); }

void CKestrixApp::CreateMainPresenter() { m_mainPresenter.create(); }

void CKestrixApp::RunMessageLoop() {
    // The session's end (and a terminal's Ctrl+C or hang-up) exits as the tray menu's "exit" does: the
    // stores' last writes and the log's last lines are kept. A second request ends the process at once.
    WatchEndSignals([](int signal) {
        LogInfo(Logger::Instance(), kKestrixTag, kKestrixTag, "CKestrixApp::RunMessageLoop", 160, u"signal %d: exiting", signal);
        CefPostUiTask([] { MainTray::Quit(); });
    });
    UIApplication::GetInstance()->Run();
}

void CKestrixApp::DestroyMainPresenter() {
    UiGapLog::Stop();
    if (m_mainPresenter.exists()) m_mainPresenter.destroy();
    MainPresenter::SetConversationWindows(nullptr);
}

// The emoticon picker's hidden window holds a web view: it goes before the web engine stops, whose helper
// processes a view still open would keep running past the engine's end.
void CKestrixApp::DestroyEmoticonPresenter() { EmoticonPresenter::DestroyInstance(); }

void CKestrixApp::DestroyThemePresenter() {
    ThemePresenter::GetInstance();  // made first when missing, so that its shutdown always runs
    ThemePresenter::DestroyInstance();
}

void CKestrixApp::UninitUserInterface() {
    UIApplication::GetInstance()->Uninit();
    UIApplication::DestroyInstance();
}

void CKestrixApp::ShutdownModules() { ModuleRegistry::Instance().ShutdownAll(); }

void CKestrixApp::DestroyAudioPlayer() {
    if (AudioPlayer::Exists()) AudioPlayer::DestroyInstance();
}

void CKestrixApp::FreeSevenZip() { ArchiveHelper::Free(); }

void CKestrixApp::ReleaseTls() { Poco::Crypto::uninitializeCrypto(); }

void CKestrixApp::ShutdownLogger() {
    StopWatchingEndSignals();  // the watch logs what it takes
    LogInfo(Logger::Instance(), kKestrixTag, kKestrixTag, "CKestrixApp::ShutdownLogger", 128,
            u"the app has been exited!");
    Logger::Destroy();
}

void CKestrixApp::RemoveCrashHandler() { ::RemoveCrashHandler(); }
