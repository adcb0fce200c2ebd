#include "View/Main/ImNotifyView.h"

#include <algorithm>

#include "UI/UIApplication.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/Main/DialogSupport.h"
#include "View/Main/ImNotifyPlacement.h"
#include "View/PageWindow/WindowTheme.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "platform/soui/Controls.h"
#include "platform/soui/Render.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char* kImNotifyTag = "ImNotify";
constexpr const char16_t* kContext = u"ImNotificationViewCtx";
constexpr const char16_t* kDefaultAvatar = u"skin.comm.def_avatar";
// Window styles the desktop layer has no names for; they only say what the window is.
constexpr DWORD kStyleSysMenu = 0x00080000, kStyleClipChildren = 0x02000000;
enum RowPart { kAvatarPart = 1, kBadgePart = 2, kNamePart = 3, kCountPart = 4 };

}  // namespace

// ---- the rows

SStringW CImNotifyAdapter::CountText(int count) {
    SStringW text(u"...");
    if (count <= 99) text.Format(u"%d", count);
    return text;
}

void CImNotifyAdapter::getView(int position, SWindow* item, pugi::xml_node xmlTemplate) {
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    auto* panel = dynamic_cast<SItemPanel*>(item);
    if (SListView* list = panel ? panel->GetListView() : nullptr; list && list != m_subscribed) {
        list->SubscribeEvent(EVT_OFPANEL, [this](EventArgs* e) { return OnItemClick(e); });
        m_subscribed = list;
    }
    Row& row = m_rows[static_cast<size_t>(position)];
    const ImNotifyItem& it = row.item;
    if (auto* avatar = dynamic_cast<SImageView*>(item->FindChildByID(kAvatarPart))) {
        SAntialiasSkin* fallback = nullptr;
        if (SApplication* app = SApplication::getSingletonPtr())
            fallback = dynamic_cast<SAntialiasSkin*>(app->GetSkin(kDefaultAvatar, 100));
        if (it.avatar.avatar.key.IsEmpty()) {
            avatar->SetSkin(fallback);  // no picture to wait for
            row.avatarLoaded = 1;
        } else {
            row.avatarLoaded = ImageCacheHelper::SetWindowImage(avatar, it.avatar.avatar.key, it.avatar.avatar.kind != 0,
                                                                true, it.avatar.avatar.path, EventHandler(), 0, fallback)
                                   ? 1
                                   : 0;
        }
    }
    if (SWindow* badge = item->FindChildByID(kBadgePart)) badge->SetVisible(it.certified);
    if (SWindow* name = item->FindChildByID(kNamePart)) {
        name->SetName(it.id);
        name->SetWindowText(it.name);
    }
    if (SWindow* count = item->FindChildByID(kCountPart)) count->SetWindowText(CountText(it.unread));
}

bool CImNotifyAdapter::OnItemClick(EventArgs* evt) {
    auto* e = static_cast<EventOfPanel*>(evt);
    if (!e->pOrgEvt || e->pOrgEvt->GetID() != EVT_ITEMPANEL_CLICK || !e->pPanel) return false;
    SWindow* name = e->pPanel->FindChildByID(kNamePart);
    if (!name) return false;
    const CString id = name->GetName();
    KLOG_INFO(kImNotifyTag, u"click session item:%s", id);
    if (m_click) m_click(id);
    return true;
}

void CImNotifyAdapter::AddMessageItem(const std::vector<ImNotifyItem>& items) {
    for (const ImNotifyItem& item : items) {
        KLOG_INFO(kImNotifyTag, u"add session item:%s", item.id);
        m_rows.push_back({item, 0});
    }
    notifyDataSetChanged();
}

void CImNotifyAdapter::DeleteMessageItem(const std::vector<ImNotifyItem>& items) {
    for (const ImNotifyItem& item : items) {
        KLOG_INFO(kImNotifyTag, u"remove session item:%s", item.id);
        m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.item.id == item.id; }),
                     m_rows.end());
    }
    notifyDataSetChanged();
}

void CImNotifyAdapter::UpdateMessageItem(const std::vector<ImNotifyItem>& items) {
    for (const ImNotifyItem& item : items) {
        KLOG_INFO(kImNotifyTag, u"update session item:%s, unread:%d", item.id, item.unread);
        for (Row& row : m_rows)
            if (row.item.id == item.id) row = {item, 0};
    }
    notifyDataSetChanged();
}

bool CImNotifyAdapter::HasMissingAvatar() const {
    return std::any_of(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.avatarLoaded == 0; });
}

// ---- the window

ImNotifyView::ImNotifyView() : SHostWnd(u"layout:NotificationWindowLayout") {}

ImNotifyView::~ImNotifyView() {
    if (m_list) m_list->SetAdapter(nullptr);
}

void ImNotifyView::CreateView(int /*languageIndex*/, int dpiPercent) {
    m_scale = dpiPercent > 0 ? dpiPercent : 100;
    // no activation: the popup never takes the keyboard from the window the user works in
    CreateEx(nullptr, WS_POPUP | kStyleSysMenu | kStyleClipChildren, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, 0, 0,
             0, 0);
    Hide();
}

void ImNotifyView::CloseView() {
    if (m_closing) return;
    m_closing = true;
    StopLeaveCheck();
    const bool hasWindow = m_hWnd != nullptr;
    if (hasWindow) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    SecondSignal.Emit0();
    if (!hasWindow) delete this;
}

void ImNotifyView::OnFinalMessage(HWND hwnd) {
    SHostWnd::OnFinalMessage(hwnd);
    delete this;
}

void ImNotifyView::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

bool ImNotifyView::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
    case WM_INITDIALOG: OnInitDialog(); return true;
    case WM_TIMER:
        if (wParam == kLeaveTimer) {
            OnLeaveCheck();
            return true;
        }
        if (wParam == kAvatarTimer) {
            if (m_adapter && m_adapter->getCount() > 0 && m_adapter->HasMissingAvatar()) m_adapter->notifyDataSetChanged();
            return true;
        }
        break;
    case WM_DISPLAYCHANGE:
        KLOG_INFO(kImNotifyTag, u"uBitsPerPixel:%d", static_cast<int>(wParam));
        InvalidateRect(GetRoot() ? GetRoot()->GetWindowRect() : RECT{});
        return true;
    case WM_CLOSE:
        ::KillTimer(hwnd, kAvatarTimer);
        StopLeaveCheck();
        DestroyWindow();
        return true;
    default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void ImNotifyView::OnInitDialog() {
    ApplyScale(*this, m_scale);
    m_list = FindChildByName2<SListView>(u"lv_imnotify");
    m_adapter.Attach(new CImNotifyAdapter([this](const CString& id) { Event.Emit2(0, id); }));
    if (m_list) m_list->SetAdapter(m_adapter);
    else KLOG_WARN(kImNotifyTag, u"no list lv_imnotify");
    ReadySignal.Emit0();
    ::SetTimer(m_hWnd, kAvatarTimer, kAvatarRetryMs, nullptr);
}

bool ImNotifyView::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() == EVT_CMD && evt->Sender()) {
        const SStringW name = evt->Sender()->GetName();
        if (name == u"btnOk") {
            Event.Emit2(2, CString());
            return true;
        }
        if (name == u"btnCancel") {
            Event.Emit2(1, CString());
            return true;
        }
    }
    return SHostWnd::_HandleEvent(evt);
}

// ---- operations

void ImNotifyView::ShowPopup(int show) {
    if (show != 0 && m_count > 0) {
        if (!IsWindowVisible()) {
            if (m_mode == 0) StartLeaveCheck();
            Place();
        }
        return;
    }
    StopLeaveCheck();
    Hide();
}

void ImNotifyView::SetKeepShown(int mode) {
    m_mode = mode;
    if (mode == 1) {
        if (m_count > 0) Place();
    } else if (mode == 0) {
        StopLeaveCheck();
        Hide();
    }
}

void ImNotifyView::UpdateIconRect(const RECT& rect) {
    if (RectsEqual(rect, m_icon)) return;
    KLOG_INFO(kImNotifyTag, u"update tray icon rect.l:%d,t:%d,r:%d,b:%d", rect.left, rect.top, rect.right, rect.bottom);
    const bool moved = rect.left != m_icon.left || rect.top != m_icon.top;
    m_icon = rect;
    if (moved && IsWindowVisible()) Place();
}

void ImNotifyView::UpdateImNotifyInfo() {
    KLOG_INFO(kImNotifyTag, u"UpdateTips");
    static const std::pair<const char16_t*, const char16_t*> kTexts[] = {
        {u"title", u"title"}, {u"btnCancel", u"openAll"}, {u"btnOk", u"ignoreAll"}};
    for (const auto& [name, key] : kTexts)
        if (SWindow* w = FindChildByName(name)) w->SetWindowText(UIApplication::TranslateOrKey(key, kContext));
}

void ImNotifyView::AddMessageItems(const std::vector<ImNotifyItem>& items) {
    if (m_adapter) m_adapter->AddMessageItem(items);
    Recount();
}

void ImNotifyView::DeleteMessageItems(const std::vector<ImNotifyItem>& items) {
    if (m_adapter) m_adapter->DeleteMessageItem(items);
    Recount();
}

void ImNotifyView::UpdateMessageItems(const std::vector<ImNotifyItem>& items) {
    if (m_adapter) m_adapter->UpdateMessageItem(items);
    Recount();
}

// ---- placing and hiding

void ImNotifyView::Recount() {
    m_count = m_adapter ? m_adapter->getCount() : 0;
    if (m_mode == 1 || IsWindowVisible()) {
        if (m_count > 0) Place();
        else Hide();
    } else if (m_count == 0) {
        Hide();
    }
}

void ImNotifyView::Place() {
    if (!m_hWnd) return;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT monitor{0, 0, 0, 0}, work{0, 0, 0, 0};
    if (GetMonitorInfoW(MonitorFromPoint(POINT{m_icon.left, m_icon.top}, MONITOR_DEFAULTTONEAREST), &info)) {
        monitor = info.rcMonitor;
        work = info.rcWork;
    }
    const RECT r = ImNotifyPlacement::Place(m_icon, monitor, work, m_count, m_scale);
    SetTopMost(true);
    MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (!IsWindowVisible()) ShowWindow(SW_SHOWNOACTIVATE);
}

void ImNotifyView::Hide() {
    if (m_hWnd && IsWindowVisible()) ShowWindow(SW_HIDE);
}

void ImNotifyView::StartLeaveCheck() {
    if (!m_hWnd || m_leaveCheck) return;
    m_leaveCheck = true;
    ::SetTimer(m_hWnd, kLeaveTimer, kLeaveCheckMs, nullptr);
}

void ImNotifyView::StopLeaveCheck() {
    if (!m_leaveCheck) return;
    m_leaveCheck = false;
    if (m_hWnd) ::KillTimer(m_hWnd, kLeaveTimer);
}

void ImNotifyView::OnLeaveCheck() {
    if (!IsWindowVisible()) {
        StopLeaveCheck();
        return;
    }
    POINT at{};
    if (!GetCursorPos(&at)) return;
    if (PtInRect(m_icon, at) || PtInRect(GetWindowRect(), at)) return;
    Hide();
    StopLeaveCheck();
}

}  // namespace SOUI
