/*
 * Runs one window of tabbed conversations, with a view per tab, and passes calls for a
 * conversation on to its view. A call finds its view by looking up the tab page named after the
 * conversation id and then that page in m_sessionViews, so both must be kept in step. User actions
 * travel the other way as event codes given to Raise, and closing a tab or the window is only
 * requested: the listener answers with RemoveSessionView or CloseView. Work that would destroy the
 * control being clicked is posted as a window message first. The frame deletes itself after its
 * last window message.
 */
#include "View/ChatView/ChatFrame.h"

#include <algorithm>

#include "Module/Service/IConfig.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "UI/UIApplication.h"
#include "Presenter/Base/ContextMenus.h"
#include "View/ChatView/ChatHistoryPanel.h"
#include "View/ChatView/ChatView.h"
#include "View/ChatView/ChatViewMenuHandler.h"
#include "View/ChatView/GroupChatView.h"
#include "View/ChatView/SingleChatView.h"
#include "View/ChatView/ChatViewMessageHandler.h"
#include "View/ExtendedControls/ExtendedEvents.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SSplitBar.h"
#include "View/ExtendedControls/STabView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/Main/DialogSupport.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/PageDialogs.h"
#include "View/PageWindow/WindowTheme.h"
#include "View/UICommon/ImageCache.h"
#include "View/UICommon/UIHelper.h"
#include "base/IniSettings.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/Controls.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char* kChatViewTag = "ChatView";
constexpr const char16_t* kChatViewCtx = u"ChatViewCtx";
// Without a saved position the window is at least this big at scale 100 (the layout's minimum).
constexpr int kMinWidth = 886;
constexpr int kMinHeight = 592;
// The layout's inset of the window's visible part (its shadow), at scale 100.
constexpr int kMaxInset = 6;
// A tab narrower than this shows its avatar alone.
constexpr int kNameMinTabWidth = 60;
// Limits for a saved tab list width. RestoreTabListWidth clamps to them, so a stored 400 becomes
// 250 and a stored 10 becomes 45.
constexpr int kTabListMin = 45;
constexpr int kTabListMax = 250;
constexpr const char16_t* kDefaultAvatar = u"image.default.user.avatar";

// The current frame, set by CreateView. The final message and the destructor clear it only while
// it still points at the frame that is going, so a newer frame's entry survives.
ChatFrame* g_frame = nullptr;

// A notice: its text key (and caption key for the two that have one) and its buttons.
struct NoticeText {
    // ShowNotice matches this value by search and not by position, since the codes have gaps: 20
    // is followed by 25.
    int code;
    const char16_t* text;
    // A caption also marks the text as a format taking one argument; ShowNotice formats only the
    // texts that have one.
    const char16_t* caption;
    const char16_t* buttons;
};
constexpr NoticeText kNotices[] = {
    {0, u"delGroupUserText", u"delGroupUser", u"YesNo"},
    {1, u"forwardedGroupAdminText", u"forwardedGroupAdmin", u"YesNo"},
    {2, u"tooMuchContents", nullptr, u"Ok"},
    {3, u"filesWontBeUpload", nullptr, u"Ok"},
    {4, u"filesIsEmpty", nullptr, u"Ok"},
    {5, u"sendOnlineFileFail", nullptr, u"Ok"},
    {6, u"toOnlineFileFail", nullptr, u"Ok"},
    {7, u"notAllowSendFile", nullptr, u"Ok"},
    {8, u"imgSizeOutOfRange", nullptr, u"Ok"},
    {9, u"fileSizeOutOfRange", nullptr, u"Ok"},
    {10, u"videoSizeOutOfRange", nullptr, u"Ok"},
    {11, u"folderFilesOutOfRange", nullptr, u"Ok"},
    {12, u"noAssociatedProgram", nullptr, u"Ok"},
    {13, u"fileNotExisted", nullptr, u"Ok"},
    {14, u"openFolderFailed", nullptr, u"Ok"},
    {15, u"openFileFailed", nullptr, u"Ok"},
    {16, u"tooManyRemoteCtrl", nullptr, u"Ok"},
    {17, u"remoteCtrlPeerOffline", nullptr, u"Ok"},
    {18, u"confirmCloseRemoteCtrl", nullptr, u"YesNo"},
    {19, u"confirmClose", nullptr, u"YesNo"},
    {20, u"fileNotFound", nullptr, u"Ok"},
    {25, u"confirmFavoriteFail", nullptr, u"Ok"},
};

// Turns the pressed button's name into an answer code. Any name other than the three tested, an
// empty one included, counts as kOk.
int AnswerOf(const SStringW& button) {
    if (button == u"Yes") return ChatAnswer::kYes;
    if (button == u"No") return ChatAnswer::kNo;
    if (button == u"Cancel") return ChatAnswer::kCancel;
    return ChatAnswer::kOk;
}

// Callback of EnumDisplayMonitors; data carries the vector to fill. It returns TRUE even when a
// monitor's information can't be read, so that one is left out and the enumeration goes on.
BOOL CollectMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    MONITORINFO info;
    if (GetMonitorInfoW(monitor, &info)) reinterpret_cast<std::vector<MONITORINFO>*>(data)->push_back(info);
    return TRUE;
}

}  // namespace

// The progress box reports back through this callback, which raises the box's code as an event of
// the frame. The id arrives const, so a local copy supplies the address that Raise is given.
ChatFrame::ChatFrame()
    : SHostWnd(u"LAYOUT:ChatFrameLayout"), m_progress(*this, [this](int code, const CString& id) {
          KLOG_INFO(kChatViewTag, u"send msg to presenter, msg:%d, id:%s", code, id);
          CString copy = id;
          Raise(code, &copy);
      }) {}

ChatFrame::~ChatFrame() {
    if (g_frame == this) g_frame = nullptr;
    // the session views raise their last event on this frame's signal: they go while it stands
    m_sessionViews.clear();
    // The remaining child windows go inside the destructor's body, while the members that their
    // event handlers reach through the captured frame still exist.
    if (GetRoot()) GetRoot()->DestroyAllChildren();
}

ChatFrame* ChatFrame::Instance() { return g_frame; }

SStringW ChatFrame::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kChatViewCtx); }

// ---- IView

void ChatFrame::CreateView(int, int dpiPercent) {
    // The scale and the instance pointer are stored before CreateEx, because messages sent during
    // creation can already lead to OnInitDialog, which scales the window by m_dpiPercent.
    m_dpiPercent = dpiPercent;
    g_frame = this;
    CreateEx(nullptr, WS_POPUP, 0, 0, 0, 0, 0);
    if (!m_hWnd) {
        KLOG_ERROR(kChatViewTag, u"the chat window could not be made");
        return;
    }
    ShowWindow(SW_SHOW);
}

void ChatFrame::CloseView() {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    // The position is read from the live window, so it has to be saved before anything is torn
    // down. A second call, or one without a window, has already returned above.
    SavePosition();
    // the views go first: each raises its event 2 while the frame still stands
    const std::map<STabViewPage*, ChatView*> views = m_sessionViews;
    // The loop walks a copy, because DelSessionView erases the entry from m_sessionViews and would
    // invalidate an iterator over the member itself.
    for (const auto& entry : views) DelSessionView(entry.first);
    DestroyWindow();
}

void ChatFrame::OnFinalMessage(HWND) {
    if (g_frame == this) g_frame = nullptr;
    // The frame must therefore have been made with new, and nothing may touch it once this message
    // has been handled.
    delete this;
}

void ChatFrame::SetWatermarkText(CString text) {
    // one text for every watermark of the process, this window's "Wmark" among them
    SWatermark::SetText(text);
}

// ---- creation

void ChatFrame::OnInitDialog() {
    ApplyScale(*this, m_dpiPercent);
    SetProgramIcons(*this);
    // files dragged from other programs arrive through the window system's drop (the only way in)
    m_initialised = true;
    m_tabView = FindChildByName2<STabView>(u"TabSession");
    m_sessionContainer = FindChildByName(u"WndSessionContainer");
    if (m_tabView) {
        m_tabView->SubscribeEvent(EVT_TABVIEW_SELCHANGED, [this](EventArgs* e) { return OnTabSelChanged(e); });
        m_tabView->SubscribeEvent(EVT_TABVIEW_CLOSE, [this](EventArgs* e) { return OnTabClose(e); });
    }
    // Emitted after the tab view and the container are looked up, so a listener can add
    // conversations straight from this signal. InsertSessionView throws its view away while either
    // pointer is null.
    ReadySignal.Emit0();
    // m_initialised is already true, so the moves made here can start the save timer just as a
    // move by the user does.
    RestorePosition();
    RestoreTabListWidth();
}

// ---- session views

namespace {
// The view of a conversation kind: one-to-one, group, web-info (consult and visitor), else the plain one.
ChatView* NewSessionView(int kind) {
    // The class chosen here decides which later calls reach the view: the group, one-to-one and
    // web-page forwarders cast to these classes and do nothing when the cast fails. Kinds 3 and 5
    // accept LoadWebPage, for example, while kind 0 ignores it.
    switch (kind) {
        case 0: return new SingleChatView(kind);
        case 1: return new GroupChatView(kind);
        case 3:
        case 5: return new WebInfoChatView(kind);
        default: return new GenericChatView(kind);
    }
}
}  // namespace

void ChatFrame::AddSessionView(const SessionViewInfo& info) {
    ChatView* view = NewSessionView(info.kind);
    // The id serves as the view's window text, which InsertSessionView reads back as the tab's
    // tip.
    view->SetWindowText(info.id);
    InsertSessionView(view, info.id);
    BringForward();
}

// Takes ownership of the view in every case: it is deleted when it can't be placed, otherwise the
// container holds it. Callers must not delete it and should not use it after a failed insert.
void ChatFrame::InsertSessionView(ChatView* view, const CString& id) {
    if (!m_tabView || !m_sessionContainer || !view || id.IsEmpty()) {
        delete view;
        return;
    }
    // the page's own text would show under its name label: the title is its tip
    STabViewPage* page = m_tabView->InsertPage();
    page->SetAttribute(u"tip", view->GetWindowText());
    // The page's name is the key for every search by conversation id, so it must be exactly the id
    // and must not change while the tab is open.
    page->SetName(id);
    DecorateTab(page);
    // Registered before SetCurSel below, because OnTabSelChanged finds the view to show through
    // this map.
    m_sessionViews[page] = view;
    view->SetSession(id, this);
    // shown by the selection below
    view->SetVisible(false, false);
    m_sessionContainer->InsertChild(std::unique_ptr<SWindow>(view));
    view->Init(GetScale());
    m_sessionContainer->RequestRelayout();
    // ShowMaximisedButtons runs only when the window's size changes, so a view added to an already
    // maximised window has to be told here.
    if (GetNative() && GetNative()->IsMaximized()) view->ShowMaximised(true);
    // Index 0 is taken to be the page just inserted. Selecting it leads to OnTabSelChanged, which
    // makes the view visible and gives its input the focus.
    m_tabView->SetCurSel(0);
    KLOG_INFO(kChatViewTag, u"view inserted. id:%s, tab:%08x, view:%08x", id, page->GetSwnd(), view->GetSwnd());
    CString raised = id;
    Raise(ChatViewEvent::kSessionAdded, &raised);
}

// Destroys the view of a page but leaves the page itself in the tab view; RemoveSessionView takes
// both away. The map entry is erased first, so handlers of the view's last event can no longer
// find a view that is half gone. A page without an entry is ignored.
void ChatFrame::DelSessionView(STabViewPage* page) {
    auto it = m_sessionViews.find(page);
    if (it == m_sessionViews.end()) return;
    ChatView* view = it->second;
    m_sessionViews.erase(it);
    KLOG_INFO(kChatViewTag, u"view deling. tab:%08x, view:%08x", page->GetSwnd(), view->GetSwnd());
    // the view raises event 2 as it goes
    if (m_sessionContainer) m_sessionContainer->DestroyChild(view);
}

void ChatFrame::RemoveSessionView(const CString& id) {
    if (!m_tabView) return;
    STabViewPage* page = m_tabView->GetPageByName(id);
    if (!page) return;
    // The view goes before its page, since the page's address is the key that DelSessionView
    // searches for and the log line there still reads from it.
    DelSessionView(page);
    m_tabView->RemovePage(page);
}

// Two steps: the id gives the page by name, the page gives the view. The result is null when
// either step fails, so callers have to test it.
ChatView* ChatFrame::FindSessionView(const CString& id) const {
    if (!m_tabView) return nullptr;
    STabViewPage* page = m_tabView->GetPageByName(id);
    auto it = page ? m_sessionViews.find(page) : m_sessionViews.end();
    return it == m_sessionViews.end() ? nullptr : it->second;
}

// The same lookup starting from the selected tab. It gives null when nothing is selected or when
// the selected page's view has already been removed.
ChatView* ChatFrame::ShownView() const {
    if (!m_tabView) return nullptr;
    STabViewPage* page = m_tabView->GetPage(m_tabView->GetCurSel());
    auto it = page ? m_sessionViews.find(page) : m_sessionViews.end();
    return it == m_sessionViews.end() ? nullptr : it->second;
}

bool ChatFrame::OnTabSelChanged(EventArgs* evt) {
    auto* sel = static_cast<EventTabviewSelChanged*>(evt);
    auto viewAt = [this](int index) -> ChatView* {
        STabViewPage* page = m_tabView->GetPage(index);
        auto it = page ? m_sessionViews.find(page) : m_sessionViews.end();
        return it == m_sessionViews.end() ? nullptr : it->second;
    };
    // only the shown view is visible in the container
    for (const auto& entry : m_sessionViews) entry.second->SetVisible(false, false);
    ChatView* view = viewAt(sel->iNewSel);
    // While a tab is being closed its page can outlast its view. The event is then handled with
    // every view left hidden, until a selection with a view arrives.
    if (!view) return true;
    view->SetVisible(true, true);
    m_sessionContainer->RequestRelayout();
    view->ActivateInput();
    KLOG_INFO(kChatViewTag, u"active view. id:%s, tab:%08x, view:%08x", view->SessionId(),
              m_tabView->GetPage(sel->iNewSel)->GetSwnd(), view->GetSwnd());
    return true;
}

bool ChatFrame::OnTabClose(EventArgs* evt) {
    auto* close = static_cast<EventTabViewClose*>(evt);
    if (!close->pCloseTab) return true;
    // closing the last tab is closing the window
    if (m_sessionViews.size() < 2) {
        // Posting WM_CLOSE raises kCloseWindow with the shown conversation's id, where an ordinary
        // tab raises kCloseSession. The count is of views, so one remaining tab takes this way.
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return true;
    }
    // raised once the button's click is over: closing the tab destroys the button
    m_closingTabs.push_back(close->pCloseTab->GetName());
    // The queue holds the page's name and not its pointer, because the page may be gone before the
    // message is handled.
    PostMessageW(m_hWnd, kCloseTabMessage, 0, 0);
    return true;
}

// Asks for a close from elsewhere through the same queue. One message is posted per queued id and
// each message takes one id from the front, so the closes are raised in the order they were asked
// for.
void ChatFrame::RequestCloseSession(const CString& id) {
    m_closingTabs.push_back(id);
    PostMessageW(m_hWnd, kCloseTabMessage, 0, 0);
}

// The handlers keep the bare page pointer. That holds because they are subscribed on the page and
// on its own child, so they do not outlive it.
void ChatFrame::DecorateTab(STabViewPage* page) {
    // the close button shows in place of the unread mark while the pointer is over the tab (or its button)
    auto refresh = [this, page](EventArgs*) {
        bool over = false;
        // The hovered window may be a child of the tab, such as its avatar or close button, so the
        // parents are followed until the page or the top is reached.
        for (SWindow* w = GetHover(); w && !over; w = w->GetParent()) over = w == page;
        if (SWindow* close = page->FindChildByName(u"BtnCloseTab")) close->SetVisible(over);
        if (SWindow* tips = page->FindChildByName(u"WndShiningTips")) tips->SetVisible(!over && !tips->GetWindowText().IsEmpty());
        return false;
    };
    page->SubscribeEvent(EVT_MOUSE_HOVER, refresh);
    page->SubscribeEvent(EVT_MOUSE_LEAVE, refresh);
    if (SWindow* close = page->FindChildByName(u"BtnCloseTab")) {
        // The pointer can leave the tab straight from its close button, so the button's own leave
        // event refreshes the marks too.
        close->SubscribeEvent(EVT_MOUSE_LEAVE, refresh);
        close->SetVisible(false, false);
    }
    // The nickname follows the tab's width each time it changes: at 60 it is hidden, at 61 it
    // shows.
    page->SubscribeEvent(EVT_SIZE, [page](EventArgs*) {
        if (SWindow* name = page->FindChildByName(u"LblNickName"))
            name->SetVisible(RectWidth(page->GetWindowRect()) > kNameMinTabWidth, false);
        return false;
    });
}

void ChatFrame::UpdateTabs(const std::vector<TabInfo>& tabs) {
    if (!m_tabView) return;
    for (const TabInfo& tab : tabs) {
        STabViewPage* page = m_tabView->GetPageByName(tab.id);
        // A conversation without a tab is skipped, so a list made before a tab was closed does no
        // harm to the remaining entries.
        if (!page) continue;
        if (SWindow* label = page->FindChildByName(u"LblNickName")) {
            label->SetWindowText(UIHelper::NameWithEnglishName(tab.name, tab.englishName, u" "));
        }
        if (SWindow* dot = page->FindChildByName(u"ImgPresence")) {
            // on the picture's corner: 2 desktop online, 3 desktop away, 4 mobile; nothing offline
            const char16_t* skin = tab.presence == 2   ? u"skin.cv.chat_win_online"
                                   : tab.presence == 3 ? u"skin.cv.chat_win_away"
                                   : tab.presence == 4 ? u"skin.cv.chat_mobile_online"
                                                       : nullptr;
            // With no skin for the presence the old one stays set and the dot is merely hidden
            // below, so the skin pointer is never passed as null.
            if (skin) dot->SetAttribute(u"skin", skin);
            dot->SetVisible(skin != nullptr, true);
        }
        if (SWindow* tips = page->FindChildByName(u"WndShiningTips")) {
            CString text;
            if (tab.unreadCount > 0) text.Format(u"%d", tab.unreadCount);
            // A mention replaces the number only while something is unread: 3 unread with atMe
            // gives "@", 3 without gives "3", and 0 with atMe leaves the text empty and the mark
            // hidden.
            if (tab.unreadCount > 0 && tab.atMe) text = u"@";
            tips->SetWindowText(text);
            // The close button's visibility stands for the hover state that DecorateTab keeps.
            // Without this test an update arriving under the pointer would show the mark and the
            // button together.
            const bool hovered = page->FindChildByName(u"BtnCloseTab") && page->FindChildByName(u"BtnCloseTab")->IsVisible();
            tips->SetVisible(!text.IsEmpty() && !hovered);
        }
        if (auto* avatar = page->FindChildByName2<SImageView>(u"ImgAvatar")) {
            // The loading callback below can run after the tab is closed, so it captures the
            // window's handle and looks the window up again instead of keeping a pointer.
            const SWND avatarId = avatar->GetSwnd();
            // A picture without a key is cached under its path; only when both are empty does the
            // tab settle for the default.
            const CString key = tab.avatar.avatar.key.IsEmpty() ? tab.avatar.avatar.path : tab.avatar.avatar.key;
            // without a picture of its own (or until it is loaded) the tab shows the default one
            SAntialiasSkin* fallback = ImageCache::GetInstance() ? ImageCache::GetInstance()->GetCachedSkin(kDefaultAvatar) : nullptr;
            if (key.IsEmpty()) {
                avatar->SetSkin(fallback);
                // The avatar is the last step for a tab, so going on to the next one here skips
                // nothing else.
                continue;
            }
            ImageCacheHelper::SetWindowImage(
                avatar, key, true, true, tab.avatar.avatar.path,
                [avatarId, key](EventArgs*) {
                    // the picture is in the pool now; the tab may have gone meanwhile
                    auto* still = dynamic_cast<SImageView*>(SWindow::FromSwnd(avatarId));
                    // The cast gives null both for a window that is gone and for a handle that now
                    // belongs to another kind of window.
                    if (!still || !ImageCache::GetInstance()) return true;
                    if (SAntialiasSkin* skin = ImageCache::GetInstance()->GetCachedSkin(key)) still->SetSkin(skin);
                    return true;
                },
                0, fallback);
            // Covers the time until the picture is loaded: if the call above left no skin in
            // place, the default one is set now and the callback replaces it later.
            if (!avatar->GetImageSkin()) avatar->SetSkin(fallback);
        }
    }
}

void ChatFrame::ActivateSession(const CString& id) {
    if (!m_tabView) return;
    STabViewPage* page = m_tabView->GetPageByName(id);
    // An unknown id neither changes the selection nor brings the window forward.
    if (!page) return;
    m_tabView->SetCurSel(m_tabView->GetPageIndex(page));
    BringForward();
}

void ChatFrame::BringForward() {
    if (!GetNative()) return;
    // A hidden window is shown before it is activated.
    if (!GetNative()->IsVisible()) ShowWindow(SW_SHOW);
    GetNative()->Activate();
}

void ChatFrame::CloseActivateTab() {
    ChatView* view = ShownView();
    if (!view) {
        KLOG_WARN(kChatViewTag, u"not foud active session view!!");
        return;
    }
    CString id = view->SessionId();
    // This only asks for the close. The view and its tab stay until the listener calls
    // RemoveSessionView.
    Raise(ChatViewEvent::kCloseSession, &id);
}

void ChatFrame::SetTaskbarState(const TaskbarState& state) {
    // The flags say which fields of the state count. Without kText the title stays as it is, even
    // if the text field is empty; with kFlash a flash of 0 ends the urgent mark.
    if (state.flags & TaskbarState::kText) SetWindowText(state.text);
    if ((state.flags & TaskbarState::kFlash) && GetNative()) GetNative()->SetUrgent(state.flash != 0);
}

// ---- forwarded to the conversation's view

void ChatFrame::UpdateTitle(const TitleInfo& title) {
    // This and the following forwarders drop a call whose conversation has no tab, so late updates
    // after a close need no check by the caller.
    if (ChatView* view = FindSessionView(title.id)) view->UpdateTitle(title);
}

void ChatFrame::EnableTitle(const CString& id, bool enable) {
    if (ChatView* view = FindSessionView(id)) view->EnableTitle(enable);
}

void ChatFrame::SetSubTitle(const CString& id, const CString& text) {
    if (ChatView* view = FindSessionView(id)) view->SetSubTitle(text);
}

void ChatFrame::ShowMessages(const ChatMessagePage& page) {
    ChatView* view = FindSessionView(page.id);
    if (!view || !view->MessageHandler()) return;
    view->MessageHandler()->ShowMessages(page);
    // the shown conversation's input only: a hidden tab's would take the keys of the one on screen
    if (view == ShownView()) view->UpdateInputEditFocus(true);
}

void ChatFrame::ShowMenu(const ContextMenuRequest& menu) {
    // Unlike the calls that carry a conversation id to look up, a menu goes to the view on screen.
    if (ChatView* view = ShownView(); view && view->MenuHandler()) view->MenuHandler()->ShowMenu(menu);
}

void ChatFrame::ShowPhoneOpMenu(const ContextMenuRequest& menu) {
    if (ChatView* view = ShownView()) view->ShowPhoneOpMenu(menu);
}

void ChatFrame::DoMessageCommand(const ChatMessageCommand& command) {
    if (ChatView* view = FindSessionView(command.id); view && view->MenuHandler()) view->MenuHandler()->RunMessageCommand(command);
}

void ChatFrame::ResetEmoIconChk(const CString& id) {
    if (ChatView* view = FindSessionView(id)) view->ResetEmoIconChk();
}

void ChatFrame::SetVideoClickBlocked(const CString& id, const CString& messageId, const CString& objectId, bool blocked) {
    if (ChatView* view = FindSessionView(id)) view->SetVideoClickBlocked(messageId, objectId, blocked);
}


void ChatFrame::AddMoreMessages(const ChatMoreMessages& page) {
    ChatView* view = FindSessionView(page.id);
    if (!view || !view->MessageHandler()) return;
    const std::uint64_t start = GetTickCount64();
    view->MessageHandler()->AddMoreMessages(page);
    KLOG_INFO(kChatViewTag, u"add more takes %d ticks", static_cast<int>(GetTickCount64() - start));
}

void ChatFrame::AddNewMessages(const ChatMessageList& list) {
    if (ChatView* view = FindSessionView(list.id); view && view->MessageHandler()) view->MessageHandler()->AddNewMessages(list);
}

void ChatFrame::UpdateMessage(const ChatMessageUpdate& update) {
    if (ChatView* view = FindSessionView(update.id); view && view->MessageHandler()) view->MessageHandler()->UpdateMessage(update);
}

void ChatFrame::DeleteMessages(const ChatMessageList& list) {
    if (ChatView* view = FindSessionView(list.id); view && view->MessageHandler()) view->MessageHandler()->DeleteMessage(list.items);
}

void ChatFrame::ShowToastTip(const CString& id, const CString& text) {
    if (ChatView* view = FindSessionView(id); view && view->MessageHandler()) view->MessageHandler()->ShowToastTip(text);
}

void ChatFrame::GetEditContent(EditContent& content) {
    // Emptied before the lookup, so a caller asking about a conversation without a tab gets an
    // empty list and not the items it passed in.
    content.items.clear();
    if (ChatView* view = FindSessionView(content.id)) view->GetEditContent(content.items);
}

void ChatFrame::ClearInput(const CString& id) {
    if (ChatView* view = FindSessionView(id)) view->ClearInput();
}

void ChatFrame::InsertEdit(const CString& id, const std::vector<ImItem>& items) {
    if (ChatView* view = FindSessionView(id)) view->InsertEdit(items);
}

void ChatFrame::SetEditStyle(const CString& id, const std::vector<ImItem>& items) {
    if (ChatView* view = FindSessionView(id)) view->SetEditStyle(items);
}

void ChatFrame::ShowInputPanel(const ChatInputState& state) {
    if (ChatView* view = FindSessionView(state.id)) view->ShowInputPanel(state.showInput != 0, state.canSend != 0);
}

void ChatFrame::UpdateSendState(const CString& id, const CString& messageId, int state) {
    if (ChatView* view = FindSessionView(id); view && view->MessageHandler()) view->MessageHandler()->UpdateSendState(messageId, state);
}

void ChatFrame::UpdateVoiceRecState(const CString& id, int state) {
    if (ChatView* view = FindSessionView(id)) view->UpdateVoiceRecState(state);
}

void ChatFrame::SetRemoteCtrlState(const CString& id, int state) {
    // the partner's own view: the shown one may be another conversation
    if (auto* view = dynamic_cast<SingleChatView*>(FindSessionView(id))) view->SetRemoteCtrlState(state);
}

// ---- notices

int ChatFrame::ShowNotice(const NoticeRecord& notice) {
    const NoticeText* entry = nullptr;
    for (const NoticeText& n : kNotices)
        if (n.code == notice.code) entry = &n;
    // A code missing from the table shows no box and answers kOk at once.
    if (!entry) return ChatAnswer::kOk;
    // Only the first argument is used, and an empty string stands in when there is none.
    const CString arg = notice.args.empty() ? CString() : notice.args.front();
    SStringW text = Tr(entry->text);
    SStringW caption;
    if (entry->caption) {
        text = FormatW(text, arg);
        caption = Tr(entry->caption);
    }
    const SStringW button = XQMessageBox::Show(m_hWnd, m_dpiPercent, text, entry->buttons, caption);
    const int answer = AnswerOf(button);
    // Codes 0 and 1 report a Yes twice: as the return value and as a kConfirmed event carrying the
    // notice's id. Any other answer to them is only returned.
    if ((notice.code == 0 || notice.code == 1) && answer == ChatAnswer::kYes) {
        ConfirmResult result{notice.code, ChatAnswer::kYes, notice.id};
        Raise(ChatViewEvent::kConfirmed, &result);
    }
    return answer;
}

void ChatFrame::ShowClosingPrompt() {
    XQMessageBox box;
    box.m_Scale = m_dpiPercent;
    box.m_Title = Tr(u"closingMsgBoxTitle");
    box.m_Text = Tr(u"queryClose");
    box.m_Buttons = u"ChatViewClosingButtons";
    box.m_ShowDontPrompt = true;
    box.m_ChildTexts = {{u"ChkDontPrompt", Tr(u"SaveCloseWinOption")},
                        {u"BtnCloseCurrent", Tr(u"closeCurrent")},
                        {u"BtnCloseAll", Tr(u"closeAll")}};
    box.DoModal(m_hWnd);
    // Both results are copied out before anything is raised, since the events below can set off
    // the closing of this window.
    const SStringW pressed = box.m_Result;
    const bool remember = box.m_DontPrompt;
    IniSettings* user = GetUserConfig();
    // closed by its own close button (no button pressed): nothing closes
    if (pressed.IsEmpty()) return;
    if (pressed == u"BtnCloseCurrent") {
        // The two stored values differ by choice: "2" for closing the current conversation, "1"
        // for closing all. Nothing is stored unless the box was ticked.
        if (remember && user) user->SetString(u"User_Profile.AlwaysCloseAll", u"2");
        CloseActivateTab();
        return;
    }
    // Any button other than BtnCloseCurrent arrives here and is taken as closing all. The flag
    // passed with the event tells the listener whether the choice was to be remembered.
    if (remember && user) user->SetString(u"User_Profile.AlwaysCloseAll", u"1");
    int flag = remember ? 1 : 0;
    Raise(ChatViewEvent::kCloseAll, &flag);
}

// ---- file dialogs

void ChatFrame::ShowFileDialog(const ::FileDialogRequest& request) {
    ::FileDialogResult result = RunSaveDialog(this, m_dpiPercent, request, Tr(u"sameFolder"));
    // Raised whatever the dialog's outcome, so the listener has to read from the result whether a
    // file was chosen.
    Raise(ChatViewEvent::kFileChosen, &result);
}

// ---- progress boxes

void ChatFrame::ReportExportProgress(const CString& id, int state, double progress) {
    // State 0 opens the box, 5 closes it and any other value updates it.
    const auto step = state == 0 ? SOUI::ProgressBox::kOpen : state == 5 ? SOUI::ProgressBox::kClose : SOUI::ProgressBox::kUpdate;
    ReportProgress(step, kExportProgress, id, progress, u"exportingMsg");
}

void ChatFrame::ReportSyncProgress(const CString& id, int state, double progress) {
    // The closing states differ from those of an export: here 2, 3 and 4 close the box, while 1
    // and 5 only update it.
    const auto step = state == 0 ? SOUI::ProgressBox::kOpen : (state >= 2 && state <= 4) ? SOUI::ProgressBox::kClose : SOUI::ProgressBox::kUpdate;
    ReportProgress(step, kSyncProgress, id, progress, u"asyncingMsg");
}

void ChatFrame::ReportProgress(SOUI::ProgressBox::Step step, int code, const CString& id, double progress, const char16_t* textKey) {
    m_progress.SetScale(m_dpiPercent);
    // The fraction becomes a whole percentage with the rest cut off, so 0.426 is reported as 42.
    m_progress.Report(step, code, id, static_cast<int>(progress * 100), Tr(textKey));
}

// ---- position and widths

void ChatFrame::SavePosition() {
    IniSettings* user = GetUserConfig();
    if (!user || !GetNative()) return;
    // Stored as left, top, right, bottom and a maximised flag, for example "100, 80, 1100, 780,
    // 0". For a maximised window the rectangle is the maximised one, which is why RestorePosition
    // doesn't take its size from it in that case.
    const RECT rc = GetWindowRect();
    CString text;
    text.Format(u"%d, %d, %d, %d, %d", static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right),
                static_cast<int>(rc.bottom), GetNative()->IsMaximized() ? 1 : 0);
    user->SetString(kPositionKey, text);
}

void ChatFrame::RestorePosition() {
    IniSettings* user = GetUserConfig();
    const CString saved = user ? user->GetString(kPositionKey) : CString();
    int v[5] = {};
    // All five numbers must be read. Without a configuration or a saved value the text is empty,
    // the count falls short and the window is centred below.
    const bool read = StringHelper::ScanCommaInts(saved, v, 5) == 5;
    const int left = v[0], top = v[1], right = v[2], bottom = v[3], maximised = v[4];
    const int scale = GetDpiScalePercent();
    const RECT rc{left, top, right, bottom};
    // The minimum grows with the scale: at 150 it is 1329 by 888, so a rectangle saved at a
    // smaller scale can be refused here and the window centred at its current size.
    if (!read || RectWidth(rc) <= 0 || RectHeight(rc) <= 0 || RectWidth(rc) < kMinWidth * scale / 100 ||
        RectHeight(rc) < kMinHeight * scale / 100) {
        CenterWindow();
        return;
    }
    std::vector<MONITORINFO> monitors;
    EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    // The rectangle is shrunk by the inset first, so a window whose shadow alone reaches a monitor
    // counts as off it. With a monitor from 0 to 1920, a left edge of 1916 becomes 1922 and does
    // not overlap. An empty monitor list makes this false for any rectangle.
    auto onSomeMonitor = [&](const RECT& r) {
        for (const MONITORINFO& m : monitors)
            if (!RectEmpty(IntersectRects(MakeRect(r.left + kMaxInset, r.top + kMaxInset, r.right - kMaxInset, r.bottom - kMaxInset),
                                          m.rcMonitor)))
                return true;
        return false;
    };
    if (onSomeMonitor(rc)) {
        if (maximised) {
            const POINT centre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
            MONITORINFO info;
            if (GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &info)) {
                // The window keeps its present size and is centred on the work area of the monitor
                // holding the saved rectangle's centre. Maximising then happens on that monitor,
                // and leaving the maximised state gives back an ordinary size.
                const RECT now = GetWindowRect();
                const int w = RectWidth(now), h = RectHeight(now);
                MoveWindow(info.rcWork.left + (RectWidth(info.rcWork) - w) / 2, info.rcWork.top + (RectHeight(info.rcWork) - h) / 2,
                           w, h);
            }
        } else {
            MoveWindow(rc.left, rc.top, RectWidth(rc), RectHeight(rc));
        }
    }
    // Comes after the move, since the window's place decides which monitor it fills.
    if (maximised && GetNative()) GetNative()->Maximize(true);
    // a window that would stand off every monitor (as the saved place would) is centred
    if (!onSomeMonitor(rc) || !onSomeMonitor(GetWindowRect())) CenterWindow();
}

void ChatFrame::RestoreTabListWidth() {
    IniSettings* user = GetUserConfig();
    auto* split = FindChildByName2<SSplitBar>(u"SplitSessionVert");
    if (!user || !split) return;
    const CString width = user->GetString(kTabListWidthKey);
    // No saved value means the layout's own width stays.
    if (width.IsEmpty()) return;
    split->SetSplitPos(std::clamp(user->GetInt(kTabListWidthKey, kTabListMin), kTabListMin, kTabListMax));
}

void ChatFrame::OnSplitBarMoved(bool vertical) {
    // Both positions are stored as the splitter gives them; the tab list's limits are applied only
    // on reading.
    IniSettings* user = GetUserConfig();
    if (vertical) {
        if (auto* split = FindChildByName2<SSplitBar>(u"SplitSessionVert"); split && user)
            user->SetString(kTabListWidthKey, FormatW(u"%d", split->GetSplitPos()));
        return;
    }
    if (auto* split = FindChildByName2<SSplitBar>(u"SplitBar"); split && user)
        user->SetString(kSplitBarPosKey, FormatW(u"%d", split->GetSplitPos()));
}

void ChatFrame::OnHistoryToggled(bool opened) {
    const bool maximised = GetNative() && GetNative()->IsMaximized();
    const int before = m_historyPanelCount;
    // Counts the open history panels over all conversations. The floor at 0 keeps a close without
    // a matching open from driving the count negative, which would make the next open miss the
    // step from 0 to 1.
    m_historyPanelCount = std::max(0, m_historyPanelCount + (opened ? 1 : -1));
    KLOG_INFO(kChatViewTag, u"curr his:%d", m_historyPanelCount);
    // The count above is updated even when maximised, but the width is left alone, because a
    // maximised window already fills its monitor.
    if (maximised) return;
    const RECT rc = GetWindowRect();
    // Only the first panel widens the window and only the last one narrows it. Opening panels in
    // two tabs takes the count 0, 1, 2 and widens once; closing both takes it 2, 1, 0 and narrows
    // once.
    if (opened && before == 0 && m_historyPanelCount == 1) {
        KLOG_INFO(kChatViewTag, u"set window pos, +160");
        MoveWindow(rc.left, rc.top, RectWidth(rc) + kHistoryPanelWidth, RectHeight(rc));
    } else if (!opened && before == 1 && m_historyPanelCount == 0) {
        KLOG_INFO(kChatViewTag, u"set window pos, -160");
        MoveWindow(rc.left, rc.top, RectWidth(rc) - kHistoryPanelWidth, RectHeight(rc));
    }
}

// ---- the history panels

ChatHistoryPanel* ChatFrame::HistoryPanelOf(const CString& id) const {
    // Null when the conversation has no tab or its view has no panel. The history calls below all
    // go through here and do nothing in either case.
    ChatView* view = FindSessionView(id);
    return view ? view->HistoryPanel() : nullptr;
}

void ChatFrame::OpenHistory(const CString& id) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(id)) panel->Open();
}
void ChatFrame::InitHistory(const HistoryViewData& data) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(data.id)) panel->InitHistory(data);
}
void ChatFrame::UpdateHistoryAllIm(const HistoryDayPage& page) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(page.id)) panel->UpdateHistoryAllIm(page);
}
void ChatFrame::AddHistoryImages(const HistoryImages& images) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(images.id)) panel->AddHistoryImages(images);
}
void ChatFrame::AddHistoryFiles(const HistoryFiles& files) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(files.id)) panel->AddHistoryFiles(files);
}
void ChatFrame::ReplaceHistoryIm(const HistoryMessageChange& change) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(change.id)) panel->ReplaceHistoryIm(change);
}
void ChatFrame::ReplaceHistoryImage(const HistoryImageChange& change) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(change.id)) panel->ReplaceHistoryImage(change);
}
void ChatFrame::ReplaceHistoryFile(const HistoryFileChange& change) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(change.id)) panel->ReplaceHistoryFile(change);
}
void ChatFrame::InitLocationAllIm(const HistoryLocation& location) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(location.id)) panel->InitLocationAllIm(location);
}
void ChatFrame::LocateHistoryMessage(const CString& id, const CString& messageId) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(id)) panel->LocateHistoryMessage(messageId);
}
void ChatFrame::ShowSearchContent(const HistorySearchContent& content) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(content.id)) panel->ShowSearchContent(content);
}
void ChatFrame::CopyHistorySelection(const HistoryCopyRequest& request) {
    if (ChatHistoryPanel* panel = HistoryPanelOf(request.id)) panel->CopyHistorySelection(request);
}

void ChatFrame::ShowMaximisedButtons(bool maximised) {
    // Hidden views are told as well, so their buttons are right when their tab is selected later.
    for (const auto& entry : m_sessionViews) entry.second->ShowMaximised(maximised);
}

// ---- drags

void ChatFrame::OnNativeDragOver(POINT pt) {
    // Kept for the hover timer, which checks that the pointer is still over the tab when it fires.
    m_dragPoint = pt;
    if (!m_tabView) return;
    int index = -1;
    for (int i = 0; i < m_tabView->GetPageCount(); ++i) {
        STabViewPage* page = m_tabView->GetPage(i);
        const RECT rc = page->GetWindowRect();
        // The right and bottom edges are left out, so a point on the border of two neighbouring
        // tabs belongs to one of them.
        if (page->IsVisible(true) && pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom) index = i;
    }
    // Moving within the same tab does not restart the timer, so the wait runs from entering the
    // tab; entering another tab starts it again.
    if (index < 0 || index == m_hoverTabIndex) return;
    m_hoverTabIndex = index;
    ::SetTimer(m_hWnd, kDragHoverTimer, kDragHoverMs, nullptr);
}

void ChatFrame::OnNativeDrop(const ClipboardData& data, POINT pt) {
    // A drop without files is ignored.
    if (!data.files.empty()) OnNativeDropFiles(data.files, pt);
}

void ChatFrame::OnNativeDropFiles(const std::vector<SStringW>& files, POINT) {
    // Files go to the shown conversation wherever in the window they are dropped. To reach another
    // one the user rests on its tab until the timer selects it.
    ChatView* view = ShownView();
    if (!view || files.empty()) return;
    BringForward();
    view->DragDropFiles(files);
}

void ChatFrame::OnNativeDragLeave() {
    if (m_hWnd) ::KillTimer(m_hWnd, kDragHoverTimer);
    // Forgetting the tab lets a new drag over the same tab start the timer again.
    m_hoverTabIndex = -1;
}

// ---- window messages and events

// The desktop's focus is the window's activation.
void ChatFrame::OnNativeFocus(bool focused) {
    SHostWnd::OnNativeFocus(focused);
    BOOL active = focused ? TRUE : FALSE;
    KLOG_INFO(kChatViewTag, u"on nc avtive. active:%d, current sel:%d", focused ? 1 : 0, m_tabView ? m_tabView->GetCurSel() : -1);
    Raise(ChatViewEvent::kActivated, &active);
}

void ChatFrame::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

bool ChatFrame::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    // Theme messages are tried first, and one that is handled there never reaches the cases below.
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
        case WM_INITDIALOG:
            OnInitDialog();
            return true;
        case WM_CLOSE: {
            ChatView* view = ShownView();
            CString id = view ? view->SessionId() : CString();
            // The window is not destroyed here. Returning true ends the message, and the window
            // stays until the listener calls CloseView. The id is empty when no view is shown.
            Raise(ChatViewEvent::kCloseWindow, &id);
            return true;
        }
        case WM_SIZE:
            // Sizes that arrive before OnInitDialog has run belong to the creation and must not
            // overwrite the saved position.
            if (!m_initialised) break;
            ShowMaximisedButtons(GetNative() && GetNative()->IsMaximized());
            ::SetTimer(hwnd, kSavePositionTimer, kSavePositionMs, nullptr);
            break;
        case WM_MOVE:
            // Setting a timer that is already running restarts it, so a long drag of the window
            // writes the position once, after the last move.
            if (m_initialised) ::SetTimer(hwnd, kSavePositionTimer, kSavePositionMs, nullptr);
            break;
        case WM_TIMER:
            if (wParam == kSavePositionTimer) {
                ::KillTimer(hwnd, kSavePositionTimer);
                SavePosition();
                return true;
            }
            if (wParam == kDragHoverTimer) {
                ::KillTimer(hwnd, kDragHoverTimer);
                // Tabs can be closed while the timer runs, so the index is checked again before
                // the page is used. The tab is selected only if the last drag point still lies in
                // it.
                if (m_tabView && m_hoverTabIndex >= 0 && m_hoverTabIndex < m_tabView->GetPageCount()) {
                    const RECT rc = m_tabView->GetPage(m_hoverTabIndex)->GetWindowRect();
                    if (m_dragPoint.x >= rc.left && m_dragPoint.x < rc.right && m_dragPoint.y >= rc.top && m_dragPoint.y < rc.bottom)
                        m_tabView->SetCurSel(m_hoverTabIndex);
                }
                m_hoverTabIndex = -1;
                return true;
            }
            break;
        case kCloseTabMessage:
            if (!m_closingTabs.empty()) {
                // The id is copied and removed before the event is raised, because a listener may
                // close tabs or queue more of them in answer.
                CString id = m_closingTabs.front();
                m_closingTabs.erase(m_closingTabs.begin());
                Raise(ChatViewEvent::kCloseSession, &id);
            }
            return true;
        case UM_SPLITBAR_MOVED:
            OnSplitBarMoved(wParam != 0);
            return true;
        case SOUI::ProgressBox::kOpenMessage:
        case SOUI::ProgressBox::kUpdateMessage:
        case SOUI::ProgressBox::kCloseMessage:
            // m_progress handles its own messages here and decides whether each one counts as
            // handled.
            return m_progress.HandleMessage(msg, lParam);
        case kCaptureFinished:
            if (!IsWindowVisible()) ShowWindow(SW_SHOW);
            // Only 0 pastes into the shown conversation; with any other value the window is just
            // brought back if it was hidden.
            if (wParam == 0)
                if (ChatView* view = ShownView()) view->Paste();
            return true;
        default:
            break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool ChatFrame::_HandleEvent(EventArgs* evt) {
    SWindow* sender = evt->Sender();
    // Only button commands are sorted out by name here; other events, and commands with a name not
    // listed, go on to the base class.
    if (evt->GetID() != EVT_CMD || !sender) return SHostWnd::_HandleEvent(evt);
    const SStringW name = sender->GetName();
    if (name == u"BtnSysClose") {
        // Posted and not sent, so the click on the button is finished before a listener can
        // destroy the window that holds it.
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    } else if (name == u"BtnSysMin") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == u"BtnSysMax" || name == u"BtnSysRestore") {
        if (GetNative()) GetNative()->Maximize(name == u"BtnSysMax");
        // The buttons are switched at once by the name of the one clicked; the WM_SIZE that
        // follows sets them again from the window's real state.
        ShowMaximisedButtons(name == u"BtnSysMax");
    } else if (name == u"ChkShowHistory") {
        // The check box's state after the click says whether a panel was opened or closed, which
        // adjusts the count and perhaps the window's width.
        OnHistoryToggled(sender->IsChecked());
    } else {
        return SHostWnd::_HandleEvent(evt);
    }
    return true;
}

// ---- group, one-to-one and web-info conversations

void ChatFrame::UpdateGroupInfo(const ChatGroupInfo& info) {
    // The cast is the check of the conversation's kind: for a view of another class it gives null
    // and the call is dropped. The group and one-to-one calls below work the same way.
    if (auto* view = dynamic_cast<GroupChatView*>(FindSessionView(info.groupId))) view->UpdateGroupInfo(info);
}

void ChatFrame::InitGroupMembers(const ChatMemberList& list) {
    auto* view = dynamic_cast<GroupChatView*>(FindSessionView(list.groupId));
    // Only the first section's ids are used. Without sections the view is still called, with an
    // empty list.
    if (view) view->InitGroupMembers(list.sections.empty() ? std::vector<CString>() : list.sections.front().ids);
}

void ChatFrame::UpdateGroupMembers(const ChatGroupMemberItems& items) {
    if (auto* view = dynamic_cast<GroupChatView*>(FindSessionView(items.groupId))) view->UpdateGroupMembers(items.items);
}

void ChatFrame::InitMemberList(const ChatMemberList& list) {
    auto* view = dynamic_cast<GroupChatView*>(FindSessionView(list.groupId));
    if (view) view->InitMemberList(list.sections.empty() ? std::vector<CString>() : list.sections.front().ids);
}

void ChatFrame::UpdateMemberList(const ChatGroupMemberItems& items) {
    if (auto* view = dynamic_cast<GroupChatView*>(FindSessionView(items.groupId))) view->UpdateMemberList(items.items);
}

void ChatFrame::ShowAtCandidates(const ChatAtCandidates& candidates) {
    if (auto* view = dynamic_cast<GroupChatView*>(FindSessionView(candidates.id))) view->ShowAtCandidates(candidates.names);
}

void ChatFrame::SetGroupAppTabs(const ChatAppTabs& tabs) {
    if (auto* view = dynamic_cast<GroupChatView*>(FindSessionView(tabs.id))) view->SetGroupAppTabs(tabs.tabs);
}

void ChatFrame::SetUserCard(const UserCard& card) {
    if (auto* view = dynamic_cast<SingleChatView*>(FindSessionView(card.id))) view->SetUserCard(card);
}

void ChatFrame::EnableRemoteCtrl(const CString& id, bool enable) {
    if (auto* view = dynamic_cast<SingleChatView*>(FindSessionView(id))) view->EnableRemoteCtrl(enable);
}

void ChatFrame::ShowCallButton(const CString& id, bool visible) {
    ChatView* view = FindSessionView(id);
    // Found by the control's name and not by a cast, so this works for any kind of view whose
    // layout has the button.
    if (SWindow* call = view ? view->FindChildByName(u"WndMakePhoneCall") : nullptr) call->SetVisible(visible, true);
}

void ChatFrame::SetAppTabs(const ChatAppTabs& tabs) {
    if (auto* view = dynamic_cast<SingleChatView*>(FindSessionView(tabs.id))) view->SetAppTabs(tabs.tabs);
}

void ChatFrame::UpdateAppTabIcons(const ChatAppTabs& tabs) {
    if (ChatView* view = FindSessionView(tabs.id)) view->UpdateAppTabIcons(tabs.tabs);
}

void ChatFrame::LoadWebPage(const CString& id, const CString& url) {
    // Only the views made for kinds 3 and 5 load a page; for other conversations the address is
    // ignored.
    if (auto* view = dynamic_cast<WebInfoChatView*>(FindSessionView(id))) view->LoadWebPage(url);
}

}  // namespace SOUI
