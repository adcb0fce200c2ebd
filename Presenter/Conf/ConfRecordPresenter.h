#pragma once
// The page of one entry of the main window's conference list (IConfRecordView): a booked conference
// still in the conference controller's table (kind 0) or a finished one of the history (kind 1). One
// presenter per entry id; a second Open refreshes the page 100 ms later and brings it forward, and so does
// a changed card of a participant (changes meanwhile fold into that refresh). It makes a group chat of
// chosen participants, calls a finished conference again and cancels a booked one; it goes at its
// window's close, at logout and after a successful cancel. User-interface thread only.
#include <map>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IConfRecordView;
class ICtrl_Conf;
class ICtrl_UserSession;
class IOrgCtrl;
class ITimer;
class VCard;
struct ConfRecordPageInfo;
struct TimerTick;

class ConfRecordPresenter {
public:
    static constexpr int kRefreshDelayMs = 100;
    static constexpr int kActionDelayMs = 1;

    static void Open(const CString& id, int kind);
    static void Close(const CString& id);
    static void CloseAll();
    static ConfRecordPresenter* Find(const CString& id);

    ~ConfRecordPresenter();
    IConfRecordView* GetView() const { return m_view; }
    // The page of an entry as it stands, and the JIDs of its participants.
    static bool MakePage(const CString& id, int kind, ConfRecordPageInfo& info, std::vector<CString>& memberIds);

private:
    ConfRecordPresenter(const CString& id, int kind);

    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnVCardChanged(const VCard* old, const VCard* now);
    void Fill();
    void ScheduleRefresh();
    void OnRefreshTimer(AsyContext* context, TimerTick* tick);
    void StartAction(void (ConfRecordPresenter::*action)());
    void OnActionTimer(AsyContext* context, TimerTick* tick);
    void PickGroup();
    void PickCallAgain();
    void CloseSelf();
    void OnCancelled(AsyContext* context, void* reply);
    void Disconnect();

    IConfRecordView* m_view = nullptr;
    IOrgCtrl* m_org = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Conf* m_conf = nullptr;
    ITimer* m_timer = nullptr;
    CString m_id;
    int m_kind = 0;
    CString m_subject;
    std::vector<CString> m_memberIds;
    std::vector<CString> m_pendingIds;
    int m_actionTimer = -1;
    int m_refreshTimer = -1;
    void (ConfRecordPresenter::*m_action)() = nullptr;
};
