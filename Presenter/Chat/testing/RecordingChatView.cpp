/*
 * Stands in for the chat window in tests: window calls become text lines in `calls`, and many of
 * those with structured arguments are also kept as copies. The tab functions carry real state,
 * keeping `tabs` and `shown` in step and emitting their events synchronously, so the presenter's
 * handlers run before the call returns. The message functions keep a list of message ids per
 * conversation beside the raw pages, so a test can check the resulting order instead of replaying
 * calls. Ids and texts enter the lines as UTF-8 and compare with ordinary string literals.
 */
#include "Presenter/Chat/testing/RecordingChatView.h"

#include <algorithm>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/ContextMenus.h"
#include "base/StringHelper.h"

namespace {
std::string Utf8(const CString& s) { return StringHelper::CStringToUtf8(s); }
}  // namespace

RecordingChatView* RecordingChatView::last = nullptr;

void RecordingChatView::Register() { RegisterView<IChatView, RecordingChatView>(); }

RecordingChatView::RecordingChatView() { last = this; }

RecordingChatView::~RecordingChatView() {
    // Only the newest object clears the pointer: with A made before B, destroying A leaves `last`
    // at B, while destroying B sets it to null and not back to A.
    if (last == this) last = nullptr;
}

bool RecordingChatView::Saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

int RecordingChatView::Count(const std::string& prefix) const {
    // Searching from the end but no further than position 0 makes this a pure prefix test. The
    // prefix "ShowNotice 1" also counts "ShowNotice 19 ...", so end it with a space to match one
    // exact code.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void RecordingChatView::CreateView(int, int) {
    Record("CreateView");
    open = true;
    // The ready handlers run inside CreateView and already find `open` true.
    ReadySignal.Emit0();
}

void RecordingChatView::CloseView() {
    Record("CloseView");
    open = false;
}

int RecordingChatView::ShowNotice(const NoticeRecord& notice) {
    Record("ShowNotice " + std::to_string(notice.code) + " " + Utf8(notice.id));
    // The line is recorded before an answer is chosen, so a notice nobody prepared for still
    // appears in `calls`. With two answers queued, the first two notices take them and the third
    // gets kYes.
    if (answers.empty()) return ChatAnswer::kYes;
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

void RecordingChatView::ShowClosingPrompt() { Record("ShowClosingPrompt"); }

void RecordingChatView::CloseActivateTab() {
    Record("CloseActivateTab");
    if (shown.IsEmpty()) return;
    // Handlers receive a pointer to the id and may remove the tab, which changes `shown`; the
    // local copy keeps their argument stable.
    CString id = shown;
    Event.Emit2(ChatViewEvent::kCloseSession, &id);
}

void RecordingChatView::AddSessionView(const SessionViewInfo& info) {
    Record("AddSessionView " + Utf8(info.id) + " " + std::to_string(info.kind));
    // The id must be in `tabs` before ActivateSession runs, since that function ignores ids it
    // does not find there.
    tabs.push_back(info.id);
    // as the window does: the new tab is shown as it is inserted, then announced
    ActivateSession(info.id);
    CString id = info.id;
    Event.Emit2(ChatViewEvent::kSessionAdded, &id);
}

void RecordingChatView::RemoveSessionView(const CString& id) {
    Record("RemoveSessionView " + Utf8(id));
    auto it = std::find(tabs.begin(), tabs.end(), id);
    // An unknown id leaves its line in `calls` but raises no event.
    if (it == tabs.end()) return;
    tabs.erase(it);
    tabInfos.erase(id);
    CString gone = id;
    Event.Emit2(ChatViewEvent::kSessionDestroyed, &gone);
    // The destroyed event goes out before another tab is shown. With tabs a, b, c and b shown,
    // removing b announces its destruction, then activates a; removing c instead leaves b shown
    // and raises no further event.
    if (shown == id) {
        shown.Empty();
        if (!tabs.empty()) ActivateSession(tabs.front());
    }
}

void RecordingChatView::UpdateTabs(const std::vector<TabInfo>& infos) {
    for (const TabInfo& t : infos) {
        Record("UpdateTab " + Utf8(t.id) + " " + Utf8(t.name) + " " + std::to_string(t.unreadCount));
        // Keeps the latest record for each id without consulting `tabs`, so an update for a
        // conversation that has no tab is stored too.
        tabInfos[t.id] = t;
    }
}

void RecordingChatView::SetTaskbarState(const TaskbarState& state) {
    // Only the flagged parts are taken over, and the others keep their earlier values. With both
    // flags set, two lines are recorded, the text first.
    if (state.flags & TaskbarState::kText) {
        windowText = state.text;
        Record("Taskbar " + Utf8(state.text));
    }
    if (state.flags & TaskbarState::kFlash) {
        flashing = state.flash;
        Record("Flash " + std::to_string(state.flash));
    }
}

void RecordingChatView::ActivateSession(const CString& id) {
    Record("ActivateSession " + Utf8(id));
    // The attempt is recorded even when the tab does not exist, but `shown` stays as it was and no
    // event follows.
    if (std::find(tabs.begin(), tabs.end(), id) == tabs.end()) return;
    shown = id;
    CString shownId = id;
    Event.Emit2(ChatViewEvent::kSessionShown, &shownId);
}

void RecordingChatView::UpdateTitle(const TitleInfo& title) {
    Record("UpdateTitle " + Utf8(title.id) + " " + Utf8(title.name) + " " + std::to_string(title.presence));
}

void RecordingChatView::EnableTitle(const CString& id, bool enable) {
    Record("EnableTitle " + Utf8(id) + " " + std::to_string(enable ? 1 : 0));
}

void RecordingChatView::SetSubTitle(const CString& id, const CString& text) { Record("SetSubTitle " + Utf8(id) + " " + Utf8(text)); }

void RecordingChatView::ShowMessages(const ChatMessagePage& page) {
    Record("ShowMessages " + Utf8(page.id));
    pages.push_back(page);
    std::vector<std::string>& pane = panes[page.id];
    // A page replaces the pane: history {1, 2} with current {3} gives 1, 2, 3 whatever was there
    // before.
    pane.clear();
    for (const auto* items : {&page.history, &page.current})
        for (const ChatItem& item : *items) pane.push_back(Utf8(item.msgId));
}

void RecordingChatView::AddMoreMessages(const ChatMoreMessages& page) {
    Record("AddMoreMessages " + Utf8(page.id));
    morePages.push_back(page);
    std::vector<std::string>& pane = panes[page.id];
    // The ids are gathered first and inserted as one block, which keeps the page's own order: {1,
    // 2} put before {3} gives 1, 2, 3. Inserting them one at a time at the front would reverse
    // them.
    std::vector<std::string> older;
    for (const ChatItem& item : page.items) older.push_back(Utf8(item.msgId));
    pane.insert(pane.begin(), older.begin(), older.end());
}

void RecordingChatView::AddNewMessages(const ChatMessageList& list) {
    Record("AddNewMessages " + Utf8(list.id));
    added.push_back(list);
    for (const ChatItem& item : list.items) panes[list.id].push_back(Utf8(item.msgId));
}

void RecordingChatView::UpdateMessage(const ChatMessageUpdate& update) {
    Record("UpdateMessage " + Utf8(update.id) + " " + std::to_string(update.flags));
    // The pane is left alone, as it holds ids and not contents.
    updates.push_back(update);
}

void RecordingChatView::DeleteMessages(const ChatMessageList& list) {
    Record("DeleteMessages " + Utf8(list.id));
    deleted.push_back(list);
    // Removes every entry equal to the id; an id the pane does not hold changes nothing.
    for (const ChatItem& item : list.items) std::erase(panes[list.id], Utf8(item.msgId));
}

void RecordingChatView::ShowToastTip(const CString& id, const CString& text) { Record("Toast " + Utf8(id) + " " + Utf8(text)); }

void RecordingChatView::GetEditContent(EditContent& content) {
    // The caller sets `content.id` beforehand. Without a prepared input the items stay as passed
    // in, and no line is recorded for this query.
    auto it = inputs.find(content.id);
    if (it != inputs.end()) content.items = it->second;
}

void RecordingChatView::SetRemoteCtrlState(const CString& id, int state) {
    Record("SetRemoteCtrlState " + Utf8(id) + " " + std::to_string(state));
}

// The progress value is left out of the line, so tests compare the state alone.
void RecordingChatView::ReportSyncProgress(const CString& id, int state, double) {
    Record("SyncProgress " + Utf8(id) + " " + std::to_string(state));
}

void RecordingChatView::ShowMenu(const ContextMenuRequest& menu) {
    std::string ids;
    // Items 4 and 7 end the line with "4,7"; an empty menu leaves it ending in a space.
    for (const MenuItemInfo& i : menu.items) ids += (ids.empty() ? "" : ",") + std::to_string(i.id);
    Record("ShowMenu " + Utf8(menu.targetId) + " " + ids);
    menus.push_back(menu);
}

void RecordingChatView::DoMessageCommand(const ChatMessageCommand& command) {
    Record("MessageCommand " + Utf8(command.id) + " " + std::to_string(command.type) + " " + Utf8(command.messageId));
}

void RecordingChatView::ResetEmoIconChk(const CString& id) { Record("ResetEmoIconChk " + Utf8(id)); }

void RecordingChatView::LoadWebPage(const CString& id, const CString& url) { Record("LoadWebPage " + Utf8(id) + " " + Utf8(url)); }

void RecordingChatView::InitWebSession(const WebSessionInfo& info) {
    Record("InitWebSession " + Utf8(info.id) + " " + std::to_string(info.items.size()));
}

void RecordingChatView::ShowFileDialog(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    Record("ShowFileDialog " + std::to_string(request.folder) + " " + Utf8(request.fileName) + " " + Utf8(request.context));
}

// "ClearInput <id>" (the input emptied), "InsertEdit <id> <types>", "EditStyle <id> <size>",
// "InputPanel <id> <show> <send> <mask>", "SendState <id> <message> <state>", "VoiceState <id> <state>".
void RecordingChatView::ClearInput(const CString& id) {
    // This also creates the entry, so a later GetEditContent hands back an empty list instead of
    // leaving the caller's items untouched.
    inputs[id].clear();
    Record("ClearInput " + Utf8(id));
}

// Records the item types only and does not extend `inputs`; a test that reads the input afterwards
// has to fill it itself.
void RecordingChatView::InsertEdit(const CString& id, const std::vector<ImItem>& items) {
    std::string types;
    for (const ImItem& i : items) types += (types.empty() ? "" : ",") + Utf8(i.GetType());
    Record("InsertEdit " + Utf8(id) + " " + types);
}

void RecordingChatView::SetEditStyle(const CString& id, const std::vector<ImItem>& items) {
    // One line is recorded per item, so an empty list leaves no trace in `calls`.
    for (const ImItem& i : items) Record("EditStyle " + Utf8(id) + " " + Utf8(i.GetField(u"Size")));
}

void RecordingChatView::ShowInputPanel(const ChatInputState& state) {
    Record("InputPanel " + Utf8(state.id) + " " + std::to_string(state.showInput) + " " + std::to_string(state.canSend) + " " +
           std::to_string(state.toolMask));
}

void RecordingChatView::UpdateSendState(const CString& id, const CString& messageId, int state) {
    Record("SendState " + Utf8(id) + " " + Utf8(messageId) + " " + std::to_string(state));
}

void RecordingChatView::UpdateVoiceRecState(const CString& id, int state) {
    Record("VoiceState " + Utf8(id) + " " + std::to_string(state));
}

// ---- the history panel

void RecordingChatView::OpenHistory(const CString& id) { Record("OpenHistory " + Utf8(id)); }
void RecordingChatView::InitHistory(const HistoryViewData& data) {
    histories.push_back(data);
    Record("InitHistory " + Utf8(data.id));
}
void RecordingChatView::UpdateHistoryAllIm(const HistoryDayPage& page) {
    dayPages.push_back(page);
    Record("UpdateHistoryAllIm " + Utf8(page.id));
}
void RecordingChatView::AddHistoryImages(const HistoryImages& images) {
    imagePages.push_back(images);
    Record("AddHistoryImages " + Utf8(images.id));
}
void RecordingChatView::AddHistoryFiles(const HistoryFiles& files) {
    filePages.push_back(files);
    Record("AddHistoryFiles " + Utf8(files.id));
}
// Only the message ids go into the line and the change itself is not stored; the image and file
// variants below work the same way.
void RecordingChatView::ReplaceHistoryIm(const HistoryMessageChange& change) {
    std::string ids;
    for (const HistoryItem& i : change.items) ids += (ids.empty() ? "" : ",") + Utf8(i.msgId);
    Record("ReplaceHistoryIm " + Utf8(change.id) + " " + ids);
}
void RecordingChatView::ReplaceHistoryImage(const HistoryImageChange& change) {
    std::string ids;
    for (const HistoryImageRecord& i : change.images) ids += (ids.empty() ? "" : ",") + Utf8(i.msgId);
    Record("ReplaceHistoryImage " + Utf8(change.id) + " " + ids);
}
void RecordingChatView::ReplaceHistoryFile(const HistoryFileChange& change) {
    std::string ids;
    for (const HistoryFileItem& i : change.files) ids += (ids.empty() ? "" : ",") + Utf8(i.msgId);
    Record("ReplaceHistoryFile " + Utf8(change.id) + " " + ids);
}
void RecordingChatView::LocateHistoryMessage(const CString& id, const CString& messageId) {
    Record("LocateHistoryMessage " + Utf8(id) + " " + Utf8(messageId));
}
void RecordingChatView::CopyHistorySelection(const HistoryCopyRequest& request) {
    Record("Copy " + Utf8(request.id) + " " + std::to_string(request.mode) + " " + Utf8(request.messageId));
}
