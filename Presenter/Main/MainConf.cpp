#include "Presenter/Main/MainConf.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Org/IOrgProto.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/ConfRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/NumberOwners.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/MainWindows.h"
#include "UI/UIApplication.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

// Tabs of IMainView::UpdateRedPointState.
constexpr int kCallPoint = 1;
constexpr int kConfPoint = 2;
// Tabs of MainViewEvent::TabChanged.
constexpr int kTabCall = 1, kTabCallOnly = 5, kTabConfOnly = 6;
constexpr int kConfPublicAccountType = 2;

CString TrConf(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"MainWindowCtx"); }

// A conference's seconds as the format's hours, minutes and seconds.
CString ConfLength(int seconds) {
    if (seconds < 0) seconds = 0;
    return FormatW(TrConf(u"conferenceTime"), seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

ConfListItem ConfItem(const CString& id, int kind, const CString& subject) {
    ConfListItem item;
    item.id = id;
    item.kind = kind;
    CommonAvatar::GetFixedEntryAvatar(FixedEntry::Conferences, item.avatar.avatar);
    item.title = subject;
    return item;
}

// The party's number is a field its card masks or hides.
bool IsHiddenNumber(const CString& ownerId, const CString& number) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const VCard* card = org && !number.IsEmpty() ? org->GetVCard(ownerId, false) : nullptr;
    if (!card) return false;
    for (const VCardAttr& attr : card->Attrs())
        if (attr.value == number && !card->IsShown(attr)) return true;
    return false;
}

}  // namespace

MainConf::MainConf(IMainView* view) : m_view(view) {
    Connect(true);
    LivePresenterSet::Add(this);
}

MainConf::~MainConf() {
    Connect(false);
    LivePresenterSet::Remove(this);
    // neither the refresh nor a dial-search answer may reach a part that is gone
    m_refreshTimer.Disarm();
    m_dialRedraw.Disarm();
    if (m_dialSearch) m_dialSearch->m_cancel = 1;
}

void MainConf::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainConf::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainConf::OnLogout);
    if (auto* conf = GetModule<ICtrl_Conf>()) {
        conf->ConfCallEvent.Link(on, this, &MainConf::OnConfCallEvent);
        conf->MemberStateChanged.Link(on, this, &MainConf::OnMemberStateChanged);
        conf->RecordsChanged.Link(on, this, &MainConf::ScheduleRefreshFor);
        conf->ConfListRefreshed.Link(on, this, &MainConf::OnConfListLoaded);
        conf->ConfStateChanged.Link(on, this, &MainConf::OnConfStateChanged);
    }
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &MainConf::OnVCardChanged);
    if (auto* call = GetModule<ICtrl_Call>()) {
        call->RecordsChanged.Link(on, this, &MainConf::ScheduleRefresh);
        call->RecordAdded.Link(on, this, &MainConf::OnRecordAdded);
        call->RecordFinished.Link(on, this, &MainConf::OnRecordFinished);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainConf::OnAvatarChanged);
    if (auto* accounts = GetModule<ICtrl_PublicAccount>())
        accounts->AccountsUpdated.Link(on, this, &MainConf::OnAccountsUpdated);
    if (auto* tasks = GetModule<IBGTask>()) tasks->DayChanged.Link(on, this, &MainConf::ScheduleRefresh);
}

// ---- signals

void MainConf::OnLogout(int) { m_refreshEnabled = false; }

void MainConf::OnConfCallEvent(const ConfInfo&, const CallInfo& call) {
    if (call.event == kCallFailed || call.event == kCallConnected) m_view->UpdateRedPointState(kConfPoint, false);
}

void MainConf::OnMemberStateChanged(const MemberStateEvent& event, const ConfMember& member, int state) {
    if (state != ConfMember::kStateIn && state != ConfMember::kStateInToo) return;
    if (member.sipAccount != CommonCall::GetUserSipAccount(CommonCall::GetCurrentUserId())) return;
    ICtrl_Conf* conf = GetModule<ICtrl_Conf>();
    if (conf && conf->FindConf(event.Id)) m_view->UpdateRedPointState(kConfPoint, false);
}

void MainConf::OnConfListLoaded() {
    m_refreshEnabled = true;
    if (m_confAdminFlag && !CommonCall::HasConfOfState1()) {
        m_confAdminFlag = false;
        m_view->UpdateRedPointState(kConfPoint, false);
    }
    ScheduleRefresh();
}

void MainConf::OnConfStateChanged(const ConfStateEvent& event) {
    if ((event.state == 5 || event.state == 10) && !m_onCallTab) m_view->UpdateRedPointState(kConfPoint, true);
    if (event.state == 11) m_confAdminFlag = true;
}

bool MainConf::IsShown(const CString& partyId) const {
    return std::find(m_shownParties.begin(), m_shownParties.end(), partyId) != m_shownParties.end();
}

void MainConf::OnVCardChanged(const VCard*, const VCard* card) {
    if (card && IsShown(card->Id)) ScheduleRefresh();
    // a found member's card read from the store (or the server) after the list was drawn
    if (card && !m_dialRedraw.Armed() &&
        std::any_of(m_dialResults.begin(), m_dialResults.end(), [&](const DialResult& r) { return r.id == card->Id; }))
        m_dialRedraw.Restart(kDialRedrawMs, PresenterCompletion(this, &MainConf::OnDialRedraw),
                             LivePresenterSet::Stamp(new AsyContext, this));
}

void MainConf::OnAvatarChanged(const CString& id) {
    if (IsShown(id)) ScheduleRefresh();
}

void MainConf::OnAccountsUpdated() {
    if (IsShown(CommonCall::GetCustomerServiceJid())) ScheduleRefresh();
}

void MainConf::OnRecordAdded(const CallRecord& record) {
    if (record.Type == kRecordIncomingMissed && !m_onCallTab) m_view->UpdateRedPointState(kCallPoint, true);
}

void MainConf::OnRecordFinished(const CallRecord& record) { AddWithOwner(record, true); }

// ---- the lists

void MainConf::ScheduleRefreshFor(const CString&) { ScheduleRefresh(); }

void MainConf::ScheduleRefresh() {
    m_refreshTimer.Restart(kRefreshMs, PresenterCompletion(this, &MainConf::OnRefreshTimer),
                           LivePresenterSet::Stamp(new AsyContext, this));
}

void MainConf::OnRefreshTimer(AsyContext*, TimerTick*) {
    Refresh();
}

void MainConf::Refresh() {
    if (!m_refreshEnabled) return;
    m_confItems.clear();
    std::vector<ImMessageRecord> all, callsOnly, confs;

    // conferences in progress, then booked ones
    const struct {
        bool (*get)(std::vector<ConfInfo>&);
        int kind;
    } live[] = {{&CommonCall::GetConfsOfState0, 0}, {&CommonCall::GetConfsOfState1, 1}};
    for (const auto& part : live) {
        std::vector<ConfInfo> list;
        if (!part.get(list) || list.empty()) continue;
        ImMessageRecord group;
        group.kind = part.kind;
        for (const ConfInfo& conf : list) {
            ConfListItem item = ConfItem(conf.Id, part.kind, conf.subject);
            if (part.kind == 1) item.line = FormatW(TrConf(u"tipsTimeConference"), CommonCall::FormatCallTime(conf.startDateTime));
            m_confItems[conf.Id] = std::move(item);
            group.ids.push_back(conf.Id);
        }
        all.push_back(group);
        confs.push_back(group);
    }

    // records: pinned (A), the others (B: all, C: conferences), calls (B and D: calls only)
    std::vector<Entry> pinned, everything, confRecords, calls;
    std::vector<ConfRecord> records;
    const int limit = static_cast<int>(kListLimit);
    CommonCall::GetRecentConfRecords(records, limit);
    for (const ConfRecord& record : records) {
        ConfListItem item = ConfItem(record.Id, record.IsTop ? 3 : 2, record.subject);
        item.line = CommonCall::FormatCallTime(record.startDateTime);
        int seconds = record.durationSeconds;
        if (seconds <= 0 && record.endDateTime > record.startDateTime)
            seconds = static_cast<int>((record.endDateTime - record.startDateTime).totalSeconds());
        item.time = ConfLength(seconds);
        m_confItems[record.Id] = std::move(item);
        // seconds, as the call records count
        const Entry entry{record.Id, TimeHelper::ToTimestamp(record.startDateTime) / 1000000};
        if (record.IsTop) {
            pinned.push_back(entry);
        } else {
            everything.push_back(entry);
            confRecords.push_back(entry);
        }
    }

    m_callItems.clear();
    m_shownParties.clear();
    CallList folded;
    CommonCall::GetCallRecord(folded, kListLimit);
    ILocalContactsCtrl* contacts = GetModule<ILocalContactsCtrl>();
    for (const auto& [party, e] : folded) {
        CallListItem item;
        item.key = e.Id;
        item.partyId = e.UserId;
        item.number = e.Number;
        item.time = CommonCall::FormatCallTime(TimeHelper::FromCTime(e.StartTime));
        if (e.Type == kRecordIncomingConnected || e.Type == kRecordOutgoingConnected) item.detail = CommonCall::FormatDuration(e.TimeLen);
        else if (e.Type == kRecordIncomingMissed) item.detail = FormatW(u"%d", e.TimeLen);
        item.callType = e.Type;
        item.count = e.missedRun;
        if (!e.UserId.IsEmpty() && CommonCall::GetSessionType(e.UserId) == kConfPublicAccountType) {
            item.name = CommonCall::GetPublicAccountName(e.UserId);
            CommonAvatar::GetPublicAccountAvatar(e.UserId, item.avatar.avatar);
            m_shownParties.push_back(e.UserId);
        } else if (!e.UserId.IsEmpty()) {
            item.name = CommonCall::GetUserName(e.UserId);
            CommonAvatar::GetUserAvatar(e.UserId, item.avatar.avatar);
            m_shownParties.push_back(e.UserId);
        } else {
            const LocalContact* contact = contacts ? contacts->FindContactByNumber(e.Number) : nullptr;
            item.name = contact ? contact->Name : e.Number;
            CommonAvatar::GetCallAvatar(e.UserId, item.avatar.avatar);
        }
        const Entry entry{item.key, e.StartTime};
        m_callItems[item.key] = std::move(item);
        everything.push_back(entry);
        calls.push_back(entry);
    }

    // newest first; equal times keep their order (conference records before calls)
    for (auto* list : {&pinned, &everything, &confRecords, &calls})
        std::stable_sort(list->begin(), list->end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    auto group = [](const std::vector<Entry>& entries) {
        ImMessageRecord g;
        g.kind = 2;
        for (const Entry& e : entries) g.ids.push_back(e.id);
        return g;
    };
    // pinned records are shown even when they are the only records
    if (!pinned.empty()) {
        ImMessageRecord g = group(pinned);
        g.kind = 3;
        all.push_back(g);
        confs.push_back(g);
    }
    if (!everything.empty()) all.push_back(group(everything));
    if (!calls.empty()) callsOnly.push_back(group(calls));
    if (!confRecords.empty()) confs.push_back(group(confRecords));

    m_view->InitCallList(all);
    m_view->InitCallOnlyList(callsOnly);
    m_view->InitConfList(confs);
    auto ofKind = [&](int kind) {
        return static_cast<int>(std::count_if(m_confItems.begin(), m_confItems.end(),
                                              [kind](const auto& i) { return i.second.kind == kind; }));
    };
    KLOG_INFO("MainConf", u"conference list: %d live, %d booked, %d records", ofKind(0), ofKind(1),
              static_cast<int>(records.size()));
}

void MainConf::ShowDetails(const std::vector<CString>& ids) {
    std::vector<ConfListItem> items;
    for (const CString& id : ids)
        if (auto it = m_confItems.find(id); it != m_confItems.end()) items.push_back(it->second);
    m_view->UpdateCallList(items);
    for (const CString& id : ids)
        if (auto it = m_callItems.find(id); it != m_callItems.end()) m_view->UpdateCallSearchItem(it->second);
}

// ---- the page

void MainConf::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::MenuCommand: {
        const auto& command = *static_cast<const MainViewEvent::MenuCommandArgs*>(argument);
        RunCommand(command.command, command.itemId);
        break;
    }
    case MainViewEvent::TabChanged: OnTabChanged(*static_cast<const int*>(argument)); break;
    case MainViewEvent::CallListShown: ShowDetails(*static_cast<const std::vector<CString>*>(argument)); break;
    case MainViewEvent::ConfRightClicked: ShowMenu(*static_cast<const CString*>(argument)); break;
    case MainViewEvent::CallRecordClicked: {
        auto it = m_callItems.find(*static_cast<const CString*>(argument));
        if (it != m_callItems.end()) MainPresenter::CallNumber(it->second.partyId, it->second.number);
        break;
    }
    case MainViewEvent::CallDialListClicked: MainPresenter::CallNumberNoName(*static_cast<const CString*>(argument)); break;
    case MainViewEvent::ConfOpened: Open(*static_cast<const CString*>(argument)); break;
    case MainViewEvent::LeaveConfConfirmed: {
        const auto& pair = *static_cast<const MainViewEvent::TextPair*>(argument);
        if (pair.first.IsEmpty() && pair.second.IsEmpty()) break;
        CommonCall::HangUpConfMember(pair.second, CommonCall::GetCurrentUserId());
        MainWindows::Get().ShowConf(pair.first);
        break;
    }
    case MainViewEvent::DialTextChanged: DialSearch(*static_cast<const CString*>(argument), false); break;
    case MainViewEvent::CallOnlyDialTextChanged: DialSearch(*static_cast<const CString*>(argument), true); break;
    case MainViewEvent::KeySoundRequested: CommonCall::PlayKeySound(); break;
    default: break;
    }
}

void MainConf::OnTabChanged(int tab) {
    m_onCallTab = tab == kTabCall || tab == kTabCallOnly || tab == kTabConfOnly;
    if (tab == kTabCall || tab == kTabConfOnly) m_view->UpdateRedPointState(kConfPoint, false);
    if (tab == kTabCall || tab == kTabCallOnly) m_view->UpdateRedPointState(kCallPoint, false);
}

void MainConf::ShowMenu(const CString& id) {
    if (auto conf = m_confItems.find(id); conf != m_confItems.end()) {
        const int kind = conf->second.kind;
        if (kind == 2 || kind == 3) {
            ContextMenuRequest menu;
            menu.items.emplace_back(kind == 3 ? kCmdUnpin : kCmdPin);
            SessionKey key(id);
            key.context = ContextMenu::kContext2;
            if (CommonCall::BuildConfRecordMenu(key, menu)) m_view->ShowItemMenu(menu.cursor.x, menu.cursor.y, id, menu.Commands());
        }
    }
    if (auto call = m_callItems.find(id); call != m_callItems.end()) {
        std::vector<int> commands;
        if (!call->second.partyId.IsEmpty()) {
            commands = {kCmdChat, kCmdCallBack, kCmdProfile};
            if (!call->second.key.IsEmpty()) commands.push_back(kCmdDeleteCalls);
        } else {
            commands = {kCmdCallNumber, kCmdDeleteCalls};
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        m_view->ShowItemMenu(cursor.x, cursor.y, id, commands);
    }
}

void MainConf::RunCommand(int command, const CString& id) {
    if (command >= kCmdDeleteRecord && command <= kCmdUnpin) {
        ICtrl_Conf* conf = GetModule<ICtrl_Conf>();
        if (!conf || !m_confItems.count(id)) return;
        if (command == kCmdDeleteRecord) conf->DelConfRecord(id, ICtrl_Conf::ReplyFn(), nullptr);
        else if (command == kCmdPin) conf->SetConfRecordTop(id);
        else conf->UnsetConfRecordTop(id);
        return;
    }
    auto found = m_callItems.find(id);
    if (found == m_callItems.end()) return;
    const CallListItem& item = found->second;
    const CString party = item.partyId;
    switch (command) {
    case kCmdChat:
        if (!party.IsEmpty()) MainConversations::OpenConversation(party, CString());
        break;
    case kCmdProfile:
        if (!party.IsEmpty()) InfoPresenter::ShowInfo(party, 0);
        break;
    case kCmdDeleteCalls:
        if (ICtrl_Call* call = GetModule<ICtrl_Call>()) {
            if (!party.IsEmpty()) call->DelCallRecord(party, 0, ICtrl_Call::ReplyFn(), nullptr);
            else if (!item.number.IsEmpty()) call->DelCallRecord(item.number, 1, ICtrl_Call::ReplyFn(), nullptr);
        }
        break;
    case kCmdCallBack:
        if (!party.IsEmpty() && CommonCall::GetSessionType(party) == kConfPublicAccountType)
            MainPresenter::CallNumber(party, CommonCall::GetPublicAccountCallNum(party));
        else if (!party.IsEmpty())
            MainPresenter::CallNumber(party, CommonCall::GetUserSipAccount(party));
        break;
    case kCmdCallNumber:
        if (!item.number.IsEmpty()) MainPresenter::CallNumber(party, item.number);
        break;
    default: break;
    }
}

void MainConf::Open(const CString& id) {
    if (auto conf = m_confItems.find(id); conf != m_confItems.end()) {
        if (conf->second.kind != 0) {
            MainWindows::Get().ShowConfRecord(id, conf->second.kind != 1);
        } else {
            const CString current = CommonCall::GetConfIdOfMember(CommonCall::GetCurrentUserId());
            if (current.IsEmpty() || current == id) MainWindows::Get().ShowConf(id);
            else m_view->AskLeaveConf(id, current);
        }
    }
    if (auto call = m_callItems.find(id); call != m_callItems.end()) {
        if (!call->second.partyId.IsEmpty()) MainWindows::Get().ShowCallList(call->second.partyId, 0);
        else MainWindows::Get().ShowCallList(call->second.number, 1);
    }
}

void MainConf::DialSearch(const CString& text, bool callOnly) {
    if (m_dialSearch) m_dialSearch->m_cancel = 1;  // its request still owns it
    m_dialSearch = nullptr;
    m_dialText = text;
    ISearchCtrl* search = GetModule<ISearchCtrl>();
    if (!search) return;
    m_dialSearch = LivePresenterSet::Stamp(new CancelContext, this);
    m_dialCallOnly = callOnly;
    SearchRequest request;
    request.Keyword = text;
    request.Stages = SearchRequest::kOrg | SearchRequest::kLocal;
    request.Scope = 3;
    search->SearchContacts(request, PresenterCompletion(this, &MainConf::OnDialSearch), m_dialSearch);
}

void MainConf::OnDialSearch(AsyContext* context, SearchContactsReply* reply) {
    if (context == m_dialSearch) m_dialSearch = nullptr;
    m_dialResults.clear();
    if (reply) {
        for (const SearchContactResult& r : reply->Results) {
            if (m_dialResults.size() >= kDialResults) break;
            m_dialResults.push_back({r.Id, r.MatchText, r.MatchKind});
        }
    }
    m_dialRedraw.Disarm();
    ShowDialResults();
}

void MainConf::OnDialRedraw(AsyContext*, TimerTick*) { ShowDialResults(); }

// The number a row's call button dials: a personal contact's own, a member's SIP account (as a call from
// the member's card), else the phone number the text matched.
static CString DialNumber(const CString& id, const CString& match, int matchKind) {
    constexpr int kPersonalContact = 9;  // a session type
    if (CommonCall::GetSessionType(id) == kPersonalContact) return CommonCall::GetLocalContactNumber(id);
    const CString sip = CommonCall::GetUserSipAccount(id);
    if (!sip.IsEmpty()) return sip;
    const bool phone = matchKind == SearchContactResult::kExtension || matchKind == SearchContactResult::kNumber;
    return phone ? match : CString();
}

void MainConf::ShowDialResults() {
    std::vector<CallRecordItem> items;
    for (const DialResult& r : m_dialResults) {
        CallRecordItem item;
        item.id = r.id;
        item.name = CommonCall::GetSessionName(r.id);
        CommonCall::GetSessionAvatar(r.id, item.avatar);
        item.number = DialNumber(r.id, r.match, r.matchKind);
        item.typeText = CommonCall::GetSessionPositionText(r.id);
        item.desc = CommonCall::GetSessionDeptText(r.id);
        items.push_back(std::move(item));
    }
    if (m_dialCallOnly) m_view->InitDialCallOnlySearchList(items);
    else m_view->InitDialSearchList(items);
}

// ---- records with their owner

void MainConf::RecordDialledCall(const CString& partyId, const CString& number) {
    CallRecord record;
    record.Id = Utility::NewGuidString();
    record.UserId = partyId;
    record.Number = number;
    record.StartTime = VizHelper::GetServerCTime();
    record.Type = kRecordRejected602;  // type 4: placed through the server's call-back
    AddWithOwner(std::move(record), false);
}

void MainConf::StoreRecord(CallRecord record) {
    if (IsHiddenNumber(record.UserId, record.Number)) record.Number = CommonCall::MaskText(record.Number);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>()) call->AddCallRecord(record);
}

void MainConf::AddWithOwner(CallRecord record, bool saved) {
    ICtrl_Call* call = GetModule<ICtrl_Call>();
    if (saved && MainWindows::Get().FillCallParty(record)) {
        if (call) call->AddCallRecord(record);
        return;
    }
    if (!record.UserId.IsEmpty()) {
        StoreRecord(std::move(record));
        return;
    }
    const CString number = record.Number;
    CommonCall::FindNumberOwner(number, true, this, [this, record = std::move(record)](const CommonCall::NumberOwner& owner) mutable {
        if (owner.source != CommonCall::NumberOwner::kNone) record.UserId = owner.userId;
        StoreRecord(std::move(record));
    });
}
