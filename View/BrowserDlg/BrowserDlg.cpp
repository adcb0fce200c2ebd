/*
 * Shows web pages in a window with its own caption buttons, navigation bar, "more" menu and
 * download list, all around one SCefWebView. CreateView makes the window, WM_INITDIALOG looks up
 * the controls and emits ReadySignal, and InitBrowserInfo then makes the browser and loads the
 * first address. Calls of the page and reports of the engine arrive as one event in
 * OnWebViewNotify; OnPageEvent acts on the window itself or passes the request on through Raise.
 * In the other direction RunScript calls functions of the page. The window owns itself: destroying
 * it ends in OnFinalMessage, which deletes the object.
 */
#include "View/BrowserDlg/BrowserDlg.h"

#include <pugixml.hpp>

#include <algorithm>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "View/Main/DialogSupport.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"

namespace SOUI {
namespace {

constexpr const char16_t* kBrowserCtx = u"BrowserViewCtx";
constexpr const char* kBrowserSource = "View\\Browser\\BrowserDlg";
constexpr DWORD kStyle = 0x86080000;
constexpr DWORD kExStyle = 0x200;
// The caption's text leaves this much of the client width to the buttons.
constexpr int kCaptionButtonsWidth = 160;
// Both heights go into layout positions as dp, unscaled: ShowNavigation starts the content at 72dp
// with the bar and at 36dp without it.
constexpr int kCaptionHeight = 36;
constexpr int kNavigationHeight = 36;
// The percentage that marks an item as finished. OnDownloadUpdate takes running reports only below
// it, so the value is reached through the finishing report alone, and clicks test for it.
constexpr int kDownloadDone = 100;


// http and https addresses only: what the desktop's browser may be handed from a page.
// The part of the path after its last separator.
CString FileNameOf(const CString& path) {
    // Paths can mix both separators, as the view joins the download folder and the file name with
    // "/". The later one counts: in "C:\a/b.txt" they stand at 2 and 4, and Mid(5) gives "b.txt".
    // Without either, both searches give -1 and the path is returned whole.
    const int slash = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
    return slash < 0 ? path : path.Mid(slash + 1);
}

CString ExtensionOf(const CString& path) {
    // The folder part goes first, so that a dot in a folder's name is not taken for the extension:
    // "C:\v1.2\readme" has none. Only the last dot counts, and the result is lower case:
    // "a.tar.GZ" gives "gz".
    const CString name = FileNameOf(path);
    const int dot = name.ReverseFind(u'.');
    CString ext = dot < 0 ? CString() : name.Mid(dot + 1);
    ext.MakeLower();
    return ext;
}

void LogArgCount(const char* tag, size_t count) {
    KLOG_ERROR(tag, u"json paramter number error:%d (%s)", static_cast<int>(count), StringHelper::Utf8ToCString(kBrowserSource));
}

}  // namespace

CBrowserDlg::CBrowserDlg() : SHostDialog(u"LAYOUT:BrowserWindowLayout") {}

CBrowserDlg::~CBrowserDlg() = default;

SStringW CBrowserDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kBrowserCtx); }

// ---- IView

void CBrowserDlg::CreateView(int languageIndex, int dpiPercent) {
    // Both are stored before CreateEx because that call initialises the window, and OnInitDialog
    // already scales by m_scale. The language is needed later, to pick the error page.
    m_languageIndex = languageIndex;
    m_scale = dpiPercent;
    CreateEx(nullptr, kStyle, kExStyle, 0, 0, 0, 0);  // initialises the window
    if (!m_hWnd) {
        KLOG_ERROR("BrowserDlg", u"the browser window could not be made");
        return;
    }
    CenterWindow();
    ShowWindow(SW_SHOWNORMAL);
}

void CBrowserDlg::CloseView() {
    // Destroying the window leads to OnFinalMessage and so to the deletion of this object: a
    // caller must not touch the dialog afterwards.
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow();
}

// The dialog must therefore be made with new and never be deleted by its user as well.
void CBrowserDlg::OnFinalMessage(HWND) { delete this; }

// ---- the window

void CBrowserDlg::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

bool CBrowserDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    // Theme messages come first; one that is handled there reaches neither the cases below nor the
    // base class.
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); break;
        // Kept from the base class, so a close request alone does not destroy the window: the page
        // or the receiver of ExitWebApp decides.
        case WM_CLOSE: OnCloseCommand(); return true;
        case WM_SIZE:
            // The base class takes the new size first, then OnSize adjusts buttons and caption to
            // it. The return keeps the base from getting the message a second time below.
            SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
            OnSize();
            return true;
        default: break;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void CBrowserDlg::OnInitDialog() {
    ApplyScale(*this, m_scale);
    SetProgramIcons(*this);
    m_initialised = true;
    // A control the layout lacks leaves its pointer null; the methods that use these pointers test
    // them first.
    m_navigation = FindChildByName(u"WndNavigation");
    m_webTitle = FindChildByName(u"WndWebTitle");
    m_webView = FindChildByName2<SCefWebView>(u"WebHistoryMsg");
    m_caption = FindChildByName(u"BrowserTitle");
    // Emitted last, so that a listener which calls InitBrowserInfo at once finds the control
    // pointers set.
    ReadySignal.Emit0();
}

void CBrowserDlg::OnSize() {
    // A size message can come while the window is still being made, before its controls have been
    // looked up.
    if (!m_initialised) return;
    const bool maximised = GetNative() && GetNative()->IsMaximized();
    if (SWindow* restore = FindChildByName(u"BtnSysRestore")) restore->SetVisible(maximised);
    if (SWindow* max = FindChildByName(u"BtnSysMax")) max->SetVisible(!maximised);
    if (m_caption) {
        // The caption gets what the buttons leave, never below 0 and at most 600 scaled pixels. At
        // 150 % a client width of 1000 leaves 1000 - 240 = 760, under the limit of 900; at 100 %
        // it leaves 840, cut to 600.
        const int width = std::max(0, static_cast<int>(GetClientSize().cx) - kCaptionButtonsWidth * m_scale / 100);
        SStringW value;
        value.Format(u"%d", std::min(width, 600 * m_scale / 100));
        m_caption->SetAttribute(u"width", value);
    }
}

bool CBrowserDlg::_HandleEvent(EventArgs* evt) {
    // Only commands are handled here, told apart by the sender's name; other events keep the base
    // class's handling.
    if (evt->GetID() != EVT_CMD) return SHostDialog::_HandleEvent(evt);
    SWindow* sender = evt->Sender();
    const SStringW name = sender ? sender->GetName() : SStringW();
    if (name == u"BtnSysClose") {
        OnCloseCommand();
    } else if (name == u"BtnSysMin") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == u"BtnSysMax") {
        if (GetNative()) GetNative()->Maximize(true);
    } else if (name == u"BtnSysRestore") {
        if (GetNative()) GetNative()->Maximize(false);
    } else if (name == u"BtnGoBack") {
        OnGoBackCommand();
    } else if (name == u"BtnMore") {
        ShowMoreMenu();
    } else if (name == u"downloadItemWnd") {
        OnDownloadItemClicked(sender);
    }
    return true;  // clicks of other controls end here
}

void CBrowserDlg::OnCloseCommand() {
    // The callback id comes from the page's "OnWindowClose" call. Once it is set, the close button
    // only tells the page, which can end the window's work with its own "exitWebApp" call.
    if (!m_closeCallback.IsEmpty()) ExeCallbackList(CString(), m_closeCallback);  // the page decides
    else Raise(BrowserPresenter::ExitWebApp);
}

void CBrowserDlg::OnGoBackCommand() {
    // A page that registered a callback with "OnPgGoBack" handles the step itself; otherwise the
    // browser's history is used.
    if (!m_goBackCallback.IsEmpty()) ExeCallbackList(CString(), m_goBackCallback);
    else if (m_webView) m_webView->GoBack();
}

// ---- IBrowserView

void CBrowserDlg::SetCaption(const SStringW& text) {
    if (m_caption) m_caption->SetWindowText(text);
    SetWindowText(text);
}

void CBrowserDlg::InitBrowserInfo(const CString& title, const CString& url, int maximised, int topMost) {
    if (!title.IsEmpty()) {
        // A title given here stays: OnPageEvent ignores the page's own title changes while
        // m_fixedTitle is not empty.
        m_fixedTitle = title;
        SetCaption(title);
    }
    if (m_webView) {
        // The order matters: without a browser SetPageName and LoadUrl do nothing, and the binding
        // name holds only for pages loaded after it is set.
        m_webView->CreateBrowser();
        m_webView->SetPageName(u"browser");
        if (!url.IsEmpty()) {
            m_url = url;
            m_webView->LoadUrl(url);
        }
        m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) { return OnWebViewNotify(e); });
    }
    if (maximised && GetNative()) GetNative()->Maximize(true);
    if (topMost) SetTopMost(true);
}

void CBrowserDlg::ActiveWindow() {
    if (!m_hWnd) return;
    // Brings a minimised window back before it is activated.
    ShowWindow(SW_RESTORE);
    if (GetNative()) GetNative()->Activate();
}

void CBrowserDlg::UpdateToUrl(const CString& url) {
    // An empty address changes nothing: the page stays, and so does the address the error page
    // reloads.
    if (url.IsEmpty()) return;
    m_url = url;
    if (m_webView) m_webView->LoadUrl(url);
}

void CBrowserDlg::ShowResultTips(int kind) {
    // the page shows the tip as HTML: its line breaks as "<br/>"
    const CString text = HtmlHelper::LineBreaksToHtml(BrowserResultTipText(kind));
    // A kind without a text runs no script.
    if (!text.IsEmpty()) RunScript(JsString::Call(u"ShowResultTips", {text}));
}

void CBrowserDlg::ExeCallbackList(const CString& replyJson, const CString& callbackId) {
    // The page's function takes the reply first and the callback id second. The close and back
    // buttons send an empty reply.
    RunScript(JsString::Call(u"exeCallback", {replyJson, callbackId}));
}

void CBrowserDlg::RunScript(const CString& script) {
    // Scripts are dropped silently when there is no view, and by the view itself while it has no
    // browser.
    if (m_webView && !script.IsEmpty()) m_webView->ExecuteJavaScript(script);
}

// ---- the "more" menu

std::vector<int> CBrowserDlg::MoreMenuIds() const {
    std::vector<int> ids;
    // Copy and share need both an address without "userIdentify=" and m_copyAndShare; otherwise
    // the menu holds only refresh.
    if (m_url.Find(u"userIdentify=") < 0 && m_copyAndShare) ids = {kMenuCopyUrl, kMenuShareUrl};
    ids.push_back(kMenuRefresh);
    return ids;
}

void CBrowserDlg::ShowMoreMenu() {
    if (SMenuExBuilder::IsMenuShown()) return;
    SMenuExBuilder menu(u"MenuTemplate", u"smenu");
    for (int id : MoreMenuIds())
        menu.AddItem(Tr(id == kMenuCopyUrl ? u"copyUrl" : id == kMenuShareUrl ? u"shareUrl" : u"refresh"), id, true, false);
    SWindow* more = FindChildByName(u"BtnMore");
    if (!more) return;
    const RECT rc = more->GetWindowRect();
    const RECT host = GetWindowRect();  // the window has no frame: client and window coincide
    // The button's rectangle is relative to the host window, so the window's corner is added to
    // get screen coordinates. With the window at (200, 100) and the button's left at 300 and
    // bottom at 36, the menu opens at (500, 141), the 5 being an unscaled gap.
    OnMoreMenuCommand(menu.TrackPopupMenu(host.left + rc.left, host.top + rc.bottom + 5, m_hWnd, m_scale));
}

// An id that is none of the three entries does nothing.
void CBrowserDlg::OnMoreMenuCommand(int id) {
    if (!m_webView) return;
    if (id == kMenuCopyUrl || id == kMenuShareUrl) {
        // The address of the page shown now, which differs from m_url once the user has followed a
        // link. Raise gets a pointer to this local, valid only during the call.
        CString url = m_webView->GetUrl();
        Raise(id == kMenuCopyUrl ? BrowserPresenter::CopyUrl : BrowserPresenter::ShareUrl, &url);
    } else if (id == kMenuRefresh) {
        m_webView->Reload();
    }
}

// ---- page events

bool CBrowserDlg::OnWebViewNotify(EventArgs* evt) {
    // The cast holds because the handler is subscribed to EVT_WEBVIEW_NOTIFY alone. The arguments
    // are copied so that the event itself stays unchanged.
    auto* note = static_cast<EventWebViewNotify*>(evt);
    std::vector<SStringW> args = note->args;
    // The view appends this name to every binding call, even when it is empty. Left in,
    // "OnOpenUrl" with one address would count two arguments and take the wrong branch in
    // OnPageEvent.
    if (note->fromPage && !args.empty()) args.pop_back();  // the calling frame's name
    OnPageEvent(note->name, args, note->fromPage);
    return true;
}

void CBrowserDlg::ShowNavigation(bool show) {
    if (!m_navigation) return;
    m_navigation->SetVisible(show);
    if (SWindow* content = FindChildByName(u"WndContent")) {
        SStringW pos;
        pos.Format(u"0,%ddp,-0,-0", kCaptionHeight + (show ? kNavigationHeight : 0));
        content->SetAttribute(u"pos", pos);
    }
}

void CBrowserDlg::LoadErrorPage() {
    // Loaded through the view directly, so m_url keeps the wanted address for the error page's
    // reload button.
    if (m_webView) m_webView->LoadUrl(GetAppPaths().webFolder + UiLocale::PageFile(u"error", m_languageIndex));
}

// Arguments the page left out read as empty strings, so the cases that need a value test for an
// empty one. Values handed to Raise are locals of this call: a receiver that needs them longer
// must copy them.
void CBrowserDlg::OnPageEvent(const SStringW& name, const std::vector<SStringW>& args, bool fromPage) {
    const SStringW first = PageArg(args, 0);
    const SStringW second = PageArg(args, 1);
    if (name == u"OnTitleChange") {
        if (m_fixedTitle.IsEmpty()) SetCaption(first);
    } else if (name == u"OnPageLoaded" || name == u"OnLoadEnd") {
    } else if (name == u"OnOpenContactItem") {
        CString id = first;
        if (!id.IsEmpty()) Raise(BrowserPresenter::OpenContactItem, &id);
    } else if (name == u"OnOpenContact") {
        BrowserHostPair pair{first, second};
        if (!first.IsEmpty() && !second.IsEmpty()) Raise(BrowserPresenter::OpenContact, &pair);
    } else if (name == u"OnSetWebTitle") {
        if (!first.IsEmpty() && m_webTitle) m_webTitle->SetWindowText(first);
    } else if (name == u"OnMakeCallToNumber") {
        CString number = first;
        if (!number.IsEmpty()) Raise(BrowserPresenter::MakeCallToNumber, &number);
    } else if (name == u"OnOpenUrl") {
        // The number of arguments selects the target: one is an address for the desktop's browser,
        // http(s) only; with two, the second goes to the receiver of OpenUrl.
        if (args.size() == 1) {
            if (UrlHelper::IsWebUrl(first)) ShellExecuteW(m_hWnd, u"Open", first.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
            else KLOG_ERROR("OnOpenUrl error", u"not a web address, left alone");
        } else if (args.size() == 2) {
            CString url = second;
            Raise(BrowserPresenter::OpenUrl, &url);
        } else {
            LogArgCount("OnOpenUrl error", args.size());
        }
    } else if (name == u"OnSelectSession") {
        BrowserHostPair pair{first, second};
        if (args.size() == 2) Raise(BrowserPresenter::SelectSession, &pair);
        else LogArgCount("OnSelectSession error", args.size());
    } else if (name == u"OnChooseImg") {
        // The pair is filled in reverse here, the second argument first, unlike for
        // "OnSelectSession".
        BrowserHostPair pair{second, first};
        if (args.size() == 2) Raise(BrowserPresenter::ChooseImg, &pair);
        else LogArgCount("chooseImg error", args.size());
    } else if (name == u"OnOpenMail") {
        if (!first.IsEmpty()) CommonCall::SendMailTo(first);
    } else if (name == u"OnShowMenu" || name == u"OnHideMenu") {
        ShowNavigation(name == u"OnShowMenu");
    } else if (name == u"exitWebApp") {
        Raise(BrowserPresenter::ExitWebApp);
    } else if (name == u"OnWindowClose") {
        // The id is kept for OnCloseCommand; an empty one leaves an earlier registration in place.
        if (!first.IsEmpty()) m_closeCallback = first;
    } else if (name == u"OnPgGoBack") {
        if (!first.IsEmpty()) m_goBackCallback = first;
    } else if (name == u"OnOpenDialog") {
        CString text = first;
        if (!text.IsEmpty()) Raise(BrowserPresenter::OpenDialog, &text);
    } else if (name == u"OnGetLanguage") {
        CString text = second;
        if (!text.IsEmpty()) Raise(BrowserPresenter::GetLanguage, &text);
    } else if (name == u"OnLoadError") {
        LoadErrorPage();
    } else if (name == u"OnBtnErrorPageReload") {
        // Loads the address last given to InitBrowserInfo or UpdateToUrl, not a link followed
        // since.
        if (m_webView) m_webView->LoadUrl(m_url);
    } else if (name == u"OnFileDownloadUpdate") {
        if (!fromPage) OnDownloadUpdate(args);  // only the engine reports downloads
    } else if (name == u"OnGoBack" || name == u"OnGoForward") {
        if (!m_webView) return;
        if (m_webView->CanGoBack()) m_webView->GoBack();
        else if (m_webView->CanGoForward()) m_webView->GoForward();
    }
}

// ---- downloads

SWindow* CBrowserDlg::DownloadItem(const SStringW& id) const {
    // Looked up with find, as operator[] would add an entry without an item for an unknown id.
    auto it = m_downloads.find(id);
    return it == m_downloads.end() ? nullptr : it->second.item;
}

int CBrowserDlg::DownloadValue(const SStringW& id) const {
    auto it = m_downloads.find(id);
    // -1 tells an unknown download from one that stands at 0 %.
    return it == m_downloads.end() ? -1 : it->second.value;
}

SWindow* CBrowserDlg::NewDownloadItem(const SStringW& path) {
    SWindow* list = FindChildByName(u"downloadWnd");
    SApplication* app = SApplication::getSingletonPtr();
    pugi::xml_document doc;
    if (!list || !app || !app->LoadXmlDocument(doc, u"BrowserWindowLayout", u"LAYOUT")) return nullptr;
    const int before = list->GetChildrenCount();
    // The item is built from a template in the window's own layout file. The child count before
    // and after shows whether anything was made; the new item is then the last child.
    list->CreateChildren(doc.child("SOUI").child("downloaditem_template"));
    if (list->GetChildrenCount() == before) return nullptr;
    list->RequestRelayout();
    SWindow* item = list->GetChild(list->GetChildrenCount() - 1);
    if (SWindow* name = item->FindChildByName(u"fileName")) name->SetWindowText(FileNameOf(path));
    if (SWindow* icon = item->FindChildByName(u"downloadIcon")) {
        auto* skin = new SAntialiasSkin;
        // The icon is limited to 36 pixels at 100 %, which makes 54 at 150 %.
        skin->SetMaxSize(36 * m_scale / 100, 36 * m_scale / 100);
        if (skin->LoadFromFile(GetAppPaths().webFolder + HtmlHelper::FileTypeIconPath(ExtensionOf(path))))
            icon->SetSkin(skin);
        // Gives up the reference held since new. When the picture could not be loaded, this frees
        // the skin and the icon keeps its look from the template.
        skin->Release();
    }
    return item;
}

void CBrowserDlg::OnDownloadUpdate(const std::vector<SStringW>& args) {
    SWindow* list = FindChildByName(u"downloadWnd");
    // A report has five parts, in the order the view sends them: state, path, id, percent and
    // speed text. A shorter one is dropped.
    if (!list || args.size() < 5) return;
    const SStringW& state = args[0];
    const SStringW& path = args[1];
    const SStringW& id = args[2];
    if (!list->IsVisible()) {
        list->SetVisible(true);
        // the page is drawn by a window of its own: it makes room for the list
        if (m_webView) m_webView->SetAttribute(u"pos", u"0,0,-248dp,-0");
    }
    // The first report of an id creates an empty entry here; later ones find its item and only
    // update it.
    Download& download = m_downloads[id];
    if (!download.item) {
        download.item = NewDownloadItem(path);
        download.path = path;
        if (!download.item) {
            // Without an item the entry must go, so that the next report of this id tries again.
            // The reference above is invalid from here on, hence the return.
            m_downloads.erase(id);
            return;
        }
    }
    SWindow* speed = download.item->FindChildByName(u"speed");
    // Null when the control is missing or is no progress bar; both uses test for it.
    auto* progress = dynamic_cast<SProgress*>(download.item->FindChildByName(u"downloadProgress"));
    if (state == u"0") {
        if (speed) speed->SetWindowText(args[4]);
        const std::int64_t percent = StringHelper::CStringToInt64(args[3].GetString());
        // 50 of 200 bytes arrive as "25" and are shown. A running report of 100 changes only the
        // speed text, as the file becomes clickable only with state "1".
        if (percent >= 0 && percent < kDownloadDone) {
            if (progress) progress->SetValue(static_cast<int>(percent));
            download.value = static_cast<int>(percent);
        }
    } else if (state == u"1") {
        // The finishing report's path replaces that of the first report, because this is the one a
        // click opens; the shown name follows it below.
        download.path = path;
        if (speed) {
            speed->SetAttribute(u"cursor", u"hand");
            speed->SetWindowText(Tr(u"finishDownload"));
        }
        // The bar is emptied at the end, so whether a download is done must be read from the
        // value, not from the bar.
        if (progress) progress->SetValue(0);
        download.value = kDownloadDone;
        if (SWindow* name = download.item->FindChildByName(u"fileName")) name->SetWindowText(FileNameOf(path));
    }
    download.item->Invalidate();
}

void CBrowserDlg::OnDownloadItemClicked(SWindow* item) {
    // The clicked control is matched by pointer with the item kept for each download. A click on
    // an unfinished one does nothing.
    for (const auto& [id, download] : m_downloads)
        if (download.item == item && download.value == kDownloadDone && !download.path.IsEmpty())
            CommonCall::OpenFileOrFolder(download.path);  // one that would run is only shown in its folder
}

}  // namespace SOUI
