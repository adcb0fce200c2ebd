/*
 * Connects the multi-selection page with its presenter in both directions. A button in the page
 * arrives as an event with a joined id text, which is split and passed on through RaiseEvent; a
 * presenter's call becomes a script run in the page. Whatever opens a box, a folder dialog or a
 * menu goes through Defer, and what the later step needs is kept in a member or captured by value.
 * Event payloads are addresses of locals, so they hold only until RaiseEvent's caller returns.
 */
#include "View/MultiSelect/MultiSelectDlg.h"

#include "UI/UIApplication.h"
#include "View/Main/MainMenus.h"
#include "View/Main/XQMessageBox.h"
#include "View/UICommon/FileDialogHelper.h"
#include "base/Format.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char16_t* kMultiCtx = u"MultiSelectCtx";

const char16_t* Flag(bool value) { return value ? u"true" : u"false"; }

}  // namespace

const PageSpec CMultiSelectDlg::kSpec{u"LAYOUT:MultiSelectWindowLayout", u"multiSelect", u"multiselect"};

CMultiSelectDlg::CMultiSelectDlg() : PageWindow<IMultiSelectView>(kSpec) { BuildEvents(); }

CMultiSelectDlg::~CMultiSelectDlg() = default;

SStringW CMultiSelectDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kMultiCtx); }

// "12**15*" gives the ids "12" and "15", and a text of nothing but "*" gives none, so callers test
// for an empty vector to learn that nothing was selected. A repeated id is not filtered out here.
std::vector<CString> CMultiSelectDlg::SplitIds(const CString& joined) {
    std::vector<CString> parts, ids;
    HtmlListBuilder::SplitString(joined, u"*", parts);
    for (const CString& part : parts)
        if (!part.IsEmpty()) ids.push_back(part);
    return ids;
}

CString CMultiSelectDlg::ToastText(int code) {
    // The position in the table is the code, so the order must stay: 3 gives "networkUnavailable",
    // 7 gives "deleteFail". Slot 0 only fills the place of a code without text and is never read,
    // because the test below turns away 0 and less.
    static constexpr const char16_t* kKeys[] = {nullptr,         u"saveSuccess",   u"saveFail",     u"networkUnavailable",
                                                u"deleteSuccess", u"forwardSuccess", u"forwardFail", u"deleteFail"};
    if (code <= 0 || code >= static_cast<int>(std::size(kKeys))) return CString();
    return UIApplication::TranslateOrKey(kKeys[code], kMultiCtx);
}

// ---- the page's events

void CMultiSelectDlg::BuildEvents() {
    PageEvents& e = Events();
    e.Raise(u"OnPageLoaded", kPageLoaded)
        .Raise(u"GetMoreMsg", kMoreMessages)
        .On(u"OnBtnForward", {1},
            [this](const PageArgs& args) {
                std::vector<CString> ids = SplitIds(PageEvents::Arg(args, 1));
                if (!ids.empty()) RaiseEvent(kForward, &ids);
            })
        .On(u"OnBtnDelete", {},
            [this](const PageArgs& args) {
                // Kept in a member because the confirmation runs after this handler has returned,
                // when args can no longer be used.
                m_deleteRequest = PageEvents::Arg(args, 1);
                std::vector<CString> ids = SplitIds(m_deleteRequest);
                if (ids.empty()) return;
                // A single id such as "12" is raised at once; "12*15" goes on to the question.
                if (ids.size() == 1) {
                    RaiseEvent(kDelete, &ids);
                    return;
                }
                Defer(kDeleteTimer, [this] {
                    // A box closed without a button returns an empty name, so it counts as a
                    // refusal and nothing is raised.
                    if (XQMessageBox::Show(m_hWnd, Scale(), Tr(u"deleteConfirm"), u"OkCancel", SStringW()) != u"Ok") return;
                    std::vector<CString> confirmed = SplitIds(m_deleteRequest);
                    RaiseEvent(kDelete, &confirmed);
                });
            })
        .On(u"OnBtnSave", {},
            [this](const PageArgs& args) {
                m_saveRequest = PageEvents::Arg(args, 1);
                // Tested before deferring, so that no folder dialog opens for an empty selection.
                if (SplitIds(m_saveRequest).empty()) return;
                Defer(kSaveTimer, [this] {
                    CString folder;
                    // Without a chosen folder the save ends here and the presenter gets no event.
                    if (!FileDialogHelper::SelectFolder(this, folder)) return;
                    MultiSelectSaveRequest request{folder, SplitIds(m_saveRequest)};
                    RaiseEvent(kSave, &request);
                });
            })
        .On(u"OnBtnMore", {1}, [this](const PageArgs& args) {
            std::vector<CString> ids = SplitIds(PageEvents::Arg(args, 1));
            if (!ids.empty()) RaiseEvent(kMore, &ids);
        });
}

// ---- the presenter's calls

void CMultiSelectDlg::Activate() {
    // Does nothing until the window exists. SW_RESTORE comes first to bring back a minimised
    // window.
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CMultiSelectDlg::InitFunction(bool forward, bool save) { RunScript(JsString::Call(u"InitFunction", {Flag(forward), Flag(save)})); }

void CMultiSelectDlg::InitMultiSelectInfo(const MultiSelectList& list, const CString& msgId) {
    // the fragment is escaped for the quotes it stands in
    RunScript(u"InitMultiSelectInfo('" + HtmlListBuilder::MakeMultiSelectList(list) + u"', " + JsString::Quote(msgId) + u")");
}

// The list stands between quotes written here and must not contain a bare one, while msgId brings
// its own quotes from JsString::Quote.
void CMultiSelectDlg::AddMultiSelectInfo(const MultiSelectList& list, const CString& msgId) {
    RunScript(u"AddMultiSelectInfo('" + HtmlListBuilder::MakeMultiSelectList(list) + u"', " + JsString::Quote(msgId) + u")");
}

void CMultiSelectDlg::ShowToastTips(int code, const CString& text) {
    // With kToastText the caller's text is shown as it is; any other code ignores that text and
    // uses the table. An unknown code ends in an empty text and runs no script.
    const CString shown = code == kToastText ? text : ToastText(code);
    if (!shown.IsEmpty()) RunScript(JsString::Call(u"ShowToastTips", {shown}));
}

void CMultiSelectDlg::ShowLoading(bool show) { RunScript(JsString::Call(u"ShowLoading", {Flag(show)})); }

void CMultiSelectDlg::ShowSaving(bool show) { RunScript(JsString::Call(u"ShowSaving", {Flag(show)})); }

void CMultiSelectDlg::ShowSaveProgress(int percent) {
    RunScript(JsString::Call(u"ShowSavingProgress", {FormatW(u"%d", percent)}));
}

// ---- questions

void CMultiSelectDlg::Ask(const CString& text, const char16_t* buttons, const char16_t* yes, int code) {
    // The box is compared by button name, so `yes` must be one that the set returns, such as "Ok"
    // for "OkCancel". Refusing and closing both raise 0, so the presenter gets an answer in either
    // case.
    int answer = XQMessageBox::Show(m_hWnd, Scale(), text, buttons, SStringW()) == yes ? 1 : 0;
    RaiseEvent(code, &answer);
}

void CMultiSelectDlg::ConfirmForward() {
    Defer(kQuestionTimer, [this] {
        // Only the captions are replaced; the pressed button is still reported as "Yes", which is
        // why the comparison does not use the translated text.
        int answer = XQMessageBox::ShowWithCheck(m_hWnd, Scale(), Tr(u"qrn_multiple_10"), u"YesNo", Tr(u"qrn_multiple_11"),
                                                 Tr(u"qrn_multiple_12"), SStringW()) == u"Yes"
                         ? 1
                         : 0;
        RaiseEvent(kForwardAnswer, &answer);
    });
}

void CMultiSelectDlg::ConfirmForwardOneByOne(const CString& target, int count) {
    CString number;
    number.Format(u"%d", count);
    const CString text = HtmlListBuilder::FillText(Tr(u"qrn_multiple_7"), {number}) + u"\n" +
                         HtmlListBuilder::FillText(Tr(u"qrn_multiple_15"), {target});
    // The finished text is captured by value, since target is a reference that may be gone when
    // the timer fires.
    Defer(kQuestionTimer, [this, text] { Ask(text, u"OkCancel", u"Ok", kForwardOneByOneAnswer); });
}

void CMultiSelectDlg::ConfirmSave() {
    Defer(kQuestionTimer, [this] { Ask(Tr(u"qrn_multiple_16"), u"OkCancel", u"Ok", kSaveAnswer); });
}

// ---- the extension menu

void CMultiSelectDlg::ShowMoreMenu(const MultiSelectMenuRequest& request) {
    if (request.entries.empty()) return;
    // The copy serves twice: the deferred step builds the menu from it, and OnMenuCommand later
    // takes its text.
    m_menu = request;
    Defer(kMenuTimer, [this] {
        // Entry texts are escaped because they become XML content; a bare "&" or "<" would spoil
        // the menu's XML.
        SStringW items;
        for (const MenuItemInfo& entry : m_menu.entries)
            items.AppendFormat(u"<menuItem id=\"%d\">%s</menuItem>", entry.id, HtmlHelper::EscapeHtml(entry.text));
        SMenuEx menu;
        if (!menu.LoadMenuXml(MainMenus::WrapItems(items))) return;
        // The choice comes back to m_hWnd as WM_COMMAND and reaches OnMenuCommand through
        // OnWindowMessage.
        menu.TrackPopupMenu(0, m_menu.x, m_menu.y, m_hWnd, Scale());
    });
}

void CMultiSelectDlg::OnMenuCommand(int command) {
    MultiSelectMenuCommand chosen{command, m_menu.text};
    RaiseEvent(kMenuCommand, &chosen);
}

bool CMultiSelectDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    // A menu choice has 0 in the high word, an accelerator has 1. So 0x00000005 is command 5 and
    // 0x00010005 is left alone. Entry ids must therefore fit in 16 bits.
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    result = 0;
    OnMenuCommand(static_cast<int>(wParam & 0xFFFF));
    return true;
}

}  // namespace SOUI
