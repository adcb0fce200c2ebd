#pragma once
// The friends manager as its presenter drives it: a native window with the list of friend requests
// (page 0) and the search for a new friend (page 1: the search field, the person found with the add
// button, the result). The window's requests come as the event codes below on EventSignal (arguments
// live during the emission). User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// One entry of the request list.
struct FriendItem {
    TwoStringRecord avatar;
    CString userId;
    CString name;
    CString description;  // the request's time
    int state = 0;        // 0 waiting for the user's answer, 1 accepted, 2 refused
};

class IFriendMgrView : public IPageView {
public:
    enum Event : int {
        kClose = 0,
        kIdsGiven = 1,  // [std::vector<CString>] the list took these ids
        kAccept = 2,    // [CString] user id
        kSearch = 3,    // [CString] the searched text
        kAdd = 4,       // [CString] user id: the person found is asked to be a friend
        kClicked = 5,   // [CString] user id
    };
    enum Toast : int { kNotAllowApplySelf = 0, kGetUserFailed = 1, kWeAreFriend = 2 };

    virtual ~IFriendMgrView() = default;

    // The list becomes one entry per id (only the id known); the window answers with event 1.
    virtual void SetFriendIds(const std::vector<CString>& ids) = 0;
    // The entries of these items' ids take all their fields.
    virtual void UpdateFriends(const std::vector<FriendItem>& items) = 0;
    // The search's person: shown with the add button (event 4 with the id).
    virtual void ShowFoundUser(const CString& userId, const CString& name, const CString& searched) = 0;
    // The result page: the request went out (found) or nobody was found or the request failed.
    virtual void ShowSearchResult(const CString& text, bool found) = 0;
    // The toast of the code for 3 s; other codes show nothing.
    virtual void ShowToast(int code) = 0;
    virtual void ActivateWindow() = 0;
    // 0 the requests, otherwise the search.
    virtual void SelectPage(int page) = 0;
};
