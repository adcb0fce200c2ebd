/*
 * Arms Win32 timers on one window and turns their WM_TIMER messages into callbacks. Load creates
 * the window that SetTimer needs; each tick then goes from ProcessWindowMessage to OnTick, which
 * looks the id up in m_timers. A record owns its data object, which is deleted when the timer is
 * killed or the service is cleared.
 */
#include "Module/Service/Timer.h"

#include "base/Logger.h"

CTimer::~CTimer() {
    KLOG_INFO("Timer", u"timer window is going to be release,this:%08x", this);
    FreeAll();
}

void CTimer::Load() {
    Create(GetDesktopWindow(), u"TimerWnd", WS_CHILD);
    KLOG_INFO("Timer", u"timer window created,this:%08x", this);
}

void CTimer::Clear() {
    if (m_hWnd) DestroyWindow();
    // No timer fires without the window: the armed ones go now, with the data they own.
    FreeAll();
}

void CTimer::FreeAll() {
    std::map<int, Record> timers;
    timers.swap(m_timers);  // a data object's destructor finds no record to touch
    for (auto& [id, record] : timers) delete record.data;
}

// Returns the timer's id, or 0 when nothing was armed; no record is stored then, so the data stays
// with the caller.
int CTimer::SetTimer(int intervalMs, TimerDelegate callback, int repeatCount, AsyContext* data) {
    int id = m_nextId++;
    if (!m_hWnd) return 0;  // before Load or after Clear no timer can be armed
    UINT_PTR armed = ::SetTimer(m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(intervalMs), nullptr);
    if (!armed) return 0;
    int key = static_cast<int>(armed);
    m_timers[key] = Record{key, repeatCount, 0, intervalMs, callback, data};
    return key;
}

int CTimer::ModifyTimer(int intervalMs, int id, TimerDelegate callback, AsyContext* data) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return 0;
    Record& r = it->second;
    r.interval = intervalMs;
    // An empty callback or null data means keep the present one; the delivered count carries on
    // either way.
    if (!callback.empty()) r.callback = callback;
    if (data) {
        delete r.data;
        r.data = data;
    }
    UINT_PTR armed = ::SetTimer(m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(intervalMs), nullptr);
    int key = static_cast<int>(armed);
    if (key != id) {
        Record moved = r;
        moved.id = key;
        m_timers.erase(it);
        m_timers[key] = moved;
    }
    return key;
}

// Lets a limited timer run its full count again, provided the tick that would remove it has not
// yet come.
void CTimer::ResetCount(int id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second.delivered = 0;
}

void CTimer::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    delete it->second.data;
    if (m_hWnd) ::KillTimer(m_hWnd, static_cast<UINT_PTR>(id));
    m_timers.erase(it);
}

bool CTimer::Exists(int id) { return m_timers.count(id) != 0; }

void CTimer::OnTick(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    Record& r = it->second;
    // The limit is tested before delivery: with a repeatCount of 3, ticks one to three call back
    // with delivered 0, 1 and 2, and the fourth only kills the timer. Its data therefore lives one
    // interval past the last callback.
    if (r.repeatCount != kForever && r.delivered >= r.repeatCount) {
        KillTimer(id);
        return;
    }
    TimerTick tick;
    tick.interval = r.interval;
    tick.timerId = id;
    tick.delivered = r.delivered;
    ++r.delivered;
    // The callback may kill or modify any timer, its own included: read nothing of the record afterwards.
    TimerDelegate callback = r.callback;
    AsyContext* data = r.data;
    if (!callback.empty()) callback(data, &tick);
}

bool CTimer::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    if (msg != WM_TIMER) return false;
    OnTick(static_cast<int>(wParam));
    result = 0;
    return true;
}
