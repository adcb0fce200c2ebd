#pragma once
// The contact and member picker: one request record for every caller (people, chat rooms, public
// accounts, personal contacts, visitors or a tree of the caller's own), one open window per mode. Until
// the picker window is part of the client a picker answers "cancelled" and logs what it was asked;
// tests put a scripted picker in its place (Presenter/Select/testing/ScriptedPicker.h).
// User-interface thread only.
#include <functional>
#include <map>
#include <vector>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

struct SelectParam {
    // An entry of a group of the caller's tree: an address and its name.
    struct Child {
        CString id;
        CString name;
        double order = 0;
    };
    struct SubNode {
        CString id;
        CString name;
        double order = 0;
        std::vector<Child> children;
    };
    struct Node {
        CString id;
        CString name;
        double order = 0;
        std::vector<SubNode> groups;
    };

    virtual ~SelectParam() = default;

    // 0, 1 chat room members; 2, 3 conference members; 4 forward targets; 5 for a web page.
    int mode = 0;
    std::vector<CString> ids;       // in: preselected; out after a confirmation: the chosen addresses
    std::vector<CString> fixedIds;  // stay selected, cannot be removed
    int pageOption = 0;
    int includeUsers = 0;
    int includeGroups = 0;
    int includePublicAccounts = 0;
    int includeLocalContacts = 0;
    int includeVisitors = 0;
    int useNodeTree = 0;
    std::vector<Node> nodes;
    CString title;
    CString tenementId;
    int maxCount = 0;
    // Mode 4: written by the forward page's confirmation; the chosen conversations are to be opened.
    int openChosen = 0;
};

// A new conference (mode 2).
struct SelectMemberParam : SelectParam {
    CString subject;
    std::vector<CString> extraIds;
    std::map<CString, CString> extraNames;
    CString text1;
    CString groupId;  // the chat room the conference starts from
};

// Adding people to an existing chat room (mode 1): the picker shows the room's name.
struct SelectMemberPickerRequest : SelectParam {
    std::vector<CString> addresses;  // left empty by the callers
    CString groupId;
    CString groupName;
};

// Adding people to a running conference (mode 3): its present members count against its limit.
struct SelectConfMemberParam : SelectParam {
    CString confId;
    std::vector<CString> presentIds;
};

class SelectPresenter {
public:
    // The picker window: 1 when the user confirmed (having written `ids`, and `openChosen` in mode 4),
    // 0 when cancelled.
    using RunFn = std::function<int(HWND owner, SelectParam& param)>;

    // Runs a picker of `param.mode` modally on `owner`. When a picker of that mode is open already, that
    // one stays in front and 0 comes back at once with `param` untouched.
    static int ShowModal(HWND owner, SelectParam& param);
    static bool IsOpen(int mode);
    // An empty function puts the window back.
    static void SetRunForTesting(RunFn run);
};
