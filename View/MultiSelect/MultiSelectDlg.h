#pragma once
// The multi-selection window: the page "multiSelect" (multiselect.html, multiselect_tw.html,
// multiselect_en.html) in the web view "WebHistoryMsg" on the layout "MultiSelectWindowLayout". The
// presenter's lists reach the page as the escaped fragments of HtmlListBuilder, every other text as a
// JsString literal; the page's forward, delete, save and extension requests become its events. Deleting
// more than one message asks first, saving asks for the folder; both open from a 1 ms timer after the
// page's event, as do the presenter's questions and the extension menu. User-interface thread only; the
// object goes a moment after its window.
#include <vector>

#include "Presenter/MultiSelect/IMultiSelectView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CMultiSelectDlg : public PageWindow<IMultiSelectView> {
public:
    static const PageSpec kSpec;
    enum Timer : UINT_PTR {
        kSaveTimer = 1557,
        kDeleteTimer = 1561,
        kMenuTimer = 1562,
        kQuestionTimer = 1563,
    };

    CMultiSelectDlg();
    ~CMultiSelectDlg() override;

    // The ids the page joined with "*", empty parts dropped.
    static std::vector<CString> SplitIds(const CString& joined);
    // The text of a toast code; empty for codes it does not know.
    static CString ToastText(int code);
    void OnMenuCommand(int command);

    // IMultiSelectView
    void Activate() override;
    HWND GetHwnd() override { return m_hWnd; }
    void InitFunction(bool forward, bool save) override;
    void InitMultiSelectInfo(const MultiSelectList& list, const CString& msgId) override;
    void AddMultiSelectInfo(const MultiSelectList& list, const CString& msgId) override;
    void ShowToastTips(int code, const CString& text) override;
    void ShowLoading(bool show) override;
    void ShowSaving(bool show) override;
    void ShowSaveProgress(int percent) override;
    void ShowMoreMenu(const MultiSelectMenuRequest& request) override;
    void ConfirmForward() override;
    void ConfirmForwardOneByOne(const CString& target, int count) override;
    void ConfirmSave() override;

protected:
    void OnCloseRequest() override { RaiseEvent(kClose, nullptr); }
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    // Asks `text` with the buttons and raises `code` with 1 when `yes` was pressed, else 0.
    void Ask(const CString& text, const char16_t* buttons, const char16_t* yes, int code);
    SStringW Tr(const char16_t* key) const;

    CString m_deleteRequest;
    CString m_saveRequest;
    MultiSelectMenuRequest m_menu;
};

}  // namespace SOUI
