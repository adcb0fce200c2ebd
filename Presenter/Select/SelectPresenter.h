#pragma once
// The contact and member picker: one request record for every caller (people, chat rooms, public
// accounts, personal contacts, visitors or external departments of the caller's own), one modal window
// (ISelectView) per mode. The presenter fills the page when it has loaded (tabs, chosen members, the
// mode's values), answers its requests (department members, searches, member details, limits) and runs
// the confirmation of its mode: a chat room created or extended, a conference created or extended (the
// picker ends when the server accepted), or the chosen ids handed back (Forward, SelectContacts).
// Callers' tests put a scripted picker in the window's place (Presenter/Select/testing/ScriptedPicker.h).
// User-interface thread only; the modal loop nests in the caller's.
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// What confirming does in each mode; the mode also chooses the picker's page.
enum class SelectMode : int {
    CreateGroup = 0,           // a new chat room with the chosen members
    AddGroupMembers = 1,       // the chosen members join `groupId`
    CreateConference = 2,      // an immediate or appointed conference
    AddConferenceMembers = 3,  // the chosen participants join `confId`
    Forward = 4,               // the chosen ids and `mergeForward` go back to the caller
    SelectContacts = 5,        // the chosen ids go back to the caller
};

struct SelectParam {
    // A person of an external department; `order` only sorts the caller's list.
    struct ExtMember {
        CString id;
        CString name;
        double order = 0;
    };
    struct SubNode {
        CString id;
        CString name;
        double order = 0;
        std::vector<ExtMember> members;
    };
    // An external department tab.
    struct Node {
        CString id;
        CString name;
        double order = 0;
        std::vector<SubNode> subNodes;
    };

    virtual ~SelectParam() = default;

    SelectMode mode = SelectMode::CreateGroup;
    std::vector<CString> selectedIds;  // in: shown as chosen; out (Forward, SelectContacts): the chosen ids
    std::vector<CString> fixedIds;     // stay chosen, cannot be removed
    int showConfirm = 0;
    int allowMembers = 0;         // organisation and friends tabs, people among the recent, search stage 1
    int allowGroups = 0;          // groups tab, chat rooms among the recent, search stage 2
    int allowPublicAccounts = 0;  // subscriptions tab, search stage 4
    int allowLocalContacts = 0;   // personal contacts tab, search stage 8
    int allowVisitors = 0;        // visitor conversations among the recent
    int allowExtDepts = 0;        // the external department tabs of `extDepts`
    std::vector<Node> extDepts;
    CString title;          // empty: the mode's own
    CString tenementScope;  // only this company: its tab, no friends, no people among the recent
    int maxCount = 0;
};

// A new conference (`ownerName`) or participants of a running one (`confId`).
struct SelectMemberParam : SelectParam {
    CString ownerName;
    CString confId;
    std::vector<CString> callNumbers;            // numbers to call (new), or those of the present participants
    std::map<CString, int> memberCallTypes;      // non-zero: called on the mobile number
    CString confSubject;
    CString chatRoomId;                          // the chat room the conference starts from
};

// Adding people to an existing chat room: the picker shows the room's name.
struct SelectMemberPickerRequest : SelectParam {
    std::vector<CString> addresses;  // left empty by the callers
    CString groupId;
    CString groupName;
};

// Forwarding: the forward page's merge option comes back with the chosen ids.
struct SelectForwardParam : SelectParam {
    int mergeForward = 0;
};

class ISelectView;
class ICtrl_UserSession;
class IConversationCtrl;
class ICtrl_Conf;
class IOrgCtrl;
class IGroupCtrl;
class ICtrl_BFriend;
class IAvatarCtrl;
class ISearchCtrl;
class VCard;
struct ConfMember;
struct SelectMemberItem;
struct SelectDeptEvent;
struct SelectConfEntry;
struct SearchContactsReply;

class SelectPresenter {
public:
    // A picker run in the window's place (tests of the callers): 1 when the user confirmed (having
    // written `selectedIds`, and `mergeForward` of a forward request), 0 when cancelled.
    using RunFn = std::function<int(HWND owner, SelectParam& param)>;

    // Runs a picker of `param.mode` modally over `owner`; 1 when confirmed. When a picker of that mode
    // runs already, that one comes to the front and 0 comes back at once with `param` untouched.
    static int ShowModal(HWND owner, SelectParam& param);
    static bool IsOpen(SelectMode mode);
    // The presenter running for the mode, or null.
    static SelectPresenter* Find(SelectMode mode);
    // An empty function puts the window back.
    static void SetRunForTesting(RunFn run);

    // The order of conference members sent to the server: the signed-in user first, then by the upper-case
    // key (full pinyin of a person, else the personal contact's name or the number): letters and digits
    // before other characters, else by code, a prefix before the longer key. A strict weak ordering.
    static bool CompareConfMembers(const ConfMember& a, const ConfMember& b);

    ISelectView* GetView() const { return m_view; }
    const SelectParam& Request() const { return *m_request; }

    ~SelectPresenter();
    SelectPresenter(const SelectPresenter&) = delete;
    SelectPresenter& operator=(const SelectPresenter&) = delete;

private:
    class MyCancelContext;
    explicit SelectPresenter(SelectParam& request);

    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnAvatarChanged(const CString& id);

    // The page.
    void OnPageLoaded(SelectMode mode);
    void OnTreeItemClick(const SelectDeptEvent& event);
    void OnExtDeptItemClick(const SelectDeptEvent& event);
    void OnSearchChange(const CString& keyword, SelectMode mode);
    void OnSearchDone(AsyContext* context, SearchContactsReply* reply);
    void OnOrgMembersShown(const std::vector<CString>& ids);
    void OnSearchMembersShown(const std::vector<CString>& ids);
    void OnDeptPathDone(AsyContext* context, void* result);
    void OnTreeItemAdd(const SelectDeptEvent& event);
    void OnExtDeptItemAdd(const SelectDeptEvent& event);
    void OnUpdateAppointTime();
    void OnClickHead(const CString& id);

    // The confirmations.
    void OnCreateNewGroup(const CString& subject, const std::vector<CString>& ids);
    void OnAddGroup(const std::vector<CString>& ids);
    void OnCreateConf(const std::vector<SelectConfEntry>& entries);
    void OnCreateAppointConf(const CString& startTime, const CString& startTimeUtc, const CString& subject,
                             const std::vector<SelectConfEntry>& entries);
    void OnAddConf(const std::vector<SelectConfEntry>& entries);
    void OnBtnSelectMember(const std::vector<CString>& ids);
    void OnBtnForward(int mergeFlag, const std::vector<CString>& ids);
    void OnCreateGroupDone(AsyContext* context, void* result);
    void OnAddGroupDone(AsyContext* context, void* result);
    void OnCreateConfDone(AsyContext* context, void* result);
    void OnAddConfDone(AsyContext* context, void* result);

    // The page's answer to a request: toast when not connected; false then.
    bool CheckConnected();
    // The view of the picker running for the mode (null when none).
    static ISelectView* ViewOf(SelectMode mode);
    static void EndPicker(SelectMode mode);
    // A server answer: {code, detail}; code 0 ends the picker of `mode`.
    void Answered(int code, int detail, SelectMode mode, bool licenceDetail);
    std::vector<ConfMember> MakeConfMembers(const std::vector<SelectConfEntry>& entries, bool withMobile) const;
    // The member ids of a department of the page (each once).
    static std::vector<CString> DepartmentMembers(const CString& departmentId);
    // The external sub-node the page names, or null.
    const SelectParam::SubNode* FindExtSubNode(const CString& nodeId, const CString& subNodeId) const;

    SelectMemberItem MakeMemberItem(const CString& id);
    SelectMemberItem MakePersonItem(const CString& id);
    SelectMemberItem MakeSearchItem(const CString& id, int type);
    CString GetMemberTag(const CString& id);

    ISelectView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    ICtrl_Conf* m_conf = nullptr;
    IOrgCtrl* m_org = nullptr;
    IGroupCtrl* m_groups = nullptr;
    ICtrl_BFriend* m_friends = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ISearchCtrl* m_search = nullptr;
    CString m_confSubject;
    CString m_chatRoomId;
    std::set<CString> m_pendingDetailIds;
    SelectParam* m_request = nullptr;
    MyCancelContext* m_pendingSearch = nullptr;  // owned by the search until it answers
    int m_addConfPending = 0;                    // AddConferenceMembers: requests not yet answered
    bool m_addConfFailed = false;
    std::set<CString> m_addedConfMembers;  // AddConferenceMembers: accepted, not asked for again
};
