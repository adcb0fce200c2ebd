/*
 * Opens, activates and closes conversations in the chat window and decides when the presenter may
 * be deleted. OpenChatSession creates the presenter when g_presenter is null, then adds or
 * activates a tab; closing, message delivery and the ChatConversationWindows queries check
 * m_openIds. A window event enters at OnViewEvent, passes through the parts and ends at
 * OnViewEventDone. m_eventDepth counts the events and guarded calls still running, and deletion
 * waits until it is back at 0. Dispose clears g_presenter at once, so a conversation opened during
 * that wait gets a new presenter.
 */
#include "Presenter/Chat/ChatPresenter.h"

#include <algorithm>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Base/Watermark.h"
#include "Presenter/Chat/ChatConsult.h"
#include "Presenter/Chat/ChatGroup.h"
#include "Presenter/Chat/ChatHistory.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatSingle.h"
#include "Presenter/Chat/ChatTab.h"
#include "Presenter/Chat/ChatTitle.h"
#include "Presenter/Chat/IChatView.h"
#include "Presenter/FriendMgr/FriendMgrPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/SearchSubscribe/SearchSubscribePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kChatPresenterTag = "ChatView";
ChatPresenter* g_presenter = nullptr;

// View kind of a session type; -1 for the types without one (notifications, external public accounts,
// local contacts), which the window shows as a generic conversation.
int ViewKindOf(int sessionType) {
    switch (sessionType) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        // Types 5 and 6 share kind 4 and type 7 gives kind 5, so a kind cannot be used as a type;
        // type 4 falls to the default.
        case 5:
        case 6: return 4;
        case 7: return 5;
        default: return -1;
    }
}

ChatPresenter::OpenFn& OpenForTesting() {
    static ChatPresenter::OpenFn open;
    return open;
}

bool ContainsId(const std::vector<CString>& ids, const CString& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

ChatPresenter* ChatPresenter::Instance() { return g_presenter; }

ChatPresenter* ChatPresenter::OpenChatSession(const CString& id, const CString& locateMessageId) {
    if (OpenForTesting()) {
        OpenForTesting()(id, locateMessageId);
        return nullptr;
    }
    if (!g_presenter) {
        IChatView* view = NewView<IChatView>();
        if (!view) {
            KLOG_WARN(kChatPresenterTag, u"no chat window to open %s", id);
            return nullptr;
        }
        // The assignment happens after the constructor, so Instance() still returns null to code
        // that runs inside CreateView.
        g_presenter = new ChatPresenter(view);
    }
    ChatPresenter* presenter = g_presenter;
    if (ContainsId(presenter->m_openIds, id)) {
        presenter->ActivateSessionView(id, locateMessageId);
    } else {
        presenter->OpenSessionView(id, locateMessageId);
    }
    return presenter;
}

void ChatPresenter::RefreshAllTabs() {
    if (!g_presenter) return;
    // A copy, so the loop stays valid if a call changes m_openIds.
    const std::vector<CString> ids = g_presenter->m_openIds;
    for (const CString& id : ids) g_presenter->m_tab->OnSessionActivity(id, false);
}

void ChatPresenter::SetOpenChatSessionForTesting(OpenFn open) { OpenForTesting() = std::move(open); }

// Connection order matters: OnViewEvent goes on the signal before the parts and OnViewEventDone
// after them, so m_eventDepth is above 0 while a part handles an event. Modules are optional, and
// their pointers are null-checked wherever they are used.
ChatPresenter::ChatPresenter(IChatView* view) {
    m_view = view;
    m_view->ReadySignal.Connect(this, &ChatPresenter::OnViewCreated);
    m_view->Event.Connect(this, &ChatPresenter::OnViewEvent);
    m_userSession = GetModule<ICtrl_UserSession>();
    if (m_userSession) m_userSession->LogoutSignal.Connect(this, &ChatPresenter::OnLoggedOut);
    m_groupCtrl = GetModule<IGroupCtrl>();
    if (m_groupCtrl) m_groupCtrl->GroupRemoved.Connect(this, &ChatPresenter::OnGroupRemoved);
    m_publicAccountCtrl = GetModule<ICtrl_PublicAccount>();
    if (m_publicAccountCtrl) m_publicAccountCtrl->AccountDeleted.Connect(this, &ChatPresenter::OnAccountDeleted);
    m_remoteAssist = GetModule<ICtrl_RemoteAssist>();
    m_tab = std::make_unique<ChatTab>(m_view);
    m_title = std::make_unique<ChatTitle>(m_view);
    m_im = std::make_unique<ChatIm>(m_view);
    m_single = std::make_unique<ChatSingle>(m_view);
    m_group = std::make_unique<ChatGroup>(m_view);
    m_public = std::make_unique<ChatPublic>(m_view);
    m_history = std::make_unique<ChatHistory>(m_view);
    m_consult = std::make_unique<ChatConsult>(m_view);
    m_appSession = std::make_unique<ChatAppSession>(m_view);
    m_visitor = std::make_unique<ChatVisitor>(m_view);
    // Last on the signal: ends a deletion asked for while the parts still had the event to handle.
    m_view->Event.Connect(this, &ChatPresenter::OnViewEventDone);
    LivePresenterSet::Add(this);
    // Comes last so that signals raised while the view is created find the handlers and parts in
    // place.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

ChatPresenter::~ChatPresenter() {
    KLOG_INFO(kChatPresenterTag, u"chat presenter destructor");
    // After Dispose this may be null or belong to a newer presenter, which must keep its entry.
    if (g_presenter == this) g_presenter = nullptr;
    m_closeTimer.Disarm();
    m_view->ReadySignal.Disconnect(this, &ChatPresenter::OnViewCreated);
    m_view->Event.Disconnect(this, &ChatPresenter::OnViewEvent);
    m_view->Event.Disconnect(this, &ChatPresenter::OnViewEventDone);
    if (m_userSession) m_userSession->LogoutSignal.Disconnect(this, &ChatPresenter::OnLoggedOut);
    if (m_groupCtrl) m_groupCtrl->GroupRemoved.Disconnect(this, &ChatPresenter::OnGroupRemoved);
    if (m_publicAccountCtrl) m_publicAccountCtrl->AccountDeleted.Disconnect(this, &ChatPresenter::OnAccountDeleted);
    // The parts go while the view is still there: ChatSingle and ChatPublic, for example,
    // disconnect from its Event signal in their destructors.
    m_tab.reset();
    m_title.reset();
    m_im.reset();
    m_single.reset();
    m_group.reset();
    m_public.reset();
    m_history.reset();
    m_consult.reset();
    m_appSession.reset();
    m_visitor.reset();
    LivePresenterSet::Remove(this);
    CommonCall::UnregisterViewWatermark(m_view);
    m_view->CloseView();
    m_view = nullptr;
}

// A second call does nothing, so a logout after the last tab closed cannot delete twice. At depth
// 0 the object is gone on return, and callers must not touch members afterwards; at a higher depth
// OnViewEventDone or CloseAllSessions deletes it.
void ChatPresenter::Dispose() {
    if (m_disposing) return;
    m_disposing = true;
    if (g_presenter == this) g_presenter = nullptr;
    if (m_eventDepth == 0) delete this;
}

void ChatPresenter::OnViewCreated() { CommonCall::RegisterViewWatermark(m_view); }

void ChatPresenter::OnSessionMessage(const CString& id, const ImMsg& message, const int& alreadyRead) {
    m_tab->OnSessionActivity(id, alreadyRead == 0);
    m_im->AddIm(id, message);
}

void ChatPresenter::OpenSessionView(const CString& id, const CString& locateMessageId) {
    // Recorded before the tab is added, so handlers that run during AddSessionView already find
    // the conversation open.
    m_openIds.push_back(id);
    const int type = CommonCall::GetSessionType(id);
    const int kind = ViewKindOf(type);
    m_view->AddSessionView({id, kind});
    const bool clickable = (type == 0 || type == 1 || type == 2) && id.Find(u"systemnotify@dururodi") < 0;
    m_view->EnableTitle(id, clickable);
    if (type == 6) m_view->SetSubTitle(id, CommonCall::GetTenementShortName(CommonApply::GetAppTenementId(id)));
    // Assistance that began before the tab existed is shown here, as state 9; kind 0 comes from
    // type 0 alone.
    if (kind == 0 && m_remoteAssist && m_remoteAssist->GetRemoteAssistState(id)) m_view->SetRemoteCtrlState(id, 9);
    if (!locateMessageId.IsEmpty()) Locate(id, locateMessageId);
}

void ChatPresenter::ActivateSessionView(const CString& id, const CString& locateMessageId) {
    // The tab part keeps its own view of what is open, and a tab it does not report is not
    // activated; a message is located either way.
    if (m_tab->IsOpen(id)) m_view->ActivateSession(id);
    if (!locateMessageId.IsEmpty()) Locate(id, locateMessageId);
}

void ChatPresenter::Locate(const CString& id, const CString& messageId) {
    KLOG_INFO(kChatPresenterTag, u"locate %s in %s", messageId, id);
    m_history->LocateIm(id, messageId);
}

void ChatPresenter::OnViewEvent(int code, void* argument) {
    ++m_eventDepth;
    switch (code) {
        case ChatViewEvent::kCloseSession:
            CloseSession(*static_cast<const CString*>(argument), false);
            break;
        case ChatViewEvent::kCloseWindow:
            // The close button is answered when the timer fires, so this event can finish before
            // prompts appear or tabs close.
            m_closeTimer.Arm(1, PresenterCompletion(this, &ChatPresenter::OnCloseRequest),
                             LivePresenterSet::Stamp(new AsyContext, this));
            break;
        case ChatViewEvent::kCloseAll:
            CloseAllSessions();
            break;
        case ChatViewEvent::kMenuCommand:
            RunMenuCommand(*static_cast<const ChatMenuCommand*>(argument));
            break;
        default:
            break;
    }
}

// Lowers the depth raised by OnViewEvent. When the last tab is closed from its own event, the
// depth goes 1, then 2 for the guard in CloseSession, 3 and back to 2 for the nested event, then
// 1; Dispose only marks the presenter, and here the count reaches 0 and it is deleted.
void ChatPresenter::OnViewEventDone(int, void*) {
    if (--m_eventDepth == 0 && m_disposing) delete this;
}

void ChatPresenter::OnCloseRequest(AsyContext*, TimerTick*) {
    const int always = GetUserConfig() ? GetUserConfig()->GetInt(kAlwaysCloseAll, 0) : 0;
    // With setting 0, three open tabs bring the prompt, while a single tab goes straight to
    // CloseAllSessions, as does setting 1.
    if (always == 0 && m_openIds.size() > 1) {
        m_view->ShowClosingPrompt();
    } else if (always == 2) {
        m_view->CloseActivateTab();
    } else {
        CloseAllSessions();
    }
}

bool ChatPresenter::CloseSession(const CString& id, bool force) {
    // Assistance is cancelled before unsent content is checked, so answering no to the second
    // question keeps the tab but the assistance has ended.
    if (m_remoteAssist && m_remoteAssist->GetRemoteAssistState(id)) {
        if (!force && m_view->ShowNotice({kNoticeCloseRemoteCtrl, {}, id}) != ChatAnswer::kYes) return false;
        m_remoteAssist->CancelRemoteAssist(id);
    }
    EditContent content{id, {}};
    m_view->GetEditContent(content);
    if (!content.items.empty() && !force && m_view->ShowNotice({kNoticeCloseUnsent, {}, id}) != ChatAnswer::kYes) {
        return false;
    }
    // Searched after the notices, since the list may have changed while they were shown; an id
    // that is not open gives false.
    auto it = std::find(m_openIds.begin(), m_openIds.end(), id);
    if (it == m_openIds.end()) return false;
    m_openIds.erase(it);
    ++m_eventDepth;  // the view raises event 2 while it removes the tab
    m_view->RemoveSessionView(id);
    --m_eventDepth;
    // This may delete the presenter, so nothing below it may use a member.
    if (m_openIds.empty()) Dispose();
    return true;
}

void ChatPresenter::CloseAllSessions() {
    // CloseSession erases from m_openIds, so the loop needs its own copy. The raised depth keeps
    // Dispose from deleting the presenter inside the loop; a tab the user refuses to close stays,
    // and so does the presenter.
    const std::vector<CString> ids = m_openIds;
    ++m_eventDepth;  // the presenter goes only after the loop
    for (const CString& id : ids) CloseSession(id, false);
    --m_eventDepth;
    if (m_disposing && m_eventDepth == 0) delete this;
}

// Forced, because the group is gone and the user's answer could not keep the conversation.
void ChatPresenter::OnGroupRemoved(const CString* id) {
    if (id) CloseSession(*id, true);
}

void ChatPresenter::OnAccountDeleted(const PublicAccountInfo& account) { CloseSession(account.jid, true); }

void ChatPresenter::OnLoggedOut(int) {
    if (g_presenter == this) Dispose();
}

void ChatPresenter::RunMenuCommand(const ChatMenuCommand& command) {
    // Keeps what follows the last colon: "a:b:c" gives "c", and a target without a colon is used
    // whole.
    const int colon = command.target.ReverseFind(u':');
    const CString id = colon < 0 ? command.target : command.target.Mid(colon + 1);
    if (command.command == 1) {
        MainPresenter::CallNumber(id, CommonCall::GetUserSipAccount(id));
    } else if (command.command == 2) {
        MainPresenter::CallNumber(id, CommonCall::GetUserMobile(id));
    }
}

void ChatConversationWindows::OpenChatSession(const CString& id, const CString& kind) {
    // Starts as the plain id, which remains the address if MakeJid writes nothing to it.
    CString address = id;
    CommonCall::MakeJid(id, kind, address);
    ChatPresenter::OpenChatSession(address);
}

void ChatConversationWindows::ShowInfo(const CString& id, const CString& kind) {
    CString address = id;
    CommonCall::MakeJid(id, kind, address);
    InfoPresenter::ShowInfo(address, 0);
}

// Also false once the presenter is disposed, even if its deletion is still waiting.
bool ChatConversationWindows::IsSessionOpen(const CString& id) {
    ChatPresenter* presenter = ChatPresenter::Instance();
    return presenter && ContainsId(presenter->OpenIds(), id);
}

// Messages of conversations without a tab are dropped here; quiet becomes alreadyRead 1, which the
// tab receives as no new message.
void ChatConversationWindows::OnSessionActivated(const CString& id, const ImMsg& message, bool quiet) {
    if (ChatPresenter* presenter = ChatPresenter::Instance(); presenter && ContainsId(presenter->OpenIds(), id))
        presenter->OnSessionMessage(id, message, quiet ? 1 : 0);
}

void ChatConversationWindows::SetActiveSession(const CString& id) {
    ChatPresenter* presenter = ChatPresenter::Instance();
    if (presenter && ContainsId(presenter->OpenIds(), id)) presenter->GetTab()->OnSessionActivity(id, false);
}

void ChatConversationWindows::ShowFriendRequests() { FriendMgrPresenter::ShowFriendMgr(0); }

void ChatConversationWindows::ShowAddFriends() { FriendMgrPresenter::ShowFriendMgr(1); }

void ChatConversationWindows::ShowSubscriptionSearch() { SearchSubscribePresenter::Show(); }
