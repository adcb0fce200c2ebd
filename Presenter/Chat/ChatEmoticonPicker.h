#pragma once
// The emoticon picker as the chat opens it: shown at a screen point, it answers once with what the user
// chose (or nothing). The emoticon presenter puts itself in place when it starts; without one the chat's
// emoticon button opens nothing. User-interface thread only.
#include <functional>

#include "base/CString.h"

struct ChosenEmoticon {
    // -1 nothing chosen; 0 and 1 a built-in smiley; 2 an emoticon of a package; 3 a collected picture
    // the server holds.
    int kind = -1;
    CString id;         // smiley, emoticon
    CString text;       // smiley: its text; emoticon: its name
    CString path;       // the local picture
    CString packageId;  // emoticon
    CString fileId, digest, name, url;  // collected picture
};

class IChatEmoticonPicker {
public:
    using DoneFn = std::function<void(const ChosenEmoticon&)>;
    virtual ~IChatEmoticonPicker() = default;
    // Rebuilds or synchronises its tabs when due, then shows the picker at (x, y); `done` replaces the
    // previous opener's.
    virtual void Show(int x, int y, DoneFn done) = 0;
};

namespace ChatEmoticonPicker {
// The picker in place, or null. Not owned.
IChatEmoticonPicker* Get();
void Set(IChatEmoticonPicker* picker);
}  // namespace ChatEmoticonPicker
