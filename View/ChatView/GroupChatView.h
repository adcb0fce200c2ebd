#pragma once
// The view of a chat room: the common conversation body with, on the right, the member list (a list view
// over MemberListAdapter, which asks the presenter for a member's details only when its row is shown
// (event 54) and loads avatars in batches), a member search (event 55 once the text settled for half a
// second), the add-member (57) and meeting (60) buttons; and mentions: "@" and a search text before the
// caret ask for candidates (31), which a drop-down under the caret (above it near the screen's bottom)
// offers; choosing one puts the mention marker in place of what was typed. Folders dropped on it are
// left out. User-interface thread only.
#include <set>
#include <memory>
#include <vector>

#include "View/ChatView/ChatView.h"
#include "platform/soui/SDropDownWnd.h"
#include "platform/soui/SListView.h"

namespace SOUI {

class GroupChatView;
class SListView;

// An entry of the @ drop-down was chosen: Enter, or a click on it.
constexpr int EVT_DROPDOWN_ITEM_SELECTED = 10000800;
class EventDropDownItemSelected : public TplEventArgs<EVT_DROPDOWN_ITEM_SELECTED> {
public:
    using TplEventArgs::TplEventArgs;
    int nIndex = -1;
};

class MemberListAdapter : public SAdapterBase {
public:
    static constexpr UINT kTimerMs = 100;
    struct Record {
        bool loaded = false;
        ChatGroupMemberItem item;
    };

    explicit MemberListAdapter(GroupChatView* view);
    ~MemberListAdapter() override;

    // Replaces the records: ids only, nothing loaded.
    void InitGroupMembers(const std::vector<CString>& ids);
    // Merges details into the records with their ids; the rows are drawn again a little later.
    void UpdateGroupUsers(const std::vector<ChatGroupMemberItem>& details);
    void DetachView() { m_view = nullptr; }
    const std::vector<Record>& Records() const { return m_records; }
    // The avatars waiting for the next batch.
    std::size_t PendingAvatars() const { return m_pendingAvatars.size(); }
    // What the timers do (tests call them).
    void DoUpdateGroupUser();
    void ProcessAvatars();
    bool RefreshPending() const { return m_refreshTimer != 0; }

    int getCount() override { return static_cast<int>(m_records.size()); }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override;

private:
    static void OnSystemTimer(HWND, UINT, UINT_PTR id, DWORD);
    void RestartTimer(UINT_PTR& timer);

    GroupChatView* m_view;
    std::vector<Record> m_records;
    std::map<CString, AvatarFields> m_pendingAvatars;
    UINT_PTR m_refreshTimer = 0;
    UINT_PTR m_avatarTimer = 0;
    bool m_busy = false;
};

class DropDownListWnd;

// The names of the @ drop-down.
class SearchAtAdapter : public SAdapterBase {
public:
    explicit SearchAtAdapter(DropDownListWnd* owner) : m_owner(owner) {}
    void SetNames(std::vector<CString> names);
    const std::vector<CString>& Names() const { return m_names; }
    int getCount() override { return static_cast<int>(m_names.size()); }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override;

private:
    DropDownListWnd* m_owner;
    std::vector<CString> m_names;
};

// The @ drop-down: a popup list that never takes the focus; the input keeps typing, and Up, Down, Enter
// and Esc typed there move, choose or close it (GroupChatView passes them on).
class DropDownListWnd : public SDropDownWnd {
public:
    static constexpr int kItemHeight = 25;
    explicit DropDownListWnd(ISDropDownOwner* owner) : SDropDownWnd(owner) {}

    SListView* List() const { return m_list; }
    // Up and Down move the selection, Enter chooses it, Esc closes; false for any other key.
    bool HandleKey(UINT vk);
    // Raises EventDropDownItemSelected with the selected index.
    void FireSelected();
    // The subscriber of EventDropDownItemSelected.
    std::function<void(int)> onSelected;
    void Fill(pugi::xml_node soui);

private:
    SListView* m_list = nullptr;
};

class GroupChatView : public ChatView, public ISDropDownOwner {
    SOUI_CLASS_NAME(GroupChatView, u"groupchatview")

public:
    static constexpr int kSearchTimer = 58;
    static constexpr UINT kSearchMs = 500;
    static constexpr int kDropDownRows = 6;

    explicit GroupChatView(int kind = 1);
    ~GroupChatView() override;

    int Init(int dpiPercent) override;
    ImFormatter* CreateFormatter() override;
    void OnTimer(int id) override;

    void UpdateGroupInfo(const ChatGroupInfo& info);
    void InitGroupMembers(const std::vector<CString>& ids);
    void UpdateGroupMembers(const std::vector<ChatGroupMemberItem>& items);
    // Search results: applied only while a search is shown.
    void InitMemberList(const std::vector<CString>& ids);
    void UpdateMemberList(const std::vector<ChatGroupMemberItem>& items);
    void ShowAtCandidates(const std::vector<CString>& names);
    void SetGroupAppTabs(const std::vector<AppTabItem>& tabs);
    // Folders are left out; the rest goes in as the base does.
    void DragDropFiles(const std::vector<SStringW>& files);

    MemberListAdapter* Members() const { return m_members; }
    SListView* MemberList() const { return m_memberList; }
    DropDownListWnd* DropDown() const { return m_dropDown; }
    SearchAtAdapter* AtAdapter() const { return m_atAdapter; }
    bool Searching() const { return m_searching; }
    // The text before the caret changed (the input's EN_CHANGE): the @ trigger.
    void OnInputChange();
    // The member search settled (timer 58).
    void OnSearchTimer();
    void OnAtItemSelected(int index);
    // What the adapter raises through.
    void RaiseMemberRows(const CString& memberId);
    HWND ViewWindow() const;

    // ISDropDownOwner
    SWindow* GetDropDownOwner() override { return this; }
    void OnCreateDropDown(SDropDownWnd* dropDown) override;
    void OnDestroyDropDown(SDropDownWnd* dropDown) override;

private:
    bool OnInputKeyFirst(EventArgs* evt);
    void OnClearSearchClicked();
    void OnSearchChkStateChanged(EventArgs* evt);
    void CloseDropDown();
    // The input's text up to the caret, "\r\n" read as "\n".
    SStringW TextBeforeCaret() const;

    MemberListAdapter* m_members = nullptr;
    SListView* m_memberList = nullptr;
    DropDownListWnd* m_dropDown = nullptr;
    SearchAtAdapter* m_atAdapter = nullptr;
    SWindow* m_searchEdit = nullptr;
    RECT m_caret{};
    bool m_searching = false;
    bool m_inserting = false;  // a chosen mention is going in: no new search
    std::vector<CString> m_groupMembers;
};

}  // namespace SOUI
