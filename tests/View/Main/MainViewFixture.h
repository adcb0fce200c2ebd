#pragma once
// The user interface around the main window's tests: an installation with the program's icon and
// pages, the settings, a scripted session and the timer service, the UI library with the program's
// resources and translator (Chinese unless a test asks), headless or on the test's screen; a main
// window made directly or through the main presenter.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Login/LoginPresenter.h"
#include "UI/UIApplication.h"
#include "View/Main/MainDlg.h"
#include "platform/soui/NativeWindow.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

class MainViewFixture : public ::testing::Test {
public:
    // An event seen: its code and its argument as text.
    struct Seen {
        int code;
        std::string argument;
        bool operator==(const Seen& o) const { return code == o.code && argument == o.argument; }
    };
    // The browser host's watchdog ticks every second and finds no host here: its events are recorded only
    // for a test that asks (watchdogEvents), else a test that runs longer than a second (as under the
    // sanitizers) would see them among its own.
    void OnEvent(int code, void* argument) {
        if (code == MainViewEvent::BrowserHostRestarted && !watchdogEvents) return;
        events.push_back({code, Describe(code, argument)});
    }

protected:
    // `system` null: headless. Modules: the configuration, a scripted session, timers, the dispatcher.
    void StartUi(SOUI::IWindowSystem* system, const std::string& language = "") {
        SOUI::SetWindowSystemForTesting(system ? system : headless.get());
        if (!language.empty()) env.WritePublicConfig("[AppInfo]\r\nLanguage=" + language + "\r\n");
        std::filesystem::create_directories(env.dir / "App/res");
        for (const char* dir : {"icon", "web"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env.dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules<AppEnvironment::Threads::Real>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        UIApplication::GetInstance()->Init();
        RegisterView<IMainView, SOUI::CMainDlg>();
    }
    void TearDown() override {
        if (window) {
            window->CloseView();
            window->ReleaseView();
            window = nullptr;
        }
        LoginPresenter::SetRunnerForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        if (UIApplication::Exists()) {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
        }
        SOUI::SetWindowSystemForTesting(nullptr);
    }

    // A main window made directly, its events recorded.
    SOUI::CMainDlg* Open(int languageIndex = 0, int scale = 100) {
        window = new SOUI::CMainDlg;
        window->Event.Connect(this, &MainViewFixture::OnEvent);
        window->CreateView(languageIndex, scale);
        return window;
    }

    // The argument of an event as text: ids and texts as they are, records field by field.
    static std::string Describe(int code, void* argument) {
        using namespace MainViewEvent;
        if (!argument) return "";
        switch (code) {
            case MenuCommand: {
                auto* a = static_cast<MenuCommandArgs*>(argument);
                return std::to_string(a->command) + " " + U(a->itemId);
            }
            case SearchTextChanged:
            case SearchMore: {
                auto* a = static_cast<SearchArgs*>(argument);
                return U(a->keyword) + " " + std::to_string(a->kind);
            }
            case TabChanged: return std::to_string(*static_cast<int*>(argument));
            case SearchPageShown:
            case ConvListShown:
            case ConvRowsWanted:
            case CallListShown:
            case OrgMemberPageShown:
            case GroupListShown:
            case TenementGroupListShown:
            case FriendListShown:
            case AppListShown: {  // the ids, joined by ","
                std::string out;
                for (const CString& id : *static_cast<std::vector<CString>*>(argument)) out += (out.empty() ? "" : ",") + U(id);
                return out;
            }
            case PersonalItemClicked:
            case LeaveConfConfirmed:
            case UrgentNoticeConfirmed:
            case UrgentNoticeClosed: {
                auto* a = static_cast<TextPair*>(argument);
                return U(a->first) + " " + U(a->second);
            }
            case PageRequest: {
                auto* a = static_cast<PageRequestArgs*>(argument);
                return U(a->name) + " [" + U(a->first) + "] [" + U(a->second) + "]";
            }
            case ClosingPromptClosed: {
                auto* a = static_cast<ClosingPromptResult*>(argument);
                return std::to_string(a->ok) + " " + std::to_string(a->action) + " " + std::to_string(a->remember);
            }
            default: return U(*static_cast<CString*>(argument));
        }
    }

    std::unique_ptr<SOUI::IWindowSystem> headless = SOUI::CreateHeadlessWindowSystem();
    AppEnvironment env;
    SOUI::CMainDlg* window = nullptr;
    std::vector<Seen> events;
    bool watchdogEvents = false;  // record the browser host watchdog's events too
};

inline void PrintTo(const MainViewFixture::Seen& s, std::ostream* os) { *os << "{" << s.code << ", \"" << s.argument << "\"}"; }
