#pragma once
// The older avatar store: per id the picture's URL (its version) and bytes. Reads and deletions run on
// the calling thread (the user-interface thread has its own connection); writes are queued and flushed
// in one transaction on the stores' thread every 2000 ms while a user is signed in. The client opens no
// file for it, so its reads answer false and its flushes report failure.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// What a queued write's completion receives.
struct AvatarSaveResult {
    int code = -1;  // 0 when the flush wrote the item
    CString id;
};

class IStorage_Avatar {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, AvatarSaveResult*)
    using Bytes = std::vector<unsigned char>;

    // Each id a flush wrote, and each Write asked to tell.
    Signal<const CString&> AvatarSaved;

    virtual bool GetVersion(const CString& id, CString& version) = 0;
    // False (and no bytes) when nothing or an empty picture is stored.
    virtual bool GetContent(const CString& id, Bytes& bytes) = 0;
    virtual bool Write(const CString& id, const CString& version, const Bytes& bytes, bool emit) = 0;
    // User-interface thread. The completion runs after the flush that takes the item, never when a logout
    // drops the queue first (the context is deleted then).
    virtual void QueueSet(const CString& id, const CString& version, Bytes bytes, ReplyFn done,
                          AsyContext* context) = 0;
    virtual void Delete(const CString& id) = 0;
    virtual bool Exists(const CString& id) = 0;
    virtual void ClearAll() = 0;

protected:
    virtual ~IStorage_Avatar() = default;
};
