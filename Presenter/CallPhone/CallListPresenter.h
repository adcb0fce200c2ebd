#pragma once
// The call detail window (ICallListiew): the calls with one party, a user (mode 0, keyed by the user id)
// or a number (mode 1), among the newest 500 records of the history, from which the user calls the party
// again or opens its information. One presenter per key; it reloads 100 ms after the records or a card
// changed (changes meanwhile fold into that one reload) and goes 1 ms after a reload found no call left,
// at its window's close and at logout. A hidden number never reaches the page: its row carries a key that
// the presenter turns back into the number. User-interface thread only.
#include <map>

#include "base/AsyContext.h"
#include "base/CString.h"

class ICallListiew;
class ICtrl_Call;
class ICtrl_UserSession;
class IOrgCtrl;
class ITimer;
class VCard;
struct CallDetailInfo;
struct TimerTick;

class CallListPresenter {
public:
    static constexpr unsigned kRecordLimit = 500;
    static constexpr int kReloadDelayMs = 100;
    static constexpr int kCloseDelayMs = 1;

    // The window of the key made, or brought to the front (whatever the mode).
    static void Open(const CString& key, int mode);
    static void CloseByKey(const CString& key);
    static void CloseAll();
    static CallListPresenter* Find(const CString& key);

    ~CallListPresenter();
    ICallListiew* GetView() const { return m_view; }
    // What the rows were last built from (tests).
    static void MakeInfo(const CString& key, int mode, CallDetailInfo& info, std::map<CString, CString>& hidden);

private:
    CallListPresenter(const CString& key, int mode);

    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnRecordsChanged();
    void OnVCardChanged(const VCard* old, const VCard* now);
    void OnLogout(int reason);
    void ScheduleReload();
    void OnReloadTimer(AsyContext* context, TimerTick* tick);
    void OnCloseTimer(AsyContext* context, TimerTick* tick);
    void Reload();
    void Disconnect();

    ICallListiew* m_view = nullptr;
    ICtrl_Call* m_call = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IOrgCtrl* m_org = nullptr;
    ITimer* m_timer = nullptr;
    int m_reloadTimer = -1;
    int m_closeTimer = -1;
    int m_mode = 0;
    CString m_key;
    std::map<CString, CString> m_hidden;  // row key → hidden number
};
