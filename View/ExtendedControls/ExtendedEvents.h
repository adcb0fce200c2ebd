#pragma once
// Events of the program's own controls.
#include "platform/soui/Events.h"

namespace SOUI {

class STabViewPage;

enum : int {
    EVT_STD_WINDOWS = 10000300,
    EVT_TABVIEW_NEW = 10000400,
    EVT_TABVIEW_CLOSE = 10000401,
    EVT_TABVIEW_SELCHANGED = 10000402,
};

// A mouse message that reached a window or check box of the program ("on_mouse_event"): the message
// and its parameters (flags, then the point in host coordinates packed as x in the low word).
class EventStdWindows : public TplEventArgs<EVT_STD_WINDOWS> {
public:
    using TplEventArgs::TplEventArgs;
    UINT uMsg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A page was inserted ("on_tabview_new").
class EventTabViewNew : public TplEventArgs<EVT_TABVIEW_NEW> {
public:
    using TplEventArgs::TplEventArgs;
    STabViewPage* pNewTab = nullptr;
    int iNewTab = -1;
};

// The close button of a page was clicked ("on_tabview_close"); the handler decides.
class EventTabViewClose : public TplEventArgs<EVT_TABVIEW_CLOSE> {
public:
    using TplEventArgs::TplEventArgs;
    STabViewPage* pCloseTab = nullptr;
    int iCloseTab = -1;
};

// The selected page changed ("on_tabview_sel_changed"); -1 for none.
class EventTabviewSelChanged : public TplEventArgs<EVT_TABVIEW_SELCHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    int iOldSel = -1;
    int iNewSel = -1;
};

// The packed point of a mouse message's lParam.
inline LPARAM PackPoint(POINT pt) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(pt.y & 0xFFFF) << 16) | static_cast<std::uint32_t>(pt.x & 0xFFFF));
}

}  // namespace SOUI
