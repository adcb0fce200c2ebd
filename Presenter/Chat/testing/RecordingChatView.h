#pragma once
// A chat window that records what the presenter and its parts ask of it, one line per operation
// ("AddSessionView bob@kx.test 0", "RemoveSessionView bob@kx.test", "ShowNotice 19 bob@kx.test",
// "Taskbar 1 <text>", "Flash 1", ...), keeps the last records of the message operations, and plays the
// frame's own events: adding a tab raises 1 and shows it (4), activating shows it (4), removing one
// raises 2 (the session view's destruction), closing the shown tab raises 3. Notices are answered from
// `answers` in order (2 "Yes" once it is empty); the input of a conversation is `inputs[id]`. The test
// owns the object (it is read after the presenter went); `last` is the newest one made.
#include <map>
#include <string>
#include <vector>

#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Chat/IChatView.h"

class RecordingChatView : public IChatView {
public:
    static RecordingChatView* last;
    static void Register();

    RecordingChatView();
    ~RecordingChatView() override;

    std::vector<std::string> calls;
    std::vector<int> answers;
    std::map<CString, std::vector<ImItem>> inputs;
    std::vector<CString> tabs;  // in the order added
    CString shown;
    std::map<CString, TabInfo> tabInfos;
    CString windowText;
    int flashing = 0;
    bool open = false;
    std::vector<ChatMessagePage> pages;
    std::vector<ChatMoreMessages> morePages;
    std::vector<ChatMessageList> added, deleted;
    std::vector<ChatMessageUpdate> updates;
    // What each history pane shows, by message id, oldest first: pages replace it, older pages go in
    // front, new messages at the end, deleted ones go.
    std::map<CString, std::vector<std::string>> panes;

    bool Saw(const std::string& call) const;
    // The calls whose line starts with the prefix.
    int Count(const std::string& prefix) const;

    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}

    int ShowNotice(const NoticeRecord& notice) override;
    void ShowClosingPrompt() override;
    void CloseActivateTab() override;
    void AddSessionView(const SessionViewInfo& info) override;
    void RemoveSessionView(const CString& id) override;
    void UpdateTabs(const std::vector<TabInfo>& tabs) override;
    void SetTaskbarState(const TaskbarState& state) override;
    void ActivateSession(const CString& id) override;
    void UpdateTitle(const TitleInfo& title) override;
    void EnableTitle(const CString& id, bool enable) override;
    void SetSubTitle(const CString& id, const CString& text) override;
    void ShowMessages(const ChatMessagePage& page) override;
    void AddMoreMessages(const ChatMoreMessages& page) override;
    void AddNewMessages(const ChatMessageList& list) override;
    void UpdateMessage(const ChatMessageUpdate& update) override;
    void DeleteMessages(const ChatMessageList& list) override;
    void ShowToastTip(const CString& id, const CString& text) override;
    void GetEditContent(EditContent& content) override;
    void ClearInput(const CString& id) override;
    void InsertEdit(const CString& id, const std::vector<ImItem>& items) override;
    void SetEditStyle(const CString& id, const std::vector<ImItem>& items) override;
    void ShowInputPanel(const ChatInputState& state) override;
    void UpdateSendState(const CString& id, const CString& messageId, int state) override;
    void UpdateVoiceRecState(const CString& id, int state) override;
    void SetRemoteCtrlState(const CString& id, int state) override;
    void ReportSyncProgress(const CString& id, int state, double progress) override;
    void ShowFileDialog(const FileDialogRequest& request) override;
    // "ShowMenu <target> <ids>", "MessageCommand <id> <type> <message>", "ResetEmoIconChk <id>",
    // "HideForCapture"; the menus shown are kept whole.
    void ShowMenu(const ContextMenuRequest& menu) override;
    void DoMessageCommand(const ChatMessageCommand& command) override;
    void ResetEmoIconChk(const CString& id) override;
    void HideForCapture() override { Record("HideForCapture"); }
    // "LoadWebPage <id> <url>", "InitWebSession <id> <items>".
    void LoadWebPage(const CString& id, const CString& url) override;
    void InitWebSession(const WebSessionInfo& info) override;
    HWND GetHwnd() override { return reinterpret_cast<HWND>(0x1234); }
    std::vector<ContextMenuRequest> menus;
    std::vector<FileDialogRequest> fileDialogs;

    // The history panel: "OpenHistory <id>", "LocateHistoryMessage <id> <message>", "Copy <id> <mode>
    // <message>", "ReplaceHistoryIm|Image|File <id> <message ids>";
    // the records are kept.
    std::vector<HistoryViewData> histories;
    std::vector<HistoryDayPage> dayPages;
    std::vector<HistoryImages> imagePages;
    std::vector<HistoryFiles> filePages;
    void OpenHistory(const CString& id) override;
    void InitHistory(const HistoryViewData& data) override;
    void UpdateHistoryAllIm(const HistoryDayPage& page) override;
    void AddHistoryImages(const HistoryImages& images) override;
    void AddHistoryFiles(const HistoryFiles& files) override;
    void ReplaceHistoryIm(const HistoryMessageChange& change) override;
    void ReplaceHistoryImage(const HistoryImageChange& change) override;
    void ReplaceHistoryFile(const HistoryFileChange& change) override;
    void LocateHistoryMessage(const CString& id, const CString& messageId) override;
    void CopyHistorySelection(const HistoryCopyRequest& request) override;

    void Record(const std::string& call) { calls.push_back(call); }
};
