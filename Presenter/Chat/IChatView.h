#pragma once
// The chat window as its presenter and the presenter's parts see it: one tab per open conversation,
// named with the conversation id. Operations on a conversation without a tab do nothing. Everything the
// user does arrives on Event as (code, pointer to an argument record on the raiser's stack); handlers
// run in connection order and may fill out-fields of the record. User-interface thread only.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ChatItem.h"
#include "Presenter/Base/FileDialogs.h"
#include "Presenter/Base/IView.h"
#include "Presenter/Chat/ChatMemberRecords.h"
#include "Presenter/Base/MessageFragments.h"
#include "common/Utility/AvatarRecord.h"
#include "base/CString.h"
#include "base/FileHelper.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

struct ContextMenuRequest;  // Presenter/Base/ContextMenus.h

// Event codes of IChatView::Event and their argument records.
namespace ChatViewEvent {
constexpr int kActivated = 0;         // BOOL* active flag
constexpr int kSessionAdded = 1;      // const CString* id: a session view was inserted as a tab
constexpr int kSessionDestroyed = 2;  // const CString* id: a session view was destroyed
constexpr int kCloseSession = 3;      // const CString* id
constexpr int kSessionShown = 4;      // const CString* id: the tab's input was activated
constexpr int kCloseWindow = 5;       // const CString* id of the shown conversation (not used)
constexpr int kCloseAll = 6;          // int* remember-choice flag (not used)
constexpr int kTitleClicked = 7;      // const CString* id
constexpr int kLoadMoreHistory = 8;   // const CString* id
constexpr int kResend = 9;            // ChatMessageEvent*: the resend button of a failed message
constexpr int kReedit = 10;           // ChatMessageEvent*
constexpr int kImageOpened = 11;      // ChatMessageEvent* (objectId: the picture's id)
constexpr int kInputImagePreview = 12;  // ChatMessageEvent*: messageId the picture's path, objectId its image id
constexpr int kInputPathOpened = 13;  // ChatMessageEvent*: messageId the dropped file's or folder's path
constexpr int kVoiceClicked = 14;     // ChatMessageEvent*
constexpr int kVideoClicked = 15;     // ChatMessageEvent*
constexpr int kFileAction = 16;       // ChatFileAction*
constexpr int kArticleClicked = 17;   // ChatMessageEvent* (objectId: the article's id)
constexpr int kExtMsgClicked = 18;    // ChatMessageEvent*
constexpr int kAvatarClicked = 19;    // ChatMessageEvent*
constexpr int kUnreadClicked = 20;    // ChatMessageEvent*
constexpr int kMessageMenu = 21;      // ChatMessageMenu*: a right click in the history
constexpr int kEnterPressed = 22;     // ChatKeyEvent*
constexpr int kSendClicked = 23;      // const CString* id
constexpr int kEmoticonPicker = 24;   // ChatPointEvent*
constexpr int kScreenCapture = 26;    // ChatValueEvent*: the chosen mode (0 the button itself)
constexpr int kFontSize = 28;         // ChatValueEvent*: the point size
constexpr int kVoiceRecord = 29;      // ChatValueEvent*: 0 start, 1 stop and send, 2 cancel
constexpr int kFileChosen = 30;       // FileDialogResult*
constexpr int kQueryShowAsFile = 66;  // ChatShowAsFile*
constexpr int kPhoneCall = 61;        // ChatValueEvent*: 1 the call button, 0 its menu arrow
constexpr int kFetchServer = 37;      // const CString* id
constexpr int kMenuCommand = 39;      // ChatMenuCommand*
constexpr int kConfirmed = 40;        // ConfirmResult*
constexpr int kAtSearch = 31;         // ChatAtSearch*: text typed after "@" in a group's input
constexpr int kAppTabClicked = 53;    // ChatAppTabEvent*
constexpr int kMemberRows = 54;       // ChatMemberIdList*: rows shown whose details have not arrived
constexpr int kMemberSearch = 55;     // ChatAtSearch*: the member search text settled
constexpr int kAddMember = 57;        // const CString* group id
constexpr int kMemberMenu = 58;       // ChatMemberEvent*
constexpr int kMemberOpen = 59;       // ChatMemberEvent*
constexpr int kMeeting = 60;          // const CString* group id
constexpr int kNewGroup = 62;         // const CString* id
constexpr int kRemoteAssist = 63;     // const CString* id
constexpr int kStopRemoteAssist = 64; // const CString* id
constexpr int kOpenContactItem = 67;  // const CString*: the web panel's argument
constexpr int kShowNewest = 69;       // const CString* id: the history pane lacks its newest messages and wants them
// The history panel.
constexpr int kHistoryLoaded = 32;        // const CString* id: the panel's page loaded
constexpr int kHistoryClosed = 33;        // const CString* id
constexpr int kExportHistory = 34;        // const CString* id
constexpr int kExportCancelled = 35;      // const CString* id: the export progress box was closed
constexpr int kSyncArchive = 36;          // const CString* id
constexpr int kSyncCancelled = 38;        // const CString* id: the synchronisation progress box was closed
constexpr int kHistoryDay = 41;           // HistoryDayEvent*
constexpr int kHistorySearch = 42;        // HistoryTextEvent*
constexpr int kHistoryLocate = 43;        // HistoryItemRef* (id, message)
constexpr int kHistoryMoreImages = 44;    // const CString* id
constexpr int kHistoryMoreFiles = 45;     // const CString* id
constexpr int kHistoryImageOpen = 47;     // HistoryItemRef* (id, message, item)
constexpr int kHistoryVoice = 48;         // HistoryItemRef* (id, message)
constexpr int kHistoryVideo = 49;         // ChatMessageEvent* (id, message): raised again as 15
constexpr int kHistoryFileOpen = 50;      // HistoryItemRef* (id, message or file key)
constexpr int kHistoryMenu = 52;          // HistoryMenuRequest*
constexpr int kHistorySearchButton = 65;  // const CString* id
}  // namespace ChatViewEvent

// Notice answers.
namespace ChatAnswer {
constexpr int kOk = 0;
constexpr int kCancel = 1;
constexpr int kYes = 2;
constexpr int kNo = 3;
}  // namespace ChatAnswer

// View kinds of AddSessionView: 0 one-to-one, 1 chat room, 2 public account, 3 consult, 4 company or
// application, 5 visitor.
struct SessionViewInfo {
    CString id;
    int kind = 0;
};

struct NoticeRecord {
    int code = 0;
    std::vector<CString> args;  // the first one is formatted into texts that take a name
    CString id;
};

struct ConfirmResult {
    int code = 0;
    int answer = 0;
    CString id;  // or a context text of the asker
};

struct ChatMenuCommand {
    int command = 0;  // 0 when dismissed
    CString target;   // "<context>:<id>" or an id
};

// A target "<conversation>:<id>" split at its last colon; without one, all of it is the conversation.
inline void SplitTarget(const CString& target, CString& id, CString& messageId) {
    const int colon = target.ReverseFind(u':');
    id = colon < 0 ? target : target.Left(colon);
    messageId = colon < 0 ? CString() : target.Mid(colon + 1);
}

struct TabInfo {
    CString id;
    CString name;
    CString englishName;  // users and visitors
    TwoStringRecord avatar;
    int presence = 1;  // 4 mobile, 2 desktop online, 3 desktop away, 1 otherwise
    int unreadCount = 0;
    int atMe = 0;  // 1: an unread message mentions the user
};

struct TitleInfo {
    CString id;
    CString name;
    CString englishName;
    CString subtitle;
    int presence = 0;  // bits: 1 desktop online, 2 desktop away, 4 mobile
};

struct TaskbarState {
    static constexpr int kText = 1;
    static constexpr int kFlash = 2;
    int flags = 0;
    CString text;
    int flash = 0;  // with kFlash: 1 flash three times, 0 stop
};

// The records of the view's events about one message, a key, a point or a value.
struct ChatMessageEvent {
    CString id;
    CString messageId;
    CString objectId;
};

// What a right click in the history hit: 0 nothing of a message, 1 avatar or name, 2 the message (by
// content), 3 picture, 4 file, 5 voice, 6 extension card, 7 articles, 8 short video, 9 emoticon, 10 smiley.
struct ChatMessageMenu {
    CString id;
    int kind = 0;
    CString messageId;
    int hasSelection = 0;  // kind 2: the history holds a selection
    CString objectId;      // kind 3: the picture's id
};

// A message command only the view carries out: 0 copy the whole message, 1 copy the selection, 2 save
// the picture `objectId`, 3 select all, 4 clear the history.
struct ChatMessageCommand {
    CString id;
    int type = 0;
    CString messageId;
    CString objectId;
};

struct ChatFileAction {
    CString id;
    CString messageId;
    int action = 0;  // 0 cancel, 1 to online, 2 to offline, 3 continue, 4 save, 5 save as, 6 open, 7 folder, 10 preview
    CString path;
};

struct ChatKeyEvent {
    CString id;
    int key = 13;
    int ctrl = 0;
    int alt = 0;
    int handled = 0;  // out: 1 keeps the key from the input
};

struct ChatPointEvent {
    CString id;
    int x = 0;
    int y = 0;
};

struct ChatShowAsFile {
    CString path;
    int asFile = 0;  // out
};

struct ChatValueEvent {
    CString id;
    int value = 0;
};

// A company or application conversation handed to its view (which has nothing to do with it yet).
struct WebSessionInfo {
    CString id;
    std::vector<CString> items;
};

// Whether a conversation's input panel shows and may send; the tool mask 255 all tools, 3 the first two.
struct ChatInputState {
    CString id;
    int showInput = 0;
    int canSend = 0;
    int toolMask = 0;
};

// Send states of a shown message.
namespace ChatSendState {
constexpr int kSent = 0;
constexpr int kFailed = 1;
constexpr int kSending = 2;
}  // namespace ChatSendState

struct EditContent {
    CString id;
    std::vector<ImItem> items;  // out
};

struct ChatMessagePage {
    CString id;
    std::vector<ChatItem> current;
    std::vector<ChatItem> history;  // oldest first
    int moreHistory = 0;
    int roomNotSynced = 0;
};

struct ChatMoreMessages {
    CString id;
    std::vector<ChatItem> items;  // oldest first
    int moreHistory = 0;
    int roomNotSynced = 0;
};

struct ChatMessageList {
    CString id;
    std::vector<ChatItem> items;
};

struct ChatMessageUpdate {
    static constexpr int kContent = 1;
    static constexpr int kSenderName = 4;
    static constexpr int kSenderAvatar = 8;
    static constexpr int kRecalled = 16;
    static constexpr int kUnreadMark = 32;
    CString id;
    int flags = 0;
    std::vector<ChatItem> items;
};

// ---- the history panel's records

// One day of the all-messages tab, oldest message first; `day` is the time of its oldest message.
struct HistoryDayPage {
    CString id;
    Poco::LocalDateTime day;
    std::vector<HistoryItem> items;
};

struct HistoryImages {
    CString id;
    HistoryImagePage page;
};

struct HistoryFiles {
    CString id;
    HistoryFilePage page;
};

// What the panel shows when its page has loaded: the days holding messages (oldest first) and the
// first page of each tab.
struct HistoryViewData {
    CString id;
    std::vector<Poco::LocalDateTime> days;
    HistoryDayPage dayPage;
    HistoryImages images;
    HistoryFiles files;
};

// Entries shown again after their message changed.
struct HistoryMessageChange {
    CString id;
    std::vector<HistoryItem> items;
};
struct HistoryImageChange {
    CString id;
    std::vector<HistoryImageRecord> images;
};
struct HistoryFileChange {
    CString id;
    std::vector<HistoryFileItem> files;
};

struct HistoryLocation {
    CString id;
    HistoryDayPage page;
    CString messageId;
};

struct HistorySearchContent {
    CString id;
    HistorySearchResult result;
};

// Copy what the panel selected: modes 0 (a message), 1 (an image) and 3 copy; others nothing.
struct HistoryCopyRequest {
    CString id;
    int mode = 0;
    CString messageId;
    CString text;
};

struct HistoryDayEvent {
    CString id;
    Poco::LocalDateTime day;
};

struct HistoryTextEvent {
    CString id;
    CString text;
};

// (conversation, message, item): the item only where the event names one.
using HistoryItemRef = ChatMessageEvent;

// A right click on an entry of the panel.
struct HistoryMenuRequest {
    CString id;
    int kind = 0;  // 0 a message of the day, 1 a file, 2 an image
    CString messageId;
    int flag = 0;
    CString itemId;
    int forwardAllowed = 0;
};

class IChatView : public IView {
public:
    Signal<int, void*> Event;

    virtual ~IChatView() = default;

    // The answer: ChatAnswer.
    virtual int ShowNotice(const NoticeRecord& notice) = 0;
    // Offers to close all tabs (event 6) or the shown one (event 3).
    virtual void ShowClosingPrompt() = 0;
    // Raises event 3 with the shown conversation.
    virtual void CloseActivateTab() = 0;
    virtual void AddSessionView(const SessionViewInfo& info) = 0;
    virtual void RemoveSessionView(const CString& id) = 0;
    virtual void UpdateTabs(const std::vector<TabInfo>& tabs) = 0;
    virtual void SetTaskbarState(const TaskbarState& state) = 0;
    virtual void ActivateSession(const CString& id) = 0;
    virtual void UpdateTitle(const TitleInfo& title) = 0;
    virtual void EnableTitle(const CString& id, bool enable) = 0;
    virtual void SetSubTitle(const CString& id, const CString& text) = 0;
    virtual void ShowMessages(const ChatMessagePage& page) = 0;
    virtual void AddMoreMessages(const ChatMoreMessages& page) = 0;
    virtual void AddNewMessages(const ChatMessageList& list) = 0;
    virtual void UpdateMessage(const ChatMessageUpdate& update) = 0;
    virtual void DeleteMessages(const ChatMessageList& list) = 0;
    virtual void ShowToastTip(const CString& id, const CString& text) = 0;
    virtual void GetEditContent(EditContent& content) = 0;
    // The input: emptied (and focused), items inserted at the caret, the font item's size applied.
    virtual void ClearInput(const CString& id) = 0;
    virtual void InsertEdit(const CString& id, const std::vector<ImItem>& items) = 0;
    virtual void SetEditStyle(const CString& id, const std::vector<ImItem>& items) = 0;
    virtual void ShowInputPanel(const ChatInputState& state) = 0;
    // ChatSendState of a shown message.
    virtual void UpdateSendState(const CString& id, const CString& messageId, int state) = 0;
    // 0 recording, 1 start failed, 2 stopped, 3 sending.
    virtual void UpdateVoiceRecState(const CString& id, int state) = 0;
    // Applies to the shown session view.
    virtual void SetRemoteCtrlState(const CString& id, int state) = 0;
    // Answers with event 30, also when cancelled.
    virtual void ShowFileDialog(const FileDialogRequest& request) = 0;
    // Progress of a server synchronisation started from the view.
    virtual void ReportSyncProgress(const CString& id, int state, double progress) = 0;
    // Progress of an export of the conversation (0 starts the box, 5 closes it).
    virtual void ReportExportProgress(const CString& id, int state, double progress) { (void)id, (void)state, (void)progress; }
    // Menus composed by the parts, shown by the shown conversation's view; the choice comes back as
    // event 39 (command 0 when dismissed). The phone menu opens under the view's call arrow.
    virtual void ShowMenu(const ContextMenuRequest& menu) { (void)menu; }
    virtual void ShowPhoneOpMenu(const ContextMenuRequest& menu) { (void)menu; }
    virtual void DoMessageCommand(const ChatMessageCommand& command) { (void)command; }
    // The emoticon button back up when the picker closed away from it; the input focused.
    virtual void ResetEmoIconChk(const CString& id) { (void)id; }
    // Clicks on a message's short video blocked while it downloads.
    virtual void SetVideoClickBlocked(const CString& id, const CString& messageId, const CString& objectId, bool blocked) {
        (void)id, (void)messageId, (void)objectId, (void)blocked;
    }
    // The conversation's history panel opened as by a click on its button.
    virtual void OpenHistory(const CString& id) { (void)id; }
    // The chat window, the owner of the parts' modal windows.
    virtual HWND GetHwnd() { return nullptr; }
    // The chat window hidden while the screen is captured (a finished capture shows it again).
    virtual void HideForCapture() {}

    // Group conversations: the information line, the full member list, rows' details, a search result
    // (applied only while the view searches), the @ candidates and the application tabs.
    virtual void UpdateGroupInfo(const ChatGroupInfo&) {}
    virtual void InitGroupMembers(const ChatMemberList&) {}
    virtual void UpdateGroupMembers(const ChatGroupMemberItems&) {}
    virtual void InitMemberList(const ChatMemberList&) {}
    virtual void UpdateMemberList(const ChatGroupMemberItems&) {}
    virtual void ShowAtCandidates(const ChatAtCandidates&) {}
    virtual void SetGroupAppTabs(const ChatAppTabs&) {}
    // One-to-one and public-account conversations.
    virtual void SetUserCard(const UserCard&) {}
    virtual void EnableRemoteCtrl(const CString&, bool) {}
    virtual void SetAppTabs(const ChatAppTabs&) {}
    // Either kind: the icons of the shown tabs of these applications, in place.
    virtual void UpdateAppTabIcons(const ChatAppTabs&) {}
    virtual void ShowCallButton(const CString&, bool) {}
    virtual void PublicAccountOpened(const CString&, const CString&) {}
    // Web-info conversations: the right panel's page.
    virtual void LoadWebPage(const CString&, const CString&) {}
    virtual void InitWebSession(const WebSessionInfo&) {}

    // ---- the history panel of a conversation (nothing without one)
    virtual void InitHistory(const HistoryViewData& /*data*/) {}
    virtual void UpdateHistoryAllIm(const HistoryDayPage& /*page*/) {}
    virtual void AddHistoryImages(const HistoryImages& /*images*/) {}
    virtual void AddHistoryFiles(const HistoryFiles& /*files*/) {}
    virtual void ReplaceHistoryIm(const HistoryMessageChange& /*change*/) {}
    virtual void ReplaceHistoryImage(const HistoryImageChange& /*change*/) {}
    virtual void ReplaceHistoryFile(const HistoryFileChange& /*change*/) {}
    virtual void InitLocationAllIm(const HistoryLocation& /*location*/) {}
    virtual void LocateHistoryMessage(const CString& /*id*/, const CString& /*messageId*/) {}
    virtual void ShowSearchContent(const HistorySearchContent& /*content*/) {}
    virtual void CopyHistorySelection(const HistoryCopyRequest& /*request*/) {}
};
