#pragma once
// One entry of a context menu, as presenters hand menus to their views.
#include "base/CString.h"

// One menu entry.
struct MenuItemInfo {
    MenuItemInfo() = default;
    explicit MenuItemInfo(int command) : id(command) {}

    int id = 0;
    int flags = 0;
    int checkState = 0;
    int style = 0;  // kStylePartnerCall marks the partner call-out entry
    int enabled = 1;
    int param1 = 0;
    int param2 = 0;
    CString text;  // empty: the view's own label for the id
    CString icon;
};
