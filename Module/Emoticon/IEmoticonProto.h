#pragma once
// The emoticon service's requests ("xqutils", namespace "xq:viz:emoticon") and its two pushes.
//
// User-interface thread only. Every request answers exactly once on that thread, also on time-out and
// lost connection: completion(context, reply*) with the reply record named beside it (valid during the
// call), then the context is deleted.
#include "Module/Emoticon/EmoticonRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IEmoticonProto {
public:
    using ReplyFn = CallbackMap::Callback;

    // "packageState": the server's package list changed to this version.
    Signal<const CString*> PackageStateSignal;
    // "doCollect": collected emoticons were added or removed elsewhere.
    Signal<const EmoticonCollectEvent*> CollectSignal;

    // Reply: EmoticonPackagesReply.
    virtual void GetPackages(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    // Reply: EmoticonPackageReply.
    virtual void GetPackage(const CString& packageId, const CString& localVersion, ReplyFn completion,
                            AsyContext* context) = 0;
    // Reply: EmoticonCollectionsReply.
    virtual void GetCollections(const CString& localVersion, ReplyFn completion, AsyContext* context) = 0;
    // Reply: EmoticonCollectResult.
    virtual void Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IEmoticonProto() = default;
};
