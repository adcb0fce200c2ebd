// The conference controller as a module: the login task and the server properties, the own-conference
// list, the operations, the pushes and the history.
#include "Module/Service/Ctrl_/Ctrl_Conf.h"

#include <algorithm>

#include "Module/IVizClient.h"
#include "Module/Service/Ctrl_/Ctrl_ConfShared.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Conf.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WallClock.h"

using namespace ctrl_conf;

namespace {

// The keys asked for in RequestProperties. Each one has its branch in OnProperties; a key added
// only here would be fetched and then ignored.
const std::vector<CString> kPropertyKeys = {u"conference.member.minCount", u"conference.member.maxCount",
                                            u"conference.default.callNumType", u"conference.video.enabled",
                                            u"video.enabled"};

struct RecordsContext {
    std::vector<ConfRecord> list;
};

struct SaveContext {
    ConfRecord record;
    // Stays false when there is no storage or the write fails, and the completion then logs an
    // error instead of raising RecordsChanged.
    bool written = false;
};

struct TopContext {
    CString id;
    int top = 0;
    bool written = false;
};

struct DelRecordContext {
    // A task dropped before its completion (shutdown) takes the caller's context with it.
    ~DelRecordContext() { delete context; }
    CString id;
    CallbackMap::Callback done;
    AsyContext* context = nullptr;  // the caller's, deleted after `done`
    bool written = false;
};

}  // namespace

// m_life points back to this object. Tasks and reply contexts hold it weakly, so they can tell
// whether the controller still exists.
CCtrl_Conf::CCtrl_Conf() : m_life(std::make_shared<CCtrl_Conf*>(this)) {}

CCtrl_Conf::~CCtrl_Conf() {
    // Released first, so a completion that runs from here on fails to lock and leaves the members
    // alone.
    m_life.reset();
    // The timer module may be gone at shutdown, so its pointer is compared with the registry's
    // before any version timer is killed.
    if (m_timer && GetExistingModule<ITimer>() == m_timer)
        for (const auto& [id, timer] : m_versionTimers)
            if (timer > 0 && m_timer->Exists(timer)) m_timer->KillTimer(timer);
    // Only modules that still live are disconnected (this one may outlive them at shutdown).
    auto alive = [](auto* mine, auto* existing) { return existing == mine ? mine : nullptr; };
    // A module that is gone, or was replaced by another instance, becomes null here, and Link
    // skips null.
    Link(false, alive(m_call, GetExistingModule<ICtrl_Call>()), alive(m_proto, GetExistingModule<IProto_Conf>()),
         alive(m_session, GetExistingModule<ICtrl_UserSession>()));
}

// Connects or disconnects depending on `on`. Using one list for both keeps Load and the destructor
// in step: a signal added here is also released.
void CCtrl_Conf::Link(bool on, ICtrl_Call* call, IProto_Conf* proto, ICtrl_UserSession* session) {
    if (call) {
        call->CallEvent.Link(on, this, &CCtrl_Conf::OnCallEvent);
        call->ConfCallConnected.Link(on, this, &CCtrl_Conf::OnConfCallConnected);
    }
    if (proto) {
        proto->ConfStateNotify.Link(on, this, &CCtrl_Conf::OnConfState);
        proto->MemberStateNotify.Link(on, this, &CCtrl_Conf::OnMemberState);
        proto->ConfOverNotify.Link(on, this, &CCtrl_Conf::OnConfOver);
        proto->PropertyChanged.Link(on, this, &CCtrl_Conf::OnPropertyChanged);
        proto->VolumeStateNotify.Link(on, this, &CCtrl_Conf::OnVolumeState);
    }
    if (session) {
        session->Disconnected.Link(on, this, &CCtrl_Conf::OnSessionDisconnected);
        session->LogoutSignal.Link(on, this, &CCtrl_Conf::OnSessionLogout);
    }
}

void CCtrl_Conf::Load() {
    m_storage = GetModule<IStorage_Conf>();
    m_proto = GetModule<IProto_Conf>();
    m_call = GetModule<ICtrl_Call>();
    m_session = GetModule<ICtrl_UserSession>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_configCtrl = GetModule<IConfigCtrl>();
    m_timer = GetModule<ITimer>();
    // Must follow the GetModule calls above, as Link skips a module whose pointer is still null.
    Link(true, m_call, m_proto, m_session);
    if (m_session) {
        m_loginTaskId =
            m_session->RegTask(kLoginTaskLevel, ICtrl_UserSession::TaskFn(this, &CCtrl_Conf::LoginTask), 0);
    }
}

// The context carries the weak life reference that the reply handlers test with Ctx::Alive before
// they touch a member.
CCtrl_Conf::Ctx* CCtrl_Conf::NewCtx() { return new Ctx(m_life); }

// ---- session and properties

void CCtrl_Conf::OnSessionDisconnected(int) { m_loginTaskPending = false; }

// Besides dropping the pending login task, this turns both video switches off. The member counts
// and the default call number setting stay until the next property reply.
void CCtrl_Conf::OnSessionLogout(int) {
    m_loginTaskPending = false;
    m_confVideoEnabled = false;
    m_videoEnabled = false;
}

// Starts two things side by side: the property request and the reading of the history. The
// own-conference list is asked for only after the history is in, and its answer ends the login
// task.
void CCtrl_Conf::LoginTask(std::intptr_t, int*) {
    RequestProperties();
    std::weak_ptr<CCtrl_Conf*> life = m_life;
    // Captured by value, because the work runs on the store thread and must not reach through the
    // controller.
    IStorage_Conf* storage = m_storage;
    auto loaded = [life](RecordsContext& c) {
        auto self = life.lock();
        if (!self) return;
        // If the store returns A and B while memory holds B and C, the result is A, B and C, with
        // B taken from the store.
        CCtrl_Conf& me = **self;
        // an end pushed while the history was read is kept: its write was queued after the read
        for (ConfRecord& pushed : me.m_records)
            if (std::none_of(c.list.begin(), c.list.end(), [&](const ConfRecord& r) { return r.Id == pushed.Id; }))
                c.list.push_back(std::move(pushed));
        me.m_records = std::move(c.list);
        me.RecordsLoaded.Emit();
        // Set before the refresh, because EndLoginTask does nothing unless the flag is on when the
        // answer arrives.
        me.m_loginTaskPending = true;
        me.RefreshOwnList();
    };
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<RecordsContext>(),
        [storage](RecordsContext& c) {
            if (storage) storage->GetAllConfRecords(c.list);
        },
        LogicalThread::UI, loaded);
    // When the task is refused the completion runs here with an empty list. The merge then keeps
    // the records already in memory, and the login goes on to the own-conference query.
    if (!task) {
        RecordsContext none;
        loaded(none);
    }
}

void CCtrl_Conf::RequestProperties() {
    if (m_configCtrl) m_configCtrl->RequestGeneralConfig(kPropertyKeys, ReplyFn(this, &CCtrl_Conf::OnProperties), NewCtx());
}

// Applies only what the reply brings: a failed reply changes nothing, and a key missing from it
// keeps its present value.
void CCtrl_Conf::OnProperties(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const PropertyListReply& list = *static_cast<PropertyListReply*>(reply);
    if (list.code != 0) return;
    for (const auto& [key, value] : list.properties) {
        if (key == u"conference.default.callNumType") {
            // Any value other than "mobile" sets this, an empty one included.
            m_defaultCallNotMobile = value != u"mobile";
        } else if (key == u"conference.member.minCount" && !value.IsEmpty()) {
            // An empty value is skipped by the condition, so the count keeps its former value
            // instead of being parsed from nothing.
            m_memberMinCount = static_cast<int>(StringHelper::CStringToInt64(value.GetString()));
        } else if (key == u"conference.member.maxCount" && !value.IsEmpty()) {
            m_memberMaxCount = static_cast<int>(StringHelper::CStringToInt64(value.GetString()));
        } else if (key == u"conference.video.enabled") {
            // Only "true" switches it on; an empty value or "1" switches it off.
            m_confVideoEnabled = value == u"true";
        } else if (key == u"video.enabled") {
            m_videoEnabled = value == u"true";
        }
    }
}

// OnOwnList calls this after each answer, also for refreshes that have nothing to do with a login.
// The flag lets only the first answer after LoginTask end the task.
void CCtrl_Conf::EndLoginTask() {
    if (!m_loginTaskPending) return;
    m_loginTaskPending = false;
    if (m_session) m_session->EndTask(m_loginTaskId);
}

// ---- the own-conference list

void CCtrl_Conf::RefreshOwnList() {
    // One query runs at a time: a refresh asked for while another is under way is dropped, and
    // OnOwnList opens the way again.
    if (m_queryOwnInFlight || !m_proto) return;
    // Set before the request goes out. If the reply came within the call, setting it afterwards
    // would block later refreshes.
    m_queryOwnInFlight = true;
    m_proto->QueryOwn(ReplyFn(this, &CCtrl_Conf::OnOwnList), NewCtx());
}

// Replaces a conference with newer data but keeps the sipLine and sipNumber of the entry already
// held. A conference not yet in the map is stored exactly as given.
void CCtrl_Conf::StoreKeepingCall(const ConfInfo& conf) {
    auto it = m_confs.find(conf.Id);
    if (it == m_confs.end()) {
        m_confs.emplace(conf.Id, conf);
        return;
    }
    const int line = it->second.sipLine;
    const CString number = it->second.sipNumber;
    it->second = conf;
    it->second.sipLine = line;
    it->second.sipNumber = number;
}

void CCtrl_Conf::OnOwnList(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const OwnConfsReply& own = *static_cast<OwnConfsReply*>(reply);
    // Cleared before the result is looked at, so a failed query does not block the next refresh.
    m_queryOwnInFlight = false;
    // On failure the conferences already known are kept, and the login task still ends so that the
    // login is not held up.
    if (own.result != 0) {
        EndLoginTask();
        KLOG_ERROR(kConfTag, u"Get Confs fail");
        return;
    }
    // These tick counts, in milliseconds, only feed the log line at the end. Unsigned subtraction
    // stays right when the counter wraps: from 4294967290 to 10 gives 16.
    const unsigned start = ::GetTickCount();
    std::set<CString> listed;
    for (const ConfInfo& conf : own.confs) listed.insert(conf.Id);
    // The Ids are collected first, because erasing from m_confs inside a loop over it would
    // invalidate the iterator in use.
    std::vector<CString> removed;
    for (const auto& [id, conf] : m_confs)
        if (!listed.count(id)) removed.push_back(id);
    const unsigned cleared = ::GetTickCount();
    // All removals are announced before the first entry is erased, so a handler can still read the
    // conference through GetConfInfo.
    for (const CString& id : removed) ConfRemoved.Emit(id);
    for (const CString& id : removed) m_confs.erase(id);
    for (const ConfInfo& conf : own.confs) StoreKeepingCall(conf);
    const unsigned added = ::GetTickCount();
    EndLoginTask();
    // Raised when the map matches the server's list; the details of each conference follow later
    // through OnRefreshQuery and ConfUpdated.
    ConfListRefreshed.Emit();
    const unsigned evented = ::GetTickCount();
    // The loop below runs over a copy of the Ids, so a change to m_confs while the requests go out
    // cannot disturb it.
    std::vector<CString> ids;
    for (const auto& [id, conf] : m_confs) ids.push_back(id);
    for (const CString& id : ids)
        if (m_proto) m_proto->QueryConferenceBySerial(id, ReplyFn(this, &CCtrl_Conf::OnRefreshQuery), NewCtx());
    const unsigned asked = ::GetTickCount();
    KLOG_INFO(kConfTag, u"OnGetConfsTime:Clear=%d, Add=%d, Event=%d, Get=%d", static_cast<int>(cleared - start),
              static_cast<int>(added - cleared), static_cast<int>(evented - added), static_cast<int>(asked - evented));
}

void CCtrl_Conf::OnRefreshQuery(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const ConfQueryReply& query = *static_cast<ConfQueryReply*>(reply);
    // A failed or empty answer leaves the entry as it was, and an Id waiting in m_openWhenReady
    // goes on waiting.
    if (query.result != 0 || !query.found) return;
    StoreKeepingCall(query.conf);
    // Read back from the map to include the call fields that were kept, and copied because a
    // handler of ConfUpdated may change m_confs.
    const ConfInfo conf = m_confs[query.conf.Id];
    ConfUpdated.Emit(conf);
    // erase returns 1 only if the Id was waiting, so CreatedConfReady is raised once for it and
    // not on later refreshes.
    if (m_openWhenReady.erase(conf.Id)) CreatedConfReady.Emit(conf);
}

// ---- operations

const ConfInfo* CCtrl_Conf::ConfForRequest(const CString& id, const char16_t* error, ReplyFn done,
                                           AsyContext* context) {
    // Common entry of the operations that name a conference by Id. A null result means `done` has
    // already been answered, so the operation must simply return and not complete the request
    // again.
    auto it = m_confs.find(id);
    if (it != m_confs.end() && m_proto) return &it->second;
    // Nothing to send: the caller hears at once (its window would wait for ever).
    KLOG_ERROR(kConfTag, error, id);
    IqStatusReply failed;
    CompleteRequest(done, context, &failed);
    return nullptr;
}

void CCtrl_Conf::CreateConf(const ConfInfo& conf, ReplyFn done, AsyContext* context) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal CreateConf AdminSipAcc=%s AdminCallNumber=%s MemberCount=%d",
              conf.adminSipAccount, conf.chairman, static_cast<int>(conf.members.size()));
    m_lastCreateType0 = conf.type == 0;
    const int id = RequestCounter::Next();
    // Registered before anything is sent, so even an immediate reply finds its request. From here
    // on the caller is answered through m_requests, not through `done` directly.
    m_requests.Add(id, context, done);
    if (!m_proto) {
        CreateConfReply failed;
        // Take answers the caller with the failed reply and removes the request, so no entry stays
        // behind.
        m_requests.Take(id, &failed);
        return;
    }
    // The request number and a copy of the conference travel with the reply context, so
    // OnCreateConf can match the reply to its request.
    Ctx* c = NewCtx();
    c->requestId = id;
    c->conf = conf;
    m_proto->CreateConference(conf, ReplyFn(this, &CCtrl_Conf::OnCreateConf), c);
}

void CCtrl_Conf::AddMember(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal AddMember ConfId=%s MemberSipAcc=%s MemberCallNumber=%s", id,
              member.sipAccount, member.callNumber);
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error AddmemberError NoConfInfo ConfId=%s", done, context);
    // The server is addressed by serial number, not by Id. The caller's callback goes straight to
    // the protocol module, and the member list here changes only when OnMemberState hears of it.
    if (conf) m_proto->AddParticipator(conf->serialNumber, member, done, context);
}

void CCtrl_Conf::HungUpMember(const CString& id, int memberId, ReplyFn done, AsyContext* context) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal HangUpMember ConfId=%s MemberIndex=%d", id, memberId);
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error HangUpMemberError NoConfInfo ConfId=%s", done, context);
    if (conf) m_proto->RemoveParticipator(conf->serialNumber, memberId, done, context);
}

void CCtrl_Conf::ModifyMember(const CString& id, const CString& oldCallNumber, const ConfMember& member,
                              ReplyFn done, AsyContext* context) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal ModifyMember ConfId=%s MemberOldCallNumber=%s MemberNewCallNumber=%s", id,
              oldCallNumber, member.callNumber);
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error ModifyMemberError NoConfInfo ConfId=%s", done, context);
    if (!conf) return;
    // The user moves his own voice back to the computer: the call that follows is answered unasked.
    if (member.callNumber == member.sipAccount && member.jid == CurrentUserOrEmpty().bareJid)
        m_autoAnswerSerials.insert(conf->serialNumber);
    // Sent after the serial number was noted above, because the call may come in before this
    // request is answered.
    m_proto->UpdateParticipator(conf->serialNumber, member.id, oldCallNumber, member, done, context);
}

void CCtrl_Conf::ModifyParticipator(const CString& id, int memberId, int role, const CString& name, ReplyFn done,
                                    AsyContext* context) {
    const ConfInfo* conf =
        ConfForRequest(id, u"ConfLog:Error ModifyParticipatorError NoConfInfo ConfId=%s", done, context);
    if (conf) m_proto->ModifyParticipator(conf->serialNumber, memberId, role, name, done, context);
}

void CCtrl_Conf::DelParticipator(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) {
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error DelParticipatorError NoConfInfo ConfId=%s", done, context);
    // The inner braces form a list with one participant, as the request takes several at once.
    if (conf) m_proto->DelParticipator(conf->serialNumber, {{member.id, member.sipAccount, member.callNumber}}, done, context);
}

void CCtrl_Conf::DelConf(const CString& id, ReplyFn done, AsyContext* context) {
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error DelConfError NoConfInfo ConfId=%s", done, context);
    // The entry stays in m_confs for now; it goes when a refreshed own list no longer contains it.
    if (conf) m_proto->DelConference(conf->serialNumber, done, context);
}

void CCtrl_Conf::ConfMute(const CString& id, bool mute, ReplyFn done, AsyContext* context) {
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error ConfMuteError NoConfInfo ConfId=%s", done, context);
    // The switch travels as a name and value pair of text, "1" to mute and "0" to lift it.
    if (conf) m_proto->ControlConference(conf->serialNumber, {{u"ConfMute", mute ? u"1" : u"0"}}, done, context);
}

void CCtrl_Conf::SetMainVideo(const CString& id, int memberId, int set, ReplyFn done, AsyContext* context) {
    const ConfInfo* conf = ConfForRequest(id, u"ConfLog:Error SetMainVideoError NoConfInfo ConfId=%s", done, context);
    if (conf) m_proto->SetMainVideo(conf->serialNumber, memberId, set, done, context);
}

void CCtrl_Conf::QueryConfExt(int serialNumber, ReplyFn done, AsyContext* context) {
    // The caller supplies the serial number itself, so no entry in m_confs is needed and only a
    // missing protocol module is answered here.
    if (m_proto) return m_proto->QueryConfExt(serialNumber, done, context);
    ConfExtReply failed;
    CompleteRequest(done, context, &failed);
}

void CCtrl_Conf::BindChatRoom(int serialNumber, ReplyFn done, AsyContext* context) {
    if (m_proto) return m_proto->BindChatRoom(serialNumber, done, context);
    BindChatRoomReply failed;
    CompleteRequest(done, context, &failed);
}

void CCtrl_Conf::CreateVideoConf(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                                 ReplyFn done, AsyContext* context) {
    if (m_proto) return m_proto->CreateVideoConference(controlVideo, serialNumber, participatorId, monitoredId, done, context);
    VideoConfReply failed;
    CompleteRequest(done, context, &failed);
}

// Returns a pointer into m_confs, not a copy. It must not be kept across anything that may erase
// the entry, such as a refresh of the own list.
ConfInfo* CCtrl_Conf::FindConf(const CString& id) {
    auto it = m_confs.find(id);
    return it == m_confs.end() ? nullptr : &it->second;
}

int CCtrl_Conf::GetConfInfo(const CString& id, ConfInfo* out) {
    const ConfInfo* conf = FindConf(id);
    if (!conf) return 0;
    // `out` may be null when the caller only wants to know whether the conference exists.
    if (out) *out = *conf;
    return 1;
}

// Looks through the members of all known conferences; being listed is not enough, the member must
// also be taking part.
bool CCtrl_Conf::FindActiveConf(const CString& jid) {
    for (const auto& [id, conf] : m_confs)
        for (const ConfMember& m : conf.members)
            if (m.jid == jid && m.IsTakingPart()) return true;
    return false;
}

// ---- pushes

void CCtrl_Conf::OnConfState(const ConfStateEvent& event) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal ConfStateNotify Id=%s State=%d", event.Id, event.state);
    // States 5 and 10 read the whole own list again, while state 20 asks for this one conference
    // only. The signal below goes out for every state and does not wait for these answers.
    if (event.state == 5 || event.state == 10) RefreshOwnList();
    if (event.state == 20 && m_proto)
        m_proto->QueryConferenceBySerial(event.Id, ReplyFn(this, &CCtrl_Conf::CbQueryConf), NewCtx());
    ConfStateChanged.Emit(event);
}

void CCtrl_Conf::OnMemberState(const MemberStateEvent& event) {
    KLOG_INFO(kConfTag, u"ConfLog:Normal MemberStateNotify Id=%s MemberIndex=%d State=%d", event.Id, event.member.id,
              static_cast<int>(event.member.state));
    auto it = m_confs.find(event.Id);
    // A conference not in the map is only logged: there is no member list to update and no version
    // to compare.
    if (it == m_confs.end()) {
        KLOG_INFO(kClassTag, u"OnConfMemberStateChange:Conf Not Found, Id=%s MemberIndex=%d", event.Id, event.member.id);
        return;
    }
    // Noted before the update, since CheckConfVersion below needs the version held before this
    // event.
    const int before = it->second.version;
    // Older events must not undo newer data: with version 7 held, an event of version 6 is
    // skipped, while 7 and 8 are applied.
    if (event.version >= before) {
        std::vector<ConfMember>& members = it->second.members;
        // Members are matched by id. With members 1 and 2, an event for 3 adds one, an event for 2
        // replaces it, and the gone state for 2 takes it out.
        if (event.member.state == ConfMember::kStateGone) {
            std::erase_if(members, [&](const ConfMember& m) { return m.id == event.member.id; });
        } else if (ConfMember* m = it->second.FindMember(event.member.id)) {
            *m = event.member;
        } else {
            members.push_back(event.member);
        }
        MemberStateChanged.Emit(event, event.member, event.member.state);
    }
    // Called for skipped events too. It gets the Id and not the iterator, which a handler of
    // MemberStateChanged could have made invalid.
    CheckConfVersion(event.Id, before, event.version);
}

void CCtrl_Conf::OnConfOver(const ConfRecord& pushed) {
    ConfRecord record = pushed;
    // The end time in seconds is added to the Id, so a conference that ends more than once gets a
    // record for each end. Id 123 at 1700000000500000 microseconds becomes 123_1700000000.
    record.Id.Format(u"%s_%I64d", pushed.Id, win32::WallClockMicros() / 1000000);
    // One record per Id: a second end in the same second replaces the first.
    auto same = std::find_if(m_records.begin(), m_records.end(), [&](const ConfRecord& r) { return r.Id == record.Id; });
    if (same != m_records.end()) *same = record;
    else m_records.push_back(record);
    // The list already holds the record; writing it to the store follows in the background.
    SaveRecord(record);
    // Uses the pushed Id without the time suffix, as m_openWhenReady holds conference Ids and not
    // record Ids.
    m_openWhenReady.erase(pushed.Id);
    ConfOver.Emit(record);
    // The conference itself leaves m_confs through this refresh, once the server no longer lists
    // it.
    RefreshOwnList();
}

// The push says only that something changed, so all the keys are asked for again.
void CCtrl_Conf::OnPropertyChanged() { RequestProperties(); }

void CCtrl_Conf::OnVolumeState(const VolumeStateEvent& event) { VolumeChanged.Emit(event); }

// ---- history

void CCtrl_Conf::SaveRecord(const ConfRecord& record) {
    std::weak_ptr<CCtrl_Conf*> life = m_life;
    IStorage_Conf* storage = m_storage;
    auto context = std::make_unique<SaveContext>();
    // The record is copied into the context, because the write runs later on another thread and
    // the caller's record may be gone by then.
    context->record = record;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [storage](SaveContext& c) { c.written = storage && storage->AddConfRecord(c.record); }, LogicalThread::UI,
        [life](SaveContext& c) {
            auto self = life.lock();
            if (!self) return;
            // A failed write leaves the record in memory, but listeners are not told of a change.
            if (!c.written) {
                KLOG_ERROR(kConfTag, u"ConfLog:Error SaveConfRecord failed Id=%s", c.record.Id);
                return;
            }
            (**self).RecordsChanged.Emit(c.record.Id);
        });
}

ConfRecord CCtrl_Conf::GetConfRecord(const CString& id) {
    // Searched from the end, so the record added last is met first. An unknown Id gives a default
    // record, which the caller has to recognise itself.
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if (it->Id == id) return *it;
    return ConfRecord();
}

void CCtrl_Conf::DelConfRecord(const CString& id, ReplyFn done, AsyContext* context) {
    // The record leaves memory at once, before the store is asked, so GetConfRecord no longer
    // finds it even while the deletion is still queued.
    std::erase_if(m_records, [&](const ConfRecord& r) { return r.Id == id; });
    auto c = std::make_unique<DelRecordContext>();
    c->id = id;
    c->done = done;
    c->context = context;
    std::weak_ptr<CCtrl_Conf*> life = m_life;
    IStorage_Conf* storage = m_storage;
    auto finish = [life](DelRecordContext& d) {
        // The exchange clears the field as the context is handed on, so ~DelRecordContext does not
        // delete it a second time. The caller is answered even if the controller is gone.
        CompleteRequest(d.done, std::exchange(d.context, nullptr), static_cast<void*>(nullptr));
        auto self = life.lock();
        if (!self) return;
        // By now the caller has had its answer, which does not tell whether the store deleted the
        // row; a failure shows only in the log and in the absence of RecordsChanged.
        if (!d.written) {
            KLOG_ERROR(kConfTag, u"ConfLog:Error DelConfRecord failed Id=%s", d.id);
            return;
        }
        (**self).RecordsChanged.Emit(d.id);
    };
    // On refusal the context stays in `c`, which is why it can still be used to answer the caller
    // below.
    if (!DispatchTaskOrHandBack(
            m_dispatcher, LogicalThread::Store, c,
            [storage](DelRecordContext& d) { d.written = storage && storage->DelConfRecord(d.id); }, LogicalThread::UI,
            finish))
        CompleteRequest(c->done, std::exchange(c->context, nullptr), static_cast<void*>(nullptr));
}

// Works the other way round from DelConfRecord: the store is changed first and the record in
// memory follows only on success, so the two do not differ after a failed write.
void CCtrl_Conf::SetTop(const CString& id, int top) {
    std::weak_ptr<CCtrl_Conf*> life = m_life;
    IStorage_Conf* storage = m_storage;
    auto context = std::make_unique<TopContext>();
    context->id = id;
    context->top = top;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [storage](TopContext& c) {
            // Any value of `top` other than 0 sets the mark and 0 takes it off; without storage
            // the result is false.
            c.written = storage && (c.top ? storage->SetConfRecordTop(c.id) : storage->UnsetConfRecordTop(c.id));
        },
        LogicalThread::UI,
        [life](TopContext& c) {
            auto self = life.lock();
            if (!self) return;
            if (!c.written) {
                KLOG_ERROR(kConfTag, u"ConfLog:Error SetConfRecordTop failed Id=%s", c.id);
                return;
            }
            CCtrl_Conf& me = **self;
            for (ConfRecord& r : me.m_records)
                if (r.Id == c.id) {
                    r.IsTop = c.top;
                    // One match is enough, because OnConfOver keeps a single record per Id.
                    break;
                }
            me.RecordsChanged.Emit(c.id);
        });
}
