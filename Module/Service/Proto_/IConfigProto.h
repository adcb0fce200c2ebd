#pragma once
// The client's requests to the server's configuration services. Every operation takes its request, a
// completion and a caller context (or null); the completion runs exactly once with that context and a
// pointer to the reply record (valid only during the call), and the context is deleted right after.
// Callers are on the user-interface thread, where the completions run too.
#include "Module/Service/Proto_/ConfigRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"

class IConfigProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // Resolves a corporate code through the lookup service (reply: CorpDomainInfo). Blocks the calling
    // thread for the HTTPS exchange; the completion runs before the call returns.
    virtual void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IConfigProto() = default;
};
