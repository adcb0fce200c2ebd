#pragma once
// The incoming-call popup (ICallNotifyView): an incoming one-to-one call (kind 0, the caller's number),
// a conference's call (kind 1, the conference id) or a user's request to control this computer (kind 2,
// the user's id). Two process-wide slots: one for kinds 0 and 1, one for kind 2; a slot that is taken
// keeps its popup as it is (a second caller does not replace the first) and only shows it again. The
// main window opens and closes the popups from the call, conference-call and remote-control events;
// the popup's buttons accept (kind 0 opens the call window), refuse or only close it. A slot owns its
// presenter. User-interface thread only.
#include "Presenter/CallPhone/ICallNotifyView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_UserSession;
class ICtrl_Call;
class ICtrl_Conf;
class ICtrl_RemoteAssist;
class IAvatarCtrl;
struct ConfStateEvent;
namespace CommonCall {
struct NumberOwner;
}

class CallNotifyPresenter {
public:
    enum Kind : int { kCall = 0, kConfCall = 1, kRemoteControl = 2 };

    static void ShowCallNotify(const CString& id, int kind);
    static void CloseCallNotify(int kind);
    // The presenter of a kind's slot, or null (tests).
    static CallNotifyPresenter* Find(int kind);

    ~CallNotifyPresenter();
    ICallNotifyView* GetView() const { return m_view; }
    const CString& Id() const { return m_id; }
    int Kind() const { return m_kind; }

private:
    CallNotifyPresenter(const CString& id, int kind);

    void OnViewReady();
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnConfStateChanged(const ConfStateEvent& event);
    void OnAvatarChanged(const CString& userId);
    void Send(const CString& name, const TwoStringRecord& avatar);
    void OnOwnerFound(const CommonCall::NumberOwner& owner);

    ICallNotifyView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Call* m_call = nullptr;
    ICtrl_Conf* m_conf = nullptr;
    ICtrl_RemoteAssist* m_remoteAssist = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    CString m_id;
    CString m_matchedUserId;
    int m_kind = kCall;
};
