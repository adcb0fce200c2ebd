/*
 * Turns the picker's records into script calls on its page, and the page's events into typed
 * events for the presenter. The constructor registers the page's handlers; RunModal then fixes the
 * mode and page file before the window opens. Department and search lists are kept here as
 * numbered pages of ids, and a "more" or scroll event sends the next page through ShowPage. While
 * ShowPage raises its event, m_details points at a local text, and SendDetails collects the
 * presenter's answers there instead of running them at once. The page's cancel closes the window
 * from a timer, after its event has been handled.
 */
#include "View/SelectView/SelectDlg.h"

#include <json/json.h>

#include <algorithm>

#include "UI/UIApplication.h"
#include "base/StringHelper.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/PageFragments.h"

namespace SOUI {
namespace {


// The translation context of this window's own texts, used by Tr.
constexpr const char16_t* kSelectCtx = u"SelectorCtx";
// Timers of what a page event starts after its handling.
constexpr UINT_PTR kCancelTimer = 1301;

// Toast codes to their texts.
constexpr const char16_t* kToastKeys[] = {u"exceedMaxMember", u"alreadyInConference", u"networkError",
                                          u"noEnoughLicence", u"otherError",          u"operateTimeOut",
                                          u"operateFail"};

// Each id gets a star on both sides, so {"a", "b"} becomes "*a**b*" and an empty list an empty
// text.
CString StarList(const std::vector<CString>& ids) {
    CString out;
    for (const CString& id : ids) out += u"*" + id + u"*";
    return out;
}

// Order and duplicates are kept, since the pages are cut from this list by position.
std::vector<CString> IdsOf(const std::vector<SelectMemberItem>& members) {
    std::vector<CString> ids;
    ids.reserve(members.size());
    for (const SelectMemberItem& m : members) ids.push_back(m.id);
    return ids;
}

std::vector<CString> Split(const SStringW& text) {
    std::vector<CString> parts;
    HtmlListBuilder::SplitString(text, u"*", parts);
    return parts;
}

// Reads a number the page sent as text. std::stoi throws on text without a leading number or
// beyond the int range, and both then count as 0; "12ab" still gives 12.
int IntOf(const SStringW& text) {
    try {
        return std::stoi(StringHelper::CStringToUtf8(text));
    } catch (...) {
        return 0;
    }
}

// The page calls choosing each of `ids`, each after a ";".
CString ChooseAll(const std::vector<CString>& ids) {
    // The leading ";" lets the result be appended straight to another page call; with no ids
    // nothing is added.
    CString script;
    for (const CString& id : ids) script += u";" + JsString::Call(u"AddSelectMember", {id});
    return script;
}

// The member JSON of the page's updateMemberInfo.
Json::Value MemberJson(const SelectMemberItem& member) {
    // JsonCpp holds its strings as UTF-8 bytes, hence the conversions. A member without a picture
    // path gets an empty "head" rather than a file address made from nothing.
    Json::Value object(Json::objectValue);
    object["id"] = StringHelper::CStringToUtf8(member.id);
    object["name"] = StringHelper::CStringToUtf8(member.name);
    object["head"] = StringHelper::CStringToUtf8(member.avatar.avatar.path.IsEmpty() ? CString() : FilePathToUrl(member.avatar.avatar.path));
    object["position"] = StringHelper::CStringToUtf8(member.position);
    object["mobile"] = StringHelper::CStringToUtf8(member.mobile);
    return object;
}

// Pages of `size` ids: page 0 holds the first ones.
std::map<int, std::vector<CString>> Pages(const std::vector<CString>& ids, int size) {
    // Integer division picks the page: with size 30, 65 ids give pages 0 and 1 of 30 and page 2 of
    // 5. No ids give an empty map without a page 0, which callers check for. `size` must not be 0.
    std::map<int, std::vector<CString>> pages;
    for (std::size_t i = 0; i < ids.size(); ++i) pages[static_cast<int>(i / size)].push_back(ids[i]);
    return pages;
}

}  // namespace

// The last name is the page file until RunModal replaces it with that of the mode.
const PageSpec CSelectDlg::kSpec{u"LAYOUT:SelectorWindowLayout", u"select", u"select"};

// Handlers are registered here, before RunModal can open the window and load a page that sends
// events.
CSelectDlg::CSelectDlg() : PageDialog<ISelectView>(kSpec) { BuildEvents(); }

CSelectDlg::~CSelectDlg() = default;

SStringW CSelectDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kSelectCtx); }

// The switch has no default, so a value outside the listed modes ends at the plain "select" page
// after it.
const char16_t* CSelectDlg::PageFileOf(SelectMode mode) {
    switch (mode) {
        case SelectMode::CreateGroup:
        case SelectMode::AddGroupMembers: return u"groupselect";
        case SelectMode::CreateConference:
        case SelectMode::AddConferenceMembers: return u"confselect";
        case SelectMode::Forward: return u"forwardselect";
        case SelectMode::SelectContacts: return u"memberselect";
    }
    return u"select";
}

int CSelectDlg::EntryType(const SStringW& text) {
    // Compared as text and not parsed, so "01" or an empty text also ends as 3.
    if (text == u"0") return 0;
    if (text == u"1") return 1;
    if (text == u"2") return 2;
    return 3;
}

// ---- the window

void CSelectDlg::CreateView(int, int) {}  // RunModal makes the window

// Only a close through this call is held back in that mode. The close request and the page's
// cancel call Close directly and still end the dialog.
void CSelectDlg::CloseView() {
    if (m_mode == SelectMode::AddConferenceMembers) return;  // the conference keeps its picker
    Close();
}

// Mode and page file must be set before Open: the window's creation reaches OnInitialised, which
// reports m_mode, and the page file decides what is loaded. The result is what the dialog ended
// with, kConfirmed after EndWithOk.
int CSelectDlg::RunModal(HWND owner, SelectMode mode, int languageIndex, int dpiPercent) {
    m_mode = mode;
    SetPageFile(PageFileOf(mode));
    return static_cast<int>(Open(languageIndex, dpiPercent, owner));
}

// Without a window there is nothing to bring forward. SW_RESTORE brings a minimised window back
// before it is shown and activated.
void CSelectDlg::Activate() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CSelectDlg::EndWithOk() {
    // EndDialog makes sense only while the modal loop runs, so a call before RunModal or after the
    // end does nothing.
    if (!m_hWnd || !IsModal()) return;
    // This becomes the result of RunModal. The window is hidden right after, without waiting for
    // the loop to unwind.
    EndDialog(ISelectView::kConfirmed);
    ShowWindow(SW_HIDE);
}

void CSelectDlg::OnCloseRequest() { Close(); }

// The ready signal goes out before kWindowCreated. The event carries a pointer to a local copy of
// the mode, so a handler cannot change m_mode through it.
void CSelectDlg::OnInitialised() {
    ReadySignal.Emit0();
    SelectMode mode = m_mode;
    RaiseEvent(kWindowCreated, &mode);
}

// ---- the page's events

void CSelectDlg::BuildEvents() {
    // Arguments are counted from 1. The data of an event is a local of its handler and passed by
    // pointer, so a receiver must copy what it wants to keep after RaiseEvent returns.
    PageEvents& e = Events();
    e.On(u"OnPageLoaded", {}, [this](const PageArgs&) {
         SelectMode mode = m_mode;
         RaiseEvent(kPageLoaded, &mode);
     })
        .On(u"OnTreeItemClick", {}, [this](const PageArgs& args) {
            // A click brings no number, so the third field is 0; OnTreeItemAdd fills it from its
            // third argument.
            SelectDeptEvent event{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), 0, m_mode};
            RaiseEvent(kTreeItemClick, &event);
        })
        .On(u"OnTreeItemAdd", {1, 2, 3}, [this](const PageArgs& args) {
            // A third argument that is no number arrives as 0 and does not stop the event.
            SelectDeptEvent event{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), IntOf(PageEvents::Arg(args, 3)), m_mode};
            RaiseEvent(kTreeItemAdd, &event);
        })
        .On(u"OnSearchChange", {1}, [this](const PageArgs& args) {
            SelectSearchEvent event{PageEvents::Arg(args, 1), m_mode};
            RaiseEvent(kSearchChange, &event);
        })
        .On(u"OnBtnCancle", {}, [this](const PageArgs&) { Defer(kCancelTimer, [this] { Close(); }); })
        .On(u"OnCreateNewGroup", {2}, [this](const PageArgs& args) {
            // The first argument stays one text, while the second is a "*" list and is split into
            // ids.
            SelectGroupEvent event{PageEvents::Arg(args, 1), Split(PageEvents::Arg(args, 2))};
            RaiseEvent(kCreateNewGroup, &event);
        })
        .On(u"OnAddGroup", {1}, [this](const PageArgs& args) {
            std::vector<CString> ids = Split(PageEvents::Arg(args, 1));
            RaiseEvent(kAddGroup, &ids);
        })
        .On(u"OnCreateConf", {1, 2}, [this](const PageArgs& args) {
            std::vector<SelectConfEntry> entries;
            // When the two lists do not pair up, nothing is raised and the presenter hears nothing
            // of the attempt.
            if (ConfEntries(PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), entries)) RaiseEvent(kCreateConf, &entries);
        })
        .On(u"OnCreateAppointConf", {1, 2, 3, 4, 5}, [this](const PageArgs& args) {
            SelectAppointEvent event;
            // The members are checked first, so an appointment with unusable lists is dropped
            // before its other fields are read.
            if (!ConfEntries(PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), event.entries)) return;
            // The page sends start time, subject and UTC start time in this order, as arguments 3,
            // 4 and 5.
            event.startTime = PageEvents::Arg(args, 3);
            event.subject = PageEvents::Arg(args, 4);
            event.startTimeUtc = PageEvents::Arg(args, 5);
            RaiseEvent(kCreateAppointConf, &event);
        })
        .On(u"OnAddConf", {1, 2}, [this](const PageArgs& args) {
            std::vector<SelectConfEntry> entries;
            if (ConfEntries(PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), entries)) RaiseEvent(kAddConf, &entries);
        })
        .On(u"OnBtnSelectMember", {}, [this](const PageArgs& args) {
            std::vector<CString> ids = Split(PageEvents::Arg(args, 1));
            RaiseEvent(kSelectMember, &ids);
        })
        .On(u"OnOrgMemberShowMore", {1}, [this](const PageArgs& args) { OnOrgMemberShowMore(PageEvents::Arg(args, 1)); })
        .On(u"OnBtnForward", {1, 2}, [this](const PageArgs& args) {
            // The fields come in the opposite order to the arguments: the flag is argument 2, the
            // ids argument 1. Only the exact text "true" counts as 1.
            SelectForwardEvent event{PageEvents::Arg(args, 2) == u"true" ? 1 : 0, Split(PageEvents::Arg(args, 1))};
            RaiseEvent(kForward, &event);
        })
        .Raise(u"PlayKeySound", kKeySound)
        .Raise(u"UpdateAppointTime", kUpdateAppointTime)
        .On(u"OnSearchMemberScroll", {}, [this](const PageArgs&) { OnSearchMemberScroll(); })
        .On(u"OnExtDeptItemClick", {1, 2}, [this](const PageArgs& args) {
            SelectDeptEvent event{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), 0, m_mode};
            RaiseEvent(kExtDeptItemClick, &event);
        })
        .On(u"OnExtDeptItemAdd", {1, 2, 3}, [this](const PageArgs& args) {
            SelectDeptEvent event{PageEvents::Arg(args, 1), PageEvents::Arg(args, 2), IntOf(PageEvents::Arg(args, 3)), m_mode};
            RaiseEvent(kExtDeptItemAdd, &event);
        })
        .RaiseText(u"OnClickHead", kClickHead, 1, true);
}

bool CSelectDlg::ConfEntries(const SStringW& ids, const SStringW& types, std::vector<SelectConfEntry>& entries) {
    // The lists are paired by position: ids "a*b" with types "0*2" give {a, 0} and {b, 2}.
    // `entries` is appended to, and stays untouched when the counts differ or the id list is
    // empty.
    const std::vector<CString> idList = Split(ids), typeList = Split(types);
    if (idList.empty() || idList.size() != typeList.size()) return false;
    for (std::size_t i = 0; i < idList.size(); ++i) entries.push_back({idList[i], EntryType(typeList[i])});
    return true;
}

void CSelectDlg::ShowPage(const CString& script, int code, std::vector<CString> ids) {
    CString details;
    // Points at a local, so it must be set back to null before this method returns; the answers
    // have to arrive while RaiseEvent is still running. `ids` is taken by value because the event
    // hands out a pointer to it.
    m_details = &details;
    if (!ids.empty()) RaiseEvent(code, &ids);
    m_details = nullptr;
    // The page call comes first, so the members are on the page when the calls with their details
    // run.
    RunScript(details.IsEmpty() ? script : script + u";" + details);
}

void CSelectDlg::SendDetails(const CString& script) {
    // Not inside ShowPage: details that come later, for instance after a server answer, go to the
    // page at once.
    if (!m_details) {
        RunScript(script);
        return;
    }
    // A separator goes between collected calls only; ShowPage puts the one before the first.
    if (!m_details->IsEmpty()) *m_details += u";";
    *m_details += script;
}

void CSelectDlg::OnOrgMemberShowMore(const SStringW& list) {
    // Looked up with find, because operator[] would create an empty page. With 65 members page 0
    // is already shown, the first call adds 30, the second 5, and a third does nothing.
    auto next = m_orgPages.find(m_orgPage + 1);
    if (next == m_orgPages.end()) return;
    ++m_orgPage;
    // A copy, which stays valid when an event handler loads another department and m_orgPages is
    // replaced.
    const std::vector<CString> ids = next->second;
    ShowPage(JsString::CallWithFragment(u"AddOrgMembers", {list}, HtmlListBuilder::MakeSelectMemberList(ids)), kOrgMembersShown, ids);
}

void CSelectDlg::OnSearchMemberScroll() {
    // Works as OnOrgMemberShowMore does, but on the search pages: 45 results come as 20, 20 and 5.
    // There is a single result list, so the page names none.
    auto next = m_searchPages.find(m_searchPage + 1);
    if (next == m_searchPages.end()) return;
    ++m_searchPage;
    const std::vector<CString> ids = next->second;
    ShowPage(JsString::CallWithFragments(u"AddSearchMembers", {HtmlListBuilder::MakeSearchMemberList(ids)}), kSearchMembersShown, ids);
}

// ---- the page's calls

void CSelectDlg::InitPage(const SelectInitData& data) {
    // Filled by MakeSelectLeftTabs as two separate fragments, the tab heads and the panes under
    // them.
    CString heads, panes;
    HtmlListBuilder::MakeSelectLeftTabs(data.tabs, heads, panes);
    // CallWithFragments takes fragments prepared for a script, so the two star lists, which are
    // plain text, are escaped here first.
    RunScript(JsString::CallWithFragments(u"InitLeftTab", {heads, panes, HtmlListBuilder::MakeSelectedMemberList(data.selectedItems, data.numberItems),
                                                 JsString::Escape(StarList(data.fixedIdList)),
                                                 JsString::Escape(StarList(data.memberIdList))}));

    // A title from the caller wins; an empty one is replaced by the text of the mode.
    CString title = data.title;
    if (title.IsEmpty()) {
        switch (m_mode) {
            case SelectMode::CreateGroup:
            case SelectMode::AddGroupMembers: title = Tr(u"groupSelect"); break;
            case SelectMode::CreateConference:
            case SelectMode::AddConferenceMembers: title = Tr(u"conferenceSelect"); break;
            case SelectMode::Forward: title = Tr(u"forwardSelect"); break;
            case SelectMode::SelectContacts: title = Tr(u"title"); break;
        }
    }
    // A layout without this child, or a title that is still empty, leaves the caption as it is.
    if (SWindow* text = FindChildByName(u"WindowTitle"); text && !title.IsEmpty()) text->SetWindowText(title);

    // Shared by the two conference modes, as is confMembers below.
    const auto defaultType = [&] { RunScript(data.callTypeNotMobile ? u"SetDefaultConfType('SIP')" : u"SetDefaultConfType('MOBILE')"); };
    const auto confMembers = [&] {
        CString script;
        script.Format(u"SetConfMember('%d', '%d')", data.confMinMembers, data.confMaxMembers);
        RunScript(script);
    };
    // The tabs and the selected members have been sent by now; each mode adds the calls its own
    // page needs.
    switch (m_mode) {
        case SelectMode::CreateGroup:
        case SelectMode::AddGroupMembers:
            // The second argument tells the page whether a group is being created or an existing
            // one extended.
            RunScript(JsString::Call(u"InitGroupName",
                                     {data.groupName, m_mode == SelectMode::CreateGroup ? u"true" : u"false"}));
            break;
        case SelectMode::CreateConference:
            // Without a subject the page gets the owner's name followed by the translated
            // "whoHoldConference".
            RunScript(JsString::Call(u"InitConfInfo", {data.confSubject.IsEmpty() ? data.ownerName + Tr(u"whoHoldConference")
                                                                                  : data.confSubject}));
            for (const CString& number : data.plainNumbers) RunScript(JsString::Call(u"addConfNumber", {number}));
            defaultType();
            confMembers();
            RunScript(u"SetConfAdmin()");
            // Sent after defaultType, so a member's own call type follows the default for
            // everyone.
            for (const auto& [id, mobile] : data.memberCallTypes)
                RunScript(JsString::Call(u"SetMemberDefaultConfType", {id, mobile ? u"mobile" : u"network"}));
            break;
        case SelectMode::AddConferenceMembers: {
            RunScript(u"InitConfAdd()");
            defaultType();
            confMembers();
            CString script;
            // Here maxCount is how many more members the conference takes, beside the limits that
            // confMembers sends.
            script.Format(u"SetRemainConfMember('%d')", data.maxCount);
            RunScript(script);
            break;
        }
        case SelectMode::Forward:
        case SelectMode::SelectContacts: {
            CString script;
            script.Format(u"InitMaxCount(%d)", data.maxCount);
            RunScript(script);
            break;
        }
    }
    if (data.showConfirm) RunScript(u"InitShowConfirm()");
}

void CSelectDlg::UpdateOrgMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) {
    // The new list replaces the old pages and the count starts again, so "more" continues in this
    // department. Only the first 30 members go out now.
    m_orgPages = Pages(IdsOf(members), kOrgPageSize);
    m_orgPage = 0;
    // operator[] on an empty map would add a page 0, hence the count. With no members the page
    // call still runs, with an empty list, and no event is raised.
    const std::vector<CString> first = m_orgPages.count(0) ? m_orgPages[0] : std::vector<CString>();
    ShowPage(JsString::CallWithFragment(u"UpdateOrgMembers", {event.first}, HtmlListBuilder::MakeSelectMemberList(first)),
             kOrgMembersShown, first);
}

void CSelectDlg::UpdateOrgMemberList(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) {
    // The same page function as UpdateOrgMembers, but the rows are built from full records: the
    // whole list goes out at once and no details are asked for.
    RunScript(JsString::CallWithFragment(u"UpdateOrgMembers", {event.first}, HtmlListBuilder::MakeOrgMemberList(members)));
}

void CSelectDlg::UpdateConvMembers(const std::vector<SelectMemberItem>& members) {
    RunScript(JsString::CallWithFragments(u"UpdateConvMembers", {HtmlListBuilder::MakeOrgMemberList(members)}));
}

void CSelectDlg::InitSearchMembers(const std::vector<SelectMemberItem>& members) {
    // Replaces the results of the previous search and goes back to its first page.
    m_searchPages = Pages(IdsOf(members), kSearchPageSize);
    m_searchPage = 0;
    const std::vector<CString> first = m_searchPages.count(0) ? m_searchPages[0] : std::vector<CString>();
    // With no results the "no results" text takes the list's place, and the empty id list keeps
    // ShowPage from raising its event.
    ShowPage(JsString::CallWithFragments(u"InitSearchMembers",
                               {first.empty() ? HtmlListBuilder::MakeNoResultsText() : HtmlListBuilder::MakeSearchMemberList(first)}),
             kSearchMembersShown, first);
}

void CSelectDlg::UpdateSearchMembers(const std::vector<SelectMemberItem>& members) {
    // One script for all the members, "call;call;call". It passes through SendDetails, so rows
    // that arrive while ShowPage raises its event join that page call.
    CString script;
    for (const SelectMemberItem& member : members) {
        if (!script.IsEmpty()) script += u";";
        script += JsString::CallWithFragment(u"UpdateSearchMember", {member.id}, HtmlListBuilder::MakeSearchMemberItem(member));
    }
    if (!script.IsEmpty()) SendDetails(script);
}

void CSelectDlg::UpdateMemberInfo(const SelectMemberItem& member) {
    // The JSON goes to the page as one quoted string argument, not as an object literal.
    SendDetails(JsString::Call(u"updateMemberInfo", {StringHelper::Utf8ToCString(JsonHelper::WriteCompact(MemberJson(member)).c_str())}));
}

void CSelectDlg::UpdateMembersInfo(const std::vector<SelectMemberItem>& members) {
    // An empty list would only cost a page call that changes nothing.
    if (members.empty()) return;
    Json::Value list(Json::arrayValue);
    for (const SelectMemberItem& member : members) list.append(MemberJson(member));
    SendDetails(JsString::Call(u"updateMembersInfo", {StringHelper::Utf8ToCString(JsonHelper::WriteCompact(list).c_str())}));
}

void CSelectDlg::UpdateAppointTime(int year, int month, int day, int hour, int minute, int second) {
    CString script;
    // The arguments are numbers, so this call needs no escaping. They go to the page unchanged.
    script.Format(u"UpdateAppointTimeFromServer(%d, %d, %d, %d, %d, %d)", year, month, day, hour, minute, second);
    RunScript(script);
}

void CSelectDlg::UpdateExtDeptMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) {
    // Not cut into pages: every id is shown and its details are asked for in one step.
    ShowPage(JsString::CallWithFragment(u"UpdateExtDeptMembers", {event.first}, HtmlListBuilder::MakeSelectMemberList(ids)),
             kOrgMembersShown, ids);
}

void CSelectDlg::AddExtItemMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) {
    // For ids a and b the script is the list call, then AddSelectMember for a and for b, then the
    // collected details.
    ShowPage(JsString::CallWithFragment(u"AddExtItemMembers", {event.first}, HtmlListBuilder::MakeSelectMemberList(ids)) +
                 ChooseAll(ids),
             kOrgMembersShown, ids);
}

void CSelectDlg::AddTreeItemMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) {
    const std::vector<CString> ids = IdsOf(members);
    // All members are shown at once, so they are stored as a single page 0 whatever their number.
    // A later "more" finds no page 1 and does nothing.
    m_orgPages = {{0, ids}};
    m_orgPage = 0;
    ShowPage(JsString::CallWithFragment(u"AddTreeItemMembers", {event.first}, HtmlListBuilder::MakeSelectMemberList(ids)) +
                 ChooseAll(ids),
             kOrgMembersShown, ids);
}

void CSelectDlg::ShowErrorToast(int toast) {
    // The code is an index into kToastKeys, 0 to 6: code 2 shows "networkError". Anything outside
    // is ignored.
    if (toast < 0 || toast >= static_cast<int>(std::size(kToastKeys))) return;
    const SStringW text = Tr(kToastKeys[toast]);
    if (text.IsEmpty()) return;
    RunScript(JsString::Call(u"ShowErrorToast", {text}));
}

// The page takes the flag as the text 'true' or 'false', not as a script boolean.
void CSelectDlg::ShowLoading(bool show) { RunScript(show ? u"ShowLoading('true')" : u"ShowLoading('false')"); }

}  // namespace SOUI
