/*
 * Shows the update page in a modal dialog and turns the presenter's calls into scripts run on that
 * page. CreateView only stores the language and scale, so it has to come before DoModal, which
 * opens the window with them. Events travel the other way through the table filled in the
 * constructor.
 */
#include "View/UpDate/UpDateDlg.h"

#include "Presenter/UpDate/UpdatePageText.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"

namespace SOUI {
namespace {

constexpr const char* kUpDateDlgTag = "Update";
// Does not own the dialog. DoModal sets it; DoModal's end and the destructor clear it only while
// it still points to their own object, so a dialog destroyed late cannot wipe out the entry of a
// newer one.
CUpDateDlg* g_shownUpdateDlg = nullptr;

}  // namespace

const PageSpec CUpDateDlg::kSpec{u"LAYOUT:UpdatingWindowLayout", u"update", u"update", true, u"WebUpdate"};

CUpDateDlg::CUpDateDlg() : PageDialog<IUpDateView>(kSpec) {
    Events()
        .Raise(u"OnPageLoaded", UpDateEvent::kPageLoaded)
        .Raise(u"OnBtnClose", UpDateEvent::kClose)
        .Raise(u"OnBtnUpdate", UpDateEvent::kUpdate)
        .Raise(u"OnBtnSetup", UpDateEvent::kSetup);
}

CUpDateDlg::~CUpDateDlg() {
    if (g_shownUpdateDlg == this) g_shownUpdateDlg = nullptr;
}

CUpDateDlg* CUpDateDlg::Shown() { return g_shownUpdateDlg; }

SStringW CUpDateDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kContext); }

void CUpDateDlg::CreateView(int languageIndex, int dpiPercent) {
    m_askedLanguage = languageIndex;
    m_askedScale = dpiPercent;
}

void CUpDateDlg::DoModal(HWND parent) {
    g_shownUpdateDlg = this;
    Open(m_askedLanguage, m_askedScale, parent);
    if (g_shownUpdateDlg == this) g_shownUpdateDlg = nullptr;
}

void CUpDateDlg::CloseView() {
    KLOG_INFO(kUpDateDlgTag, u"closing view...");
    PageDialog<IUpDateView>::CloseView();
}

void CUpDateDlg::InitUpdateInfo(const UpdateViewInfo& info) {
    RunScript(UpdatePageText::InitUpdateInfo(info, Tr(u"latestVersion")));
}

void CUpDateDlg::UpdateDownloadResult(int failed) {
    RunScript(UpdatePageText::DownloadResult(failed, Tr(u"downloadFailed")));
}

void CUpDateDlg::UpdateDownloadProgress(int percent) { RunScript(UpdatePageText::DownloadProgress(percent)); }

void CUpDateDlg::ShowInstallReadOnly() { RunScript(UpdatePageText::InstallRefused(Tr(u"installReadOnly"))); }

void CUpDateDlg::ShowInstallFailed() { RunScript(UpdatePageText::InstallFailed(Tr(u"installFailed"))); }

void CUpDateDlg::Activate() {
    if (!m_hWnd) return;
    // Restoring comes before activation, so that a minimised window is back on the screen when it
    // gets the focus.
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

}  // namespace SOUI
