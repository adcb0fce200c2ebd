#pragma once
// What the objects of rich-edit content and the chat code reach their control through, and the three
// events the control raises (the objects raise the object event through the host). UI thread only.
#include "platform/soui/Events.h"
#include "platform/soui/richedit/RichEditDefs.h"

namespace SOUI {

class SHostWnd;
class RichTextServices;
class RichEditObj;
class RichFormatConv;

class IRichEditObjHost {
public:
    // The host window of the control (its handle, capture, timelines).
    virtual SHostWnd* GetContainer() = 0;
    // The control's client rectangle, and that less the text inset.
    virtual RECT GetHostRect() = 0;
    virtual RECT GetAdjustedRect() = 0;
    // The end position of the text.
    virtual int GetContentLength() = 0;
    // Invalidates unless the control is invisible.
    virtual void InvalidateRect(const RECT& rc) = 0;
    // Merges into the region that the next frame tick redraws (at most every 60 ms).
    virtual void AddDirtyRect(const RECT& rc) = 0;
    // The control's messages (RichEditDefs.h) and their answer.
    virtual LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) = 0;
    // The object model's document: its ranges (Range) answer points, indents, spacing and alignment.
    virtual RichTextServices* GetTextDocument() = 0;
    virtual RichTextServices* GetTextServices() = 0;
    // Raises EventQueryAccept with the offered data; whether a handler took it.
    virtual bool NotifyQueryAccept(RichFormatConv* conv) = 0;
    // Raises EventRichEditObj; whether a handler took it.
    virtual bool NotifyObjEvent(RichEditObj* obj, int subEvent, WPARAM wParam, LPARAM lParam) = 0;
    virtual void EnablePaint(bool enable) = 0;
    // Lays one object out again and invalidates it.
    virtual void UpdateRichObj(RichEditObj* obj) = 0;
    virtual int GetLimitText() = 0;
    // Not read-only now, nor meant to be.
    virtual bool IsEditable() = 0;
    virtual void SetFocus() = 0;
    // Parses and inserts a block at `index` (-2 at the caret, -1 or the count appended); returns its
    // index (-2 for -2), -1 when the text is no content.
    virtual int InsertContent(const SStringW& xml, UINT index) = 0;
    virtual void DeleteContent(UINT index) = 0;
    virtual UINT GetContentCount() = 0;
    // The RichEditContent XML of a character range.
    virtual SStringW GetRangeContent(CHARRANGE range) = 0;
    virtual void Clear() = 0;
    virtual void ScrollToBottom() = 0;
    virtual bool IsThumbAtTop() = 0;
    virtual bool IsScrollAtBottom() = 0;

protected:
    ~IRichEditObjHost() = default;
};

// The mouse messages that reach objects (besides those of Win32Types.h): WM_SETCURSOR asks the object
// under the point for its cursor.
constexpr UINT WM_SETCURSOR = 0x0020;

enum : int {
    EVT_RE_QUERY_ACCEPT = 10000600,
    EVT_RE_OBJ = 10000601,
    EVT_RE_SCROLL = 10000602,
};

// The codes of EventRichEditObj.
enum RichObjEvent : int {
    kReObjImageDblClick = 0,
    kReObjMetaFile = 2,
    kReObjArticle = 3,      // wParam: the clicked article's id text
    kReObjFile = 4,         // wParam: the link bit, lParam: the file name text
    kReObjFetchMore = 5,
    kReObjFetchMore2 = 6,
    kReObjLink = 7,
    kReObjVoice = 8,
    kReObjAvatar = 9,
    kReObjBkElement = 10,   // lParam: the element's name text
    kReObjExtCard = 11,
    kReObjShortVideo = 12,
    kReObjFetchMore3 = 13,
};

// Data offered by a paste or a drop ("on_re_query_accept_data"); a handler that takes it returns true.
class EventQueryAccept : public TplEventArgs<EVT_RE_QUERY_ACCEPT> {
public:
    using TplEventArgs::TplEventArgs;
    RichFormatConv* conv = nullptr;
};

// An object of the content was clicked or acted on ("on_re_ole").
class EventRichEditObj : public TplEventArgs<EVT_RE_OBJ> {
public:
    using TplEventArgs::TplEventArgs;
    RichEditObj* pRichObj = nullptr;
    int subEvent = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The history was scrolled to its top by the wheel, or to its bottom ("on_re_scroll").
class EventRichEditScroll : public TplEventArgs<EVT_RE_SCROLL> {
public:
    using TplEventArgs::TplEventArgs;
    int nWheelNotches = 0;
    bool bReachTop = false;
    bool bReachBottom = false;
};

}  // namespace SOUI
