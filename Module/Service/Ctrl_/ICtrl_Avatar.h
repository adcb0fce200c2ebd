#pragma once
// The older, version-based avatar controller: a picture per id kept in the older avatar store with its
// URL as version, written to the avatar folder under the MD5 digest of its bytes. User-interface thread
// only; signals are emitted there.
#include "Module/Avatar/IAvatarCtrl.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

struct AvatarFileRecord {
    CString Path;  // the avatar folder + Name
    CString Name;  // 32 lower-case hex digits: the MD5 of the picture's bytes
};

class ICtrl_Avatar {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, CodeAndPath*)

    Signal<const CString&> AvatarDownloaded;  // a downloaded picture was cached: its id
    Signal<const CString&> AvatarLoaded;      // a stored picture was cached: its id

    // Brings the stored picture of the id up to the URL (an empty URL deletes it); returns at once.
    virtual void UpdateAvatar(const CString& id, const CString& url) = 0;
    // True with the record when the picture is cached; else false after starting a store read, which
    // ends in AvatarLoaded or in an update from the hint, the chat room or the vCard.
    virtual bool GetAvatar(const CString& id, AvatarFileRecord& record, const CString& urlHint) = 0;
    // False when the id's vCard has no picture; true with the path filled when the large picture is
    // there, else after starting its download (the completion gets a CodeAndPath).
    virtual bool DownloadBigAvatar(const CString& id, CString& path, ReplyFn done, AsyContext* context) = 0;
    // Uploads the file as the user's own picture and sets the vCard's "avatar" to its URL.
    virtual void UploadAvatar(const CString& path) = 0;

protected:
    virtual ~ICtrl_Avatar() = default;
};
