#pragma once
// The conference records page: the page "confRecord" (confrecord.html, _tw, _en) in the web view
// "WebHistoryMsg" on the layout "ConfRecordWindowLayout". It implements IConfRecordView for
// ConfRecordPresenter: the page's texts made from its translations go to the page as one JSON writer's
// object and the participants as the list builder's fragment, both JsString literals; the page's requests
// become the view's event codes, the cancel asked first in a box (from a 1 ms timer). User-interface
// thread only; the object goes a moment after its window.
#include "Presenter/Conf/IConfRecordView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CConfRecordDlg : public PageWindow<IConfRecordView> {
public:
    static const PageSpec kSpec;
    static constexpr UINT_PTR kCancelBoxTimer = 1544;

    CConfRecordDlg();
    ~CConfRecordDlg() override;

    // IConfRecordView
    void InitConfRecordInfo(const ConfRecordPageInfo& info) override;
    void ActiveWindow() override;
    void ShowTips(int code) override;
    void ShowLoading(bool show) override;

    // The page's JSON object and the script that fills the page.
    static CString PageJson(const ConfRecordPageInfo& info);
    static CString InitScript(const ConfRecordPageInfo& info);

protected:
    void OnCloseRequest() override;

private:
    void AskCancel();
};

}  // namespace SOUI
