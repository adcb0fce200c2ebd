#pragma once
// The five lists of the contacts tab, each kept in step with its controller and the controllers whose
// data shows in a row: the organisation page (a company's department tree, the chosen department's
// members, the companies' update marks and the organisation menu), my groups and a company's groups,
// the friends, the public accounts of a company with the subscriptions, and the phone's address book.
// Whole lists go to the page as placeholders; the rows the page shows are made then and cached.
// Created and deleted by the contacts part; user-interface thread.
#include <cstdint>
#include <map>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
class VCard;
struct TenementRefreshedArgs;
struct OrgChangedArgs;
struct BFrdRecord;
struct GroupInfo;
struct PublicAccountInfo;

// Opens a link that a server sent for the user ({code, url} of an external-service request): only an
// http(s) address, with the interface language set, in the system browser. False when nothing opened.
bool OpenServerLink(int code, const CString& url);

// The organisation page. Rows to send (a page's new rows, changed cards and avatars) gather and go to the
// page at the ticks of a timer, kRowsPerTick a tick in id order, each tick's in one script. A directory
// load or change rebuilds the page at the ticks of another, the tree at one and the members at the next,
// out of the turn that announced it (a sign-in's load), once for every change of a turn.
class MainOrg {
public:
    static constexpr int kCmdUpdateOrg = 201;
    static constexpr int kCmdExitOrg = 202;
    static constexpr int kCmdDeleteOrg = 203;
    static constexpr int kCmdAddMember = 204;
    static constexpr int kRowsMs = 10;
    static constexpr int kRowsPerTick = 25;
    static constexpr int kRebuildMs = 10;

    explicit MainOrg(IMainView* view);
    ~MainOrg();
    MainOrg(const MainOrg&) = delete;
    MainOrg& operator=(const MainOrg&) = delete;

    // The company to show; a marked company starts its update first.
    void SelectTenement(const CString& tenementId);
    const CString& CurrentTenement() const { return m_tenement; }

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnOrgLoaded();
    void OnOrgChanged(const OrgChangedArgs* changes);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnTenementRefreshed(const TenementRefreshedArgs* args);
    void OnAvatarChanged(const CString& id);
    void OnLink(AsyContext* context, void* result);

    void Rebuild();
    void RebuildLater();
    void OnRebuildTimer(AsyContext* context, TimerTick* tick);
    void BuildTree();
    void BuildMembers();
    void PushStates();
    void ClearStates();
    void Update(const std::vector<CString>& ids, int flags);
    void QueueRow(const CString& id, int flags);
    void OnRowsTimer(AsyContext* context, TimerTick* tick);
    void SendRows(std::size_t count);
    OrgMemberItem& Item(const CString& id);
    void OnMenuCommand(int command);
    void ShowMenu();
    void ExitOrg(const CString& password);

    IMainView* m_view;
    bool m_ready = false;
    CString m_tenement;
    CString m_department;
    std::vector<CString> m_members;
    std::map<CString, OrgMemberItem> m_items;
    std::map<CString, int> m_rows;  // rows waiting to be sent: id, the fields to refresh
    bool m_sending = false;
    OwnedTimer m_rowsTimer;
    enum class Pending { None, Tree, Members };
    Pending m_rebuild = Pending::None;  // the rebuild's next step at the timer's tick
    OwnedTimer m_rebuildTimer;
    std::map<CString, std::uint8_t> m_states;
};

// My groups (the frequent rooms) and the groups of one company.
class MainGroups {
public:
    static constexpr int kRebuildMs = 300;

    explicit MainGroups(IMainView* view);
    ~MainGroups();
    MainGroups(const MainGroups&) = delete;
    MainGroups& operator=(const MainGroups&) = delete;

    void ShowTenementGroups(const CString& tenementId);

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnGroupsSynced();
    void OnFrequentLoaded();
    void OnGroupChanged(const GroupInfo* group);
    void OnGroupRemoved(const CString* id);
    void OnGroupAdded(const GroupInfo* group);
    void OnGroupIcon(const GroupInfo* group, const CString* url);
    void OnFrequentChanged(const std::vector<CString>& contacts, const std::vector<CString>& rooms);
    void OnAvatarChanged(const CString& id);
    void OnTimer(AsyContext* context, TimerTick* tick);

    void Start();
    void Restart();
    void BuildMyGroups();
    bool IsKnown(const CString& id) const;
    GroupListItem& Item(const CString& id, bool refresh);
    std::vector<GroupListItem> Items(const std::vector<CString>& ids);

    IMainView* m_view;
    OwnedTimer m_timer;
    bool m_ready = false;
    bool m_groupsLoaded = false;
    bool m_frequentLoaded = false;
    std::vector<CString> m_known;
    std::map<CString, GroupListItem> m_items;
    CString m_tenement;
};

// The friends, after the friend-request entry.
class MainFriends {
public:
    static constexpr const char16_t* kNewFriend = u"NewFriend";
    static constexpr int kCmdDeleteFriend = 6;

    explicit MainFriends(IMainView* view);
    ~MainFriends();
    MainFriends(const MainFriends&) = delete;
    MainFriends& operator=(const MainFriends&) = delete;

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnFriendsLoaded();
    void OnRecordsChanged(int from, const std::vector<BFrdRecord>* records);
    void OnRecordsRead(const std::vector<CString>* ids);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnAvatarChanged(const CString& id);

    void Build();
    void UpdateRedPoint();
    void Update(const std::vector<CString>& ids, int flags);
    FriendListItem Make(const CString& id) const;
    FriendListItem& Item(const CString& id);

    IMainView* m_view;
    bool m_ready = false;
    bool m_built = false;
    std::vector<CString> m_friends;
    std::map<CString, FriendListItem> m_items;
};

// The phone's address book.
class MainLocalContacts {
public:
    explicit MainLocalContacts(IMainView* view);
    ~MainLocalContacts();
    MainLocalContacts(const MainLocalContacts&) = delete;
    MainLocalContacts& operator=(const MainLocalContacts&) = delete;

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void Build();
    void OnSyncStarted();
    void OnSyncEnded();
    void Sync();
    void OnSyncReply(AsyContext* context, void* result);

    IMainView* m_view;
};

// A company's public accounts and the subscriptions.
class MainPublicAccounts {
public:
    static constexpr int kSubscribeMs = 300;

    explicit MainPublicAccounts(IMainView* view);
    ~MainPublicAccounts();
    MainPublicAccounts(const MainPublicAccounts&) = delete;
    MainPublicAccounts& operator=(const MainPublicAccounts&) = delete;

    void SelectTenement(const CString& tenementId);
    // The accounts everybody gets from the system, never listed among the subscriptions.
    static bool IsSystemAccount(const CString& jid);

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);
    void OnLogout(int reason);
    void OnAccountsLoaded();
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAvatarChanged(const CString& id);
    void OnTexts();
    void OnTimer(AsyContext* context, TimerTick* tick);

    void BuildCompanyPage();
    void ScanCompanies();
    void RestartSubscriptions();

    IMainView* m_view;
    OwnedTimer m_timer;
    bool m_ready = false;
    CString m_tenement;
};
