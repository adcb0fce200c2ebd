#pragma once
// The card part of a person (kinds 0, 1 and 4): filled from the person's vCard, presence and friendship
// when the page has loaded and again whenever one of them changes; the person's companies each get a block
// of their lines, masked and left out by the card's show modes, with the department path asked for. The
// person actions: chat, call, mail, open a link, the big avatar, friend requests. The signed-in user's
// own card adds the editing: name, English name, signature and gender, company attributes, the main
// company, a new avatar cropped to 600 × 600, the e-mail binding page and the three-step mobile change.
//
// The person's vCard is asked from the server once per opening: a refresh that answers with a changed
// card fills the card again, and asks no more. User-interface thread only; the mail task runs on a
// worker and carries only the address.
#include <memory>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IInfoView;
class IOrgCtrl;
class IAvatarCtrl;
class ICtrl_UserSession;
class ICtrl_BFriend;
class ITrdDispatch;
class IConfigCtrl;
class IStatusCtrl;
class ITimer;
class VCard;
struct InfoCard;
struct InfoCompanyBlock;
struct OrgChangedArgs;
struct BFrdRecord;
struct TimerTick;

class InfoUser {
public:
    InfoUser(IInfoView* view, const CString& personId);
    ~InfoUser();
    // The window is gone: the part lets go of it and answers nothing more.
    void Detach();

    // Draws the region (x, y, width, height, in the picture's pixels) of the picture scaled into a new
    // 600 × 600 picture and writes it as PNG to `target`. False, nothing written, when the picture does
    // not load or draw, the region is empty, or the file cannot be written.
    static bool CutHeadLogoImage(const CString& imagePath, const CString& target, int x, int y, int width, int height);
    // The page address of the e-mail binding with the token in place, with its language.
    static CString EmailBindingUrl(const CString& token);

private:
    void OnCreated() {}
    void OnEvent(int code, void* argument);

    void Fill();
    // The company blocks of the card from the vCard: shown lines only (`editing` false) or every line with
    // its key, editable and required flags, unmasked (the own card's refill).
    void AddCompanies(InfoCard& card, const VCard& vcard, bool own, bool editing);
    void AddContactLines(InfoCard& card, const VCard& vcard, bool own, bool editing);
    void AskDepartments();
    void OnDepartment(AsyContext* context, void* reply);

    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnOrgChanged(const OrgChangedArgs* changes);
    void OnAvatarChanged(const CString& id);
    void OnFriendsChanged(int from, const std::vector<BFrdRecord>* records);
    void OnPresence(const std::vector<CString>& ids);

    void SendMail(const CString& address);
    void AskFriend();
    void OnFriendAsked(AsyContext* context, void* reply);
    void CloseSoon();
    void OnCloseTimer(AsyContext* context, TimerTick* tick);

    // ---- the own card
    void OnSelfMetas(AsyContext* context, void* reply);
    void SaveProfile(const CString texts[7]);
    void SaveCompanyAttr(const CString& key, const CString& tenementId, const CString& value);
    void SetAvatar(const CString& imagePath, int x, int y, int width, int height);
    void OpenEmailBinding();
    static void OnUserIdentify(AsyContext* context, void* reply);
    void CheckPassword(const CString& password);
    void CheckNumber(const CString& number);
    void OnNumberSearched(AsyContext* context, void* reply);
    void AskCode();
    void OnCodeAsked(AsyContext* context, void* reply);
    void CheckCode(const CString& code);
    void OnCodeChecked(AsyContext* context, void* reply);

    IInfoView* m_view;
    IOrgCtrl* m_org = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_BFriend* m_friends = nullptr;
    ITrdDispatch* m_dispatch = nullptr;
    IConfigCtrl* m_config = nullptr;
    IStatusCtrl* m_status = nullptr;
    ITimer* m_timer = nullptr;
    int m_closeTimer = -1;
    CString m_personId;
    CString m_pendingMobile;
    std::vector<CString> m_watchedIds;
    std::vector<CString> m_departmentsToAsk;
    bool m_vcardAsked = false;
    // The own card's metas of the last refill: the editing flags of every later fill come from them (the
    // cached card has none), so a refill does not lock the fields the user is typing in.
    std::unique_ptr<VCard> m_selfMetas;
};
