#pragma once
// The info window as its presenter and card parts drive it: one card (a person, the user's own profile,
// a group, a public account, a telephone number, a local contact) on the page "info", filled from an
// InfoCard, with the page's actions raised as the event codes below on EventSignal (arguments live
// during the emission). The window owns only its confirmation boxes, the group-member menu and the
// avatar dialog. User-interface thread only.
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/InfoCard.h"
#include "common/Utility/PageFragments.h"

// The group-member menu: where, for whom, and its entries by type (1 network call, 2 mobile call, 3
// message, 7 remove from the group, 8 hand over the group, 10 profile; other types are skipped).
struct MemberMenuRequest {
    int x = 0;
    int y = 0;
    CString memberKey;
    std::vector<int> entries;
};

// Event 2: a command of the member menu and the key of its member.
struct MemberCommand {
    int command = 0;
    CString memberKey;
};

// Event 13: the picture and the part of it (pixels of the picture) that becomes the avatar.
struct AvatarChoice {
    CString imagePath;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Event 12: the page's four values are texts[1] to texts[4]; the others stay empty.
struct SelfEditRequest {
    CString texts[7];
};

// Events 22 and 18.
struct InfoTextPair {
    CString first;
    CString second;
};
struct InfoTextTriple {
    CString first;
    CString second;
    CString third;
};

class IInfoView : public IPageView {
public:
    // Event codes: the argument in brackets (a CString*, an int* flag 0/1, or the record named).
    enum Event : int {
        kClose = 0,               // close buttons, WM_CLOSE, Esc
        kPageLoaded = 1,
        kMemberCommand = 2,       // [MemberCommand]
        kCallNumber = 3,          // [number]
        kWriteMail = 4,           // [address]
        kDepartment = 5,          // [text]
        kOpenUrl = 6,             // [URL]
        kCheckPassword = 7,       // [password] mobile change, step 1
        kChangeMobile = 8,        // no argument from the button, [number] from the step
        kChangeEmail = 9,
        kResendCode = 10,
        kCheckCode = 11,          // [code]
        kSaveProfile = 12,        // [SelfEditRequest]
        kAvatarChosen = 13,       // [AvatarChoice]
        kHeadImageClicked = 14,
        kSetMainTenement = 15,    // [tenement id]
        kAddFriend = 16,
        kDeleteFriend = 17,       // confirmed
        kSaveCompanyInfo = 18,    // [InfoTextTriple]
        kAddGroupMembers = 20,
        kDeleteGroupMember = 21,  // [member id] confirmed
        kEditGroup = 22,          // [InfoTextPair]
        kNotify = 23,             // [flag]
        kCompanyGroupSwitch = 24, // [flag]
        kConfGroupSwitch = 25,    // [flag]
        kAddMemberSwitch = 26,    // [flag]
        kAddToContacts = 27,
        kRemoveFromContacts = 28,
        kBindCompanyGroup = 29,   // [CodeAndPath] {1, company id} binds, {0, ""} unbinds
        kMemberClicked = 30,      // [member id]
        kMemberRightClicked = 31, // [member id]
        kTransferAdmin = 32,      // [member id] confirmed
        kSendMessage = 33,
        kCall = 34,
        kExitGroup = 35,          // confirmed
        kDissolveGroup = 36,      // confirmed
        kPublicNotify = 37,       // [flag]
        kSubscribe = 38,
        kUnsubscribe = 39,        // confirmed
        kPublicHistory = 40,
    };
    // ShowResultTips codes.
    enum Tip : int {
        kTipCallNumberEmpty = 0, kTipNetworkError = 1, kTipCallingYourself = 2, kTipCallActive = 3,
        kTipAudioDevice = 4, kTipCallFailed = 5, kTipFriendAsked = 6, kTipNoSuchUser = 7, kTipCallAssistant = 8,
        kTipTimeOut = 9, kTipFailed = 10, kTipSaved = 11,
    };

    virtual ~IInfoView() = default;

    virtual void ReloadPage() = 0;
    // Non-zero: restored when minimised, shown and brought to the front; 0: nothing.
    virtual void Activate(const int& show) = 0;
    // Fills the page from the card; a kind the window does not know shows nothing.
    virtual void InitInfo(const InfoCard& card) = 0;
    virtual void InitCompanyEditInfo(const std::vector<CompanyEditInfo>& companies) = 0;
    virtual void UpdatePersonalAvatar(const CString& path) = 0;
    virtual void UpdateTenementAvatar(const CString& tenementId, const CString& path) = 0;
    virtual void UpdateGroupMember(const GroupMemberItem& member, int ownerFlag) = 0;
    virtual void UpdateFullDeptInfo(const CString& tenementId, const CString& text) = 0;
    // The server's page of a public account in the page's frame "public_iframe".
    virtual void UpdatePublicExtInfoUrl(const CString& url) = 0;
    // The mobile-number change: 0 ok; the codes of each step name its tip; others show nothing.
    virtual void ShowStep1Result(int code, const CString& mobile) = 0;
    virtual void ShowStep2Result(int code, const CString& number) = 0;
    virtual void ShowSendCodeResult(int code) = 0;
    virtual void ShowResultTips(int code) = 0;
    virtual void ShowMemberMenu(const MemberMenuRequest& request) = 0;
    virtual void ShowLoading(bool show) = 0;
};
