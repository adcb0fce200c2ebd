/*
 * Offers the desktop's windows on a web page and reports the user's choice to the owner. Each page
 * load rebuilds m_items, has MakePictures write the thumbnails and icons to disk, and hands the
 * finished list to the page by script. A click comes back as an index into m_items, so the page's
 * order and that list must stay the same between two loads. Answers are posted to the owner, and
 * the chooser itself stays open after them.
 */
#include "View/Video/TaskbarListDlg.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/UiLocale.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/DialogSupport.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "View/Video/DesktopPictureFile.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/VideoWindowSupport.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Files.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/desktop/DesktopWindows.h"

namespace SOUI {
namespace {

constexpr char16_t kChooserContext[] = u"TaskbarListCtrlViewCtx";
constexpr char kChooserLog[] = "TaskbarListDlg";

// The choosers that exist (UI thread only): the call window's and a conference window's may be open at
// once, their pictures side by side in the user's folder.
int g_choosers = 0;

}  // namespace

TaskbarListDlg::TaskbarListDlg(HWND owner, int scale, int themeFlag)
    : SHostWnd(u"LAYOUT:TaskbarListWindow"), m_owner(owner), m_scale(scale), m_themeFlag(themeFlag) {
    // Counted before the window is made, so the destructor's decrement balances it even when
    // creation fails.
    ++g_choosers;
    SetScale(scale);
    if (!CreateEx(nullptr, WS_POPUP, 0, 0, 0, 0, 0)) {
        KLOG_ERROR(kChooserLog, u"the window chooser could not be made");
        return;
    }
    CenterWindow();  // on the work area
    ShowWindow(SW_SHOWNORMAL);
}

TaskbarListDlg::~TaskbarListDlg() {
    --g_choosers;
    if (m_hWnd) DestroyWindow();
}

void TaskbarListDlg::Activate() {
    ShowWindow(SW_SHOWNORMAL);  // restored when minimised
    if (GetNative()) GetNative()->Activate();
}

void TaskbarListDlg::OnInitDialog() {
    SetProgramIcons(*this);
    ApplyTheme(nullptr);
    m_webView = FindChildByName2<SCefWebView>(u"WebTaskbarList");
    // The page members are used only through m_webView, and RunScript does nothing while it is
    // null.
    if (!m_webView) return;  // a chooser without its page stays empty
    m_webView->CreateBrowser();
    m_webView->SetPageName(u"taskbarList");
    m_webView->LoadUrl(PageUrlInLanguage(u"taskbarlist.html"));
    m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
        auto* note = static_cast<EventWebViewNotify*>(e);
        // Notifications that don't come from the page itself are swallowed here without reaching
        // OnPageEvent.
        if (note->fromPage) OnPageEvent(note->name, note->args);
        return true;
    });
}

// A null theme stands for a default ThemeValue. Otherwise the value is copied out of the pointer,
// which must therefore be valid while UM_SETTHEME is handled.
void TaskbarListDlg::ApplyTheme(const void* theme) {
    ThemeMessageHandler handler(this);
    handler.SetTheme(theme ? *static_cast<const ThemeValue*>(theme) : ThemeValue(), m_themeFlag);
}

bool TaskbarListDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); return true;
        case WM_CLOSE: PostAnswer(0, nullptr); return true;  // the owner deletes the chooser
        case UM_SETTHEME:
            // Stored first, because ApplyTheme reads the flag from the field.
            m_themeFlag = static_cast<int>(lParam);
            ApplyTheme(reinterpret_cast<const void*>(wParam));
            return true;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool TaskbarListDlg::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() == EVT_CMD && evt->Sender() && evt->Sender()->GetName() == u"BtnSysClose") {
        PostAnswer(0, nullptr);
        return true;
    }
    return false;
}

void TaskbarListDlg::PostAnswer(int chosen, HWND window) {
    PostRecord(m_owner, kMsgChooserAnswer, ChooserAnswer{chosen, window});
}

// ---- the page

void TaskbarListDlg::RunScript(const CString& script) {
    // A raw line break inside a quoted JavaScript string is a syntax error, and window titles may
    // bring one along.
    const CString text = HtmlHelper::LineBreaksToHtml(script);
    if (m_webView && !text.IsEmpty()) m_webView->ExecuteJavaScript(text);
}

void TaskbarListDlg::OnPageEvent(const SStringW& name, const std::vector<SStringW>& args) {
    if (name == u"OnPageLoaded") OnPageLoaded();
    else if (name == u"OnClickTaskbarWnd") OnClickTaskbarWnd(PageArg(args, 0));
}

void TaskbarListDlg::OnPageLoaded() {
    std::vector<win32::DesktopWindowInfo> windows;
    // a desktop that cannot be read leaves the page as it is
    if (!win32::DesktopWindows().TopLevelWindows(windows)) {
        KLOG_WARN(kChooserLog, u"the desktop's windows could not be read");
        return;
    }
    std::vector<TaskbarWindowItem>& list = m_items;
    list.clear();
    // The whole screen always takes index 0. If the desktop then reports a tool window, an editor
    // and a browser, the editor becomes 1 and the browser 2, as skipped windows use up no index.
    list.push_back(TaskbarWindowItem{GetDesktopWindow(), UIApplication::TranslateOrKey(u"FullScreenSharing", kChooserContext), {}, {}});
    const std::uint64_t self = GetNative() ? GetNative()->DesktopId() : 0;
    const std::uint64_t root = win32::DesktopWindows().ScreenRoot();
    for (const win32::DesktopWindowInfo& w : windows) {
        // The chooser itself and the screen's root window are left out along with hidden, tool and
        // owned windows.
        if (!w.visible || w.id == self || w.id == root || w.toolWindow || w.owner != 0) continue;
        if (!win32::ProcessRunsNow(w.pid) || w.title.empty()) continue;
        list.push_back(TaskbarWindowItem{win32::ForeignWindow(w.id), CString(w.title), {}, {}});
    }
    // Fills the picture paths into m_items in place, so it has to run before the page's items are
    // copied from them.
    MakePictures();
    std::vector<TaskbarListItem> items;
    for (const TaskbarWindowItem& item : list) items.push_back(TaskbarListItem{0, item.title, item.thumbnailPath, item.iconPath});
    // the fragment's texts are escaped to stand between single quotes
    RunScript(u"InitWndList('" + HtmlListBuilder::MakeTaskbarList(items) + u"')");
}

// Writes up to two files per item under fresh GUID names and records each saved one in m_pictures
// for the next load to delete. An item whose picture fails keeps an empty path and stays in the
// list. File names are appended to the folder directly, so its path must end with a separator.
void TaskbarListDlg::MakePictures() {
    CString folder = CurrentUserOrEmpty().screenShareFolder;
    if (folder.IsEmpty()) return;
    // the pictures of this chooser's last load go; the whole folder only when no other chooser shows its own
    if (g_choosers == 1) {
        FileHelper::ClearFolder(folder);
    } else {
        for (const CString& file : m_pictures) DeleteFileW(file);
    }
    m_pictures.clear();
    win32::IDesktopWindows& desktop = win32::DesktopWindows();
    for (TaskbarWindowItem& item : m_items) {
        const CString name = Utility::NewGuidString();
        if (name.IsEmpty()) continue;
        const CString thumbnail = folder + name + u".bmp", icon = folder + Utility::NewGuidString() + u".png";
        win32::DesktopPicture picture;
        // Stays 0 for the whole screen, which has no icon to fetch; for another window
        // IsForeignWindow sets it as part of the thumbnail step.
        std::uint64_t id = 0;
        const bool whole = item.window == GetDesktopWindow();
        const bool got = whole ? desktop.ScreenPicture(win32::VirtualScreenRect(), picture)
                               : win32::IsForeignWindow(item.window, &id) && desktop.WindowPicture(id, picture);
        if (got && SaveDesktopPicture(picture, thumbnail)) m_pictures.push_back(item.thumbnailPath = thumbnail);
        win32::DesktopPicture small;
        if (!whole && id && desktop.WindowIcon(id, small) && SaveDesktopPicture(small, icon))
            m_pictures.push_back(item.iconPath = icon);
    }
}

// The list may be older than the desktop, so the window is looked up again before it is offered to
// the owner. With three items, "2" picks the last one, while "3" or "-1" falls through to the
// toast; in that case nothing is posted and the user can choose again.
void TaskbarListDlg::OnClickTaskbarWnd(const SStringW& argument) {
    // decimal text read as far as it goes; none at all reads as 0 (the whole screen)
    const std::int64_t index = StringHelper::CStringToInt64(argument);
    const std::vector<TaskbarWindowItem>& list = m_items;
    if (index >= 0 && index < static_cast<std::int64_t>(list.size())) {
        const HWND window = list[static_cast<std::size_t>(index)].window;
        std::uint64_t id = 0;
        win32::DesktopWindowState state;
        const bool foreign = win32::IsForeignWindow(window, &id);
        // The whole screen needs no check. For other windows WindowState also fills the state that
        // the restore below depends on.
        const bool there = window == GetDesktopWindow() ||
                           (foreign && win32::DesktopWindows().WindowState(id, state) && state.visible);
        if (there) {
            if (foreign && state.minimised) win32::DesktopWindows().Restore(id);
            Activate();
            PostAnswer(1, window);
            return;
        }
    }
    RunScript(JsString::Call(u"ShowToastTips", {UIApplication::TranslateOrKey(u"WindowUnavailable", kChooserContext)}));
}

}  // namespace SOUI
