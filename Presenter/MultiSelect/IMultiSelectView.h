#pragma once
// The multi-selection window as its presenter drives it: a conversation's messages on the page
// "multiSelect" (multiselect.html) with check boxes, page after page, and the forward, delete, save and
// extension requests of the ticked ones; its questions (before forwarding, saving) answered as events.
// Event arguments live during the emission. User-interface thread only.
#include <vector>

#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/MessageFragments.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// Event kSave: the chosen folder (ending with a separator) and the ticked ids.
struct MultiSelectSaveRequest {
    CString folder;
    std::vector<CString> ids;
};

// The extension menu at the cursor.
struct MultiSelectMenuRequest {
    int x = 0;
    int y = 0;
    CString text;
    std::vector<MenuItemInfo> entries;
};

// Event kMenuCommand.
struct MultiSelectMenuCommand {
    int command = 0;
    CString text;
};

class IMultiSelectView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kMoreMessages = 1,
        kForward = 2,        // [std::vector<CString> ids]
        kDelete = 3,         // [std::vector<CString> ids], confirmed when more than one
        kSave = 4,           // [MultiSelectSaveRequest]
        kMore = 5,           // [std::vector<CString> ids]
        kClose = 6,          // close button, WM_CLOSE, Esc
        kMenuCommand = 7,    // [MultiSelectMenuCommand]
        kForwardAnswer = 8,  // [int 1 yes, 0 no]
        kForwardOneByOneAnswer = 9,
        kSaveAnswer = 10,
    };
    // Toasts of ShowToastTips.
    enum Toast : int {
        kToastText = 0,  // the text given
        kSaveSuccess = 1,
        kSaveFail = 2,
        kNetworkUnavailable = 3,
        kDeleteSuccess = 4,
        kForwardSuccess = 5,
        kForwardFail = 6,
        kDeleteFail = 7,
    };

    virtual void Activate() = 0;
    virtual HWND GetHwnd() = 0;
    virtual void InitFunction(bool forward, bool save) = 0;
    // The first page; `msgId` the message to tick.
    virtual void InitMultiSelectInfo(const MultiSelectList& list, const CString& msgId) = 0;
    // A later page; `msgId` the id of its last message.
    virtual void AddMultiSelectInfo(const MultiSelectList& list, const CString& msgId) = 0;
    virtual void ShowToastTips(int code, const CString& text) = 0;
    virtual void ShowLoading(bool show) = 0;
    virtual void ShowSaving(bool show) = 0;
    // How far the save's copies have come, 0 to 100, while the saving state shows.
    virtual void ShowSaveProgress(int percent) = 0;
    virtual void ShowMoreMenu(const MultiSelectMenuRequest& request) = 0;
    virtual void ConfirmForward() = 0;
    virtual void ConfirmForwardOneByOne(const CString& target, int count) = 0;
    virtual void ConfirmSave() = 0;

    virtual ~IMultiSelectView() = default;
};
