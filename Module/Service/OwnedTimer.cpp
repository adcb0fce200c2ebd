#include "Module/Service/OwnedTimer.h"

#include "Module/Service/ModuleRegistry.h"

namespace {

// Whether `timer` is still the timer service (it may have gone first at the program's end) and has `id`.
bool Holds(ITimer* timer, int id) { return id && timer && GetExistingModule<ITimer>() == timer && timer->Exists(id); }

}  // namespace

bool OwnedTimer::Restart(int intervalMs, TimerDelegate callback, AsyContext* data, int repeatCount) {
    Disarm();
    m_timer = GetModule<ITimer>();
    m_callback = callback;
    m_repeatCount = repeatCount;
    if (m_timer) m_id = m_timer->SetTimer(intervalMs, TimerDelegate(this, &OwnedTimer::OnTick), repeatCount, data);
    if (!m_id) delete data;  // not taken by the service
    return m_id != 0;
}

bool OwnedTimer::Arm(int intervalMs, TimerDelegate callback, AsyContext* data, int repeatCount) {
    if (!Armed()) return Restart(intervalMs, callback, data, repeatCount);
    delete data;
    return true;
}

bool OwnedTimer::Armed() const { return Holds(m_timer, m_id); }

void OwnedTimer::Disarm() {
    if (Holds(m_timer, m_id)) m_timer->KillTimer(m_id);
    m_id = 0;
}

void OwnedTimer::OnTick(AsyContext* data, TimerTick* tick) {
    // The callback may re-arm or destroy this owner: nothing of it is read afterwards.
    const TimerDelegate callback = m_callback;
    if (m_repeatCount == ITimer::kForever || tick->delivered + 1 < m_repeatCount) {
        callback(data, tick);
        return;
    }
    // The last tick. The service would keep the spent timer until its next interval; it goes once the
    // callback has returned.
    ITimer* const timer = m_timer;
    const int id = m_id;
    m_id = 0;
    callback(data, tick);
    if (Holds(timer, id)) timer->KillTimer(id);
}
