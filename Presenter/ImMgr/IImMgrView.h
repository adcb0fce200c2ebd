#pragma once
// The message manager's window as its presenter drives it: one conversation's stored history by day or
// range on the page "immgr", its search, the message menu, the export's save dialog and progress box.
// The window pages the ids it is given (99 on the first page, 100 on each later one) and asks for the
// items of the page it shows (kShowPage). Event arguments live during the emission. User-interface
// thread only.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/ListItems.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// What the window shows when the counts and the first range arrived.
struct ImMgrDayContent {
    CString name;                           // the conversation's display name
    std::vector<Poco::LocalDateTime> days;  // the days holding messages, oldest first
    Poco::LocalDateTime start, end;
    std::vector<CString> ids;  // the loaded messages, newest first
};

struct ImMgrRangeContent {
    Poco::LocalDateTime start, end;
    std::vector<CString> ids;  // newest first
    CString highlight;         // the id of a located message, else empty
};

struct ImMgrSearchResult {
    CString text;
    std::vector<ManagerItem> items;  // oldest first
};

struct ImMgrMenuRequest {
    int x = 0;
    int y = 0;
    CString msgId;
    std::vector<MenuItemInfo> entries;
};

// Event kOpenImage.
struct ImMgrImageRef {
    CString msgId;
    CString imageId;
};

// Event kRange.
struct ImMgrRange {
    Poco::LocalDateTime start, end;
};

// Event kMenuRequest: the message and the page's flags (0/1).
struct ImMgrMenuAsk {
    CString msgId;
    int copy = 0;
    int forward = 0;
};

// Event kMenuCommand.
struct ImMgrMenuCommand {
    int command = 0;
    CString msgId;
};

class IImMgrView : public IPageView {
public:
    // Event codes, with their argument.
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,          // close buttons, WM_CLOSE, Esc
        kOpenImage = 2,      // [ImMgrImageRef]
        kPlayVoice = 3,      // [CString message id]
        kOpenFile = 4,       // [CString message id]
        kRange = 5,          // [ImMgrRange]
        kSearch = 6,         // [CString text]
        kLocate = 7,         // [CString message id]
        kExport = 8,         // [CString path]
        kCancelExport = 9,   // the user closed the progress box
        kMenuRequest = 10,   // [ImMgrMenuAsk]
        kMenuCommand = 11,   // [ImMgrMenuCommand]
        kShowPage = 12,      // [std::vector<CString> ids]
        kOpenChat = 13,
    };
    // Export states of UpdateExportState.
    enum ExportState : int { kExportOpen = 0, kExportProgress = 1, kExportEnd = 2 };
    // Menu entries.
    static constexpr int kMenuCopy = 231;
    static constexpr int kMenuForward = 232;

    virtual void InitImMgr(const ImMgrDayContent& content) = 0;
    virtual void ReplaceIm(const ManagerItem& item) = 0;
    virtual void UpdateImRange(const ImMgrRangeContent& content) = 0;
    virtual void UpdateSearchContent(const ImMgrSearchResult& result) = 0;
    virtual void UpdateExportState(int state, int progress) = 0;
    virtual void ActivateWindow() = 0;
    virtual void ShowImMenu(const ImMgrMenuRequest& request) = 0;
    virtual HWND GetHwnd() = 0;
    // The items of the page shown, in page order.
    virtual void UpdateImMgrContent(const std::vector<ManagerItem>& items) = 0;
    virtual void InitSearch(const CString& text) = 0;
    // 0: sent; any other value: the forward failed.
    virtual void ShowForwardResult(int result) = 0;
    // A short notice over the page (what the export has to tell).
    virtual void ShowToast(const CString& text) = 0;

    virtual ~IImMgrView() = default;
};
