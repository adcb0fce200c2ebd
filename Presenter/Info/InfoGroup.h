#pragma once
// The card part of a chat room (kinds 7, owned by the user, and 8): filled from the room's cached record
// when the page has loaded and whenever the room or the user's contacts change; member tiles follow the
// members' avatar and vCard changes, batched per 300 ms into one update per id. The room actions: add
// members (the member picker), remove one, rename, the notification and the privileges, the contacts
// list, the company binding, the ownership, exit and dissolution, the member menu and the group chat.
// A room not cached sends nothing (a rename shows "operateFail"). User-interface thread only.
#include <cstddef>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IInfoView;
class IGroupCtrl;
class ICtrl_Notify;
class ITimer;
class IOrgCtrl;
class IAvatarCtrl;
class ICtrl_CmnConversation;
class ICtrl_Conf;
class VCard;
struct GroupInfo;
struct GroupMemberItem;
struct ChatRoomUpdateRequest;
struct TimerTick;

class InfoGroup {
public:
    static constexpr int kMemberUpdateMs = 300;
    // Member tiles sent to the page in one turn of the thread; the rest follow 1 ms later, so that a burst
    // of changes in a large room does not hold the thread for long.
    static constexpr std::size_t kMemberUpdateSlice = 50;
    // Conference members when the conference controller gives no limit.
    static constexpr int kDefaultConfMax = 120;

    InfoGroup(IInfoView* view, const CString& groupId);
    ~InfoGroup();
    // The window is gone: the part lets go of it and answers nothing more.
    void Detach();

private:
    void OnCreated() {}
    void OnEvent(int code, void* argument);
    void Fill();
    GroupMemberItem MemberItem(const CString& id) const;

    void OnGroupChanged(const GroupInfo* group);
    void OnGroupRemoved(const CString* id);
    void OnContactsChanged(const std::vector<CString>& users, const std::vector<CString>& rooms);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnAvatarChanged(const CString& id);
    void MemberChanged(const CString& id);
    void OnMemberTimer(AsyContext* context, TimerTick* tick);

    // Starts `timer` again as a 1 ms (or `ms`) one-shot timer calling `method`.
    void Restart(int& timer, int ms, void (InfoGroup::*method)(AsyContext*, TimerTick*));
    void OnAddTimer(AsyContext* context, TimerTick* tick);
    void OnCloseTimer(AsyContext* context, TimerTick* tick);

    // The update record from the cached room; false (nothing to send) when the room is not cached.
    bool StartUpdate(ChatRoomUpdateRequest& request) const;
    void SendUpdate(const ChatRoomUpdateRequest& request);
    void OnUpdated(AsyContext* context, void* reply);
    void OnTransferred(AsyContext* context, void* reply);
    void OnLeft(AsyContext* context, void* reply);
    void Rename(const CString& subject, const CString& description);
    void ShowMemberMenu(const CString& memberId);

    IInfoView* m_view;
    IGroupCtrl* m_groups = nullptr;
    ICtrl_Notify* m_notify = nullptr;
    ITimer* m_timer = nullptr;
    IOrgCtrl* m_org = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ICtrl_CmnConversation* m_contacts = nullptr;
    ICtrl_Conf* m_conf = nullptr;
    CString m_groupId;
    std::vector<CString> m_memberIds;
    std::vector<CString> m_pendingIds;
    int m_owner = 0;
    int m_addTimer = -1;
    int m_memberTimer = -1;
    int m_closeTimer = -1;
};
