#pragma once
// The live avatar service: the picture URL of every id that has one (people, tenements, public accounts,
// applications, promotions), the small picture of an id downloaded once per URL into the account's
// "temp/HeadLogo/" folder, the large picture on demand, and the upload of the user's own picture.
//
// User-interface thread only: every call returns at once; completions arrive later on that thread.
#include <utility>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

// One cached picture.
struct AvatarEntry {
    CString Id;
    CString Name;  // the file name: the MD5 digest of the picture's URL, 32 lower-case hex digits
    CString Path;  // the avatar folder followed by Name
};

// The answer of GetOriginalAvatar and SendAvatar: code 0 success (path: the file, or the uploaded
// picture's URL), -1 failure (path empty).
struct CodeAndPath {
    int code = -1;
    CString path;
};

class IAvatarCtrl {
public:
    using SendCallback = fastdelegate::FastDelegate<void(AsyContext*, const CodeAndPath*)>;

    // A picture of the id has become available, or the id's URL was removed.
    Signal<const CString&> AvatarChanged;

    // {id, picture URL} pairs: records them (an empty URL removes the id), with one store write and one
    // store deletion.
    virtual void SetAvatars(const std::vector<std::pair<CString, CString>>& avatars) = 0;
    // Records one URL; an empty URL removes the id (AvatarChanged follows).
    virtual void SetAvatar(const CString& id, const CString& url) = 0;
    // Uploads a local picture; `completion` runs once with {0, URL of the upload} or {-1, ""} and
    // `context`, which is deleted after it.
    virtual void SendAvatar(const CString& path, SendCallback completion, AsyContext* context) = 0;
    // True with `entry` filled when the picture file is there now; false when not (a download may have
    // started: AvatarChanged follows when it arrives).
    virtual bool GetAvatar(const CString& id, AvatarEntry& entry) = 0;
    // The large picture: `completion` gets {0, its path} or {-1, ""} once; the context is deleted after.
    virtual void GetOriginalAvatar(const CString& id, SendCallback completion, AsyContext* context) = 0;

protected:
    virtual ~IAvatarCtrl() = default;
};
