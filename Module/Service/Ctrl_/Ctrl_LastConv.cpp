/*
 * Carries out conversation record operations on the storage thread and brings their results back
 * to the UI thread. Each operation except IsTop hands Post a small piece of work, which fills a
 * Request on the storage thread; the UI step then calls the caller's callback and, if the work
 * asked for it, emits Changed. Load has to come first, since Post drops requests while there is no
 * store. IsTop skips this path and asks the store directly.
 */
#include "Module/Service/Ctrl_/Ctrl_LastConv.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_LastConv.h"

// Travels with the task: the storage step fills the reply and the change, the UI step reads them.
struct CCtrl_LastConv::Request {
    Callback callback;
    AsyContext* context = nullptr;  // the caller's, handed back
    LastConvReply reply;
    bool announce = false;
    ConversationChange change;
};

namespace {

// The change of kind `kind` for one id.
void Announce(ConversationChange& change, bool& announce, int kind, const CString& id) {
    change.Kind = kind;
    // Replaces the whole list, so this suits changes to a single conversation; SetRecordsByMsgs
    // builds its own list.
    change.Ids = {id};
    announce = true;
}

}  // namespace

void CCtrl_LastConv::Load() {
    m_store = GetModule<IStorage_LastConv>();
    m_dispatcher = GetModule<ITrdDispatch>();
}

template <class Work>
void CCtrl_LastConv::Post(Callback callback, AsyContext* context, Work&& work) {
    // A local copy lets the storage step work without touching the controller. The UI step does
    // capture `this`, so the controller must still exist when it runs.
    IStorage_LastConv* store = m_store;
    // The callback is not called in this case.
    if (!store) return;
    auto request = std::make_unique<Request>();
    request->callback = callback;
    request->context = context;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(request),
        [store, work = std::forward<Work>(work)](Request& r) mutable { work(*store, r); }, LogicalThread::UI,
        [this](Request& r) {
            // The caller hears before the listeners of Changed. The reply is passed by pointer
            // into the request, so a callback must copy what it wants to keep.
            if (!r.callback.empty()) r.callback(r.context, &r.reply);
            if (r.announce) Changed.Emit(&r.change);
        });
}

void CCtrl_LastConv::GetAllRecord(Callback callback, AsyContext* context) {
    Post(callback, context, [](IStorage_LastConv& store, Request& r) { store.GetAllRecord(r.reply.records); });
}

void CCtrl_LastConv::GetRecord(const CString& id, Callback callback, AsyContext* context) {
    // The id is captured by value because the work runs later, when the caller's reference may be
    // gone.
    Post(callback, context, [id](IStorage_LastConv& store, Request& r) {
        NormalRecord record;
        r.reply.code = store.GetRecord(id, record);
        // A zero code leaves the records empty.
        if (r.reply.code) r.reply.records.push_back(record);
    });
}

void CCtrl_LastConv::SetRecordsByMsgs(const std::vector<ImMsg>& msgs, int flag, Callback callback,
                                      AsyContext* context) {
    Post(callback, context, [msgs, flag](IStorage_LastConv& store, Request& r) {
        store.SetRecordsByMsgs(msgs, flag);
        r.change.Kind = ConversationChange::kUpdated;
        for (const ImMsg& msg : msgs) {
            // Names each conversation once, in order of first appearance: messages from A, B, A
            // give A, B. An empty `msgs` still announces, with no ids.
            if (std::find(r.change.Ids.begin(), r.change.Ids.end(), msg.SessionId) == r.change.Ids.end())
                r.change.Ids.push_back(msg.SessionId);
        }
        r.announce = true;
    });
}

void CCtrl_LastConv::SetRecordByMsg(const ImMsg& msg, int flag, Callback callback, AsyContext* context) {
    Post(callback, context, [msg, flag](IStorage_LastConv& store, Request& r) {
        store.SetRecordByMsg(msg, flag);
        Announce(r.change, r.announce, ConversationChange::kUpdated, msg.SessionId);
    });
}

void CCtrl_LastConv::SetRecord(const NormalRecord& record, int flag, Callback callback, AsyContext* context) {
    Post(callback, context, [record, flag](IStorage_LastConv& store, Request& r) {
        store.SetRecord(record, flag);
        Announce(r.change, r.announce, ConversationChange::kUpdated, record.Id);
    });
}

void CCtrl_LastConv::DelRecord(const CString& id, Callback callback, AsyContext* context) {
    Post(callback, context, [id](IStorage_LastConv& store, Request& r) {
        r.reply.code = store.DelRecord(id);
        // Announced only when the code is nonzero, whereas Add and Del announce whatever code they
        // get.
        if (r.reply.code) Announce(r.change, r.announce, ConversationChange::kRemoved, id);
    });
}

void CCtrl_LastConv::DelAllRecords(Callback callback, AsyContext* context) {
    // Sets no change, so only the callback hears of this.
    Post(callback, context, [](IStorage_LastConv& store, Request& r) { r.reply.code = store.DelAllRecords(); });
}

void CCtrl_LastConv::Add(const CString& id, Callback callback, AsyContext* context) {
    Post(callback, context, [id](IStorage_LastConv& store, Request& r) {
        r.reply.code = store.Add(id);
        Announce(r.change, r.announce, ConversationChange::kPinned, id);
    });
}

void CCtrl_LastConv::Del(const CString& id, Callback callback, AsyContext* context) {
    Post(callback, context, [id](IStorage_LastConv& store, Request& r) {
        r.reply.code = store.Del(id);
        Announce(r.change, r.announce, kUnpinned, id);
    });
}

// Answers on the calling thread without queueing, so a pin still waiting in Post may not show yet.
// False before Load.
bool CCtrl_LastConv::IsTop(const CString& id) { return m_store && m_store->IsTop(id); }
