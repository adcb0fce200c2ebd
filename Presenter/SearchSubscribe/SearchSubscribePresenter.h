#pragma once
// The search of public accounts open to subscription (ISearchSubscribeView): the list the server answers,
// each account's card opened by a double click, pictures and account changes kept current. One presenter
// for the process; it goes with its window's close event or at logout. User-interface thread only.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "common/Utility/PageFragments.h"

class ISearchSubscribeView;
class ICtrl_UserSession;
class ICtrl_PublicAccount;
class IAvatarCtrl;
struct PublicAccountInfo;

class SearchSubscribePresenter {
public:
    // Brings the window to the front, or makes it.
    static void Show();
    static SearchSubscribePresenter* Instance();

    ~SearchSubscribePresenter();
    ISearchSubscribeView* GetView() const { return m_view; }

private:
    SearchSubscribePresenter();
    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void LoadAccounts();
    void OnAccountsLoaded(AsyContext* context, void* result);
    void OnAvatarChanged(const CString& id);
    void OnAccountChanged(const PublicAccountInfo& account);

    ISearchSubscribeView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_PublicAccount* m_accounts = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    std::vector<SessionItem> m_shown;
};
