#pragma once
// The emoticon picker: a borderless top-most window whose whole client is the page "emoticon.html" (one
// page for every language) in the web view "WebHistoryMsg". It fills the page with the tabs the emoticon
// presenter builds, reports clicks back, offers a menu to delete a collected emoticon (with a
// confirmation, during which it stays open), and ends the picking with nothing chosen when it loses the
// focus. It implements IEmoticonView; made once at start-up and kept hidden between showings.
// User-interface thread; the object deletes itself when its window is gone.
#include <vector>

#include "Presenter/Emoticon/IEmoticonView.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SCefWebView;

class EmoticonDlg : public SHostWnd, public IEmoticonView {
public:
    static constexpr int kMenuDelete = 233;
    static constexpr int kFocusTimer = 1530;
    static constexpr int kDeleteTimer = 1547;
    static constexpr int kEdgeGap = 5;
    static constexpr DWORD kPickerStyle = 0x80000000;  // popup
    static constexpr DWORD kPickerExStyle = 0x88;      // top-most tool window

    EmoticonDlg();
    ~EmoticonDlg() override;
    // The picker made last while it lives (tests).
    static EmoticonDlg* LastForTesting();

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString) override {}

    // IEmoticonView
    void InitEmoticonInfo(const std::vector<EmoticonTabItem>& tabs) override;
    void UpdateEmoticonTab(const EmoticonTabItem& tab) override;
    void ShowEmoticons(int x, int y) override;
    void HideEmoticons() override;

    // Where the picker goes for an anchor (x, y): centred on x, its bottom at y, its left edge at least
    // kEdgeGap inside the work area.
    static POINT Placement(int x, int y, SIZE size, const RECT& workArea);
    // Whether a picker window holds the keyboard focus, its focus events having said `focusEventsSay` last.
    static bool HoldsFocus(const SHostWnd& window, bool focusEventsSay);
    // A page event: its name and its arguments.
    void OnPageEvent(const SStringW& name, const std::vector<SStringW>& args);
    SCefWebView* WebView() const { return m_webView; }
    bool ConfirmOpen() const { return m_confirmOpen; }

    void OnNativeFocus(bool focused) override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void ShowDeleteMenu();
    void ConfirmDelete();
    void RunScript(const CString& script);

    SCefWebView* m_webView = nullptr;
    CString m_menuTabId, m_menuImgId;
    bool m_confirmOpen = false;
    bool m_focused = false;
    int m_scale = 100;
};

}  // namespace SOUI
