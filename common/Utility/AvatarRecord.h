#pragma once
// The picture members of list items and cards, shared by the avatar helpers that fill them and the
// page builders that show them.
#include "base/CString.h"

struct AvatarFields {
    CString path;  // the picture file
    CString key;   // the stored picture's key, the drawn picture's file name or the default image's
    int kind = 0;  // 0: a square picture
    bool operator==(const AvatarFields&) const = default;
};

// The picture record presenters embed in their items: two words the avatar helpers leave alone, then
// the fields they fill.
struct TwoStringRecord {
    int word1 = 0;
    int word2 = 0;
    AvatarFields avatar;
    bool operator==(const TwoStringRecord&) const = default;
};
