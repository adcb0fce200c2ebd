/*
 * Runs the windows that each show one conference, booked (kind 0) or past, with one presenter per
 * conference id in a table. Open creates the presenter and its view; once the page has loaded,
 * Fill has MakePage read the conference and hands the result to the view. User events arrive in
 * OnViewEvent, and those that open a picker go through the short timer of StartAction. Refresh
 * requests share another timer, so several of them cause one Fill. Close deletes the presenter,
 * often from within its own handlers, so no member may be touched after it.
 */
#include "Presenter/Conf/ConfRecordPresenter.h"

#include <new>
#include <utility>

#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/ConfRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Conf/IConfRecordView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Select/SelectPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kConfRecordTag = "ConfRecordPresenter";
constexpr int kGroupPickerMax = 1000;
constexpr int kCallAgainMax = 60;

std::map<CString, ConfRecordPresenter*>& ConfRecordTable() {
    // Built on first use. The table holds plain pointers: an entry does not free its presenter,
    // Close does.
    static std::map<CString, ConfRecordPresenter*> presenters;
    return presenters;
}

const LocalContact* FindMemberContact(const CString& number) {
    // Null both when the contacts module is missing and when no contact has the number; callers
    // treat the two alike.
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    return contacts ? contacts->FindContactByNumber(number) : nullptr;
}

// A participant with an account.
ConfRecordListItem ConfRecordUserItem(const CString& jid, const CString& callNumber) {
    ConfRecordListItem item;
    item.id = jid;
    item.name = CommonCall::GetUserName(jid);
    // 0 stands for a call to the user's mobile number and 1 for another number. Participants
    // without an account get 2 in ConfRecordMemberItem.
    item.kind = CommonCall::GetUserMobile(jid) == callNumber ? 0 : 1;
    CommonAvatar::GetUserAvatar(jid, item.avatar.avatar);
    return item;
}

// A participant: with an account (its JID added to `memberIds`), else a number, shown by `name` (a booked
// page) or by its personal contact's name, else the number (a history page); a personal contact's number
// carries the contact's id.
ConfRecordListItem ConfRecordMemberItem(const CString& jid, const CString& callNumber, const CString* name,
                                        std::vector<CString>& memberIds) {
    if (!jid.IsEmpty()) {
        // Fill keeps these ids so that OnVCardChanged can tell whether a changed card concerns the
        // page.
        memberIds.push_back(jid);
        return ConfRecordUserItem(jid, callNumber);
    }
    ConfRecordListItem item;
    const LocalContact* contact = FindMemberContact(callNumber);
    if (contact) {
        item.id = contact->Id;
        item.typeText = callNumber;
    }
    // A given name wins even over a contact's. On a history page a number saved as "Front desk"
    // shows that name, an unsaved one shows the number itself.
    item.name = name ? *name : contact ? contact->Name : callNumber;
    item.kind = 2;
    CommonAvatar::GetCallAvatar(callNumber, item.avatar.avatar);
    return item;
}

}  // namespace

ConfRecordPresenter* ConfRecordPresenter::Find(const CString& id) {
    auto it = ConfRecordTable().find(id);
    return it == ConfRecordTable().end() ? nullptr : it->second;
}

// A second Open of the same id refreshes the existing window and brings it to the front; its kind
// stays as first given.
void ConfRecordPresenter::Open(const CString& id, int kind) {
    if (ConfRecordPresenter* open = Find(id)) {
        open->ScheduleRefresh();
        if (open->m_view) open->m_view->ActiveWindow();
        return;
    }
    auto* presenter = new (std::nothrow) ConfRecordPresenter(id, kind);
    if (!presenter) return;
    // The constructor cannot return a failure, so a null view is the sign that no window could be
    // made.
    if (!presenter->m_view) {
        delete presenter;
        return;
    }
    // Entered before CreateView, so that an event raised while the window is being created already
    // finds the presenter by its id.
    ConfRecordTable()[id] = presenter;
    KLOG_INFO(kConfRecordTag, u"open %s (kind %d)", id, kind);
    presenter->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

void ConfRecordPresenter::Close(const CString& id) {
    auto it = ConfRecordTable().find(id);
    if (it == ConfRecordTable().end()) return;
    ConfRecordPresenter* presenter = it->second;
    // The entry goes before the presenter, so Find cannot return one that is being destroyed. `id`
    // may refer to the table's key (from CloseAll) or to the presenter's own m_id, so it must not
    // be read after this.
    ConfRecordTable().erase(it);
    delete presenter;
}

void ConfRecordPresenter::CloseAll() {
    while (!ConfRecordTable().empty()) Close(ConfRecordTable().begin()->first);
}

ConfRecordPresenter::ConfRecordPresenter(const CString& id, int kind) : m_id(id), m_kind(kind) {
    m_view = NewView<IConfRecordView>();
    if (!m_view) {
        KLOG_ERROR(kConfRecordTag, u"no conference record window");
        return;
    }
    m_view->ReadySignal.Connect(this, &ConfRecordPresenter::OnViewReady);
    m_view->SecondSignal.Connect(this, &ConfRecordPresenter::OnViewClosed);
    m_view->EventSignal.Connect(this, &ConfRecordPresenter::OnViewEvent);
    if ((m_session = GetModule<ICtrl_UserSession>())) m_session->LogoutSignal.Connect(this, &ConfRecordPresenter::OnLogout);
    if ((m_org = GetModule<IOrgCtrl>())) m_org->VCardChanged.Connect(this, &ConfRecordPresenter::OnVCardChanged);
    m_conf = GetModule<ICtrl_Conf>();
    m_timer = GetModule<ITimer>();
    LivePresenterSet::Add(this);
}

ConfRecordPresenter::~ConfRecordPresenter() {
    // Removes the entry only if it is this presenter's own; after Close it is already gone.
    if (auto it = ConfRecordTable().find(m_id); it != ConfRecordTable().end() && it->second == this) ConfRecordTable().erase(it);
    LivePresenterSet::Remove(this);
    // A timer still running would call back into a deleted presenter, so both are killed if they
    // exist.
    for (int* id : {&m_actionTimer, &m_refreshTimer})
        if (*id != -1 && m_timer && m_timer->Exists(*id)) m_timer->KillTimer(*id);
    // The module may have been taken down before this presenter. The stored pointer is used only
    // if it is still the registered module.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &ConfRecordPresenter::OnLogout);
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org) m_org->VCardChanged.Disconnect(this, &ConfRecordPresenter::OnVCardChanged);
    if (!m_view) return;
    IConfRecordView* view = m_view;
    // Disconnected before CloseView, so that closing the window does not come back as
    // OnViewClosed. Disconnect also clears m_view, hence the local copy.
    Disconnect();
    view->CloseView();
}

// Needs a view, so callers test m_view first. It cuts the signals and forgets the view but does
// not close it.
void ConfRecordPresenter::Disconnect() {
    m_view->ReadySignal.Disconnect(this, &ConfRecordPresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &ConfRecordPresenter::OnViewClosed);
    m_view->EventSignal.Disconnect(this, &ConfRecordPresenter::OnViewEvent);
    m_view = nullptr;
}

void ConfRecordPresenter::OnViewReady() { ApplyThemeToView(m_view); }

void ConfRecordPresenter::OnViewClosed() {
    // The window is closing by itself. With m_view cleared, the destructor stops early and does
    // not call CloseView on it again.
    if (m_view) Disconnect();
    Close(m_id);
}

void ConfRecordPresenter::OnLogout(int) { Close(m_id); }

void ConfRecordPresenter::OnViewEvent(int code, void* argument) {
    switch (code) {
    case IConfRecordView::kPageLoaded: Fill(); break;
    case IConfRecordView::kClose: Close(m_id); break;
    case IConfRecordView::kCreateGroup:
        // The ids are copied now because PickGroup runs later, when the view's argument may be
        // gone.
        if (argument)
            for (const CString& id : *static_cast<const std::vector<CString>*>(argument))
                if (!id.IsEmpty()) m_pendingIds.push_back(id);
        StartAction(&ConfRecordPresenter::PickGroup);
        break;
    case IConfRecordView::kCallAgain: StartAction(&ConfRecordPresenter::PickCallAgain); break;
    case IConfRecordView::kCancelBooked:
        if (!m_conf || m_kind != 0) break;
        // Stays on until OnCancelled gets the reply.
        if (m_view) m_view->ShowLoading(true);
        m_conf->DelConf(m_id, PresenterCompletion(this, &ConfRecordPresenter::OnCancelled),
                        LivePresenterSet::Stamp(new AsyContext, this));
        break;
    case IConfRecordView::kShowMember:
    case IConfRecordView::kShowNumber:
        if (argument && !static_cast<const CString*>(argument)->IsEmpty())
            InfoPresenter::ShowInfo(*static_cast<const CString*>(argument), code == IConfRecordView::kShowMember ? 0 : 1);
        break;
    default: break;
    }
}

void ConfRecordPresenter::OnVCardChanged(const VCard* old, const VCard* now) {
    // A removed card comes with `now` null, so the old one supplies the id. One match is enough,
    // as a single refresh redraws the whole page.
    const VCard* card = now ? now : old;
    if (!card) return;
    for (const CString& id : m_memberIds)
        if (id == card->Id) return ScheduleRefresh();
}

void ConfRecordPresenter::ScheduleRefresh() {
    // Without a timer module the page is filled at once. Otherwise three card changes within the
    // delay lead to one Fill.
    if (!m_timer) return Fill();
    // one refresh pending takes in every request meanwhile
    if (m_refreshTimer != -1 && m_timer->Exists(m_refreshTimer)) return;
    m_refreshTimer = m_timer->SetTimer(kRefreshDelayMs, PresenterCompletion(this, &ConfRecordPresenter::OnRefreshTimer), 1,
                                       LivePresenterSet::Stamp(new AsyContext, this));
    if (!m_refreshTimer) m_refreshTimer = -1;
}

void ConfRecordPresenter::OnRefreshTimer(AsyContext*, TimerTick*) {
    // Cleared first, so that a request made from here on arms a new timer.
    m_refreshTimer = -1;
    Fill();
}

// Fills `info` and `memberIds` from the conference controller. Returns false before adding any
// member when the controller or the conference is not there.
bool ConfRecordPresenter::MakePage(const CString& id, int kind, ConfRecordPageInfo& info, std::vector<CString>& memberIds) {
    info.kind = kind;
    ICtrl_Conf* conf = GetModule<ICtrl_Conf>();
    if (!conf) return false;
    if (kind == 0) {
        ConfInfo booked;
        if (!conf->GetConfInfo(id, &booked)) return false;
        info.subject = booked.subject;
        info.time = CommonCall::FormatConfTime(booked.startDateTime);
        // The number and the password go together: without a wire number neither is set.
        if (!booked.confWireNumber.IsEmpty()) {
            info.number = booked.confWireNumber;
            info.password = booked.conferenceId;
        }
        // The first participant counts as the admin, so the mark is set when that is the current
        // user.
        info.admin = !booked.members.empty() && CommonCall::IsCurrentUser(booked.members.front().jid) ? 1 : 0;
        for (const ConfMember& m : booked.members) {
            // a number without an account: by its name when it has a SIP account, else by the number
            const CString name = !m.sipAccount.IsEmpty() ? m.name : m.callNumber;
            info.members.push_back(ConfRecordMemberItem(m.jid, m.callNumber, &name, memberIds));
        }
        return true;
    }
    const ConfRecord record = conf->GetConfRecord(id);
    // An empty subject is taken to mean that there is no such record.
    if (record.subject.IsEmpty()) return false;
    info.subject = record.subject;
    info.time = CommonCall::FormatConfTime(record.startDateTime);
    if (record.finishStatus == 0) info.cancelled = 1;
    else if (record.finishStatus == 11) info.licenceExceeded = 1;
    // Splits the duration: 3725 seconds become 1 hour, 2 minutes and 5 seconds.
    info.hours = record.durationSeconds / 3600;
    info.minutes = (record.durationSeconds % 3600) / 60;
    info.seconds = record.durationSeconds % 60;
    // as on a booked page: the user is the admin when first among the participants
    info.admin = !record.members.empty() && CommonCall::IsCurrentUser(record.members.front().jid) ? 1 : 0;
    for (const ConfRecordMember& m : record.members)
        info.members.push_back(ConfRecordMemberItem(m.jid, m.callNumber, nullptr, memberIds));
    return true;
}

void ConfRecordPresenter::Fill() {
    m_memberIds.clear();
    ConfRecordPageInfo info;
    // On failure the window keeps what it showed, but the id list is now empty, so card changes
    // cause no refresh until a later Fill succeeds.
    if (!MakePage(m_id, m_kind, info, m_memberIds)) return;
    m_subject = info.subject;
    if (m_view) m_view->InitConfRecordInfo(info);
}

// Runs the action after a short delay, outside the event that asked for it. One action can wait at
// a time: a new one replaces the old and restarts the delay. Without a timer module it runs at
// once.
void ConfRecordPresenter::StartAction(void (ConfRecordPresenter::*action)()) {
    m_action = action;
    if (!m_timer) return (this->*action)();
    if (m_actionTimer != -1 && m_timer->Exists(m_actionTimer)) m_timer->KillTimer(m_actionTimer);
    m_actionTimer = m_timer->SetTimer(kActionDelayMs, PresenterCompletion(this, &ConfRecordPresenter::OnActionTimer), 1,
                                      LivePresenterSet::Stamp(new AsyContext, this));
    if (!m_actionTimer) m_actionTimer = -1;
}

void ConfRecordPresenter::OnActionTimer(AsyContext*, TimerTick*) {
    m_actionTimer = -1;
    // The action is taken out before it is called, because CloseSelf deletes the presenter and
    // nothing may touch its members afterwards.
    if (auto action = std::exchange(m_action, nullptr)) (this->*action)();
}

void ConfRecordPresenter::PickGroup() {
    SelectParam picker = CommonCall::NewChatRoomPickerFromConfRecord(m_pendingIds);
    picker.maxCount = kGroupPickerMax;
    picker.title = m_subject;
    // Cleared before the picker is shown, so the ids of a later request start from an empty list.
    m_pendingIds.clear();
    SelectPresenter::ShowModal(nullptr, picker);
}

void ConfRecordPresenter::PickCallAgain() {
    if (m_kind != 1 || !m_conf) return;
    const ConfRecord record = m_conf->GetConfRecord(m_id);
    if (record.subject.IsEmpty()) return;
    // Two passes: the picker is built from the participants with accounts, then gets their call
    // types and the plain numbers.
    std::vector<CString> jids;
    for (const ConfRecordMember& m : record.members)
        if (!m.jid.IsEmpty()) jids.push_back(m.jid);
    SelectMemberParam picker = CommonCall::NewConfPickerWith(jids, CString());
    picker.maxCount = kCallAgainMax;
    for (const ConfRecordMember& m : record.members) {
        // Here 1 stands for the mobile number and 0 for another, the reverse of `kind` in
        // ConfRecordUserItem.
        if (!m.jid.IsEmpty()) picker.memberCallTypes[m.jid] = m.callNumber == m.mobile ? 1 : 0;
        else picker.callNumbers.push_back(m.callNumber);
    }
    SelectPresenter::ShowModal(nullptr, picker);
}

void ConfRecordPresenter::CloseSelf() { Close(m_id); }

void ConfRecordPresenter::OnCancelled(AsyContext*, void* reply) {
    if (m_view) m_view->ShowLoading(false);
    // A missing reply counts as kConfOther, which ends the loading display without a tip.
    const int status = reply ? static_cast<const IqStatusReply*>(reply)->status : kConfOther;
    if (status == kConfOk) {
        // Goes through StartAction so that, with a timer module, the presenter is not deleted
        // while this handler is still running.
        StartAction(&ConfRecordPresenter::CloseSelf);
    } else if (status == kConfTimeout) {
        if (m_view) m_view->ShowTips(IConfRecordView::kTipTimeOut);
    } else if (status == kConfErrorReply) {
        if (m_view) m_view->ShowTips(IConfRecordView::kTipFailed);
    }
}
