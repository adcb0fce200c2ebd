#include "View/Main/MainDlg.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Module/Service/HotKeyManager.h"
#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/Main/DialogSupport.h"
#include "View/Main/MainMenus.h"
#include "View/Main/SmallPrompts.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "platform/cef/Cef.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/ClockWatch.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/hotkey/HotKey.h"

namespace SOUI {
namespace {

constexpr const char* kMainDlgTag = "CMainDlg";

// One script of the calls "name('id', 'row');" for rows made by `make` ({id, row fragment} of an item), in
// room sized once from the rows (copies of a growing script were most of a long list's time).
template <class Item, class Make>
CString RowCalls(std::u16string_view name, const std::vector<Item>& items, Make make) {
    std::vector<std::pair<CString, CString>> rows;  // id, row
    rows.reserve(items.size());
    std::size_t size = 0;
    for (const Item& item : items) {
        rows.push_back(make(item));
        size += JsString::CallWithFragmentSize(name, {rows.back().first}, rows.back().second) + 1;
    }
    std::u16string script;
    script.reserve(size);
    for (const auto& [id, row] : rows) {
        JsString::AppendCallWithFragment(script, name, {id}, row);
        script += u';';
    }
    return CString(std::move(script));
}

// Page events that raise a main-view event without an argument.
struct PlainEvent {
    const char16_t* name;
    int code;
};
constexpr PlainEvent kPlainEvents[] = {
    {u"OnBtnMainHead", MainViewEvent::HeadClicked},
    {u"OnClickStateMenu", MainViewEvent::PresenceMenuClicked},
    {u"OnClickSet", MainViewEvent::SettingsClicked},
    {u"OnClickMore", MainViewEvent::MoreClicked},
    {u"OnClickMyDevice", MainViewEvent::MyDeviceClicked},
    {u"OnClickMyFile", MainViewEvent::MyFileClicked},
    {u"OnBtnDial", MainViewEvent::DialClicked},
    {u"OnBtnOrgMore", MainViewEvent::OrgMoreClicked},
    {u"OnBtnAddFriend", MainViewEvent::AddFriendClicked},
    {u"OnClickSyncLocal", MainViewEvent::SyncLocalClicked},
    {u"OnBtnCreateOrg", MainViewEvent::CreateOrgClicked},
    {u"OnClickAddSubscribe", MainViewEvent::AddSubscribeClicked},
    {u"OnBtnCreateGroup", MainViewEvent::CreateGroupClicked},
    {u"OnBtnCreateConf", MainViewEvent::CreateConfClicked},
    {u"PlayKeySound", MainViewEvent::KeySoundRequested},
};

// Page events whose first argument is an item's id: raised only with an id.
constexpr PlainEvent kIdEvents[] = {
    {u"OnRClickSearchList", MainViewEvent::SearchResultRightClicked},
    {u"OnDbClickSearchResult", MainViewEvent::SearchResultOpened},
    {u"OnRClickConv", MainViewEvent::ConvRightClicked},
    {u"OnDbClickConv", MainViewEvent::ConvOpened},
    {u"OnRClickConf", MainViewEvent::ConfRightClicked},
    {u"OnBtnCallRecord", MainViewEvent::CallRecordClicked},
    {u"OnBtnCallDialList", MainViewEvent::CallDialListClicked},
    {u"OnDbClickConf", MainViewEvent::ConfOpened},
    {u"OnRClickContact", MainViewEvent::ContactRightClicked},
    {u"OnClickContact", MainViewEvent::ContactClicked},
    {u"OnRClickMember", MainViewEvent::MemberRightClicked},
    {u"OnDbClickOrgMember", MainViewEvent::OrgMemberOpened},
    {u"OnRClickGroup", MainViewEvent::GroupRightClicked},
    {u"OnRClickFriend", MainViewEvent::FriendRightClicked},
    {u"OnDbClickFriend", MainViewEvent::FriendOpened},
    {u"OnClickApp", MainViewEvent::AppClicked},
    {u"OnRClickLocal", MainViewEvent::LocalContactRightClicked},
    {u"OnDbClickLocal", MainViewEvent::LocalContactOpened},
    {u"OnRClickPublicAccount", MainViewEvent::PublicAccountRightClicked},
    {u"OnDbClickPublicAccount", MainViewEvent::PublicAccountOpened},
    {u"OnBtnCompanyItemClick", MainViewEvent::CompanyItemClicked},
    // texts raised only when not empty
    {u"OnBtnExitOrg", MainViewEvent::ExitOrgClicked},
    {u"OnMainDialChange", MainViewEvent::DialTextChanged},
    {u"OnMainCallOnlyDialChange", MainViewEvent::CallOnlyDialTextChanged},
};

// Conversation rows the page may ask for at once: more than a tall screen shows.
constexpr std::size_t kMaxWantedRows = 64;

// Page words of the tabs and of the search kinds.
struct Word {
    const char16_t* word;
    int value;
};
constexpr Word kTabWords[] = {{u"CONV", 0}, {u"CALL", 1}, {u"CONTACT", 3}, {u"APP", 4}, {u"CALLONLY", 5}, {u"CONFONLY", 6}};
constexpr Word kSearchWords[] = {{u"contact", 0}, {u"conv", 1}, {u"message", 2}, {u"file", 3}};

template <size_t N>
bool LookUp(const Word (&table)[N], const SStringW& word, int& value) {
    for (const Word& w : table)
        if (word == w.word) {
            value = w.value;
            return true;
        }
    return false;
}

// The events the web view raises itself (not calls of the page's binding).
bool IsViewEvent(const SStringW& name) {
    return name == u"OnLoadError" || name == u"OnLoadEnd" || name == u"OnTitleChange" ||
           name == u"OnFileDownloadUpdate";
}


// Result tips: (context, key) by code.
const char16_t* const kResultTips[][2] = {
    {u"MainViewCtx", u"networkError"},       {u"MainViewCtx", u"audioDeviceFail"},
    {u"MainViewCtx", u"serviceVersionLow"},  {u"MainViewCtx", u"callNumberIsNull"},
    {u"MainViewCtx", u"canNotCallYourself"}, {u"MainViewCtx", u"callingNow"},
    {u"MainViewCtx", u"callFail"},           {u"MainViewCtx", u"confNotStart"},
    {u"MainViewCtx", u"confIsOver"},         {u"MainViewCtx", u"confnotExist"},
    {u"MainViewCtx", u"callAssistant"},      {u"MainViewCtx", u"callAssistantUnavailable"},
    {u"MainWindowCtx", u"strokecallconfict"},
};

// Logout reasons without a server text: their key in "MainWindowCtx".
const char16_t* const kLogoutKeys[] = {u"loginConflict",  u"userLocked", u"userDimission",
                                       u"userDelete",     u"inviteOrg",  u"removeOrg",
                                       u"authError",      u"policyViolation", u"unknownError"};

}  // namespace

// ---- the companion window

HWND CMsgReceiveDlg::Create(HWND owner) {
    m_owner = owner;
    HWND hwnd = win32::WindowImpl::Create(owner, kTitle, WS_POPUP, WS_EX_NOACTIVATE);
    if (hwnd) ChangeWindowMessageFilterEx(hwnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    return hwnd;
}

bool CMsgReceiveDlg::ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) {
    if (msg != WM_COPYDATA) return false;
    result = m_owner ? SendMessageW(m_owner, WM_COPYDATA, 0, lParam) : 0;
    return true;
}

// ---- the window

// What the docker asks of the main window.
class CMainDlg::DockedWindow : public MainWndDocker::Window {
public:
    explicit DockedWindow(CMainDlg& dlg) : m_dlg(dlg) {}
    RECT Rect() override { return m_dlg.SHostWnd::GetWindowRect(); }
    bool IsVisible() override { return m_dlg.IsWindowVisible(); }
    void Place(const RECT& r) override { m_dlg.PlaceAt(r); }
    void SetTopMost(bool topMost) override { m_dlg.SHostWnd::SetTopMost(topMost); }
    void ShowAndActivate() override {
        m_dlg.ShowWindow(SW_SHOW);
        if (m_dlg.GetNative()) m_dlg.GetNative()->Activate();
    }
    void SkipTaskbar() override { m_dlg.SetSkipTaskbar(true); }
    void StartTimer(UINT_PTR id, UINT ms) override { ::SetTimer(m_dlg.m_hWnd, id, ms, nullptr); }
    void StopTimer(UINT_PTR id) override { ::KillTimer(m_dlg.m_hWnd, id); }
    void Slide(const std::vector<POINT>& steps, bool show) override {
        // played on a timer, one step every few milliseconds; a new slide replaces a running one
        m_dlg.m_slide = steps;
        m_dlg.m_slideStep = 0;
        m_dlg.m_slideShow = show;
        m_dlg.SHostWnd::SetTopMost(true);
        ::SetTimer(m_dlg.m_hWnd, kSlideTimer, kSlideStepMs, nullptr);
        m_dlg.NextSlideStep();
    }

private:
    CMainDlg& m_dlg;
};

CMainDlg::CMainDlg() : SHostWnd(u"layout:MainWindowLayout"), m_dockedWindow(std::make_unique<DockedWindow>(*this)) {}

CMainDlg::~CMainDlg() {
    m_alive.reset();
    if (m_strokeEnabled || m_strokeLock) SetStrokeWord(false);
    if (m_strokeCallWnd) {
        m_strokeCallWnd->NumberPicked.Disconnect(this, &CMainDlg::OnStrokeNumberPicked);
        m_strokeCallWnd->Release();
        m_strokeCallWnd = nullptr;
    }
    if (m_hWnd) StopBrowserHostLink();
    m_clockWatch.reset();
    m_msgReceive.reset();
}

CString CMainDlg::PageUrl(int languageIndex) {
    return GetAppPaths().webFolder + UiLocale::PageFile(u"main", languageIndex);
}

SStringW CMainDlg::Tr(const char16_t* key, const char16_t* context) const {
    return UIApplication::TranslateOrKey(key, context);
}

void CMainDlg::Raise(int code, void* argument) { Event.Emit2(code, argument); }

// ---- IView

void CMainDlg::CreateView(int languageIndex, int dpiPercent) {
    m_languageIndex = languageIndex;
    m_scale = dpiPercent;
    ++m_initDepth;
    CreateEx(nullptr, 0x860C0000, 0x00080300, 0, 0, 0, 0);
    if (--m_initDepth == 0 && m_releasePending) delete this;
}

void CMainDlg::StopBrowserHostLink() {
    KillTimer(m_hWnd, kBrowserHostTimer);
    CNamePipeServer::Instance().SetReceiver(nullptr, 0);
    CNamePipeServer::Instance().Stop();
}

void CMainDlg::CloseView() {
    if (m_hWnd) {
        StopBrowserHostLink();
        m_clockWatch.reset();
        DestroyWindow();
        // the program's loop ends with its main window
        if (m_loopStarted && SMessageLoop::Current()) cef_quit_message_loop();
    }
    HotKeyManager::Instance()->UnregisterAll();
    HotKeyManager::DestroyInstance();
    MainViewClosed.Emit0();
}

void CMainDlg::ReleaseView() {
    if (m_initDepth > 0) m_releasePending = true;
    else delete this;
}

void CMainDlg::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

void CMainDlg::SetWatermarkText(CString text) {
    // one text for every watermark of the process, the main window's "Wmark" among them
    SWatermark::SetText(text);
}

// ---- initialisation

bool CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (msg == m_pipeMessage && m_pipeMessage) {
        DispatchBrowserHostMessage(reinterpret_cast<const char*>(wParam), static_cast<std::size_t>(lParam));
        CNamePipeServer::FreeBuffer(wParam);
        return true;
    }
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); return true;
        case WM_CLOSE:
            // the presenter decides; the window stays
            Raise(MainViewEvent::CloseRequested);
            return true;
        case WM_SHOWWINDOW:
            if (wParam) SetSkipTaskbar(true);
            break;
        case WM_TIMECHANGE: Raise(MainViewEvent::SystemTimeChanged); return true;
        case WM_DISPLAYCHANGE: OnDisplayChange(); return true;
        case WM_MOVE: OnUserMove(); return true;
        case WM_MOVING:
            if (m_docker.IsAttached() && m_slide.empty()) m_docker.OnMoving(*reinterpret_cast<RECT*>(lParam));
            return true;
        case WM_SIZE:
            if (m_pageLoaded) m_docker.OnSize(static_cast<int>(wParam), static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
            break;
        case WM_ACTIVATE:
            // a menu of this window takes the keyboard for a while: no deactivation
            if (wParam == WA_INACTIVE && !m_menuOpen) m_docker.OnDeactivate();
            break;
        case WM_NCLBUTTONDOWN:
            if (m_pageLoaded) m_docker.SetFrameButtonDown(true);
            break;
        case WM_NCLBUTTONUP:
            if (m_pageLoaded) m_docker.SetFrameButtonDown(false);
            break;
        case WM_TIMER:
            if (wParam < (UINT_PTR(1) << 32)) {
                OnTimer(wParam);
                return true;
            }
            break;
        case WM_HOTKEY: {
            static const int kCodes[] = {MainViewEvent::HotKeyGetMessage, MainViewEvent::HotKeyScreenShot,
                                         MainViewEvent::HotKeyHangUp, MainViewEvent::HotKeyAnswer};
            if (wParam >= 3001 && wParam <= 3004) Raise(kCodes[wParam - 3001]);
            return true;
        }
        case WM_COMMAND:
            if (wParam >= 0x10000) break;
            if (wParam == 6) {
                SetTimer(hwnd, kDeleteFriendTimer, 1, nullptr);
            } else {
                MainViewEvent::MenuCommandArgs command{static_cast<int>(wParam), m_itemId};
                Raise(MainViewEvent::MenuCommand, &command);
            }
            return true;
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            result = 1;
            if (!data || data->cbData == 0 || !data->lpData) return true;
            // the text up to its terminating zero, within what was sent
            const auto* text = static_cast<const char16_t*>(data->lpData);
            const size_t units = data->cbData / sizeof(char16_t);
            CString command(text, static_cast<int>(std::find(text, text + units, u'\0') - text));
            if (!command.IsEmpty()) Raise(MainViewEvent::CopyDataCommand, &command);
            return true;
        }
        case kPaintAheadMessage: PaintAhead(); return true;
        case kStartLoopMessage:
            // the program's loop (the application object's) runs the window from here on
            m_loopStarted = true;
            if (m_webView) m_webView->SetVisible(true);
            return true;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void CMainDlg::OnInitDialog() {
    HWND self = m_hWnd;
    // no task-bar entry, asked before the window is first shown (the login shows it)
    SetSkipTaskbar(true);
    if (m_scale != 100) SetScale(m_scale);
    SetProgramIcons(*this);
    m_msgReceive = std::make_unique<CMsgReceiveDlg>();
    m_msgReceive->Create(m_hWnd);
    if ((m_updateRedPoint = FindChildByName(u"update_red_point"))) m_updateRedPoint->SetVisible(false);
    // the pipe's reader posts what the host sends here; then the host starts, watched every second
    m_pipeMessage = RegisterWindowMessageW(kPipeMessageName);
    CNamePipeServer::Instance().SetReceiver(m_hWnd, m_pipeMessage);
    StartBrowserHost();
    SetTimer(m_hWnd, kBrowserHostTimer, 1000, nullptr);
    m_clockWatch = std::make_unique<win32::ClockWatch>();
    if ((m_strokeCallWnd = NewView<IStrokeCallWnd>()))
        m_strokeCallWnd->NumberPicked.Connect(this, &CMainDlg::OnStrokeNumberPicked);
    ApplySizeLimits();
    if ((m_webView = FindChildByName2<SCefWebView>(u"WebMain"))) {
        m_webView->SetVisible(false);
        m_webView->CreateBrowser();
        m_webView->SetPageName(u"main");
        LoadPage();
        m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) { return OnPageEvent(e); });
    }
    // the hot keys are registered after the login: their connection is made meanwhile
    win32::PrepareHotKeys();
    // its first show after the login then only presents what was painted while the login page loaded
    // (the fonts and pictures loaded then, not in the turn that shows the window)
    PostMessageW(self, kPaintAheadMessage, 0, 0);
    // the login runs inside: a failed one closes the window before this returns
    MainViewInitialized.Emit0();
    if (!IsWindow(self)) return;
    PostMessageW(self, kStartLoopMessage, 0, 0);
}

void CMainDlg::LoadPage() {
    if (m_webView) m_webView->LoadUrl(PageUrl(m_languageIndex));
}

// The layout's minimum and, across, at most 600 pixels (at the display scale: the layout's own width
// is 640 at 200 %) and the height of the window's monitor.
void CMainDlg::ApplySizeLimits() {
    int height = 0;
    MONITORINFO info;
    if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info)) height = RectHeight(info.rcMonitor);
    SetMaxSize(kMaxWidth * std::max(m_scale, 100) / 100, height);
}

void CMainDlg::OnDisplayChange() {
    ApplySizeLimits();
    if (m_docker.IsAttached()) m_docker.OnDisplayChange();
    KLOG_INFO(kMainDlgTag, u"DisplayChange, Resize!!!");
    RunJavaScript(u"resizeOrg()");
}

// ---- the script runner

void CMainDlg::RunJavaScript(const SStringW& script) {
    // a whole list's script runs to megabytes: copied only when it has line breaks to change
    if (script.FindOneOf(u"\r\n") >= 0) RunChanged(HtmlHelper::LineBreaksToHtml(script));
    else RunChanged(script);
}

void CMainDlg::RunChanged(const SStringW& script) {
    if (!m_pageLoaded) m_pendingScripts.push_back(script);
    else RunNow(script);
}

void CMainDlg::RunNow(const SStringW& script) {
    if (m_webView) m_webView->ExecuteJavaScript(script);
}

// ---- page events

bool CMainDlg::OnPageEvent(EventArgs* evt) {
    auto* note = static_cast<EventWebViewNotify*>(evt);
    if (note->name == u"OnLoadError") {
        OnLoadError(note->args);
    } else if (!IsViewEvent(note->name)) {
        // a call of the binding: its arguments, then the calling frame's name
        std::vector<SStringW> args = note->args;
        if (!args.empty()) args.pop_back();
        OnBindingCall(note->name, args);
    }
    return true;
}

void CMainDlg::OnBindingCall(const SStringW& name, const std::vector<SStringW>& args) {
    using namespace MainViewEvent;
    const SStringW a1 = PageArg(args, 0);
    if (name == u"OnPageLoaded") {
        m_pageLoaded = true;
        std::vector<SStringW> pending;
        pending.swap(m_pendingScripts);
        for (const SStringW& script : pending) RunNow(script);
        return;
    }
    if (name == u"OnClickMore") {
        // the add button's bottom right corner in the page: the menu opens under it
        const std::int64_t right = StringHelper::CStringToInt64(a1.GetString());
        const std::int64_t bottom = StringHelper::CStringToInt64(PageArg(args, 1).GetString());
        const RECT page = m_webView ? m_webView->GetWindowRect() : RECT{};
        const std::int64_t x = right * m_scale / 100, y = bottom * m_scale / 100;
        m_addAnchor.reset();
        if (x > 0 && y > 0 && x <= RectWidth(page) && y <= RectHeight(page)) {
            const RECT window = SHostWnd::GetWindowRect();
            m_addAnchor = POINT{static_cast<LONG>(window.left + page.left + x), static_cast<LONG>(window.top + page.top + y)};
        }
    }
    for (const PlainEvent& e : kPlainEvents)
        if (name == e.name) return Raise(e.code);
    for (const PlainEvent& e : kIdEvents) {
        if (name != e.name) continue;
        CString id = a1;
        if (!id.IsEmpty()) Raise(e.code, &id);
        return;
    }
    if (name == u"OnConvRowsWanted") {
        // the page's placeholders in view: a screenful, bounded whatever the page sends
        std::vector<CString> ids;
        for (const SStringW& id : args) {
            if (ids.size() == kMaxWantedRows) break;
            if (!id.IsEmpty()) ids.emplace_back(id);
        }
        if (!ids.empty()) Raise(ConvRowsWanted, &ids);
        return;
    }
    if (name == u"OnSelectTabChange") {
        int tab = 0;
        if (LookUp(kTabWords, a1, tab)) Raise(TabChanged, &tab);
    } else if (name == u"OnSearchContentChange" || name == u"OnBtnSearchMore") {
        SearchArgs search{PageArg(args, 1), 0};
        if (LookUp(kSearchWords, a1, search.kind)) Raise(name == u"OnBtnSearchMore" ? SearchMore : SearchTextChanged, &search);
    } else if (name == u"OnBtnSearchMoreContact" || name == u"OnBtnSearchMoreMsg") {
        SearchArgs search{a1, name == u"OnBtnSearchMoreMsg" ? 2 : 0};
        if (!search.keyword.IsEmpty()) Raise(SearchTextChanged, &search);
    } else if (name == u"OnBtnSearchCloud") {
        SearchArgs search{a1, 4};
        Raise(SearchMore, &search);
    } else if (name == u"OnUserSignChange") {
        CString text = a1;
        Raise(SignatureChanged, &text);
    } else if (name == u"OnTreeItemClick") {
        CString id = PageArg(args, 1);
        Raise(OrgTreeItemClicked, &id);
    } else if (name == u"OnBtnPersonalItemClick") {
        TextPair item{a1, PageArg(args, 1)};
        if (!item.first.IsEmpty()) Raise(PersonalItemClicked, &item);
    } else if (name == u"OnSearchShowMore") {
        ShowSearchPage(false);
    } else if (name == u"OnOrgMemberShowMore") {
        ShowOrgMemberPage(false);
    } else if (name == u"OnBtnCloseSearch") {
        m_searchPages.Clear();
    } else if (name == u"OnBackToMainSearch") {
        RunJavaScript(u"backToMainSearch()");
    } else if (name == u"OnCloseCloudSearch" || name == u"OnBtnErrorClose") {
        RunJavaScript(u"closeCloudSearch()");
    } else if (name == u"OnBtnErrorPageReload") {
        if (a1 == u"search_iframe") {
            InitCloudSearch(m_searchFrameUrl);
        } else {
            CString frame = a1;
            Raise(ErrorPageReload, &frame);
        }
    } else if (name == u"OnMouseOverHead") {
        Raise(HeadHovered, nullptr);
    } else if (name == u"OnMouseOutHead") {
        Raise(HeadLeft, nullptr);
    } else if (name == u"OnFocusPos") {
        // nothing to do
    } else if (name == u"OnOpenUrl" && args.size() == 1) {
        // only web addresses go to the desktop's browser
        if (UrlHelper::IsWebUrl(a1)) ShellExecuteW(nullptr, u"open", a1, nullptr, nullptr, SW_SHOW);
        else KLOG_WARN(kMainDlgTag, u"refused to open an address that is not http(s)");
    } else {
        PageRequestArgs request;
        if (ParsePageRequest(name, args, request)) Raise(PageRequest, &request);
    }
}

bool CMainDlg::ParsePageRequest(const SStringW& name, const std::vector<SStringW>& args,
                                MainViewEvent::PageRequestArgs& out) {
    static const char16_t* const kFirstOnly[] = {u"OnOpenContactItem", u"OnMakeCallToNumber", u"OnOpenMail",
                                                 u"OnOpenDialog", u"OnOpenVideo"};
    static const char16_t* const kFirstAndSecond[] = {u"OnOpenContact", u"OnGetLanguage", u"OnOpenFile",
                                                      u"OnPreviewImg"};
    auto in = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char16_t* n) { return name == n; });
    };
    out = MainViewEvent::PageRequestArgs{name, CString(), CString()};
    if (in(kFirstOnly)) {
        out.first = PageArg(args, 0);
        return true;
    }
    if (in(kFirstAndSecond)) {
        out.first = PageArg(args, 0);
        out.second = PageArg(args, 1);
        return true;
    }
    if (name == u"OnSelectSession" || name == u"OnChooseImg") {
        if (args.size() != 2) return false;
        out.first = args[0];
        out.second = args[1];
        return true;
    }
    if (name == u"OnOpenUrl") {
        if (args.size() != 2) return false;
        out.first = args[1];
        return true;
    }
    return name == u"OnGetEnvironment";
}

void CMainDlg::OnLoadError(const std::vector<SStringW>& args) {
    // (code, text, failed URL, frame)
    const SStringW url = PageArg(args, 2);
    const SStringW frame = PageArg(args, 3);
    const CString web = GetAppPaths().webFolder;
    if (frame == u"search_iframe") {
        m_searchFrameUrl = url;
        InitCloudSearch(FilePathToUrl(web + u"error2.html"));
        return;
    }
    InitMainTabAppUrl(frame, FilePathToUrl(web + UiLocale::PageFile(u"error", m_languageIndex)));
}

// ---- title-bar buttons

bool CMainDlg::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD || !evt->Sender()) return SHostWnd::_HandleEvent(evt);
    const SStringW name = evt->Sender()->GetName();
    if (name == u"BtnSysClose") {
        Raise(MainViewEvent::CloseRequested);
    } else if (name == u"BtnSysMin" || name == u"btn_top_close") {
        ShowWindow(SW_HIDE);
    } else if (name == u"btn_theme") {
        Raise(MainViewEvent::ThemeClicked);
    } else if (name == u"btn_top_list") {
        Raise(MainViewEvent::TopListClicked);
    } else {
        return SHostWnd::_HandleEvent(evt);
    }
    return true;
}

// ---- timers

void CMainDlg::OnTimer(UINT_PTR id) {
    switch (id) {
        case kBrowserHostTimer:
            if (CheckBrowserHost() == 0) Raise(MainViewEvent::BrowserHostRestarted);
            break;
        case kDeleteFriendTimer:
            KillTimer(m_hWnd, id);
            if (XQMessageBox::Show(m_hWnd, m_scale, Tr(u"deleteFriendsTips", u"InfoViewCtx"), u"YesNo", u"") == u"Yes") {
                MainViewEvent::MenuCommandArgs command{6, m_itemId};
                Raise(MainViewEvent::MenuCommand, &command);
            }
            break;
        case kLeaveConfTimer:
            KillTimer(m_hWnd, id);
            if (XQMessageBox::Show(m_hWnd, m_scale, Tr(u"confAdminBusy"), u"OkCancel", u"") == u"Ok" &&
                !m_leaveConf[1].IsEmpty()) {
                MainViewEvent::TextPair texts{m_leaveConf[0], m_leaveConf[1]};
                Raise(MainViewEvent::LeaveConfConfirmed, &texts);
            }
            break;
        case kLoginConflictTimer:
            KillTimer(m_hWnd, id);
            if (XQMessageBox::Show(m_hWnd, m_scale, Tr(u"loginConflict", u"MainWindowCtx"), u"YesNo", u"") == u"Yes") {
                MainViewEvent::MenuCommandArgs command{61, m_itemId};
                Raise(MainViewEvent::MenuCommand, &command);
            }
            break;
        case kWindowScanTimer: KillTimer(m_hWnd, id); break;
        case kSlideTimer: NextSlideStep(); break;
        case kStrokeSelectionTimer:
            if (GetAsyncKeyState(VK_LBUTTON) >= 0) ReadStrokeSelection();
            break;
        default: m_docker.OnTimer(id); break;
    }
}

// ---- IMainView

void CMainDlg::ShowMainTab(int tab) {
    const char16_t* word = tab == 1 ? u"call" : tab == 2 ? u"contact" : tab == 3 ? u"app" : u"message";
    RunJavaScript(JsString::Call(u"ShowMainTab", {word}));
}

void CMainDlg::Show(bool show) {
    if (!show) {
        ShowWindow(SW_HIDE);
        return;
    }
    if (!m_docker.IsAttached()) {
        ShowWindow(SW_SHOW);
        if (GetNative()) GetNative()->Activate();
        return;
    }
    m_docker.MarkShownOnRequest();
    m_docker.Show();
}

void CMainDlg::ToggleShow() { Show(!IsWindowVisible()); }

void CMainDlg::SetLanguage(int languageIndex) {
    m_languageIndex = languageIndex;
    if (!m_webView) return;
    // calls made from now on wait for the new page
    m_pageLoaded = false;
    LoadPage();
}

void CMainDlg::InitDocking(const MainWindowSettings& settings) {
    m_docker.Attach(m_dockedWindow.get());  // after each sign-in: the place of the user signed in
    SetTopMost(settings.topMost != 0);
    UpdateWindow();
}

void CMainDlg::SetTopMost(bool topMost) { m_docker.SetTopMost(topMost); }

// ---- menus

void CMainDlg::TrackMenu(const CString& xml, POINT at, UINT flags) {
    SMenuEx menu;
    m_menuOpen = true;
    if (menu.LoadMenuXml(xml)) menu.TrackPopupMenu(flags, at.x, at.y, m_hWnd, m_scale);
    else KLOG_WARN(kMainDlgTag, u"a menu that does not parse is not shown");
    m_menuOpen = false;
}

void CMainDlg::ShowItemMenu(int x, int y, const CString& itemId, const std::vector<int>& commands) {
    if (m_menuOpen) return;
    if (GetNative()) GetNative()->Activate();
    m_itemId = itemId;
    TrackMenu(MainMenus::ItemMenu(commands, [this](const char16_t* key) { return CString(Tr(key)); }), POINT{x, y});
}

void CMainDlg::ShowAddMenu(bool showAddFriends, bool showRegister) {
    if (m_menuOpen) return;
    const CString xml = MainMenus::AddMenu(showAddFriends, showRegister, [this](const char16_t* key) { return CString(Tr(key)); });
    // under the page's add button, its right edges with the button's; without the button's place, at the
    // window's foot
    const std::optional<POINT> anchor = std::exchange(m_addAnchor, std::nullopt);
    if (anchor) TrackMenu(xml, *anchor, TPM_RIGHTALIGN);
    else TrackMenu(xml, MainMenus::AddMenuPoint(SHostWnd::GetWindowRect(), m_scale, showAddFriends, showRegister));
}

void CMainDlg::ShowTopListMenu(bool updateAvailable) {
    if (m_menuOpen) return;
    TrackMenu(MainMenus::MoreMenu(updateAvailable, [this](const char16_t* key) { return CString(Tr(key)); }),
              MainMenus::MoreMenuPoint(SHostWnd::GetWindowRect(), m_scale));
}

void CMainDlg::ShowPresenceMenu(const PresenceMenuRequest& request) {
    if (m_menuOpen) return;
    if (GetNative()) GetNative()->Activate();
    POINT at{};
    GetCursorPos(&at);
    TrackMenu(MainMenus::PresenceMenu(request, [this](const char16_t* key) { return CString(Tr(key)); }), at);
}

void CMainDlg::ShowOrgMenu(const std::vector<int>& commands) {
    if (m_menuOpen) return;
    TrackMenu(MainMenus::OrgMenu(commands, [this](const char16_t* key) { return CString(Tr(key)); }),
              MainMenus::OrgMenuPoint(SHostWnd::GetWindowRect(), m_scale));
}

// ---- docking

void CMainDlg::PlaceAt(const RECT& r) {
    // the desktop reports our own moves back, sometimes late: those are no moves of the user
    m_ownPlaces.push_back(POINT{r.left, r.top});
    if (m_ownPlaces.size() > 64) m_ownPlaces.erase(m_ownPlaces.begin());
    MoveWindow(r.left, r.top, RectWidth(r), RectHeight(r));
}

void CMainDlg::NextSlideStep() {
    if (m_slideStep >= m_slide.size()) {
        ::KillTimer(m_hWnd, kSlideTimer);
        return;
    }
    const RECT now = SHostWnd::GetWindowRect();
    const POINT p = m_slide[m_slideStep++];
    PlaceAt(MakeRect(p.x, p.y, p.x + RectWidth(now), p.y + RectHeight(now)));
    if (m_slideStep < m_slide.size()) return;
    ::KillTimer(m_hWnd, kSlideTimer);
    m_slide.clear();
    m_docker.SetTopMost(m_docker.IsTopMost());
    if (m_slideShow && !IsWindowVisible()) ShowWindow(SW_SHOWNOACTIVATE);
    SetSkipTaskbar(true);
}

void CMainDlg::OnUserMove() {
    if (!m_docker.IsAttached() || !m_slide.empty()) return;
    RECT r = SHostWnd::GetWindowRect();
    for (const POINT& p : m_ownPlaces)
        if (p.x == r.left && p.y == r.top) return;
    // moved by the desktop's window manager: snapped in place when the pointer is at an edge
    if (m_docker.OnMoving(r)) PlaceAt(r);
}

void CMainDlg::InitCloudSearch(const CString& url) {
    if (!HtmlListBuilder::IsPageAddress(url)) {
        KLOG_WARN(kMainDlgTag, u"refused a search frame address that is not http(s) nor a page of the web folder");
        return;
    }
    RunJavaScript(JsString::Call(u"initCloudSearch", {url}));
}

void CMainDlg::InitMainTabAppUrl(const CString& tabId, const CString& url) {
    if (!HtmlListBuilder::IsPageAddress(url)) {
        KLOG_WARN(kMainDlgTag, u"refused a tab address that is not http(s) nor a page of the web folder");
        return;
    }
    RunJavaScript(JsString::Call(u"InitMainTabAppUrl", {tabId, url}));
}


// ---- lists of the page


void CMainDlg::CallWithFragment(const char16_t* name, std::initializer_list<CString> plain, const CString& fragment) {
    RunJavaScript(JsString::CallWithFragment(name, plain, fragment));
}

void CMainDlg::InitWholeList(const char16_t* name, const std::vector<ImMessageRecord>& groups, const CString& fragment,
                             int shownEvent, bool emptyBlock, bool unique) {
    std::vector<CString> ids =
        ListPages::Collect(groups, [](const ImMessageRecord& g) -> const std::vector<CString>& { return g.ids; }, unique);
    // not through a conditional expression, which would copy the whole list's fragment
    if (ids.empty() && emptyBlock) CallWithFragment(name, {}, HtmlListBuilder::MakeEmptyListTip());
    else CallWithFragment(name, {}, fragment);
    if (!ids.empty()) Raise(shownEvent, &ids);
}

void CMainDlg::InitMainTab(const std::list<MainTabItem>& tabs) {
    CallWithFragment(u"InitMainTab", {}, HtmlListBuilder::MakeMainTabs(tabs));
}

void CMainDlg::InitMainTabContent(const std::list<MainTabItem>& tabs) {
    CallWithFragment(u"InitMainTabContent", {}, HtmlListBuilder::MakeMainTabsJson(tabs));
}

void CMainDlg::UpdateMainTabAppUnread(const CString& tabId, bool unread) {
    RunJavaScript(JsString::Call(u"UpdateMainTabAppUnread", {tabId, JsString::Bool(unread)}));
}

void CMainDlg::UpdateRedPointState(int tab, bool show) {
    static const char16_t* const kTabs[] = {u"conv", u"call", u"conf", u"contact", u"app"};
    if (tab < 0 || tab > 4) return;
    RunJavaScript(JsString::Call(u"updateRedPointState", {kTabs[tab], JsString::Bool(show)}));
}

void CMainDlg::ShowTenementState(const CString& tenementId, bool state) {
    RunJavaScript(JsString::Call(u"showTenementState", {tenementId, JsString::Bool(state)}));
}

void CMainDlg::InitSearchList(const std::vector<ImMessageRecord>& groups, int kind, const CString& keyword) {
    m_searchKind = kind;
    m_searchKey = keyword;
    m_searchPages.Reset(
        ListPages::Collect(groups, [](const ImMessageRecord& g) -> const std::vector<CString>& { return g.ids; }));
    ShowSearchPage(true);
}

void CMainDlg::ShowSearchPage(bool first) {
    if (!first && !m_searchPages.Next()) {
        RunJavaScript(u"ShowSearchLoading(false)");
        return;
    }
    std::vector<CString> ids = m_searchPages.Current();
    CallWithFragment(first ? u"initSearchList" : u"addSearchResult", {},
                     HtmlListBuilder::MakeSearchList(ids, m_searchPages.CurrentIsLast(), m_searchKind, m_searchKey));
    if (!ids.empty()) Raise(MainViewEvent::SearchPageShown, &ids);
}

void CMainDlg::UpdateSearchList(const SearchResultRecord& results) {
    for (const SearchListItem& item : results.items)
        CallWithFragment(u"updateSearchList", {item.id}, HtmlListBuilder::MakeSearchItem(item));
}

void CMainDlg::InitConvList(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initConvList", groups, HtmlListBuilder::MakeConvList(groups), MainViewEvent::ConvListShown, true);
}

void CMainDlg::AddConvList(const std::vector<ConvInsert>& entries) { ChangeConvList({}, entries, {}); }

void CMainDlg::AppendConvList(const std::vector<CString>& ids) {
    if (ids.empty()) return;
    ImMessageRecord group;
    group.ids = ids;
    CallWithFragment(u"appendConvList", {}, HtmlListBuilder::MakeConvList({group}));
    std::vector<CString> shown = ids;
    Raise(MainViewEvent::ConvListShown, &shown);
}

void CMainDlg::DelConvList(const std::vector<CString>& ids) { ChangeConvList(ids, {}, {}); }

void CMainDlg::UpdateConvList(const std::vector<ConvListItem>& items) { ChangeConvList({}, {}, items); }

void CMainDlg::ChangeConvList(const std::vector<CString>& removed, const std::vector<ConvInsert>& inserts,
                              const std::vector<ConvListItem>& rows) {
    // one script for the whole change: each script is a turn of the web engine's own (a thousand one
    // after another kept the page from drawing for seconds)
    std::vector<CString> places;
    places.reserve(inserts.size());
    for (const ConvInsert& entry : inserts) places.push_back(HtmlListBuilder::MakeConvPlaceholder(entry.id));
    const CString updates = RowCalls(u"updateConvList", rows, [](const ConvListItem& item) {
        return std::pair(item.id, HtmlListBuilder::MakeConvItem(item));
    });
    std::size_t size = static_cast<std::size_t>(updates.GetLength());
    for (const CString& id : removed) size += JsString::CallWithFragmentSize(u"delConvList", {id}, CString()) + 1;
    for (std::size_t i = 0; i < inserts.size(); ++i) size += JsString::CallWithFragmentSize(u"addConvList", {inserts[i].id}, places[i]) + 16;
    std::u16string script;
    script.reserve(size);
    for (const CString& id : removed) {
        script += JsString::Call(u"delConvList", {id}).View();
        script += u';';
    }
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        JsString::AppendCallWithFragment(script, u"addConvList", {FormatW(u"%d", inserts[i].position), inserts[i].id}, places[i]);
        script += u';';
    }
    if (rows.empty() && !script.empty()) script.pop_back();  // the last call's ';' (the rows' calls keep theirs)
    else script += updates.Str();
    if (!script.empty()) RunJavaScript(CString(std::move(script)));
}

void CMainDlg::InitCallList(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initCallList", groups, HtmlListBuilder::MakeCallList(groups), MainViewEvent::CallListShown, true);
}

void CMainDlg::InitCallOnlyList(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initCallOnlyList", groups, HtmlListBuilder::MakeCallList(groups), MainViewEvent::CallListShown, true);
}

void CMainDlg::InitConfList(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initConfList", groups, HtmlListBuilder::MakeCallList(groups), MainViewEvent::CallListShown, true);
}

void CMainDlg::UpdateCallList(const std::vector<ConfListItem>& items) {
    for (const ConfListItem& item : items) CallWithFragment(u"updateCallList", {item.id}, HtmlListBuilder::MakeCallItem(item));
}

void CMainDlg::UpdateCallSearchItem(const CallListItem& item) {
    CallWithFragment(u"updateCallList", {item.key}, HtmlListBuilder::MakeCallSearchItem(item));
}

void CMainDlg::InitDialSearchList(const std::vector<CallRecordItem>& items) {
    CallWithFragment(u"InitDialSearchList", {},
                     items.empty() ? HtmlListBuilder::MakeEmptyListTip() : HtmlListBuilder::MakeDialSearchList(items));
}

void CMainDlg::InitDialCallOnlySearchList(const std::vector<CallRecordItem>& items) {
    CallWithFragment(u"InitDialCallOnlySearchList", {},
                     items.empty() ? HtmlListBuilder::MakeEmptyListTip() : HtmlListBuilder::MakeDialSearchList(items));
}

void CMainDlg::InitContactList(const ContactListData& data) {
    CallWithFragment(u"initContactList", {}, HtmlListBuilder::MakeContactList(data));
}

void CMainDlg::UpdateContactList(const std::vector<ContactItem>& items) {
    for (const ContactItem& item : items)
        CallWithFragment(u"updateContactList", {item.id}, HtmlListBuilder::MakeContactItem(item));
}

void CMainDlg::ShowContactType(int kind) {
    static const char16_t* const kKinds[] = {u"org",          u"friend",         u"group",        u"public_account",
                                             u"tenement_group", u"subscribe", u"local_contact"};
    if (kind < 1 || kind > 7) return;
    RunJavaScript(JsString::Call(u"showContactType", {kKinds[kind - 1]}));
}

void CMainDlg::InitMainOrg(const MainOrgData& tree) {
    CallWithFragment(u"initMainOrg", {}, tree.departments.empty() ? CString() : HtmlListBuilder::MakeMainOrgTree(tree));
}

void CMainDlg::InitOrgMember(const std::vector<ImMessageRecord>& groups) {
    m_memberPages.Reset(
        ListPages::Collect(groups, [](const ImMessageRecord& g) -> const std::vector<CString>& { return g.ids; }));
    ShowOrgMemberPage(true);
}

void CMainDlg::ShowOrgMemberPage(bool first) {
    if (!first && !m_memberPages.Next()) return;
    std::vector<CString> ids = m_memberPages.Current();
    KLOG_INFO(kMainDlgTag, u"org members: page %d of %d shown (%d)", m_memberPages.CurrentIndex() + 1,
              m_memberPages.PageCount(), static_cast<int>(ids.size()));
    if (first && ids.empty()) {
        CallWithFragment(u"initOrgMember", {}, u"<div class=\"class_empty\"><img src=\"img/empty.png\"/></div>");
        return;
    }
    CallWithFragment(first ? u"initOrgMember" : u"addOrgMember", {}, HtmlListBuilder::MakeMainOrgMemberList(ids));
    if (!ids.empty()) Raise(MainViewEvent::OrgMemberPageShown, &ids);
}

void CMainDlg::UpdateOrgMember(const std::vector<OrgMemberItem>& items) {
    // a page of 100 rows in one script, not 100 (each one a trip to the web engine)
    if (!items.empty()) RunJavaScript(RowCalls(u"updateOrgMember", items, [](const OrgMemberItem& item) {
                            return std::pair(item.id, HtmlListBuilder::MakeMainOrgMemberItem(item));
                        }));
}

void CMainDlg::UpdateMemberAvatar(const std::vector<MemberAvatar>& avatars) {
    for (const MemberAvatar& avatar : avatars)
        if (!avatar.path.IsEmpty())
            RunJavaScript(JsString::Call(u"updateMemberAvatar", {avatar.id, FilePathToUrl(avatar.path)}));
}

void CMainDlg::InitGroup(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initGroup", groups, HtmlListBuilder::MakeGroupList(groups), MainViewEvent::GroupListShown, false);
}

void CMainDlg::UpdateGroup(const std::vector<GroupListItem>& items) {
    for (const GroupListItem& item : items) CallWithFragment(u"updateGroup", {item.id}, HtmlListBuilder::MakeGroupItem(item));
}

void CMainDlg::InitTenementGroup(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initTenementGroup", groups, HtmlListBuilder::MakeGroupList(groups),
                  MainViewEvent::TenementGroupListShown, false);
}

void CMainDlg::UpdateTenementGroup(const std::vector<GroupListItem>& items) {
    for (const GroupListItem& item : items)
        CallWithFragment(u"updateTenementGroup", {item.id}, HtmlListBuilder::MakeGroupItem(item));
}

void CMainDlg::InitFriend(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initFriend", groups, HtmlListBuilder::MakeFriendList(groups), MainViewEvent::FriendListShown, false,
                  true);
}

void CMainDlg::UpdateFriend(const std::vector<FriendListItem>& items) {
    for (const FriendListItem& item : items) CallWithFragment(u"updateFriend", {item.id}, HtmlListBuilder::MakeFriendItem(item));
}

void CMainDlg::UpdateFriendUnread(bool unread) { RunJavaScript(JsString::Call(u"UpdateFriendUnread", {JsString::Bool(unread)})); }

void CMainDlg::InitAppList(const std::vector<ImMessageRecord>& groups) {
    InitWholeList(u"initAppList", groups, HtmlListBuilder::MakeAppList(groups), MainViewEvent::AppListShown, true);
}

void CMainDlg::UpdateAppList(const std::vector<AppListItem>& items) {
    for (const AppListItem& item : items) CallWithFragment(u"updateAppList", {item.id}, HtmlListBuilder::MakeAppItem(item));
}

void CMainDlg::InitPublicAccount(const std::vector<PublicAccountListItem>& items) {
    CallWithFragment(u"initPublicAccount", {}, HtmlListBuilder::MakePublicAccountList(items));
}

void CMainDlg::InitSubscribe(const std::vector<PublicAccountListItem>& items) {
    CallWithFragment(u"initSubscribe", {}, HtmlListBuilder::MakePublicAccountList(items));
}

void CMainDlg::InitLocal(const std::vector<LocalContactListItem>& items) {
    CallWithFragment(u"initLocal", {}, HtmlListBuilder::MakeLocalContactList(items));
}

void CMainDlg::InitLocalLoading(bool loading) {
    CallWithFragment(u"initLocal", {}, HtmlListBuilder::MakeLocalContactLoading(loading));
}

void CMainDlg::UpdatePersonal(const PersonalInfo& info) {
    KLOG_INFO(kMainDlgTag, u"Update Personal Info");
    SetWindowText(info.name);
    if (m_msgReceive) SetWindowTextW(m_msgReceive->m_hWnd, CString(CMsgReceiveDlg::kTitle) + u"_" + info.account);
    CString name = info.name;
    if (!info.additionalName.IsEmpty()) name.Format(u"%s(%s)", info.name, info.additionalName);
    if (m_updateRedPoint) m_updateRedPoint->SetVisible(!info.latestVersion, TRUE);
    const char16_t* presence = info.presence == 0 ? u"OnLine" : info.presence == 2 ? u"Away" : u"OffLine";
    // The page sets the address itself, not through HTML: "&" as its URL escape.
    CString head = HtmlListBuilder::ImageUrl(info.avatarPath);
    head.Replace(u"&amp;", u"%26");
    CString json;
    json.Format(u"{\"headsrc\":\"%s\",\"name\":\"%s\",\"sign\":\"%s\",\"versionNew\":\"%s\",\"signeditable\":\"%s\","
                u"\"onlineState\":\"%s\",\"register\":\"%s\"}",
                head, HtmlHelper::EscapeJsonUnicode(name), HtmlHelper::EscapeJsonUnicode(info.signature),
                JsString::Bool(info.latestVersion), JsString::Bool(info.signEditable), presence, JsString::Bool(info.mayRegister));
    // The \u escapes become characters when the page reads the call: each must stay an escape for JSON.
    json.Replace(u"\\u", u"\\\\u");
    CallWithFragment(u"initPersonInfo", {}, json);
}

void CMainDlg::ShowExitOrg() { RunJavaScript(u"ShowExitOrg()"); }

void CMainDlg::ShowExitOrgResult(bool wrongPassword) {
    RunJavaScript(JsString::Call(u"ShowExitOrgResult", {wrongPassword ? CString(Tr(u"wrongPsw")) : CString()}));
}

void CMainDlg::ShowClosingPrompt(int currentChoice) {
    ClosingPromptRequest request;
    request.currentChoice = currentChoice;
    request.scale = m_scale;
    MainViewEvent::ClosingPromptResult result;
    {
        MainViewClosingPromptBox box(&request);
        if (box.DoModal(m_hWnd) == IDOK) result = {1, request.action, request.remember};
    }
    Raise(MainViewEvent::ClosingPromptClosed, &result);
}

void CMainDlg::ShowNeedUpdate() {
    if (m_needUpdateOpen) return;
    m_needUpdateOpen = true;
    XQMessageBox::Show(m_hWnd, m_scale, Tr(u"needUpdate"), u"Ok", u"");
    Raise(MainViewEvent::NeedUpdateConfirmed);
    m_needUpdateOpen = false;
}

void CMainDlg::ShowLoginConflict(int) { SetTimer(m_hWnd, kLoginConflictTimer, 1, nullptr); }

void CMainDlg::ShowLogoutNotice(const LogoutNotice& notice) {
    CString text;
    if (!notice.textCn.IsEmpty() || !notice.textEn.IsEmpty() || !notice.textTw.IsEmpty()) {
        text = m_languageIndex == 2 ? notice.textEn : m_languageIndex == 1 ? notice.textTw : notice.textCn;
        if (text.IsEmpty()) text = notice.textCn;
    } else if (notice.reason >= 0 && notice.reason < static_cast<int>(std::size(kLogoutKeys))) {
        text = Tr(kLogoutKeys[notice.reason], u"MainWindowCtx");
        if (notice.reason == 4) text = FormatW(text, notice.extra1, notice.extra2);
        if (notice.reason == 5) text = FormatW(text, notice.extra2);
    }
    XQMessageBox::Show(m_hWnd, m_scale, text, u"Ok", u"");
    MainViewEvent::MenuCommandArgs command{69, m_itemId};
    Raise(MainViewEvent::MenuCommand, &command);
}

void CMainDlg::ShowStrokeCallConflict() {
    XQMessageBox::Show(m_hWnd, m_scale, Tr(u"strokecallconfict", u"MainWindowCtx"), u"Ok",
                       Tr(u"strokecallconfictTitle", u"MainWindowCtx"));
}

void CMainDlg::ShowMessage(const CString& text) { XQMessageBox::Show(m_hWnd, m_scale, text, u"Ok", u""); }

void CMainDlg::ShowCacheTooLarge() { XQMessageBox::Show(m_hWnd, m_scale, Tr(u"qrn_cache_more"), u"Ok", u""); }

void CMainDlg::AskLeaveConf(const CString& first, const CString& second) {
    m_leaveConf[0] = first;
    m_leaveConf[1] = second;
    SetTimer(m_hWnd, kLeaveConfTimer, 1, nullptr);
}

void CMainDlg::ShowToastTips(const CString& text) {
    if (text.IsEmpty()) return;
    Show(true);
    RunJavaScript(JsString::Call(u"ShowToastTips", {text}));
}

const char16_t* const* CMainDlg::ResultTip(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kResultTips))) return nullptr;
    return kResultTips[code];
}

void CMainDlg::ShowResultTips(int code) {
    const char16_t* const* tip = ResultTip(code);
    if (!tip) return;
    ShowToastTips(Tr(tip[1], tip[0]));
}

void CMainDlg::ShowNetworkBroken() { RunJavaScript(JsString::Call(u"ShowToastTips", {Tr(u"networkBroken")})); }

void CMainDlg::ShowUpdatingOrgTip() { RunJavaScript(JsString::Call(u"ShowToastTips", {Tr(u"updateOrgNow")})); }

void CMainDlg::ExeCallback(const CString& callbackId, const CString& result) {
    // the reply of the page as it is now: not kept for a page still loading
    RunNow(JsString::Call(u"exeCallback", {result, callbackId}));
}

void CMainDlg::RegisterHotKeys(const HotKeySettings& keys) {
    HotKeyManager::Instance()->UnregisterAll();
    HotKeyManager::DestroyInstance();
    HotKeyManager* manager = HotKeyManager::Instance();
    const CString* texts[] = {&keys.getMessage, &keys.screenShot, &keys.hangUp, &keys.answer};
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        CString text = *texts[i];
        int modifiers = 0, key = 0;
        if (!text.IsEmpty()) manager->KeyToText(text, modifiers, key);
        if (!manager->Register(m_hWnd, 3001 + i, modifiers, key)) ++refused;
    }
    if (refused > 0 && keys.notify)
        XQMessageBox::Show(m_hWnd, m_scale, FormatW(Tr(u"hotkeyInvalid", u"MainWindowCtx"), refused), u"Ok",
                           Tr(u"hotkeyConflict", u"SysSettingViewCtx"));
}

// ---- the stroke-word call: a selection made in any program with Alt held is offered for a call

int CMainDlg::SetStrokeWord(bool enable) {
    if (enable && !m_strokeLock) {
        // one client of the user at a time: the first holds the lock while its call is on
        SetLastError(ERROR_SUCCESS);
        HANDLE lock = CreateMutexW(nullptr, FALSE, kStrokeLockName);
        if (!lock || GetLastError() == ERROR_ALREADY_EXISTS) {
            if (lock) CloseHandle(lock);
            KLOG_INFO(kMainDlgTag, u"set stroke : %d, another client has it", 1);
            m_strokeEnabled = false;
            WindowSystem().WatchSelection(nullptr);
            return 0;
        }
        m_strokeLock = lock;
    } else if (!enable && m_strokeLock) {
        CloseHandle(m_strokeLock);
        m_strokeLock = nullptr;
    }
    m_strokeEnabled = enable;
    KLOG_INFO(kMainDlgTag, u"set stroke : %d", enable ? 1 : 0);
    if (!enable) {
        KillTimer(m_hWnd, kStrokeSelectionTimer);
        WindowSystem().WatchSelection(nullptr);
        return 1;
    }
    WindowSystem().WatchSelection([this] { OnSelectionChanged(); });
    return 1;
}

void CMainDlg::OnSelectionChanged() {
    // a selection made without Alt is none of ours
    if (!m_strokeEnabled || GetAsyncKeyState(VK_MENU) >= 0) return;
    // read once the selection is complete: the left button is up
    SetTimer(m_hWnd, kStrokeSelectionTimer, kStrokeSelectionPollMs, nullptr);
    if (GetAsyncKeyState(VK_LBUTTON) >= 0) ReadStrokeSelection();
}

void CMainDlg::ReadStrokeSelection() {
    KillTimer(m_hWnd, kStrokeSelectionTimer);
    POINT at{};
    GetCursorPos(&at);
    std::weak_ptr<bool> alive = m_alive;
    WindowSystem().RequestSelection(kStrokeReadTimeoutMs, [this, alive, at](const ClipboardData& data) {
        if (alive.expired() || !m_strokeEnabled || !m_strokeCallWnd) return;
        CString text = data.text;
        text.Trim();
        if (text.IsEmpty() || text.GetLength() > kStrokeMaxChars) return;
        m_strokeCallWnd->OfferText(text, at);
    });
}

void CMainDlg::ScheduleWindowScan() { SetTimer(m_hWnd, kWindowScanTimer, 500, nullptr); }

void CMainDlg::UpdateMainTitleInfo() {
    KLOG_INFO(kMainDlgTag, u"UpdateTips");
    if (SWindow* close = FindChildByName(u"btn_top_close")) close->SetAttribute(u"tip", Tr(u"titleClose"));
    if (SWindow* more = FindChildByName(u"btn_top_list")) more->SetAttribute(u"tip", Tr(u"titleMore"));
}

void CMainDlg::ShowUrgentNotice(const UrgentNoticeView& notice) {
    UrgentNoticeRecord record;
    record.noticeId = notice.id;
    record.title = notice.title;
    record.text1 = notice.line1;
    record.text2 = notice.line2;
    record.buttonText = notice.buttonText;
    record.scale = m_scale;
    const CString id = notice.id, extra = notice.extra;
    record.completion = [this, id, extra](int result) { OnUrgentNoticeEnded(result, id, extra); };
    UrgentNoticeDlg dialog(&record);
    m_urgentNotice = &dialog;
    dialog.Run(m_hWnd);
}

void CMainDlg::OnUrgentNoticeEnded(int result, const CString& id, const CString& extra) {
    m_urgentNotice = nullptr;
    MainViewEvent::TextPair notice{id, extra};
    if (result == 0) Raise(MainViewEvent::UrgentNoticeConfirmed, &notice);
    Raise(MainViewEvent::UrgentNoticeClosed, &notice);
}

void CMainDlg::CloseUrgentNotice(const CString& noticeId) {
    if (m_urgentNotice && m_urgentNotice->Record().noticeId == noticeId) m_urgentNotice->EndDialog(IDCANCEL);
}

void CMainDlg::EndUrgentNotice() {
    if (m_urgentNotice) m_urgentNotice->EndDialog(IDCANCEL);
}

}  // namespace SOUI
