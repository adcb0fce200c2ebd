#pragma once
// The group part of the chat presenter: for every chat room open in the chat window it keeps the group
// view's member list filled and current (order, names and positions, avatars, presence, the owner
// mark), the information line and the application tabs with the group notice first; it runs the member
// search, the member menu with its confirmations (delete a member, hand over the management), the
// pickers that invite members or start a meeting, and opens a one-to-one chat with a member. Rows are
// built only for the members the view asked for; re-ordering after presence or vCard changes waits for
// one 60-second refresh. Other conversation kinds are ignored. User-interface thread only.
#include <map>
#include <set>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "Presenter/Chat/ChatMemberRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IAvatarCtrl;
class IChatView;
class ICtrl_Application;
class ICtrl_ExternalService;
class IGroupCtrl;
class IOrgCtrl;
class ISearchCtrl;
class IStatusCtrl;
class VCard;
struct AppInfo;
struct ChatMenuCommand;
struct ConfirmResult;
struct GroupInfo;
struct SearchContactsReply;

class ChatGroup {
public:
    static constexpr int kRefreshMs = 60000;
    // Parts of a row.
    static constexpr int kNamePart = 1, kAvatarPart = 2, kPresencePart = 4, kOwnerPart = 8;
    // Notices and menu commands.
    static constexpr int kConfirmDelete = 0, kConfirmTransfer = 1;
    static constexpr int kCmdDeleteMember = 7, kCmdTransferAdmin = 8;
    static constexpr const char16_t* kNoticeAppId = u"__GROUP_NOTICE_ID__";

    explicit ChatGroup(IChatView* view);
    ~ChatGroup();
    ChatGroup(const ChatGroup&) = delete;
    ChatGroup& operator=(const ChatGroup&) = delete;

    const std::vector<CString>& OpenGroups() const { return m_openGroups; }
    bool RefreshPending() const { return m_refreshTimer.Armed(); }

private:
    void OnViewEvent(int code, void* argument);
    void OpenGroup(const CString& group);
    void CloseGroup(const CString& group);
    bool IsOpen(const CString& group) const;
    void RefreshGroupInfo(const CString& group);
    void LoadMembers(const CString& group, bool subscribe);
    void UpdateMembers(const CString& group, const std::vector<CString>& ids, int parts);
    void FillItem(ChatGroupMemberItem& item, const CString& group, int parts) const;
    void RefreshTabs(const CString& group);
    void OpenGroupTab(const ChatAppTabEvent& tab);
    // A member search in the room; the one pending in `pending` is cancelled and replaced.
    void SearchRoom(const CString& group, const CString& keyword, CancelContext*& pending,
                    void (ChatGroup::*done)(AsyContext*, SearchContactsReply*));
    void SearchMembers(const CString& group, const CString& keyword);
    void SearchAtMembers(const CString& group, const CString& keyword);
    void ShowMemberMenu(const ChatMemberEvent& member);
    void OnMenuCommand(const ChatMenuCommand& command);
    void OnMemberActionConfirmed(const ConfirmResult& result);
    void InviteMembers(const CString& group);
    void StartMeeting(const CString& group);
    void ScheduleRefresh(const std::vector<CString>& groups);

    void OnGroupChanged(const GroupInfo* group);
    // A member's or an application's picture.
    void OnAvatarChanged(const CString& id);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnPresenceChanged(const std::vector<CString>& users);
    void OnAppsCreated(const std::vector<AppInfo>&);
    void OnAppsDeleted(const std::vector<CString>&);
    // The sign-in's list reply replaced the applications.
    void OnAppsLoaded() { OnAppsCreated({}); }
    void OnMembersSubscribed(AsyContext* context, void* reply);
    void OnRefreshTimer(AsyContext* context, TimerTick* tick);
    void OnNoticeLink(AsyContext* context, void* reply);
    void OnSearchGroupMember(AsyContext* context, SearchContactsReply* reply);
    void OnAtSearchResult(AsyContext* context, SearchContactsReply* reply);
    void OnGroupOperationDone(AsyContext* context, void* reply);

    IChatView* m_view;
    IOrgCtrl* m_directory = nullptr;
    IGroupCtrl* m_groups = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    IStatusCtrl* m_presence = nullptr;
    ICtrl_ExternalService* m_links = nullptr;
    ICtrl_Application* m_apps = nullptr;
    ISearchCtrl* m_search = nullptr;
    std::vector<CString> m_openGroups;
    std::map<CString, std::vector<CString>> m_memberIds;
    std::map<CString, std::map<CString, ChatGroupMemberItem>> m_memberItems;
    std::map<CString, std::set<CString>> m_requested;
    std::map<CString, std::set<CString>> m_owners;
    OwnedTimer m_refreshTimer;
    std::set<CString> m_refreshGroups;
    CancelContext* m_pendingSearch = nullptr;
    CancelContext* m_atSearch = nullptr;
};
