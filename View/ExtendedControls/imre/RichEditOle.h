#pragma once
// Objects embedded in the IM rich edit's text (pictures, files, voice, cards, marker lines): each is an
// object of the content tree and, for the text services, one character laid out inline with its extent
// and drawn by itself. What the user sees and clicks is a small window tree built from a layout
// resource, hosted by the object (OleWindow) and drawn at the object's place. Also here: the relay of
// frame ticks to the hosted windows, and the control's host callback, which decides which objects may be
// inserted, what offered data becomes and what a copy puts on the clipboard. UI thread only.
#include <memory>
#include <vector>

#include "View/ExtendedControls/imre/RichEditObj.h"
#include "platform/soui/SWindow.h"
#include "platform/soui/richedit/RichObject.h"

namespace SOUI {

class RichEditOleBase;

// The types of the embedded objects (their GetObjectType): the host callback lets these ten in and no
// other.
constexpr const char16_t* kRichOleTypes[] = {
    u"RichEditImageOle",   u"RichEditFileOle",      u"RichEditFetchMoreOle", u"RichEditSeparatorBar",
    u"RichEditArticlesOle", u"RichEditMetaFileOle", u"RichEditVoiceOle",     u"RichEditReminderOle",
    u"RichEditExtMsgOle",   u"RichEditVideoOle",
};
bool IsRichOleType(const SStringW& type);

// The root of an object's window tree: placed at the object's rectangle, drawn by the object, its
// redraw requests turned into the control's (the whole object's rectangle, or the batched region for
// animated content).
class OleWindow : public SWindow {
    SOUI_CLASS_NAME(OleWindow, u"olewindow")

public:
    explicit OleWindow(RichEditOleBase* owner) : m_owner(owner) {}
    RichEditOleBase* GetOwner() const { return m_owner; }
    void SetHost(IRichEditObjHost* host) { m_host = host; }
    IRichEditObjHost* GetHost() const { return m_host; }
    // Animated content: redraws go to the control's region flushed per frame tick.
    void SetBatchedRedraw(bool on) { m_batched = on; }
    // Where the object was last drawn (empty while it is dirty: a change then asks the object where it is).
    RECT GetContainerRect() const { return m_containerRect; }
    void SetContainerRect(const RECT& rc) { m_containerRect = rc; }
    // Frame ticks for a window of the tree, through the relay.
    void RegisterTimelineHandler(SWindow* window);
    void UnregisterTimelineHandler(SWindow* window);

    // A mouse message at a point of the control: hover, press and release within the tree.
    void DispatchMouse(UINT msg, UINT flags, POINT pt);
    // Quietly moves the tree (no redraw request while it follows the object).
    void Place(const RECT& rc);

protected:
    void OnTreeInvalidate(const RECT& rc) override;

private:
    RichEditOleBase* m_owner;
    IRichEditObjHost* m_host = nullptr;
    RECT m_containerRect = RECT();
    bool m_batched = false;
    bool m_placing = false;
    SWND m_hover = 0, m_pressed = 0;
};

// One process-wide relay of frame ticks: registered once with the host window of the control that
// asked first, it hands every tick to the hosted windows that asked for ticks, in order.
class OleTimerHandler : public SWindow {
    SOUI_CLASS_NAME(OleTimerHandler, u"oletimerhandler")

public:
    static OleTimerHandler& GetInstance();
    void Register(SHostWnd* container, SWindow* window);
    void Unregister(SWindow* window);
    void OnNextFrame() override;
    std::size_t HandlerCount() const { return m_handlers.size(); }
    bool IsRegistered() const { return m_registered; }

private:
    std::vector<SWND> m_handlers;
    bool m_registered = false;
};

class RichEditOleBase : public RichEditObj, public IRichObject {
public:
    RichEditOleBase();

    // One count for the tree and the text services' holds.
    long AddRef() override { return RichEditObj::AddRef(); }
    long Release() override { return RichEditObj::Release(); }

    // "selectable" 0: presses and double-clicks are swallowed, and a selection of just this object shows
    // a frame.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    bool OnUpdateToolTip(int x, int y, RichToolTipInfo& info) override;
    // Builds the window tree, then inserts the object at the selection (one character).
    bool InsertIntoHost(IRichEditObjHost* host) override;
    void SetDirty(bool dirty) override;
    bool IsInteractive() const override { return true; }
    // Where the text services lay the object out (inside its frame pixel), asked again once it is dirty:
    // what is hit-tested does not wait for a paint of the object.
    RECT GetRect() override;

    // Builds the hosted window tree from the layout ("type:name" or a name of type "LAYOUT").
    virtual bool InitOleWindow(IRichEditObjHost* host);
    // Just before the object goes into the text services (flags: REO_).
    virtual void PreInsertObject(DWORD& flags) { (void)flags; }
    // The RichEditContent element that stands for the object in a copied range.
    virtual SStringW GetContentXml() { return SStringW(); }
    // Redraws the top window of the tree.
    virtual void InvalidateOleWindow();

    // The size taken in the line: the hosted window's and a pixel of frame on each side.
    void UpdateExtent(SIZE pixels);
    // Lays a changed window of the tree out again with the control's painting held.
    void RelayoutWindow(SWindow* window);
    OleWindow* GetOleWindow() { return &m_window; }
    bool IsSelectable() const { return m_selectable; }
    SIZE GetSize() const { return m_size; }

    // --- IRichObject
    SIZE GetExtent() override { return m_extent; }
    void Draw(SRenderTarget* rt, const RECT& rc) override;
    SStringW GetObjectType() override { return m_type; }
    void SetSite(IRichObjectSite* site) override { m_site = site; }
    void Close() override {}

protected:
    ~RichEditOleBase() override;

    OleWindow m_window;
    IRichObjectSite* m_site = nullptr;
    SIZE m_extent = SIZE();
    SIZE m_size = SIZE();     // the hosted window, set by the subclass before insertion
    SStringW m_type;          // one of kRichOleTypes, set by the subclass
    SStringW m_layout;
    bool m_selectable = true;
};

// The control's say over its text services: only the program's embedded objects go in; offered data
// goes through the program's formats (raised to the chat as EventQueryAccept, else inserted as a block
// at the caret unless the control is read-only); a copy or cut puts the range as RichEditContent, HTML
// and text.
class RichEditOleCallback : public IRichEditCallback {
public:
    explicit RichEditOleCallback(IRichEditObjHost* host) : m_host(host) {}
    bool QueryInsertObject(IRichObject* object) override;
    DataAccept QueryAcceptData(const ClipboardData& data, UINT operation, bool really) override;
    bool GetClipboardData(const CHARRANGE& range, UINT operation, ClipboardData& out) override;

private:
    IRichEditObjHost* m_host;
};

}  // namespace SOUI
