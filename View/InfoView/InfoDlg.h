#pragma once
// The info window: one card on the page "info" (info.html, info_tw.html, info_en.html) in the web view
// "WebHistoryMsg", on the layout "InfoWindowLayout". It implements IInfoView for the info presenter:
// InitInfo turns an InfoCard into the page's calls by kind, every value a JSON writer's text in a JsString
// literal; the page's events become the codes of IInfoView. Questions (leaving, dissolving, removing a
// member, handing the group over, unfollowing, deleting a friend) are asked from a 1 ms timer after the
// page's event and act only on "Yes"; the member menu and the avatar dialog open the same way. The
// server's page of a public account in the frame "public_iframe" is trusted for its origin and may ask
// for the language. User-interface thread only; the object goes a moment after its window.
#include "Presenter/Info/IInfoView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CInfoDlg : public PageWindow<IInfoView> {
public:
    static const PageSpec kSpec;
    // The frame of a public account's server page.
    static constexpr const char16_t* kPublicFrame = u"public_iframe";
    // Timers of the confirmations and of what opens after a page event.
    enum Timer : UINT_PTR {
        kExitGroupTimer = 1516,
        kDissolveGroupTimer = 1517,
        kDeleteMemberTimer = 1518,
        kUnsubscribeTimer = 1523,
        kDeleteFriendTimer = 1524,
        kAddFriendTimer = 1525,
        kTransferAdminTimer = 1529,
        kAvatarDialogTimer = 1236,
        kMemberMenuTimer = 1237,
    };
    // Member-menu entries that ask first.
    static constexpr int kMenuDeleteMember = 7;
    static constexpr int kMenuTransferAdmin = 8;

    CInfoDlg();
    ~CInfoDlg() override;

    // IInfoView
    void ReloadPage() override;
    void Activate(const int& show) override;
    void InitInfo(const InfoCard& card) override;
    void InitCompanyEditInfo(const std::vector<CompanyEditInfo>& companies) override;
    void UpdatePersonalAvatar(const CString& path) override;
    void UpdateTenementAvatar(const CString& tenementId, const CString& path) override;
    void UpdateGroupMember(const GroupMemberItem& member, int ownerFlag) override;
    void UpdateFullDeptInfo(const CString& tenementId, const CString& text) override;
    void UpdatePublicExtInfoUrl(const CString& url) override;
    void ShowStep1Result(int code, const CString& mobile) override;
    void ShowStep2Result(int code, const CString& number) override;
    void ShowSendCodeResult(int code) override;
    void ShowResultTips(int code) override;
    void ShowMemberMenu(const MemberMenuRequest& request) override;
    void ShowLoading(bool show) override;

    // The menu text of a request: the entries of known types, translated; empty when none is known.
    static SStringW MemberMenuXml(const MemberMenuRequest& request);
    // A member-menu command as the menu's WM_COMMAND brings it.
    void OnMemberCommand(int command);
    const CString& PendingMemberId() const { return m_pendingMemberId; }
    const CString& PendingMemberName() const { return m_pendingMemberName; }

protected:
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    void InitPerson(const InfoCard& card);
    void InitPublicAccount(const InfoCard& card);
    void InitGroup(const InfoCard& card);
    void AnswerLanguage(const SStringW& callbackId);
    // Asks `textKey` (its "%s" filled with the pending member's name when `withName`) and raises `code` on
    // "Yes", with the pending member id when `withMember`.
    void Confirm(const char16_t* textKey, int code, bool withName, bool withMember);
    void OpenAvatarDialog();
    void OpenMemberMenu();
    SStringW Tr(const char16_t* key) const;

    CString m_headLogoPath;
    CString m_pendingMemberId;
    CString m_pendingMemberName;
    CString m_personName;
    CString m_menuMemberKey;
    MemberMenuRequest m_menu;
};

}  // namespace SOUI
