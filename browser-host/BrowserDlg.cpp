#include "browser-host/BrowserDlg.h"

#include "View/Browser/SCefWebView.h"
#include "View/UICommon/WindowSetup.h"
#include "base/Logger.h"
#include "browser-host/SCefWebView.h"
#include "browser-host/ShadowDlg.h"
#include "browser-host/UIApplication.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {

constexpr const char* kBrowserTag = "BrowserDlg";
constexpr DWORD kStyle = 0x860C0000;  // popup, clip siblings and children, system menu, sizing frame
constexpr DWORD kExStyle = 0x100;     // window edge

}  // namespace

CBrowserDlg::CBrowserDlg(const std::string& serviceId) : SHostWnd(u"layout:BrowserLayout"), m_serviceId(serviceId) {}

CBrowserDlg::~CBrowserDlg() = default;

SOUI::SStringW CBrowserDlg::Tr(const char16_t* key) const {
    return UIApplication::GetInstance()->Translate(u"browserCtx", key);
}

void CBrowserDlg::CreateView(int language, int scalePercent) {
    UIApplication::GetInstance()->LoadLanguage(language);
    m_language = language;
    m_scale = scalePercent;
    if (!CreateEx(nullptr, kStyle, kExStyle, 0, 0, 0, 0)) {
        KLOG_ERROR(kBrowserTag, u"the browser window could not be made");
        return;
    }
    CenterWindow();
    ShowWindow(SW_SHOW);
}

void CBrowserDlg::DestroyView() {
    if (m_shadow) m_shadow->Destroy();
    if (m_webView) m_webView->CloseBrowser();
    if (m_hWnd) DestroyWindow();
}

void CBrowserDlg::SetWatermarkText(const SOUI::SStringW& text) {
    if (m_shadow) m_shadow->SetWatermarkText(text);
}

void CBrowserDlg::SetWatermarkVisible(bool visible) {
    if (m_shadow) m_shadow->SetWatermarkVisible(visible);
}

void CBrowserDlg::OnFinalMessage(HWND) { delete this; }

bool CBrowserDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_INITDIALOG) {
        OnInitDialog();
        result = 0;
        return true;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void CBrowserDlg::OnInitDialog() {
    m_programFolder = ProgramFolder();
    SOUI::SetWindowIcons(*this, m_programFolder + u"/../res/icon/Kestrix.ico");
    m_initialised = true;
    InitWebView();
    m_shadow = std::make_unique<CShadowDlg>();
    if (!m_shadow->Create(m_hWnd)) {
        KLOG_ERROR(kBrowserTag, u"the shadow layer could not be made");
        m_shadow.reset();
    }
}

void CBrowserDlg::InitWebView() {
    m_webView = FindChildByName2<SCefWebView>(u"Browser");
    if (!m_webView) return;
    m_webView->SetHostWindow(m_hWnd);
    m_webView->CreateBrowserWindow(std::string());
    m_webView->SubscribeEvent(SOUI::EVT_WEBVIEW_NOTIFY, [this](SOUI::EventArgs* e) { return OnWebEvent(e); });
}

bool CBrowserDlg::OnWebEvent(SOUI::EventArgs* evt) {
    auto* e = static_cast<SOUI::EventWebViewNotify*>(evt);
    const auto arg = [e](std::size_t i) { return SOUI::PageArg(e->args, i); };
    // the engine's reports only: a page cannot make its own call look like one
    if (e->name == u"OnFileDownloadUpdate" && !e->fromPage) {
        OnDownloadUpdate(arg(0), arg(1), arg(2), arg(3), arg(4));
        return true;
    }
    return false;
}

bool CBrowserDlg::_HandleEvent(SOUI::EventArgs* evt) {
    if (evt->GetID() != SOUI::EVT_CMD) return SHostWnd::_HandleEvent(evt);
    SOUI::SWindow* sender = evt->Sender();
    if (sender && sender->GetName() == u"downloadItemWnd") {
        OnDownloadItemClick(sender);
        return true;
    }
    return false;
}

}  // namespace tessiv
