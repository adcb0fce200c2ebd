#pragma once
// The chat window: a top-level host window on the layout "ChatFrameLayout" with a vertical list of
// conversation tabs ("TabSession") on the left and, on the right ("WndSessionContainer"), the session
// view of the conversation shown. It is the one implementation of IChatView: operations on a
// conversation find its tab (a page named with the conversation id) and its session view; one without a
// tab does nothing. The frame handles the tabs, activation, closing, its size and position (remembered in
// "User_Profile.ChatWndPosInfo"), the tab list's width, files dragged over a tab (half a second over a
// tab selects it), the notices and boxes of the chat and the pasting of a finished screen capture.
// The frame deletes itself when its window is destroyed. User-interface thread only.
#include <map>
#include <vector>
#include <memory>

#include "Presenter/Chat/IChatView.h"
#include "View/PageWindow/ProgressBox.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class ChatHistoryPanel;
class ChatView;
class STabView;
class STabViewPage;
class XQMessageBox;

class ChatFrame : public SHostWnd, public IChatView {
public:
    // Window timers.
    static constexpr UINT_PTR kDragHoverTimer = 1533;
    static constexpr UINT kDragHoverMs = 500;
    static constexpr UINT_PTR kSavePositionTimer = 1539;
    static constexpr UINT kSavePositionMs = 10000;
    // The history panel widens the window by this much (pixels) while one is open.
    static constexpr int kHistoryPanelWidth = 160;
    // A screen capture finished (wParam 0: pasted).
    static constexpr UINT kCaptureFinished = 33124;
    // A tab's close button was clicked (the tab's event follows the click).
    static constexpr UINT kCloseTabMessage = WM_USER + 246;
    // Progress box codes (and the events raised when the user cancels one).
    static constexpr int kExportProgress = 35;
    static constexpr int kSyncProgress = 38;
    static constexpr const char16_t* kPositionKey = u"User_Profile.ChatWndPosInfo";
    static constexpr const char16_t* kTabListWidthKey = u"User_Profile.TabListWidth";
    static constexpr const char16_t* kSplitBarPosKey = u"User_Profile.SplitBarPos";

    ChatFrame();
    ~ChatFrame() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString text) override;

    // IChatView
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
    void ShowFileDialog(const ::FileDialogRequest& request) override;
    void ShowMenu(const ContextMenuRequest& menu) override;
    void ShowPhoneOpMenu(const ContextMenuRequest& menu) override;
    void DoMessageCommand(const ChatMessageCommand& command) override;
    void ResetEmoIconChk(const CString& id) override;
    void SetVideoClickBlocked(const CString& id, const CString& messageId, const CString& objectId, bool blocked) override;
    HWND GetHwnd() override { return SHostWnd::GetHwnd(); }
    void HideForCapture() override { ShowWindow(SW_HIDE); }
    void ReportExportProgress(const CString& id, int state, double progress) override;
    void UpdateGroupInfo(const ChatGroupInfo& info) override;
    void InitGroupMembers(const ChatMemberList& list) override;
    void UpdateGroupMembers(const ChatGroupMemberItems& items) override;
    void InitMemberList(const ChatMemberList& list) override;
    void UpdateMemberList(const ChatGroupMemberItems& items) override;
    void ShowAtCandidates(const ChatAtCandidates& candidates) override;
    void SetGroupAppTabs(const ChatAppTabs& tabs) override;
    void SetUserCard(const UserCard& card) override;
    void EnableRemoteCtrl(const CString& id, bool enable) override;
    void SetAppTabs(const ChatAppTabs& tabs) override;
    void UpdateAppTabIcons(const ChatAppTabs& tabs) override;
    // The conversation's call button ("WndMakePhoneCall") shown or hidden.
    void ShowCallButton(const CString& id, bool visible) override;
    void LoadWebPage(const CString& id, const CString& url) override;
    // The history panel of a conversation's view.
    void OpenHistory(const CString& id) override;
    void InitHistory(const HistoryViewData& data) override;
    void UpdateHistoryAllIm(const HistoryDayPage& page) override;
    void AddHistoryImages(const HistoryImages& images) override;
    void AddHistoryFiles(const HistoryFiles& files) override;
    void ReplaceHistoryIm(const HistoryMessageChange& change) override;
    void ReplaceHistoryImage(const HistoryImageChange& change) override;
    void ReplaceHistoryFile(const HistoryFileChange& change) override;
    void InitLocationAllIm(const HistoryLocation& location) override;
    void LocateHistoryMessage(const CString& id, const CString& messageId) override;
    void ShowSearchContent(const HistorySearchContent& content) override;
    void CopyHistorySelection(const HistoryCopyRequest& request) override;

    // Raises event 3 for the conversation once the input that asked has finished its own event (closing
    // destroys it).
    void RequestCloseSession(const CString& id);
    // The session view of the conversation, or null.
    ChatView* FindSessionView(const CString& id) const;
    // The session view of the selected tab, or null.
    ChatView* ShownView() const;
    STabView* TabView() const { return m_tabView; }
    SWindow* SessionContainer() const { return m_sessionContainer; }
    int HistoryPanelCount() const { return m_historyPanelCount; }
    // The progress box shown, or null (tests play the user with it).
    XQMessageBox* ProgressBox() const { return m_progress.Box(); }
    // The frame being shown, null when none.
    static ChatFrame* Instance();

    // INativeHost: a drag over a tab for kDragHoverMs selects it.
    void OnNativeDragOver(POINT pt) override;
    void OnNativeDragLeave() override;
    void OnNativeFocus(bool focused) override;
    // Only files come in from other programs' drops: the shown conversation takes them.
    void OnNativeDrop(const ClipboardData& data, POINT pt) override;
    void OnNativeDropFiles(const std::vector<SStringW>& files, POINT pt) override;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void InsertSessionView(ChatView* view, const CString& id);
    void DelSessionView(STabViewPage* page);
    bool OnTabSelChanged(EventArgs* evt);
    bool OnTabClose(EventArgs* evt);
    void DecorateTab(STabViewPage* page);
    void OnHistoryToggled(bool opened);
    ChatHistoryPanel* HistoryPanelOf(const CString& id) const;
    void ShowMaximisedButtons(bool maximised);
    void SavePosition();
    void RestorePosition();
    void RestoreTabListWidth();
    void OnSplitBarMoved(bool vertical);
    void ReportProgress(SOUI::ProgressBox::Step step, int code, const CString& id, double progress, const char16_t* textKey);
    void BringForward();
    void Raise(int code, void* argument) { Event.Emit2(code, argument); }
    SStringW Tr(const char16_t* key) const;

    std::map<STabViewPage*, ChatView*> m_sessionViews;  // the views are children of the window
    STabView* m_tabView = nullptr;
    SWindow* m_sessionContainer = nullptr;
    SOUI::ProgressBox m_progress;
    std::vector<CString> m_closingTabs;
    int m_hoverTabIndex = -1;
    POINT m_dragPoint{};
    bool m_initialised = false;
    int m_historyPanelCount = 0;
    int m_dpiPercent = 100;
};

}  // namespace SOUI
