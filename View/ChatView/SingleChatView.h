#pragma once
// The view of a one-to-one conversation: the common body with the call button and menu (61), the button
// that makes a group of the conversation (62), the remote-control bar (63 request, 64 stop) and, on the
// right, the partner's card (picture, company, mobile number, e-mail and at most six further lines, one
// more for each of the mobile number and e-mail left empty) over the application tabs.
// WebInfoChatView: a conversation whose right panel is a web page; the page's "OnOpenContactItem" with an
// argument raises 67. User-interface thread only.
#include <memory>
#include <vector>

#include "View/ChatView/ChatView.h"

namespace SOUI {

class SCefWebView;
class EventArgs;

class SingleChatView : public ChatView {
    SOUI_CLASS_NAME(SingleChatView, u"singlechatview")

public:
    static constexpr int kRemoteBarTimer = 57;
    static constexpr UINT kRemoteBarMs = 3000;
    static constexpr int kMaxCardLines = 6;

    explicit SingleChatView(int kind = 0) : ChatView(kind) {}

    int Init(int dpiPercent) override;
    void OnTimer(int id) override;
    void SetUserCard(const UserCard& card);
    void SetRemoteCtrlState(int state);
    void EnableRemoteCtrl(bool enable);
    void SetAppTabs(const std::vector<AppTabItem>& tabs);
    // The further lines shown now (label window, value window), in order.
    const std::vector<std::pair<SWindow*, SWindow*>>& CardLines() const { return m_lines; }

private:
    void AddCardLine(const CString& label, const CString& value);
    void SetReadOnlyEdit(SWindow* edit);

    SWindow* m_dynamic = nullptr;
    std::vector<std::pair<SWindow*, SWindow*>> m_lines;
};

class WebInfoChatView : public ChatView {
    SOUI_CLASS_NAME(WebInfoChatView, u"webinfochatview")

public:
    explicit WebInfoChatView(int kind = 3) : ChatView(kind) {}
    int Init(int dpiPercent) override;
    void LoadWebPage(const CString& url);
    SCefWebView* WebView() const { return m_web; }
    // A page notification: "OnOpenContactItem" with an argument raises 67.
    bool OnWebViewNotify(EventArgs* evt);

private:
    SCefWebView* m_web = nullptr;
};

}  // namespace SOUI
