#pragma once
// The unread-message popup above the tray icon as its presenter sees it: rows of conversations with
// waiting messages, placed next to the icon, shown while rows exist. ReadySignal ends the window's
// initialisation, SecondSignal follows CloseView; Event carries (0 row clicked with its session id,
// 1 "Open all", 2 "Ignore all"). User-interface thread.
#include <vector>

#include "Presenter/Base/IView.h"
#include "common/Utility/AvatarRecord.h"
#include "platform/win32/Win32Types.h"

struct ImNotifyItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
    bool certified = false;  // chat rooms only
    int unread = 0;
};

class IImNotifyView : public IView {
public:
    virtual ~IImNotifyView() = default;

    Signal<int, const CString&> Event;

    // Shows (placed next to the icon; in hover mode hidden again once the pointer left icon and popup)
    // when rows exist, else hides.
    virtual void ShowPopup(int show) = 0;
    // 1 keeps the popup shown while rows exist, 0 hover mode.
    virtual void SetKeepShown(int mode) = 0;
    // The icon's screen rectangle; a shown popup moves along.
    virtual void UpdateIconRect(const RECT& rect) = 0;
    // The title and the two links in the current language.
    virtual void UpdateImNotifyInfo() = 0;
    virtual void AddMessageItems(const std::vector<ImNotifyItem>& items) = 0;
    virtual void DeleteMessageItems(const std::vector<ImNotifyItem>& items) = 0;  // by id
    virtual void UpdateMessageItems(const std::vector<ImNotifyItem>& items) = 0;  // by id
};
