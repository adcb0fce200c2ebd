#pragma once
// The process-wide presenter of the chat window. There is at most one chat window; every open
// conversation is a tab in it. OpenChatSession makes the presenter (and with it the window) on first
// use and opens or brings forward the conversation's tab. The presenter makes the parts that do the
// work, connected to the window's event signal after its own handler, and handles the events of the
// window as a whole: closing one conversation, the close button, closing all and the user menu. When
// the last tab closes, or the user logs out, the presenter deletes itself and the window closes.
// User-interface thread only.
#include <functional>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/OwnedTimer.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ChatAppSession;
class ChatConsult;
class ChatHistory;
class ChatIm;
class ChatGroup;
class ChatPublic;
class ChatSingle;
class ChatTab;
class ChatTitle;
class ChatVisitor;
class IChatView;
class ICtrl_PublicAccount;
class ICtrl_RemoteAssist;
class ICtrl_UserSession;
class IGroupCtrl;
struct ChatMenuCommand;
struct PublicAccountInfo;

class ChatPresenter {
public:
    static constexpr const char16_t* kAlwaysCloseAll = u"User_Profile.AlwaysCloseAll";  // 0 ask, 1 all, 2 shown
    // Notices the presenter asks.
    static constexpr int kNoticeCloseRemoteCtrl = 18;
    static constexpr int kNoticeCloseUnsent = 19;

    // Opens the conversation's tab, or brings it forward; locateMessageId names a message to show in the
    // history panel (empty for a plain open). Returns the presenter.
    // Null without a chat window (none registered, or tests recording the opens).
    static ChatPresenter* OpenChatSession(const CString& id, const CString& locateMessageId = CString());
    // Tests record the opens in place of the window; an empty function puts it back.
    using OpenFn = std::function<void(const CString& id, const CString& locateMessageId)>;
    static void SetOpenChatSessionForTesting(OpenFn open);
    // The presenter, or null when there is no chat window.
    static ChatPresenter* Instance();
    // Every open tab's unread count and flashing again (the main window's unread cache was cleared).
    static void RefreshAllTabs();

    virtual ~ChatPresenter();

    // A message received or sent in an open conversation; alreadyRead 0 makes it a new one.
    void OnSessionMessage(const CString& id, const ImMsg& message, const int& alreadyRead);
    // Closes the conversation's tab after the confirmations (none when forced); false when it stays.
    bool CloseSession(const CString& id, bool force);
    void CloseAllSessions();

    const std::vector<CString>& OpenIds() const { return m_openIds; }
    IChatView* GetView() const { return m_view; }
    ChatIm* GetIm() const { return m_im.get(); }
    ChatTab* GetTab() const { return m_tab.get(); }
    ChatHistory* GetHistory() const { return m_history.get(); }

private:
    explicit ChatPresenter(IChatView* view);
    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnViewEventDone(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnGroupRemoved(const CString* id);
    void OnAccountDeleted(const PublicAccountInfo& account);
    void OnCloseRequest(AsyContext* context, TimerTick* tick);
    void OpenSessionView(const CString& id, const CString& locateMessageId);
    void ActivateSessionView(const CString& id, const CString& locateMessageId);
    void RunMenuCommand(const ChatMenuCommand& command);
    void Locate(const CString& id, const CString& messageId);
    // Deletes the presenter now, or at the end of the view event being handled.
    void Dispose();

    IChatView* m_view = nullptr;
    ICtrl_UserSession* m_userSession = nullptr;
    IGroupCtrl* m_groupCtrl = nullptr;
    ICtrl_PublicAccount* m_publicAccountCtrl = nullptr;
    ICtrl_RemoteAssist* m_remoteAssist = nullptr;
    std::unique_ptr<ChatTab> m_tab;
    std::unique_ptr<ChatTitle> m_title;
    std::unique_ptr<ChatIm> m_im;
    std::unique_ptr<ChatSingle> m_single;
    std::unique_ptr<ChatGroup> m_group;
    std::unique_ptr<ChatPublic> m_public;
    std::unique_ptr<ChatHistory> m_history;
    std::unique_ptr<ChatConsult> m_consult;
    std::unique_ptr<ChatAppSession> m_appSession;
    std::unique_ptr<ChatVisitor> m_visitor;
    std::vector<CString> m_openIds;
    OwnedTimer m_closeTimer;
    int m_eventDepth = 0;  // view events being handled, nested
    bool m_disposing = false;
};

// The conversation windows of the main window and the start commands: the chat window for "openSession"
// (and the lists' opens), the information window for "openSessionInfo", each with the address of the
// id and kind word; the messages of conversations open in the chat window go to it. The friends manager
// and the public-account search open from here too.
class ChatConversationWindows : public IConversationWindows {
public:
    void OpenChatSession(const CString& id, const CString& kind) override;
    void ShowInfo(const CString& id, const CString& kind) override;
    bool IsSessionOpen(const CString& id) override;
    // quiet: read already (sent, or read elsewhere), so not a new message.
    void OnSessionActivated(const CString& id, const ImMsg& message, bool quiet) override;
    void SetActiveSession(const CString& id) override;
    void ShowFriendRequests() override;
    void ShowAddFriends() override;
    void ShowSubscriptionSearch() override;
};
