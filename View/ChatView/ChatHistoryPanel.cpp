/*
 * Runs the history side of one conversation's chat view: a panel of native buttons around a web
 * page that draws the lists. Data handed in is turned into HTML by HtmlListBuilder and sent to the
 * page as script calls, while clicks and page calls go out as events on the frame, each carrying
 * the conversation id. Init must come first, since it finds the windows and subscribes to them.
 * Opening the panel creates the browser and loads the page, whose loaded report is passed on as an
 * event; closing ends the browser. The list of days and the current day are shared state: incoming
 * data sets them, and the paging buttons read them.
 */
#include "View/ChatView/ChatHistoryPanel.h"

#include <Poco/DateTime.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "Presenter/Base/MessageFragments.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

constexpr const char* kPanelTag = "ChatView";

// Compares the calendar date only, because the current day may carry a time of day, as it does
// when it starts out as Now().
bool SameDay(const Poco::LocalDateTime& a, const Poco::LocalDateTime& b) {
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}

// Element key as the page knows it. The kinds used here are 0 for a message, 1 for a file and 2
// for an image, which also needs its own id as the second part.
CString Key(int kind, const CString& first, const CString& second = CString()) {
    return HtmlListBuilder::MakeHistoryTabKey(kind, first, second);
}

// A page argument as a whole decimal number; false for anything else.
bool ReadNumber(const SStringW& text, int& out) {
    // Nine digits at most keep the value at 999999999 or below, so the sum cannot overflow a
    // 32-bit int. A sign or a space fails the digit test.
    if (text.IsEmpty() || text.GetLength() > 9) return false;
    int value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        value = value * 10 + (text[i] - u'0');
    }
    // Written on success only; after a refusal the caller's variable is unchanged.
    out = value;
    return true;
}

}  // namespace

ChatHistoryPanel::ChatHistoryPanel(SWindow* view, IChatView* frame, const CString& id, int languageIndex)
    : m_view(view), m_frame(frame), m_id(id), m_languageIndex(languageIndex), m_current(TimeHelper::Now()) {}

// The web view is a window found under the view, so the view must still exist when the panel is
// destroyed.
ChatHistoryPanel::~ChatHistoryPanel() {
    if (m_web) m_web->CloseBrowser();
}

SWindow* ChatHistoryPanel::Find(const char16_t* name) const { return m_view->FindChildByName(name); }

// The argument is a pointer to a local of the calling method, valid only until this returns. A
// handler has to copy what it wants to keep.
void ChatHistoryPanel::Raise(int code, void* argument) {
    if (m_frame) m_frame->Event.Emit2(code, argument);
}

// Handlers get a pointer to a copy, so they cannot alter m_id through it.
void ChatHistoryPanel::RaiseId(int code) {
    CString id = m_id;
    Raise(code, &id);
}

// Only asks for a day. m_current stays as it is until a page of messages comes back and names its
// day, so an unanswered request leaves the buttons right.
void ChatHistoryPanel::RaiseDay(const Poco::LocalDateTime& day) {
    HistoryDayEvent e{m_id, day};
    Raise(ChatViewEvent::kHistoryDay, &e);
}

void ChatHistoryPanel::Init() {
    // A view that already holds the panel's windows keeps them; loading the layout again would
    // create a second set under the same names.
    if (!Find(u"WndHistoryRecord")) {
        pugi::xml_document doc;
        if (SHostWnd::LoadLayout(u"LAYOUT:ChatViewHistoryLayout", doc)) m_view->CreateChildren(doc.child("SOUI"));
    }
    // Looked up after the layout is in place. Any of these may be null, and the other methods test
    // for that.
    m_panel = Find(u"WndHistoryRecord");
    m_check = Find(u"ChkShowHistory");
    m_web = m_view->FindChildByName2<SCefWebView>(u"WebHistoryMsg");
    if (m_check)
        m_check->SubscribeEvent(EVT_CMD, [this](EventArgs*) {
            OnShowHistory(m_check->IsChecked());
            return false;  // the frame sizes the window on the same click
        });
    // A button absent from the layout is skipped. The handler is captured by value because the
    // subscription outlives this call.
    auto onClick = [this](const char16_t* name, std::function<void()> handler) {
        if (SWindow* w = Find(name))
            w->SubscribeEvent(EVT_CMD, [handler](EventArgs*) {
                handler();
                return true;
            });
    };
    onClick(u"BtnHistoryFirstPage", [this] { Navigate(kFirst); });
    onClick(u"BtnHistoryPrevPage", [this] { Navigate(kPrevious); });
    onClick(u"BtnHistoryNextPage", [this] { Navigate(kNext); });
    onClick(u"BtnHistoryLastPage", [this] { Navigate(kLast); });
    onClick(u"BtnAsyncMsgs", [this] { RaiseId(ChatViewEvent::kSyncArchive); });
    onClick(u"BtnExportMsgs", [this] { RaiseId(ChatViewEvent::kExportHistory); });
    onClick(u"BtnSearchHistory", [this] { RaiseId(ChatViewEvent::kHistorySearchButton); });
    // The page shows the calendar itself; the chosen date comes back as the page call
    // OnCalendarSelected.
    onClick(u"BtnHistoryDate", [this] { ExecuteHistoryScript(u"ShowHistoryCalendar()"); });
    if (m_web)
        m_web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* note = static_cast<EventWebViewNotify*>(e);
            // only the calls of this panel's own page: the engine's reports are not events of the page
            if (note->fromPage) OnPageEvent(note->name, note->args);
            return true;
        });
    // No days are known yet, so all four paging buttons start disabled.
    SetButtons();
}

bool ChatHistoryPanel::IsOpen() const { return m_panel && m_panel->IsVisible(false); }

// Takes the same path as a user's click, so the check box's other subscribers hear of it too. The
// check is set before the command is fired because the handler reads IsChecked(). An open panel is
// left alone, without a reload.
void ChatHistoryPanel::Open() {
    if (!m_check || m_check->IsChecked()) return;
    m_check->SetCheck(true);
    m_check->FireCommand();
}

void ChatHistoryPanel::OnShowHistory(bool checked) {
    if (!m_panel) return;
    KLOG_INFO(kPanelTag, u"sv:set hiswnd visible:%d, sidewnd:%d", checked ? 1 : 0, checked ? 0 : 1);
    // The history panel and the right panel take turns: one is shown exactly when the other is
    // hidden.
    m_panel->SetVisible(checked);
    if (SWindow* right = Find(u"WndRightPanel")) right->SetVisible(!checked);
    if (SWindow* holder = Find(u"WndSpaceHolder")) holder->SetVisible(false);
    if (SWindow* split = Find(u"BtnSplit")) split->SetCheck(false);
    // the conversation's body gives the panel its room
    if (SWindow* body = Find(u"WndChatBody")) body->SetAttribute(u"pos", checked ? u"0,57dp,-360dp,-0" : u"0,57dp,-0,-0");
    if (m_view->GetParent()) m_view->RequestRelayout();
    if (!m_web) return;
    // The page and all it was showing go with the browser, so the lists have to be sent again
    // after the next opening.
    if (!checked) {
        m_web->CloseBrowser();
        RaiseId(ChatViewEvent::kHistoryClosed);
        return;
    }
    // The browser has to exist before an address can be loaded into it. The lists are not sent
    // here: the page first has to report OnPageLoaded.
    m_web->CreateBrowser();
    m_web->SetPageName(u"history");
    m_web->LoadUrl(GetAppPaths().webFolder + UiLocale::PageFile(u"history", m_languageIndex));
    m_web->SetFocus();
}

// ---- the page calls

void ChatHistoryPanel::ExecuteHistoryScript(const CString& script) {
    // A raw line break inside a quoted JavaScript string is a syntax error and would lose the
    // whole call, so breaks are converted before anything is sent.
    const CString text = HtmlHelper::LineBreaksToHtml(script);
    // Recording keeps the text exactly as sent, and works without a web view.
    if (m_recording) m_scripts.push_back(text);
    if (m_web) m_web->ExecuteJavaScript(text);
}

namespace {
// name('fragment', 'fragment', ...): each fragment escapes its outside texts already (see the list
// builders), so it goes between the quotes as it stands; plain texts go through JsString. Put together in
// room made once: a day's list runs to megabytes.
CString FragmentCall(const char16_t* name, std::initializer_list<CString> fragments, std::initializer_list<CString> plain = {}) {
    std::vector<CString> quoted;
    // Upper bound of the length: 2 for the parentheses, 4 per fragment for its quotes and
    // separator, 2 per plain text, whose quotes Quote has already added. For "AddHistoryFiles"
    // with one fragment of 10 characters that is 15 + 2 + 14 = 31, of which 29 are used, as the
    // first argument has no separator.
    std::size_t size = std::char_traits<char16_t>::length(name) + 2;
    for (const CString& f : fragments) size += static_cast<std::size_t>(f.GetLength()) + 4;
    for (const CString& p : plain) {
        quoted.push_back(JsString::Quote(p));
        size += static_cast<std::size_t>(quoted.back().GetLength()) + 2;
    }
    std::u16string script;
    script.reserve(size);
    script += name;
    script += u'(';
    bool first = true;
    const auto separate = [&] {
        if (!first) script += u", ";
        first = false;
    };
    for (const CString& f : fragments) {
        separate();
        script += u'\'';
        script += f.View();
        script += u'\'';
    }
    // Plain texts follow all fragments, so the page's function must take its parameters in that
    // order.
    for (const CString& q : quoted) {
        separate();
        script += q.View();
    }
    script += u')';
    return CString(std::move(script));
}
}  // namespace

// Replaces the whole state. The days and the current day are set before SetButtons, which compares
// the two.
void ChatHistoryPanel::InitHistory(const HistoryViewData& data) {
    m_days = data.days;
    m_current = data.dayPage.day;
    SetButtons();
    HistoryPageData page;
    page.days = data.days;
    page.messages = data.dayPage.items;
    page.images = data.images.page;
    page.files = data.files.page;
    const HtmlListBuilder::HistoryLists lists = HtmlListBuilder::MakeHistoryLists(page);
    ExecuteHistoryScript(FragmentCall(u"InitHistory", {lists.messages, lists.images, lists.files},
                                      {HtmlListBuilder::MakeHistoryDateList(data.days)}));
}

// Changes the day shown but keeps the list of days, so the buttons are judged against the list
// from InitHistory.
void ChatHistoryPanel::UpdateHistoryAllIm(const HistoryDayPage& page) {
    m_current = page.day;
    SetButtons();
    ExecuteHistoryScript(FragmentCall(u"UpdateHistoryAllIm", {HtmlListBuilder::MakeHistoryMsgList(page.items)}));
}

void ChatHistoryPanel::AddHistoryImages(const HistoryImages& images) {
    ExecuteHistoryScript(FragmentCall(u"AddHistoryImages", {HtmlListBuilder::MakeHistoryImageList(images.page)}));
}

void ChatHistoryPanel::AddHistoryFiles(const HistoryFiles& files) {
    ExecuteHistoryScript(FragmentCall(u"AddHistoryFiles", {HtmlListBuilder::MakeHistoryFileList(files.page)}));
}

// Sends one script per item. The key must be built just as the list builder built it for the
// element, or the page finds nothing to replace.
void ChatHistoryPanel::ReplaceHistoryIm(const HistoryMessageChange& change) {
    for (const HistoryItem& item : change.items)
        ExecuteHistoryScript(u"ReplaceById(" + JsString::Quote(Key(0, item.msgId)) + u", '" +
                             HtmlListBuilder::MakeHistoryMsgItem(item, CString()) + u"')");
}

void ChatHistoryPanel::ReplaceHistoryImage(const HistoryImageChange& change) {
    for (const HistoryImageRecord& image : change.images)
        ExecuteHistoryScript(u"ReplaceById(" + JsString::Quote(Key(2, image.msgId, image.id)) + u", '" +
                             HtmlListBuilder::MakeHistoryImageItem(image) + u"')");
}

void ChatHistoryPanel::ReplaceHistoryFile(const HistoryFileChange& change) {
    // A file is keyed by its extra text if it has one, otherwise by its message id: extra "x7"
    // with message "m1" gives the key of "x7", an empty extra that of "m1".
    for (const HistoryFileItem& file : change.files)
        ExecuteHistoryScript(u"ReplaceById(" + JsString::Quote(Key(1, file.extra.IsEmpty() ? file.msgId : file.extra)) +
                             u", '" + HtmlListBuilder::MakeHistoryFileItem(file) + u"')");
}

// Switches to the day of the message and passes the message's key along with the list, whereas
// LocateHistoryMessage sends the key alone and relies on the list already in the page.
void ChatHistoryPanel::InitLocationAllIm(const HistoryLocation& location) {
    m_current = location.page.day;
    SetButtons();
    ExecuteHistoryScript(FragmentCall(u"InitLocationAllIm", {HtmlListBuilder::MakeHistoryMsgList(location.page.items)},
                                      {Key(0, location.messageId)}));
}

void ChatHistoryPanel::LocateHistoryMessage(const CString& messageId) {
    ExecuteHistoryScript(JsString::Call(u"LocalHistoryMsg", {Key(0, messageId)}));
}

void ChatHistoryPanel::ShowSearchContent(const HistorySearchContent& content) {
    CString html = HtmlListBuilder::MakeHistorySearchList(content.result);
    // No hits give a translated line instead of an empty list. The translation is escaped because
    // it ends up inside a quoted script string.
    if (html.IsEmpty())
        html = u"<div class=\"class_search_empty\">" +
               HtmlHelper::EscapeJsonUnicode(UIApplication::TranslateOrKey(u"NoRecord", u"ChatViewCtx")) + u"</div>";
    CString count;
    count.Format(u"%d", static_cast<int>(content.result.found.size()));
    ExecuteHistoryScript(u"ShowSearchContent('" + count + u"', '" + html + u"')");
}

// The page copies its own selection; modes other than 0, 1 and 3 do nothing.
void ChatHistoryPanel::CopyHistorySelection(const HistoryCopyRequest& request) {
    if (request.mode == 0 || request.mode == 1 || request.mode == 3) ExecuteHistoryScript(u"document.execCommand('copy')");
}

// ---- days

void ChatHistoryPanel::SetButtons() {
    // Expects the days in ascending order. With the 3rd, 5th and 9th, the 5th enables all four
    // buttons, the 3rd only next and last, and a single day shown disables all. A current day
    // missing from the list matches neither end, so all four are enabled.
    const bool any = !m_days.empty();
    const bool atFirst = any && SameDay(m_current, m_days.front());
    const bool atLast = any && SameDay(m_current, m_days.back());
    auto enable = [this](const char16_t* name, bool on) {
        if (SWindow* w = Find(name)) w->EnableWindow(on, true);
    };
    enable(u"BtnHistoryFirstPage", any && !atFirst);
    enable(u"BtnHistoryPrevPage", any && !atFirst);
    enable(u"BtnHistoryNextPage", any && !atLast);
    enable(u"BtnHistoryLastPage", any && !atLast);
}

// Works out the target day and asks for it. With no days, or a current day that is not in the list
// when stepping, today is asked for.
void ChatHistoryPanel::Navigate(Choice choice) {
    Poco::LocalDateTime day = TimeHelper::Now();
    if (!m_days.empty()) {
        if (choice == kFirst) {
            day = m_days.front();
        } else if (choice == kLast) {
            day = m_days.back();
        } else {
            for (std::size_t i = 0; i < m_days.size(); ++i) {
                if (!SameDay(m_days[i], m_current)) continue;
                // Steps through the list, not the calendar: from the 5th among the 3rd, 5th and
                // 9th, previous is the 3rd and next the 9th. At either end the same day is asked
                // for again.
                if (choice == kPrevious) day = i == 0 ? m_days[0] : m_days[i - 1];
                else day = i + 1 == m_days.size() ? m_days[i] : m_days[i + 1];
                break;
            }
        }
    }
    RaiseDay(day);
}

// ---- the page's events

void ChatHistoryPanel::OnPageEvent(const SStringW& name, const std::vector<SStringW>& args) {
    // An argument the page left out reads as empty, so the branches below test for emptiness
    // instead of counting.
    auto arg = [&](std::size_t i) { return i < args.size() ? CString(args[i]) : CString(); };
    auto parse = [](const CString& key, int& kind, CString& first, CString& second) {
        return !key.IsEmpty() && HtmlListBuilder::ParseHistoryTabKey(key, kind, first, second);
    };
    int kind = 0;
    CString first, second;
    if (name == u"OnPageLoaded") {
        RaiseId(ChatViewEvent::kHistoryLoaded);
    } else if (name == u"OnHistoryMoreImages") {
        RaiseId(ChatViewEvent::kHistoryMoreImages);
    } else if (name == u"OnHistoryMoreFiles") {
        RaiseId(ChatViewEvent::kHistoryMoreFiles);
    } else if (name == u"OnDbClickImg") {
        if (arg(0).IsEmpty() || arg(1).IsEmpty()) return;
        HistoryItemRef ref{m_id, arg(0), arg(1)};
        Raise(ChatViewEvent::kHistoryImageOpen, &ref);
    } else if (name == u"OnClickVoice" || name == u"OnHistoryClickVideo") {
        if (arg(0).IsEmpty()) return;
        HistoryItemRef ref{m_id, arg(0), CString()};
        Raise(name == u"OnClickVoice" ? ChatViewEvent::kHistoryVoice : ChatViewEvent::kHistoryVideo, &ref);
    } else if (name == u"OnCalendarSelected") {
        // "year-month-day"; a date that does not exist is dropped
        std::vector<CString> parts;
        // "2024-2-30" splits into three numbers but fails isValid, while "2024-2-29" passes. The
        // check comes before the LocalDateTime is built, as its constructor requires a valid date.
        // The day need not be in m_days.
        HtmlListBuilder::SplitString(arg(0), u"-", parts);
        int y = 0, m = 0, d = 0;
        if (parts.size() != 3 || !ReadNumber(parts[0], y) || !ReadNumber(parts[1], m) || !ReadNumber(parts[2], d) ||
            !Poco::DateTime::isValid(y, m, d))
            return;
        RaiseDay(Poco::LocalDateTime(y, m, d));
    } else if (name == u"OnHideHistoryBottom" || name == u"OnShowHistoryBottom") {
        const bool show = name == u"OnShowHistoryBottom";
        if (SWindow* bar = Find(u"WndHistoryBtm")) bar->SetVisible(show);
        if (SWindow* line = Find(u"SeparateLine")) line->SetVisible(show);
    } else if (name == u"OnShowHistoryMenu") {
        // Both flags must be present, though anything other than "true" counts as 0. The key
        // supplies the kind and the two ids.
        if (arg(1).IsEmpty() || arg(2).IsEmpty() || !parse(arg(0), kind, first, second)) return;
        HistoryMenuRequest request{m_id, kind, first, arg(1) == u"true" ? 1 : 0, second, arg(2) == u"true" ? 1 : 0};
        Raise(ChatViewEvent::kHistoryMenu, &request);
    } else if (name == u"OnDbClickHistoryFile") {
        // Only the first id of the key is passed on; the kind is not checked.
        if (!parse(arg(0), kind, first, second)) return;
        HistoryItemRef ref{m_id, first, CString()};
        Raise(ChatViewEvent::kHistoryFileOpen, &ref);
    } else if (name == u"OnCloseSearchState") {
        // Searching leaves m_current alone, so asking for that day again brings back the list
        // shown before the search.
        RaiseDay(m_current);
    } else if (name == u"OnBtnLocationMsg") {
        if (!parse(arg(0), kind, first, second)) return;
        HistoryItemRef ref{m_id, first, CString()};
        Raise(ChatViewEvent::kHistoryLocate, &ref);
    }
}

}  // namespace SOUI
