#pragma once
// The call service "cti" for one-to-one calls: the four requests (privacy configuration, server-side
// call recording started and stopped, a call placed by the server) and the push of a changed SIP account.
// User-interface thread only; every completion runs once, there, with the reply record, and its context
// is deleted after it.
#include "Module/Service/CallRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IProto_Call {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // "updatePrivacySipConfig" from the call service of the account's domain.
    Signal<const SipAccountInfo&> SipAccountPushed;

    // Reply: PrivacyConfig.
    virtual void GetPrivacyConfig(ReplyFn completion, AsyContext* context) = 0;
    // Reply: CtiResult. One send each.
    virtual void StartCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                                 AsyContext* context) = 0;
    virtual void StopCallRecord(const CString& callId, const CString& serialNumber, ReplyFn completion,
                                AsyContext* context) = 0;
    // Reply: ServerCallResult.
    virtual void MakeServerCall(const CString& number, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_Call() = default;
};
