#pragma once
// The people's and icons' pictures by id (a JID, a tenement id, a panel or tab id) as the rest of the
// program feeds and asks for them. What the organisation directory uses of it: the picture URLs it
// learns, and the upload of the user's own picture. User-interface thread only.
#include <utility>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// What SendAvatar's completion receives: code 0 and the uploaded picture's URL, or -1 and no path.
struct CodeAndPath {
    int code = -1;
    CString path;
};

class IAvatarCtrl {
public:
    using SendCallback = fastdelegate::FastDelegate<void(AsyContext*, const CodeAndPath*)>;

    // {id, picture URL} pairs: records them (an empty URL removes the id).
    virtual void SetAvatars(const std::vector<std::pair<CString, CString>>& avatars) = 0;
    virtual void SetAvatar(const CString& id, const CString& url) = 0;
    // Uploads a local picture; `completion` runs once with `context`, which is deleted after it.
    virtual void SendAvatar(const CString& path, SendCallback completion, AsyContext* context) = 0;

protected:
    virtual ~IAvatarCtrl() = default;
};
