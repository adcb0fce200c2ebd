// The conference controller's calls: SIP calls matched to their conferences, the calls answered without
// asking, the creation reply, and the version check of the participant data.
#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "Module/Service/Ctrl_/Ctrl_ConfShared.h"
#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/ITimer.h"
#include "base/Logger.h"

using namespace ctrl_conf;

bool CCtrl_Conf::IsConferenceNumber(const CString& number) { return ICtrl_Call::IsConferenceNumber(number); }

// The reply and the new conference's own SIP call can arrive in either order, and this handles
// both. If the call was matched first, the table entry already has a line and the call is answered
// here; otherwise the serial number waits in m_autoAnswerSerials until CbQueryConfOnCallEvent sees
// the incoming call.
void CCtrl_Conf::OnCreateConf(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const Ctx& c = Ctx::Of(context);
    CreateConfReply& created = *static_cast<CreateConfReply*>(reply);
    if (created.status == kConfOk) {
        KLOG_INFO(kConfTag, u"ConfLog:Normal CreateConfAck:Success id=%s ConfId=%s", created.serialNumberText,
                  created.conferenceId);
        if (c.conf.type == 0) m_openWhenReady.insert(created.serialNumberText);
        if (c.conf.adminSipAccount == c.conf.chairman) {
            auto it = m_confs.find(created.serialNumberText);
            if (it != m_confs.end() && it->second.sipLine != 0) {
                AnswerConfCall();  // the conference's call came before this reply
            } else if (m_lastCreateType0) {
                m_autoAnswerSerials.insert(created.serialNumber);
            }
        }
    }
    // Outside the success branch, so the caller of CreateConf gets a failed reply too.
    m_requests.Take(c.requestId, &created);
}

void CCtrl_Conf::AnswerConfCall() {
    // Without a call module the result is 1, so listeners of ConfCallAccepted are still told.
    const int result = m_call ? m_call->CallAccept() : 1;
    ConfCallAccepted.Emit(result);
}

void CCtrl_Conf::OnCallEvent(const CallInfo& info) {
    if (!IsConferenceNumber(info.number)) return;
    KLOG_INFO(kConfTag, u"ConfLog:Normal SipNotify Line=%d Number=%s Event=%d", info.line, info.number, info.event);
    // The table is keyed by Id, so a number needs a scan. The result points into m_confs, which is
    // why the cases below copy the entry before emitting: a handler that changes the table could
    // leave the pointer dangling.
    auto byNumber = [&]() -> const ConfInfo* {
        for (const auto& [id, conf] : m_confs)
            if (conf.sipNumber == info.number) return &conf;
        return nullptr;
    };
    switch (info.event) {
    case kCallIncoming:
    case kCallConnected:
        KLOG_INFO(kConfTag, u"ConfLog:Normal GetConfMemberBySip SipId=%s", info.number);
        // Nothing is emitted yet; the event is kept in the query's context and goes out when the
        // reply has named the conference.
        QueryBySip(info);
        return;
    case kCallFailed:
    case kCallDisconnected: {
        const ConfInfo* conf = byNumber();
        if (!conf) {
            KLOG_ERROR(kConfTag, u"ConfLog:Error EndConfBySipError NoConfInfo SipId=%s", info.number);
            return;
        }
        KLOG_INFO(kConfTag, u"ConfLog:Normal EndConfBySip SipId=%s ConfId=%s", info.number, conf->Id);
        const ConfInfo copy = *conf;
        ConfCallEvent.Emit(copy, info);
        return;
    }
    case kCallAnswering:
    case kCallAnswerFailed:
    case kCallAnswerNoAudio:
    case kCallMedia13:
    case kCallMedia14:
    case kCallMedia15:
    case kCallMedia16:
    case kCallMedia17:
    case kCallMedia18:
        if (const ConfInfo* conf = byNumber()) {
            const ConfInfo copy = *conf;
            ConfCallEvent.Emit(copy, info);
        }
        return;
    default:
        return;
    }
}

void CCtrl_Conf::OnConfCallConnected(const CallInfo& info) { QueryBySip(info); }

void CCtrl_Conf::QueryBySip(const CallInfo& info) {
    if (!m_proto) return;
    Ctx* c = NewCtx();
    c->call = info;
    m_proto->QueryConferenceBySip(info.number, ReplyFn(this, &CCtrl_Conf::CbQueryConfOnCallEvent), c);
}

void CCtrl_Conf::CbQueryConfOnCallEvent(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const CallInfo& call = Ctx::Of(context).call;
    ConfQueryReply& query = *static_cast<ConfQueryReply*>(reply);
    if (query.result != 0 || !query.found) {
        KLOG_ERROR(kConfTag, u"ConfLog:Error GetConfMemberBySipAck:Error SipId=%s", call.number);
        return;
    }
    ConfInfo& conf = query.conf;
    // The version to compare from. With 5 in the table, a reply of 6 is stored and passes the
    // check, while 8 is stored but counts as a gap from 5. A reply of 4 leaves the entry's data
    // alone, updates only its call, and also leads to a new fetch. A conference new to the table
    // compares equal to itself.
    int before = conf.version;
    auto it = m_confs.find(conf.Id);
    if (it == m_confs.end()) {
        KLOG_INFO(kClassTag, u"CbQueryConfOnCallEvent:Conf Not Found, Id=%s", conf.Id);
        conf.sipLine = call.line;
        conf.sipNumber = call.number;
        it = m_confs.emplace(conf.Id, conf).first;
    } else if (it->second.version > conf.version) {
        before = it->second.version;
        it->second.sipLine = call.line;
        it->second.sipNumber = call.number;
    } else {
        before = it->second.version;
        conf.sipLine = call.line;
        conf.sipNumber = call.number;
        it->second = conf;
    }
    const ConfInfo current = it->second;
    CallRecord record;
    // The call may have ended while the query ran; then it is neither answered nor announced, but
    // the conference data is kept and its version still checked.
    if (m_call && m_call->FindLineRecord(call.line, record)) {
        // The erase runs only for an incoming call, and it consumes the serial number, so one
        // creation answers one call.
        if (call.event == kCallIncoming && m_autoAnswerSerials.erase(current.serialNumber)) {
            AnswerConfCall();
        } else {
            ConfCallEvent.Emit(current, call);
        }
    } else {
        KLOG_WARN(kConfTag, u"ConfLog:Warning GetConfMemberBySipAck:Warning ConfEndBeforeAck SipId=%s", call.number);
    }
    CheckConfVersion(current.Id, before, query.conf.version);
}

void CCtrl_Conf::CheckConfVersion(const CString& id, int oldVersion, int newVersion) {
    auto it = m_confs.find(id);
    if (it == m_confs.end()) {
        KLOG_INFO(kClassTag, u"CheckConfVersion:Conf Not Found, Id=%s", id);
        return;
    }
    // From 7, both 7 and 8 are accepted; 6 or 9 starts the delayed fetch.
    if (newVersion == oldVersion || newVersion == oldVersion + 1) {
        it->second.version = newVersion;
        return;
    }
    // Numbers were skipped (or went back): fetch the whole conference once the pushes settle.
    int& timer = m_versionTimers.try_emplace(id, -1).first->second;
    if (!m_timer) return;
    // Restarting the timer makes the delay count from the latest gap: gaps at 0 and 300 ms give
    // one fetch at about 800 ms.
    if (timer > 0 && m_timer->Exists(timer)) m_timer->KillTimer(timer);
    Ctx* c = NewCtx();
    c->id = id;
    timer = m_timer->SetTimer(kVersionCheckDelayMs, TimerDelegate(this, &CCtrl_Conf::OnVersionTimer), 1, c);
    // No timer was started, so no callback will receive the context and it is freed here.
    if (!timer) delete c;
}

void CCtrl_Conf::OnVersionTimer(AsyContext* data, TimerTick*) {
    if (!Ctx::Alive(data) || !m_proto) return;
    m_proto->QueryConferenceBySerial(Ctx::Of(data).id, ReplyFn(this, &CCtrl_Conf::CbQueryConf), NewCtx());
}

void CCtrl_Conf::CbQueryConf(AsyContext* context, void* reply) {
    if (!Ctx::Alive(context)) return;
    const ConfQueryReply& query = *static_cast<ConfQueryReply*>(reply);
    if (query.result != 0 || !query.found) return;
    auto it = m_confs.find(query.conf.Id);
    // A conference removed while the fetch was running is not added back.
    if (it == m_confs.end()) {
        KLOG_INFO(kClassTag, u"CbQueryConf:Conf Not Found, Id=%s", query.conf.Id);
        return;
    }
    if (query.conf.version >= it->second.version) {
        StoreKeepingCall(query.conf);
    } else {
        // An older reply lowers only the version number and keeps the other data. With 9 in the
        // table and 4 fetched, the entry continues from 4, so a following 5 is no gap.
        it->second.version = query.conf.version;
    }
    const ConfInfo conf = it->second;
    ConfUpdated.Emit(conf);
}
