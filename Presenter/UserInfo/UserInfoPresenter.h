#pragma once
// The user card (IUserInfoView): the signed-in user's name, signature and presence on the desktop and
// the mobile client beside the main window; its presence menu sets online, away or offline and, for
// customer-service staff, the service state; shortcuts open the conversation with the user's own
// account, my files and the user's own card. One presenter per user id (the main window only asks for
// the signed-in user's); it goes at logout. The main window decides when the card slides in and out.
// User-interface thread only.
#include <vector>

#include <vector>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class IUserInfoView;
class ICtrl_UserSession;
class IOrgCtrl;
class IStatusCtrl;
class ICtrl_Call;
class VCard;
struct StatusMenuState;

class UserInfoPresenter {
public:
    // The presenter of the id, made (with its hidden card beside `anchor`) when there is none.
    static UserInfoPresenter* GetOrCreate(const CString& userId, const HWND& anchor);
    static UserInfoPresenter* Find(const CString& userId);
    // Deletes the id's presenter and its card; nothing when there is none.
    static void Remove(const CString& userId);

    ~UserInfoPresenter();
    IUserInfoView* GetView() const { return m_view; }
    // Fills the card from the session, the directory and the presence.
    void Refresh();

private:
    UserInfoPresenter(const CString& userId, const HWND& anchor);
    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnServiceStateChanged(int value);
    void OnVCardChanged(const VCard* card, const VCard* old);
    void OnPresenceChanged(const std::vector<CString>& ids);
    void OnMenuItem(int id);
    StatusMenuState PresenceState() const;

    CString m_key;
    IUserInfoView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IOrgCtrl* m_org = nullptr;
    IStatusCtrl* m_status = nullptr;
    ICtrl_Call* m_call = nullptr;
};
