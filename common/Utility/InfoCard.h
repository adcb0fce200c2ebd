#pragma once
// The content of one information card, from the card part that fills it to the info window that shows
// it (IInfoView::InitInfo) and to the page fragments built from it. It holds a kind and one part per
// kind; every part starts empty (texts empty, numbers and flags 0, lists empty), the parts of other
// kinds stay so. Plain record; lives for the one call.
#include <vector>

#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// One line of a person's details.
struct InfoContactItem {
    enum Type : int { kText = 0, kPhone = 1, kEmail = 2, kLink = 3, kDepartment = 4 };
    int type = kText;
    int order = 0;      // sort key
    CString label;      // shown before the value
    CString key;        // the vCard attribute (own card refill only)
    CString value;      // as shown (the mask of a masked field)
    CString rawValue;   // unmasked: what a click acts on
    int editable = 0;
    int required = 0;
    int shown = 1;
    int position = 0;  // the "position" line
};

// A person's data in one company.
struct InfoCompanyBlock {
    TwoStringRecord avatar;  // the company's logo
    CString name;
    CString id;
    std::vector<InfoContactItem> items;  // in ascending order
};

// One member tile of a group card.
struct GroupMemberItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
};

struct InfoCompanyGroup {
    CString companyId;
    CString companyName;
};

struct InfoPersonPart {
    TwoStringRecord avatar;
    CString name;
    CString secondName;  // the English name
    CString sign;
    CString number;  // own card only
    CString email;   // own card only
    int showSecondName = 0;
    int showSign = 0;
    int gender = 0;         // 3: no vCard
    CString onlineState;    // "MOBILE", "WIN", "WINAWAY", "NONE"
    std::vector<InfoContactItem> contactItems;
    std::vector<InfoCompanyBlock> companyBlocks;
    int enableFriend = 0;
    int isFriend = 0;
    CString headLogoPath;  // own card only: the copy of the own avatar, when it exists
    CString mainTenement;  // own card only
    unsigned char clientEnabled = 0;
    // own card only
    int nameEditable = 0;
    int headLogoEditable = 0;
    int genderEditable = 0;
    int englishNameEditable = 0;
    int signEditable = 0;
    int mobileEditable = 0;
    int emailEditable = 0;
    int englishNameRequired = 0;
    int signRequired = 0;
};

struct InfoPublicPart {
    TwoStringRecord avatar;
    CString name;
    CString sign;
    CString admins;  // the administrators' names, separated by "，"
    CString members;
    CString depts;
    int notify = 0;
    int isSubscribe = 0;  // the account requires a subscription
    int isAdmin = 0;
    int subscribed = 0;
    int canChat = 0;
    int canMakeCall = 0;
};

struct InfoGroupPart {
    TwoStringRecord avatar;
    CString name;
    CString sign;  // the group's description
    std::vector<GroupMemberItem> members;  // owner first
    int notify = 0;
    int conf = 0;            // members may create conferences
    int overConfMember = 0;  // more members than a conference holds
    int add = 0;             // members may invite members
    int incontact = 0;
    int companyGroup = 0;
    int certifiedGroup = 0;
    int hasAdmin = 0;
    std::vector<InfoCompanyGroup> companyGroups;  // kind 7 only
};

struct InfoNumberPart {
    TwoStringRecord avatar;
    CString number;
};

struct InfoLocalContactPart {
    TwoStringRecord avatar;
    CString name;
    CString number;
};

struct InfoCard {
    enum Kind : int {
        kSelf = 0,          // the signed-in user
        kPerson = 1,
        kDeletedPerson = 4,  // the vCard's status is "delete"
        kPublicAccount = 6,
        kOwnGroup = 7,       // owned by the signed-in user
        kGroup = 8,
        kNumber = 9,
        kLocalContact = 10,
    };
    int kind = kPerson;
    InfoPersonPart person;  // kinds 0, 1, 4
    InfoPublicPart publicAccount;  // kind 6
    InfoGroupPart group;  // kinds 7, 8
    InfoNumberPart number;  // kind 9
    InfoLocalContactPart localContact;  // kind 10
};
