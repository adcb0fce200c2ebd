/*
 * Carries data both ways between the dial page and the listener of the view's events. Requests
 * bound in BuildEvents leave as event codes, and lists go to the page as script calls with HTML
 * fragments. A right click takes a longer path: AskMenu remembers the row, a deferred call opens
 * the menu, and the resulting WM_COMMAND is joined with the remembered row and raised as
 * kMenuCommand.
 */
#include "View/callphone/CallPhoneDlg.h"

#include <iterator>

#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char16_t* kDialCtx = u"DialWindowCtx";

SStringW Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kDialCtx); }

// Indexed by the toast code, so the order is part of the contract: 0 is callNumberIsNull and 6 is
// callAssistant. An entry inserted in the middle would shift every code after it.
constexpr const char16_t* kDialToastKeys[] = {u"callNumberIsNull", u"netWorkError", u"forbidCallYourself",
                                          u"callLineExist", u"voiceDeviceError", u"callFail", u"callAssistant"};

// Menu entries.
constexpr int kMenuCallNetwork = 1, kMenuCallMobile = 2, kMenuSendMessage = 3, kMenuUserInfo = 10;
// These ids are written into the menu XML and come back in the low word of WM_COMMAND, so they
// must fit in 16 bits.
constexpr int kMenuDeleteRecord = 93, kMenuCallNumber = 94;

}  // namespace

const PageSpec CCallPhoneDlg::kSpec{u"LAYOUT:DialWindowLayout", u"callPhone", u"callphone"};

CCallPhoneDlg::CCallPhoneDlg() : PageWindow<ICallPhoneView>(kSpec) { BuildEvents(); }

CCallPhoneDlg::~CCallPhoneDlg() = default;

// A call record row passes a user id and a record key, a search row only the id. The empty key
// then keeps the delete entry out of a person's menu.
void CCallPhoneDlg::BuildEvents() {
    Events()
        .Raise(u"OnPageLoaded", kPageLoaded)
        .RaiseText(u"OnDialContentChange", kNumberChanged, 1, true)
        .RaiseText(u"OnBtnCallNumber", kCallNumber)
        .RaiseText(u"OnBtnSearchCallId", kCallContact)
        .On(u"OnRClickCallRecord", {2}, [this](const PageArgs& a) { AskMenu(PageEvents::Arg(a, 1), PageEvents::Arg(a, 2)); })
        .On(u"OnRClickCallSearch", {1}, [this](const PageArgs& a) { AskMenu(PageEvents::Arg(a, 1), CString()); })
        .RaiseText(u"OnClickHead", kShowInfo)
        .Raise(u"PlayKeySound", kKeyPressed);
}

void CCallPhoneDlg::OnInitialised() {
    if (WebView()) WebView()->SetFocus();
    PageWindow<ICallPhoneView>::OnInitialised();
}

// Only reports the request; the window is not closed here.
void CCallPhoneDlg::OnCloseRequest() { RaiseEvent(kClose, nullptr); }

CString CCallPhoneDlg::ToastText(int code) {
    // The limit follows the table's size: -1 and 7 both give an empty text, which ShowToast drops.
    if (code < 0 || code >= static_cast<int>(std::size(kDialToastKeys))) return CString();
    return Tr(kDialToastKeys[code]);
}

SStringW CCallPhoneDlg::MenuXml(const CallMenuTarget& target) {
    SStringW xml = u"<menuRoot ncskin=\"skin.menu.bk\" iconSkin=\"skin.mv.top.update\" itemSkin=\"skin.menu.sel_skin\" "
                   u"margin=\"5dp,9dp,5dp,11dp\" itemHeight=\"28dp\" colorTextSel=\"#000000\" sepSkin=\"skin.menu.sep\" "
                   u"textOffset=\"0dp\" minWidth=\"128dp\" maxWidth=\"200dp\" iconPos=\"50dp,10dp\">";
    auto item = [&xml](int id, const char16_t* key) {
        SStringW line;
        line.Format(u"<menuItem id=\"%d\">%s</menuItem>", id, Tr(key));
        xml += line;
    };
    // A target with both user id and record key gets the entries 3, 1, 2, 93, 10; without the key
    // 93 is left out. Without a user id the menu is 94, then 93.
    if (!target.userId.IsEmpty()) {
        item(kMenuSendMessage, u"menuSendMsg");
        xml += u"<sep/>";
        item(kMenuCallNetwork, u"menuCallNetwork");
        item(kMenuCallMobile, u"menuCallMobile");
        if (!target.recordKey.IsEmpty()) item(kMenuDeleteRecord, u"menuCallDel");
        xml += u"<sep/>";
        item(kMenuUserInfo, u"menuUserInfo");
    } else {
        item(kMenuCallNumber, u"menuCallNumber");
        item(kMenuDeleteRecord, u"menuCallDel");
    }
    return xml + u"</menuRoot>";
}

void CCallPhoneDlg::AskMenu(const CString& userId, const CString& recordKey) {
    // Stored before the deferral because both the timer's body and OnMenuCommand read it. The
    // command stays 0 here until an entry is chosen.
    m_menuTarget = CallMenuTarget{userId, recordKey, 0};
    if (GetNative()) GetNative()->Activate();
    // The menu is opened after the page's request has returned, not inside it. The body reads
    // m_menuTarget when it runs, so a newer right click before that decides the menu.
    Defer(kMenuTimer, [this] {
        SMenuEx menu;
        if (!menu.LoadMenuXml(MenuXml(m_menuTarget))) return;
        POINT cursor{0, 0};
        GetCursorPos(&cursor);
        menu.TrackPopupMenu(0, cursor.x, cursor.y, m_hWnd, Scale());
    });
}

void CCallPhoneDlg::OnMenuCommand(int command) {
    // The command goes into a copy, which leaves the remembered row unchanged. The copy lives only
    // as long as the RaiseEvent call, so a handler must copy what it wants to keep.
    CallMenuTarget chosen = m_menuTarget;
    chosen.command = command;
    RaiseEvent(kMenuCommand, &chosen);
}

bool CCallPhoneDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    // A menu command has 0 in the high word of wParam. So 0x0000005D arrives as command 93, while
    // 0x0001005D, an accelerator's form, is not handled here.
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    result = 0;
    OnMenuCommand(static_cast<int>(wParam & 0xFFFF));
    return true;
}

void CCallPhoneDlg::InitCallList(const std::vector<CallRecordDay>& groups) {
    RunScript(JsString::CallWithFragment(u"initCallList", {}, HtmlListBuilder::MakeCallRecordList(groups)));
}

void CCallPhoneDlg::UpdateCallRecord(const CString& key, const CallRecordListItem& record) {
    RunScript(JsString::CallWithFragment(u"updateCallRecord", {key}, HtmlListBuilder::MakeCallRecordItem(record)));
}

void CCallPhoneDlg::InitSearchList(const std::vector<CallRecordItem>& items) {
    // Each item is cut down to the five fields a search row shows, in the same order. An empty
    // input still runs the script, with a list built from no rows.
    std::vector<CallSearchListItem> rows;
    rows.reserve(items.size());
    for (const CallRecordItem& item : items)
        rows.push_back(CallSearchListItem{item.id, item.avatar.avatar.path, item.name, item.typeText, item.desc});
    RunScript(JsString::CallWithFragment(u"initSearchList", {}, HtmlListBuilder::MakeCallSearchList(rows)));
}

void CCallPhoneDlg::CloseCallSearch() { RunScript(u"closeCallSearch()"); }

void CCallPhoneDlg::ShowToast(int code) {
    const CString text = ToastText(code);
    if (!text.IsEmpty()) RunScript(JsString::Call(u"showToastMsg", {text}));
}

void CCallPhoneDlg::Activate() {
    if (!m_hWnd) return;
    // SW_RESTORE brings a minimised window back before it is activated.
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

}  // namespace SOUI
