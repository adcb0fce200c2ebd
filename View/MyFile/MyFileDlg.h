#pragma once
// The my-files window: the page "myfile" (myfile.html, myfile_tw.html, myfile_en.html) in the web view
// "WebHistoryMsg" on the layout "SysMyFileWindowLayout". It implements IMyFileView: both lists with their
// page bars and the search results go in as the escaped fragments of MessageFragments.h, each followed
// by event 6 with the ids shown; the page's events become the codes of IMyFileView ("OnTurnToPage" and its
// neighbours only for the lists "R" and "S"). The file menu, the tips and the save dialogs open from a
// 1 ms timer after the call that asked. User-interface thread only; the object goes a moment after its
// window.
#include "Presenter/MyFile/IMyFileView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CMyFileDlg : public PageWindow<IMyFileView> {
public:
    static const PageSpec kSpec;
    enum Timer : UINT_PTR { kMenuTimer = 1301, kTipTimer = 1302, kDialogTimer = 1303 };

    CMyFileDlg();
    ~CMyFileDlg() override;

    // IMyFileView
    void InitMyFileInfo(const std::vector<MyFileItem>& received, const std::vector<MyFileItem>& sent, int receivedPages,
                        int receivedPage, int sentPages, int sentPage) override;
    void UpdateMyFileItem(const MyFileItem& item) override;
    void InitMyFileSearch(const std::vector<MyFileItem>& found) override;
    void ShowFileTips(int code) override;
    void ShowFileMenu(const MyFileMenu& menu) override;
    void ShowFileDialog(const ::FileDialogRequest& request) override;
    HWND GetHwnd() override { return m_hWnd; }
    void ShowSendFileTips(int value) override;
    void Activate() override;

    // The menu text of the entries of known ids, translated; empty when none is known.
    static SStringW FileMenuXml(const MyFileMenu& menu);
    // A menu command as the menu's WM_COMMAND brings it.
    void OnMenuCommand(int command);
    // The translation of a key of the window's context.
    static SStringW Tr(const char16_t* key);

protected:
    void OnCloseRequest() override { RaiseEvent(kClose, nullptr); }
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    void RaisePage(int code, int value, const SStringW& list);
    void ShowBox(const SStringW& text);

    CString m_menuMsgId;
    MyFileMenu m_menu;
};

}  // namespace SOUI
