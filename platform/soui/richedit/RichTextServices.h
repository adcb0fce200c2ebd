#pragma once
// The rich edit's text services: a document with embedded objects, editing with undo and redo,
// character and paragraph formats, layout through the layout seam, hit testing, scrolling, the
// keyboard, mouse and input method, the clipboard, drops, notifications and drawing. They draw into and
// answer in the host window's coordinates, and reach their control through IRichTextHost. The messages
// of the Windows rich edit (TxSendMessage) keep their meaning beside the typed calls. UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/soui/richedit/RichLayout.h"
#include "platform/soui/richedit/RichTextDoc.h"

namespace SOUI {

// What the text services need of their control.
class IRichTextHost {
public:
    // The control's client area in the host window (its scroll bar left out) and the inset of the text
    // inside it.
    virtual RECT TxGetClientRect() = 0;
    virtual RECT TxGetViewInset() = 0;
    virtual void TxInvalidateRect(const RECT& rc) = 0;
    // The caret: made at a size, moved, shown only while the control has the focus.
    virtual void TxCreateCaret(int width, int height) = 0;
    virtual void TxSetCaretPos(int x, int y) = 0;
    virtual void TxShowCaret(bool show) = 0;
    virtual bool TxHasFocus() = 0;
    // The vertical scroll information: the text is [min, max] pixels high, `page` of them shown from `pos`.
    virtual void TxSetScrollInfo(int min, int max, int page, int pos) = 0;
    // A notification (EN_) with its record; true when the receiver handled it.
    virtual bool TxNotify(UINT code, void* data) = 0;
    virtual void TxSetCursor(const SStringW& name) = 0;
    virtual POINT TxClientToScreen(POINT pt) = 0;
    // The clipboard: set at once; read asynchronously, `done` runs later on the UI thread unless the
    // host is gone (never inside the call); whether it holds anything the text services can take.
    virtual void TxSetClipboard(const ClipboardData& data) = 0;
    virtual void TxRequestClipboard(std::function<void(const ClipboardData&)> done) = 0;
    virtual bool TxClipboardHasData() = 0;

protected:
    ~IRichTextHost() = default;
};

constexpr int tomAlignLeft = 0, tomAlignCenter = 1, tomAlignRight = 2;

class RichTextServices;

// A range of the document for the object model's questions: points of its ends and its paragraphs'
// formats (in points, as the text object model has them). A plain value; the text services outlive it.
class RichTextRange {
public:
    RichTextRange(RichTextServices* services, int cpMin, int cpMax) : m_s(services), m_min(cpMin), m_max(cpMax) {}
    int GetStart() const { return m_min; }
    int GetEnd() const { return m_max; }
    // tomStart / tomEnd | TA_TOP / TA_BASELINE / TA_BOTTOM | TA_LEFT / TA_RIGHT | tomClientCoord |
    // tomAllowOffClient: false without tomAllowOffClient for a point off the client area.
    bool GetPoint(long type, POINT* out) const;
    // The first paragraph's format; setting applies to every paragraph the range touches.
    void GetIndents(float* first, float* left, float* right) const;
    void SetIndents(float first, float left, float right);
    float GetSpaceBefore() const;
    float GetSpaceAfter() const;
    void SetSpaceBefore(float points);
    void SetSpaceAfter(float points);
    int GetAlignment() const;  // tomAlign
    void SetAlignment(int tomAlign);

private:
    RichTextServices* m_s;
    int m_min, m_max;
};

class RichTextServices : public IRichObjectSite {
public:
    RichTextServices(IRichTextHost* host, std::unique_ptr<IRichLayoutEngine> engine);
    ~RichTextServices();
    RichTextServices(const RichTextServices&) = delete;
    RichTextServices& operator=(const RichTextServices&) = delete;

    // The messages of the Windows rich edit (RichEditDefs.h); 0 for one it does not know.
    LRESULT TxSendMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // --- properties
    // ES_MULTILINE, ES_AUTOVSCROLL, ES_NOHIDESEL, ES_READONLY, ES_WANTRETURN.
    DWORD GetStyle() const { return m_style; }
    void SetStyle(DWORD style);
    bool IsReadOnly() const { return (m_style & ES_READONLY) != 0; }
    void SetReadOnly(bool readOnly);
    // Rich text: formats per character; plain: the default format for all of it.
    void SetRich(bool rich);
    bool IsRich() const { return m_rich; }
    // The most characters the document holds: typing, pastes, drops and replacements are cut to the room
    // left.
    void SetLimitText(int limit);
    int GetLimitText() const { return m_limit; }
    DWORD GetEventMask() const { return m_eventMask; }
    DWORD SetEventMask(DWORD mask);
    void SetAutoUrlDetect(bool on);
    bool GetAutoUrlDetect() const { return m_autoUrl; }
    // Whether the mouse may drag the selection and drops are taken.
    void SetDragDrop(bool on) { m_dragDrop = on; }
    bool GetDragDrop() const { return m_dragDrop; }
    // Not owned; null for none.
    void SetCallback(IRichEditCallback* callback) { m_callback = callback; }
    IRichEditCallback* GetCallback() const { return m_callback; }
    // Dots per inch of the sizes in twips and points (96 at scale 100).
    void SetDpi(int dpi);
    int GetDpi() const { return m_dpi; }
    // The default character format: face and size the control's font, colour its text colour.
    void SetDefaultFormat(const CHARFORMATW& cf);
    void SetColors(SColor selection, SColor selectionInactive, SColor link);

    // --- text
    int GetTextLength() const { return m_doc.Length(); }
    // The plain text of [cpMin, cpMax) (cpMax -1: the end); paragraph marks as "\r", objects as U+FFFC.
    SStringW GetTextRange(int cpMin, int cpMax) const;
    // The whole text with paragraph marks as "\r\n".
    SStringW GetText() const;
    // Replaces everything without undo and empties the undo history.
    void SetText(const SStringW& text);

    // --- selection and replacement
    CHARRANGE GetSel() const;
    // cpMax -1: to the end; cpMin -1: the selection collapses to the caret. The caret goes to cpMax.
    void SetSel(int cpMin, int cpMax, bool scroll = false);
    // Replaces the selection (collapsed after the new text); `canUndo` false leaves no undo step.
    void ReplaceSel(const SStringW& text, bool canUndo = true);

    // --- embedded objects
    // At the selection (replacing it) or at `cp`; false when the host callback refuses the object's type,
    // the control is full or the object is already held.
    bool InsertObject(IRichObject* object, DWORD flags = 0, int cp = REO_CP_SELECTION);
    int GetObjectCount() const { return m_doc.ObjectCount(); }
    bool GetObject(int index, RichObjectInfo& out) const;
    IRichObject* GetObjectAt(int cp) const;
    // Where the object at `cp` is laid out (host window coordinates, as drawn); false when none is there.
    bool GetObjectRect(int cp, RECT* out) const;
    void OnObjectViewChange(IRichObject* object) override;

    // --- formats
    // SCF_SELECTION (an empty selection: what is typed next), SCF_ALL or SCF_DEFAULT (0).
    bool SetCharFormat(WPARAM scf, const CHARFORMATW& cf);
    // The default, or what every character of the selection has in common (the mask says what).
    DWORD GetCharFormat(WPARAM scf, CHARFORMATW& out) const;
    RichTextRange Range(int cpMin, int cpMax) { return RichTextRange(this, cpMin, cpMax); }
    RichParaFormat GetParaFormat(int cp) const;
    // For every paragraph [cpMin, cpMax] touches; not an undo step.
    void SetParaFormat(int cpMin, int cpMax, const std::function<void(RichParaFormat&)>& change);

    // --- undo
    bool Undo();
    bool Redo();
    bool CanUndo() const { return m_undo.CanUndo(); }
    bool CanRedo() const { return m_undo.CanRedo(); }
    void EmptyUndoBuffer() { m_undo.Clear(); }
    void SetUndoLimit(int limit) { m_undo.SetLimit(limit); }

    // --- lines and points (host window coordinates)
    int GetLineCount() const;
    int LineFromChar(int cp) const;
    // The first character of a line; -1 beyond the last.
    int LineIndex(int line) const;
    // The characters of the line holding `cp`, its paragraph mark left out.
    int LineLength(int cp) const;
    int GetFirstVisibleLine() const;
    int CharFromPos(POINT pt) const;
    POINT PosFromChar(int cp) const;
    bool GetPoint(int cpMin, int cpMax, long type, POINT* out) const;
    // Where the caret is (during a composition: the composition's cursor), for the input method.
    RECT GetCaretRect() const;

    // --- scrolling
    int GetScrollPos() const { return m_scrollY; }
    void SetScrollPos(int y);
    int GetContentHeight() const;
    // The control's size or inset changed: the text is laid out again at the new width.
    void OnExtentChanged();
    void ScrollCaretIntoView();

    // --- clipboard and drops
    void Copy();
    void Cut();
    // Asks the host for the clipboard; what arrives is offered to the callback, then taken as text.
    void Paste();
    bool CanPaste();
    // Data dropped at a point: the caret goes there, the callback is offered the data, EN_DRAGDROPDONE
    // follows.
    void Drop(const ClipboardData& data, POINT pt);

    // --- input (points in host window coordinates, flags MK_)
    bool OnKeyDown(UINT vk, UINT flags);
    // Typed text, or the input method's commit (one undo step).
    void OnChar(const SStringW& text);
    // The input method's composition, shown underlined at the caret and kept out of the document.
    void OnPreedit(const SStringW& text, int cursor);
    SStringW GetPreedit() const { return m_preedit; }
    void OnLButtonDown(POINT pt, UINT flags);
    void OnLButtonDblClk(POINT pt, UINT flags);
    void OnMouseMove(POINT pt, UINT flags);
    void OnLButtonUp(POINT pt, UINT flags);
    // A mouse message over a link raises EN_LINK; true when the receiver handled it.
    bool NotifyLink(UINT msg, POINT pt, UINT flags);
    void OnSetFocus();
    void OnKillFocus();

    // --- drawing: the text, the selection and the objects of the lines in `dirty`, inside the view
    void Draw(SRenderTarget* rt, const RECT& dirty);
    // The text area: the client area less the inset.
    RECT GetViewRect() const;

private:
    friend class RichTextRange;
    struct Para;
    class EditScope;

    // mutation
    void ReplaceRange(int cp, int count, RichPiece piece, RichUndoStep::Kind kind, bool canUndo, const CHARRANGE& selAfter);
    RichPiece PieceOf(const SStringW& text, int cp, int room) const;
    std::u16string Normalize(const SStringW& text) const;
    std::uint16_t InsertFormatAt(int cp) const;
    int Room(int replacing) const;
    void TypeText(const SStringW& text, RichUndoStep::Kind kind);
    void DeleteSpan(int from, int to, RichUndoStep::Kind kind);
    void InsertOffered(const ClipboardData& data, UINT operation);
    void CopySelection(UINT operation);
    void MoveSelection(int target, bool copy);

    // layout
    void Relayout(int cp, int oldCount, int newCount);
    void RelayoutAll();
    void LayoutPara(Para& p);
    void UpdateTops(std::size_t from);
    void UpdateScroll();
    RichRunStyle StyleOf(std::uint16_t fmt) const;
    void RebuildStyles();
    int ParaIndex(int cp) const;
    int ParaAtY(int docY) const;
    int Disp(const Para& p, int rel) const;
    int DocPos(const Para& p, int disp) const;
    void DetectLinks(Para& p);
    bool LinkAt(int cp, CHARRANGE& out) const;
    int HitChar(POINT pt) const;
    POINT ToClient(const Para& p, int x, int y) const;
    int Px(LONG twips) const;

    // caret, selection, view
    void SetSelection(int anchor, int active);
    void UpdateCaret();
    void InvalidateParas(int fromCp, int toCp);
    void InvalidateView();
    int MoveChar(int cp, int dir) const;
    int MoveWord(int cp, int dir) const;
    void WordAt(int cp, int& from, int& to) const;
    int LineStartOf(int cp) const;
    int LineEndOf(int cp) const;
    int MoveLine(int cp, int lines);
    bool Editable() const { return !IsReadOnly(); }
    void NotifyChange();

    IRichTextHost* m_host;
    std::unique_ptr<IRichLayoutEngine> m_engine;
    RichTextDoc m_doc;
    RichUndoStack m_undo;
    std::vector<Para> m_paras;
    RichCharFormat m_default;
    std::vector<RichRunStyle> m_styles;  // by character format index
    IRichEditCallback* m_callback = nullptr;
    DWORD m_style = ES_MULTILINE;
    bool m_rich = true, m_autoUrl = false, m_dragDrop = false;
    int m_limit = 1 << 20;
    DWORD m_eventMask = 0, m_langOptions = IMF_AUTOFONT | IMF_DUALFONT, m_editStyle = 0;
    int m_dpi = 96;
    SColor m_selColor = RGBA(0xB4, 0xD5, 0xFE), m_selInactive = RGBA(0xDC, 0xDC, 0xDC), m_linkColor = RGBA(0x00, 0x66, 0xCC);

    int m_anchor = 0, m_active = 0;
    int m_goalX = -1;
    std::optional<std::uint16_t> m_insertFmt;
    SStringW m_preedit;
    int m_preeditCp = 0, m_preeditCursor = 0;
    int m_scrollY = 0, m_scrollX = 0;
    int m_viewWidth = 0;
    bool m_focused = false;
    int m_caretHeight = -1;
    // mouse
    enum class MouseMode { Idle, Selecting, DragPending, Dragging };
    MouseMode m_mouse = MouseMode::Idle;
    POINT m_pressAt;
    int m_editDepth = 0;
    bool m_changed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace SOUI
