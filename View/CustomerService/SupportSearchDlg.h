#pragma once
// The visitor search of a customer-service agent: the server's page, which its presenter loads, in the
// web view "WebHistoryMsg" on the layout "TechnicalSupportWindowLayout", bound as "supportSearch" for that
// page only. It implements ICustomerServiceView: the page's "OnOpenDialog" with a dialog text raises
// kOpenConversation; the close button, WM_CLOSE and Esc only raise kClosing (the presenter closes it).
// User-interface thread only; the object goes a moment after its window.
#include "Presenter/CustomerService/ICustomerServiceView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CSupportSearchDlg : public PageHost<SHostWnd>, public ICustomerServiceView {
public:
    static const PageSpec kSpec;

    CSupportSearchDlg();

    // IView
    void CreateView(int languageIndex, int dpiPercent) override { Open(languageIndex, dpiPercent); }
    void CloseView() override {
        if (Close()) SecondSignal.Emit0();
    }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override { ApplyTheme(theme, kind); }
    void SetWatermarkText(CString) override {}
    // ICustomerServiceView
    void LoadUrl(const CString& url) override;
    void ActivateView() override;

protected:
    void OnCloseRequest() override;
    void RaiseEvent(int code, void* argument) override;
    void OnInitialised() override { ReadySignal.Emit0(); }
};

}  // namespace SOUI
