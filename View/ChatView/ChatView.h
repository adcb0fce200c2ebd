#pragma once
// The view of one conversation in the chat window: a caption with the conversation's title over the
// body — the history ("EdtRecord", filled by its ChatViewMessageHandler with the blocks of its
// ImFormatter), the toolbar, the input ("EdtInput"), the send button and the recording bar. It holds no
// message logic: what the user does becomes an event on the frame's event signal (Enter 22, the send
// button 23, the emoticon button 24, screen capture 26, a font size 28, voice recording 29, Esc 3,
// the title 7, shown 4, gone 2, the call button 61; its menu handler the right clicks), and the frame forwards the presenter's commands for this conversation
// here (title, input content, font size, input panel, recording state, the history). GenericChatView
// is the plain view on "GenericChatViewLayout". User-interface thread only.
#include <memory>
#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "platform/soui/SWindow.h"

namespace SOUI {

class ChatViewMenuHandler;
class ChatHistoryPanel;
class ChatViewMessageHandler;
class ChatViewAppTabHandler;
class EventArgs;
class ImFormatter;
class SImRichEdit;

class ChatView : public SWindow {
    SOUI_CLASS_NAME(ChatView, u"chatview")

public:
    static constexpr int kToastTimer = 55;
    static constexpr int kVoiceTimer = 56;
    static constexpr UINT kVoiceTickMs = 800;
    static constexpr int kVoiceLimitMs = 60000;
    static constexpr int kDefaultFontSize = 10;

    // `kind`: the view kind of SessionViewInfo.
    explicit ChatView(int kind = 0);
    ~ChatView() override;

    // Its conversation and the window whose event signal it raises on.
    void SetSession(const CString& id, IChatView* frame);
    // Finds the children, wires their events, makes the formatter and the history; returns 1.
    virtual int Init(int dpiPercent);
    virtual ImFormatter* CreateFormatter();
    const CString& SessionId() const { return m_id; }
    int Kind() const { return m_kind; }

    void UpdateTitle(const TitleInfo& title);
    void EnableTitle(bool enable);
    void SetSubTitle(const CString& text);
    // The caption's presence marks right of the name (one-to-one view): bits 1 desktop online, 2 desktop
    // away, 4 mobile.
    void ShowPresence(int presence);
    // Raises event 4 and puts the focus into the input.
    void ActivateInput();
    // A capture on the clipboard pasted into the input.
    void Paste();
    // Files dropped for this conversation: pictures as pictures, the rest as files, into the input.
    virtual void DragDropFiles(const std::vector<SStringW>& files);
    // The files of the last drop (their objects in the input come with the embedded objects).
    const std::vector<SStringW>& DroppedFiles() const { return m_dropped; }
    void ShowMaximised(bool maximised);

    // The input.
    void GetEditContent(std::vector<ImItem>& items);
    void InsertEdit(const std::vector<ImItem>& items);
    void ClearInput();
    void SetEditStyle(const std::vector<ImItem>& items);
    void ShowInputPanel(bool visible, bool enabled);
    void UpdateVoiceRecState(int state);
    int FontSize() const { return m_fontSize; }
    // The input loses the focus, and takes it again when `focus` is set.
    void UpdateInputEditFocus(bool focus);
    // The emoticon button unchecked unless the cursor is over it; the input focused.
    void ResetEmoIconChk();
    // With unsent input asks whether to close; raises 3 with `notify` once agreed.
    bool QueryClose(bool notify);
    // The presenter's call menu under the call arrow.
    void ShowPhoneOpMenu(const ContextMenuRequest& menu);
    void SetVideoClickBlocked(const CString& messageId, const CString& objectId, bool blocked);
    // The split button shows while the point (host coordinates) is over one of the visible right-hand
    // windows or the button itself.
    void UpdateSplitHover(POINT pt, bool leftDown);
    // The menus of the toolbar: font sizes (event 28) and the capture modes (event 26).
    void OnSetFontClicked();
    void OnScreenCapArrowClicked();
    void OnSplitBtnClicked();
    // The font sizes offered.
    static constexpr int kFontSizes[] = {10, 12, 14, 16, 18};

    ChatViewMessageHandler* MessageHandler() const { return m_messages.get(); }
    ChatViewMenuHandler* MenuHandler() const { return m_menus.get(); }
    ChatHistoryPanel* HistoryPanel() const { return m_historyPanel.get(); }
    ImFormatter* Formatter() const { return m_formatter.get(); }
    SImRichEdit* RecordEdit() const { return m_record; }
    SImRichEdit* InputEdit() const { return m_input; }

    void OnTimer(int id) override;
    // The application tabs shown on the right panel (one-to-one and room views).
    const std::vector<AppTabItem>& AppTabs() const { return m_appTabs; }
    // The shown tabs of these applications take their icons.
    void UpdateAppTabIcons(const std::vector<AppTabItem>& tabs);

protected:
    // Builds the view from its layout with the common body in "WndChatBody", at the scale; false
    // (logged) without the layout.
    bool BuildFromLayouts(const char16_t* layout, int dpiPercent);
    void Raise(int code, void* argument);
    void RaiseId(int code);
    bool OnInputKey(EventArgs* evt);
    bool OnQueryAcceptData(EventArgs* evt);
    bool OnInputObjEvent(EventArgs* evt);
    void OnSendPicBtnClicked();
    void OnSendFileBtnClicked();
    void OnRecBtnClicked();
    void OnEmoIconChkStateChanged(EventArgs* evt);
    void OnVoiceTick();
    void InsertXml(const CString& xml);
    // A choice of the toolbar menu built from the template: its id, 0 when none.
    int TrackToolbarMenu(const char16_t* templateName, const std::vector<std::pair<int, CString>>& items, int checked,
                         POINT at);
    // Event 66: whether a picture goes in as a file.
    bool QueryShowAsFile(const CString& path);
    // Shows the tabs in the view's "TabAppContainer" with its "WndAppRadio" row; a click raises event 53.
    void ShowAppTabs(const std::vector<AppTabItem>& tabs);

    CString m_id;
    IChatView* m_frame = nullptr;
    int m_kind = 0;
    bool m_titleEnabled = false;
    std::unique_ptr<ImFormatter> m_formatter;
    std::unique_ptr<ChatViewMessageHandler> m_messages;
    std::unique_ptr<ChatViewMenuHandler> m_menus;
    std::unique_ptr<ChatHistoryPanel> m_historyPanel;
    std::vector<AppTabItem> m_appTabs;
    std::unique_ptr<ChatViewAppTabHandler> m_appTabHandler;
    SImRichEdit* m_record = nullptr;
    SImRichEdit* m_input = nullptr;
    SWindow* m_audioCheck = nullptr;
    SWindow* m_recordBar = nullptr;
    SWindow* m_blinking = nullptr;
    SWindow* m_splitButton = nullptr;
    SWindow* m_rightPanel = nullptr;
    SWindow* m_spaceHolder = nullptr;
    SWindow* m_historyWnd = nullptr;
    SWindow* m_historyCheck = nullptr;
    SWindow* m_emoCheck = nullptr;
    int m_fontSize = kDefaultFontSize;
    int m_recordTicks = 0;
    int m_dpiPercent = 100;
    std::vector<SStringW> m_dropped;
};

class GenericChatView : public ChatView {
    SOUI_CLASS_NAME(GenericChatView, u"genericchatview")

public:
    using ChatView::ChatView;
    // Builds itself from "GenericChatViewLayout" with the body "ChatViewBodyLayout", then the base Init.
    int Init(int dpiPercent) override;
};

}  // namespace SOUI
