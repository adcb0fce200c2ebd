#pragma once
// The message display and input control ("imrichedit"): the library's rich edit with a list of content
// blocks read from RichEditContent XML, inserted, updated, deleted and exported by block; the blocks'
// decorations drawn under the text; mouse routing to the objects; redraws of animated objects batched
// per frame tick; scroll events for paging the history; the input method's windows placed at the
// caret; its own host callback and drop handling so that copy, paste and drop go through the program's
// formats. UI thread only.
#include <memory>
#include <vector>

#include "View/ExtendedControls/imre/RichEditObj.h"
#include "platform/soui/SRichEdit.h"

namespace SOUI {

class RichEditOleBase;
class RichEditOleCallback;
class SImRichEdit;

// Drops on the control: an editable control lets its text services take them (through the host
// callback's paste path); a read-only one reports readable data with EventQueryAccept and takes nothing.
class RichEditDropTarget {
public:
    explicit RichEditDropTarget(SImRichEdit* edit) : m_edit(edit) {}
    // Whether the drop was taken.
    bool Drop(const ClipboardData& data, POINT pt);

private:
    SImRichEdit* m_edit;
};

class SImRichEdit : public SRichEdit, public IRichEditObjHost {
    SOUI_CLASS_NAME(SImRichEdit, u"imrichedit")

public:
    SImRichEdit();
    ~SImRichEdit() override;

    bool SetAttribute(const SStringW& name, const SStringW& value) override;

    // --- IRichEditObjHost
    SHostWnd* GetContainer() override { return SWindow::GetContainer(); }
    RECT GetHostRect() override { return GetClientRect(); }
    RECT GetAdjustedRect() override;
    int GetContentLength() override;
    void InvalidateRect(const RECT& rc) override;
    void AddDirtyRect(const RECT& rc) override;
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) override { return SRichEdit::SendMessage(msg, wParam, lParam); }
    RichTextServices* GetTextDocument() override { return SRichEdit::GetTextServices(); }
    RichTextServices* GetTextServices() override { return SRichEdit::GetTextServices(); }
    bool NotifyQueryAccept(RichFormatConv* conv) override;
    bool NotifyObjEvent(RichEditObj* obj, int subEvent, WPARAM wParam, LPARAM lParam) override;
    void EnablePaint(bool enable) override { m_paintEnabled = enable; }
    void UpdateRichObj(RichEditObj* obj) override;
    int GetLimitText() override { return SRichEdit::GetTextServices()->GetLimitText(); }
    bool IsEditable() override { return !IsReadOnly() && !m_configuredReadOnly; }
    void SetFocus() override { SWindow::SetFocus(); }
    int InsertContent(const SStringW& xml, UINT index) override;
    void DeleteContent(UINT index) override;
    UINT GetContentCount() override { return static_cast<UINT>(m_contents.size()); }
    SStringW GetRangeContent(CHARRANGE range) override;
    void Clear() override;
    void ScrollToBottom() override;
    bool IsThumbAtTop() override;
    bool IsScrollAtBottom() override { return m_atBottom; }

    // --- blocks
    RichEditContent* GetContent(UINT index) const { return index < m_contents.size() ? m_contents[index] : nullptr; }
    RichEditContent* FindContentById(const SStringW& id) const;
    bool FindContentIndexById(const SStringW& id, UINT* index) const;
    // The caret to the block's start, then scrolled into view.
    void ScrollToContent(const SStringW& id);
    // Deletes the block and returns its index; the count for null or an unknown block (nothing deleted).
    UINT DeleteContentObj(RichEditContent* content);
    void OffsetContentsAfter(UINT index, int delta);
    void RelayoutContents(UINT from, UINT to);
    // The embedded object that is the whole selection (one character), with one reference; else null.
    RichEditOleBase* GetSelectedOleObj();
    // The selection's bounding rectangle in screen coordinates; false without a selection.
    bool GetSelectionScreenRect(RECT* out);
    void SelectAll();
    // The plain text of [cpMin, cpMax) and its length; empty for an empty or reversed range.
    int GetTextRange(CHARRANGE range, SStringW& out);
    // The first interactive object under the point among the blocks' descendants.
    RichEditObj* ObjectFromPoint(int x, int y);
    RichEditObj* GetHoverObject() const { return m_hover; }

    // --- state
    int GetFirstVisibleCp() const { return m_firstVisibleCp; }
    int GetLastVisibleCp() const { return m_lastVisibleCp; }
    bool IsPaintEnabled() const { return m_paintEnabled; }
    void SetResyncOnPaint(bool on) { m_resyncOnPaint = on; }
    bool IsScrollResyncPending() const { return m_scrollResync; }
    // The caret as last created and moved: left and top the position, right and bottom from the size.
    RECT GetCaretRecord() const { return m_caretRect; }
    // Where the input method composes and where its candidate window goes (host coordinates).
    POINT GetCompositionPoint() const { return m_compositionPt; }
    POINT GetCandidatePoint() const { return POINT{m_compositionPt.x, m_compositionPt.y + kCandidateOffset}; }

    // Redraws of animated objects: at most one flush per this many ms.
    static constexpr std::uint64_t kFlushIntervalMs = 60;
    // The candidate window sits this far below the composition point.
    static constexpr int kCandidateOffset = 5;
    // A scroll position within this of the bottom counts as at the bottom.
    static constexpr int kBottomSlack = 4;

    // --- the window
    void OnPaint(SRenderTarget* rt) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnNcPaint(SRenderTarget* rt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;
    bool OnMouseWheel(UINT flags, int delta, POINT pt) override;
    void OnInputPreedit(const SStringW& text, int cursor) override;
    void OnNextFrame() override;
    bool OnScroll(bool vertical, int code, int pos) override;
    void CreateCaret(int width, int height) override;
    void SetCaretPos(int x, int y) override;
    RECT GetCaretRect() const override;
    void OnDropData(const ClipboardData& data, POINT pt) override;

protected:
    void OnSize() override;
    void OnInitFinished(pugi::xml_node node) override;
    RECT TxGetViewInset() override;
    // The text services redraw what their layout or scrolling moved: the objects' rectangles are asked
    // again before the next hit test.
    void TxInvalidateRect(const RECT& rc) override;

private:
    friend class RichEditDropTarget;
    // Lifts read-only for a content operation and puts it back; notices the scroll bar coming or going.
    class EditGuard;
    void UpdateVisibleRange();
    void EnsureTimeline();
    void StopTimeline();
    void UpdateToolTip(RichEditObj* obj, POINT pt);
    void ResetDropTarget();
    bool RouteMouse(UINT msg, UINT flags, POINT pt);
    void UpdateComposition();

    std::vector<RichEditContent*> m_contents;  // one reference each
    RECT m_caretRect;
    int m_firstVisibleCp = 0, m_lastVisibleCp = 0;
    std::unique_ptr<SRenderTarget> m_snapshot;
    bool m_snapshotPending = true;
    RichEditObj* m_hover = nullptr;
    std::uint64_t m_lastFlush = 0;
    std::unique_ptr<RECT> m_dirtyRegion;  // the bounding box of what asked to be redrawn
    bool m_paintEnabled = true;
    bool m_scrollResync = false;
    bool m_layoutStale = false;  // the text moved since the objects' rectangles were taken
    bool m_resyncOnPaint = true;
    bool m_atBottom = true;
    bool m_inMouseMove = false;
    bool m_configuredReadOnly = false;
    bool m_compositionStarted = false;
    bool m_timelineRegistered = false;
    bool m_destroying = false;
    POINT m_compositionPt;
    SStringW m_shownTip;
    std::unique_ptr<RichEditOleCallback> m_callback;
    std::unique_ptr<RichEditDropTarget> m_dropTarget;
};

}  // namespace SOUI
