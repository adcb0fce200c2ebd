/*
 * Turns pointer drags into a new "pos" coordinate for the bar, a new size for the host window, or
 * both. A press captures the pointer, moves go through a time limit to DragTo, and the release
 * runs DragTo once more before the message is posted. m_pressPos is the position at the start of
 * the drag and m_lastPos the one last applied, so each step resizes the host only by the
 * difference.
 */
#include "View/ExtendedControls/SSplitBar.h"

#include <algorithm>
#include <cstdlib>

#include "base/Format.h"
#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

// The leading integer of a text, as atoi reads it ("250dp" is 250).
bool ReadPlainInt(const SStringW& value, int& out) {
    std::string text = StringHelper::CStringToUtf8(value);
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Without a leading number the old value stays and the attribute is refused.
    if (end == text.c_str()) return false;
    // The clamp keeps later sums and differences of positions well inside int.
    out = static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
    return true;
}

}  // namespace

SSplitBar::SSplitBar() { SetAttribute(u"cursor", u"sizens"); }

bool SSplitBar::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name.CompareNoCase(u"resizeHostWnd") == 0) return ReadPlainInt(value, m_resizeHost);
    if (name.CompareNoCase(u"minSize") == 0) return ReadPlainInt(value, m_minSize);
    if (name.CompareNoCase(u"maxSize") == 0) return ReadPlainInt(value, m_maxSize);
    if (name.CompareNoCase(u"vertical") == 0) {
        if (!ReadPlainInt(value, m_vertical)) return false;
        // The cursor follows the direction, so this replaces a "cursor" attribute that was set
        // earlier.
        SWindow::SetAttribute(u"cursor", m_vertical ? u"sizewe" : u"sizens");
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

void SSplitBar::OnInitFinished(pugi::xml_node) { m_pressPos = m_lastPos = GetSplitPos(); }

int SSplitBar::GetSplitPos() const {
    const SLayoutParam& p = const_cast<SSplitBar*>(this)->GetLayoutParam();
    // Coordinate 0 is the left edge and 1 the top edge. A "pos" too short to have the needed one
    // counts as position 0.
    const int axis = m_vertical ? 0 : 1;
    return p.posCount > axis ? static_cast<int>(p.pos[axis].length.value) : 0;
}

int SSplitBar::GetSign() const {
    const SLayoutParam& p = const_cast<SSplitBar*>(this)->GetLayoutParam();
    const int axis = m_vertical ? 0 : 1;
    return p.posCount > axis && p.pos[axis].kind == SPosItem::Far ? -1 : 1;
}

void SSplitBar::SetSplitPos(int position) {
    // Position 200 becomes "200dp,0,@5dp,-0" for a vertical bar and "0,-200dp,-0,@5dp" for a
    // horizontal one.
    SetAttribute(u"pos", m_vertical ? FormatW(u"%ddp,0,@5dp,-0", position) : FormatW(u"0,-%ddp,-0,@5dp", position));
    m_pressPos = m_lastPos = position;
}

void SSplitBar::SetPosition(int position) {
    SLayoutParam& p = GetLayoutParam();
    const int axis = m_vertical ? 0 : 1;
    if (p.posCount <= axis) return;
    // Only the number changes; the edge it counts from and its unit stay as written in "pos".
    p.pos[axis].length.value = static_cast<float>(position);
    RequestRelayout();
}

bool SSplitBar::HostMaximized() const {
    SHostWnd* host = GetContainer();
    return host && host->GetNative() && host->GetNative()->IsMaximized();
}

// The host window's width (vertical bar) or height grows by `amount`, its place kept.
void SSplitBar::ResizeHost(int amount) {
    SHostWnd* host = GetContainer();
    if (!amount || !m_resizeHost || !host) return;
    RECT rc = host->GetWindowRect();
    host->MoveWindow(rc.left, rc.top, RectWidth(rc) + (m_vertical ? amount : 0), RectHeight(rc) + (m_vertical ? 0 : amount));
}

void SSplitBar::OnLButtonDown(UINT flags, POINT pt) {
    SWindow::OnLButtonDown(flags, pt);
    m_press = pt;
    m_dragging = true;
    if (SHostWnd* host = GetContainer()) host->SetCapture(this);
}

void SSplitBar::OnMouseMove(UINT, POINT pt) {
    if (!m_dragging) return;
    const std::uint64_t now = ::GetTickCount64();
    // A m_lastStep of 0 means no step yet in this drag, so the first move is taken at once.
    if (m_lastStep && now - m_lastStep < kStepMs) return;
    m_lastStep = now;
    DragTo(pt);
}

void SSplitBar::DragTo(POINT pt) {
    const int sign = GetSign();
    // the pointer's move in pixels, in the units of "pos" (dp follow the scale)
    int delta = m_vertical ? pt.x - m_press.x : pt.y - m_press.y;
    const SLayoutParam& p = GetLayoutParam();
    if (p.posCount > (m_vertical ? 0 : 1) && p.pos[m_vertical ? 0 : 1].length.dp && m_scale > 0) delta = delta * 100 / m_scale;
    // Counted from the press and not from the last step, so skipped moves and rounding do not add
    // up. At scale 150 a move of 30 pixels is 20 dp; a bar pressed at 200 goes to 220 from the
    // near edge, or to 180 from the far edge.
    int candidate = m_pressPos + sign * delta;
    if (m_resizeHost && !HostMaximized() && sign == -1) {
        // counted from the far edge: the bar stays, the window changes its size
        ResizeHost(sign * (candidate - m_lastPos));
        m_lastPos = candidate;
        return;
    }
    // minSize is applied last and wins if maxSize is smaller. With both left at 0, the only
    // position a drag can reach is 0, so a usable bar needs its limits set.
    candidate = std::max(std::min(candidate, m_maxSize), m_minSize);
    if (candidate == GetSplitPos()) return;
    SetPosition(candidate);
    if (m_resizeHost && !HostMaximized()) ResizeHost(sign * (candidate - m_lastPos));
    m_lastPos = candidate;
}

void SSplitBar::OnLButtonUp(UINT flags, POINT pt) {
    if (m_dragging) DragTo(pt);  // where the pointer let go, however soon after the last step
    SWindow::OnLButtonUp(flags, pt);
    const int position = GetSplitPos();
    // When only the window was resized the coordinate has not changed, and no message is posted.
    if (m_dragging && position != m_pressPos) {
        if (SHostWnd* host = GetContainer(); host && host->GetHwnd())
            PostMessageW(host->GetHwnd(), UM_SPLITBAR_MOVED, static_cast<WPARAM>(m_vertical), 0);
    }
    m_dragging = false;
    m_pressPos = m_lastPos = position;
    m_lastStep = 0;
    if (SHostWnd* host = GetContainer(); host && host->GetCapture() == this) host->ReleaseCapture();
}

}  // namespace SOUI
