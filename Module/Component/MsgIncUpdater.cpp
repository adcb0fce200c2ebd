/*
 * Keeps the newest message time in memory and in the user's settings, in step with the session.
 * OnConnect loads it, BeginSync, SyncStored and EndSync frame the fetch of missed messages, and
 * OnDisconnect saves it. Each advance goes through MoveTo, which never goes back, marks the value
 * unsaved and starts the timer whose tick writes it. During a sync, UpdateMsgTimestamp only
 * collects the greatest time in m_held, for EndSync to apply or drop.
 */
#include "Module/Component/MsgIncUpdater.h"

#include <algorithm>
#include <utility>

#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kMsgIncUpdaterTag = "Im.Updater";
constexpr const char16_t* kSetting = u"User_Profile.ImTimestamp";

CString TimeText(std::int64_t timestamp) { return VizHelper::ServerTimeToString(TimeHelper::ToTime(timestamp)); }

}  // namespace

MsgIncUpdater::MsgIncUpdater(ICtrl_UserSession* session, ITimer* timer) : m_session(session), m_timer(timer) {
    if (m_session) {
        m_session->ConnectSignal.Connect(this, &MsgIncUpdater::OnConnect);
        m_session->Disconnected.Connect(this, &MsgIncUpdater::OnDisconnect);
    }
}

MsgIncUpdater::~MsgIncUpdater() {
    // The stored pointer is compared with the registry's before it is used, so a session released
    // earlier is not touched. The timer below gets the same check.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->ConnectSignal.Disconnect(this, &MsgIncUpdater::OnConnect);
        m_session->Disconnected.Disconnect(this, &MsgIncUpdater::OnDisconnect);
    }
    if (m_timer && GetExistingModule<ITimer>() == m_timer) StopTimer();
}

void MsgIncUpdater::OnConnect() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    IniSettings* settings = GetUserConfig();
    m_lastTime = settings ? settings->GetInt64(kSetting) : 0;
    // The value just read equals the stored one, so there is nothing to write.
    m_saved = true;
    // The save timer runs while there is something to save: one left by a connection without a
    // disconnection goes.
    StopTimer();
    KLOG_INFO(kMsgIncUpdaterTag, u"MsgIncUpdater::OnConnect(): Get Last Msg Time DTI_GET_MSG_TIMESTAMP");
}

void MsgIncUpdater::OnDisconnect(int) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // What a synchronisation cut off midway did not store is asked for again from the last stored page.
    m_syncing = false;
    m_held = 0;
    SaveTimestamp();
    StopTimer();
    m_enabled = false;
}

void MsgIncUpdater::UpdateMsgTimestamp(const Poco::LocalDateTime& time) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_enabled) return;
    const std::int64_t timestamp = TimeHelper::ToTimestamp(time);
    if (m_syncing) {
        // Times may arrive out of order: after 500, a report of 300 leaves 500 held.
        m_held = std::max(m_held, timestamp);
        KLOG_INFO(kMsgIncUpdaterTag, u"MsgIncUpdater::UpdateMsgTimestamp: %s after the synchronisation", TimeText(m_held));
        return;
    }
    MoveTo(timestamp);
    KLOG_INFO(kMsgIncUpdaterTag, u"MsgIncUpdater::UpdateMsgTimestamp: %s", TimeText(m_lastTime));
}

void MsgIncUpdater::MoveTo(std::int64_t timestamp) {
    // Equal or earlier times change nothing and arm no timer; this also makes the held 0 of a
    // quiet sync harmless in EndSync.
    if (timestamp <= m_lastTime) return;
    m_lastTime = timestamp;
    m_saved = false;
    // A nonzero id means the timer already runs, so a burst of messages shares one save, counted
    // from the first move.
    if (m_timer && !m_timerId)
        m_timerId = m_timer->SetTimer(kSaveIntervalMs, TimerDelegate(this, &MsgIncUpdater::OnSaveTimer),
                                      ITimer::kForever, nullptr);
}

void MsgIncUpdater::BeginSync() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_enabled = true;
    m_syncing = true;
    m_held = 0;
}

void MsgIncUpdater::SyncStored(const Poco::LocalDateTime& newest) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A page reported after a disconnection or after EndSync no longer moves the time.
    if (!m_enabled || !m_syncing) return;
    MoveTo(TimeHelper::ToTimestamp(newest));
}

void MsgIncUpdater::EndSync(bool fetched) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_syncing) return;
    m_syncing = false;
    const std::int64_t held = std::exchange(m_held, 0);
    if (!fetched) {
        m_enabled = false;
        return;
    }
    // With pages stored up to 100 and a live message at 130 held, a complete fetch moves the time
    // to 130. A failed one leaves it at 100, so the next request starts there.
    if (m_enabled) MoveTo(held);
    KLOG_INFO(kMsgIncUpdaterTag, u"MsgIncUpdater::EndSync: %s", TimeText(m_lastTime));
}

void MsgIncUpdater::SaveTimestamp() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_saved) return;
    IniSettings* settings = GetUserConfig();
    // A failed write stays unsaved, so that the next save tries again.
    if (!settings || !settings->SetInt64(kSetting, m_lastTime)) {
        KLOG_ERROR(kMsgIncUpdaterTag, u"Im timestamp not written: %s", TimeText(m_lastTime));
        return;
    }
    m_saved = true;
    KLOG_INFO(kMsgIncUpdaterTag, u"Im timestamp update to %s", TimeText(m_lastTime));
}

void MsgIncUpdater::OnSaveTimer(AsyContext*, TimerTick*) {
    SaveTimestamp();
    if (m_saved) StopTimer();  // a failed write keeps it for the next minute
}

void MsgIncUpdater::StopTimer() {
    // Does nothing when no timer runs, so callers need not check first.
    if (m_timer && m_timerId) m_timer->KillTimer(m_timerId);
    m_timerId = 0;
}
