#pragma once
// The message manager's window: the page "imMgr" (immgr.html, immgr_tw.html, immgr_en.html) in the web
// view "WebHistoryMsg" on the layout "ImMgrViewWindowLayout", resizable with minimise, maximise and
// close. It keeps the paging of the ids it is given (99 on the first page, 100 on each later one) and
// asks its presenter for the items of the page it shows; the day calendar, the range, the search and its
// located results, the message menu (copy here, forward by the presenter), the save dialog and the
// export's progress box (closing it by hand cancels the export). Every outside text reaches the page as
// a JsString literal or inside the escaped fragments. User-interface thread only; the object goes a
// moment after its window.
#include <vector>

#include "Presenter/ImMgr/IImMgrView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CImMgrDlg : public PageWindow<IImMgrView> {
public:
    static const PageSpec kSpec;
    static constexpr UINT_PTR kExportTimer = 1531;
    static constexpr UINT_PTR kMenuTimer = 1532;
    // The export's progress box; its cancel raises kCancelExport.
    static constexpr int kProgressCode = 1;

    CImMgrDlg();
    ~CImMgrDlg() override;

    // The ids in pages: the first holds 99, every later one 100.
    static std::vector<std::vector<CString>> Paginate(const std::vector<CString>& ids);
    // The default name of the export's file: the display name made a plain file name.
    static CString ExportFileName(const CString& displayName);
    // The menu text of a request: the copy and forward entries, translated; empty when it has neither.
    static SStringW MenuXml(const ImMgrMenuRequest& request);

    int CurrentPage() const { return m_current; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    // A menu command as the menu's WM_COMMAND brings it.
    void OnMenuCommand(int command);

    // IImMgrView
    void InitImMgr(const ImMgrDayContent& content) override;
    void ReplaceIm(const ManagerItem& item) override;
    void UpdateImRange(const ImMgrRangeContent& content) override;
    void UpdateSearchContent(const ImMgrSearchResult& result) override;
    void UpdateExportState(int state, int progress) override;
    void ActivateWindow() override;
    void ShowImMenu(const ImMgrMenuRequest& request) override;
    HWND GetHwnd() override { return m_hWnd; }
    void UpdateImMgrContent(const std::vector<ManagerItem>& items) override;
    void InitSearch(const CString& text) override;
    void ShowForwardResult(int result) override;
    void ShowToast(const CString& text) override;

protected:
    void OnCloseRequest() override { RaiseEvent(kClose, nullptr); }
    void OnProgressCancelled(int, const CString&) override { RaiseEvent(kCancelExport, nullptr); }
    bool OnCommand(const SStringW& name) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    void SetPages(const std::vector<CString>& ids, const CString& shown = CString());
    void ShowPage(int page);
    void RaiseRange(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end);
    void ShowSizeButtons(bool maximised);
    void RunExportDialog();
    SStringW Tr(const char16_t* key) const;

    CString m_name;
    CString m_highlight;
    std::vector<Poco::LocalDateTime> m_days;
    Poco::LocalDateTime m_start, m_end;
    std::vector<std::vector<CString>> m_pages;
    int m_current = 1;
    CString m_menuMsgId;
    ImMgrMenuRequest m_menu;
};

}  // namespace SOUI
