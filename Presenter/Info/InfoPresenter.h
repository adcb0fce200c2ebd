#pragma once
// The information window of a user or a contact. Until that window is part of the client, ShowInfo only
// logs what it was asked; tests put a recorder in its place. User-interface thread only.
#include <functional>

#include "base/CString.h"

class InfoPresenter {
public:
    using ShowFn = std::function<void(const CString& address, int kind)>;

    // Opens the information window of `address` (kind 0 for a user), reusing an open one.
    static void ShowInfo(const CString& address, int kind);
    // An empty function puts the window back.
    static void SetShowInfoForTesting(ShowFn show);
};
