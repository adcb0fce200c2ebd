#pragma once
// The version service's request and push. User-interface thread only.
#include "Module/Service/UpdateRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IProto_Update {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, VersionQueryResult*)

    // The server pushed "clientVersionUpdate" for this platform, from its version service.
    Signal<const VersionAnnouncement*> Announced;

    // "queryVersion" of this platform and local version; the completion runs once with the reply.
    virtual void QueryVersion(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_Update() = default;
};
