#pragma once
// The friends manager (IFriendMgrView): the friend requests others sent (waiting ones can be accepted,
// every entry opens the sender's card) and the search for a person by account, mobile number or e-mail,
// which shows the person found and asks them to be a friend when the user presses add. One presenter for
// the process; it goes with its window's close event or at logout. User-interface thread only.
#include <map>
#include <vector>

#include "Presenter/FriendMgr/IFriendMgrView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IOrgCtrl;
class ICtrl_UserSession;
class ICtrl_BFriend;
class IAvatarCtrl;
class ICtrl_ExternalService;
class VCard;
struct BFrdRecord;

class FriendMgrPresenter {
public:
    // Brings the window to the front, or makes it; page 0 (the requests) marks every request read.
    static void ShowFriendMgr(int page);
    static FriendMgrPresenter* Instance();

    ~FriendMgrPresenter();
    IFriendMgrView* GetView() const { return m_view; }

private:
    FriendMgrPresenter();
    void OnViewCreated();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    // Rebuilds the list from the newest requests.
    void LoadFriendsInfo();
    void OnRecordsChanged(int from, const std::vector<BFrdRecord>* records);
    void OnVCardChanged(const VCard* card, const VCard* old);
    void OnAvatarChanged(const CString& id);
    void HandleNewFriendAgree(const CString& userId);
    void SearchUser(const CString& text);
    void OnSearchUser(AsyContext* context, void* result);
    void AddFound(const CString& userId);
    void OnApplied(AsyContext* context, void* result);
    // Closes the window and deletes the presenter once the current emission returned.
    void Close();

    std::map<CString, FriendItem> m_items;
    IFriendMgrView* m_view = nullptr;
    IOrgCtrl* m_org = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_BFriend* m_friends = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ICtrl_ExternalService* m_services = nullptr;
    // The person the last search found, and what was searched.
    CString m_foundId;
    CString m_searched;
    bool m_closed = false;
};
