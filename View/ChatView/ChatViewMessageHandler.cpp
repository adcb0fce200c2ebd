/*
 * Builds and maintains the history pane of one conversation as a rich edit holding one XML block
 * per message, time line, divider or fetch-more row. Init has to run first, since it looks up the
 * child windows and subscribes the pane's events. Pages and new messages go through AddMessage,
 * which picks a builder by message kind and trims the pane to its block limit; later changes find
 * their block again by message id. Clicks and scrolls travel the other way and are raised to the
 * owner as numbered events. The flags for the today line, the overflow and the missing newest
 * blocks are shared by these paths, and ShowMessages and Clear reset them.
 */
#include "View/ChatView/ChatViewMessageHandler.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Presenter/Base/TimeTexts.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ImFormatter.h"
#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditDecorations.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditFileOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Shell.h"

namespace SOUI {
namespace {

constexpr const char* kHistoryTag = "ChatView";
constexpr const char* kHandlerTag = "ChatViewMessageHandler";
// These type strings are written into a block's type attribute and read back through GetType,
// which is how time lines and the fetch-more row are told apart from messages later. Writer and
// reader must use the same constant.
constexpr const char16_t* kTimestampType = u"ContentTimestamp";
constexpr const char16_t* kMessageType = u"ContentMessage";
constexpr const char16_t* kFetchMoreType = u"ContentFetchMore";
constexpr const char16_t* kFetchMoreName = u"FetchMoreMessageOle";
constexpr int kSaveFileAsCommand = 105;  // the message menu's "save as"
constexpr const char16_t* kSeparatorType = u"ContentSeperator";

// Ids, names and message texts are pasted into XML attributes and element bodies, so a quote or an
// angle bracket in them would otherwise break the block's markup and its insertion.
CString HistEscape(const CString& text) { return XmlHelper::EscapeXml(text); }
CString HistTr(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"ChatViewCtx"); }

// (year, day of the year) in UTC.
std::pair<int, int> UtcDate(std::int64_t seconds) {
    // The pair compares as a calendar day: 1 second gives {70, 0} and 86400 seconds gives {70, 1},
    // since tm_year counts from 1900 and tm_yday from 0. Both sides of a comparison must come from
    // here, or local and UTC days would mix.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year, tm.tm_yday};
}

// Points into the item's own list, so the result is valid only as long as the item lives and its
// list is unchanged; null for an item without parts.
const ImItem* FirstItem(const ChatItem& item) { return item.items.empty() ? nullptr : &item.items.front(); }

}  // namespace

// Stores its arguments without looking up a child window; the pane and the tips stay unset until
// Init, which needs the host's children to exist.
ChatViewMessageHandler::ChatViewMessageHandler(ImFormatter* formatter, IChatView* owner, const CString& sessionId, SWindow* host)
    : m_sessionId(sessionId), m_owner(owner), m_host(host), m_formatter(formatter) {}

ChatViewMessageHandler::~ChatViewMessageHandler() = default;

// A child that is not found leaves its pointer null, and the methods that use the tips, the input
// and the check box test for that. The subscribed lambdas hold this object's address, so it has to
// outlive the events of those windows.
void ChatViewMessageHandler::Init() {
    m_reminderTip = m_host->FindChildByName(u"WndReminderTip");
    m_previewTip = m_host->FindChildByName(u"WndMsgPreview");
    m_toastTip = m_host->FindChildByName(u"WndTosatTip");
    m_history = m_host->FindChildByName2<SImRichEdit>(u"EdtRecord");
    m_input = m_host->FindChildByName2<SImRichEdit>(u"EdtInput");
    m_historyCheck = m_host->FindChildByName(u"ChkShowHistory");
    if (m_history) {
        const LRESULT mask = m_history->SendMessage(EM_GETEVENTMASK);
        // The rich edit sends EN_LINK only when ENM_LINK is in its mask. The old mask is read
        // first and extended, because setting ENM_LINK alone would switch off the notifications
        // already asked for.
        m_history->SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask | ENM_LINK));
        m_history->SendMessage(EM_AUTOURLDETECT, 1);
        m_history->SubscribeEvent(EVT_RE_NOTIFY, [this](EventArgs* e) { return OnNotify(e); });
        m_history->SubscribeEvent(EVT_RE_OBJ, [this](EventArgs* e) { return OnObjEvent(e); });
        m_history->SubscribeEvent(EVT_RE_SCROLL, [this](EventArgs* e) { return OnScroll(e); });
    }
    if (m_reminderTip) m_reminderTip->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnReminderTipClicked(e); });
    if (m_previewTip) m_previewTip->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnPreviewTipClicked(e); });
}

// What the argument points to depends on the code: a CString with the session id for the loading
// events, a small struct for the others. Callers pass the address of a local, so a listener must
// copy what it wants to keep before it returns.
void ChatViewMessageHandler::Raise(int code, void* argument) {
    if (m_owner) m_owner->Event.Emit2(code, argument);
}

// For events that need no more than the message: the third field, which carries a picture or
// article id elsewhere, stays empty.
void ChatViewMessageHandler::RaiseMessage(int code, const CString& messageId) {
    ChatMessageEvent e{m_sessionId, messageId, CString()};
    Raise(code, &e);
}

// ---- adding

int ChatViewMessageHandler::AddMessage(int index, const ChatItem& item) {
    if (!m_history) return -1;
    KLOG_INFO(kHistoryTag, u"add message(name:%s => session:%s), type:%d, id:%s, isat:%d", item.label, m_sessionId, item.kind, item.msgId,
              item.isAtMe);
    int at = -1;
    switch (item.kind) {
        case ChatItem::kOrdinary: at = AddCommonMessage(index, item); break;
        case 1:
        case ChatItem::kTips: at = AddNoticeMessage(index, item); break;
        case ChatItem::kRecalled: at = AddRecalledMessage(index, item); break;
        case ChatItem::kNews: at = AddRichMessage(index, item); break;
        default: return -1;
    }
    if (at < 0) return -1;
    // the block limit trims the oldest block when a message is appended, the newest when older ones are
    // put in front, so that what was just inserted stays
    int next = at + 1;
    while (static_cast<int>(m_history->GetContentCount()) > kMaxBlocks) {
        const bool appended = next >= static_cast<int>(m_history->GetContentCount());
        const int removed = HandleOverflowMessages(!appended);
        if (removed < 0) break;
        // Removing a block in front of next shifts everything behind it down by one, so next has
        // to follow; a block removed at or beyond next leaves it unchanged.
        if (removed < next) --next;
        // the newest went: the pane now ends before them, and new messages wait until they are back
        if (!appended) m_tailTrimmed = true;
    }
    return next;
}

int ChatViewMessageHandler::AddCommonMessage(int index, const ChatItem& item) {
    // The formatter is shared and keeps state between messages, so Reset comes first. Content type
    // and avatar version are set before GetXml because the XML is taken from the formatter at that
    // point.
    m_formatter->Reset();
    m_formatter->Format(item);
    m_formatter->SetContentType(kMessageType);
    m_formatter->SetAvatarVersion(item.avatar.avatar.key);
    const int at = m_history->InsertContent(m_formatter->GetXml(), static_cast<UINT>(index));
    if (at < 0) return -1;
    // The XML names only the avatar's version; the picture's path is handed to the avatar object
    // once the block exists. A block without an avatar object is left as it is.
    if (RichEditContent* block = m_history->GetContent(static_cast<UINT>(at))) {
        if (RichEditObj* avatar = block->FindChildByName(u"avatar"))
            if (auto* a = dynamic_cast<RichEditAvatar*>(avatar)) a->SetImageKey(item.avatar.avatar.key, item.avatar.avatar.path);
    }
    // This finds the block by message id, so it can only work after the insertion. It settles at
    // once whether the resend or the sending button shows.
    UpdateSendState(item.msgId, item.flag);
    // A message that mentions the user joins the reminders, and the tip then shows it as the
    // newest one.
    if (item.isAtMe && m_reminderTip) AddReminder(item.msgId, item.label, GetImPlainText(item));
    return at;
}

// A notice is one centred grey line made from the first part's text; further parts are ignored,
// and a message without parts gives -1.
int ChatViewMessageHandler::AddNoticeMessage(int index, const ChatItem& item) {
    const ImItem* first = FirstItem(item);
    if (!first) return -1;
    CString xml;
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\" ><para id=\"para_%s\" margin=\"100,15,100,0\" break=\"1\" align=\"center\" >"
               u"<text font-size=\"9\" color=\"#808080\">%s</text></para></RichEditContent>",
               HistEscape(item.msgId), kMessageType, HistEscape(item.msgId), HistEscape(first->GetText()));
    return m_history->InsertContent(xml, static_cast<UINT>(index));
}

// Used both for a recalled message loaded with a page and for one recalled while shown, where
// UpdateMessage first deletes the old block and passes its index here. The new block takes the
// same message id, so later updates and deletions still find it.
int ChatViewMessageHandler::AddRecalledMessage(int index, const ChatItem& item) {
    const ImItem* first = FirstItem(item);
    if (!m_history || !first) return -1;
    const CString text = first->GetText() + HistTr(u"messageRecalled");
    CString link;
    // The link for editing the text again is added only when the field is exactly "True"; a
    // missing field leaves the plain line. The link string is finished markup, so it goes in
    // unescaped below while its label is escaped here.
    if (first->GetField(u"Reedit") == u"True") {
        link.Format(u"<text font-size=\"9\" color=\"#808080\">，</text>\t\t\t\t<text font-size=\"9\" color=\"#0000ff\" underline=\"1\" "
                    u"link=\"1\" text-type=\"resend\" >%s</text>",
                    HistEscape(HistTr(u"reedit")));
    }
    CString xml;
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\" ><para id=\"para_%s\" margin=\"100,15,100,0\" break=\"1\" align=\"center\" >"
               u"<text font-size=\"9\" color=\"#808080\">%s</text>%s</para></RichEditContent>",
               HistEscape(item.msgId), kMessageType, HistEscape(item.msgId), HistEscape(text), link);
    return m_history->InsertContent(xml, static_cast<UINT>(index));
}

int ChatViewMessageHandler::AddRichMessage(int index, const ChatItem& item) {
    if (item.kind != ChatItem::kNews) return -1;
    if (item.items.empty()) {
        KLOG_INFO(kHistoryTag, u"there is no articles!");
        return -1;
    }
    // All articles share one block, one element each, in the order of the items. Each keeps its
    // own id, by which UpdateNewsItem later hands over a picture that arrives late.
    CString articles;
    for (const ImItem& i : item.items) {
        if (i.GetType() != u"News") continue;
        // hasImage depends on State alone: any text in it gives 1, even while Path is still empty,
        // and an empty State gives 0.
        articles.AppendFormat(u"<article id=\"%s\" title=\"%s\" desc=\"%s\" image=\"%s\" hasImage=\"%d\"/>", HistEscape(i.GetId()),
                              HistEscape(i.GetTitle()), HistEscape(i.GetDesc()), HistEscape(i.GetField(u"Path")), i.GetField(u"State").IsEmpty() ? 0 : 1);
    }
    CString xml;
    xml.Format(u"<RichEditContent id=\"%s\" type=\"%s\"><para id=\"para_%s\" margin=\"50,10,50,10\" break=\"1\" align=\"center\" >"
               u"<articles name=\"articles\" selectable=\"0\">%s</articles></para></RichEditContent>",
               HistEscape(item.msgId), kMessageType, HistEscape(item.msgId), articles);
    return m_history->InsertContent(xml, static_cast<UINT>(index));
}

// Puts a time line in front of a message when it lies further than kTimeLineSpan from the last
// line, and returns the number of blocks added, 0 or 1, for the caller's index. The caller owns
// last and carries it from message to message; starting it at 0 gives the first message of a run a
// line.
int ChatViewMessageHandler::TryAddTimeMessage(int index, const ChatItem& item, std::int64_t& last) {
    const std::int64_t t = ChatItemSeconds(item);
    // The distance is taken without sign, so a message older than the last line can get one too.
    // It is measured from the last line and not from the previous message: three messages each 0.6
    // of the span apart get a line at the third, 1.2 spans after the first.
    const std::int64_t span = t > last ? t - last : last - t;
    if (span <= kTimeLineSpan) return 0;
    last = t;
    KLOG_INFO(kHandlerTag, u"msgTimestamp:%d,span:%d", static_cast<int>(t), static_cast<int>(span));
    CString xml;
    // The time goes into the block as a number besides the formatted text, because
    // GetLastMsgTimestamp and GetFirstTimestampAfter read it back from there. The "time_" prefix
    // keeps the id apart from the message's own.
    xml.Format(u"<RichEditContent id=\"time_%s\" type=\"%s\" timestamp=\"%I64d\" ><para id=\"para_%s\" margin=\"100,15,100,0\" "
               u"break=\"1\" align=\"center\" ><text font-size=\"9\" color=\"#808080\">%s</text></para></RichEditContent>",
               HistEscape(item.msgId), kTimestampType, t, HistEscape(item.msgId), HistEscape(CommonCall::FormatImTime(item.dateTime, 0)));
    return m_history->InsertContent(xml, static_cast<UINT>(index)) >= 0 ? 1 : 0;
}

// Marks the place where today's messages begin, once per filling of the pane, and returns the
// blocks added, 0 or 1. A previous of 0 means that the message before is unknown, so no line is
// drawn; 1 means that nothing comes before, and as second 1 lies in 1970 the first message of
// today can get the line.
int ChatViewMessageHandler::TryAddTodayLine(int index, std::int64_t previous, std::int64_t current) {
    if (m_todayShown || previous == 0 || current == 0 || !m_history) return 0;
    // Today is taken from the server's time and not the local clock, and all three dates are
    // compared in UTC. The line is wanted only if current falls on today and previous does not:
    // yesterday 23:50 followed by today 00:10 gives one, 00:10 followed by 00:20 gives none.
    const auto today = UtcDate(VizHelper::GetServerTime().timestamp().epochTime());
    if (UtcDate(current) != today || UtcDate(previous) == today) return 0;
    const CString xml = CString(u"<RichEditContent  type=\"") + kSeparatorType +
                        u"\" align=\"center\"><para margin=\"0,10,0,0\" break=\"1\"><split name=\"splitLine\" selectable=\"0\" />"
                        u"</para></RichEditContent>";
    const int at = m_history->InsertContent(xml, static_cast<UINT>(index));
    if (at < 0) return 0;
    if (RichEditContent* block = m_history->GetContent(static_cast<UINT>(at))) {
        // The text attribute is what sets this line apart from the plain divider of
        // InsertSeparator; both blocks have the same type. The position is refreshed after the
        // attribute is set.
        if (RichEditObj* split = block->FindChildByName(u"splitLine")) split->SetAttribute(u"text", u"todayLine");
        block->UpdatePosition();
    }
    // Set only after a successful insertion, so a failed one can be tried again with the next
    // message.
    m_todayShown = true;
    return 1;
}

// The row is recognised only as block 0, so callers insert it at 0, or with -1 into a pane they
// have just emptied.
int ChatViewMessageHandler::InsertFetchMore(int index) {
    CString xml;
    xml.Format(u"<RichEditContent type=\"%s\" align=\"center\"><para name=\"para\" margin=\"0,5,0,0\" break=\"1\">"
               u"<fetchmore name=\"%s\" selectable=\"0\" /></para></RichEditContent>",
               kFetchMoreType, kFetchMoreName);
    return m_history->InsertContent(xml, static_cast<UINT>(index));
}

// Divides the stored history from the current messages of a page; -1 appends, so it has to run
// between the two loops of ShowMessages.
void ChatViewMessageHandler::InsertSeparator() {
    const CString xml = CString(u"<RichEditContent  type=\"") + kSeparatorType +
                        u"\" align=\"center\"><para margin=\"0,10,0,0\" break=\"1\"><split selectable=\"0\" /></para>"
                        u"</RichEditContent>";
    m_history->InsertContent(xml, static_cast<UINT>(-1));
}

bool ChatViewMessageHandler::FirstIsFetchMore() const {
    RichEditContent* first = m_history ? m_history->GetContent(0) : nullptr;
    return first && first->GetType() == kFetchMoreType;
}

// Looks the object up anew on each call instead of keeping a pointer, since the row can be deleted
// or pushed in at any time. Null when block 0 is no fetch-more row.
RichEditFetchMoreOle* ChatViewMessageHandler::FetchMoreOle() const {
    if (!FirstIsFetchMore()) return nullptr;
    return dynamic_cast<RichEditFetchMoreOle*>(m_history->GetContent(0)->FindChildByName(kFetchMoreName));
}

int ChatViewMessageHandler::FetchMoreState() const {
    const RichEditFetchMoreOle* ole = FetchMoreOle();
    return ole ? ole->GetState() : -1;
}

// Removes one block, the last with trimEnd or else the oldest behind the fetch-more row, and
// returns the index it had; -1 when the pane is within its limit. AddMessage calls it until the
// count fits.
int ChatViewMessageHandler::HandleOverflowMessages(bool trimEnd) {
    if (static_cast<int>(m_history->GetContentCount()) <= kMaxBlocks) return -1;
    KLOG_INFO(kHistoryTag, u"msg count over than 100");
    // Done at the first overflow since the pane was filled or cleared: from then on older messages
    // are missing from the pane, so it needs a row at the top. The row offers to open the history
    // where the input is visible and otherwise hides its bar.
    if (!m_overflowHandled) {
        m_overflowHandled = true;
        if (!FirstIsFetchMore()) InsertFetchMore(0);
        if (RichEditFetchMoreOle* ole = FetchMoreOle()) {
            KLOG_INFO(kHistoryTag, u"set fetchMoreOle(%08x) to show history", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ole)));
            if (m_input && m_input->IsVisible(true)) ole->ShowOpenHistory();
            else ole->HideBar();
        }
    }
    // The fetch-more row at 0 is passed over, so with it the oldest block that can go is number 1.
    const UINT victim = trimEnd ? m_history->GetContentCount() - 1 : (FirstIsFetchMore() ? 1 : 0);
    // The id has to be read before the block is deleted. Without this the tip could offer to
    // scroll to a message that is gone; for a time line no reminder matches and nothing happens.
    if (RichEditContent* block = m_history->GetContent(victim)) RemoveReminder(block->GetId());
    m_history->DeleteContent(victim);
    // The undo buffer of the rich edit records deletions too, and would otherwise keep the trimmed
    // text for an undo in a pane that is filled by code.
    m_history->SendMessage(EM_EMPTYUNDOBUFFER);
    return static_cast<int>(victim);
}

// Returns the time of the last time line, not of the last message, which is what TryAddTimeMessage
// measures from; 0 when the pane has no time line. It uses the pane unchecked, so callers test it
// first.
std::int64_t ChatViewMessageHandler::GetLastMsgTimestamp() const {
    // The index is unsigned, so the test comes before the decrement: with 3 blocks the body sees
    // 2, 1, 0, and an empty pane never enters it.
    for (UINT i = m_history->GetContentCount(); i-- > 0;) {
        RichEditContent* block = m_history->GetContent(i);
        if (block && block->GetType() == kTimestampType) return block->GetTimestamp();
    }
    KLOG_INFO(kHandlerTag, u"time  = 0!!!");
    return 0;
}

// The search starts behind index, and the block at index itself is not looked at. The 0 for no
// time line makes TryAddTodayLine do nothing.
std::int64_t ChatViewMessageHandler::GetFirstTimestampAfter(int index) const {
    for (UINT i = static_cast<UINT>(index + 1); i < m_history->GetContentCount(); ++i) {
        RichEditContent* block = m_history->GetContent(i);
        if (block && block->GetType() == kTimestampType) return block->GetTimestamp();
    }
    return 0;
}

int ChatViewMessageHandler::ScrollPos() const { return m_history->GetScrollInfo().pos; }

// A negative position, which the arithmetic in AddMoreMessages can give, is taken as the top.
void ChatViewMessageHandler::SetScrollPos(int pos) { m_history->OnScroll(true, SB_THUMBPOSITION, std::max(0, pos)); }

// Replaces the whole pane: the fetch-more row first, then the history, a divider if there was any
// history, and the current messages, ending at the bottom. Painting is off in between so that the
// steps do not show, and it must be switched on again before the scroll and the repaint.
void ChatViewMessageHandler::ShowMessages(const ChatMessagePage& page) {
    if (!m_history) return;
    m_history->EnablePaint(false);
    m_history->Clear();
    // The flags describe the blocks just cleared. Resetting m_tailTrimmed lets new messages be
    // appended again, and m_newestAsked allows the next request for the newest.
    m_overflowHandled = false;
    m_todayShown = false;
    m_tailTrimmed = false;
    m_newestAsked = false;
    if (page.moreHistory) {
        InsertFetchMore(-1);
    } else if (page.roomNotSynced) {
        InsertFetchMore(-1);
        if (RichEditFetchMoreOle* ole = FetchMoreOle()) ole->ShowSyncMore();
    }
    // With more history on the server side of the row the message before the first one is unknown,
    // hence 0 and no today line there; without more history, 1 lets the line stand before the
    // first message.
    std::int64_t previous = page.moreHistory ? 0 : 1;
    std::int64_t last = 0;
    // Order matters here: the today line precedes the time line, which precedes its message. Both
    // previous and last run on through the history and the current messages, so the divider
    // between them does not start a new time line by itself.
    auto add = [&](const ChatItem& item) {
        const std::int64_t t = ChatItemSeconds(item);
        TryAddTodayLine(-1, previous, t);
        previous = t;
        TryAddTimeMessage(-1, item, last);
        AddMessage(-1, item);
    };
    for (const ChatItem& item : page.history) add(item);
    if (!page.history.empty()) InsertSeparator();
    for (const ChatItem& item : page.current) add(item);
    m_history->EnablePaint(true);
    m_history->ScrollToBottom();
    m_history->Invalidate();
}

void ChatViewMessageHandler::AddMoreMessages(const ChatMoreMessages& page) {
    if (!m_history) return;
    RichEditFetchMoreOle* fetchMore = FetchMoreOle();
    // Measured before anything is inserted or deleted; the scroll position at the end is worked
    // out from this state.
    const SRichEdit::ScrollInfo before = m_history->GetScrollInfo();
    int i = 0;
    // The row's new state decides where the page goes: at 1 behind a row that stays, at 0 when the
    // row is deleted because nothing older is left. After that deletion fetchMore points to a
    // deleted object and must not be used.
    if (fetchMore) {
        if (page.moreHistory) {
            KLOG_INFO(kHistoryTag, u"reset fetch more ole state");
            fetchMore->ShowFetchMore();
            i = 1;
        } else if (page.roomNotSynced) {
            fetchMore->ShowSyncMore();
            i = 1;
        } else {
            m_history->DeleteContent(0);
        }
    }
    std::int64_t previous = page.moreHistory ? 0 : 1;
    std::int64_t last = 0;
    for (const ChatItem& item : page.items) {
        const std::int64_t t = ChatItemSeconds(item);
        const int c = TryAddTodayLine(i, previous, t);
        previous = t;
        // Keeps i at the place for the message. Starting at 1 with both lines added, the today
        // line goes to 1 and the time line to 2, i becomes 3, the message goes there and
        // AddMessage returns 4. With neither line the message goes to 1 and 2 comes back.
        i += TryAddTimeMessage(i + c, item, last) + c;
        const int next = AddMessage(i, item);
        // On failure i stays where it is, behind the lines already added, so the next message
        // still lands in order.
        if (next < 0) {
            KLOG_INFO(kHistoryTag, u"insert msg failed.im id:%s", item.msgId);
        } else {
            i = next;
        }
    }
    const std::int64_t b = GetFirstTimestampAfter(i);
    // The change of day can also lie between the page's last message and the blocks that were
    // there before, a place the loop does not reach.
    TryAddTodayLine(i, previous, b);
    // the blocks after the page too: inserting before a paragraph can leave it with the new text's format
    m_history->RelayoutContents(0, m_history->GetContentCount());
    const SRichEdit::ScrollInfo after = m_history->GetScrollInfo();
    // Keeps the same text in view while the content grows above it, by holding the distance to the
    // end: position 40 of 500 with an end now at 800 gives 800 + 40 - 500 = 340.
    SetScrollPos(after.max + before.pos - before.max);
}

// Appends live messages. A reader at the bottom follows them, one who has scrolled up stays in
// place and gets the preview tip. While the newest blocks are missing, everything goes to
// HoldNewMessages instead.
void ChatViewMessageHandler::AddNewMessages(const ChatMessageList& list) {
    if (!m_history || list.items.empty()) return;
    if (m_tailTrimmed) return HoldNewMessages(list);
    // Read before the insertions, since appended blocks move the end away and the pane would no
    // longer count as being at its bottom.
    bool atBottom = m_history->IsScrollAtBottom();
    const int savedPos = ScrollPos();
    std::int64_t last = GetLastMsgTimestamp();
    CString name, preview;
    for (const ChatItem& item : list.items) {
        // The + 1 keeps a pane without time lines, where last is 0, from being taken for one with
        // unknown older messages: it passes 1, and the today line can still be drawn.
        TryAddTodayLine(-1, last + 1, ChatItemSeconds(item));
        TryAddTimeMessage(-1, item, last);
        // An ordinary message that was not received is the user's own, and sending it brings the
        // pane to the end wherever it was.
        if (item.kind == ChatItem::kOrdinary && !item.isReceived) atBottom = true;
        // Overwritten with each item, so the tip names the last message of the list; if that one
        // has no text, no tip is shown.
        name = item.label;
        preview = GetImPlainText(item);
        AddMessage(-1, item);
    }
    if (atBottom) {
        m_history->ScrollToBottom();
    } else {
        if (!preview.IsEmpty() && m_previewTip) {
            CString text = preview;
            if (!name.IsEmpty()) text.Format(u"%s:%s", name, preview);
            m_previewTip->SetWindowText(text);
            m_previewTip->SetVisible(true);
        }
        SetScrollPos(savedPos);
    }
    m_history->Invalidate();
}

// ---- changes

void ChatViewMessageHandler::UpdateMessage(const ChatMessageUpdate& update) {
    if (!m_history) return;
    // a recall line replaces its message, or a message grows (its picture came): a pane at its end stays
    // there, the change in sight
    const bool atBottom = (update.flags & (ChatMessageUpdate::kRecalled | ChatMessageUpdate::kContent)) &&
                          m_history->IsScrollAtBottom();
    for (const ChatItem& item : update.items) {
        RichEditContent* block = m_history->FindContentById(item.msgId);
        if (!block) {
            KLOG_WARN(kHistoryTag, u"WARNING:NOT found rich content.id:%s", item.msgId);
            continue;
        }
        KLOG_INFO(kHistoryTag, u"updating message, id:%s, type:%d, name:%s", item.msgId, item.kind, item.label);
        if (update.flags & ChatMessageUpdate::kRecalled) {
            // After this call block is no longer valid, so the branch goes on with the index it
            // gave and leaves the loop step by continue.
            const UINT at = m_history->DeleteContentObj(block);
            AddRecalledMessage(static_cast<int>(at), item);
            RemoveReminder(item.msgId);
            continue;
        }
        if (update.flags & ChatMessageUpdate::kContent) {
            // Each part goes to the updater of its type, which changes the embedded object in
            // place; text and other types are not touched by a content change.
            for (const ImItem& i : item.items) {
                const CString& type = i.GetType();
                if (type == u"Image") {
                    UpdateImageItem(block, i);
                } else if (type == u"File") {
                    UpdateFileItem(block, i);
                    if (m_owner) m_owner->UpdateSendState(m_sessionId, i.GetId(), item.flag);
                } else if (type == u"News") {
                    UpdateNewsItem(block, i);
                } else if (type == u"Voice") {
                    UpdateVoiceItem(block, i);
                } else if (type == u"Function") {
                    UpdateExtItem(block, i);
                } else if (type == u"shortvideo") {
                    UpdateVideoItem(block, i);
                }
            }
        }
        if (update.flags & ChatMessageUpdate::kSenderAvatar) {
            // The cast of a null child gives null too, so blocks without an avatar, such as
            // notices, fall through here.
            if (auto* avatar = dynamic_cast<RichEditAvatar*>(block->FindChildByName(u"avatar"))) {
                KLOG_INFO(kHistoryTag, u"update avatar, avatar:%d, version:%s", 1, item.avatar.avatar.key);
                avatar->SetImageKey(item.avatar.avatar.key, item.avatar.avatar.path);
                m_history->Invalidate();
            }
        }
        if (update.flags & ChatMessageUpdate::kSenderName) {
            auto* run = dynamic_cast<RichEditText*>(block->FindChildByName(u"nickname"));
            if (run && run->GetText() != item.label) {
                // The blocks and objects keep their character positions, so a name of another
                // length has to move all that follows. The length change is taken from the whole
                // text before and after: a name going from 5 to 8 characters gives a delta of 3. A
                // new name of equal length needs no shift.
                const int before = m_history->GetContentLength();
                const int start = run->GetCharStart();
                run->SetText(item.label);
                const int delta = m_history->GetContentLength() - before;
                if (delta != 0) {
                    // Shifts the rest of this block first, then the blocks behind it, and lays out
                    // from this block to the end. Leaving out a step would let later objects point
                    // at the wrong characters.
                    block->OffsetCharRangeFrom(start, delta);
                    UINT index = 0;
                    if (m_history->FindContentIndexById(item.msgId, &index)) {
                        m_history->OffsetContentsAfter(index, delta);
                        m_history->RelayoutContents(index, m_history->GetContentCount());
                    } else {
                        KLOG_INFO(kHistoryTag, u"can not find content:%s", item.msgId);
                    }
                }
            }
        }
        if (update.flags & ChatMessageUpdate::kUnreadMark) UpdateUnread(block, item);
    }
    if (atBottom) m_history->ScrollToBottom();
}

// A picture that arrived after its message was shown: the loading frame gives way to it once the image
// cache has decoded it (the object grows in place; what follows moves with it). Without its file yet, the
// object shows the loading frame, or the error picture once the download failed.
void ChatViewMessageHandler::UpdateImageItem(RichEditContent* block, const ImItem& item) {
    auto* image = dynamic_cast<RichEditImageOle*>(block->FindChildById(item.GetId()));
    if (!image) {
        KLOG_INFO(kHistoryTag, u"update chat image ole is null, imageId:%s", item.GetId());
        // A picture whose id is not known in the block yet is found by its common object name and
        // then given the id, so the next update finds it directly. With several such objects the
        // name search yields just one of them.
        image = dynamic_cast<RichEditImageOle*>(block->FindChildByName(u"ImageOle"));
        if (!image) {
            KLOG_INFO(kHistoryTag, u"can not find image ole, imageId:%s", item.GetId());
            return;
        }
        image->SetAttribute(u"id", item.GetId());
    }
    const CString& path = item.GetField(u"Path");
    if (!path.IsEmpty()) {
        // Updates can repeat for a picture already in place; the same path is not loaded again.
        if (image->GetImagePath() == path) return;
        KLOG_INFO(kHistoryTag, u"update chat image id:%s, path:%s", item.GetId(), path);
        image->SetImagePath(path, item.GetField(u"UserData"));
        return;
    }
    const bool failed = GetFileResult(item) == 2;
    const CString skin = failed ? u"image.error" : u"image.loading";
    // Progress updates come with an unchanged state, and leaving here saves a new skin and layout
    // each time. The block is laid out anew only if the skin was really changed.
    if (image->GetSkinId() == skin) return;
    KLOG_INFO(kHistoryTag, failed ? u"update chat image:%s, download failed." : u"update chat image:%s, downloading...", item.GetId());
    if (image->SetImageSkin(skin)) m_history->UpdateRichObj(block);
}

// A voice message played (here or on another device) loses its red point; its waves move while it plays.
void ChatViewMessageHandler::UpdateVoiceItem(RichEditContent* block, const ImItem& item) {
    auto* voice = dynamic_cast<RichEditVoiceOle*>(block->FindChildByName(u"VoiceOle"));
    KLOG_INFO(kHistoryTag, u"update voice message, ole:%d", voice ? 1 : 0);
    if (!voice) return;
    // Only the exact text "False" shows the red point; a missing or other value counts as played.
    const bool unplayed = item.GetField(u"IsRead") == u"False";
    if (voice->IsUnplayed() != unplayed) {
        voice->SetUnplayed(unplayed);
        m_history->Invalidate();
    }
    if (item.GetField(u"State") != u"Play") {
        voice->StopPlayAnimation();
    } else if (!voice->IsPlayAnimating()) {
        voice->StartPlayAnimation();
    }
}

// A file card follows its transfer: the mark, the description (the rate while it moves), the size, the
// bar and the links the new state offers.
void ChatViewMessageHandler::UpdateFileItem(RichEditContent* block, const ImItem& item) {
    auto* file = dynamic_cast<RichEditFileOle*>(block->FindChildByName(u"FileOle"));
    // Worked out before the null check because the log line reports the values even without a
    // card. The mark shows unless IsOffline is exactly "True", so a missing field shows it as
    // well.
    const bool lightning = item.GetField(u"IsOffline") != u"True";
    const int result = GetFileResult(item);
    const CString description = FormatFileDescription(item);
    const std::int64_t progress = GetFileProgress(item);
    const int links = GetFileLinks(item);
    const CString& size = item.GetField(u"Size");
    KLOG_INFO(kHistoryTag, u"update file message, ole:%d, showLighting:%d, result:%d, desc:%s, recvBytes:%I64d, links:%d, fileSize:%s",
              file ? 1 : 0, lightning ? 1 : 0, result, description, progress, links, size);
    if (!file) return;
    file->SetShowLightning(lightning);
    file->SetResult(result);
    file->SetDescription(description);
    file->SetFileSize(size, true);
    file->SetProgress(progress);
    file->SetLinks(links);
    // One repaint after all the setters, so that the card does not appear with parts of the old
    // and the new state.
    file->InvalidateOleWindow();
}

// An article's picture that arrived after the card was shown.
void ChatViewMessageHandler::UpdateNewsItem(RichEditContent* block, const ImItem& item) {
    auto* articles = dynamic_cast<RichEditArticlesOle*>(block->FindChildByName(u"articles"));
    KLOG_INFO(kHistoryTag, u"update news message, ole:%d, image path:%s", articles ? 1 : 0, item.GetField(u"Path"));
    // The part's id picks the article within the shared card; each part of the update brings one
    // picture.
    if (articles) articles->SetArticleImage(item.GetId(), item.GetField(u"Path"));
}

// An application message's card takes its changed icon and texts.
void ChatViewMessageHandler::UpdateExtItem(RichEditContent* block, const ImItem& item) {
    auto* card = dynamic_cast<RichEditExtMsgOle*>(block->FindChildByName(u"ExtMsgOle"));
    KLOG_INFO(kHistoryTag, u"update ext message, ole:%d", card ? 1 : 0);
    if (card) card->SetContent(item.GetField(u"Path"), item.GetField(u"Title"), item.GetField(u"Desc"), item.GetField(u"Name"));
}

// A short video shows its download's progress, then its preview with the play icon.
void ChatViewMessageHandler::UpdateVideoItem(RichEditContent* block, const ImItem& item) {
    auto* video = dynamic_cast<RichEditVideoOle*>(block->FindChildById(item.GetId()));
    if (!video) return;
    video->ShowProgress(static_cast<int>(StringHelper::CStringToInt64(item.GetField(u"progress"))), item.GetField(u"previewpath"));
}

void ChatViewMessageHandler::UpdateUnread(RichEditContent* block, const ChatItem& item) {
    auto* unread = dynamic_cast<RichEditBkElement*>(block->FindChildByName(u"unread"));
    if (!unread) {
        KLOG_INFO(kHistoryTag, u"can not find bk ele, content:%s", item.msgId);
        return;
    }
    KLOG_INFO(kHistoryTag, u"update msg unread state, msgId:%s, show:%d, count:%d", item.msgId, item.showReadState, item.unreadCount);
    // The formatter holds the unread state, and the text, the clickable flag and the colour below
    // are all derived from it. It must therefore be set first, or they would describe the message
    // handled before.
    m_formatter->SetUnreadState(item.unreadCount, item.showReadState);
    unread->SetVisible(item.showReadState != 0);
    unread->SetAttribute(u"text", m_formatter->GetUnreadText());
    unread->SetAttribute(u"interactive", m_formatter->IsUnreadInteractive() ? u"1" : u"0");
    const std::uint32_t abgr = m_formatter->GetUnreadTextColor();
    CString color;
    // The colour has red in its lowest byte, while the attribute wants red first: 0xFF2080C0
    // becomes #c08020. The top byte is dropped.
    color.Format(u"#%02x%02x%02x", static_cast<int>(abgr & 0xFF), static_cast<int>((abgr >> 8) & 0xFF),
                 static_cast<int>((abgr >> 16) & 0xFF));
    unread->SetAttribute(u"text-color", color);
    // The resend button gives way whenever the unread mark is updated, whatever state it had.
    if (RichEditObj* resend = block->FindChildByName(u"btnresend")) resend->SetVisible(false);
    unread->SetDirty(true);
    m_history->Invalidate();
}

// Shows the resend button for a failed message, the sending one while it is under way, and neither
// in any other state. Blocks that lack one of the two, such as notices, are left alone. Only the
// two rectangles are repainted.
void ChatViewMessageHandler::UpdateSendState(const CString& messageId, int state) {
    if (!m_history) return;
    RichEditContent* block = m_history->FindContentById(messageId);
    RichEditObj* resend = block ? block->FindChildByName(u"btnresend") : nullptr;
    RichEditObj* sending = block ? block->FindChildByName(u"btnsending") : nullptr;
    if (!resend || !sending) {
        KLOG_INFO(kHistoryTag, u"can not find bk ele, content:%s", messageId);
        return;
    }
    KLOG_INFO(kHistoryTag, u"update msg resend state, msgId:%s, state:%d", messageId, state);
    resend->SetVisible(state == ChatSendState::kFailed);
    sending->SetVisible(state == ChatSendState::kSending);
    m_history->InvalidateRect(resend->GetRect());
    m_history->InvalidateRect(sending->GetRect());
}

void ChatViewMessageHandler::DeleteMessage(const std::vector<ChatItem>& items) {
    if (!m_history) return;
    for (const ChatItem& item : items) {
        UINT index = 0;
        if (!m_history->FindContentIndexById(item.msgId, &index)) continue;
        // A time line directly in front goes with its message. Deleting it moves the message down
        // by one: with the line at 4 and the message at 5, block 4 goes and the message is then at
        // 4, so index has to follow before the second deletion.
        if (index > 0) {
            RichEditContent* before = m_history->GetContent(index - 1);
            if (before && before->GetType() == kTimestampType) {
                m_history->DeleteContent(index - 1);
                --index;
            }
        }
        KLOG_INFO(kHistoryTag, u"delete message, id:%s, type:%d, name:%s", item.msgId, item.kind, item.label);
        m_history->DeleteContent(index);
    }
}

// Brings the pane back to its state before the first message: flags, reminders and both tips as
// well as the text, since a tip left visible would lead to a message no longer there.
void ChatViewMessageHandler::Clear() {
    if (m_history) m_history->Clear();
    m_todayShown = false;
    m_overflowHandled = false;
    m_tailTrimmed = false;
    m_newestAsked = false;
    if (m_reminderTip) m_reminderTip->SetVisible(false);
    if (m_previewTip) m_previewTip->SetVisible(false);
    m_reminders.clear();
}

// ---- tips

std::vector<CString> ChatViewMessageHandler::ReminderIds() const {
    std::vector<CString> ids;
    for (const Reminder& r : m_reminders) ids.push_back(r.messageId);
    return ids;
}

// The list works as a stack for the tip: the newest is shown, and when it is removed the one
// before it comes up.
void ChatViewMessageHandler::AddReminder(const CString& messageId, const CString& name, const CString& text) {
    m_reminders.push_back({messageId, name, text});
    ShowReminderTip();
}

void ChatViewMessageHandler::RemoveReminder(const CString& messageId) {
    auto it = std::find_if(m_reminders.begin(), m_reminders.end(), [&](const Reminder& r) { return r.messageId == messageId; });
    // An unknown id leaves the tip untouched, so this can be called for any block that goes.
    if (it == m_reminders.end()) return;
    m_reminders.erase(it);
    ShowReminderTip();
}

void ChatViewMessageHandler::ShowReminderTip() {
    if (!m_reminderTip) return;
    if (m_reminders.empty()) {
        m_reminderTip->SetVisible(false);
        return;
    }
    CString text;
    text.Format(u"%s: %s", m_reminders.back().name, m_reminders.back().text);
    // Text and visibility are compared first, so that removing a reminder that is not the one
    // shown does not redraw the tip.
    if (text != m_reminderTip->GetWindowText() || !m_reminderTip->IsVisible()) {
        m_reminderTip->SetWindowText(text);
        m_reminderTip->SetVisible(true);
    }
}

bool ChatViewMessageHandler::OnReminderTipClicked(EventArgs*) {
    if (m_reminders.empty() || !m_history) return true;
    // The id is copied, not referenced, because RemoveReminder erases the entry it comes from.
    // Each click thus goes to the newest mention and leaves the next older one for the following
    // click.
    const CString id = m_reminders.back().messageId;
    m_history->ScrollToContent(id);
    RemoveReminder(id);
    return true;
}

bool ChatViewMessageHandler::OnPreviewTipClicked(EventArgs*) {
    if (m_previewTip) m_previewTip->SetVisible(false);
    // The pane's end is not the newest message while blocks are missing there, so scrolling down
    // would not lead to what the tip announced; the newest are asked for instead.
    if (m_tailTrimmed) {
        AskForNewest();
        return true;
    }
    if (m_history) m_history->ScrollToBottom();
    return true;
}

// New messages on a pane whose newest blocks an older page pushed out would follow a gap: they are not
// shown until the newest are back. The user's own message brings them at once; another's is named in the
// preview tip, and a click on it or a scroll to the pane's end brings them.
void ChatViewMessageHandler::HoldNewMessages(const ChatMessageList& list) {
    bool own = false;
    CString name, preview;
    for (const ChatItem& item : list.items) {
        if (item.kind == ChatItem::kOrdinary && !item.isReceived) own = true;
        name = item.label;
        preview = GetImPlainText(item);
    }
    KLOG_INFO(kHistoryTag, u"new message held until the newest are back, session:%s", m_sessionId);
    if (own) return AskForNewest();
    if (preview.IsEmpty() || !m_previewTip) return;
    CString text = preview;
    if (!name.IsEmpty()) text.Format(u"%s:%s", name, preview);
    m_previewTip->SetWindowText(text);
    m_previewTip->SetVisible(true);
}

// Raises one request until ShowMessages or Clear resets the flag. Without it each scroll event at
// the end of the pane, and each own message, would ask again while the answer is on its way.
void ChatViewMessageHandler::AskForNewest() {
    if (m_newestAsked) return;
    m_newestAsked = true;
    CString id = m_sessionId;
    Raise(ChatViewEvent::kShowNewest, &id);
}

void ChatViewMessageHandler::ShowToastTip(const CString& text) {
    if (!m_toastTip || !m_host) return;
    KLOG_INFO(kHistoryTag, u"Show Toast Tip, Addr:%d", 1);
    // The tip is given its time before it is shown; a second toast replaces the text of the first.
    // Hiding is left to HideToastTip.
    m_host->SetTimer(kToastTimer, kToastMs);
    m_toastTip->SetWindowText(text);
    m_toastTip->SetVisible(true);
}

void ChatViewMessageHandler::HideToastTip() {
    if (!m_toastTip) return;
    KLOG_INFO(kHistoryTag, u"Hide Toast Tip, Addr:%d", 1);
    m_toastTip->SetVisible(false);
}

// ---- events of the pane

bool ChatViewMessageHandler::OnNotify(EventArgs* evt) {
    auto* e = static_cast<EventRENotify*>(evt);
    if (e->iNotify != EN_LINK || !e->pv) return false;
    const auto* link = static_cast<const ENLINK*>(e->pv);
    if (link->msg == WM_LBUTTONUP) {
        SStringW text;
        m_history->GetTextRange(link->chrg, text);
        // ShellExecuteW would also start a program or open a local path, and the text comes from a
        // message, so only web and mail addresses are passed on. The rest is just logged.
        if (IsOpenableLink(text)) {
            ShellExecuteW(nullptr, u"Open", text.GetString(), nullptr, nullptr, SW_SHOW);
        } else {
            KLOG_INFO(kHistoryTag, u"link not opened: %s", text);
        }
    }
    return true;
}

bool ChatViewMessageHandler::IsOpenableLink(const CString& text) {
    CString lower = text;
    lower.MakeLower();
    // "mailto:" has 7 characters, so something must follow it: "mailto:" alone is refused,
    // "MAILTO:a" passes thanks to the lowered copy. The web test gets the text unchanged.
    return UrlHelper::IsWebUrl(text) || (lower.Find(u"mailto:") == 0 && text.GetLength() > 7);
}

// Reaching the bottom makes the preview tip needless and fetches missing newest blocks. At the
// top, continued wheel turning loads older messages, so that merely arriving there does not.
bool ChatViewMessageHandler::OnScroll(EventArgs* evt) {
    auto* e = static_cast<EventRichEditScroll*>(evt);
    if (e->bReachBottom) {
        if (m_previewTip && m_previewTip->IsVisible()) m_previewTip->SetVisible(false);
        if (m_tailTrimmed) AskForNewest();
        return true;
    }
    KLOG_INFO(kHistoryTag, u"wheel data:%d", e->nWheelNotches);
    const std::uint64_t now = GetTickCount64();
    // Leaving the top or pausing for kWheelPauseMs starts the count anew, and the event that
    // resets it adds nothing. After a pause, single notches at the top give 0, 1, 2, 3, 4, so the
    // fifth one loads.
    if (!e->bReachTop || now - m_lastWheel >= kWheelPauseMs) {
        m_wheelTotal = 0;
    } else {
        m_wheelTotal += std::abs(e->nWheelNotches);
    }
    m_lastWheel = now;
    if (m_wheelTotal > 3) {
        KLOG_INFO(kHistoryTag, u"loading more....");
        CString id = m_sessionId;
        RichEditFetchMoreOle* ole = FetchMoreOle();
        // The state is kept from before ShowLoading, because it decides which event is raised:
        // older history or a fetch from the server. In other states, and without a row, turning
        // further has no effect.
        const int state = ole ? ole->GetState() : -1;
        if (state == kFetchMore || state == kSyncMore) {
            ole->ShowLoading();
            Raise(state == kFetchMore ? ChatViewEvent::kLoadMoreHistory : ChatViewEvent::kFetchServer, &id);
        }
    }
    return true;
}

// Turns a click on an embedded object into an event for the owner. The meaning of wParam depends
// on the sub-event: a string pointer for an article, a link bit for a file card.
bool ChatViewMessageHandler::OnObjEvent(EventArgs* evt) {
    auto* e = static_cast<EventRichEditObj*>(evt);
    RichEditObj* obj = e->pRichObj;
    RichEditObj* block = obj;
    while (block && block->GetParent()) block = block->GetParent();
    // The topmost ancestor is the message's block, and its id is the message id. Without an object
    // the id is empty.
    const CString messageId = block ? block->GetId() : CString();
    switch (e->subEvent) {
        case kReObjImageDblClick: {
            // a message's picture opens in the viewer; emoticons and smileys are no pictures to view
            auto* image = dynamic_cast<RichEditImageOle*>(obj);
            if (!image || image->GetImageType() != u"Image") break;
            KLOG_INFO(kHistoryTag, u"double click image, sessionId:%s, imId:%s, imageId:%s", m_sessionId, messageId, image->GetId());
            ChatMessageEvent open{m_sessionId, messageId, image->GetId()};
            Raise(ChatViewEvent::kImageOpened, &open);
            break;
        }
        case kReObjArticle: {
            const auto* article = reinterpret_cast<const SStringW*>(e->wParam);
            if (!article) break;
            KLOG_INFO(kHistoryTag, u"click news article, id:%s, item:%s, imid:%s", obj ? obj->GetId() : CString(), *article, messageId);
            ChatMessageEvent open{m_sessionId, messageId, *article};
            Raise(ChatViewEvent::kArticleClicked, &open);
            break;
        }
        case kReObjFetchMore: {  // the line shows its loading state already
            CString id = m_sessionId;
            Raise(ChatViewEvent::kLoadMoreHistory, &id);
            break;
        }
        case kReObjFetchMore3: {
            CString id = m_sessionId;
            Raise(ChatViewEvent::kFetchServer, &id);
            break;
        }
        case kReObjFetchMore2:
            // Acts only on an unchecked box, so an already open history is not toggled. The
            // command is fired after the check is set, so that its listeners run as for a user's
            // click and see the new state.
            if (m_historyCheck && !m_historyCheck->IsChecked()) {
                m_historyCheck->SetCheck(true);
                m_historyCheck->FireCommand();
            }
            break;
        case kReObjFile: {
            // a file card's link (its bit) as the file action it asks for; "save as" asks for a place first
            KLOG_INFO(kHistoryTag, u"click file link, sessionId:%s, imId:%s, link:%d", m_sessionId, messageId,
                      static_cast<int>(e->wParam));
            // Goes out as a menu command instead of a file action, with session and message joined
            // by a colon, in the same form as the choice from the message menu.
            if (e->wParam == FileLink::kSaveAs) {
                ChatMenuCommand command{kSaveFileAsCommand, m_sessionId + u":" + messageId};
                Raise(ChatViewEvent::kMenuCommand, &command);
                break;
            }
            static constexpr std::pair<int, int> kActions[] = {
                {FileLink::kSave, 4},      {FileLink::kCancel, 0},   {FileLink::kOpen, 6},      {FileLink::kOpenFolder, 7},
                {FileLink::kContinue, 3},  {FileLink::kToOnline, 1}, {FileLink::kToOffline, 2}, {FileLink::kPreview, 10}};
            for (const auto& [bit, action] : kActions) {
                // The comparison is for equality, not a bit test: kOpen raises action 6, while a
                // value with two bits or an unknown one raises nothing.
                if (e->wParam != static_cast<WPARAM>(bit)) continue;
                ChatFileAction file{m_sessionId, messageId, action, CString()};
                Raise(ChatViewEvent::kFileAction, &file);
            }
            break;
        }
        case kReObjLink:
            KLOG_INFO(kHistoryTag, u"click reedit link, sessionId:%s, imId:%s", m_sessionId, messageId);
            RaiseMessage(ChatViewEvent::kReedit, messageId);
            break;
        case kReObjVoice:
            KLOG_INFO(kHistoryTag, u"click voice message, sessionId:%s, imId:%s", m_sessionId, messageId);
            RaiseMessage(ChatViewEvent::kVoiceClicked, messageId);
            break;
        case kReObjAvatar:
            KLOG_INFO(kHistoryTag, u"click message avatar, sessionId:%s, imId:%s", m_sessionId, messageId);
            RaiseMessage(ChatViewEvent::kAvatarClicked, messageId);
            break;
        case kReObjShortVideo:
            KLOG_INFO(kHistoryTag, u"click video message, sessionId:%s, imId:%s", m_sessionId, messageId);
            RaiseMessage(ChatViewEvent::kVideoClicked, messageId);
            break;
        case kReObjExtCard:
            KLOG_INFO(kHistoryTag, u"click ext, id:%s, imid:%s", obj ? obj->GetId() : CString(), messageId);
            RaiseMessage(ChatViewEvent::kExtMsgClicked, messageId);
            break;
        case kReObjBkElement: {
            const CString name = obj ? obj->GetName() : CString();
            KLOG_INFO(kHistoryTag, u"click bk ele, sessionId:%s, imId:%s", m_sessionId, messageId);
            if (name == u"btnresend") {
                RaiseMessage(ChatViewEvent::kResend, messageId);
            } else if (name == u"unread" || name.IsEmpty()) {
                RaiseMessage(ChatViewEvent::kUnreadClicked, messageId);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

// Sets the flag on the video object itself, so it is lost with its block and has to be set again
// after the pane is refilled. A message or object that is not in the pane is ignored.
void ChatViewMessageHandler::SetVideoClickBlocked(const CString& messageId, const CString& objectId, bool blocked) {
    RichEditContent* block = m_history ? m_history->FindContentById(messageId) : nullptr;
    if (RichEditObj* video = block ? block->FindChildById(objectId) : nullptr)
        video->SetAttribute(u"click-blocked", blocked ? u"1" : u"0");
}

}  // namespace SOUI
