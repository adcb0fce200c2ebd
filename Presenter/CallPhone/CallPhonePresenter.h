#pragma once
// The dial pad (ICallPhoneView): one process-wide window in which the user types a number or part of a
// name, sees matching people and personal contacts while typing (at most 100, only the latest search
// answers), and calls a number or a contact through the main window's call entry. Its list of call
// records is always empty. A shown person whose card was not read yet (shown unknown) is shown again once
// it came. It closes on its close button and at logout. User-interface thread only.
#include <vector>

#include "Module/Search/SearchRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICallPhoneView;
class IOrgCtrl;
class VCard;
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
    void ShowResults();
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnRowsTimer(AsyContext* context, TimerTick* tick);
    void OnMenuCommand(const CallMenuTarget& target);
    void Reload();
    void OnReloadTimer(AsyContext* context, TimerTick* tick);

    ICallPhoneView* m_view = nullptr;
    ICtrl_Call* m_call = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ISearchCtrl* m_search = nullptr;
    ITimer* m_timer = nullptr;
    IOrgCtrl* m_org = nullptr;
    int m_reloadTimer = -1;
    int m_rowsTimer = -1;
    // the results of the list shown (filtered, at most kMaxResults)
    std::vector<SearchContactResult> m_shown;
    CancelContext* m_pendingSearch = nullptr;  // owned by the search controller
};
