#pragma once
// The contacts tab of the main window: the left-hand panel (one block per company with its
// organisation, groups and public-account entries, then the personal entries from the server's panel
// configuration), the page that a click on an entry shows, and the five list parts that fill those
// pages. The panel is built once the directory is loaded and again 500 ms after the last of a burst of
// changes. User-interface thread.
#include <memory>
#include <set>

#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
class MainOrg;
class MainGroups;
class MainFriends;
class MainPublicAccounts;
class MainLocalContacts;
struct BFrdRecord;
struct OrgChangedArgs;
struct OrgUiConfig;
struct PublicAccountInfo;

class MainContacts {
public:
    static constexpr int kRebuildMs = 500;
    static constexpr int kCmdCustomerService = 23;

    explicit MainContacts(IMainView* view);
    ~MainContacts();
    MainContacts(const MainContacts&) = delete;
    MainContacts& operator=(const MainContacts&) = delete;

    // The panel from the configuration and the directory as they are now, whether or not it would be sent.
    static ContactListData BuildPanel(const OrgUiConfig& config, std::set<CString>* shownTenements);

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnLoaded();
    void OnOrgChanged(const OrgChangedArgs* changes);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAvatarChanged(const CString& id);
    void OnFriendRecords(int from, const std::vector<BFrdRecord>* records);
    void OnFriendsRead(const std::vector<CString>* ids);
    void OnTimer(AsyContext* context, TimerTick* tick);
    void OnLink(AsyContext* context, void* result);

    void Restart();
    void Rebuild();
    void OnContactClicked(const CString& id);
    void OnCompanyItemClicked(const CString& id);
    void OnPersonalItemClicked(const CString& type, const CString& relatedId);
    void OnRightClicked(const CString& id);
    void ShowOrg(const CString& tenementId);

    IMainView* m_view;
    OwnedTimer m_rebuildTimer;
    bool m_ready = false;
    CString m_selectedTenement;
    std::set<CString> m_shownTenements;
    std::unique_ptr<MainOrg> m_org;
    std::unique_ptr<MainGroups> m_groups;
    std::unique_ptr<MainFriends> m_friends;
    std::unique_ptr<MainPublicAccounts> m_publicAccounts;
    std::unique_ptr<MainLocalContacts> m_localContacts;
};
