#pragma once
// The context menus of one conversation view: the input's edit menu (copy, cut, paste, select all, and
// save, open or show in its folder for a picked picture or file), the history's right click reported as
// event 21 with what was hit (the presenter composes that menu), the menus the presenter composes shown
// with their choice raised as event 39, and the message commands only the view can do: copy a whole
// message with its rich formats, copy the selection, save a picture, select all, clear the history.
// One menu of the menu builder is open at a time; a request while one is open does nothing.
// User-interface thread only.
#include <map>

#include "Presenter/Chat/IChatView.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

class ChatView;
class ChatViewMessageHandler;
class EventArgs;
class RichEditObj;
class SImRichEdit;

class ChatViewMenuHandler {
public:
    // Commands of the input's edit menu.
    enum InputCommand { kCopy = 1, kCut, kPaste, kSelectAll, kSaveAs, kOpenFile, kOpenFolder };

    ChatViewMenuHandler(ChatViewMessageHandler* messages, IChatView* owner, const CString& sessionId, ChatView* view);

    // Keeps the scale and takes the right clicks of the input and the history; returns 1.
    int Init(int dpiPercent);
    // Shows the entries that have a text (their own with flag 8, else the table's) at the request's
    // point and raises 39 with the choice; the number of entries asked for (0 shows nothing).
    int ShowMenu(const ContextMenuRequest& menu);
    void RunMessageCommand(const ChatMessageCommand& command);
    // Asks where to save a copy of the file (a name of the time now with its extension, "png" without
    // one) and copies it there.
    void SaveAs(const CString& source);

    // The text of an entry id; empty for ids the menus leave out.
    const CString& Text(int id) const;
    // The kind of a right click on an object of that class ("img" with its picture type); -1: nothing
    // raised; 0 for objects of no message part.
    static int MenuKindOf(const SStringW& objectClass, const SStringW& imageType);
    // The name proposed for a saved copy: the local time now and the source's extension.
    static CString SaveName(const CString& source);
    // The right click on the history at a point of the edit's client area (the event's handler).
    void OnRecordContextMenu(POINT pt);

private:
    bool OnInputContextMenu(EventArgs* evt);
    bool OnRecordMenuEvent(EventArgs* evt);
    void Raise(int code, void* argument);
    // The XML element an embedded object stands for, parsed: its attribute, empty without.
    static SStringW ObjectAttribute(RichEditObj* obj, const char* attribute, SStringW* element = nullptr);

    std::map<int, CString> m_texts;
    CString m_sessionId;
    ChatView* m_view;
    ChatViewMessageHandler* m_messages;
    IChatView* m_owner;
    SImRichEdit* m_record = nullptr;
    SImRichEdit* m_input = nullptr;
    int m_dpiPercent = 100;
};

}  // namespace SOUI
