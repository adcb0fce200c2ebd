#pragma once
// The rich edit's document: UTF-16 text whose paragraphs end with "\r" (the last one with a mark of
// its own that is not part of the text's length), a character format and a paragraph format per
// character (the paragraph's is the one on its mark), embedded objects at their U+FFFC characters, and
// the undo history of replacements. Plain data, no layout; UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/soui/richedit/RichObject.h"

namespace SOUI {

// A character format as kept: the properties it sets (CFM_ bits) over the control's default format.
struct RichCharFormat {
    DWORD mask = 0;
    DWORD effects = 0;  // CFE_ bits of the masked effects
    LONG heightTwips = 0;
    COLORREF color = 0;
    SStringW face;
    bool operator==(const RichCharFormat&) const = default;

    // Takes the properties that `cf` masks.
    void Merge(const CHARFORMATW& cf);
    // The properties of this format over `base`.
    RichCharFormat Over(const RichCharFormat& base) const;
    // As a CHARFORMATW (every property this format sets).
    void ToCharFormat(CHARFORMATW& out) const;
    bool Has(DWORD cfm) const { return (mask & cfm) != 0; }
    bool Effect(DWORD cfe) const { return (effects & cfe) != 0; }
};

// A paragraph format: indents in twips (the first line's relative to the left indent), spacing in twips
// and the alignment (PFA_).
struct RichParaFormat {
    LONG firstIndent = 0, leftIndent = 0, rightIndent = 0;
    LONG spaceBefore = 0, spaceAfter = 0;
    int align = PFA_LEFT;
    bool operator==(const RichParaFormat&) const = default;
};

// The text services' hold of an embedded object: closed and released when the last holder (the
// document or an undo step) lets go.
class RichObjectHold {
public:
    RichObjectHold(IRichObject* object, DWORD flags);  // takes a reference
    ~RichObjectHold();
    RichObjectHold(const RichObjectHold&) = delete;
    RichObjectHold& operator=(const RichObjectHold&) = delete;
    IRichObject* Object() const { return m_object; }
    DWORD Flags() const { return m_flags; }

private:
    IRichObject* m_object;
    DWORD m_flags;
};

struct RichObjectEntry {
    int cp = 0;
    std::shared_ptr<RichObjectHold> hold;
};

// A run of the document taken out or put in: text, formats per character, objects (positions relative
// to the piece's start).
struct RichPiece {
    std::u16string text;
    std::vector<std::uint16_t> charFmt;
    std::vector<std::uint16_t> paraFmt;
    std::vector<RichObjectEntry> objects;
    int Length() const { return static_cast<int>(text.size()); }
};

class RichTextDoc {
public:
    RichTextDoc();

    // Characters of the text, without the final paragraph mark.
    int Length() const { return static_cast<int>(m_text.size()) - 1; }
    // The text with the final mark.
    const std::u16string& Text() const { return m_text; }
    char16_t At(int cp) const { return m_text[static_cast<std::size_t>(cp)]; }
    std::u16string Substr(int cp, int count) const { return m_text.substr(static_cast<std::size_t>(cp), static_cast<std::size_t>(count)); }

    // Replaces [cp, cp + count) (within the text, never the final mark) by `piece`; returns what was
    // there. Object positions follow.
    RichPiece Replace(int cp, int count, RichPiece piece);
    RichPiece Copy(int cp, int count) const;
    // A piece of plain text in `charFmt` whose paragraph marks take `paraFmt`.
    static RichPiece MakePiece(const std::u16string& text, std::uint16_t charFmt, std::uint16_t paraFmt);

    // Formats: interned, indices stay valid for the document's life. Index 0 sets nothing.
    std::uint16_t InternChar(const RichCharFormat& f);
    std::uint16_t InternPara(const RichParaFormat& f);
    const RichCharFormat& CharFormat(std::uint16_t i) const { return m_charFormats[i]; }
    const RichParaFormat& ParaFormat(std::uint16_t i) const { return m_paraFormats[i]; }
    std::uint16_t CharFmtAt(int cp) const { return m_charFmt[static_cast<std::size_t>(cp)]; }
    void SetCharFmt(int cp, std::uint16_t f) { m_charFmt[static_cast<std::size_t>(cp)] = f; }
    // The format of the paragraph holding `cp` (the one on its mark).
    std::uint16_t ParaFmtAt(int cp) const { return m_paraFmt[static_cast<std::size_t>(ParaEnd(cp))]; }
    void SetParaFmtOfMark(int markCp, std::uint16_t f) { m_paraFmt[static_cast<std::size_t>(markCp)] = f; }

    // Paragraphs: the start of the one holding `cp` and the position of its mark.
    int ParaStart(int cp) const;
    int ParaEnd(int cp) const;

    // Objects in text order.
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }
    const RichObjectEntry& ObjectAt(int index) const { return m_objects[static_cast<std::size_t>(index)]; }
    // The object at `cp`, or null.
    const RichObjectEntry* FindObject(int cp) const;
    int FindObjectIndex(const IRichObject* object) const;

private:
    std::u16string m_text;
    std::vector<std::uint16_t> m_charFmt, m_paraFmt;
    std::vector<RichObjectEntry> m_objects;
    std::vector<RichCharFormat> m_charFormats;
    std::vector<RichParaFormat> m_paraFormats;
};

// One step of the undo history: the piece at `cp` replaced by another, with the selections around it.
struct RichUndoStep {
    enum Kind { Other, Typing, Deleting };
    int cp = 0;
    RichPiece removed, inserted;
    CHARRANGE selBefore, selAfter;
    Kind kind = Other;
    bool open = true;  // typing may still join it
};

// The undo and redo stacks; the oldest steps go beyond the limit.
class RichUndoStack {
public:
    void Push(RichUndoStep step);
    // The step on top, or null.
    RichUndoStep* Top() { return m_undo.empty() ? nullptr : &m_undo.back(); }
    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }
    RichUndoStep PopUndo();
    RichUndoStep PopRedo();
    void PushRedo(RichUndoStep step) { m_redo.push_back(std::move(step)); }
    void PushUndoKeepRedo(RichUndoStep step);
    // Closes the top step: typing starts a new one.
    void Seal();
    void Clear();
    void SetLimit(int limit);
    int Limit() const { return m_limit; }

private:
    void Trim();
    std::vector<RichUndoStep> m_undo, m_redo;
    int m_limit = 100;
};

}  // namespace SOUI
