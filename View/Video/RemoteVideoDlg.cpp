/*
 * Shows several video windows as adopted children of one window, each with a floating tool bar.
 * m_entries holds them in display order: in normal mode index 0 is the big video and the next ones
 * fill a column; in top-most mode they form a single column. The Show methods go through AddEntry
 * or RemoveEntry, and Layout then places videos and tool bars for the current mode. Close requests
 * remove nothing here: they emit EventSignal, and an entry leaves when its Show method is called
 * with show 0. The object deletes itself in OnFinalMessage, so it must come from new.
 */
#include "View/Video/RemoteVideoDlg.h"

#include <algorithm>
#include <cmath>

#include "UI/UIApplication.h"
#include "View/Main/DialogSupport.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/VideoShadowDlg.h"
#include "View/Video/VideoToolDlg.h"
#include "View/Video/VideoWindowSupport.h"
#include "base/Logger.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr char16_t kVideoContext[] = u"RemoteVideoCtrlViewCtx";
constexpr char kVideoLog[] = "RemoteVideoDlg";
// dp sizes of the layouts
constexpr int kVideoCaption = 30;
constexpr int kWidth = 779;
constexpr int kHeight = 475;
constexpr int kColumnWidth = 150;
constexpr int kSmallHeight = 88;
constexpr int kToolHeight = 18;
constexpr int kShadowMargin = 6;
constexpr int kTopMostFullHeight = 564;
constexpr int kShadowDelayMs = 500;
constexpr int kSurplusDelayMs = 500;

}  // namespace

RemoteVideoDlg::RemoteVideoDlg() : SHostWnd(u"LAYOUT:RemoteVideoWindow") {}

RemoteVideoDlg::~RemoteVideoDlg() = default;

// ---- IView

void RemoteVideoDlg::CreateView(int, int dpiPercent) {
    m_scale = dpiPercent;
    SetScale(dpiPercent);  // the layout's size and the tree at the caller's scale
    if (!CreateEx(nullptr, WS_POPUP, 0, 0, 0, 0, 0)) {
        KLOG_ERROR(kVideoLog, u"the video window could not be made");
        return;
    }
    // the layout's size at the scale, truncated as every dp size here is
    if (dpiPercent != 100) MoveWindow(0, 0, Dp(kWidth), Dp(kHeight));
    ShowWindow(SW_HIDE);
    // Made last because it needs m_hWnd; until then m_shadow is null, and UpdateShadow ignores
    // move and size messages that creation may bring.
    if (!m_shadow) m_shadow = std::make_unique<VideoShadowDlg>(m_hWnd);
}

void RemoteVideoDlg::CloseView() {
    for (Entry& e : m_entries) {
        // GiveBack needs the native window, and a placed tool bar keeps a plain pointer to this
        // window as its host, so both are dealt with before DestroyWindow.
        GiveBack(e);
        e.tool.reset();
    }
    m_entries.clear();
    m_shadow.reset();
    // This has to be the last step: OnFinalMessage deletes the object, so no member may be touched
    // afterwards.
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow();
}

void RemoteVideoDlg::OnFinalMessage(HWND) {
    // stream windows still adopted (the window went without CloseView) are given back by the window system
    m_entries.clear();
    m_shadow.reset();
    delete this;
}

void RemoteVideoDlg::OnInitDialog() {
    m_btnClose = FindChildByName(u"BtnClose");
    m_btnMin = FindChildByName(u"BtnMin");
    m_btnMax = FindChildByName(u"BtnMax");
    m_btnRestore = FindChildByName(u"BtnRestore");
    m_btnTopMost = FindChildByName(u"BtnTopMost");
    m_btnNoTopMost = FindChildByName(u"BtnNoTopMost");
    m_divider = FindChildByName(u"SeparateLine");
    if (m_btnMax) m_btnMax->SetVisible(true);
    if (m_btnTopMost) m_btnTopMost->SetVisible(true);
    if (m_btnRestore) m_btnRestore->SetVisible(false);
    if (m_btnNoTopMost) m_btnNoTopMost->SetVisible(false);
    ::SetTimer(m_hWnd, kShadowTimer, kShadowDelayMs, nullptr);
    SetProgramIcons(*this);
    ReadySignal.Emit0();
}

// ---- IRemoteVideoView

void RemoteVideoDlg::ShowMemberVideo(int key, int show, HWND video, int, CString name) {
    // Only show decides here: a member without a video window still gets an entry and a tool bar,
    // while a null window removes the local or a shared entry.
    if (show) AddEntry(kMemberVideo, key, video, name, VideoToolDlg::kModeMember);
    else RemoveEntry(key);
}

void RemoteVideoDlg::ShowLocalVideo(int show, HWND video, CString name) {
    // The local video uses the key -1, so no member or share may have that key; HasVideo, Insert
    // and RemoveEntry look at the key alone and not at the kind.
    if (show && video) AddEntry(kLocalVideo, -1, video, name, VideoToolDlg::kModeLocal);
    else RemoveEntry(-1);
}

void RemoteVideoDlg::ShowShareVideo(int key, int show, HWND video, CString name, int kind) {
    if (show && video) AddEntry(kind, key, video, name, VideoToolDlg::kModeShare);
    else RemoveEntry(key);
}

bool RemoteVideoDlg::HasVideo(int key) {
    return std::any_of(m_entries.begin(), m_entries.end(), [key](const Entry& e) { return e.key == key; });
}

void RemoteVideoDlg::SetVideoName(int key, CString name) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [key](const Entry& e) { return e.key == key; });
    if (it == m_entries.end() || it->name == name) return;
    it->name = name;
    Layout();
}

// Finds the corner for a window of the given size next to r on the desktop d. With neither side
// wide enough the window is centred: 779 by 475 on a 1920 by 1080 desktop goes to 571, 303.
POINT RemoteVideoDlg::PlaceBeside(const RECT& r, SIZE size, const RECT& d) {
    const int width = size.cx, height = size.cy;
    const int right = d.right - r.right, left = r.left - d.left;
    if (right < width && left < width) return POINT{RectWidth(d) / 2 - width / 2, RectHeight(d) / 2 - height / 2};
    int x = 0;
    // When r reaches the right edge, the test above has already shown that the left side fits.
    // Otherwise the right is tried first: for r from 1000 to 1400 on a 1920 desktop, a width of
    // 779 finds 520 on the right and 1000 on the left, so x = 1000 - 779 = 221.
    if (r.right >= d.right) x = r.left - width;
    else if (right > width || left <= width) x = r.right;
    else x = r.left - width;
    return POINT{x, r.top + 6};
}

void RemoteVideoDlg::ShowBeside(const RECT& rect) {
    const RECT now = GetWindowRect();
    const SIZE size{RectWidth(now), RectHeight(now)};
    const POINT at = PlaceBeside(rect, size, DesktopRect());
    MoveWindow(at.x, at.y, size.cx, size.cy);
    ShowWindow(SW_SHOW);
    UpdateShadow(true);
    Layout();
}

// ---- entries

void RemoteVideoDlg::AddEntry(int kind, int key, HWND video, const CString& name, int mode) {
    Entry entry;
    entry.kind = kind;
    entry.key = key;
    entry.video = video;
    entry.name = name;
    entry.tool = std::make_unique<VideoToolDlg>(m_hWnd, mode, key, m_scale);
    Insert(std::move(entry));
    // Also runs when Insert dropped a key it already had, so asking again for a listed video still
    // brings the window to the front. It comes before Layout because PlaceTool puts up tool bars
    // only over a visible window.
    RaiseWindow();
    Layout();
}

void RemoteVideoDlg::RaiseWindow() {
    if (!GetNative()) return;
    // restored when minimised, shown and brought to the front
    ShowWindow(SW_SHOWNORMAL);
    GetNative()->Activate();
    FollowToolBars();  // above the window again
}

void RemoteVideoDlg::Insert(Entry entry) {
    if (HasVideo(entry.key)) return;  // the new tool bar goes with the entry
    const int shared = SharedIndex();
    std::size_t at = 0;
    // A newcomer does not displace the big video. A shared screen in the column is first moved to
    // index 1 and the new entry goes behind it: [A, B, S] plus C becomes [A, S, C, B].
    if (!m_topMost) {
        if (entry.kind == kSharedScreen || shared < 0) {
            at = m_entries.empty() ? 0 : 1;
        } else if (shared > 0) {
            if (shared != 1) std::swap(m_entries[static_cast<std::size_t>(shared)], m_entries[1]);
            at = 2;
        } else {
            at = 1;  // the shared screen is the big video
        }
    } else {
        // There is no big video here, so a newcomer goes to the top, or just below the shared
        // screen: [A, S] plus C becomes [S, C, A].
        if (entry.kind == kSharedScreen || shared < 0) {
            at = 0;
        } else {
            if (shared != 0) std::swap(m_entries[static_cast<std::size_t>(shared)], m_entries[0]);
            at = 1;
        }
    }
    at = std::min(at, m_entries.size());
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    if (m_topMost) SizeTopMostWindow();
    // SetTimer with the same id restarts the wait, so surplus entries added in quick succession
    // are handled by one run of OnSurplusTimer.
    if (m_entries.size() > kMaxShown) ::SetTimer(m_hWnd, kSurplusTimer, kSurplusDelayMs, nullptr);
}

void RemoteVideoDlg::RemoveEntry(int key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [key](const Entry& e) { return e.key == key; });
    if (it != m_entries.end()) {
        it->tool.reset();
        // Taken out of the list before the resize, because a size message runs Layout, which would
        // adopt the video window again.
        Entry gone = std::move(*it);
        m_entries.erase(it);
        if (m_topMost) SizeTopMostWindow();
        GiveBack(gone);
    }
    // Also needed after the last entry: Layout finds the list empty and hides the window.
    Layout();
}

int RemoteVideoDlg::SharedIndex() const {
    // Goes by kind, so an entry from ShowShareVideo with another kind is placed like any other
    // video.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].kind == kSharedScreen) return static_cast<int>(i);
    return -1;
}

std::vector<int> RemoteVideoDlg::Keys() const {
    std::vector<int> keys;
    for (const Entry& e : m_entries) keys.push_back(e.key);
    return keys;
}

VideoToolDlg* RemoteVideoDlg::ToolBar(int key) const {
    for (const Entry& e : m_entries)
        if (e.key == key) return e.tool.get();
    return nullptr;
}

CString RemoteVideoDlg::DisplayName(const Entry& entry) const {
    if (entry.kind != kSharedScreen) return entry.name;
    CString text;
    text.Format(UIApplication::TranslateOrKey(u"screenSharing", kVideoContext), entry.name);
    return text;
}

// ---- layout

void RemoteVideoDlg::Layout() {
    if (!m_hWnd) return;
    // the shared screen is the big video or the first small one (the column's first in top-most mode)
    const int shared = SharedIndex();
    if (m_entries.size() >= 2 && shared > 0) {
        if (m_topMost) std::swap(m_entries[static_cast<std::size_t>(shared)], m_entries[0]);
        else if (shared >= 2) std::swap(m_entries[static_cast<std::size_t>(shared)], m_entries[1]);
    }
    UpdateShadow(false);
    // Cleared first, since only the normal layout with two or more entries sets the divider again.
    SetDivider(0, 0, 0, 0);
    if (m_topMost) ResizeTopMostModeWnd();
    else ResizeNormalWnd();
}

void RemoteVideoDlg::SetDivider(int x, int y, int width, int height) {
    if (!m_divider) return;
    CString pos;
    pos.Format(u"%d,%d,@%d,@%d", x, y, width, height);
    m_divider->SetAttribute(u"pos", pos);
    m_divider->SetVisible(width > 0 && height > 0);
}

// Splits the height under the caption into five rows with a gap each; a row includes its tool bar.
// With a Unit of 1 and a caption of 30, a client height of 475 gives (475 - 5 - 30) / 5 = 88.
int RemoteVideoDlg::NormalSmallHeight(int height) const {
    return static_cast<int>(std::floor((height - 5.0 * Unit() - Dp(kVideoCaption)) / 5.0));
}

// Keeps the shape of 150 to 88: a row height of 176 gives a width of 300.
int RemoteVideoDlg::NormalSmallWidth(int smallHeight) {
    return static_cast<int>(std::floor(smallHeight / static_cast<double>(kSmallHeight) * kColumnWidth));
}

void RemoteVideoDlg::ResizeNormalWnd() {
    const SIZE size = GetClientSize();
    const int w = size.cx, h = size.cy, u = Unit(), t = Dp(kVideoCaption);
    if (w < Dp(kWidth) || h < Dp(kHeight)) {
        KLOG_INFO("ResizeNormalWnd", u"Wrong Size: Width:%d, Height:%d", w, h);
        return;
    }
    const int sh = NormalSmallHeight(h), sw = NormalSmallWidth(sh);
    KLOG_INFO("ResizeNormalWnd", u"Width:%d, Height:%d, SWidth:%d, SHeight:%d", w, h, sw, sh);
    if (m_entries.empty()) {
        HideToolBars();
        ShowWindow(SW_HIDE);
        UpdateShadow(false);
        return;
    }
    RECT big;
    if (m_entries.size() == 1) {
        big = MakeRect(u, t, u + (w - 2 * u), t + (h - u - t));
    } else {
        // Leaves one gap at the left, one before the column and one after it. With w = 779, u = 1
        // and sw = 150 the big video spans 1 to 627, the divider 626 to 628 and the column 628 to
        // 778.
        big = MakeRect(u, t, u + (w - 3 * u - sw), t + (h - u - t));
        SetDivider(w - 3 * u - sw, t, 2, h - u - t);
        for (std::size_t i = 0; i + 1 < m_entries.size() && i < kMaxShown - 1; ++i) {
            // Row i holds entry i + 1. With u = 1, sh = 88 and t = 30, row 1 starts at 119: 70
            // pixels of video to 189, then the 18-pixel tool bar to 207.
            const int y = (u + sh) * static_cast<int>(i) + t;
            PlaceVideo(m_entries[i + 1], MakeRect(w - u - sw, y, w - u, y + sh - Dp(kToolHeight)));
            const int ty = (sh + u) * static_cast<int>(i) + t + sh - Dp(kToolHeight);
            PlaceTool(m_entries[i + 1], MakeRect(w - u - sw, ty, w - u, ty + Dp(kToolHeight)), VideoToolDlg::kStyleSmall);
        }
    }
    PlaceVideo(m_entries[0], big);
    PlaceBigTool(m_entries[0], big);
    HideSurplus();
}

void RemoteVideoDlg::HideSurplus() {
    // beyond the sixth nothing shows (the surplus timer asks the presenter to close them)
    for (std::size_t i = kMaxShown; i < m_entries.size(); ++i) {
        GiveBack(m_entries[i]);
        if (m_entries[i].tool) m_entries[i].tool->HidePopup();
    }
}

void RemoteVideoDlg::ResizeTopMostModeWnd() {
    const SIZE size = GetClientSize();
    const int w = size.cx, h = size.cy, u = Unit(), t = Dp(kVideoCaption), sh = Dp(kSmallHeight);
    if (w < Dp(kColumnWidth) || h < t) {
        KLOG_INFO("ResizeTopMostModeWnd", u"Wrong Size: Width:%d, Height:%d", w, h);
        return;
    }
    KLOG_INFO("ResizeTopMostModeWnd", u"Width:%d, Height:%d, SWidth:%d, SHeight:%d", w, h, w, sh);
    if (m_entries.empty()) {
        HideToolBars();
        ShowWindow(SW_HIDE);
        UpdateShadow(false);
        return;
    }
    for (std::size_t i = 0; i < m_entries.size() && i < kMaxShown; ++i) {
        // Row i holds entry i in this mode, takes the full width and has a fixed height that only
        // the scale changes.
        const int y = (u + sh) * static_cast<int>(i) + t;
        PlaceVideo(m_entries[i], MakeRect(0, y, w, y + sh - Dp(kToolHeight)));
        const int ty = y + sh - Dp(kToolHeight);
        PlaceTool(m_entries[i], MakeRect(0, ty, w, ty + Dp(kToolHeight)), VideoToolDlg::kStyleSmall);
    }
    HideSurplus();
}

void RemoteVideoDlg::PlaceVideo(const Entry& entry, const RECT& rect) {
    // Runs on each layout, so the same call adopts a new video and moves one already adopted; an
    // id of 0 is skipped.
    const std::uint64_t id = ForeignId(entry.video);
    if (id && GetNative()) GetNative()->AdoptForeignChild(id, rect);
}

void RemoteVideoDlg::PlaceTool(const Entry& entry, const RECT& rect, int style) {
    if (!entry.tool) return;
    entry.tool->SetName(style, DisplayName(entry));
    // The tool bar is a window of its own and PlaceOver shows it, so while this window is hidden
    // only the name is set.
    if (IsWindowVisible()) entry.tool->PlaceOver(*this, rect);
}

void RemoteVideoDlg::PlaceBigTool(const Entry& entry, const RECT& big) {
    // a tab at the big video's bottom left, as wide as its name
    const int width = 12 * DisplayName(entry).GetLength() + 30, height = Dp(kVideoCaption);
    // The tab lies inside the video's rectangle with equal bottom edges; a name of 5 characters
    // makes it 12 * 5 + 30 = 90 pixels wide.
    const int x = big.left + 8, y = big.top + RectHeight(big) - height;
    PlaceTool(entry, MakeRect(x, y, x + width, y + height), VideoToolDlg::kStyleBig);
}

void RemoteVideoDlg::GiveBack(const Entry& entry) {
    const std::uint64_t id = ForeignId(entry.video);
    if (id && GetNative()) GetNative()->ReleaseForeignChild(id);
}

void RemoteVideoDlg::HideToolBars() {
    // HidePopup also drops the host, so Follow cannot bring the tool bars back; the next layout of
    // a visible window does.
    for (Entry& e : m_entries)
        if (e.tool) e.tool->HidePopup();
}

void RemoteVideoDlg::FollowToolBars() {
    for (Entry& e : m_entries)
        if (e.tool) e.tool->Follow();
}

bool RemoteVideoDlg::IsMaximized() const { return GetNative() && GetNative()->IsMaximized(); }

// ---- the shadow

void RemoteVideoDlg::UpdateShadow(bool move) {
    if (!m_shadow) return;
    if (!IsWindowVisible()) {
        m_shadow->HideShadow();
        return;
    }
    if (move || !m_shadow->IsWindowVisible()) m_shadow->ShowAround(GetWindowRect(), Dp(kShadowMargin));
}

// ---- top-most mode

void RemoteVideoDlg::SizeTopMostWindow() {
    const RECT now = GetWindowRect();
    const int n = static_cast<int>(m_entries.size());
    const int width = Dp(kColumnWidth);
    // At 100 percent with a Unit of 1, two entries need (88 + 1) * 2 + 30 = 208 pixels; from
    // kMaxShown entries on the height is fixed.
    const int height = n < kMaxShown ? (Dp(kSmallHeight) + Unit()) * n + Dp(kVideoCaption) : Dp(kTopMostFullHeight);
    // the right and the top edges stay
    MoveWindow(now.right - width, now.top, width, height);
    SetTopMost(true);
    UpdateShadow(true);
    FollowToolBars();
}

void RemoteVideoDlg::EnterTopMost() {
    if (m_topMost) return;
    // Restored first, so that SizeTopMostWindow works from the right edge of the normal window and
    // not of the maximised one.
    if (IsMaximized()) {
        if (m_btnMax) m_btnMax->SetVisible(true);
        if (m_btnRestore) m_btnRestore->SetVisible(false);
        GetNative()->Maximize(false);
    }
    for (SWindow* button : {m_btnMin, m_btnMax, m_btnRestore, m_btnClose, m_btnTopMost})
        if (button) button->SetVisible(false);
    if (m_btnNoTopMost) m_btnNoTopMost->SetVisible(true);
    // Set before the resize, because the size message runs Layout, and the normal layout refuses a
    // window as narrow as the column.
    m_topMost = true;
    SizeTopMostWindow();
    Layout();
}

void RemoteVideoDlg::LeaveTopMost() {
    if (!m_topMost) return;
    for (SWindow* button : {m_btnMin, m_btnMax, m_btnClose, m_btnTopMost})
        if (button) button->SetVisible(true);
    for (SWindow* button : {m_btnRestore, m_btnNoTopMost})
        if (button) button->SetVisible(false);
    // Cleared before the move for the same reason as in EnterTopMost. The window returns to the
    // default size, not to an earlier one: at 100 percent a right edge at 1900 gives a left edge
    // at 1121.
    m_topMost = false;
    const RECT now = GetWindowRect();
    const int width = Dp(kWidth), height = Dp(kHeight);
    MoveWindow(now.right - width, now.top, width, height);
    SetTopMost(false);
    UpdateShadow(true);
    Layout();
}

// ---- the pointer

int RemoteVideoDlg::HitTest(POINT pt) const {
    // Gives 0 for the big video and 1 to 5 for the column in normal mode, but 1 to 6 in top-most
    // mode, where row 1 is entry 0. Rows are not checked against the number of entries, so a
    // caller that indexes with the result must do that.
    const SIZE size = GetClientSize();
    const int w = size.cx, h = size.cy, u = Unit(), t = Dp(kVideoCaption);
    if (pt.x < 0 || pt.x > w || pt.y < t || pt.y > h) return kNone;
    if (!m_topMost) {
        if (m_entries.size() == 1) return 0;
        const int sh = NormalSmallHeight(h), sw = NormalSmallWidth(sh);
        if (pt.x < w - u - sw) return 0;
        // The first row whose lower end lies below the point wins. With t = 30, sh = 88 and u = 1
        // the limits are 119, 208 and so on, so y = 130 is row 2.
        for (int k = 1; k <= 5; ++k)
            if (pt.y < t + k * (sh + u)) return k;
        return kNone;
    }
    const int step = Dp(kSmallHeight) + u;
    for (int k = 1; k <= 6; ++k)
        if (pt.y < t + k * step) return k;
    return kNone;
}

void RemoteVideoDlg::SwitchVideo(POINT pt) {
    if (m_topMost || m_entries.size() < 2) return;
    const int k = HitTest(pt);
    if (k < 1 || k > 5 || k >= static_cast<int>(m_entries.size())) return;
    const bool sharedWasBig = SharedIndex() == 0;
    std::swap(m_entries[0], m_entries[static_cast<std::size_t>(k)]);
    const SIZE size = GetClientSize();
    const int w = size.cx, h = size.cy, u = Unit(), t = Dp(kVideoCaption);
    if (w < kWidth || h < kHeight) {
        KLOG_INFO("SwitchVideo", u"Wrong Size: Width:%d, Height:%d", w, h);
    } else {
        const int sh = NormalSmallHeight(h), sw = NormalSmallWidth(sh);
        KLOG_INFO("SwitchVideo", u"Width:%d, Height:%d, SWidth:%d, SHeight:%d", w, h, sw, sh);
        const RECT big = MakeRect(u, t, u + (w - 3 * u - sw), t + (h - u - t));
        PlaceVideo(m_entries[0], big);
        PlaceBigTool(m_entries[0], big);
        const int i = k - 1;
        const int y = (u + sh) * i + t;
        PlaceVideo(m_entries[static_cast<std::size_t>(k)], MakeRect(w - u - sw, y, w - u, y + sh - Dp(kToolHeight)));
        const int ty = (sh + u) * i + t + sh - Dp(kToolHeight);
        PlaceTool(m_entries[static_cast<std::size_t>(k)], MakeRect(w - u - sw, ty, w - u, ty + Dp(kToolHeight)),
                  VideoToolDlg::kStyleSmall);
    }
    // A shared screen that was big must become the first small video: [S, A, B] with B chosen
    // turns into [B, A, S], and Layout makes it [B, S, A].
    if (sharedWasBig) Layout();
}

void RemoteVideoDlg::ShowVideoToolBtn() {
    if (m_entries.size() < 2) return;
    // -1 matches no entry, so the loop then turns the buttons off on each tool bar. The big video
    // does not get them from here; in top-most mode row 1 becomes index 0.
    int index = -1;
    const RECT rc = GetWindowRect();
    POINT cursor;
    if (::GetCursorPos(&cursor) && cursor.x > rc.left && cursor.x < rc.right && cursor.y > rc.top && cursor.y < rc.bottom) {
        const int hit = HitTest(POINT{cursor.x - rc.left, cursor.y - rc.top});
        if (hit != 0 && hit != kNone) index = m_topMost ? hit - 1 : hit;
    }
    KLOG_INFO("ShowVideoToolBtn", u"Index:%d", index);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        VideoToolDlg* tool = m_entries[i].tool.get();
        if (!tool) continue;
        const bool here = static_cast<int>(i) == index;
        tool->ShowCloseButton(here);
        if (tool->Mode() == VideoToolDlg::kModeShare) tool->ShowSeparateButton(here);
    }
}

void RemoteVideoDlg::OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) {
    SHostWnd::OnNativeMouse(msg, flags, pt, delta);
    switch (msg) {
        case WM_LBUTTONDBLCLK:
            UpdateShadow(false);
            SwitchVideo(pt);
            break;
        case WM_MOUSEMOVE:
            // Only the first move after a leave looks at the position; later moves skip the hit
            // test.
            if (m_mouseOutside) {
                ShowVideoToolBtn();
                m_mouseOutside = false;
            }
            break;
        case WM_MOUSELEAVE:
            // The pointer also leaves when it goes onto a tool bar, a separate window, so
            // ShowVideoToolBtn asks for the real cursor position instead of assuming it is
            // outside.
            m_mouseOutside = true;
            ShowVideoToolBtn();
            break;
        default: break;
    }
}

// ---- close requests

void RemoteVideoDlg::RequestClose() {
    // The keys are collected before any signal, because a listener may remove entries while it is
    // called. The lists are locals, so a listener must copy keys that it wants to keep.
    std::vector<int> members, shares;
    bool local = false;
    for (const Entry& e : m_entries) {
        if (e.kind == kMemberVideo) members.push_back(e.key);
        else if (e.kind == kSharedScreen) shares.push_back(e.key);
        else if (e.kind == kLocalVideo) local = true;
    }
    if (!members.empty()) EventSignal.Emit2(kCloseMembers, &members);
    if (!shares.empty()) EventSignal.Emit2(kCloseShares, &shares);
    if (local) EventSignal.Emit2(kCloseLocal, nullptr);
}

void RemoteVideoDlg::OnToolRequest(UINT msg, LPARAM lParam) {
    std::unique_ptr<VideoToolRequest> request = TakeRecord<VideoToolRequest>(lParam);
    if (!request) return;
    if (msg == kMsgSeparateShare) {
        EventSignal.Emit2(kSeparateShare, nullptr);
        return;
    }
    const std::vector<int> keys{request->key};
    if (request->mode == VideoToolDlg::kModeLocal) EventSignal.Emit2(kCloseLocal, nullptr);
    else if (request->mode == VideoToolDlg::kModeShare) EventSignal.Emit2(kCloseShares, &keys);
    else if (request->mode == VideoToolDlg::kModeMember) EventSignal.Emit2(kCloseMembers, &keys);
}

void RemoteVideoDlg::OnSurplusTimer() {
    ::KillTimer(m_hWnd, kSurplusTimer);
    // Entries may have gone during the wait.
    if (m_entries.size() <= kMaxShown) return;
    std::vector<int> surplus;
    // Copied first, as each signal below may change m_entries.
    for (std::size_t i = kMaxShown; i < m_entries.size(); ++i) surplus.push_back(m_entries[i].key);
    for (int key : surplus) {
        const std::vector<int> keys{key};
        EventSignal.Emit2(kCloseMembers, &keys);
    }
}

// ---- messages and commands

bool RemoteVideoDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); return true;
        case WM_CLOSE: RequestClose(); return true;  // the window stays
        case WM_SHOWWINDOW: return true;
        case kMsgCloseVideo:
        case kMsgSeparateShare: OnToolRequest(msg, lParam); return true;
        case WM_TIMER:
            if (wParam == kSurplusTimer) {
                OnSurplusTimer();
                return true;
            }
            if (wParam == kShadowTimer) {
                ::KillTimer(hwnd, kShadowTimer);
                UpdateShadow(true);
                return true;
            }
            break;
        case WM_MOVE:
            UpdateShadow(true);
            FollowToolBars();
            break;
        case WM_SIZE:
            UpdateShadow(true);
            // Top-most mode hides both buttons, so they are left alone. The state is asked from
            // the window, which also covers a change not made through the buttons.
            if (!m_topMost) {
                const bool maximised = IsMaximized();
                if (m_btnMax) m_btnMax->SetVisible(!maximised);
                if (m_btnRestore) m_btnRestore->SetVisible(maximised);
            }
            Layout();
            break;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool RemoteVideoDlg::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD || !evt->Sender()) return false;
    const SStringW name = evt->Sender()->GetName();
    if (name == u"BtnClose") {
        RequestClose();
    } else if (name == u"BtnMin") {
        // The tool bars are separate top-most windows and would stay on the screen after the
        // minimise.
        HideToolBars();
        if (GetNative()) GetNative()->Show(SW_MINIMIZE);
    } else if (name == u"BtnMax") {
        if (m_btnMax) m_btnMax->SetVisible(false);
        if (m_btnRestore) m_btnRestore->SetVisible(true);
        if (GetNative()) GetNative()->Maximize(true);
        Layout();
    } else if (name == u"BtnRestore") {
        if (m_btnMax) m_btnMax->SetVisible(true);
        if (m_btnRestore) m_btnRestore->SetVisible(false);
        if (GetNative()) GetNative()->Maximize(false);
        Layout();
    } else if (name == u"BtnTopMost") {
        EnterTopMost();
    } else if (name == u"BtnNoTopMost") {
        LeaveTopMost();
    } else if (name == u"VideoWindow") {
        // consumed
    } else {
        return false;
    }
    return true;
}

}  // namespace SOUI
