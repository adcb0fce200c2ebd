#pragma once
// The history of one conversation view: the rich edit "EdtRecord" as a list of blocks — messages
// written by the formatter, time lines (a message more than 300 s from the last line gets one), the
// today line, notice and recalled lines, article cards, the fetch-more line at the top and the
// separator after earlier messages. It keeps at most 100 blocks (the oldest below the fetch-more line
// go, or the newest while older pages come in front: then new messages wait, and the pane asks for the
// newest again), prepends older pages without moving what is on screen, appends new messages (the user's own
// scroll to the bottom, others show the preview tip while the pane is scrolled up), updates shown
// messages in place, deletes them with their time lines, keeps the reminders of mentions and the
// toast, and turns clicks and wheel steps in the pane into the view's events. UI thread only.
#include <cstdint>
#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "base/CString.h"

namespace SOUI {

class EventArgs;
class ImFormatter;
class RichEditContent;
class RichEditFetchMoreOle;
class SImRichEdit;
class SWindow;

class ChatViewMessageHandler {
public:
    static constexpr int kMaxBlocks = 100;
    static constexpr std::int64_t kTimeLineSpan = 300;  // seconds
    static constexpr std::uint64_t kWheelPauseMs = 200;
    static constexpr int kToastTimer = 55;
    static constexpr UINT kToastMs = 3000;
    // The fetch-more line's states (those of its object).
    enum FetchState { kFetchMore, kSyncMore, kLoading, kOpenHistory };

    ChatViewMessageHandler(ImFormatter* formatter, IChatView* owner, const CString& sessionId, SWindow* host);
    ~ChatViewMessageHandler();
    ChatViewMessageHandler(const ChatViewMessageHandler&) = delete;
    ChatViewMessageHandler& operator=(const ChatViewMessageHandler&) = delete;

    void Init();
    void ShowMessages(const ChatMessagePage& page);
    void AddMoreMessages(const ChatMoreMessages& page);
    void AddNewMessages(const ChatMessageList& list);
    void UpdateMessage(const ChatMessageUpdate& update);
    void UpdateSendState(const CString& messageId, int state);
    void DeleteMessage(const std::vector<ChatItem>& items);
    void ShowToastTip(const CString& text);
    void HideToastTip();
    void Clear();
    // Clicks on the message's short video are taken or left (while it downloads).
    void SetVideoClickBlocked(const CString& messageId, const CString& objectId, bool blocked);
    // The index after the inserted block, or -1 (nothing inserted, or a block pushed out).
    int AddMessage(int index, const ChatItem& item);

    // Whether a link clicked in the history opens: web and mail addresses only.
    static bool IsOpenableLink(const CString& text);
    // The fetch-more line's object when the first block is that line, else null: it holds the line's state.
    RichEditFetchMoreOle* FetchMoreOle() const;
    // The fetch-more line's state; -1 when the first block is none.
    int FetchMoreState() const;
    SImRichEdit* History() const { return m_history; }
    std::vector<CString> ReminderIds() const;

private:
    struct Reminder {
        CString messageId, name, text;
    };
    int AddCommonMessage(int index, const ChatItem& item);
    int AddNoticeMessage(int index, const ChatItem& item);
    int AddRecalledMessage(int index, const ChatItem& item);
    int AddRichMessage(int index, const ChatItem& item);
    int TryAddTimeMessage(int index, const ChatItem& item, std::int64_t& last);
    int TryAddTodayLine(int index, std::int64_t previous, std::int64_t current);
    int InsertFetchMore(int index);
    void InsertSeparator();
    // Removes one block when there are more than kMaxBlocks: the oldest below the fetch-more line, or the
    // last one; returns its index, -1 when none went.
    int HandleOverflowMessages(bool trimEnd);
    std::int64_t GetLastMsgTimestamp() const;
    std::int64_t GetFirstTimestampAfter(int index) const;
    bool FirstIsFetchMore() const;
    void UpdateImageItem(RichEditContent* block, const ImItem& item);
    void UpdateVoiceItem(RichEditContent* block, const ImItem& item);
    void UpdateFileItem(RichEditContent* block, const ImItem& item);
    void UpdateNewsItem(RichEditContent* block, const ImItem& item);
    void UpdateExtItem(RichEditContent* block, const ImItem& item);
    void UpdateVideoItem(RichEditContent* block, const ImItem& item);
    void UpdateUnread(RichEditContent* block, const ChatItem& item);
    void AddReminder(const CString& messageId, const CString& name, const CString& text);
    void RemoveReminder(const CString& messageId);
    void ShowReminderTip();
    void HoldNewMessages(const ChatMessageList& list);
    // Asks once (until the next page shown) for the newest messages.
    void AskForNewest();
    bool OnNotify(EventArgs* evt);
    bool OnObjEvent(EventArgs* evt);
    bool OnScroll(EventArgs* evt);
    bool OnReminderTipClicked(EventArgs* evt);
    bool OnPreviewTipClicked(EventArgs* evt);
    void Raise(int code, void* argument);
    void RaiseMessage(int code, const CString& messageId);
    int ScrollPos() const;
    void SetScrollPos(int pos);

    CString m_sessionId;
    std::vector<Reminder> m_reminders;
    IChatView* m_owner;
    SWindow* m_host;
    SWindow* m_reminderTip = nullptr;
    SWindow* m_previewTip = nullptr;
    SWindow* m_toastTip = nullptr;
    ImFormatter* m_formatter;
    SImRichEdit* m_history = nullptr;
    SImRichEdit* m_input = nullptr;
    SWindow* m_historyCheck = nullptr;
    std::uint64_t m_lastWheel = 0;
    int m_wheelTotal = 0;
    bool m_overflowHandled = false;
    bool m_todayShown = false;
    bool m_tailTrimmed = false;  // an older page pushed the newest blocks out
    bool m_newestAsked = false;
};

}  // namespace SOUI
