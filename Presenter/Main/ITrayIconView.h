#pragma once
// The program's icon in the notification area as the tray part sees it: the icon by key ("OnlineIcon",
// "OfflineIcon", "BusyIcon", "AwayIcon", empty for an empty icon, any other key an avatar drawn from
// the request's picture), its tip, its screen rectangle, and the user's pointer on it through Event:
// 0 a left click (300 ms after the last left release, so a double click is one), 2 the pointer moved
// over it, 3 a right click. User-interface thread.
#include "Presenter/Base/IView.h"
#include "platform/win32/Win32Types.h"

struct TrayIconRequest {
    CString key;
    CString path;
    int option = 0;  // not 0: the picture drawn round
};

class ITrayIconView : public IView {
public:
    virtual ~ITrayIconView() = default;

    Signal<int> Event;

    // At most 127 characters.
    virtual void SetTip(const CString& tip) = 0;
    // Applied 200 ms later; a later request in between replaces it. 1.
    virtual int SetIcon(const TrayIconRequest& request) = 0;
    virtual void RemoveIcon() = 0;
    virtual void ShowIcon(const TrayIconRequest& request) = 0;
    // 1 with the icon's screen rectangle when the desktop tells it (or, failing that, where the pointer
    // last hovered over it); else 0 with an empty rectangle.
    virtual int GetIconRect(RECT* rect) = 0;
};
