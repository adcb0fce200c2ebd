// The call controller's history: the record each call builds from its events, the list of stored records
// (thread 2) and the store's work (thread 3).
#include <algorithm>
#include <set>

#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/Ctrl_/Ctrl_CallShared.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/Storage_/IStorage_Call.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

using namespace ctrl_call;

namespace {

// Filled on the store thread and then moved into m_records on the UI thread, so the two threads do
// not share the list itself.
struct PageContext {
    std::vector<CallRecord> list;
};

struct AddContext {
    CallRecord record;
    // What the storage call returned; zero keeps the completion from touching the list or raising
    // a signal.
    int written = 0;
};

struct DelContext {
    ~DelContext() {
        // A task dropped before its completion (shutdown) takes the caller's context with it.
        if (owned) delete context;
    }
    CString key;
    int byNumber = 0;
    // Copied while the list is being cleaned, because the work on the store thread must not read
    // m_records.
    std::vector<CString> ids;  // the Ids taken out of the list
    CallbackMap::Callback done;
    AsyContext* context = nullptr;  // the caller's, deleted after `done`
    bool owned = false;             // set once the task was accepted
};

struct RemoveContext {
    CString id;
};

}  // namespace

void Ctrl_Call::LoadRecordsTask(std::intptr_t, int*) {
    // The completion may run after the controller is gone, so it holds a weak reference and
    // reaches the members only once lock() succeeds.
    std::weak_ptr<Ctrl_Call*> life = m_life;
    IStorage_Call* storage = m_storage;
    auto loaded = [life](PageContext& c) {
        auto self = life.lock();
        if (!self) return;
        Ctrl_Call& me = **self;
        me.m_records = std::move(c.list);
        me.RecordsLoaded.Emit();
        if (me.m_loginTaskPending) {
            // Cleared before EndTask, so a later run of this completion does not end the same
            // login task again.
            me.m_loginTaskPending = 0;
            if (me.m_session) me.m_session->EndTask(me.m_loginTaskId);
        }
        me.RequestSipInfo();
    };
    auto context = std::make_unique<PageContext>();
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [storage](PageContext& c) {
            if (storage) storage->GetCallRecordPage(c.list, 0, -1);
        },
        LogicalThread::UI, loaded);
    // A result of 0 means the task was not accepted. The completion then runs here with an empty
    // list, so the login task still ends and the SIP info is still requested.
    if (!task) {
        PageContext none;
        loaded(none);
    }
}

// Keeps one record in progress per line in m_lineRecords. An outgoing or incoming event opens it,
// a connect updates it, and a failure or disconnect hands it to SaveCallRecord.
void Ctrl_Call::UpdateCallRecord(const CallInfo& info) {
    const std::int64_t now = VizHelper::GetServerCTime();
    switch (info.event) {
    case kCallOutgoing:
    case kCallIncoming: {
        CallRecord r;
        r.Id = Utility::NewGuidString();
        r.Number = info.number;
        r.StartTime = now;
        // The record starts as unanswered or missed and is changed only by a later event, so a
        // call that just stops already has the right type.
        r.Type = info.event == kCallOutgoing ? kRecordOutgoingUnanswered : kRecordIncomingMissed;
        m_lineRecords[info.line] = r;
        return;
    }
    case kCallConnected: {
        CallRecord& r = m_lineRecords[info.line];
        r.ConnectTime = now;
        // Holds the waiting time for now; SaveCallRecord replaces it with the talking time. With a
        // start at 1000, a connect at 1005 and an end at 1065, it is 5 here and 60 at the end.
        r.TimeLen = static_cast<int>(now - r.StartTime);
        if (r.Type == kRecordOutgoingUnanswered) r.Type = kRecordOutgoingConnected;
        if (r.Type == kRecordIncomingMissed) r.Type = kRecordIncomingConnected;
        return;
    }
    case kCallFailed: {
        CallRecord& r = m_lineRecords[info.line];
        // Must come before SaveCallRecord: a record still marked as missed would be given its
        // ringing time as length, while a failed one keeps the TimeLen it has.
        if (r.Type == kRecordIncomingMissed) r.Type = kRecordIncomingFailed;
        SaveCallRecord(info);
        return;
    }
    case kCallDisconnected:
        SaveCallRecord(info);
        return;
    default:
        return;
    }
}

void Ctrl_Call::SaveCallRecord(const CallInfo& info) {
    auto it = m_lineRecords.find(info.line);
    // A second end event for the line finds nothing and stops here, so a disconnect after a
    // failure does not report the call twice.
    if (it == m_lineRecords.end()) return;
    CallRecord r = it->second;
    // Taken out before the signal, so a handler of RecordFinished that calls FindLineRecord no
    // longer sees the ended call.
    m_lineRecords.erase(it);
    const std::int64_t now = VizHelper::GetServerCTime();
    if (r.Type == kRecordIncomingConnected || r.Type == kRecordOutgoingConnected) {
        r.TimeLen = static_cast<int>(now - r.ConnectTime);
    } else if (r.Type == kRecordIncomingMissed) {
        r.TimeLen = static_cast<int>(now - r.StartTime);
    }
    // Comes after the length is worked out, since that depends on the type the events gave. A
    // missed call that turns into a 602 rejection keeps its ringing time.
    if (info.reasonFlag == 1) r.Type = kRecordRejected602;
    KLOG_INFO(kCallTag, u"UpdateCallRecord=>id:%s, number:%s", r.Id, r.Number);
    RecordFinished.Emit(r);
}

// Finds only a call that has not ended yet; on 0, `out` is left as it was.
int Ctrl_Call::FindLineRecord(int line, CallRecord& out) {
    auto it = m_lineRecords.find(line);
    if (it == m_lineRecords.end()) return 0;
    out = it->second;
    return 1;
}

// The key must be exactly one character and is compared with the first one of UserId; an empty or
// longer key gives an empty result.
std::vector<CallRecord> Ctrl_Call::GetCallRecordsByUserInitial(const CString& key) {
    std::vector<CallRecord> out;
    if (key.GetLength() != 1) return out;
    for (const CallRecord& r : m_records)
        if (!r.UserId.IsEmpty() && r.UserId[0] == key[0]) out.push_back(r);
    return out;
}

std::vector<CallRecord> Ctrl_Call::GetCallRecordsByNumberInitial(const CString& key) {
    std::vector<CallRecord> out;
    if (key.GetLength() != 1) return out;
    // Key "1" finds number 1001 but not 2001, and key "10" finds nothing because of the length
    // test above.
    for (const CallRecord& r : m_records)
        if (!r.Number.IsEmpty() && r.Number[0] == key[0]) out.push_back(r);
    return out;
}

void Ctrl_Call::AddCallRecord(const CallRecord& record) {
    std::weak_ptr<Ctrl_Call*> life = m_life;
    IStorage_Call* storage = m_storage;
    auto context = std::make_unique<AddContext>();
    context->record = record;
    // The record joins the list once the store has it: what the list shows is in Call.db.
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [storage](AddContext& c) { c.written = storage ? storage->AddCallRecord(c.record) : 0; }, LogicalThread::UI,
        [life](AddContext& c) {
            auto self = life.lock();
            if (!self || !c.written) return;
            Ctrl_Call& me = **self;
            me.m_records.push_back(c.record);
            // A conference's record is stored and listed like the others, but neither signal is
            // raised for it.
            if (c.record.Number.Find(kConferenceMark) >= 0) return;
            me.RecordAdded.Emit(c.record);
            me.RecordsChanged.Emit();
        });
}

void Ctrl_Call::DelCallRecord(const CString& key, int byNumber, ReplyFn done, AsyContext* context) {
    auto c = std::make_unique<DelContext>();
    c->key = key;
    c->byNumber = byNumber;
    c->done = done;
    c->context = context;
    auto gone = std::remove_if(m_records.begin(), m_records.end(), [&](const CallRecord& r) {
        const bool match = (byNumber ? r.Number : r.UserId) == key;
        // The Id is copied inside the predicate, because the elements remove_if leaves behind its
        // new end have unspecified values.
        if (match) c->ids.push_back(r.Id);
        return match;
    });
    m_records.erase(gone, m_records.end());

    std::weak_ptr<Ctrl_Call*> life = m_life;
    IStorage_Call* storage = m_storage;
    auto finish = [life](DelContext& d) {
        CompleteRequest(d.done, d.context, static_cast<void*>(nullptr));
        // CompleteRequest has dealt with the context, so the pointer is cleared to keep
        // ~DelContext from deleting it again.
        d.context = nullptr;
        if (auto self = life.lock()) (**self).RecordsChanged.Emit();
    };
    // The rows the list lost go from the store too, with those the store keeps of the key.
    auto work = [storage](DelContext& d) {
        if (!storage) return;
        std::vector<CallRecord> rows;
        if (d.byNumber) {
            storage->GetCallRecordsByNumber(d.key, rows);
        } else {
            storage->GetCallRecords(d.key, rows);
        }
        // The set merges both sources: with a and b from the list and b and c from the store, each
        // of a, b and c is deleted once.
        std::set<CString> ids(d.ids.begin(), d.ids.end());
        for (const CallRecord& r : rows) ids.insert(r.Id);
        for (const CString& id : ids) storage->DelCallRecord(id);
    };
    // Kept because `c` is moved away in the call. Until `owned` is set, ~DelContext leaves the
    // caller's context alone, so a refused task can still be answered below.
    DelContext* accepted = c.get();
    if (DispatchTask(m_dispatcher, LogicalThread::Store, std::move(c), work, LogicalThread::UI, finish)) {
        accepted->owned = true;  // its completion runs on this thread, after this
    } else {
        CompleteRequest(done, context, static_cast<void*>(nullptr));
        RecordsChanged.Emit();
    }
}

void Ctrl_Call::RemoveCallRecords(const CString& id) {
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(), [&](const CallRecord& r) { return r.Id == id; }),
                    m_records.end());
    std::weak_ptr<Ctrl_Call*> life = m_life;
    IStorage_Call* storage = m_storage;
    auto context = std::make_unique<RemoveContext>();
    context->id = id;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(context),
        [storage](RemoveContext& c) {
            // An empty Id is not passed to the store, though the completion still raises
            // RecordsChanged.
            if (storage && !c.id.IsEmpty()) storage->DelCallRecord(c.id);
        },
        LogicalThread::UI,
        [life](RemoveContext&) {
            if (auto self = life.lock()) (**self).RecordsChanged.Emit();
        });
}
