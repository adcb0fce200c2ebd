#pragma once
// Events of the UI library's windows. A window raises an event to its own subscribers first; unless one
// of them handles it, the event goes on to the host window's event handler. Events live only while they
// are raised (on the raiser's stack).
#include <functional>
#include <vector>

#include "platform/soui/Render.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

class SWindow;
struct ClipboardData;

enum : int {
    EVT_INIT = 8000,
    EVT_STATECHANGED = 8001,
    EVT_VISIBLECHANGED = 8002,
    EVT_SIZE = 8104,
    EVT_MOUSE_HOVER = 9000,
    EVT_MOUSE_LEAVE = 9001,
    EVT_CMD = 10000,
    EVT_CTXMENU = 10001,
    EVT_SETFOCUS = 10002,
    EVT_KILLFOCUS = 10003,
    EVT_SCROLLVIEW_ORIGINCHANGED = 10004,
    EVT_SCROLL = 10005,
    // an event raised inside an item of a list view, wrapped; the item's own click, double click and
    // right click follow
    EVT_OFPANEL = 10006,
    EVT_ITEMPANEL_CLICK = 10007,
    EVT_ITEMPANEL_DBCLICK = 10008,
    EVT_ITEMPANEL_RCLICK = 10009,
    EVT_TAB_SELCHANGED = 10010,
    EVT_LV_SELCHANGED = 10011,
    EVT_KEYDOWN = 10012,
    EVT_DROPFILES = 10013,
    EVT_DROPDATA = 10014,
    EVT_RE_NOTIFY = 16000,
};

// Notification codes of EventRENotify.
constexpr UINT EN_CHANGE = 0x0300;

class EventArgs {
public:
    EventArgs(SWindow* sender, int id) : m_sender(sender), m_id(id) {}
    virtual ~EventArgs() = default;
    int GetID() const { return m_id; }
    SWindow* Sender() const { return m_sender; }

    int idFrom = 0;      // the sender's id
    SStringW nameFrom;   // the sender's name
    bool bubbleUp = true;  // a subscriber clears it to keep the event from the host
    int handled = 0;       // how many handlers took it

private:
    SWindow* m_sender;
    int m_id;
};

template <int Id>
class TplEventArgs : public EventArgs {
public:
    static constexpr int EventID = Id;
    explicit TplEventArgs(SWindow* sender) : EventArgs(sender, Id) {}
};

using EventCmd = TplEventArgs<EVT_CMD>;
using EventInit = TplEventArgs<EVT_INIT>;
using EventSwndMouseHover = TplEventArgs<EVT_MOUSE_HOVER>;
using EventSwndMouseLeave = TplEventArgs<EVT_MOUSE_LEAVE>;
using EventSetFocus = TplEventArgs<EVT_SETFOCUS>;
using EventKillFocus = TplEventArgs<EVT_KILLFOCUS>;

class EventSwndStateChanged : public TplEventArgs<EVT_STATECHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    DWORD dwOldState = 0, dwNewState = 0;
};

class EventSwndVisibleChanged : public TplEventArgs<EVT_VISIBLECHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    bool bVisible = false;
};

class EventSwndSize : public TplEventArgs<EVT_SIZE> {
public:
    using TplEventArgs::TplEventArgs;
    SIZE szWnd;
};

// A right click (or the menu key): `pt` in host coordinates; a handler sets bCancel to keep the
// window's own menu from showing.
class EventCtxMenu : public TplEventArgs<EVT_CTXMENU> {
public:
    using TplEventArgs::TplEventArgs;
    POINT pt;
    bool bCancel = false;
};

class EventKeyDown : public TplEventArgs<EVT_KEYDOWN> {
public:
    using TplEventArgs::TplEventArgs;
    UINT nChar = 0;
    UINT nFlags = 0;   // MK_SHIFT, MK_CONTROL
    bool bCancel = false;  // set by a handler that took the key
};

class EventScroll : public TplEventArgs<EVT_SCROLL> {
public:
    using TplEventArgs::TplEventArgs;
    bool bVertical = true;
    int nPos = 0;
};

class EventScrollViewOriginChanged : public TplEventArgs<EVT_SCROLLVIEW_ORIGINCHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    POINT ptOldOrigin, ptNewOrigin;
};

class EventTabSelChanged : public TplEventArgs<EVT_TAB_SELCHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    int uOldSel = -1, uNewSel = -1;
};

class EventLVSelChanged : public TplEventArgs<EVT_LV_SELCHANGED> {
public:
    using TplEventArgs::TplEventArgs;
    int iOldSel = -1, iNewSel = -1;
};

class SItemPanel;

// An event of a window inside a list item, raised again by the list with the item around it.
class EventOfPanel : public TplEventArgs<EVT_OFPANEL> {
public:
    EventOfPanel(SWindow* sender, SItemPanel* panel, EventArgs* original)
        : TplEventArgs(sender), pPanel(panel), pOrgEvt(original) {}
    SItemPanel* pPanel;
    EventArgs* pOrgEvt;
};

using EventItemPanelClick = TplEventArgs<EVT_ITEMPANEL_CLICK>;
using EventItemPanelDbclick = TplEventArgs<EVT_ITEMPANEL_DBCLICK>;
using EventItemPanelRclick = TplEventArgs<EVT_ITEMPANEL_RCLICK>;

// Files dropped onto a window: local paths, the drop point in host coordinates.
class EventDropFiles : public TplEventArgs<EVT_DROPFILES> {
public:
    using TplEventArgs::TplEventArgs;
    std::vector<SStringW> files;
    POINT pt;
};

// Data dropped onto a window (text, HTML, a picture, files, the program's own content); a handler that
// takes it returns true. Files nobody took arrive as EventDropFiles too.
class EventDropData : public TplEventArgs<EVT_DROPDATA> {
public:
    using TplEventArgs::TplEventArgs;
    const ClipboardData* data = nullptr;
    POINT pt;
};

class EventRENotify : public TplEventArgs<EVT_RE_NOTIFY> {
public:
    using TplEventArgs::TplEventArgs;
    UINT iNotify = 0;
    void* pv = nullptr;  // the notification's record (ENLINK for EN_LINK), or null
};

using EventHandler = std::function<bool(EventArgs*)>;

// Subscribers by event id. Handlers are handed out as a copy, so that one may subscribe or unsubscribe
// while an event is raised.
class SEventSet {
public:
    // Returns the cookie that unsubscribes.
    int Subscribe(int id, EventHandler handler) {
        m_subscriptions.push_back({m_nextCookie, id, std::move(handler)});
        return m_nextCookie++;
    }
    void Unsubscribe(int cookie) {
        std::erase_if(m_subscriptions, [cookie](const Subscription& s) { return s.cookie == cookie; });
    }
    std::vector<EventHandler> HandlersOf(int id) const {
        std::vector<EventHandler> out;
        for (const auto& s : m_subscriptions)
            if (s.id == id) out.push_back(s.handler);
        return out;
    }

private:
    struct Subscription {
        int cookie, id;
        EventHandler handler;
    };
    std::vector<Subscription> m_subscriptions;
    int m_nextCookie = 1;
};

}  // namespace SOUI
