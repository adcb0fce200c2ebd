#pragma once
// The window chooser of screen sharing: the page "taskbarlist.html" lists the whole screen and every
// top-level window of the desktop worth sharing (not a tool window, not owned, of a process that runs,
// titled), each with a thumbnail and its icon. A choice posts kMsgChooserAnswer {1, window} to the owner
// (GetDesktopWindow() for the whole screen), after restoring a minimised window; closing it posts {0, null}.
// The chooser stays until its owner deletes it; the owner calls Activate instead of making a second one.
// UI thread only.
#include <vector>

#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SCefWebView;

// One choice of the list.
struct TaskbarWindowItem {
    HWND window = nullptr;  // GetDesktopWindow(): the whole screen
    CString title;
    CString thumbnailPath;  // empty when no picture could be made
    CString iconPath;       // empty when the window has no icon
};

class TaskbarListDlg : public SHostWnd {
public:
    // Makes the chooser (centred, shown) at `scale` percent with the theme kind `themeFlag`.
    TaskbarListDlg(HWND owner, int scale, int themeFlag);
    ~TaskbarListDlg() override;

    // Restored when minimised, shown and brought to the front.
    void Activate();

    // A page event.
    void OnPageEvent(const SStringW& name, const std::vector<SStringW>& args);
    SCefWebView* WebView() const { return m_webView; }

    // The list this chooser's page shows (built at each of its loads), which its clicks answer from.
    const std::vector<TaskbarWindowItem>& Items() const { return m_items; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;

private:
    void OnInitDialog();
    void OnPageLoaded();
    void OnClickTaskbarWnd(const SStringW& argument);
    void MakePictures();
    void PostAnswer(int chosen, HWND window);
    void RunScript(const CString& script);
    void ApplyTheme(const void* theme);

    HWND m_owner;
    int m_scale;
    int m_themeFlag;
    SCefWebView* m_webView = nullptr;
    std::vector<TaskbarWindowItem> m_items;
    // the thumbnails and icons its last load wrote
    std::vector<CString> m_pictures;
};

}  // namespace SOUI
