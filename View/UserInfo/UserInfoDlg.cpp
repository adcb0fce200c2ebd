/*
 * Shows a user's status card beside an anchor window and passes its data and menu choices between
 * page and presenter. CreateView makes the window hidden; Show does nothing until SetAnchorWindow
 * has named a live window, then slides the card in or out. The slide's steps arrive as WM_TIMER
 * and the menu's choice as WM_COMMAND, both in OnWindowMessage.
 */
#include "View/UserInfo/UserInfoDlg.h"

#include <json/json.h>

#include <vector>

#include "UI/UIApplication.h"
#include "View/PageWindow/PageDialogs.h"
#include "View/UICommon/UIHelper.h"
#include "base/StringHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char16_t* kUserInfoCtx = u"UserInfoViewCtx";

SStringW Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kUserInfoCtx); }

// The monitor that holds the anchor's top left corner. Right and bottom edges are exclusive: with
// two 1920-wide monitors side by side, x = 1920 belongs to the second. A corner outside all of
// them falls back to the first monitor listed, and an empty list to a fixed rectangle.
RECT DesktopOf(const RECT& anchor) {
    std::vector<win32::MonitorFacts> monitors = win32::Desktop().Monitors();
    for (const win32::MonitorFacts& m : monitors)
        if (anchor.left >= m.monitor.left && anchor.left < m.monitor.right && anchor.top >= m.monitor.top &&
            anchor.top < m.monitor.bottom)
            return m.monitor;
    return monitors.empty() ? RECT{0, 0, 1920, 1080} : monitors.front().monitor;
}

}  // namespace

// the card keeps its grey ground: its page covers all but a narrow frame of it
const PageSpec CUserInfoDlg::kSpec{u"LAYOUT:UserInfoWindowLayout", u"userInfo", u"userinfo", false, u"WebUserInfo",
                                   true, false, false};

CUserInfoDlg::CUserInfoDlg() : PageWindow<IUserInfoView>(kSpec) {
    Events()
        .Raise(u"OnPageLoaded", kPageLoaded)
        .Raise(u"OnBtnOpenMsg", kOpenMessage)
        .Raise(u"OnBtnOpenFileManage", kOpenFiles)
        .Raise(u"OnClickStateMenu", kStateMenu)
        .Raise(u"OnBtnOpenPersonalInfo", kOpenProfile);
}

void CUserInfoDlg::CreateView(int languageIndex, int dpiPercent) {
    Open(languageIndex, dpiPercent);
    if (!m_hWnd) return;
    SetSkipTaskbar(true);
    SetTopMost(true);
    ShowWindow(SW_HIDE);
}

CString CUserInfoDlg::CardJson(const UserStatusCard& card) {
    const CString name = UIHelper::NameWithEnglishName(card.name, card.englishName);
    // The flags travel as strings, not JSON booleans, so the page has to compare text: in a script
    // the string "false" counts as true.
    auto flag = [](bool on) { return on ? "true" : "false"; };
    Json::Value object(Json::objectValue);
    object["name"] = StringHelper::CStringToUtf8(name);
    object["sign"] = StringHelper::CStringToUtf8(card.signature);
    object["computer"] = flag(card.pcOnline);
    object["computerAway"] = flag(card.pcAway);
    // the customer-service state: empty for a user who serves no customers
    object["service"] = card.customerServiceKnown ? flag(card.customerServiceOnline) : "";
    object["phone"] = flag(card.mobileOnline);
    return StringHelper::Utf8ToCString(JsonHelper::WriteCompact(object).c_str());
}

void CUserInfoDlg::InitUserInfo(const UserStatusCard& card) { RunScript(JsString::Call(u"InitUserInfo", {CardJson(card)})); }

int CUserInfoDlg::PlaceBeside(const RECT& card, const RECT& desktop, const RECT& anchor, bool& onRight) {
    const int width = static_cast<int>(card.right - card.left);
    // Measured from the desktop's own left edge, so it also holds on a monitor with negative
    // coordinates. For a card 300 wide and a desktop starting at 0, an anchor at 200 puts the card
    // on the right; an anchor at 500 puts it on the left at x = 200. Room of exactly 300 still
    // means left.
    onRight = anchor.left - desktop.left < width;
    return onRight ? static_cast<int>(anchor.right) : static_cast<int>(anchor.left) - width;
}

void CUserInfoDlg::Show(int show) {
    if (!m_hWnd || !m_anchor || !::IsWindow(m_anchor)) return;
    SHostWnd* anchor = SHostWnd::FromHwnd(m_anchor);
    if (!anchor) return;
    const RECT anchorRect = anchor->GetWindowRect();
    bool onRight = false;
    const int x = PlaceBeside(GetWindowRect(), DesktopOf(anchorRect), anchorRect, onRight);
    // A request to show while the anchor is hidden is treated as a request to slide out.
    const bool in = show && anchor->IsWindowVisible();
    // shown already, in its place: the pointer came back to the head; no second slide
    const RECT now = GetWindowRect();
    // A running slide rules the shortcut out, since a card on its way out may still be at this
    // spot and has to be turned round.
    if (in && IsWindowVisible() && !m_slide.Running() && now.left == x && now.top == anchorRect.top) return;
    // in: towards the side it is on; out: back the other way
    const int direction = onRight == in ? 1 : -1;
    // On the right the direction is 1 going in and -1 going out; on the left it is -1 going in and
    // 1 going out.
    m_slide.Start(*this, x, static_cast<int>(anchorRect.top), in, direction, kSlideMs);
}

SStringW CUserInfoDlg::StatusMenuXml(const StatusMenuState& state) {
    std::vector<std::pair<int, SStringW>> entries{{kOnline, Tr(u"online")}, {kAway, Tr(u"away")}, {kOffline, Tr(u"offline")}};
    if (state.customerServiceKnown) {
        entries.emplace_back(0, SStringW());
        entries.emplace_back(kServiceOnline, Tr(u"weixinServiceOnline"));
        entries.emplace_back(kServiceOffline, Tr(u"weixinServiceOffline"));
    }
    return PageMenuXml(entries);
}

void CUserInfoDlg::ShowStatusMenu(const StatusMenuState& state) {
    if (GetNative()) GetNative()->Activate();
    // Copied because the deferred call runs after this method returned, when the caller's `state`
    // may be gone. The open flag is set now, not in the timer, so IsMenuOpen already says true
    // during the wait.
    m_menuState = state;
    m_menuOpen = true;
    // asked inside the page's event: the menu opens once that returned
    Defer(kMenuTimer, [this] {
        // Read when the timer fires, so the menu follows a card that moved meanwhile. The offsets
        // 80 and 110 are for 100 percent; at 150 they become 120 and 165.
        const RECT rc = GetWindowRect();
        TrackPageMenu(StatusMenuXml(m_menuState), static_cast<int>(rc.left) + Scale() * 80 / 100,
                      static_cast<int>(rc.top) + Scale() * 110 / 100, m_hWnd, Scale());
        m_menuOpen = false;
    });
}

// A high word of 0 in WM_COMMAND marks a menu choice; accelerators carry 1 there and are left
// unhandled.
bool CUserInfoDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    if (msg == WM_TIMER) return m_slide.OnTimer(*this, wParam);
    // the presence menu's choice
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    result = 0;
    int item = static_cast<int>(wParam & 0xFFFF);
    // `item` lives on this stack frame, so a receiver must read it before RaiseEvent returns.
    RaiseEvent(kMenuItem, &item);
    return true;
}

}  // namespace SOUI
