#pragma once
// The earlier recent-conversation list, kept as a registered module over its store (IStorage_LastConv),
// which never opens: every request completes as on an empty, closed store. The live list is
// IConversationCtrl.
//
// Requests run their store operation on the stores' thread (3) and complete on the user-interface thread:
// callback(context, reply) when the callback is set, then Changed where the operation says so. The
// caller's context is the caller's: it is handed back, never deleted here. User-interface thread only.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Conversation/ConversationInfo.h"
#include "Module/Service/Storage_/NormalRecord.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

// What a request of the earlier list answers (valid during the callback).
struct LastConvReply {
    int code = 0;                       // the store's answer (1 for DelAllRecords, else 0 on the closed store)
    std::vector<NormalRecord> records;  // GetAllRecord: every record; GetRecord: the record when found
};

class ICtrl_LastConv {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, LastConvReply*)>;
    static constexpr int kUnpinned = 3;  // the kind of Changed after Del, beside ConversationChange's kinds

    // After SetRecord… (kUpdated with the conversations' ids, each once), DelRecord when the store deleted
    // (kRemoved), Add (kPinned) and Del (kUnpinned), each with the id.
    Signal<const ConversationChange*> Changed;

    virtual void GetAllRecord(Callback callback, AsyContext* context) = 0;
    virtual void GetRecord(const CString& id, Callback callback, AsyContext* context) = 0;
    virtual void SetRecordsByMsgs(const std::vector<ImMsg>& msgs, int flag, Callback callback, AsyContext* context) = 0;
    virtual void SetRecordByMsg(const ImMsg& msg, int flag, Callback callback, AsyContext* context) = 0;
    virtual void SetRecord(const NormalRecord& record, int flag, Callback callback, AsyContext* context) = 0;
    virtual void DelRecord(const CString& id, Callback callback, AsyContext* context) = 0;
    virtual void DelAllRecords(Callback callback, AsyContext* context) = 0;
    // Pin and unpin.
    virtual void Add(const CString& id, Callback callback, AsyContext* context) = 0;
    virtual void Del(const CString& id, Callback callback, AsyContext* context) = 0;
    // Asks the store at once.
    virtual bool IsTop(const CString& id) = 0;

protected:
    virtual ~ICtrl_LastConv() = default;
};
