#pragma once
// The card parts behind the information presenter, against recording info windows, the in-memory
// directory, chat rooms, public accounts, friends, notification types and frequent contacts, a scripted
// session, configuration and conference controller, the manual dispatcher and the real timer service;
// chats, calls and browser pages recorded in place of their windows. Signed in as me@kx.test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/InMemoryCmnConversation.h"
#include "Module/Service/Ctrl_/testing/InMemoryNotify.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Info/testing/RecordingInfoView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

class InfoCardFixture : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        RegisterModuleOf<ICtrl_Notify, InMemoryNotify>();
        RegisterModuleOf<ICtrl_CmnConversation, InMemoryCmnConversation>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        GetAccountInfo().runAddr.host = u"im.kx.test";
        RegisterView<IInfoView, RecordingInfoView>();
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) {
            done.push_back("call " + U(peer) + " " + U(number));
        });
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString&) { done.push_back("chat " + U(id)); });
        BrowserPresenter::SetOpenForTesting([this](const BrowserInfo& info) {
            done.push_back("page " + U(info.key) + " " + U(info.url));
        });
    }
    void TearDown() override {
        for (const char16_t* id : opened)
            if (InfoPresenter* open = InfoPresenter::Find(id)) delete open;
        Settle();
        MainPresenter::SetCallForTesting(nullptr);
        ChatPresenter::SetOpenChatSessionForTesting(nullptr);
        BrowserPresenter::SetOpenForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        RecordingInfoView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    // Opens the card of the id and plays the page's load; its window.
    RecordingInfoView& Open(const char16_t* id) {
        opened.push_back(id);
        InfoPresenter* presenter = InfoPresenter::ShowInfo(id, 0);
        EXPECT_NE(presenter, nullptr);
        auto* view = static_cast<RecordingInfoView*>(presenter->GetView());
        view->Raise(IInfoView::kPageLoaded);
        return *view;
    }
    // Runs the timers due now.
    static void Settle() { win32::RunLoopUntil([] { return false; }, 50); }
    static bool WaitFor(const std::function<bool()>& done) { return win32::RunLoopUntil(done, 5000); }

    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    ListedFriends& Friends() { return *ModuleSingleton<ListedFriends>::s_instance; }
    InMemoryNotify& Notify() { return *ModuleSingleton<InMemoryNotify>::s_instance; }
    InMemoryCmnConversation& Frequent() { return *ModuleSingleton<InMemoryCmnConversation>::s_instance; }
    ScriptedConfCtrl& Conf() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }

    std::vector<std::string> done;  // chats, calls and pages, in order
    std::vector<const char16_t*> opened;
};
