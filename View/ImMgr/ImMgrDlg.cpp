/*
 * Turns what the user does on the message-record page into presenter events, and the presenter's
 * answers into scripts run on that page. A new day list or range passes through SetPages, which
 * splits the ids and picks a page; ShowPage then asks for that page's items, and
 * UpdateImMgrContent draws them using the page number, range and highlight stored before. Event
 * data is handed over as pointers to locals, good only during the call. The save dialog and the
 * message menu are started through Defer instead of inside the call that asked for them.
 */
#include "View/ImMgr/ImMgrDlg.h"

#include <algorithm>
#include <cstdio>

#include "Presenter/Base/MessageFragments.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/MainMenus.h"
#include "View/UICommon/FileDialogHelper.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char16_t* kImMgrCtx = u"ImMgrViewCtx";

// "y-m-d" of the page: that day at midnight here; false for anything else.
bool ParseDay(const CString& text, Poco::LocalDateTime& day) {
    // The fourth conversion catches trailing text: "2024-5-6" converts three values and passes,
    // "2024-5-6x" converts four and "2024-5" two, so both are refused.
    int y = 0, m = 0, d = 0;
    char tail = 0;
    const std::string utf8 = StringHelper::CStringToUtf8(text);
    if (std::sscanf(utf8.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
    // The month is checked before daysOfMonth is asked, which needs 1 to 12. 2023-2-29 fails here
    // because that February has 28 days.
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31 || d > Poco::DateTime::daysOfMonth(y, m)) return false;
    day = Poco::LocalDateTime(y, m, d);
    return true;
}

}  // namespace

const PageSpec CImMgrDlg::kSpec{u"LAYOUT:ImMgrViewWindowLayout", u"imMgr", u"immgr"};

CImMgrDlg::CImMgrDlg() : PageWindow<IImMgrView>(kSpec) {
    // One empty page from the start keeps PageCount() at 1, matching m_current, so the
    // page-turning events find nowhere to go until ids arrive.
    m_pages.emplace_back();
    BuildEvents();
}

CImMgrDlg::~CImMgrDlg() = default;

SStringW CImMgrDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kImMgrCtx); }

std::vector<std::vector<CString>> CImMgrDlg::Paginate(const std::vector<CString>& ids) {
    // Starting with one page means an empty id list still yields a page that ShowPage can index.
    std::vector<std::vector<CString>> pages(1);
    int counter = 1;
    for (const CString& id : ids) {
        // The counter starts at 1 but is reset to 0, hence the shorter first page: 250 ids become
        // pages of 99, 100 and 51.
        if (counter >= 100) {
            pages.emplace_back();
            counter = 0;
        }
        pages.back().push_back(id);
        ++counter;
    }
    return pages;
}

CString CImMgrDlg::ExportFileName(const CString& displayName) {
    // The name is made valid before the extension is added, so the ".html" is appended untouched.
    CString name = HtmlListBuilder::FillText(UIApplication::TranslateOrKey(u"exportFileName", kImMgrCtx), {displayName});
    // a "/" would name a folder
    FileHelper::MakeValidFileName(name);
    return name + u".html";
}

// ---- the page's events

void CImMgrDlg::BuildEvents() {
    PageEvents& e = Events();
    e.Raise(u"OnPageLoaded", kPageLoaded)
        .On(u"OnSelectDate", {1, 2},
            [this](const PageArgs& args) {
                Poco::LocalDateTime start, end;
                // Both days must parse or no range is raised. The end is passed as the midnight
                // that begins its day, like the start.
                if (ParseDay(PageEvents::Arg(args, 1), start) && ParseDay(PageEvents::Arg(args, 2), end)) RaiseRange(start, end);
            })
        .On(u"OnSelectAllDate", {},
            [this](const PageArgs&) {
                // Takes the first and last entries as the list was delivered, with no sorting
                // here. The check is needed because front() and back() are undefined on an empty
                // vector.
                if (!m_days.empty()) RaiseRange(m_days.front(), m_days.back());
            })
        .On(u"OnBtnExport", {}, [this](const PageArgs&) { Defer(kExportTimer, [this] { RunExportDialog(); }); })
        .On(u"OnBtnSearch", {},
            [this](const PageArgs& args) {
                CString text = PageEvents::Arg(args, 1);
                // an empty box shows the range again
                if (text.IsEmpty()) RaiseRange(m_start, m_end);
                else RaiseEvent(kSearch, &text);
            })
        .On(u"OnBtnLocationMsg", {1},
            [this](const PageArgs& args) {
                CString id = PageEvents::Arg(args, 1);
                // The ids of search results carry a prefix: "search_42" is raised as "42", the
                // plain message id. An id with nothing left raises no event.
                id.Replace(u"search_", u"");
                if (!id.IsEmpty()) RaiseEvent(kLocate, &id);
            })
        .On(u"OnDbClickImg", {1, 2},
            [this](const PageArgs& args) {
                ImMgrImageRef ref{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2)};
                RaiseEvent(kOpenImage, &ref);
            })
        .RaiseText(u"OnClickVoice", kPlayVoice)
        .On(u"OnShowMenu", {1, 2, 3},
            [this](const PageArgs& args) {
                ImMgrMenuAsk ask{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2) == u"true" ? 1 : 0,
                                 PageEvents::Arg(args, 3) == u"true" ? 1 : 0};
                RaiseEvent(kMenuRequest, &ask);
            })
        .RaiseText(u"OnDbClickFile", kOpenFile)
        .On(u"OnTurnToPage", {1},
            [this](const PageArgs& args) {
                // Kept at 64 bits until the bounds are checked, so a huge number cannot be
                // narrowed into a valid page. Asking for the page already shown does nothing.
                const std::int64_t page = StringHelper::CStringToInt64(PageEvents::Arg(args, 1));
                if (page != m_current && page >= 1 && page <= PageCount()) ShowPage(static_cast<int>(page));
            })
        .On(u"TurnToPageLast", {},
            [this](const PageArgs&) {
                if (m_current != 1) ShowPage(m_current - 1);
            })
        .On(u"TurnToPageNext", {},
            [this](const PageArgs&) {
                if (m_current != PageCount()) ShowPage(m_current + 1);
            })
        .Raise(u"OnBtnOpenChat", kOpenChat);
}

void CImMgrDlg::RaiseRange(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end) {
    ImMgrRange range{start, end};
    RaiseEvent(kRange, &range);
}

// ---- paging

void CImMgrDlg::SetPages(const std::vector<CString>& ids, const CString& shown) {
    m_pages = Paginate(ids);
    // a located message's page, where the page can mark it; else the first
    int page = 1;
    // An empty or unknown id leaves page 1. The 150th id is on page 2, since the first holds 99.
    // The search runs on after a hit, so an id present on several pages selects the last of them.
    for (std::size_t i = 0; !shown.IsEmpty() && i < m_pages.size(); ++i)
        if (std::find(m_pages[i].begin(), m_pages[i].end(), shown) != m_pages[i].end()) page = static_cast<int>(i) + 1;
    ShowPage(page);
}

// Needs a page from 1 to PageCount(); at() throws outside that. m_current is set before the event
// because UpdateImMgrContent, the answer to it, draws the page bar from it.
void CImMgrDlg::ShowPage(int page) {
    m_current = page;
    // A copy, so a listener that causes new pages to be set during the event does not lose the ids
    // it is reading.
    std::vector<CString> ids = m_pages.at(static_cast<std::size_t>(page - 1));
    RaiseEvent(kShowPage, &ids);
}

// ---- the presenter's calls

void CImMgrDlg::InitImMgr(const ImMgrDayContent& content) {
    if (GetNative()) {
        GetNative()->Maximize(true);
        ShowSizeButtons(GetNative()->IsMaximized());
    }
    // An empty name keeps the earlier title and m_name, which also supplies the default name of
    // the export file.
    if (!content.name.IsEmpty()) {
        m_name = content.name;
        const CString title = HtmlListBuilder::FillText(Tr(u"whoseRecord"), {m_name});
        if (SWindow* text = FindChildByName(u"WindowTitle")) text->SetWindowText(title);
        SetWindowText(title);
    }
    m_days = content.days;
    m_start = content.start;
    m_end = content.end;
    // The calendar and the range are in place before SetPages, because the content it asks for is
    // drawn with m_start and m_end.
    RunScript(JsString::Call(u"InitDays", {HtmlListBuilder::MakeHistoryDateList(m_days)}));
    SetPages(content.ids);
}

void CImMgrDlg::UpdateImRange(const ImMgrRangeContent& content) {
    // Used twice: SetPages opens the page that holds this id, and UpdateImMgrContent later passes
    // it to the script to be marked.
    m_highlight = content.highlight;
    m_start = content.start;
    m_end = content.end;
    SetPages(content.ids, content.highlight);
}

void CImMgrDlg::UpdateImMgrContent(const std::vector<ManagerItem>& items) {
    const CString list = HtmlListBuilder::MakeImMgrList(ImMgrList{CString(), items});
    const CString pager = HtmlListBuilder::MakePageBar(PageCount(), m_current);
    // the fragments are escaped for the quotes they stand in; the other values are literals
    RunScript(u"UpdateImMgrContent('" + list + u"', '" + pager + u"', " + JsString::Quote(HtmlListBuilder::FormatDate(m_start)) +
              u", " + JsString::Quote(HtmlListBuilder::FormatDate(m_end)) + u", '" + (items.empty() ? u"true" : u"false") +
              u"', " + JsString::Quote(m_highlight) + u")");
}

void CImMgrDlg::ReplaceIm(const ManagerItem& item) {
    RunScript(u"ReplaceById(" + JsString::Quote(item.msgId) + u", '" + HtmlListBuilder::MakeImMgrItem(item, CString()) + u"')");
}

void CImMgrDlg::UpdateSearchContent(const ImMgrSearchResult& result) {
    // The searched text goes along with the items, where the normal list passes an empty one.
    // Pages and range stay untouched, which lets an emptied search box ask for m_start to m_end
    // again.
    const CString list = HtmlListBuilder::MakeImMgrList(ImMgrList{result.text, result.items});
    CString count;
    count.Format(u"%d", static_cast<int>(result.items.size()));
    RunScript(u"UpdateSearchContent('" + list + u"', " + JsString::Quote(HtmlListBuilder::FillText(Tr(u"searchRecord"), {count})) + u")");
}

void CImMgrDlg::InitSearch(const CString& text) { RunScript(JsString::Call(u"InitSearch", {text})); }

void CImMgrDlg::ShowForwardResult(int result) {
    RunScript(JsString::Call(u"ShowToastTips", {Tr(result == 0 ? u"forwardSuccess" : u"forwardFailed")}));
}

void CImMgrDlg::ShowToast(const CString& text) {
    if (!text.IsEmpty()) RunScript(JsString::Call(u"ShowToastTips", {text}));
}

void CImMgrDlg::ActivateWindow() {
    // Does nothing while there is no window. Restoring comes first so that a minimised window is
    // visible before it is activated.
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

// ---- the export

void CImMgrDlg::RunExportDialog() {
    CString path;
    // A cancelled dialog or an empty path ends here, and the presenter hears nothing of the
    // attempt.
    if (!FileDialogHelper::SelectFile(this, ExportFileName(m_name), path) || path.IsEmpty()) return;
    RaiseEvent(kExport, &path);
}

void CImMgrDlg::UpdateExportState(int state, int progress) {
    CString percent;
    percent.Format(u"%d", progress);
    const CString text = HtmlListBuilder::FillText(Tr(u"exportingMsg"), {percent});
    // Any state other than open or end counts as an update. All reports share kProgressCode, so
    // they address the same box.
    const auto step = state == kExportOpen ? ProgressBox::kOpen : state == kExportEnd ? ProgressBox::kClose : ProgressBox::kUpdate;
    Progress().Report(step, kProgressCode, CString(), progress, text);
}

// ---- the menu

SStringW CImMgrDlg::MenuXml(const ImMgrMenuRequest& request) {
    SStringW items;
    for (const MenuItemInfo& entry : request.entries) {
        // Entries with other ids are skipped. The id written into the item is the number that
        // OnMenuCommand gets back when the item is chosen.
        const char16_t* key = entry.id == kMenuCopy ? u"menuMsgCopy" : entry.id == kMenuForward ? u"menuFileOpenForword" : nullptr;
        if (!key) continue;
        items.AppendFormat(u"<menuItem id=\"%d\">%s</menuItem>", entry.id,
                           HtmlHelper::EscapeHtml(UIApplication::TranslateOrKey(key, u"MenuCtx")));
    }
    if (items.IsEmpty()) return SStringW();
    return MainMenus::WrapItems(items);
}

void CImMgrDlg::ShowImMenu(const ImMgrMenuRequest& request) {
    if (request.entries.empty()) return;
    if (GetNative()) GetNative()->Activate();
    // The request is copied into members because the deferred code runs after this reference may
    // have ended. The message id is needed later still, when the choice arrives.
    m_menuMsgId = request.msgId;
    m_menu = request;
    Defer(kMenuTimer, [this] {
        const SStringW xml = MenuXml(m_menu);
        SMenuEx menu;
        if (xml.IsEmpty() || !menu.LoadMenuXml(xml)) return;
        // The window is given as the menu's owner, so the choice comes back to OnWindowMessage as
        // WM_COMMAND.
        menu.TrackPopupMenu(0, m_menu.x, m_menu.y, m_hWnd, Scale());
    });
}

void CImMgrDlg::OnMenuCommand(int command) {
    if (command == kMenuCopy) {
        // Copying acts on the page's own selection, so it needs no message id and no presenter.
        RunScript(u"document.execCommand('copy')");
        return;
    }
    ImMgrMenuCommand chosen{command, m_menuMsgId};
    RaiseEvent(kMenuCommand, &chosen);
}

// ---- the window

void CImMgrDlg::ShowSizeButtons(bool maximised) {
    if (SWindow* restore = FindChildByName(u"BtnSysRestore")) restore->SetVisible(maximised);
    if (SWindow* max = FindChildByName(u"BtnSysMax")) max->SetVisible(!maximised);
}

bool CImMgrDlg::OnCommand(const SStringW& name) {
    if (name != u"BtnSysMax" && name != u"BtnSysRestore") return false;
    if (GetNative()) GetNative()->Maximize(name == u"BtnSysMax");
    ShowSizeButtons(name == u"BtnSysMax");
    return true;
}

bool CImMgrDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    if (msg == WM_SIZE) {
        // Keeps the buttons right when the size changes by other means than they themselves.
        // Returning false lets the message go on to its normal handling.
        if (GetNative()) ShowSizeButtons(GetNative()->IsMaximized());
        return false;
    }
    // the menu's choice
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    result = 0;
    // The low word is the item's id. Only a high word of 0, as a menu sends it, gets here:
    // 0x00010007 would be passed over, 0x00000007 is command 7.
    OnMenuCommand(static_cast<int>(wParam & 0xFFFF));
    return true;
}

}  // namespace SOUI
