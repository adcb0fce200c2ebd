/*
 * Drives one conversation's view: it finds the layout's windows by name, turns clicks, keys, drops
 * and timer ticks into chat view events on the frame, and moves content in and out of the input.
 * SetSession has to come before Init, which hands the id and the frame to the message, menu and
 * history helpers. Content is a list of items outside and RichEditContent XML inside: InsertEdit
 * and DragDropFiles write that XML, GetEditContent parses it back. Event arguments point to
 * short-lived objects, valid while Raise runs. GenericChatView builds its windows from layouts
 * first and then runs the common Init.
 */
#include "View/ChatView/ChatView.h"

#include <algorithm>
#include <pugixml.hpp>

#include "Module/Service/IConfig.h"
#include "UI/UIApplication.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/ContextMenus.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatViewMenuHandler.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatHistoryPanel.h"
#include "View/ChatView/ChatViewAppTabHandler.h"
#include "View/ChatView/ChatViewMessageHandler.h"
#include "View/ChatView/ImFormatter.h"
#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "View/ExtendedControls/SSplitBar.h"
#include "View/Main/XQMessageBox.h"
#include "View/UICommon/UIHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/STabCtrl.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {
constexpr const char* kViewTag = "ChatView";
CString ViewEscape(const CString& text) { return XmlHelper::EscapeXml(text); }

// A path that the input's content XML gives back as it is: no character XML cannot carry (which the
// escaping drops), no line break or tab (which an attribute turns into a blank), valid UTF-16.
bool ContentCarries(const SStringW& path) {
    const std::string utf8 = StringHelper::CStringToUtf8(path);
    return utf8.find_first_of("\t\r\n") == std::string::npos && XmlHelper::StripControlCharsUtf8(utf8) == utf8 &&
           StringHelper::Utf8ToCString(utf8.c_str()) == path;
}
// GetKeyState sets the high bit of its 16-bit result while the key is down, which makes the value
// negative.
bool KeyDown(int vk) { return GetKeyState(vk) < 0; }
CString Clean(const CString& text) {
    CString out;
    XmlHelper::StripControlChars(text, out);
    return out;
}
}  // namespace

ChatView::ChatView(int kind) : m_kind(kind) {}

ChatView::~ChatView() {
    // The frame hears of the end first, while the view is still whole. With m_frame null
    // afterwards, Raise does nothing, so the teardown below cannot send events through it for a
    // session already reported as destroyed.
    if (m_frame) {
        CString id = m_id;
        m_frame->Event.Emit2(ChatViewEvent::kSessionDestroyed, &id);
        m_frame = nullptr;
    }
    m_historyPanel.reset();
    // the edits go while the history's handler and the view, whose handlers they call, are still whole
    DestroyAllChildren();
}

void ChatView::SetSession(const CString& id, IChatView* frame) {
    m_id = id;
    m_frame = frame;
}

// Some handlers answer through the argument: QueryShowAsFile reads asFile and OnInputKey reads
// handled as soon as this returns. The call therefore has to stay synchronous; queued, it would
// also leave handlers with pointers to locals that are gone.
void ChatView::Raise(int code, void* argument) {
    if (m_frame) m_frame->Event.Emit2(code, argument);
}

void ChatView::RaiseId(int code) {
    CString id = m_id;
    Raise(code, &id);
}

ImFormatter* ChatView::CreateFormatter() { return new ImFormatter(m_dpiPercent); }

// Expects the children to exist and SetSession to have run. The windows found here are kept as
// plain pointers, and one that the layout lacks stays null, which is why later methods test them
// before use.
int ChatView::Init(int dpiPercent) {
    m_dpiPercent = dpiPercent;
    m_record = FindChildByName2<SImRichEdit>(u"EdtRecord");
    m_input = FindChildByName2<SImRichEdit>(u"EdtInput");
    m_audioCheck = FindChildByName(u"ChkSendAudio");
    m_recordBar = FindChildByName(u"WndRec");
    m_blinking = FindChildByName(u"ImgBlinking");
    m_splitButton = FindChildByName(u"BtnSplit");
    m_rightPanel = FindChildByName(u"WndRightPanel");
    m_spaceHolder = FindChildByName(u"WndSpaceHolder");
    m_historyWnd = FindChildByName(u"WndHistoryRecord");
    m_historyCheck = FindChildByName(u"ChkShowHistory");
    m_emoCheck = FindChildByName(u"ChkInsertEmoIcon");
    if (m_input) {
        m_input->SetResyncOnPaint(false);
        // The present mask is read first so that the two notifications are added to it; setting
        // them alone would switch off what the edit already reports.
        const LRESULT mask = m_input->SendMessage(EM_GETEVENTMASK);
        m_input->SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask | ENM_CHANGE | ENM_DRAGDROPDONE));
        m_input->SubscribeEvent(EVT_RE_OBJ, [this](EventArgs* e) { return OnInputObjEvent(e); });
        m_input->SubscribeEvent(EVT_RE_QUERY_ACCEPT, [this](EventArgs* e) { return OnQueryAcceptData(e); });
        m_input->SubscribeEvent(EVT_KEYDOWN, [this](EventArgs* e) { return OnInputKey(e); });
        // This message replaces the whole set of language options, so IMF_UIFONTS is the one left
        // on. The record below gets 0, which turns them all off.
        m_input->SendMessage(EM_SETLANGOPTIONS, 0, IMF_UIFONTS);
        KLOG_INFO(kViewTag, u"init input rich edit");
    }
    if (m_record) {
        m_record->SendMessage(EM_SETLANGOPTIONS, 0, 0);
        m_record->ModifyStyle(ES_AUTOVSCROLL, 0);
        // The record shares the input's handlers: files offered to it end up in the input through
        // DragDropFiles, and Escape pressed in it closes the session as well.
        m_record->SubscribeEvent(EVT_RE_QUERY_ACCEPT, [this](EventArgs* e) { return OnQueryAcceptData(e); });
        m_record->SubscribeEvent(EVT_KEYDOWN, [this](EventArgs* e) { return OnInputKey(e); });
    }
    // Wires a click by window name and skips a name the layout lacks. The inner lambda holds its
    // own copy of the handler, because the parameter is gone by the time a click comes.
    auto onClick = [this](const char16_t* name, std::function<void()> handler) {
        if (SWindow* w = FindChildByName(name)) w->SubscribeEvent(EVT_CMD, [handler](EventArgs*) {
            handler();
            return true;
        });
    };
    onClick(u"BtnSend", [this] { RaiseId(ChatViewEvent::kSendClicked); });
    onClick(u"BtnSendPic", [this] { OnSendPicBtnClicked(); });
    onClick(u"BtnSendFile", [this] { OnSendFileBtnClicked(); });
    onClick(u"BtnSendVoiceRecord", [this] {
        KLOG_INFO(kViewTag, u"send voice record");
        ChatValueEvent e{m_id, 1};
        Raise(ChatViewEvent::kVoiceRecord, &e);
    });
    onClick(u"BtnCancelVoiceRecord", [this] {
        KLOG_INFO(kViewTag, u"cancel voice record");
        ChatValueEvent e{m_id, 2};
        Raise(ChatViewEvent::kVoiceRecord, &e);
    });
    onClick(u"ChkSendAudio", [this] { OnRecBtnClicked(); });
    onClick(u"LnkTitle", [this] {
        // The flag is tested at the click and not at wiring time, so EnableTitle can switch the
        // link on and off without subscribing again.
        if (m_titleEnabled) RaiseId(ChatViewEvent::kTitleClicked);
    });
    onClick(u"WndCapScreen", [this] {
        // The button itself sends 0; the arrow's menu sends 1 or 2 with the same event, so the
        // receiver can tell a plain capture from a chosen mode.
        ChatValueEvent e{m_id, 0};
        Raise(ChatViewEvent::kScreenCapture, &e);
    });
    onClick(u"BtnShowScreenCapArrow", [this] { OnScreenCapArrowClicked(); });
    onClick(u"WndSetFont", [this] { OnSetFontClicked(); });
    onClick(u"BtnShowFontSizeArrow", [this] { OnSetFontClicked(); });
    onClick(u"BtnSplit", [this] { OnSplitBtnClicked(); });
    if (m_emoCheck)
        m_emoCheck->SubscribeEvent(EVT_STATECHANGED, [this](EventArgs* e) {
            OnEmoIconChkStateChanged(e);
            return false;
        });
    // the split button follows the pointer over the right-hand windows
    for (SWindow* w : {m_rightPanel, m_historyWnd, m_spaceHolder, m_splitButton}) {
        if (!w) continue;
        auto follow = [this](EventArgs*) {
            // The cursor comes in screen coordinates, while the child windows' rectangles are
            // relative to the host window, so the host's origin is subtracted: a cursor at 900,400
            // over a host at 600,100 becomes 300,300.
            POINT pt = WindowSystem().GetCursorPos();
            if (SHostWnd* host = GetContainer()) {
                const RECT rc = host->GetWindowRect();
                pt.x -= rc.left;
                pt.y -= rc.top;
            }
            UpdateSplitHover(pt, KeyDown(VK_LBUTTON));
            return false;
        };
        w->SubscribeEvent(EVT_MOUSE_HOVER, follow);
        // Leaving is watched too, since it may take the pointer outside all four windows, and the
        // button then has to be hidden.
        w->SubscribeEvent(EVT_MOUSE_LEAVE, follow);
    }

    // The order matters: the formatter takes the scale stored above, the message handler gets the
    // formatter's raw pointer, and the menu handler gets the message handler's. m_formatter owns
    // what CreateFormatter returns.
    m_formatter.reset(CreateFormatter());
    m_messages = std::make_unique<ChatViewMessageHandler>(m_formatter.get(), m_frame, m_id, this);
    m_messages->Init();
    m_menus = std::make_unique<ChatViewMenuHandler>(m_messages.get(), m_frame, m_id, this);
    m_menus->Init(dpiPercent);
    m_historyPanel = std::make_unique<ChatHistoryPanel>(this, m_frame, m_id, GetLanguageIndex());
    m_historyPanel->Init();

    // the split bar where the user left it: 100 ... 250
    IniSettings* user = GetUserConfig();
    const CString saved = user ? user->GetString(u"User_Profile.SplitBarPos") : CString();
    if (auto* bar = FindChildByName2<SSplitBar>(u"SplitBar"); bar && !saved.IsEmpty()) {
        const int p = static_cast<int>(StringHelper::CStringToInt64(saved.GetString()));
        // Positions below 110 snap to 100 and those above 250 are cut to 250: a saved 105 gives
        // 100, 180 stays 180, and 400 gives 250.
        bar->SetSplitPos(p < 110 ? 100 : p > 250 ? 250 : p);
    }
    return 1;
}

void ChatView::UpdateTitle(const TitleInfo& title) {
    KLOG_INFO(kViewTag, u"update title:%s, name:%s, enName:%s, sign:%s, state:%d", m_id, title.name, title.englishName, title.subtitle,
              title.presence);
    const CString text = UIHelper::NameWithEnglishName(title.name, title.englishName, u" ");
    SetWindowText(text);
    if (SWindow* label = FindChildByName(u"LnkTitle")) label->SetWindowText(text);
    // An empty subtitle leaves the old one standing; to blank it, SetSubTitle has to be called
    // directly.
    if (!title.subtitle.IsEmpty()) SetSubTitle(title.subtitle);
    ShowPresence(title.presence);
}

// Translates the presence code into the skins of two icons. The first slot is filled before the
// second: code 4 has just the mobile icon and puts it in the first, while 5 and 6 show a desktop
// icon followed by the mobile one. Any other code hides both.
void ChatView::ShowPresence(int presence) {
    SWindow* first = FindChildByName(u"OnlineStatus1");
    SWindow* second = FindChildByName(u"OnlineStatus2");
    if (!first || !second) return;
    constexpr const char16_t* kNone = u"skin.common.empty";
    const char16_t* desktop = kNone;
    const char16_t* mobile = kNone;
    switch (presence) {
        case 1: desktop = u"skin.cv.chat_win_online"; break;
        case 2: desktop = u"skin.cv.chat_win_away"; break;
        case 4: desktop = u"skin.cv.chat_mobile_online"; break;
        case 5: desktop = u"skin.cv.chat_win_online", mobile = u"skin.cv.chat_mobile_online"; break;
        case 6: desktop = u"skin.cv.chat_win_away", mobile = u"skin.cv.chat_mobile_online"; break;
        default: break;
    }
    first->SetAttribute(u"skin", desktop);
    second->SetAttribute(u"skin", mobile);
    // right after the name's text, not after the whole width the name may take
    if (SWindow* label = FindChildByName(u"LnkTitle")) {
        // Works in pixels at the view's scale, with 100 standing in for a scale not yet set. At
        // 150 percent a name 200 pixels wide puts the icon at 26 * 150 / 100 + 200 = 239; a longer
        // name counts for at most 500 * 150 / 100 = 750, so the icon stops moving right there.
        const int scale = m_dpiPercent > 0 ? m_dpiPercent : 100;
        const int widest = 500 * scale / 100;
        const int text = std::min(widest, static_cast<int>(label->GetDesiredSize(-1, -1).cx));
        CString pos;
        pos.Format(u"%dpx,14dp,@10dp,@10dp", (20 + 6) * scale / 100 + text);
        first->SetAttribute(u"pos", pos);
    }
    // This compares addresses, not text: a slot that the switch left alone still holds the very
    // pointer kNone. Assigning the empty skin as a separate literal in a case could defeat the
    // test.
    first->SetVisible(desktop != kNone, true);
    second->SetVisible(mobile != kNone, true);
}

// Besides the title link, this switches whether the formatter treats avatars as interactive. The
// formatter exists once Init has made it; a call before that reaches just the flag and the label.
void ChatView::EnableTitle(bool enable) {
    m_titleEnabled = enable;
    KLOG_INFO(kViewTag, u"enable title, session:%s, enable:%d", m_id, enable ? 1 : 0);
    if (SWindow* label = FindChildByName(u"LnkTitle")) label->SetAttribute(u"cursor", enable ? u"hand" : u"arrow");
    if (m_formatter) m_formatter->SetAvatarInteractive(enable ? 1 : 0);
}

void ChatView::SetSubTitle(const CString& text) {
    if (SWindow* label = FindChildByName(u"LblSinature")) label->SetWindowText(text);
}

void ChatView::ActivateInput() {
    // Raised ahead of the focus change and whether or not there is an input, so the frame learns
    // that the session is shown even if the focus goes to the view itself.
    RaiseId(ChatViewEvent::kSessionShown);
    if (m_input && m_input->IsVisible(true)) {
        // The focus is dropped first so that SetFocus is a real change even when the input already
        // had it.
        m_input->KillFocus();
        m_input->SetFocus();
    } else {
        SetFocus();
    }
}

void ChatView::ShowMaximised(bool maximised) {
    if (SWindow* restore = FindChildByName(u"BtnSysRestore")) restore->SetVisible(maximised);
    if (SWindow* max = FindChildByName(u"BtnSysMax")) max->SetVisible(!maximised);
}

// ---- the input

bool ChatView::QueryShowAsFile(const CString& path) {
    // The answer starts as 0, so with no frame, or with no handler that answers, a picture is
    // inserted as a picture.
    ChatShowAsFile query{path, 0};
    Raise(ChatViewEvent::kQueryShowAsFile, &query);
    return query.asFile != 0;
}

// Uses the input without a test: InsertEdit and DragDropFiles return early when there is none, and
// a new caller has to do the same.
void ChatView::InsertXml(const CString& xml) { m_input->InsertContent(xml, static_cast<UINT>(-2)); }

// Reads the whole input as XML and turns its elements into items in document order. Items are
// appended and the list is not cleared first, so the caller passes an empty one for the input's
// content alone. A missing or hidden input, or XML that does not parse, adds nothing.
void ChatView::GetEditContent(std::vector<ImItem>& items) {
    if (!m_input || !m_input->IsVisible(true)) return;
    // In a CHARRANGE, 0 to -1 stands for the entire text.
    const CString xml = m_input->GetRangeContent(CHARRANGE{0, -1});
    pugi::xml_document doc;
    const std::string utf8 = StringHelper::CStringToUtf8(xml);
    if (!doc.load_buffer(utf8.data(), utf8.size())) {
        KLOG_ERROR(kViewTag, u"Cannt parse richedit content");
        return;
    }
    auto attr = [](pugi::xml_node n, const char* name) { return StringHelper::Utf8ToCString(n.attribute(name).value()); };
    for (pugi::xml_node root : doc.children("RichEditContent")) {
        for (pugi::xml_node n : root.children()) {
            const std::string name = n.name();
            // Both elements become plain Text items, with control characters removed. A sentence
            // with a smiley in the middle thus gives three items: Text, Smiley, Text.
            if (name == "text" || name == "remainder") {
                items.push_back({{u"Type", u"Text"}, {u"Text", Clean(StringHelper::Utf8ToCString(n.text().get()))}});
            } else if (name == "img") {
                const CString type = attr(n, "type");
                if (type == u"Smiley") {
                    items.push_back({{u"Type", u"Smiley"}, {u"Text", attr(n, "encoding")}});
                } else if (type == u"Emoticon") {
                    // a sticker pasted from a message carries its name ("[name]") and picture
                    items.push_back({{u"Type", u"Emoticon"}, {u"Id", attr(n, "id")}, {u"PackageId", attr(n, "subid")},
                                     {u"Text", attr(n, "encoding")}, {u"Path", attr(n, "path")}, {u"UserData", attr(n, "skin")}});
                } else {
                    // An img of any other type counts as a picture, one without a type included:
                    // DragDropFiles writes nothing but a path, so a dropped picture comes back
                    // here with an empty id.
                    KLOG_INFO(kViewTag, u"get image ole path:%s", attr(n, "path"));
                    items.push_back({{u"Type", u"Image"}, {u"Path", attr(n, "path")}, {u"UserData", attr(n, "skin")}, {u"Id", attr(n, "id")}});
                }
            } else if (name == "metafile") {
                KLOG_INFO(kViewTag, u"get file ole path:%s", attr(n, "file"));
                items.push_back({{u"Type", u"File"}, {u"Path", attr(n, "file")}});
            }
        }
    }
    KLOG_INFO(kViewTag, u"get input rich edit content");
}

// Inserts the items one after another; those of a type not named below are skipped. Pictures,
// files and reminders go in as XML, plain text through ReplaceSel. The input takes the focus even
// for an empty list.
void ChatView::InsertEdit(const std::vector<ImItem>& items) {
    if (!m_input) return;
    m_input->SetFocus();
    for (const ImItem& item : items) {
        const CString& type = item.GetType();
        if (type == u"Image" || type == u"Smiley" || type == u"Emoticon") {
            const CString& path = item.GetField(u"Path");
            CString xml;
            // The frame is asked about real pictures alone, so a smiley or an emoticon cannot turn
            // into a file.
            if (type == u"Image" && QueryShowAsFile(path)) {
                xml.Format(u"<RichEditContent><metafile file=\"%s\" /></RichEditContent>", ViewEscape(path));
            } else {
                // A smiley gets a side that follows the input's font size and the scale; other
                // pictures pass 0.
                xml = CString(u"<RichEditContent>") +
                      MakeImageXml(u"ImageOle", item.GetId(), item.GetField(u"PackageId"), type, item.GetField(u"UserData"), path,
                                   item.GetText(), type == u"Smiley" ? EmojiSide(m_fontSize, m_dpiPercent) : 0) +
                      u"</RichEditContent>";
            }
            InsertXml(xml);
        } else if (type == u"File") {
            CString xml;
            xml.Format(u"<RichEditContent id=\"%s\"><metafile file=\"%s\" /></RichEditContent>", ViewEscape(item.GetId()),
                       ViewEscape(item.GetField(u"Path")));
            InsertXml(xml);
        } else if (type == u"At") {
            const RECT caret = m_input->GetCaretRect();
            // The reminder is made 2 pixels lower than the caret, and no less than 0: a caret 20
            // high gives 18, one of 1 gives 0.
            const int h = std::max(0, static_cast<int>(caret.bottom - caret.top) - 2);
            CString xml;
            xml.Format(u"<RichEditContent id=\"%s\">%s</RichEditContent>", Utility::NewGuidString(),
                       MakeReminderXml(item.GetText(), h, m_fontSize + 3));
            InsertXml(xml);
            // The blank keeps what is typed next apart from the reminder.
            m_input->ReplaceSel(u" ", true);
        } else if (type == u"Text") {
            m_input->ReplaceSel(item.GetText(), true);
        }
    }
    KLOG_INFO(kViewTag, u"insert input rich edit");
}

void ChatView::ClearInput() {
    if (!m_input) return;
    m_input->Clear();
    m_input->SetFocus();
    KLOG_INFO(kViewTag, u"clear input rich edit");
}

void ChatView::SetEditStyle(const std::vector<ImItem>& items) {
    if (!m_input) return;
    CHARFORMATW format;
    for (const ImItem& item : items) {
        if (item.GetType() != u"Font") continue;
        // Dividing and multiplying by 2 rounds an odd size down to an even one: 13 becomes 12. The
        // stored size also drives smileys, reminders and the tick in the font menu. With several
        // Font items the last one wins.
        m_fontSize = static_cast<int>(StringHelper::CStringToInt64(item.GetField(u"Size").GetString())) / 2 * 2;
        format.dwMask = CFM_SIZE;
        // yHeight is in twips, 20 to a point, and is scaled here: size 12 at 150 percent gives 12
        // * 20 * 150 / 100 = 360.
        format.yHeight = m_fontSize * 20 * m_dpiPercent / 100;
    }
    if (format.dwMask) m_input->SendMessage(EM_SETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    KLOG_INFO(kViewTag, u"set input rich edit style");
}

// Visibility and enabling are separate: the first list is shown or hidden, the second enabled or
// disabled, whatever the other flag says.
void ChatView::ShowInputPanel(bool visible, bool enabled) {
    for (const char16_t* name : {u"SplitBar", u"WndToolbar", u"EdtInput", u"WndBottomBar"})
        if (SWindow* w = FindChildByName(name)) w->SetVisible(visible, false);
    for (const char16_t* name : {u"BtnSend", u"ChkSendAudio", u"ChkInsertEmoIcon"})
        if (SWindow* w = FindChildByName(name)) w->EnableWindow(enabled, true);
    // One layout pass for the whole change, asked of the split bar's parent after the windows have
    // their new visibility.
    if (SWindow* bar = FindChildByName(u"SplitBar"); bar && bar->GetParent()) bar->GetParent()->RequestRelayout();
}

bool ChatView::OnInputKey(EventArgs* evt) {
    auto* e = static_cast<EventKeyDown*>(evt);
    if (!m_frame) return false;
    // Without this test an Enter or Escape that picked or dismissed something in the drop-down
    // would also send the message or close the session.
    if (e->bCancel) return false;  // taken by a handler before this one (the @ drop-down)
    if (e->nChar == VK_ESCAPE) {
        // closing destroys the edit whose key this is: the frame raises 3 once the key is over
        if (auto* frame = dynamic_cast<ChatFrame*>(m_frame)) frame->RequestCloseSession(m_id);
        else RaiseId(ChatViewEvent::kCloseSession);
        return false;
    }
    // Enter counts in the input alone, although the record shares this handler.
    if (e->nChar == VK_RETURN && m_input && evt->Sender() == m_input) {
        // Ctrl comes from the event's flags, Alt from the keyboard's state. The last 0 is the
        // answer field: a handler that sets it has dealt with the key, and bCancel then marks the
        // key as taken. Otherwise Enter goes on as an ordinary key.
        ChatKeyEvent key{m_id, 13, (e->nFlags & MK_CONTROL) ? 1 : 0, KeyDown(VK_MENU) ? 1 : 0, 0};
        Raise(ChatViewEvent::kEnterPressed, &key);
        if (key.handled) e->bCancel = true;
    }
    return false;
}

bool ChatView::OnQueryAcceptData(EventArgs* evt) {
    auto* e = static_cast<EventQueryAccept*>(evt);
    // Only a list of files is handled here; for other formats false is returned and nothing is
    // done.
    if (!e->conv || e->conv->GetFormatRead() != CF_HDROP) return false;
    // Brings the window to the front, since files may be dragged in from another program that is
    // still the active one.
    if (SHostWnd* host = GetContainer(); host && host->GetNative()) host->GetNative()->Activate();
    DragDropFiles(e->conv->GetFiles());
    return true;
}

// A double click on a file or folder in the input opens it, on a picture its preview (emoticons and
// smileys are no pictures to preview).
bool ChatView::OnInputObjEvent(EventArgs* evt) {
    auto* e = static_cast<EventRichEditObj*>(evt);
    // The casts check that the object really is of the kind the event code names; if not, nothing
    // is raised. The click counts as handled in each case.
    if (e->subEvent == kReObjMetaFile) {
        if (auto* file = dynamic_cast<RichEditMetaFileOle*>(e->pRichObj)) {
            KLOG_INFO(kViewTag, u"double click meta file:%s", file->GetFilePath());
            ChatMessageEvent open{m_id, file->GetFilePath(), CString()};
            Raise(ChatViewEvent::kInputPathOpened, &open);
        }
    } else if (e->subEvent == kReObjImageDblClick) {
        auto* image = dynamic_cast<RichEditImageOle*>(e->pRichObj);
        const CString type = image ? image->GetImageType() : CString();
        if (image && type != u"Smiley" && type != u"Emoticon") {
            KLOG_INFO(kViewTag, u"double click input editor image:%s, id:%s", image->GetImagePath(), image->GetId());
            ChatMessageEvent preview{m_id, image->GetImagePath(), image->GetId()};
            Raise(ChatViewEvent::kInputImagePreview, &preview);
        }
    }
    return true;
}

void ChatView::DragDropFiles(const std::vector<SStringW>& files) {
    // Dropped files, files accepted by either edit and those chosen with the send-file button all
    // come through here, so a hidden input refuses them alike.
    if (!m_input || !m_input->IsVisible(true)) {
        KLOG_INFO(kViewTag, u"input editor is unvisible,ignore drop files");
        return;
    }
    // Keeps the full list as received, including paths that the loop refuses.
    m_dropped = files;
    bool refused = false;
    for (const SStringW& path : files) {
        KLOG_INFO(kViewTag, u"drop file:%s", path);
        // the input's content would hand over another name (and so maybe another file): not taken
        if (!ContentCarries(path)) {
            KLOG_WARN(kViewTag, u"a file whose name the input cannot carry:%s", path);
            refused = true;
            continue;
        }
        CString xml;
        // The order saves a question: a path that is no image becomes a file object at once, and
        // the frame is asked about images alone. Thus a text file gives a metafile element, and a
        // picture gives an img element unless the frame sets asFile.
        if (!ImageFileHelper::IsImageFile(path) || QueryShowAsFile(path)) {
            xml.Format(u"<RichEditContent><metafile file=\"%s\" /></RichEditContent>", ViewEscape(path));
        } else {
            xml.Format(u"<RichEditContent><img path=\"%s\" /></RichEditContent>", ViewEscape(path));
        }
        InsertXml(xml);
    }
    // One toast covers any number of refused files, and the accepted ones have been inserted by
    // then.
    if (refused && m_messages) m_messages->ShowToastTip(UIApplication::TranslateOrKey(u"fileNameNotSent", u"ChatViewCtx"));
    m_input->SetFocus();
    KLOG_INFO(kViewTag, u"drop input rich edit file");
}

void ChatView::Paste() {
    if (!m_input) return;
    REPASTESPECIAL special;
    m_input->SendMessage(EM_PASTESPECIAL, 1, reinterpret_cast<LPARAM>(&special));
    KLOG_INFO(kViewTag, u"paste input rich edit");
}

void ChatView::OnSendPicBtnClicked() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::OpenFile;
    request.owner = GetContainer();
    request.filters = ParseFilterText(UIApplication::TranslateOrKey(u"image", u"ThemeSettingViewCtx") +
                                      u" (*.bmp;*.png;*.gif;*.jpg;*.jpeg)|*.bmp;*.png;*.gif;*.jpg;*.jpeg||");
    std::vector<SStringW> chosen;
    // A cancelled dialog leaves the input and its focus untouched.
    if (!FileDialogs().RunMultiple(request, chosen)) return;
    std::vector<ImItem> pictures;
    // The dialog's filter does not bind the user, so the choice is checked again: paths that are
    // no images, or that the content cannot carry, are left out. The rest each get a fresh id, by
    // which GetEditContent can report them.
    for (const SStringW& path : chosen)
        if (ContentCarries(path) && ImageFileHelper::IsImageFile(path)) pictures.push_back({{u"Type", u"Image"}, {u"Path", path}, {u"Id", Utility::NewGuidString()}});
    if (!pictures.empty()) InsertEdit(pictures);
}

void ChatView::OnSendFileBtnClicked() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::OpenFile;
    request.owner = GetContainer();
    request.filters = ParseFilterText(u"all files (*.*)|*.*||");
    std::vector<SStringW> chosen;
    if (!FileDialogs().RunMultiple(request, chosen)) return;
    // Takes the path of dropped files, so a picture chosen here is inserted as a picture unless
    // the frame wants it as a file.
    DragDropFiles(chosen);
}

void ChatView::OnEmoIconChkStateChanged(EventArgs* evt) {
    auto* e = static_cast<EventSwndStateChanged*>(evt);
    // Looks for the moment of pressing: the push flag is in the new state and was not in the old
    // one. Hovering or releasing also changes the state, but does not pass this test.
    const bool pushedNow = (e->dwNewState & WndState_PushDown) && !(e->dwOldState & WndState_PushDown);
    SWindow* check = FindChildByName(u"ChkInsertEmoIcon");
    // A box already ticked means that the picker was asked for before, so pressing it again raises
    // nothing.
    if (!pushedNow || !check || check->IsChecked()) return;
    const RECT rc = check->GetWindowRect();
    // The picker's anchor is the middle of the box's top edge, moved to screen coordinates: a box
    // from 100 to 130 with its top at 500, in a host at 200,100, gives 315,600.
    POINT pt{(rc.left + rc.right) / 2, rc.top};
    if (SHostWnd* host = GetContainer()) {
        const RECT win = host->GetWindowRect();
        pt.x += win.left;
        pt.y += win.top;
    }
    ChatPointEvent point{m_id, pt.x, pt.y};
    Raise(ChatViewEvent::kEmoticonPicker, &point);
}

// ---- voice recording

void ChatView::OnRecBtnClicked() {
    // A ticked box asks for 0, to start; an unticked or missing one sends 2, the same value as the
    // cancel button. The send button's value is 1.
    const int action = m_audioCheck && m_audioCheck->IsChecked() ? 0 : 2;
    KLOG_INFO(kViewTag, u"click rec voice btn, action:%d", action);
    ChatValueEvent e{m_id, action};
    Raise(ChatViewEvent::kVoiceRecord, &e);
}

// State 0 starts the count and the timer, any other state stops them. The check box is set from
// the state, so it shows what the recorder really does and not merely what was clicked; the
// recording bar then follows the box and stays hidden without one.
void ChatView::UpdateVoiceRecState(int state) {
    KLOG_INFO(kViewTag, u"update rec voice state:%d", state);
    if (state == 0) {
        m_recordTicks = 0;
        SetTimer(kVoiceTimer, kVoiceTickMs);
        if (m_audioCheck) m_audioCheck->SetCheck(true);
    } else {
        KillTimer(kVoiceTimer);
        if (m_audioCheck) m_audioCheck->SetCheck(false);
    }
    if (m_recordBar) m_recordBar->SetVisible(m_audioCheck && m_audioCheck->IsChecked());
}

void ChatView::OnVoiceTick() {
    ++m_recordTicks;
    // The elapsed time is the tick count times the tick length. The first tick beyond the limit
    // ends the recording with 1, as if the send button had been clicked. The box and the bar are
    // not touched here; they change with UpdateVoiceRecState.
    if (m_recordTicks * static_cast<int>(kVoiceTickMs) > kVoiceLimitMs) {
        m_recordTicks = 0;
        KillTimer(kVoiceTimer);
        ChatValueEvent e{m_id, 1};
        Raise(ChatViewEvent::kVoiceRecord, &e);
    }
    // Even counts show one picture and odd counts the other, which makes the blinking.
    if (m_blinking) m_blinking->SetAttribute(u"skin", m_recordTicks % 2 == 0 ? u"skin.cv.icon.blinking1" : u"skin.cv.icon.blinking2");
}

void ChatView::OnTimer(int id) {
    if (id == kVoiceTimer) {
        OnVoiceTick();
    } else if (id == kToastTimer) {
        // The timer would repeat, so it is stopped at its first tick: a toast is hidden once.
        KillTimer(kToastTimer);
        if (m_messages) m_messages->HideToastTip();
    }
}

// ---- focus, closing, the menus of the toolbar

void ChatView::UpdateInputEditFocus(bool focus) {
    if (!m_input) return;
    // The focus is given up in both cases; with false it is not taken back.
    m_input->KillFocus();
    if (focus) m_input->SetFocus();
    KLOG_INFO(kViewTag, u"update input rich edit focus");
}

void ChatView::ResetEmoIconChk() {
    if (m_emoCheck) {
        POINT pt = WindowSystem().GetCursorPos();
        RECT rc = m_emoCheck->GetWindowRect();
        if (SHostWnd* host = GetContainer()) {
            const RECT win = host->GetWindowRect();
            // The box's rectangle is relative to the host, the cursor is on the screen, so the
            // rectangle is moved by the host's origin before the two are compared.
            rc = MakeRect(rc.left + win.left, rc.top + win.top, rc.right + win.left, rc.bottom + win.top);
        }
        // With the pointer still over the box the tick stays. Unticked here, a press on the box
        // would pass the test in OnEmoIconChkStateChanged and ask for the picker again, where the
        // user meant to close it.
        if (!PtInRect(rc, pt)) {
            m_emoCheck->SetCheck(false);
            KLOG_INFO(kViewTag, u"cursor not in emo btn, reset it.cursor x:%d,y:%d.emobtn l:%d,t:%d,r:%d,b:%d", pt.x, pt.y,
                      rc.left, rc.top, rc.right, rc.bottom);
        }
    }
    if (m_input) m_input->SetFocus();
    KLOG_INFO(kViewTag, u"set input rich edit focus");
}

// Tells whether the session may close. An empty input closes without a question; content in it, or
// no input at all, needs a Yes, and any other answer keeps the session open. With notify false the
// caller gets the answer and no event is raised.
bool ChatView::QueryClose(bool notify) {
    if (!m_input || m_input->GetContentLength() != 0) {
        SHostWnd* host = GetContainer();
        const SStringW answer = XQMessageBox::Show(host ? host->GetHwnd() : nullptr, m_dpiPercent,
                                                   UIApplication::TranslateOrKey(u"confirmClose", u"ChatViewCtx"), u"YesNo", u"");
        if (answer != u"Yes") return false;
    }
    if (notify) RaiseId(ChatViewEvent::kCloseSession);
    return true;
}

void ChatView::ShowPhoneOpMenu(const ContextMenuRequest& menu) {
    if (!m_menus) return;
    // The request is copied because its position is replaced: by a point at the arrow button, or
    // by the cursor when the layout has no such button.
    ContextMenuRequest placed = menu;
    if (SWindow* arrow = FindChildByName(u"BtnShowPhoneOpMenu")) {
        RECT rc = arrow->GetWindowRect();
        if (SHostWnd* host = GetContainer()) {
            const RECT win = host->GetWindowRect();
            rc = MakeRect(rc.left + win.left, rc.top + win.top, rc.right + win.left, rc.bottom + win.top);
        }
        // For an arrow whose right bottom corner is at 400,60 on the screen the menu opens at
        // 370,65. The offsets are plain pixels and do not follow the scale.
        placed.cursor = POINT{rc.right - 30, rc.bottom + 5};
    } else {
        placed.cursor = WindowSystem().GetCursorPos();
    }
    m_menus->ShowMenu(placed);
}

void ChatView::SetVideoClickBlocked(const CString& messageId, const CString& objectId, bool blocked) {
    if (m_messages) m_messages->SetVideoClickBlocked(messageId, objectId, blocked);
}

int ChatView::TrackToolbarMenu(const char16_t* templateName, const std::vector<std::pair<int, CString>>& items, int checked,
                               POINT at) {
    // One menu at a time: a click that arrives while another is open gives 0, the value for
    // nothing chosen.
    if (SMenuExBuilder::IsMenuShown()) return 0;
    SMenuExBuilder menu(templateName, u"smenu");
    for (const auto& [id, text] : items) menu.AddItem(text, id, true, id == checked);
    // Callers pass a point relative to the host window; the menu needs a screen point.
    if (SHostWnd* host = GetContainer()) {
        const RECT win = host->GetWindowRect();
        at.x += win.left;
        at.y += win.top;
    }
    SHostWnd* host = GetContainer();
    // The handle is taken before the menu opens because messages run while it is up, and the view
    // may be destroyed meanwhile. The lookup afterwards works from the handle and touches no
    // member.
    const SWND self = GetSwnd();
    const int chosen = menu.TrackPopupMenu(at.x, at.y, host ? host->GetHwnd() : nullptr, m_dpiPercent);
    // Gives 0 for a dismissed menu and for a view that is gone. Callers must return on 0 before
    // using any member, since this object may no longer exist.
    return SWindow::FromSwnd(self) && chosen > 0 ? chosen : 0;
}

void ChatView::OnSetFontClicked() {
    SWindow* font = FindChildByName(u"WndSetFont");
    if (!font || SMenuExBuilder::IsMenuShown()) return;
    std::vector<std::pair<int, CString>> items;
    for (int size : kFontSizes) {
        CString text;
        text.Format(u"%d", size);
        // The size doubles as the menu id, so the id that comes back is the chosen size, and
        // passing m_fontSize ticks the present one.
        items.emplace_back(size, text);
    }
    const RECT rc = font->GetWindowRect();
    const int chosen = TrackToolbarMenu(u"FontSizeMenu", items, m_fontSize, POINT{rc.left, rc.bottom + 5});
    if (chosen <= 0) return;
    ChatValueEvent e{m_id, chosen};
    // The choice is merely reported; the input's font changes when SetEditStyle is called.
    Raise(ChatViewEvent::kFontSize, &e);
}

void ChatView::OnScreenCapArrowClicked() {
    SWindow* arrow = FindChildByName(u"BtnShowScreenCapArrow");
    if (!arrow) return;
    IniSettings* user = GetUserConfig();
    // Mode 1 is assumed when nothing is saved or there is no user configuration.
    const int mode = user ? user->GetInt(u"User_Profile.ScreenCapMode", 1) : 1;
    const RECT rc = arrow->GetWindowRect();
    const int chosen = TrackToolbarMenu(u"ScreenCapMenu",
                                        {{2, UIApplication::TranslateOrKey(u"qrn_screenshot_hide", u"ChatViewCtx")},
                                         {1, UIApplication::TranslateOrKey(u"qrn_screenshot_show", u"ChatViewCtx")}},
                                        mode == 1 ? 1 : 2, POINT{rc.left - 10, rc.bottom + 5});
    if (chosen != 1 && chosen != 2) return;
    ChatValueEvent e{m_id, chosen};
    Raise(ChatViewEvent::kScreenCapture, &e);
}

// ---- the split button and the history panel

void ChatView::OnSplitBtnClicked() {
    // All six windows are needed, because the steps below change several together; with one
    // missing nothing is changed.
    if (!m_rightPanel || !m_spaceHolder || !m_splitButton || !m_historyWnd || !m_historyCheck || !m_record) return;
    m_splitButton->SetVisible(false);
    // The history check box decides which of the two right-hand windows the button folds or
    // unfolds.
    SWindow* target = m_historyCheck->IsChecked() ? m_historyWnd : m_rightPanel;
    const bool wasVisible = target->IsVisible(false);
    target->SetVisible(!wasVisible);
    // The third number is the distance of the record's right edge from its parent's. An unfolded
    // panel lets the record reach the edge; a folded one shows the space holder, and the record
    // stops short by its width: a holder 40 wide gives "0,0,-40,]0".
    CString pos = u"0,0,-0,]0";
    if (wasVisible) {
        m_spaceHolder->SetVisible(true);
        pos.Format(u"0,0,-%d,]0", RectWidth(m_spaceHolder->GetClientRect()));
    } else {
        m_spaceHolder->SetVisible(false);
    }
    m_record->SetAttribute(u"pos", pos);
    RequestRelayout();
}

void ChatView::UpdateSplitHover(POINT pt, bool leftDown) {
    // While the left button is down nothing changes, so the split button does not come or go in
    // the middle of a press or a drag.
    if (leftDown || !m_splitButton || !m_rightPanel || !m_historyWnd || !m_spaceHolder) return;
    bool over = false;
    for (SWindow* w : {m_rightPanel, m_historyWnd, m_spaceHolder, m_splitButton})
        over = over || (w->IsVisible(true) && PtInRect(w->GetWindowRect(), pt));
    // The visibility is set just when it differs, which spares the work on the many hover events
    // that change nothing.
    if (m_splitButton->IsVisible(false) != over) m_splitButton->SetVisible(over);
}

// ---- the plain view

bool ChatView::BuildFromLayouts(const char16_t* layout, int dpiPercent) {
    pugi::xml_document doc;
    if (!SHostWnd::LoadLayout(layout, doc)) {
        KLOG_ERROR(kViewTag, u"no view layout %s for %s", layout, m_id);
        return false;
    }
    // The view itself takes its attributes and children from the layout's first element. The body
    // layout below differs: its SOUI element is handed over whole, and its children go into the
    // holder.
    InitFromXml(doc.child("SOUI").first_child());
    pugi::xml_document body;
    if (SWindow* holder = FindChildByName(u"WndChatBody"); holder && SHostWnd::LoadLayout(u"LAYOUT:ChatViewBodyLayout", body))
        holder->CreateChildren(body.child("SOUI"));
    // Scaling waits until the body is in place, so that the windows of both layouts get it.
    if (dpiPercent != GetScale()) OnScaleChanged(dpiPercent);
    return true;
}

// The layouts have to be built before the common Init, which looks the windows up by name. If the
// view's layout cannot be loaded, that Init is not run and no handlers are made.
int GenericChatView::Init(int dpiPercent) {
    if (!BuildFromLayouts(u"LAYOUT:GenericChatViewLayout", dpiPercent)) return 1;
    if (SWindow* line = FindChildByName(u"LineSplit")) line->SetVisible(false);
    if (SWindow* call = FindChildByName(u"WndMakePhoneCall")) {
        // The call button appears only for an account with a phone number. It sends 1, while the
        // arrow beside it sends 0 with the same event.
        call->SetVisible(!CommonCall::GetPublicAccountCallNum(m_id).IsEmpty());
        call->SubscribeEvent(EVT_CMD, [this](EventArgs*) {
            ChatValueEvent e{m_id, 1};
            Raise(ChatViewEvent::kPhoneCall, &e);
            return true;
        });
    }
    if (SWindow* arrow = FindChildByName(u"BtnShowPhoneOpMenu"))
        arrow->SubscribeEvent(EVT_CMD, [this](EventArgs*) {
            ChatValueEvent e{m_id, 0};
            Raise(ChatViewEvent::kPhoneCall, &e);
            return true;
        });
    const int result = ChatView::Init(dpiPercent);
    // Comes after the common Init so that the formatter exists and learns that avatars are not
    // interactive.
    EnableTitle(false);
    ShowMaximised(false);
    return result;
}

void ChatView::ShowAppTabs(const std::vector<AppTabItem>& tabs) {
    m_appTabs = tabs;
    // The handler is made at the first call and then reused, so later calls just replace its tabs.
    // Its clicks come back through the callback and go out as events of this view.
    if (!m_appTabHandler)
        m_appTabHandler = std::make_unique<ChatViewAppTabHandler>(
            m_id, FindChildByName2<STabCtrl>(u"TabAppContainer"), FindChildByName(u"WndAppRadio"),
            [this](ChatAppTabEvent& tab) { Raise(ChatViewEvent::kAppTabClicked, &tab); });
    m_appTabHandler->SetTabs(tabs);
}

void ChatView::UpdateAppTabIcons(const std::vector<AppTabItem>& tabs) {
    // Matches by app id and takes over the icon alone; the order and the other fields stay, and an
    // id that is not shown is ignored. With tabs A and B shown, an update for B and C changes B.
    // The stored list and the handler are both updated, so that they keep showing the same icons.
    for (AppTabItem& shown : m_appTabs)
        for (const AppTabItem& tab : tabs)
            if (tab.appId == shown.appId) shown.icon = tab.icon;
    if (m_appTabHandler) m_appTabHandler->UpdateIcons(tabs);
}

}  // namespace SOUI
