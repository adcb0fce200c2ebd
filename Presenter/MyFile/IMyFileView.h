#pragma once
// The my-files window as its presenter drives it: the page "myfile" with the received and sent lists of
// the chosen period, their page bars, the search results, the file menu, the tips and the save dialogs.
// The page's and the window's requests come as the event codes below on EventSignal (arguments live
// during the emission). User-interface thread only.
#include <vector>

#include "Presenter/Base/FileDialogs.h"
#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/MyFileItem.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// Events 2-5: a period (0 seven days, 1 month, 2 three months, 3 year, 4 all) or a page number, and the
// list it is for (1 received, 0 sent).
struct MyFilePageChoice {
    int value = 0;
    int received = 0;
};

// The file menu: where the cursor was, the message it is for, its entries' command ids in order.
struct MyFileMenu {
    POINT cursor{};
    CString msgId;
    std::vector<int> entries;
};

// Event 10: the chosen entry of the file menu and the message the menu was for.
struct MyFileMenuChoice {
    int command = 0;
    CString msgId;
};

class IMyFileView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,         // close button, WM_CLOSE, Esc
        kPeriod = 2,        // [MyFilePageChoice]
        kTurnToPage = 3,    // [MyFilePageChoice]
        kPreviousPage = 4,  // [MyFilePageChoice] (value unused)
        kNextPage = 5,      // [MyFilePageChoice] (value unused)
        kItemsShown = 6,    // [std::vector<CString>] message ids, received first
        kSearch = 7,        // [CString] (also empty)
        kDoubleClick = 8,   // [CString] message id
        kMenuWanted = 9,    // [CString] message id
        kMenuCommand = 10,  // [MyFileMenuChoice]
        kDialogResult = 11, // [FileDialogResult]
    };
    // Entries of the file menu.
    enum Command : int { kSave = 221, kSaveAs = 222, kCancel = 224, kOpen = 225, kOpenFolder = 226, kForward = 227 };
    // ShowFileTips codes.
    enum Tip : int { kNoRelatedProgram = 12, kFileNotExist = 13, kOpenFolderFail = 14, kOpenFileFail = 15, kFileNotFound = 20 };
    // ShowSendFileTips values.
    enum SendTip : int { kSendFileDisabled = 0, kForwardSuccess = 1, kForwardFailed = 2 };

    virtual ~IMyFileView() = default;

    // The lists at their pages, and both page bars (count, current page).
    virtual void InitMyFileInfo(const std::vector<MyFileItem>& received, const std::vector<MyFileItem>& sent,
                                int receivedPages, int receivedPage, int sentPages, int sentPage) = 0;
    virtual void UpdateMyFileItem(const MyFileItem& item) = 0;
    virtual void InitMyFileSearch(const std::vector<MyFileItem>& found) = 0;
    virtual void ShowFileTips(int code) = 0;
    // The file menu at the request's cursor for its target (a message id); nothing without entries.
    virtual void ShowFileMenu(const MyFileMenu& menu) = 0;
    // The answer comes as event 11.
    virtual void ShowFileDialog(const FileDialogRequest& request) = 0;
    virtual HWND GetHwnd() = 0;
    virtual void ShowSendFileTips(int value) = 0;
    // Restored when minimised, shown and brought to the front.
    virtual void Activate() = 0;
};
