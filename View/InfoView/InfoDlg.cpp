/*
 * Drives the information card window for a person, a group, a public account, a plain number or a
 * local contact, whose content is a web page. BuildEvents turns the page's events into IInfoView
 * events for the presenter, and the presenter's calls go back as scripts built from the card's
 * data. Actions that need a yes or no, a menu or the avatar dialog are put off with Defer, so the
 * page's event returns before a nested window opens. Until then the member concerned is kept in
 * m_pendingMemberId, m_pendingMemberName and m_menuMemberKey. InitInfo fills the card; the Update
 * and Show methods change parts of it.
 */
#include "View/InfoView/InfoDlg.h"

#include <json/json.h>

#include <initializer_list>
#include <utility>

#include "Module/Service/UiLocale.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/InfoView/ChangeHeadDlg.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/PageDialogs.h"
#include "View/UICommon/UIHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char* kInfoTag = "InfoDlg";
constexpr const char16_t* kInfoCtx = u"InfoViewCtx";

// Any value other than 0 counts as true. The result is text because the card's values travel to
// the page in objects made of text fields.
const char16_t* Flag(int value) { return value ? u"true" : u"false"; }

CString Decimal(int value) {
    CString text;
    text.Format(u"%d", value);
    return text;
}

struct MenuEntryText {
    int type;
    const char16_t* context;
    const char16_t* key;
};
// Maps an entry type to its translation context and key. The contexts differ between entries, so
// each one has to name its own. MemberMenuXml skips a type that isn't listed here.
constexpr MenuEntryText kMenuEntries[] = {
    {1, u"DialWindowCtx", u"menuCallNetwork"}, {2, u"DialWindowCtx", u"menuCallMobile"},
    {3, u"DialWindowCtx", u"menuSendMsg"},     {7, u"MenuCtx", u"menuUserDeFromGroup"},
    {8, u"MenuCtx", u"menuUserPassRight"},     {10, u"DialWindowCtx", u"menuUserInfo"},
};

// The text after the key's last ":"; empty when it has none.
CString MemberOfKey(const CString& key) {
    // Only the last colon counts: "a:12:345" gives "345", and "a:" gives an empty text.
    const int colon = key.ReverseFind(u':');
    return colon < 0 ? CString() : key.Mid(colon + 1);
}

}  // namespace

const PageSpec CInfoDlg::kSpec{u"LAYOUT:InfoWindowLayout", u"info", u"info"};

CInfoDlg::CInfoDlg() : PageWindow<IInfoView>(kSpec) { BuildEvents(); }

CInfoDlg::~CInfoDlg() = default;

SStringW CInfoDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kInfoCtx); }

// ---- the page's events

void CInfoDlg::BuildEvents() {
    // This table is where the page's event names meet the presenter's codes. Several names may
    // share one code, as OnCallFieldNumber and OnMakeCallToNumber do with kCallNumber, so a change
    // to a code's handling affects all of its names. Events that destroy something, such as
    // OnDelGroup or OnBtnDelFriend, don't raise their code directly but pass through Confirm
    // first.
    PageEvents& e = Events();
    e.Raise(u"OnPageLoaded", kPageLoaded)
        .Raise(u"OnSendMsg", kSendMessage)
        .Raise(u"OnCallPhone", kCall)
        .On(u"OnDelGroup", {}, [this](const PageArgs&) { Defer(kDissolveGroupTimer, [this] { Confirm(u"deleteGroupTips", kDissolveGroup, false, false); }); })
        .On(u"OnExitGroup", {}, [this](const PageArgs&) { Defer(kExitGroupTimer, [this] { Confirm(u"exitGroupTips", kExitGroup, false, false); }); })
        .RaiseText(u"OnCallFieldNumber", kCallNumber)
        .RaiseText(u"OnMakeCallToNumber", kCallNumber)
        .RaiseText(u"OnFieldEmail", kWriteMail)
        .RaiseText(u"OnOpenMail", kWriteMail)
        .RaiseText(u"OnFieldDept", kDepartment)
        .RaiseText(u"OnFieldUrl", kOpenUrl)
        .RaiseText(u"OnOpenUrl", kOpenUrl)
        .Raise(u"OnBtnChangePhone", kChangeMobile)
        .Raise(u"OnBtnChangeEmail", kChangeEmail)
        .On(u"OnBtnEditMyself", {}, [this](const PageArgs& args) {
            SelfEditRequest request;
            // The texts keep the page's numbering from 1 to 4, so slot 0 is not filled here. The
            // request lives on the stack: a receiver that needs it after the event must copy it.
            for (int i = 1; i <= 4; ++i) request.texts[i] = PageEvents::Arg(args, i);
            RaiseEvent(kSaveProfile, &request);
        })
        .RaiseFlag(u"OnClickNotify", kNotify)
        .On(u"SetGroup", {}, [this](const PageArgs& args) {
            const SStringW which = PageEvents::Arg(args, 1);
            // Only the exact text "true" switches on; anything else, an empty argument included,
            // switches off.
            int flag = PageEvents::Arg(args, 2) == u"true" ? 1 : 0;
            // The three switches share one page event, and the first argument tells them apart. A
            // name not listed here raises nothing.
            if (which == u"OnSetCompanyGroup") RaiseEvent(kCompanyGroupSwitch, &flag);
            else if (which == u"OnSetConfGroup") RaiseEvent(kConfGroupSwitch, &flag);
            else if (which == u"OnSetAddGroup") RaiseEvent(kAddMemberSwitch, &flag);
        })
        .On(u"OnBtnEditGroup", {}, [this](const PageArgs& args) {
            InfoTextPair pair{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2)};
            RaiseEvent(kEditGroup, &pair);
        })
        .On(u"DelGroupMember", {1, 2}, [this](const PageArgs& args) {
            // Id and name are stored in the object because the question is asked later, when the
            // page's arguments are no longer at hand. Confirm puts the name into the question and
            // sends the id with the event.
            m_pendingMemberId = PageEvents::Arg(args, 1);
            m_pendingMemberName = PageEvents::Arg(args, 2);
            Defer(kDeleteMemberTimer, [this] { Confirm(u"deleteGroupUserTips", kDeleteGroupMember, true, true); });
        })
        .On(u"EditHeadLogo", {}, [this](const PageArgs&) { Defer(kAvatarDialogTimer, [this] { OpenAvatarDialog(); }); })
        .RaiseText(u"OnCheckPsw", kCheckPassword, 1, true)
        .RaiseText(u"OnCheckMobile", kChangeMobile, 1, true)
        .Raise(u"OnResendCode", kResendCode)
        .RaiseText(u"OnCheckCode", kCheckCode, 1, true)
        .Raise(u"OnBtnAddGroupMember", kAddGroupMembers)
        .Raise(u"OnBtnAddToContact", kAddToContacts)
        .Raise(u"OnBtnDelFromContact", kRemoveFromContacts)
        .Raise(u"OnBtnClickHeadImg", kHeadImageClicked)
        .On(u"OnBtnCompanyGroup", {1, 2}, [this](const PageArgs& args) {
            // Binding and unbinding share kBindCompanyGroup. The first field tells them apart, 1
            // for bind and 0 for unbind, and only binding carries a text, the page's second
            // argument.
            CodeAndPath bind{1, PageEvents::Arg(args, 2)};
            RaiseEvent(kBindCompanyGroup, &bind);
        })
        .On(u"OnBtnCancelCompanyGroup", {}, [this](const PageArgs&) {
            CodeAndPath unbind{0, CString()};
            RaiseEvent(kBindCompanyGroup, &unbind);
        })
        .RaiseText(u"setMainTenement", kSetMainTenement)
        .On(u"OnBtnAddFriend", {}, [this](const PageArgs&) { Defer(kAddFriendTimer, [this] { RaiseEvent(kAddFriend, nullptr); }); })
        .On(u"OnBtnDelFriend", {}, [this](const PageArgs&) { Defer(kDeleteFriendTimer, [this] { Confirm(u"deleteFriendsTips", kDeleteFriend, false, false); }); })
        .RaiseFlag(u"OnClickPublicNotify", kPublicNotify)
        .Raise(u"OnBtnAddsubscribe", kSubscribe)
        .On(u"OnBtnDelsubscribe", {}, [this](const PageArgs&) { Defer(kUnsubscribeTimer, [this] { Confirm(u"deleteSubstribeTips", kUnsubscribe, false, false); }); })
        .Raise(u"OnClickPublicHistory", kPublicHistory)
        .RaiseText(u"OnClickGroupMember", kMemberClicked)
        .On(u"OnRClickGroupMember", {1, 2}, [this](const PageArgs& args) {
            // Only the name is kept here, for a later question. The id goes to the presenter,
            // which can answer with ShowMemberMenu; OnMemberCommand then takes the id from the
            // menu's member key. The name must therefore be set before the event is raised, as
            // nothing on the menu's path supplies it.
            m_pendingMemberName = PageEvents::Arg(args, 2);
            CString id = PageEvents::Arg(args, 1);
            RaiseEvent(kMemberRightClicked, &id);
        })
        .On(u"OnBtnSaveCompanyInfo", {1, 2}, [this](const PageArgs& args) {
            InfoTextTriple triple{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), PageEvents::Arg(args, 3)};
            RaiseEvent(kSaveCompanyInfo, &triple);
        })
        .On(u"OnGetLanguage", {2}, [this](const PageArgs& args) { AnswerLanguage(PageEvents::Arg(args, 2)); });
    // the public account's server page asks for the language, and for nothing else
    e.AllowFrame(kPublicFrame, {u"OnGetLanguage"});
}

// The answer runs in the public account's frame, where the question came from, and not in the
// card's main page. The callback id is handed back unchanged so that the asking page can match the
// reply to its request.
void CInfoDlg::AnswerLanguage(const SStringW& callbackId) {
    CString reply;
    reply.Format(u"{\"result\":\"true\", \"language\":\"%s\", \"errCode\":\"\", \"errMsg\":\"\"}",
                 UiLocale::LanguageTag(LanguageIndex()));
    RunScriptInFrame(kPublicFrame, JsString::Call(u"exeCallback", {reply, callbackId}));
}

// Asks the question and raises the code only on "Yes"; any other answer, such as closing the box,
// ends here without an event. With withName the pending member's name is filled into the text, and
// with withMember the event carries the pending id instead of null. Callers reach it through
// Defer, because the box waits for the user.
void CInfoDlg::Confirm(const char16_t* textKey, int code, bool withName, bool withMember) {
    SStringW text = Tr(textKey);
    if (withName) text = HtmlListBuilder::FillText(text, {m_pendingMemberName});
    if (XQMessageBox::Show(m_hWnd, Scale(), text, u"YesNo", SStringW()) != u"Yes") return;
    if (!withMember) {
        RaiseEvent(code, nullptr);
        return;
    }
    // The event gets the address of a local copy, so a receiver that writes to it does not change
    // the pending id.
    CString member = m_pendingMemberId;
    RaiseEvent(code, &member);
}

// ---- the window

bool CInfoDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    // the member menu's choice
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    // Windows puts 0 in the high word of wParam for a menu choice and the entry's id in the low
    // word, so a wParam of 0x00000007 is command 7. Messages that don't match were already left to
    // the normal handling.
    result = 0;
    OnMemberCommand(static_cast<int>(wParam & 0xFFFF));
    return true;
}

// Deleting a member and handing over the administrator's right ask the user first and send the
// bare member id. The other commands go to the presenter at once, with the whole member key.
void CInfoDlg::OnMemberCommand(int command) {
    if (command == kMenuDeleteMember || command == kMenuTransferAdmin) {
        // These two commands need the id behind the colon; a key without one names no member, so
        // the choice is dropped before a question appears.
        if (m_menuMemberKey.Find(u':') < 0) return;
        // The id from the menu's key replaces whatever an earlier DelGroupMember left behind,
        // while the name is still the one stored by the right click.
        m_pendingMemberId = MemberOfKey(m_menuMemberKey);
        if (command == kMenuDeleteMember)
            Defer(kDeleteMemberTimer, [this] { Confirm(u"deleteGroupUserTips", kDeleteGroupMember, true, true); });
        else
            Defer(kTransferAdminTimer, [this] { Confirm(u"transferGroupUserRight", kTransferAdmin, true, true); });
        return;
    }
    MemberCommand chosen{command, m_menuMemberKey};
    RaiseEvent(kMemberCommand, &chosen);
}

void CInfoDlg::ReloadPage() {
    // The browser control may not exist yet, or no longer, in which case there is nothing to
    // reload.
    if (WebView()) WebView()->Reload();
}

void CInfoDlg::Activate(const int& show) {
    // A 0 asks for nothing, and without a window there is nothing to bring forward.
    if (!show || !m_hWnd) return;
    // SW_RESTORE brings the window back if it was minimised. Showing alone doesn't make it the
    // active window, which is why Activate follows.
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

// ---- the card

void CInfoDlg::InitInfo(const InfoCard& card) {
    // The kind decides which part of the card is read, so the sender has to fill the part that
    // belongs to it. Kinds that share a method are told apart again inside it.
    switch (card.kind) {
        case InfoCard::kSelf:
        case InfoCard::kPerson:
        case InfoCard::kDeletedPerson: InitPerson(card); break;
        case InfoCard::kPublicAccount: InitPublicAccount(card); break;
        case InfoCard::kOwnGroup:
        case InfoCard::kGroup: InitGroup(card); break;
        case InfoCard::kNumber:
            RunScript(JsString::Call(u"InitNumberInfo", {JsonHelper::TextObject({{"headsrc", FilePathToUrl(card.number.avatar.avatar.path)},
                                                                       {"number", card.number.number}})}));
            break;
        case InfoCard::kLocalContact:
            RunScript(JsString::Call(u"InitLocalContactsInfo",
                                     {JsonHelper::TextObject({{"headsrc", FilePathToUrl(card.localContact.avatar.avatar.path)},
                                                  {"name", card.localContact.name},
                                                  {"number", card.localContact.number}})}));
            break;
        default: break;  // a kind this window does not know shows nothing
    }
}

void CInfoDlg::InitPerson(const InfoCard& card) {
    const InfoPersonPart& p = card.person;
    // Kept for OpenAvatarDialog, which shows this picture first when the user edits the avatar
    // later.
    m_headLogoPath = p.headLogoPath;
    m_personName = p.name;
    const CString name = p.showSecondName ? UIHelper::NameWithEnglishName(p.name, p.secondName) : p.name;
    // The signature is blanked when it is not to be shown, but the edit fields further down get it
    // regardless. Gender and clientEnabled go through Decimal so that their number survives, where
    // Flag would turn 1 and 2 alike into "true".
    const CString info = JsonHelper::TextObject({{"headsrc", FilePathToUrl(p.avatar.avatar.path)},
                                     {"name", name},
                                     {"sign", p.showSign ? p.sign : CString()},
                                     {"isfriend", Flag(p.isFriend)},
                                     {"ismyself", Flag(card.kind == InfoCard::kSelf)},
                                     {"deleted", Flag(card.kind == InfoCard::kDeletedPerson)},
                                     {"onlinestate", p.onlineState},
                                     {"enableFriend", Flag(p.enableFriend)},
                                     {"gender", Decimal(p.gender)},
                                     {"clientEnabled", Decimal(p.clientEnabled)}});
    // The detail list is ready-made HTML and travels as a fragment, apart from the plain values in
    // the object.
    RunScript(JsString::CallWithFragment(u"InitMyInfo", {info}, HtmlListBuilder::MakePersonDetailList(card)));
    // The card of anyone else ends here; the edit fields and their permissions are sent for the
    // user's own card only.
    if (card.kind != InfoCard::kSelf) return;
    // the fields hold what the user may change: the name alone, not the name shown with the English one
    RunScript(JsString::Call(u"InitMyEdit", {JsonHelper::TextObject({{"name", p.name},
                                                         {"sign", p.sign},
                                                         {"englishname", p.secondName},
                                                         {"number", p.number},
                                                         {"email", p.email},
                                                         {"maintenament", p.mainTenement},
                                                         {"gender", Decimal(p.gender)}})}));
    // Tells the page which fields may be changed and which must be filled. The key "englishname"
    // carries a flag here, whereas in InitMyEdit the same key carries the name itself.
    RunScript(JsString::Call(u"InitEditable", {JsonHelper::TextObject({{"nameEditable", Flag(p.nameEditable)},
                                                           {"headLogoEditable", Flag(p.headLogoEditable)},
                                                           {"genderEditable", Flag(p.genderEditable)},
                                                           {"englishname", Flag(p.englishNameEditable)},
                                                           {"signEditable", Flag(p.signEditable)},
                                                           {"mobileEditable", Flag(p.mobileEditable)},
                                                           {"emailEditable", Flag(p.emailEditable)},
                                                           {"englishNameRequired", Flag(p.englishNameRequired)},
                                                           {"signRequired", Flag(p.signRequired)}})}));
}

void CInfoDlg::InitPublicAccount(const InfoCard& card) {
    const InfoPublicPart& p = card.publicAccount;
    // an account that needs a subscription offers neither chat nor calls before it
    const bool locked = p.isSubscribe && !p.subscribed;
    // With isSubscribe 1, subscribed 0 and canChat 1, locked is true and canChat is sent as
    // "false"; once subscribed is 1 the account's own canChat and canMakeCall count again. The
    // page gets both subscription flags as well, unchanged.
    RunScript(JsString::Call(u"InitPublicInfo", {JsonHelper::TextObject({{"headsrc", FilePathToUrl(p.avatar.avatar.path)},
                                                             {"name", p.name},
                                                             {"sign", p.sign},
                                                             {"admins", p.admins},
                                                             {"members", p.members},
                                                             {"depts", p.depts},
                                                             {"notify", Flag(p.notify)},
                                                             {"isSubscribe", Flag(p.isSubscribe)},
                                                             {"subscribed", Flag(p.subscribed)},
                                                             {"canChat", Flag(!locked && p.canChat)},
                                                             {"canMakeCall", Flag(!locked && p.canMakeCall)},
                                                             {"isAdmin", Flag(p.isAdmin)}})}));
}

// The user's own group and a group of someone else go to different page functions with different
// fields: overConfMember is sent only for the first, incontact and hasAdmin only for the second. A
// field meant for both has to be added to both objects.
void CInfoDlg::InitGroup(const InfoCard& card) {
    const InfoGroupPart& g = card.group;
    const CString members = HtmlListBuilder::MakeGroupMemberList(card);
    const CString headsrc = FilePathToUrl(g.avatar.avatar.path);
    if (card.kind == InfoCard::kOwnGroup) {
        const CString info = JsonHelper::TextObject({{"headsrc", headsrc},
                                         {"name", g.name},
                                         {"sign", g.sign},
                                         {"notify", Flag(g.notify)},
                                         {"conf", Flag(g.conf)},
                                         {"add", Flag(g.add)},
                                         {"companyGroup", Flag(g.companyGroup)},
                                         {"certifiedGroup", Flag(g.certifiedGroup)},
                                         {"overConfMember", Flag(g.overConfMember)}});
        RunScript(JsString::CallWithFragment(u"InitAdminGroupInfo", {info}, members));
        // The companies are for the user's own group only and are sent after the card itself. With
        // none to offer, the page is told so in a single call.
        if (g.companyGroups.empty()) {
            RunScript(u"DiableCompanyGroupInfo()");
            return;
        }
        // One call adds one company. An entry that lacks its id or its name is left out, since the
        // call needs both.
        for (const InfoCompanyGroup& company : g.companyGroups)
            if (!company.companyId.IsEmpty() && !company.companyName.IsEmpty())
                RunScript(JsString::Call(u"addCompanyGroupInfo", {company.companyId, company.companyName}));
        return;
    }
    const CString info = JsonHelper::TextObject({{"headsrc", headsrc},
                                     {"name", g.name},
                                     {"sign", g.sign},
                                     {"notify", Flag(g.notify)},
                                     {"conf", Flag(g.conf)},
                                     {"add", Flag(g.add)},
                                     {"incontact", Flag(g.incontact)},
                                     {"companyGroup", Flag(g.companyGroup)},
                                     {"hasAdmin", Flag(g.hasAdmin)},
                                     {"certifiedGroup", Flag(g.certifiedGroup)}});
    RunScript(JsString::CallWithFragment(u"InitMemberGroupInfo", {info}, members));
}

void CInfoDlg::InitCompanyEditInfo(const std::vector<CompanyEditInfo>& companies) {
    const CString html = HtmlListBuilder::MakeCompanyItems(companies);
    if (!html.IsEmpty()) RunScript(u"InitCompanyEditInfo('" + html + u"')");
}

void CInfoDlg::UpdatePersonalAvatar(const CString& path) {
    RunScript(JsString::Call(u"UpdatePersonalAvatar", {FilePathToUrl(path)}));
}

void CInfoDlg::UpdateTenementAvatar(const CString& tenementId, const CString& path) {
    RunScript(JsString::Call(u"UpdateTenementAvatar", {tenementId, FilePathToUrl(path)}));
}

// The row is addressed by the member's id; the position passed as the second parameter is not
// used. The member's HTML is built anew as a whole, so the item must hold all of its fields and
// not just the changed one.
void CInfoDlg::UpdateGroupMember(const GroupMemberItem& member, int) {
    RunScript(JsString::CallWithFragment(u"UpdateGroupMember", {member.id}, HtmlListBuilder::MakeGroupMemberItem(member)));
}

void CInfoDlg::UpdateFullDeptInfo(const CString& tenementId, const CString& text) {
    RunScript(JsString::Call(u"UpdateFullDeptInfo", {tenementId, text}));
}

void CInfoDlg::UpdatePublicExtInfoUrl(const CString& url) {
    // only a web page goes into the frame; the binding there is its origin's alone
    if (!HtmlListBuilder::IsPageAddress(url)) {
        KLOG_WARN(kInfoTag, u"public account page refused: %s", url);
        return;
    }
    // The address is registered for the frame before the script that puts the page there, so a
    // language request made while it loads finds its binding in place.
    if (WebView()) WebView()->TrustFrameUrl(kPublicFrame, url);
    RunScript(JsString::Call(u"UpdatePublicExtInfoUrl", {url}));
}

// ---- mobile number steps and tips

void CInfoDlg::ShowStep1Result(int code, const CString& mobile) {
    // The mobile change has three steps with a result method each, and the log lines share one
    // wording with the step's number in it.
    KLOG_INFO(kInfoTag, u"mobile change, step %d: %d", 1, code);
    // On success the page gets "ok" and a text with the number filled in; for codes 1 and 2 it
    // gets the translated reason and an empty second argument. Other codes are logged and change
    // nothing on the page.
    if (code == 0) {
        RunScript(JsString::Call(u"ShowStep1Result", {u"ok", HtmlListBuilder::FillText(Tr(u"changeMobileTips"), {mobile})}));
    } else if (code == 1 || code == 2) {
        RunScript(JsString::Call(u"ShowStep1Result", {Tr(code == 1 ? u"pswIsNull" : u"pswIsFail"), CString()}));
    }
}

void CInfoDlg::ShowStep2Result(int code, const CString& number) {
    KLOG_INFO(kInfoTag, u"mobile change, step %d: %d", 2, code);
    // The code is the index: code 3 gives "isAlreadyYourMobile". Slot 0 is null because success is
    // handled apart, and the check for 1 to 4 below keeps that null away from Tr. A new reason
    // needs both a new entry and a wider check.
    static constexpr const char16_t* kKeys[] = {nullptr, u"mobileIsNull", u"mobileIsFalse", u"isAlreadyYourMobile",
                                                u"numberIsAlreadyUsed"};
    if (code == 0) {
        RunScript(JsString::Call(u"ShowStep2Result", {u"ok", HtmlListBuilder::FillText(Tr(u"sendCodeTips"), {number})}));
    } else if (code >= 1 && code <= 4) {
        RunScript(JsString::Call(u"ShowStep2Result", {HtmlListBuilder::FillText(Tr(kKeys[code]), {number})}));
    }
}

void CInfoDlg::ShowSendCodeResult(int code) {
    KLOG_INFO(kInfoTag, u"mobile change, step %d: %d", 3, code);
    // Success sends the fixed word 'ok', which needs no translation, while a failure sends the
    // text to display. Codes other than 0, 1 and 2 send nothing.
    if (code == 0) RunScript(u"ShowSendCodeResult('ok')");
    else if (code == 1 || code == 2) RunScript(JsString::Call(u"ShowSendCodeResult", {Tr(code == 1 ? u"sendCodeTooMuch" : u"codeIsFalse")}));
}

void CInfoDlg::ShowResultTips(int code) {
    // The presenter's code is the index, so the order must not change: 0 is "callNumberIsNull", 9
    // "operateTimeOut" and 11 "saveSuccess". New texts belong at the end; the range check follows
    // the table's size by itself.
    static constexpr const char16_t* kKeys[] = {u"callNumberIsNull", u"networkError", u"canNotCallYourself", u"isCallingNow",
                                                u"audioDeviceFail",  u"callFail",     u"addFriendsTips",     u"addFriendFail",
                                                u"callAssistant",    u"operateTimeOut", u"operateFail",      u"saveSuccess"};
    if (code < 0 || code >= static_cast<int>(std::size(kKeys))) return;
    const CString text = Tr(kKeys[code]);
    // An empty translation shows no tip instead of a blank one.
    if (!text.IsEmpty()) RunScript(JsString::Call(u"ShowResultTips", {text}));
}

void CInfoDlg::ShowLoading(bool show) { RunScript(JsString::Call(u"ShowLoading", {Flag(show)})); }

// ---- the member menu

SStringW CInfoDlg::MemberMenuXml(const MemberMenuRequest& request) {
    // The order comes from the request and not from the table, and types the table lacks are
    // dropped: a request for 10, 5, 3 gives the entries 10 and 3. A type asked for twice appears
    // twice.
    std::vector<std::pair<int, SStringW>> entries;
    for (int type : request.entries)
        for (const MenuEntryText& entry : kMenuEntries)
            if (entry.type == type) entries.emplace_back(type, UIApplication::TranslateOrKey(entry.key, entry.context));
    return PageMenuXml(entries);
}

void CInfoDlg::ShowMemberMenu(const MemberMenuRequest& request) {
    if (GetNative()) GetNative()->Activate();
    // Stored apart from the event because the choice arrives later as a window message that
    // carries only the command; OnMemberCommand reads the member from here.
    m_menuMemberKey = request.memberKey;
    // The whole request is copied, since the caller's object may be gone by the time the deferred
    // menu opens.
    m_menu = request;
    // asked for inside the page's event: the menu opens once that returned
    Defer(kMemberMenuTimer, [this] { OpenMemberMenu(); });
}

// The menu gets this window as its owner, and OnWindowMessage receives the choice from it as
// WM_COMMAND.
void CInfoDlg::OpenMemberMenu() { TrackPageMenu(MemberMenuXml(m_menu), m_menu.x, m_menu.y, m_hWnd, Scale()); }

// ---- the avatar dialog

void CInfoDlg::OpenAvatarDialog() {
    // The request is declared before the dialog and so is destroyed after it, as the dialog holds
    // a reference to it and writes the result there.
    AvatarRequest request;
    request.themeValue = ThemeKind();
    request.languageIndex = LanguageIndex();
    request.currentAvatarPath = m_headLogoPath;
    CChangeHeadDlg dialog(request, Scale());
    // Run returns once the dialog has ended. On cancel the request holds no result, and the
    // presenter isn't told.
    if (dialog.Run(m_hWnd) != CChangeHeadDlg::kConfirmed) return;
    // The frame is already in pixels of the chosen picture. The path names the user's own file and
    // not a temporary copy, so it stays valid after the dialog removes its copies at the end of
    // this method.
    AvatarChoice choice{request.chosenPath, request.x, request.y, request.width, request.height};
    RaiseEvent(kAvatarChosen, &choice);
}

}  // namespace SOUI
