/*
 * Drives the dial pad from the events of its window, the call controller, the directory and its
 * timers. Typed text goes to Search, which cancels the request before it; OnSearched filters the
 * answer into m_shown, and ShowResults builds rows from that, again after the card of a shown
 * member changed. The single instance is reached through g_dialPad and deletes itself in several
 * handlers, so no member may be used after such a delete. The destructor cancels the pending
 * search, stops both timers and disconnects before it closes the window.
 */
#include "Presenter/CallPhone/CallPhonePresenter.h"

#include <algorithm>
#include <new>
#include <vector>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/CallPhone/ICallPhoneView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kDialTag = "CallPhonePresenter";
constexpr int kVisitor = 7;
// Menu commands the presenter calls itself, and those of a call-record row.
constexpr int kMenuCallNetwork = 1;
// Calls the user's mobile number, where kMenuCallNetwork calls the SIP account.
constexpr int kMenuCallMobile = 2;
constexpr int kMenuDeleteRecord = 93;
constexpr int kMenuCallRecordNumber = 94;

// Set by Show once a window object exists and cleared by the destructor, so it is null again
// whichever way the presenter is deleted.
CallPhonePresenter* g_dialPad = nullptr;

// A person of the directory is listed when the user may reach them.
bool Reachable(const CString& id) {
    // The tests run in turn and the first that holds is enough; a module that is absent just fails
    // its own test. Someone who is no member, friend or visitor is still listed if a conversation
    // with them exists.
    if (IOrgCtrl* org = GetModule<IOrgCtrl>(); org && org->IsOrgMember(id)) return true;
    if (ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>(); friends && friends->IsFriend(id)) return true;
    if (CommonCall::GetSessionType(id) == kVisitor) return true;
    IConversationCtrl* conversations = GetModule<IConversationCtrl>();
    return conversations && conversations->Find(id);
}

}  // namespace

CallPhonePresenter* CallPhonePresenter::Instance() { return g_dialPad; }

void CallPhonePresenter::Show() {
    if (g_dialPad) {
        if (g_dialPad->m_view) g_dialPad->m_view->Activate();
        return;
    }
    auto* presenter = new (std::nothrow) CallPhonePresenter();
    if (!presenter) return;
    // Deleted before g_dialPad is set, so a failed attempt does not block the next Show.
    if (!presenter->m_view) {
        delete presenter;
        return;
    }
    // Set before CreateView, so that Close and Instance already work for events raised while the
    // window is made.
    g_dialPad = presenter;
    presenter->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

// Deleting null does nothing, so closing a dial pad that is not open is allowed.
void CallPhonePresenter::Close() { delete g_dialPad; }

CallPhonePresenter::CallPhonePresenter() {
    m_view = NewView<ICallPhoneView>();
    // Nothing is connected yet at this point; Show sees the null view and deletes the presenter.
    if (!m_view) {
        KLOG_ERROR(kDialTag, u"no dial pad window");
        return;
    }
    m_view->ReadySignal.Connect(this, &CallPhonePresenter::OnViewReady);
    m_view->SecondSignal.Connect(this, &CallPhonePresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &CallPhonePresenter::OnViewEvent);
    if ((m_call = GetModule<ICtrl_Call>())) {
        m_call->CallEvent.Connect(this, &CallPhonePresenter::OnCallEvent);
        m_call->RecordsChanged.Connect(this, &CallPhonePresenter::OnRecordsChanged);
    }
    if ((m_session = GetModule<ICtrl_UserSession>())) m_session->LogoutSignal.Connect(this, &CallPhonePresenter::OnLogout);
    m_search = GetModule<ISearchCtrl>();
    m_timer = GetModule<ITimer>();
    if ((m_org = GetModule<IOrgCtrl>())) m_org->VCardChanged.Connect(this, &CallPhonePresenter::OnVCardChanged);
    LivePresenterSet::Add(this);
}

CallPhonePresenter::~CallPhonePresenter() {
    // Cleared first, so a Show or Instance call made during the teardown does not get the dying
    // presenter.
    if (g_dialPad == this) g_dialPad = nullptr;
    LivePresenterSet::Remove(this);
    // The context belongs to the search controller: it is flagged here and must not be deleted.
    if (m_pendingSearch) m_pendingSearch->m_cancel = 1;
    // An id of -1 means no timer. Exists is asked as well, because a one-shot timer may have ended
    // by itself.
    for (int id : {m_reloadTimer, m_rowsTimer})
        if (id != -1 && m_timer && m_timer->Exists(id)) m_timer->KillTimer(id);
    // Touched only if the registry still holds the same controller, since the stored pointer would
    // dangle after that one was destroyed.
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org)
        m_org->VCardChanged.Disconnect(this, &CallPhonePresenter::OnVCardChanged);
    if (m_call && GetExistingModule<ICtrl_Call>() == m_call) {
        m_call->CallEvent.Disconnect(this, &CallPhonePresenter::OnCallEvent);
        m_call->RecordsChanged.Disconnect(this, &CallPhonePresenter::OnRecordsChanged);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &CallPhonePresenter::OnLogout);
    // Already null when OnViewClosed started the deletion, so a closed window is not closed a
    // second time.
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &CallPhonePresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &CallPhonePresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &CallPhonePresenter::OnViewEvent);
    m_view->CloseView();
}

void CallPhonePresenter::OnViewReady() { ApplyThemeToView(m_view); }

void CallPhonePresenter::OnViewClosed() {
    // the window was closed from elsewhere: the presenter goes with it, without closing it again
    if (!m_view) return;
    // Done here because the destructor skips the view's signals once m_view is null.
    m_view->ReadySignal.Disconnect(this, &CallPhonePresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &CallPhonePresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &CallPhonePresenter::OnViewEvent);
    m_view = nullptr;
    delete this;
}

void CallPhonePresenter::OnViewEvent(int code, void* argument) {
    // Fits only the codes whose argument is a CString; kMenuCommand carries a CallMenuTarget and
    // is cast on its own. A null argument reads as empty text.
    auto text = [argument] { return argument ? *static_cast<const CString*>(argument) : CString(); };
    switch (code) {
    case ICallPhoneView::kPageLoaded: Reload(); break;
    // Nothing after the switch may use a member, since the presenter is gone here.
    case ICallPhoneView::kClose: delete this; break;
    case ICallPhoneView::kNumberChanged: Search(text()); break;
    // A typed number goes without a user id; a chosen contact goes with its id and the SIP account
    // looked up from it.
    case ICallPhoneView::kCallNumber: MainPresenter::CallNumber(CString(), text()); break;
    case ICallPhoneView::kCallContact: MainPresenter::CallNumber(text(), CommonCall::GetUserSipAccount(text())); break;
    case ICallPhoneView::kMenuCommand:
        if (argument) OnMenuCommand(*static_cast<const CallMenuTarget*>(argument));
        break;
    case ICallPhoneView::kShowInfo: InfoPresenter::ShowInfo(text(), 0); break;
    case ICallPhoneView::kKeyPressed: CommonCall::PlayKeySound(); break;
    default: break;
    }
}

void CallPhonePresenter::OnLogout(int) { delete this; }

void CallPhonePresenter::OnCallEvent(const CallInfo&) { Reload(); }

void CallPhonePresenter::OnRecordsChanged() {
    if (!m_timer) return Reload();
    // Each change restarts the wait: changes at 0, 60 and 120 ms give one reload at 220 ms.
    // Without a timer module the reload runs at once.
    if (m_reloadTimer != -1 && m_timer->Exists(m_reloadTimer)) m_timer->KillTimer(m_reloadTimer);
    m_reloadTimer = m_timer->SetTimer(kReloadDelayMs, PresenterCompletion(this, &CallPhonePresenter::OnReloadTimer), 1,
                                      LivePresenterSet::Stamp(new AsyContext, this));
    // A result of 0 counts as no timer and is stored as -1, the value the other code tests for.
    if (!m_reloadTimer) m_reloadTimer = -1;
}

void CallPhonePresenter::OnReloadTimer(AsyContext*, TimerTick*) {
    // The one-shot timer has ended; a stale id could later match a timer that is not this one.
    m_reloadTimer = -1;
    Reload();
}

void CallPhonePresenter::Reload() {
    // the dial pad lists no call records: the page shows its empty list
    if (m_view) m_view->InitCallList({});
}

void CallPhonePresenter::Search(const CString& text) {
    if (m_pendingSearch) m_pendingSearch->m_cancel = 1;  // its request still owns it
    m_pendingSearch = nullptr;
    // The earlier request is already cancelled above, so emptying the field drops both the search
    // and its rows.
    if (text.IsEmpty()) {
        m_shown.clear();
        if (m_view) m_view->CloseCallSearch();
        return;
    }
    if (!m_search) return;
    // Serves both as the handle to cancel the search and as its identity in OnSearched. It is set
    // before SearchContacts, so an answer given from inside that call can already clear it.
    m_pendingSearch = LivePresenterSet::Stamp(new CancelContext, this);
    SearchRequest request;
    request.Keyword = text;
    request.Stages = SearchRequest::kOrg | SearchRequest::kLocal;
    request.Scope = 3;
    m_search->SearchContacts(request, PresenterCompletion(this, &CallPhonePresenter::OnSearched), m_pendingSearch);
}

void CallPhonePresenter::OnSearched(AsyContext* context, SearchContactsReply* reply) {
    // The comparison keeps the answer of an older search from wiping the handle of a newer one,
    // which could then no longer be cancelled.
    if (context == m_pendingSearch) m_pendingSearch = nullptr;
    m_shown.clear();
    if (reply) {
        for (const SearchContactResult& r : reply->Results) {
            // Only directory members need to be reachable; other results pass. The limit counts
            // what is kept, so of 130 matches with 20 unreachable members the first 100 of the
            // remaining 110 are listed.
            if (r.Type == SearchContactResult::kMember && !Reachable(r.Id)) continue;
            m_shown.push_back(r);
            if (m_shown.size() >= kMaxResults) break;
        }
    }
    ShowResults();
}

// Names, pictures and texts are looked up anew at each call while m_shown stays as it is, which is
// why a second call picks up cards that came in between. The number column holds the text the
// search matched.
void CallPhonePresenter::ShowResults() {
    std::vector<CallRecordItem> items;
    for (const SearchContactResult& r : m_shown) {
        CallRecordItem item;
        item.id = r.Id;
        CommonCall::GetSessionAvatar(r.Id, item.avatar);
        item.name = CommonCall::GetSessionName(r.Id);
        item.number = r.MatchText;
        item.typeText = CommonCall::GetSessionPositionText(r.Id);
        item.desc = CommonCall::GetSessionDeptText(r.Id);
        items.push_back(std::move(item));
    }
    if (m_view) m_view->InitSearchList(items);
}

// A card read after its row was made (the directory reads cards it has not cached on a later turn): the
// list is shown again once, 100 ms after the first such card, with what the cards say now.
void CallPhonePresenter::OnVCardChanged(const VCard*, const VCard* card) {
    // A pending redraw will read this card too. Unlike in OnRecordsChanged the wait is not
    // restarted, so a steady stream of cards cannot put the redraw off.
    if (!card || m_rowsTimer != -1) return;
    const bool shown = std::any_of(m_shown.begin(), m_shown.end(), [card](const SearchContactResult& r) {
        return r.Type == SearchContactResult::kMember && r.Id == card->Id;
    });
    if (!shown) return;
    if (!m_timer) return ShowResults();
    m_rowsTimer = m_timer->SetTimer(kReloadDelayMs, PresenterCompletion(this, &CallPhonePresenter::OnRowsTimer), 1,
                                    LivePresenterSet::Stamp(new AsyContext, this));
    if (!m_rowsTimer) m_rowsTimer = -1;
}

void CallPhonePresenter::OnRowsTimer(AsyContext*, TimerTick*) {
    m_rowsTimer = -1;
    // The user may have emptied the field during the wait; without this test an empty result list
    // would be sent after the search was closed.
    if (!m_shown.empty()) ShowResults();
}

void CallPhonePresenter::OnMenuCommand(const CallMenuTarget& target) {
    // These two belong to call-record rows, which this window does not list.
    if (target.command == kMenuDeleteRecord || target.command == kMenuCallRecordNumber) return;
    if (target.userId.IsEmpty()) return;
    if (target.command == kMenuCallNetwork) {
        MainPresenter::CallNumber(target.userId, CommonCall::GetUserSipAccount(target.userId));
    } else if (target.command == kMenuCallMobile) {
        MainPresenter::CallNumber(target.userId, CommonCall::GetUserMobile(target.userId));
    } else {
        // Commands without a branch of their own go to the shared handler, together with the
        // user's id.
        CommonCall::HandleMenuCommand({static_cast<unsigned>(target.command), target.userId});
    }
}
