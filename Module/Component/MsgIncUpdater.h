#pragma once
// The time of the newest message the client has seen, from which the message controller asks the
// server for what it missed after each connection. Read from the user's setting
// "User_Profile.ImTimestamp" when the connection comes up, moved on by the messages sent and received
// while enabled, and written back when it moved: by a save timer a minute after it moved (armed only
// while something is unsaved, so an idle connection arms none), when the connection goes down, and
// when the controller asks.
//
// The controller enables it right after its incremental request; it is disabled again when the
// connection goes down, so messages handled before that request do not move the time. While that
// request's pages come, the time moves only past the pages stored: a time reported meanwhile (a
// receipt, a live message) waits for the last page, and is dropped when the connection goes down
// first, so that the next connection asks again from the last stored page.
//
// User-interface thread only: the session's signals, the timer and the controller's calls.
#include <cstdint>

#include <Poco/LocalDateTime.h>

#include "Module/Service/ITimer.h"

class ICtrl_UserSession;

class MsgIncUpdater {
public:
    static constexpr int kSaveIntervalMs = 60000;

    // Follows the session's connection signals; the session and the timer service must outlive it,
    // unless they are released first (it then leaves them alone).
    MsgIncUpdater(ICtrl_UserSession* session, ITimer* timer);
    ~MsgIncUpdater();
    MsgIncUpdater(const MsgIncUpdater&) = delete;
    MsgIncUpdater& operator=(const MsgIncUpdater&) = delete;

    // The connection came up: reads the setting (0 when absent).
    void OnConnect();
    // The connection went down: saves, stops the timer and disables updates.
    void OnDisconnect(int reason);
    // Moves the time on to the message's instant when it is later (and arms the save timer); nothing
    // while disabled.
    void UpdateMsgTimestamp(const Poco::LocalDateTime& time);
    // Writes the time to the setting when it moved since it was read or last written.
    void SaveTimestamp();

    // The incremental request went out: enabled, and until EndSync only SyncStored moves the time.
    void BeginSync();
    // A page of the request, up to `newest`, is stored.
    void SyncStored(const Poco::LocalDateTime& newest);
    // The request ended: with every page fetched the times reported meanwhile apply; otherwise they are
    // dropped and updates stop until the next connection's request.
    void EndSync(bool fetched);

    // Microseconds since 1970-01-01 UTC.
    std::int64_t GetLastTime() const { return m_lastTime; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }

private:
    void OnSaveTimer(AsyContext* data, TimerTick* tick);
    void StopTimer();
    void MoveTo(std::int64_t timestamp);

    ICtrl_UserSession* m_session;
    ITimer* m_timer;
    int m_timerId = 0;
    bool m_saved = true;
    std::int64_t m_lastTime = 0;
    bool m_enabled = false;
    bool m_syncing = false;
    std::int64_t m_held = 0;  // the newest time reported while syncing
};
