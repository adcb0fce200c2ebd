#pragma once
// The dial pad (ICallPhoneView): one process-wide window in which the user types a number or part of a
// name, sees matching people and personal contacts while typing (at most 100, only the latest search
// answers), and calls a number or a contact through the main window's call entry. Its list of call
// records is always empty. It closes on its close button and at logout. User-interface thread only.
#include "base/AsyContext.h"
#include "base/CString.h"

class ICallPhoneView;
class ICtrl_Call;
class ICtrl_UserSession;
class ISearchCtrl;
class ITimer;
struct CallInfo;
struct CallMenuTarget;
struct SearchContactsReply;
struct TimerTick;

class CallPhonePresenter {
public:
    static constexpr std::size_t kMaxResults = 100;
    static constexpr int kReloadDelayMs = 100;

    // The dial pad made, or brought to the front.
    static void Show();
    static CallPhonePresenter* Instance();
    static void Close();

    ~CallPhonePresenter();
    ICallPhoneView* GetView() const { return m_view; }

private:
    CallPhonePresenter();

    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnCallEvent(const CallInfo& call);
    void OnRecordsChanged();
    void OnLogout(int reason);
    void Search(const CString& text);
    void OnSearched(AsyContext* context, SearchContactsReply* reply);
    void OnMenuCommand(const CallMenuTarget& target);
    void Reload();
    void OnReloadTimer(AsyContext* context, TimerTick* tick);

    ICallPhoneView* m_view = nullptr;
    ICtrl_Call* m_call = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ISearchCtrl* m_search = nullptr;
    ITimer* m_timer = nullptr;
    int m_reloadTimer = -1;
    CancelContext* m_pendingSearch = nullptr;  // owned by the search controller
};
