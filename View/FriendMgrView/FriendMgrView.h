#pragma once
// The friends manager's window, a native one (no page) on the layout "FriendMgrWindowLayout": the
// request list "LstFriends" over FriendListApdapter, the search, the person found with the add button and
// the result in the tab control "tabAddFriend", and the toast "WndTosatTip" (3 s). It implements
// IFriendMgrView; the close buttons, WM_CLOSE and Esc raise event 0. Avatars not yet in the image cache
// are asked again every 100 ms until they show. User-interface thread only; the object goes a moment after
// its window.
#include <vector>

#include "Presenter/FriendMgr/IFriendMgrView.h"
#include "View/PageWindow/PageWindow.h"
#include "platform/soui/SListView.h"

namespace SOUI {

class SEdit;
class STabCtrl;

// The list's entries: one per request, with whether its avatar showed.
class FriendListApdapter : public SAdapterBase {
public:
    struct Entry {
        FriendItem item;
        int avatarLoaded = 0;
    };
    FriendListApdapter(HWND owner, SStringW refused, SStringW accepted)
        : m_refused(std::move(refused)), m_accepted(std::move(accepted)), m_owner(owner) {}

    void SetIds(const std::vector<CString>& ids);
    void Update(const std::vector<FriendItem>& items);
    // Some entry with an avatar path has not shown it yet.
    bool HasUnloadedAvatar() const;
    const std::vector<Entry>& Entries() const { return m_entries; }

    int getCount() override { return static_cast<int>(m_entries.size()); }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override;

private:
    SStringW m_refused;
    SStringW m_accepted;
    std::vector<Entry> m_entries;
    HWND m_owner;
};

class FriendMgrView : public PageWindow<IFriendMgrView> {
public:
    static const PageSpec kSpec;
    // The adapter posts the accepted request's user id (a heap CString the window frees).
    static constexpr UINT kAcceptMessage = WM_USER + 231;
    static constexpr UINT_PTR kAvatarTimer = 1508;
    static constexpr UINT_PTR kToastTimer = 1522;
    static constexpr UINT kAvatarRetryMs = 100;
    static constexpr UINT kToastMs = 3000;
    enum Page : int { kListPage = 0, kSearchPage = 1, kFoundPage = 2, kResultPage = 3 };

    FriendMgrView();
    ~FriendMgrView() override;

    // IFriendMgrView
    void SetFriendIds(const std::vector<CString>& ids) override;
    void UpdateFriends(const std::vector<FriendItem>& items) override;
    void ShowFoundUser(const CString& userId, const CString& name, const CString& searched) override;
    void ShowSearchResult(const CString& text, bool found) override;
    void ShowToast(int code) override;
    void ActivateWindow() override;
    void SelectPage(int page) override;

    FriendListApdapter* Adapter() const { return m_adapter; }
    int CurrentPage() const;
    // The search as "btnSearch" and Enter start it: the field's text, when not empty.
    void Search();

protected:
    void OnInitWindow() override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnCommand(const SStringW& name) override;

private:
    void ShowPage(int page);
    SStringW Tr(const char16_t* key) const;

    FriendListApdapter* m_adapter = nullptr;
    SListView* m_list = nullptr;
    STabCtrl* m_tabs = nullptr;
    SEdit* m_account = nullptr;
    SWindow* m_searchButton = nullptr;
    CString m_foundId;
};

}  // namespace SOUI
