#pragma once
// The content of the IM rich edit as a tree of objects read from the RichEditContent XML dialect: each
// top-level RichEditContent is one block (a message, a time line, a notice); paragraphs hold text runs,
// drawn decorations and embedded objects. Text runs and embedded objects go into the control's text
// services, which lay the text out; the objects find their rectangles from what the text services
// report, lazily. Reference counted; UI thread only.
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "View/ExtendedControls/imre/IRichEditObjHost.h"
#include "platform/soui/Render.h"
#include "platform/soui/Skins.h"

namespace SOUI {

// What an object answers for a tooltip: its text and the rectangle it holds for.
struct RichToolTipInfo {
    SStringW text;
    RECT rc;
};

class RichEditObj : public SObject {
    SOUI_CLASS_NAME(RichEditObj, u"richeditobj")

public:
    RichEditObj();
    RichEditObj(const RichEditObj&) = delete;
    RichEditObj& operator=(const RichEditObj&) = delete;

    // The reference count starts at 1; the release that brings it to 0 deletes the object.
    virtual long AddRef();
    virtual long Release();

    virtual bool IsClass(const SStringW& name) const { return name == GetObjectClass(); }
    // Attributes of every element: id, name, cursor, visible, margin, align. String values pass through
    // the application's string lookup.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // The element's attributes in document order, then its element children (unknown tags skipped with
    // their subtree).
    virtual bool InitFromXml(pugi::xml_node node);

    // --- operations of the tree
    // Draws the visible children in order.
    virtual void DrawObject(SRenderTarget* rt);
    // A mouse message at a point of the control (the point in lParam's words): offered to the children
    // in order until one sets `handled`; WM_SETCURSOR sets a non-empty cursor first.
    virtual LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual bool OnUpdateToolTip(int x, int y, RichToolTipInfo& info);
    // Inserts the object's text and embedded objects at the control's selection; records the range.
    virtual bool InsertIntoHost(IRichEditObjHost* host);
    virtual void UpdatePosition();
    virtual void SetDirty(bool dirty);
    virtual void OffsetCharRange(int delta, bool relayout);
    // After `delta` characters were inserted (removed, when negative) at `cp` inside the object.
    virtual void OffsetCharRangeFrom(int cp, int delta, int reserved = 0);
    virtual bool IsInteractive() const { return false; }
    virtual int GetAlign() const { return m_align; }
    virtual void SetAlign(int align);
    virtual RECT GetRect() { return m_rc; }
    virtual bool PointInObject(POINT pt);
    virtual SStringW GetTypeName() const { return GetObjectClass(); }

    // --- the tree
    RichEditObj* GetParent() const { return m_parent; }
    RichEditObj* GetFirstChild() const { return m_firstChild; }
    RichEditObj* GetLastChild() const { return m_lastChild; }
    RichEditObj* GetNext() const { return m_next; }
    RichEditObj* GetPrev() const { return m_prev; }
    int GetChildCount() const { return m_childCount; }
    // Takes over the caller's reference.
    void AppendChild(RichEditObj* child);
    // This object, then its subtree depth first; exact match.
    RichEditObj* FindChildById(const SStringW& id);
    RichEditObj* FindChildByName(const SStringW& name);

    SStringW GetId() const { return m_id; }
    SStringW GetName() const { return m_name; }
    SStringW GetCursor() const { return m_cursor; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    int GetCharStart() const { return m_start; }
    int GetCharEnd() const { return m_end; }
    CHARRANGE GetCharRange() const { return CHARRANGE{m_start, m_end}; }
    IRichEditObjHost* GetHost() const { return m_host; }
    bool IsDirty() const { return m_dirty; }
    const RECT& GetMargin() const { return m_margin; }

    // The alignment values of the "align" attribute.
    static constexpr int kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2;

protected:
    ~RichEditObj() override;
    // The string lookup of attribute values.
    static SStringW ResolveString(const SStringW& value);
    // The base insertion: the children at the selection, the range around them.
    bool InsertChildren(IRichEditObjHost* host);

    RichEditObj* m_parent = nullptr;
    RichEditObj* m_firstChild = nullptr;
    RichEditObj* m_lastChild = nullptr;
    RichEditObj* m_next = nullptr;
    RichEditObj* m_prev = nullptr;
    int m_childCount = 0;
    long m_refs = 1;
    SStringW m_id, m_name, m_cursor = u"arrow";
    IRichEditObjHost* m_host = nullptr;
    int m_start = -1, m_end = -1;
    RECT m_margin;
    RECT m_rc;
    bool m_dirty = false;
    int m_align = kAlignLeft;
    bool m_visible = true;
};

// Parses the integers of the dialect: signed decimal, or hexadecimal after "0x"; false for anything else.
bool ParseRichInt(const SStringW& text, long long& out);

// A run of text ("text"): inserted with its character format; a link ("link" 1) is clickable and knows
// the rectangles of its lines.
class RichEditText : public RichEditObj {
    SOUI_CLASS_NAME(RichEditText, u"text")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitFromXml(pugi::xml_node node) override;
    void DrawObject(SRenderTarget* rt) override;
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    bool InsertIntoHost(IRichEditObjHost* host) override;
    void UpdatePosition() override;
    bool IsInteractive() const override { return m_link; }
    RECT GetRect() override;
    bool PointInObject(POINT pt) override;

    SStringW GetText() const { return m_text; }
    // Replaces the run's text in the control (when it differs and the range is not empty); the caller
    // moves the positions after it (OffsetCharRangeFrom on the block, the blocks after it).
    void SetText(const SStringW& text);
    SStringW GetLinkData() const { return m_linkData; }
    SStringW GetTextType() const { return m_textType; }
    bool IsLink() const { return m_link; }
    int GetLineCount() const { return m_lineCount; }
    const std::vector<RECT>& GetLineRects() const { return m_lineRects; }
    COLORREF GetColor() const { return m_color; }
    void SetColor(COLORREF color) { m_color = color; }
    int GetFontSize() const { return m_fontSize; }

    // The text as a "text" element of the given font size in a CDATA section; a "]]>" inside is split
    // across two elements so that the text comes back the same.
    static SStringW MakeTextElement(const SStringW& text, int fontSize);

private:
    void ComputeLineRects();

    std::vector<RECT> m_lineRects;
    bool m_capture = false;
    COLORREF m_color = 0;
    SStringW m_face, m_text, m_linkData, m_textType;
    int m_lineCount = 1;
    bool m_underline = false, m_bold = false, m_italic = false, m_link = false;
    int m_fontSize = -1;
};

// A paragraph ("para"): its children, then a paragraph break unless "break" is 0; spacing and alignment
// from its margin and "align", centre and right alignment simulated by indents with "simulate-align".
class RichEditPara : public RichEditObj {
    SOUI_CLASS_NAME(RichEditPara, u"para")

public:
    RichEditPara();
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawObject(SRenderTarget* rt) override;
    bool InsertIntoHost(IRichEditObjHost* host) override;
    void UpdatePosition() override;
    void OffsetCharRange(int delta, bool relayout) override;
    void SetAlign(int align) override;
    RECT GetRect() override;

    bool IsWrapped() const { return m_wrapped; }
    bool HasBreak() const { return m_break; }
    int GetExpectedLineCount() const { return m_expectedLines; }
    // Grows (or shrinks back to its margin) the space after the paragraph so that what follows starts no
    // higher than `bottom`.
    void ReachDownTo(int bottom);

private:
    bool TestWrapped();
    void SetIndents(int first, int left, int right);
    RECT ComputeRect();

    bool m_wrapped = false;
    bool m_needRelayout = true;
    bool m_simulateAlign = false;
    bool m_break = true;
    int m_expectedLines = 1;
    bool m_spacingSet = false;
    bool m_disableLayout = false;
    int m_spaceAfter = 0;  // pixels, at least the bottom margin
};

// A block ("RichEditContent"): the unit the control inserts, updates, deletes and exports.
class RichEditContent : public RichEditObj {
    SOUI_CLASS_NAME(RichEditContent, u"RichEditContent")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InsertIntoHost(IRichEditObjHost* host) override;
    void UpdatePosition() override;
    RECT GetRect() override;
    SStringW GetTypeName() const override { return u"RichEditContent"; }

    SStringW GetType() const { return m_type; }
    bool IsAutoLayout() const { return m_autoLayout; }
    long long GetTimestamp() const { return m_timestamp; }

    // Auto-layout: left-aligned in a control wider than this (adjusted width), right-aligned otherwise.
    static constexpr int kAutoLayoutWidth = 1024;

    // The gap kept below a block's avatar before the next block.
    static constexpr int kAvatarGap = 8;

private:
    void KeepClearOfAvatar();

    SStringW m_type;
    bool m_autoLayout = false;
    long long m_timestamp = 0;
};

// The map from tags of the dialect to the classes that read them. The embedded objects' classes join
// it with Register.
class RichEditObjFactory {
public:
    using Creator = std::function<RichEditObj*()>;
    static RichEditObjFactory& GetInstance();
    // A new object (one reference) of a known tag (case-sensitive), else null.
    RichEditObj* CreateObject(const SStringW& tag) const;
    // Adds or replaces the creator of a tag.
    void Register(const SStringW& tag, Creator creator);
    template <class T>
    void Register() {
        Register(T::GetClassName(), [] { return static_cast<RichEditObj*>(new T); });
    }
    bool IsKnown(const SStringW& tag) const { return m_creators.count(tag) != 0; }

private:
    RichEditObjFactory();
    std::map<SStringW, Creator> m_creators;
};

// Holds one reference of a tree object.
template <class T>
class RichObjRef {
public:
    RichObjRef() = default;
    explicit RichObjRef(T* adopt) : m_p(adopt) {}
    RichObjRef(const RichObjRef&) = delete;
    RichObjRef& operator=(const RichObjRef&) = delete;
    ~RichObjRef() {
        if (m_p) m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T* release() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

}  // namespace SOUI
