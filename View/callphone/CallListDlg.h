#pragma once
// The call detail window: the page "callList" (calllist.html, one page for every language, its texts
// after "#") in the web view "WebHistoryMsg" on the layout "calllistwindow". It implements ICallListiew
// for CallListPresenter: the avatar's address, the title and the rows fragment of the list builder go to
// the page as JsString literals; the page's requests become the view's event codes. User-interface thread
// only; the object goes a moment after its window.
#include "Presenter/CallPhone/ICallListiew.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CCallListDlg : public PageWindow<ICallListiew> {
public:
    static const PageSpec kSpec;

    CCallListDlg();
    ~CCallListDlg() override;

    // ICallListiew
    void InitCallListInfo(const CallDetailInfo& info) override;
    void Activate() override;
    void ShowToastText(const CString& text) override;

    // The script InitCallListInfo runs.
    static CString InitScript(const CallDetailInfo& info);

protected:
    void OnCloseRequest() override;
    void OnInitialised() override;
};

}  // namespace SOUI
