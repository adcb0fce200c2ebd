#pragma once
// The view of one conversation in the chat window, made from the layout "ChatSessionLayout": its caption
// (the conversation's name and second title, the history check box "ChkShowHistory", the window's
// minimise, maximise, restore and close buttons) over the conversation's area. The conversation's
// history and input come with the conversation views; until then the area stays empty. It raises its
// events on the frame's event signal: 4 when it is shown (its input activated), 2 when it goes, 7 on a
// click of a clickable title.
#include <vector>

#include "Presenter/Chat/IChatView.h"
#include "platform/soui/SWindow.h"

namespace SOUI {

class ChatSessionView : public SWindow {
    SOUI_CLASS_NAME(ChatSessionView, u"chatsession")

public:
    // `kind`: the view kind of SessionViewInfo.
    explicit ChatSessionView(int kind = 0);
    ~ChatSessionView() override;

    // Its conversation and the window whose event signal it raises on.
    void SetSession(const CString& id, IChatView* frame);
    // Builds the children from the layout at the frame's scale.
    void Init(int dpiPercent);
    const CString& SessionId() const { return m_id; }
    int Kind() const { return m_kind; }

    void UpdateTitle(const TitleInfo& title);
    void EnableTitle(bool enable);
    void SetSubTitle(const CString& text);
    // Raises event 4 and takes the focus.
    void ActivateInput();
    // A capture on the clipboard pasted into the input (none yet: logged).
    void Paste();
    // Files dropped on the window for this conversation (kept for the input; logged until it comes).
    void DragDropFiles(const std::vector<SStringW>& files);
    const std::vector<SStringW>& DroppedFiles() const { return m_dropped; }
    void ShowMaximised(bool maximised);

private:
    bool OnTitleClicked(EventArgs* evt);

    CString m_id;
    IChatView* m_frame = nullptr;
    int m_kind = 0;
    bool m_titleEnabled = false;
    std::vector<SStringW> m_dropped;
};

}  // namespace SOUI
