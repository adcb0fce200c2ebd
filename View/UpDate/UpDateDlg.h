#pragma once
// The update window: a modal page dialog on "update.html" (with "_tw", "_en") in the web view "WebUpdate",
// on the layout "UpdatingWindowLayout". It implements IUpDateView for UpDatePresenter: CreateView keeps the
// language and the scale, DoModal runs the dialog over its parent; the page's calls are UpdatePageText's,
// with the texts of "UpdateViewCtx"; the page's events and the close button, WM_CLOSE and Esc become the
// codes of UpDateEvent. User-interface thread only; the object goes a moment after its window.
#include "Presenter/UpDate/IUpDateView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CUpDateDlg : public PageDialog<IUpDateView> {
public:
    static const PageSpec kSpec;
    static constexpr const char16_t* kContext = u"UpdateViewCtx";

    CUpDateDlg();
    ~CUpDateDlg() override;

    // IView: the dialog is made by DoModal.
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    // IUpDateView
    void InitUpdateInfo(const UpdateViewInfo& info) override;
    void UpdateDownloadResult(int failed) override;
    void UpdateDownloadProgress(int percent) override;
    void ShowInstallReadOnly() override;
    void ShowInstallFailed() override;
    void Activate() override;
    void DoModal(HWND parent) override;

    // The dialog shown, or null (tests play the user with it).
    static CUpDateDlg* Shown();

protected:
    void OnCloseRequest() override { RaiseEvent(UpDateEvent::kClose, nullptr); }

private:
    SStringW Tr(const char16_t* key) const;

    // as CreateView was given them, for DoModal
    int m_askedLanguage = 0;
    int m_askedScale = 100;
};

}  // namespace SOUI
