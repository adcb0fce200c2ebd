/*
 * Shows the call records of one person or one number in a window, with one presenter per key. Open
 * makes the presenter and enters it in a registry of plain pointers; CloseByKey takes it out and
 * deletes it. Page loading, changed records and changed cards lead to ScheduleReload, which merges
 * bursts into one Reload; that builds the rows with MakeInfo and gives them to the view. Masked
 * numbers stay in the presenter: the page gets a substitute key, which is turned back into the
 * number when the user calls. A reload without rows arms a timer that closes the window.
 */
#include "Presenter/CallPhone/CallListPresenter.h"

#include <new>
#include <vector>

#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/CallPhone/ICallListiew.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"

namespace {

constexpr const char* kCallListTag = "CallListPresenter";
constexpr int kPartyPublicAccount = 2;
constexpr int kPartyUser = 0;

std::map<CString, CallListPresenter*>& CallListRegistry() {
    static std::map<CString, CallListPresenter*> presenters;
    return presenters;
}

const LocalContact* FindPartyContact(const CString& number) {
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    return contacts ? contacts->FindContactByNumber(number) : nullptr;
}

// Without an English name the plain name is the title; name A with English name B gives "A(B)".
CString CallListTitle(const CString& key, const CString& name) {
    const CString english = CommonCall::GetUserEnglishName(key);
    if (english.IsEmpty()) return name;
    CString title;
    title.Format(u"%s(%s)", name, english);
    return title;
}

}  // namespace

CallListPresenter* CallListPresenter::Find(const CString& key) {
    auto it = CallListRegistry().find(key);
    return it == CallListRegistry().end() ? nullptr : it->second;
}

// The key alone identifies a window: if one is open it is activated, and the mode passed here is
// ignored.
void CallListPresenter::Open(const CString& key, int mode) {
    if (CallListPresenter* open = Find(key)) {
        if (open->m_view) open->m_view->Activate();
        return;
    }
    auto* presenter = new (std::nothrow) CallListPresenter(key, mode);
    if (!presenter) return;
    // The constructor cannot report failure itself, so a missing view is its sign. The presenter
    // is not registered yet and can be deleted directly.
    if (!presenter->m_view) {
        delete presenter;
        return;
    }
    // Registered before CreateView, since the view may raise its signals during creation and the
    // handlers close through the registry. CreateView stays last because such a close deletes the
    // presenter.
    CallListRegistry()[key] = presenter;
    presenter->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

// The key may be the presenter's own m_key or the registry's own key, as in CloseAll. It is read
// only by the search, before the entry and then the presenter go away.
void CallListPresenter::CloseByKey(const CString& key) {
    auto it = CallListRegistry().find(key);
    if (it == CallListRegistry().end()) return;
    CallListPresenter* presenter = it->second;
    CallListRegistry().erase(it);
    delete presenter;
}

void CallListPresenter::CloseAll() {
    while (!CallListRegistry().empty()) CloseByKey(CallListRegistry().begin()->first);
}

CallListPresenter::CallListPresenter(const CString& key, int mode) : m_mode(mode), m_key(key) {
    m_view = NewView<ICallListiew>();
    if (!m_view) {
        KLOG_ERROR(kCallListTag, u"no call detail window");
        return;
    }
    m_view->ReadySignal.Connect(this, &CallListPresenter::OnViewReady);
    m_view->SecondSignal.Connect(this, &CallListPresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &CallListPresenter::OnViewEvent);
    // Each module is optional: a null one leaves its signal unconnected, and the destructor tests
    // the same pointers.
    if ((m_call = GetModule<ICtrl_Call>())) m_call->RecordsChanged.Connect(this, &CallListPresenter::OnRecordsChanged);
    if ((m_session = GetModule<ICtrl_UserSession>())) m_session->LogoutSignal.Connect(this, &CallListPresenter::OnLogout);
    if ((m_org = GetModule<IOrgCtrl>())) m_org->VCardChanged.Connect(this, &CallListPresenter::OnVCardChanged);
    // Without a timer module ScheduleReload reloads at once, and a window without rows stays open.
    m_timer = GetModule<ITimer>();
    LivePresenterSet::Add(this);
}

CallListPresenter::~CallListPresenter() {
    // CloseByKey has already removed the entry; this covers other deletions. The pointer
    // comparison protects an entry of another presenter under the same key, as when Open discards
    // one that was never registered.
    if (auto it = CallListRegistry().find(m_key); it != CallListRegistry().end() && it->second == this) CallListRegistry().erase(it);
    LivePresenterSet::Remove(this);
    for (int* id : {&m_reloadTimer, &m_closeTimer})
        if (*id != -1 && m_timer && m_timer->Exists(*id)) m_timer->KillTimer(*id);
    // The stored pointer may outlive its module, so it is compared with the module that exists now
    // before it is used to disconnect.
    if (m_call && GetExistingModule<ICtrl_Call>() == m_call)
        m_call->RecordsChanged.Disconnect(this, &CallListPresenter::OnRecordsChanged);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &CallListPresenter::OnLogout);
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org) m_org->VCardChanged.Disconnect(this, &CallListPresenter::OnVCardChanged);
    if (!m_view) return;
    // Disconnect sets m_view to null, so the pointer is kept here for the close. Disconnecting
    // first stops the closed signal from coming back to OnViewClosed and deleting the presenter
    // again.
    ICallListiew* view = m_view;
    Disconnect();
    view->CloseView();
}

// Needs a non-null m_view. Setting it to null afterwards also tells the destructor that there is
// no window left to close.
void CallListPresenter::Disconnect() {
    m_view->ReadySignal.Disconnect(this, &CallListPresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &CallListPresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &CallListPresenter::OnViewEvent);
    m_view = nullptr;
}

void CallListPresenter::OnViewReady() { ApplyThemeToView(m_view); }

void CallListPresenter::OnViewClosed() {
    // the window went from elsewhere: the presenter goes with it, without closing it again
    if (m_view) Disconnect();
    CloseByKey(m_key);
}

void CallListPresenter::OnViewEvent(int code, void* argument) {
    // Copied up front, so the handlers do not depend on the page's string. A null argument becomes
    // an empty text, which the call case ignores.
    const CString text = argument ? *static_cast<const CString*>(argument) : CString();
    switch (code) {
    case ICallListiew::kPageLoaded: ScheduleReload(); break;
    case ICallListiew::kClose: CloseByKey(m_key); break;
    case ICallListiew::kCallNumber: {
        if (text.IsEmpty()) break;
        // The page sends back what its row held. A key such as "hidden-1" is replaced by the real
        // number, and text not in the map is dialled as it stands.
        auto hidden = m_hidden.find(text);
        const CString number = hidden == m_hidden.end() ? text : hidden->second;
        MainPresenter::CallNumber(m_mode == 0 ? m_key : CString(), number);
        break;
    }
    case ICallListiew::kShowInfo:
        // In mode 0 the key is already the id to show. Otherwise it is a number, and without a
        // local contact for it nothing opens.
        if (m_mode == 0) {
            InfoPresenter::ShowInfo(m_key, 0);
        } else if (const LocalContact* contact = FindPartyContact(m_key)) {
            InfoPresenter::ShowInfo(contact->Id, 0);
        }
        break;
    default: break;
    }
}

void CallListPresenter::OnLogout(int) { CloseByKey(m_key); }

void CallListPresenter::OnRecordsChanged() { ScheduleReload(); }

void CallListPresenter::OnVCardChanged(const VCard* old, const VCard* now) {
    // Either card may be null; the new one is preferred and the old one serves when there is no
    // new one.
    const VCard* card = now ? now : old;
    if (m_mode == 0 || (card && card->Id == m_key)) ScheduleReload();
}

void CallListPresenter::ScheduleReload() {
    if (!m_timer) return Reload();
    // Stopping the pending timer restarts the delay, so a burst of changes ends in one reload,
    // kReloadDelayMs after the last of them.
    if (m_reloadTimer != -1 && m_timer->Exists(m_reloadTimer)) m_timer->KillTimer(m_reloadTimer);
    m_reloadTimer = m_timer->SetTimer(kReloadDelayMs, PresenterCompletion(this, &CallListPresenter::OnReloadTimer), 1,
                                      LivePresenterSet::Stamp(new AsyContext, this));
    // The checks here and in the destructor take -1 as no timer, so an id of 0 is stored in that
    // form.
    if (!m_reloadTimer) m_reloadTimer = -1;
}

void CallListPresenter::OnReloadTimer(AsyContext*, TimerTick*) {
    // The timer has fired, so its id is forgotten before the reload; a later schedule must not
    // stop another timer that has the same id.
    m_reloadTimer = -1;
    Reload();
}

void CallListPresenter::OnCloseTimer(AsyContext*, TimerTick*) {
    m_closeTimer = -1;
    // Deletes this presenter, so nothing may follow it.
    CloseByKey(m_key);
}

// Works from its arguments and fills the two output parameters, leaving the presenter's members
// alone. Mode 0 reads the history by person id, other modes by number, with at most kRecordLimit
// asked for.
void CallListPresenter::MakeInfo(const CString& key, int mode, CallDetailInfo& info, std::map<CString, CString>& hidden) {
    std::vector<CallRecord> records;
    if (mode == 0) CommonCall::GetCallRecordById(key, records, kRecordLimit);
    else CommonCall::GetCallRecordByNumber(key, records, kRecordLimit);

    bool publicAccount = false;
    const int kind = CommonCall::GetSessionType(key);
    if (mode == 0) {
        CString name;
        if (kind == kPartyPublicAccount) {
            name = CommonCall::GetPublicAccountName(key);
            publicAccount = true;
        } else {
            // a fresh card is asked for: its arrival reloads the window
            if (IOrgCtrl* org = GetModule<IOrgCtrl>()) org->GetVCard(key, true);
            name = CommonCall::GetUserName(key);
        }
        info.title = CallListTitle(key, name);
        CommonAvatar::GetUserAvatar(key, info.avatar.avatar);
    } else {
        const LocalContact* contact = FindPartyContact(key);
        // The local contact's name wins over the bare number, but a public account's name replaces
        // both further down.
        info.title = contact ? contact->Name : key;
        if (kind == kPartyUser) {
            CommonAvatar::GetCallAvatar(key, info.avatar.avatar);
        } else if (kind == kPartyPublicAccount) {
            info.title = CommonCall::GetPublicAccountName(key);
            CommonAvatar::GetPublicAccountAvatar(key, info.avatar.avatar);
            publicAccount = true;
        }
    }

    const CString sipAccount = mode == 0 ? CommonCall::GetUserSipAccount(key) : CString();
    for (const CallRecord& record : records) {
        CallDetailRow row;
        row.number = record.Number;
        row.type = record.Type;
        if (publicAccount) {
            row.lineKind = 0;
        } else if (mode == 0) {
            // Kind 0 marks a call on the person's own SIP account. With the account "8001" a
            // record for "8001" gets 0 and one for "5550" gets 1; with no account known, each row
            // gets 1.
            row.lineKind = !sipAccount.IsEmpty() && record.Number == sipAccount ? 0 : 1;
            CString number;
            bool masked = false;
            if (CommonCall::GetNumberOfField(key, record.CorpId, record.Item, number, masked)) {
                row.number = number;
                if (masked) {
                    // the page gets the row's key and the mask, never the number
                    row.mask = CommonCall::MaskText(number);
                    CString rowKey;
                    // The size is read before the insertion, so the masked rows become "hidden-1",
                    // "hidden-2" and so on. Each insertion adds one entry, which keeps the keys
                    // distinct even when a number repeats.
                    rowKey.Format(u"hidden-%d", static_cast<int>(hidden.size()) + 1);
                    hidden[rowKey] = number;
                    row.number = rowKey;
                }
            }
        }
        row.time = CommonCall::FormatCallTime(TimeHelper::FromCTime(record.StartTime));
        // Types 0 and 2 show TimeLen as a formatted duration, while type 1 shows the plain number,
        // so 3 becomes "3". For other types the field is not set.
        if (record.Type == 0 || record.Type == 2) row.duration = CommonCall::FormatDuration(record.TimeLen);
        else if (record.Type == 1) row.duration.Format(u"%d", record.TimeLen);
        info.rows.push_back(std::move(row));
    }
}

void CallListPresenter::Reload() {
    CallDetailInfo info;
    std::map<CString, CString> hidden;
    MakeInfo(m_key, m_mode, info, hidden);
    if (info.rows.empty() && m_timer) {
        // Another empty reload restarts the closing delay instead of leaving two timers running.
        if (m_closeTimer != -1 && m_timer->Exists(m_closeTimer)) m_timer->KillTimer(m_closeTimer);
        m_closeTimer = m_timer->SetTimer(kCloseDelayMs, PresenterCompletion(this, &CallListPresenter::OnCloseTimer), 1,
                                         LivePresenterSet::Stamp(new AsyContext, this));
        if (!m_closeTimer) m_closeTimer = -1;
    }
    // The map is replaced before the view gets the rows, so a click on a new row already finds its
    // key. Keys are numbered afresh on each reload and mean nothing beyond it.
    m_hidden = std::move(hidden);
    if (m_view) m_view->InitCallListInfo(info);
}
