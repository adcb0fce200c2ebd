/*
 * Turns right clicks in the history and the input into menus and carries out the choices. A click
 * in the history is classified by the object under it and raised as an event; ShowMenu displays a
 * given list of items and raises the chosen id, and RunMessageCommand performs commands on the
 * history. The input's menu is built, shown and executed here in one go. Init must run first,
 * since it finds both edits. Menus are tracked while the view may be destroyed, so the view is
 * looked up again by window id before it is used.
 */
#include "View/ChatView/ChatViewMenuHandler.h"
#include "Presenter/Base/ContextMenus.h"

#include <pugixml.hpp>

#include "UI/UIApplication.h"
#include "View/ChatView/ChatView.h"
#include "View/ChatView/ChatViewMessageHandler.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "View/ExtendedControls/imre/RichEditObj.h"
#include "View/ExtendedControls/imre/RichEditOle.h"
#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/FileDialogHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "platform/soui/Events.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace SOUI {
namespace {
constexpr const char* kMenuTag = "ChatView";
// Marks an item that brings its own text. Its id still needs an entry in m_texts, because ShowMenu
// skips ids without one.
constexpr int kOwnTextFlag = 8;

CString Tr(const char16_t* key, const char16_t* context) { return UIApplication::TranslateOrKey(key, context); }

HWND OwnerOf(SWindow* window) {
    SHostWnd* host = window ? window->GetContainer() : nullptr;
    return host ? host->GetHwnd() : nullptr;
}

bool Contains(RichEditObj* tree, RichEditObj* obj) {
    for (RichEditObj* c = tree->GetFirstChild(); c; c = c->GetNext())
        if (c == obj || Contains(c, obj)) return true;
    return false;
}

// The block that holds the object: up its parents, else among the blocks' descendants.
RichEditObj* BlockOf(SImRichEdit* edit, RichEditObj* obj) {
    // The walk starts at the object itself, so a block is its own answer. The search below serves
    // objects whose parent chain does not lead to a block.
    for (RichEditObj* up = obj; up; up = up->GetParent())
        if (SStringW(up->GetObjectClass()) == RichEditContent::GetClassName()) return up;
    for (UINT i = 0; i < edit->GetContentCount(); ++i)
        if (RichEditContent* block = edit->GetContent(i); Contains(block, obj)) return block;
    return nullptr;
}
}  // namespace

ChatViewMenuHandler::ChatViewMenuHandler(ChatViewMessageHandler* messages, IChatView* owner, const CString& sessionId,
                                         ChatView* view)
    : m_sessionId(sessionId), m_view(view), m_messages(messages), m_owner(owner) {
    const std::pair<int, const char16_t*> keys[] = {
        {1, u"menuUserCall"},      {2, u"menuUserCallMobile"}, {3, u"menuUserIm"},       {8, u"menuUserPassRight"},
        {9, u"menuUserAt"},        {10, u"menuUserInfo"},      {91, u"menuCallNetwork"}, {92, u"menuCallMobile"},
        {101, u"menuMsgCopy"},     {102, u"menuMsgSelectAll"}, {103, u"menuMsgSaveAs"},  {104, u"menuFileSave"},
        {105, u"menuFileSaveAs"},  {106, u"menuFileContinue"}, {107, u"menuFileCancel"}, {108, u"menuFileOpen"},
        {109, u"menuFileOpenDir"}, {110, u"menuFileOpenForword"}, {111, u"menuMsgClear"}, {112, u"menuMsgRecall"},
        {114, u"qrn_multiple_01"},
    };
    for (const auto& [id, key] : keys) m_texts[id] = key;
    // These ids share one entry, which makes them known to ShowMenu; an item with kOwnTextFlag
    // then shows its own text instead.
    for (int id = 116; id <= 130; ++id) m_texts[id] = u"menuAppExt";
    const struct {
        int id;
        const char16_t* key;
        const char16_t* context;
    } translated[] = {
        {113, u"menuEditDel", u"MenuCtx"},           {115, u"menuAddFavorite", u"MenuCtx"},
        {141, u"menuEditCopy", u"MenuCtx"},          {142, u"menuHistoryAllForward", u"MenuCtx"},
        {143, u"menuEditCopy", u"MenuCtx"},          {144, u"menuEditSaveAs", u"MenuCtx"},
        {145, u"menuHistoryAllForward", u"MenuCtx"}, {147, u"menuHistoryFileSave", u"MenuCtx"},
        {148, u"menuEditSaveAs", u"MenuCtx"},        {150, u"cancel", u"UpdateViewCtx"},
        {151, u"openFile", u"ChatViewCtx"},          {152, u"openFileDir", u"ChatViewCtx"},
        {153, u"menuHistoryAllForward", u"MenuCtx"}, {155, u"menuEditCopy", u"MenuCtx"},
        {156, u"menuHistoryAllForward", u"MenuCtx"},
    };
    // These entries are translated once, here, with their own context, whereas the ones above are
    // stored as bare keys.
    for (const auto& t : translated) m_texts[t.id] = Tr(t.key, t.context);
}

// Returns 1 even when an edit is missing; the methods that need m_input or m_record check it
// themselves.
int ChatViewMenuHandler::Init(int dpiPercent) {
    m_dpiPercent = dpiPercent;
    m_input = m_view->FindChildByName2<SImRichEdit>(u"EdtInput");
    m_record = m_view->FindChildByName2<SImRichEdit>(u"EdtRecord");
    if (m_input) m_input->SubscribeEvent(EVT_CTXMENU, [this](EventArgs* e) { return OnInputContextMenu(e); });
    if (m_record) m_record->SubscribeEvent(EVT_CTXMENU, [this](EventArgs* e) { return OnRecordMenuEvent(e); });
    return 1;
}

const CString& ChatViewMenuHandler::Text(int id) const {
    static const CString none;
    auto it = m_texts.find(id);
    return it == m_texts.end() ? none : it->second;
}

// The callers pass the address of a local variable, so a receiver must copy what it wants to keep
// beyond the call.
void ChatViewMenuHandler::Raise(int code, void* argument) {
    if (m_owner) m_owner->Event.Emit2(code, argument);
}

int ChatViewMenuHandler::ShowMenu(const ContextMenuRequest& menu) {
    // A return of 0 means that no menu was shown, either for lack of items or because another menu
    // is still open.
    if (menu.items.empty() || SMenuExBuilder::IsMenuShown()) return 0;
    SMenuExBuilder builder(u"MenuTemplate", u"smenu");
    for (const MenuItemInfo& item : menu.items) {
        if (Text(item.id).IsEmpty()) continue;
        builder.AddItem((item.flags & kOwnTextFlag) ? item.text : Text(item.id), item.id, item.enabled != 0, false);
    }
    const SWND self = m_view->GetSwnd();
    KLOG_INFO(kMenuTag, u"show menu, target:%s, items:%d", menu.targetId, static_cast<int>(builder.Items().size()));
    const int chosen = builder.TrackPopupMenu(menu.cursor.x, menu.cursor.y, OwnerOf(m_view), m_dpiPercent);
    // The view can be destroyed while the menu is tracked. From here on only the request may be
    // touched in that case, not the members, which is why the window id was taken beforehand.
    if (!SWindow::FromSwnd(self)) return static_cast<int>(menu.items.size());  // the view went meanwhile
    // A menu closed without a choice is still raised, with id 0. The return value counts the
    // requested items, including those skipped for want of a text.
    ChatMenuCommand command{chosen > 0 ? chosen : 0, menu.targetId};
    Raise(ChatViewEvent::kMenuCommand, &command);
    return static_cast<int>(menu.items.size());
}

// Gives the menu kind for an element: "img" with type "Emoticon" is 9, "file" is 4 whatever its
// type. An image of an unlisted type gives -1, which means no menu at all, while another unlisted
// element gives 0, the menu that belongs to no message.
int ChatViewMenuHandler::MenuKindOf(const SStringW& objectClass, const SStringW& imageType) {
    if (objectClass == u"img") {
        if (imageType == u"Image") return 3;
        if (imageType == u"Emoticon") return 9;
        if (imageType == u"Smiley") return 10;
        return -1;
    }
    static const std::pair<const char16_t*, int> kinds[] = {{u"avatar", 1}, {u"bubble", 2},      {u"file", 4},
                                                            {u"voice", 5},  {u"extMsg", 6},      {u"articles", 7},
                                                            {u"shortvideo", 8}};
    for (const auto& [name, kind] : kinds)
        if (objectClass == name) return kind;
    return 0;
}

// Reads an attribute from the root element of the object's own XML, and the element's name if
// asked. An object that is not an OLE object, XML that does not parse and a missing attribute all
// yield an empty string; in the first two cases `element` keeps its old value.
SStringW ChatViewMenuHandler::ObjectAttribute(RichEditObj* obj, const char* attribute, SStringW* element) {
    auto* ole = dynamic_cast<RichEditOleBase*>(obj);
    if (!ole) return SStringW();
    pugi::xml_document doc;
    const std::string xml = StringHelper::CStringToUtf8(ole->GetContentXml());
    if (!doc.load_buffer(xml.data(), xml.size())) return SStringW();
    pugi::xml_node node = doc.first_child();
    if (element) *element = StringHelper::Utf8ToCString(node.name());
    return StringHelper::Utf8ToCString(node.attribute(attribute).value());
}

bool ChatViewMenuHandler::OnRecordMenuEvent(EventArgs* evt) {
    auto* e = static_cast<EventCtxMenu*>(evt);
    e->bCancel = true;
    OnRecordContextMenu(e->pt);
    return true;
}

void ChatViewMenuHandler::OnRecordContextMenu(POINT pt) {
    if (!m_record) return;
    CHARRANGE sel = m_record->GetSel();
    bool hasSelection = sel.cpMin < sel.cpMax;
    if (hasSelection) {
        POINTL at{pt.x, pt.y};
        const int cp = static_cast<int>(m_record->SendMessage(EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&at)));
        // A click inside the selection keeps it, one outside moves the caret there. The end is
        // exclusive: with 5 to 9 selected, a click on character 8 keeps the selection and one on 9
        // drops it.
        if (cp < sel.cpMin || cp >= sel.cpMax) {
            m_record->GetTextServices()->SetSel(cp, cp);
            hasSelection = false;
        }
    }
    ChatMessageMenu menu{m_sessionId, 0, CString(), 0, CString()};
    RichEditObj* hit = m_record->ObjectFromPoint(pt.x, pt.y);
    RichEditObj* top = hit ? BlockOf(m_record, hit) : nullptr;
    // Without an object or a block around it the menu keeps kind 0 and an empty message id, and is
    // raised all the same.
    if (hit && top) {
        SStringW element = hit->GetObjectClass();
        SStringW type;
        if (dynamic_cast<RichEditOleBase*>(hit)) {
            SStringW name;
            type = ObjectAttribute(hit, "type", &name);
            // For an OLE object the name in its XML takes precedence over the class name, since
            // MenuKindOf compares element names such as "img".
            if (!name.IsEmpty()) element = name;
        }
        const int kind = MenuKindOf(element, type);
        if (kind < 0) return;
        if (kind > 0) {
            menu.kind = kind;
            // The id comes from the enclosing block, not from the object hit, because the block
            // stands for the message.
            menu.messageId = top->GetId();
            if (kind == 2) menu.hasSelection = hasSelection ? 1 : 0;
            if (kind == 3) menu.objectId = hit->GetId();
        }
    }
    Raise(ChatViewEvent::kMessageMenu, &menu);
}

bool ChatViewMenuHandler::OnInputContextMenu(EventArgs* evt) {
    static_cast<EventCtxMenu*>(evt)->bCancel = true;
    if (!m_input || SMenuExBuilder::IsMenuShown()) return true;
    const CHARRANGE sel = m_input->GetSel();
    const bool selection = sel.cpMin < sel.cpMax;
    RichEditOleBase* picked = m_input->GetSelectedOleObj();
    SStringW element, path;
    if (picked) {
        // This call also fills `element`, which decides the extra items below. A metafile keeps
        // its path in "file" instead, so it is read a second time.
        path = ObjectAttribute(picked, "path", &element);
        if (element == u"metafile") path = ObjectAttribute(picked, "file");
        // Gives back the reference from GetSelectedOleObj. Element and path are copies, so they
        // stay usable while the menu is open.
        picked->Release();
    }
    SMenuExBuilder menu(u"MenuTemplate", u"smenu");
    menu.AddItem(u"menuEditCopy", kCopy, selection, false);
    menu.AddItem(u"menuEditCut", kCut, selection, false);
    menu.AddItem(u"menuEditPaste", kPaste, true, false);
    menu.AddItem(u"menuEditSelectAll", kSelectAll, true, false);
    if (element == u"img") menu.AddItem(u"menuEditSaveAs", kSaveAs, true, false);
    if (element == u"metafile") {
        menu.AddItem(u"menuFileOpen", kOpenFile, true, false);
        menu.AddItem(u"menuFileOpenDir", kOpenFolder, true, false);
    }
    const POINT at = WindowSystem().GetCursorPos();
    const SWND self = m_view->GetSwnd();
    const int chosen = menu.TrackPopupMenu(at.x, at.y, OwnerOf(m_view), m_dpiPercent);
    // As in ShowMenu, the members may be gone after tracking, so nothing is executed without the
    // view.
    if (!SWindow::FromSwnd(self)) return true;
    switch (chosen) {
        case kCopy: m_input->SendMessage(WM_COPY); break;
        case kCut: m_input->SendMessage(WM_CUT); break;
        case kPaste: m_view->Paste(); break;
        case kSelectAll: m_input->SelectAll(); break;
        case kSaveAs: SaveAs(path); break;
        case kOpenFile: FileHelper::OpenWithAssociatedProgram(path); break;
        case kOpenFolder: win32::ShowInFileManager(path.GetString()); break;
        default: break;
    }
    return true;
}

void ChatViewMenuHandler::RunMessageCommand(const ChatMessageCommand& command) {
    if (!m_record) return;
    switch (command.type) {
        case 0: {
            RichEditContent* content = m_record->FindContentById(command.messageId);
            // The message's text is the child named after its id: message "17" is looked up as
            // "para_17". Copying its range leaves the user's selection alone.
            RichEditObj* para = content ? content->FindChildById(u"para_" + command.messageId) : nullptr;
            if (!para) return;
            const SStringW xml = m_record->GetRangeContent(para->GetCharRange());
            RichFormatConv conv;
            conv.InitFromRichEditContent(xml);
            ClipboardData data;
            // The clipboard keeps its old content when the conversion fails.
            if (conv.ToDataObject(data, xml)) WindowSystem().SetClipboard(data);
            KLOG_INFO(kMenuTag, u"copy message:%s", command.messageId);
            break;
        }
        case 1: m_record->SendMessage(WM_COPY); break;
        case 2: {
            RichEditContent* content = m_record->FindContentById(command.messageId);
            RichEditObj* picture = content ? content->FindChildById(command.objectId) : nullptr;
            // A picture without a path gives an empty string, on which SaveAs returns at once.
            if (picture) SaveAs(ObjectAttribute(picture, "path"));
            break;
        }
        case 3: m_record->SelectAll(); break;
        case 4:
            if (m_messages) m_messages->Clear();
            break;
        default: break;
    }
}

CString ChatViewMenuHandler::SaveName(const CString& source) {
    const int dot = source.ReverseFind(u'.');
    const int slash = source.ReverseFind(u'/');
    // The dot counts only after the last slash: "a.b/pic" has no extension and falls back to png,
    // while "a/pic.jpg" gives jpg. A trailing dot also ends in png.
    CString ext = dot > slash ? source.Mid(dot + 1) : CString();
    if (ext.IsEmpty()) ext = u"png";
    const Poco::LocalDateTime now = TimeHelper::Now();
    CString name;
    // Zero padding keeps the stamp at 14 digits, so names sort by time. The source's own name is
    // not used, only its extension.
    name.Format(u"%04d%02d%02d%02d%02d%02d.%s", now.year(), now.month(), now.day(), now.hour(), now.minute(), now.second(),
                ext);
    return name;
}

void ChatViewMenuHandler::SaveAs(const CString& source) {
    if (source.IsEmpty()) return;
    CString target;
    if (!FileDialogHelper::SelectFile(m_view->GetContainer(), SaveName(source), target)) return;
    // FALSE lets CopyFileW overwrite an existing target. A failure is only logged.
    if (!CopyFileW(source.GetString(), target.GetString(), FALSE)) KLOG_WARN(kMenuTag, u"save as failed:%s", target);
}

}  // namespace SOUI
