/*
 * Keeps the window's place in the user's settings, docks it to a screen edge when it is dragged
 * there, and slides it out of sight and back. Attach has to come first: it loads and applies the
 * place and starts the hover timer. While the window is dragged, the cursor decides the edge,
 * which is shared with the hover timer and the deactivation handler that hide or reveal the
 * window. Moves and size changes start a second timer that writes the place a little later. All
 * rectangles are in screen pixels.
 */
#include "View/Main/MainWndDocker.h"

#include <algorithm>

#include "Module/Service/IConfig.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "platform/soui/Render.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

using SOUI::IntersectRects;
using SOUI::PtInRect;
using SOUI::RectEmpty;
using SOUI::RectHeight;
using SOUI::RectWidth;

// Rectangles that merely touch share no area and do not count as intersecting; DetectEdge relies
// on this for a hidden place that borders on its own monitor.
bool Intersects(const RECT& a, const RECT& b) { return !RectEmpty(IntersectRects(a, b)); }

RECT Offset(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

BOOL CollectMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    MONITORINFO info;
    if (GetMonitorInfoW(monitor, &info))
        reinterpret_cast<std::vector<MainWndDocker::MonitorRects>*>(data)->push_back({info.rcMonitor, info.rcWork});
    // TRUE keeps the enumeration going, so a monitor whose data cannot be read is left out without
    // losing those after it.
    return TRUE;
}

POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

}  // namespace

void MainWndDocker::ReadMonitors() {
    m_monitors.clear();
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&m_monitors));
}

// Asks the system first; the list from ReadMonitors is a fallback, and with an empty list the
// result is an empty pair of rectangles.
MainWndDocker::MonitorRects MainWndDocker::NearestMonitor(POINT pt) const {
    MONITORINFO info;
    if (GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &info)) return {info.rcMonitor, info.rcWork};
    return m_monitors.empty() ? MonitorRects{} : m_monitors.front();
}

void MainWndDocker::Attach(Window* window) {
    // Again after a sign-in: the place is the new user's; a write still pending goes to the user it
    // belongs to (or nowhere, once his settings are gone).
    if (m_attached && m_window) {
        m_window->StopTimer(kSaveTimer);
        // This has to run before LoadPosition, which replaces both m_rect and the settings path
        // that SavePosition compares.
        SavePosition();
    }
    m_window = window;
    ReadMonitors();
    LoadPosition();
    m_monitor = NearestMonitor(POINT{m_rect.left, m_rect.top});
    // The size is corrected before snapping, because SnapToEdge takes the width and height from
    // the rectangle it is given.
    FitRectIntoMonitor(m_rect, m_monitor.monitor);
    SnapToEdge(m_edge, m_rect, m_monitor);
    m_window->Place(m_rect);
    // Set after Place on the first attach, so OnMoving and OnSize ignore whatever is reported
    // before the place is loaded.
    m_attached = true;
    m_window->StartTimer(kHoverTimer, kHoverMs);
}

void MainWndDocker::LoadPosition() {
    IniSettings* user = GetUserConfig();
    // Remembered even when no place is stored, since CenterOnWorkArea saves at once and
    // SavePosition needs the matching path.
    m_settingsPath = user ? user->GetPath() : CString();
    const CString text = user ? user->GetString(kSetting, CString()) : CString();
    if (text.IsEmpty()) {
        CenterOnWorkArea();
        return;
    }
    // "left, top, right, bottom, edge", or the older "left, top, right, bottom, state, x, y" whose fifth
    // value is an edge only when it names one
    int v[7] = {m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, m_edge, 0, 0};
    // The array starts with the current values, so numbers missing from the text keep them.
    const int read = StringHelper::ScanCommaInts(text, v, 7);
    m_rect = RECT{v[0], v[1], v[2], v[3]};
    // With exactly five values the edge is taken unchecked, and SnapToEdge treats an unknown one
    // as the top. With fewer than five the edge stays as it was.
    if (read >= 5) m_edge = read > 5 && (v[4] < kNone || v[4] > kRight) ? kNone : v[4];
    // a text read only in part leaves no window without a size
    if (RectWidth(m_rect) <= 0) m_rect.right = m_rect.left + kDefaultWidth;
    if (RectHeight(m_rect) <= 0) m_rect.bottom = m_rect.top + kDefaultHeight;
}

void MainWndDocker::CenterOnWorkArea() {
    // This is the work area of the primary monitor. The size comes from the window itself, not
    // from m_rect: a 300 pixel wide window in a work area from 0 to 1920 gets its left side at
    // 810.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT now = m_window->Rect();
    const int w = RectWidth(now), h = RectHeight(now);
    m_edge = kNone;
    // centred in the work area, its own origin counted (a panel at the left or top moves it)
    m_rect.left = work.left + (RectWidth(work) - w) / 2;
    m_rect.top = work.top + (RectHeight(work) - h) / 2;
    m_rect.right = m_rect.left + w;
    m_rect.bottom = m_rect.top + h;
    SavePosition();
}

// A side as long as the bound or longer falls back to the default length, then the rectangle is
// shifted, not cut. With a bound from 0 to 1920, a rectangle from 1800 to 2100 moves by -180 to
// 1620..1920.
void MainWndDocker::FitRectIntoMonitor(RECT& rect, const RECT& bound) {
    if (RectWidth(rect) >= RectWidth(bound)) rect.right = rect.left + kDefaultWidth;
    if (RectHeight(rect) >= RectHeight(bound)) rect.bottom = rect.top + kDefaultHeight;
    int dx = 0, dy = 0;
    if (rect.left < bound.left) dx = bound.left - rect.left;
    else if (rect.right > bound.right) dx = bound.right - rect.right;
    if (rect.top < bound.top) dy = bound.top - rect.top;
    else if (rect.bottom > bound.bottom) dy = bound.bottom - rect.bottom;
    rect = Offset(rect, dx, dy);
}

// Left and right stretch the window over the full work height, while top and bottom keep its size
// and horizontal place. Without an edge the size returns to that of m_rect, which undoes the
// stretching when the window is dragged away.
void MainWndDocker::SnapToEdge(int edge, RECT& rect, const MonitorRects& monitor) const {
    const RECT& W = monitor.work;
    const int w = RectWidth(rect), h = RectHeight(rect);
    switch (edge) {
        case kNone:
            rect.right = rect.left + RectWidth(m_rect);
            rect.bottom = rect.top + RectHeight(m_rect);
            break;
        case kBottom:
            rect.bottom = W.bottom;
            rect.top = W.bottom - h;
            break;
        case kLeft: rect = RECT{W.left, W.top, W.left + w, W.bottom}; break;
        case kRight: rect = RECT{W.right - w, W.top, W.right, W.bottom}; break;
        default:  // the top, and any value that names no edge
            rect.top = W.top;
            rect.bottom = W.top + h;
            break;
    }
}

bool MainWndDocker::IntersectsAnyMonitor(const RECT& rect) const {
    return std::any_of(m_monitors.begin(), m_monitors.end(),
                       [&](const MonitorRects& m) { return Intersects(rect, m.monitor); });
}

// The cursor's distance to the monitor's edge counts, not the window's. The edges are tried in the
// order top, bottom, left, right, so a corner docks at the top or bottom if that edge is free of a
// panel.
void MainWndDocker::DetectEdge(const MonitorRects& monitor) {
    const POINT P = Cursor();
    const RECT R = m_window->Rect();
    const RECT &M = monitor.monitor, &W = monitor.work;
    const int w = RectWidth(R), h = RectHeight(R);
    int edge = kNone;
    RECT hidden{};
    // an edge only where the work area reaches the monitor's edge (no panel there)
    if (P.y <= M.top + 10 && W.top == M.top) {
        edge = kTop;
        hidden = RECT{R.left, W.top - h, R.right, W.top};
    } else if (P.y >= M.bottom - 10 && W.bottom == M.bottom) {
        edge = kBottom;
        hidden = RECT{R.left, W.bottom, R.right, W.bottom + h};
    } else if (P.x <= M.left + 10 && W.left == M.left) {
        edge = kLeft;
        hidden = RECT{W.left - w, W.top, W.left, W.bottom};
    } else if (P.x >= M.right - 10 && W.right == M.right) {
        edge = kRight;
        hidden = RECT{W.right, W.top, W.right + w, W.bottom};
    }
    // never hidden onto a neighbouring monitor
    if (edge != kNone && IntersectsAnyMonitor(hidden)) edge = kNone;
    if (edge != m_edge) {
        m_edge = edge;
        m_monitor = monitor;
    }
}

bool MainWndDocker::OnMoving(RECT& rect) {
    if (!m_attached) return false;
    const RECT proposed = rect;
    // Takes the proposed position but keeps the old size; copying the whole rectangle would store
    // the stretched height of a window docked left or right.
    m_rect = RECT{rect.left, rect.top, rect.left + RectWidth(m_rect), rect.top + RectHeight(m_rect)};
    const MonitorRects monitor = NearestMonitor(Cursor());
    DetectEdge(monitor);
    SnapToEdge(m_edge, rect, monitor);
    m_window->SkipTaskbar();
    m_window->StartTimer(kSaveTimer, kSaveDelayMs);
    // True tells the caller that the rectangle was changed and differs from the proposed one.
    return rect.left != proposed.left || rect.top != proposed.top || rect.right != proposed.right ||
           rect.bottom != proposed.bottom;
}

void MainWndDocker::OnSize(int sizeType, int width, int height) {
    // Size type 0 is SIZE_RESTORED; minimised and maximised sizes must not become the stored
    // place.
    if (!m_attached || sizeType != 0) return;
    // At the left and right edges just the width is taken over and the docked side stays fixed,
    // because the height there is the work area's and not the user's choice.
    if (m_edge == kLeft) m_rect.right = m_rect.left + width;
    else if (m_edge == kRight) m_rect.left = m_rect.right - width;
    else m_rect = m_window->Rect();
    (void)height;
    m_window->StartTimer(kSaveTimer, kSaveDelayMs);
}

int MainWndDocker::SlideStep(bool across) const {
    const RECT r = m_window->Rect();
    const int length = across ? RectWidth(r) : RectHeight(r);
    // A thirtieth of the length, rounded up: 600 gives 20 and 601 gives 21. The minimum of 1 keeps
    // the loop in SlideTo advancing when the length is zero.
    return std::max(1, (length + 29) / 30);
}

void MainWndDocker::SlideTo(POINT start, POINT end, bool vertical, bool show) {
    const RECT now = m_window->Rect();
    // A window already at its goal is left alone, so repeated calls to Hide or Reveal start no new
    // slide.
    if (now.left == end.x && now.top == end.y) return;
    const int step = SlideStep(!vertical);
    std::vector<POINT> steps;
    int from = vertical ? start.y : start.x;
    const int to = vertical ? end.y : end.x;
    const int dir = to >= (vertical ? now.top : now.left) ? 1 : -1;
    // Hiding a window 600 high from top 0 runs from -20 to -580 in steps of 20, and the exact end,
    // -600, is added after the loop, so the last step never overshoots. The limit of 1000 bounds
    // the list.
    for (int i = 0; i < 1000 && (dir > 0 ? from < to : from > to); ++i, from += dir * step)
        steps.push_back(vertical ? POINT{end.x, from} : POINT{from, end.y});
    steps.push_back(end);
    m_window->Slide(steps, show);
}

void MainWndDocker::Hide(int edge) {
    if (!m_window->IsVisible()) return;
    const RECT r = m_window->Rect();
    const RECT &M = m_monitor.monitor, &W = m_monitor.work;
    const int step = SlideStep(edge == kLeft || edge == kRight);
    switch (edge) {
        case kTop: SlideTo({r.left, r.top - step}, {r.left, M.top - RectHeight(r)}, true, false); break;
        case kBottom: SlideTo({r.left, r.top + step}, {r.left, M.bottom}, true, false); break;
        case kLeft: SlideTo({W.left - step, W.top}, {M.left - RectWidth(r), W.top}, false, false); break;
        case kRight: SlideTo({W.right - RectWidth(r) + step, W.top}, {M.right, W.top}, false, false); break;
        // Without an edge there is nowhere to hide, so OnDeactivate can pass m_edge unchecked.
        default: return;
    }
    m_window->SkipTaskbar();
}

void MainWndDocker::Reveal(int edge) {
    const RECT r = m_window->Rect();
    const RECT &M = m_monitor.monitor, &W = m_monitor.work;
    const int w = RectWidth(r), h = RectHeight(r);
    // across the top and bottom edges the window is brought inside the monitor
    int x = std::max(r.left, M.left);
    // With a monitor from 0 to 1920, a window 300 wide at 1800 sticks out by 180 and is brought
    // back to 1620.
    x -= std::max(0, x + w - M.right);
    POINT start{}, end{};
    bool vertical = true;
    switch (edge) {
        case kTop: start = {x, r.top + SlideStep(false)}, end = {x, W.top}; break;
        case kBottom: start = {x, M.bottom - SlideStep(false)}, end = {x, W.bottom - h}; break;
        case kLeft: start = {M.left - w + SlideStep(true), W.top}, end = {W.left, W.top}, vertical = false; break;
        case kRight: start = {M.right - SlideStep(true), W.top}, end = {W.right - w, W.top}, vertical = false; break;
        default: return;
    }
    if (!m_window->IsVisible()) {
        // a hidden window is not slid; it comes back where it slides in to, not past the edge
        m_window->Place(RECT{end.x, end.y, end.x + w, end.y + h});
        return;
    }
    SlideTo(start, end, vertical, true);
    m_window->SkipTaskbar();
}

void MainWndDocker::Show() {
    if (!m_window) return;
    // Comes before the window is shown, so that a hidden one is already at its visible place when
    // it appears. Without an edge Reveal changes nothing and the window shows where it was.
    Reveal(m_edge);
    m_window->SetTopMost(m_topMost);
    m_window->ShowAndActivate();
    m_window->SkipTaskbar();
}

void MainWndDocker::OnHoverTimer() {
    if (m_edge == kNone || !m_attached) return;
    const POINT P = Cursor();
    const RECT R = m_window->Rect();
    if (PtInRect(R, P)) return;
    const RECT& M = m_monitor.monitor;
    // A window shown on request stays until it is deactivated; otherwise the next tick would hide
    // it again while the cursor is still elsewhere.
    const bool mayHide = Intersects(R, M) && !m_shownOnRequest && !m_frameButtonDown;
    const bool inside = PtInRect(M, P);
    bool reveal = false;
    switch (m_edge) {
        // Revealing takes a cursor within about 2 pixels of the edge, much closer than the 10 that
        // dock the window. At the top and bottom it must also be within the window's width; at the
        // sides any height on the monitor will do.
        case kTop: reveal = inside && P.y <= M.top + 2 && P.x >= R.left && P.x < R.right; break;
        case kBottom: reveal = inside && P.y >= M.bottom - 2 && P.x >= R.left && P.x < R.right; break;
        case kLeft: reveal = inside && P.x <= M.left + 2; break;
        case kRight: reveal = inside && P.x >= M.right - 2; break;
        default: return;
    }
    if (reveal) Reveal(m_edge);
    else if (mayHide) Hide(m_edge);
}

void MainWndDocker::OnDeactivate() {
    if (!m_attached) return;
    m_frameButtonDown = false;
    // Both holds are dropped here, so from now on the hover timer may hide the window again.
    m_shownOnRequest = false;
    Hide(m_edge);
}

void MainWndDocker::SavePosition() {
    IniSettings* user = GetUserConfig();
    // the user's settings the place came from, never the next user's
    if (user && user->GetPath() == m_settingsPath)
        user->SetString(kSetting, FormatW(u"%d, %d, %d, %d, %d", m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, m_edge));
}

// True means the timer was the docker's own. The hover timer keeps running, while the save timer
// is stopped when it fires and so writes once until the next move or size change starts it again.
bool MainWndDocker::OnTimer(UINT_PTR id) {
    if (id == kHoverTimer) {
        OnHoverTimer();
        return true;
    }
    if (id == kSaveTimer) {
        if (m_window) m_window->StopTimer(kSaveTimer);
        SavePosition();
        return true;
    }
    return false;
}

void MainWndDocker::OnDisplayChange() {
    if (!m_window) return;
    const RECT r = m_window->Rect();
    // Resolution or work area may have changed, so the stored monitor is renewed before Show,
    // whose Reveal computes the docked place from it.
    m_monitor = NearestMonitor(POINT{r.left, r.top});
    ReadMonitors();
    MarkShownOnRequest();
    Show();
}

void MainWndDocker::SetTopMost(bool topMost) {
    // Kept even before a window is attached; Show applies it later.
    m_topMost = topMost;
    if (m_window) m_window->SetTopMost(topMost);
}
