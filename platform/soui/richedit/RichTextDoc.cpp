/*
 * Keeps text, character formats and paragraph formats as arrays of equal length, and changes them
 * through one splice, Replace, which hands back what it took out. That returned piece is what an
 * undo step stores, and putting it back through Replace restores text, formats and objects
 * together. Formats are indices into tables that only grow, so indices held in old pieces stay
 * valid. Objects sit in shared holds and live as long as the document or a piece refers to them.
 * The undo stack only stores steps; its caller applies them.
 */
#include "platform/soui/richedit/RichTextDoc.h"

#include <algorithm>

namespace SOUI {
namespace {
constexpr DWORD kEffectMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_LINK;
// The CFM_ bits of the effects equal their CFE_ bits.
static_assert(CFM_BOLD == CFE_BOLD && CFM_LINK == CFE_LINK && CFM_STRIKEOUT == CFE_STRIKEOUT);
}  // namespace

// --- formats

void RichCharFormat::Merge(const CHARFORMATW& cf) {
    // Only masked bits change: a `cf` that masks italic alone leaves bold as it was.
    DWORD effects = cf.dwMask & kEffectMask;
    mask |= effects;
    this->effects = (this->effects & ~effects) | (cf.dwEffects & effects);
    if (cf.dwMask & CFM_SIZE) {
        // A height of zero or less removes the property, so the base format's size shows through
        // in Over.
        if (cf.yHeight > 0) {
            mask |= CFM_SIZE;
            heightTwips = cf.yHeight;
        } else {
            mask &= ~CFM_SIZE;
            heightTwips = 0;
        }
    }
    if (cf.dwMask & CFM_COLOR) {
        // An automatic colour means no colour of its own: the bit is cleared rather than black
        // being stored.
        if (cf.dwEffects & CFE_AUTOCOLOR) {
            mask &= ~CFM_COLOR;
            color = 0;
        } else {
            mask |= CFM_COLOR;
            color = cf.crTextColor & 0x00FFFFFF;
        }
    }
    if (cf.dwMask & CFM_FACE) {
        // Reads at most LF_FACESIZE - 1 characters, so a name array without a terminator is not
        // overrun.
        int n = 0;
        while (n < LF_FACESIZE - 1 && cf.szFaceName[n]) ++n;
        face = SStringW(cf.szFaceName, n);
        if (face.IsEmpty()) mask &= ~CFM_FACE;
        else mask |= CFM_FACE;
    }
}

RichCharFormat RichCharFormat::Over(const RichCharFormat& base) const {
    RichCharFormat out = base;
    out.mask |= mask;
    // Bits this format masks win even when clear: masked but unset bold over a bold base gives
    // plain text.
    out.effects = (base.effects & ~(mask & kEffectMask)) | (effects & mask & kEffectMask);
    if (Has(CFM_SIZE)) out.heightTwips = heightTwips;
    if (Has(CFM_COLOR)) out.color = color;
    if (Has(CFM_FACE)) out.face = face;
    return out;
}

void RichCharFormat::ToCharFormat(CHARFORMATW& out) const {
    out.dwMask = mask;
    out.dwEffects = effects & kEffectMask;
    if (!Has(CFM_COLOR)) out.dwEffects |= CFE_AUTOCOLOR;
    out.yHeight = heightTwips;
    out.crTextColor = color;
    // Clearing the whole array first leaves the copied name terminated.
    std::fill(std::begin(out.szFaceName), std::end(out.szFaceName), u'\0');
    for (int i = 0; i < face.GetLength() && i < LF_FACESIZE - 1; ++i) out.szFaceName[i] = face[i];
}

// --- objects

RichObjectHold::RichObjectHold(IRichObject* object, DWORD flags) : m_object(object), m_flags(flags) {
    m_object->AddRef();
}

RichObjectHold::~RichObjectHold() {
    // The site goes first, so the object no longer has it while closing; Release is last because
    // it may destroy the object.
    m_object->SetSite(nullptr);
    m_object->Close();
    m_object->Release();
}

// --- the document

RichTextDoc::RichTextDoc() : m_text(u"\r"), m_charFmt(1, 0), m_paraFmt(1, 0), m_charFormats(1), m_paraFormats(1) {}

RichPiece RichTextDoc::MakePiece(const std::u16string& text, std::uint16_t charFmt, std::uint16_t paraFmt) {
    RichPiece p;
    p.text = text;
    // Each character gets both formats to keep the arrays parallel, though only the paragraph
    // format on a mark counts.
    p.charFmt.assign(text.size(), charFmt);
    p.paraFmt.assign(text.size(), paraFmt);
    return p;
}

RichPiece RichTextDoc::Copy(int cp, int count) const {
    RichPiece p;
    auto from = static_cast<std::size_t>(cp), n = static_cast<std::size_t>(count);
    p.text = m_text.substr(from, n);
    p.charFmt.assign(m_charFmt.begin() + cp, m_charFmt.begin() + cp + count);
    p.paraFmt.assign(m_paraFmt.begin() + cp, m_paraFmt.begin() + cp + count);
    // Positions become relative: an object at 12 in a copy from 10 gets 2. The hold is shared, not
    // the object referenced anew.
    for (const RichObjectEntry& o : m_objects)
        if (o.cp >= cp && o.cp < cp + count) p.objects.push_back({o.cp - cp, o.hold});
    return p;
}

RichPiece RichTextDoc::Replace(int cp, int count, RichPiece piece) {
    RichPiece removed = Copy(cp, count);
    auto at = static_cast<std::size_t>(cp), n = static_cast<std::size_t>(count);
    m_text.replace(at, n, piece.text);
    m_charFmt.erase(m_charFmt.begin() + cp, m_charFmt.begin() + cp + count);
    m_charFmt.insert(m_charFmt.begin() + cp, piece.charFmt.begin(), piece.charFmt.end());
    m_paraFmt.erase(m_paraFmt.begin() + cp, m_paraFmt.begin() + cp + count);
    m_paraFmt.insert(m_paraFmt.begin() + cp, piece.paraFmt.begin(), piece.paraFmt.end());

    // Replacing 3 characters by 5 gives 2, so an object at 20 behind them moves to 22.
    const int delta = piece.Length() - count;
    std::vector<RichObjectEntry> objects;
    objects.reserve(m_objects.size() + piece.objects.size());
    std::size_t i = 0;
    // Before, inserted, behind: this order keeps the entries sorted for FindObject's binary
    // search. Those inside the range live on in `removed`.
    for (; i < m_objects.size() && m_objects[i].cp < cp; ++i) objects.push_back(std::move(m_objects[i]));
    for (RichObjectEntry& o : piece.objects) objects.push_back({o.cp + cp, std::move(o.hold)});
    for (; i < m_objects.size(); ++i)
        if (m_objects[i].cp >= cp + count) objects.push_back({m_objects[i].cp + delta, std::move(m_objects[i].hold)});
    m_objects = std::move(objects);
    return removed;
}

std::uint16_t RichTextDoc::InternChar(const RichCharFormat& f) {
    // Equal formats share one index, so callers can find runs by comparing indices.
    for (std::size_t i = 0; i < m_charFormats.size(); ++i)
        if (m_charFormats[i] == f) return static_cast<std::uint16_t>(i);
    if (m_charFormats.size() >= 0xFFFF) return 0;  // beyond every reasonable use: the default
    m_charFormats.push_back(f);
    return static_cast<std::uint16_t>(m_charFormats.size() - 1);
}

std::uint16_t RichTextDoc::InternPara(const RichParaFormat& f) {
    for (std::size_t i = 0; i < m_paraFormats.size(); ++i)
        if (m_paraFormats[i] == f) return static_cast<std::uint16_t>(i);
    if (m_paraFormats.size() >= 0xFFFF) return 0;
    m_paraFormats.push_back(f);
    return static_cast<std::uint16_t>(m_paraFormats.size() - 1);
}

int RichTextDoc::ParaStart(int cp) const {
    if (cp <= 0) return 0;
    // Searching from cp - 1 leaves a mark in the paragraph it ends: in "ab\rcd\r", position 2
    // gives 0 and 3 gives 3.
    std::size_t mark = m_text.rfind(u'\r', static_cast<std::size_t>(cp - 1));
    return mark == std::u16string::npos ? 0 : static_cast<int>(mark) + 1;
}

int RichTextDoc::ParaEnd(int cp) const {
    std::size_t mark = m_text.find(u'\r', static_cast<std::size_t>(std::max(cp, 0)));
    return mark == std::u16string::npos ? Length() : static_cast<int>(mark);
}

const RichObjectEntry* RichTextDoc::FindObject(int cp) const {
    auto it = std::lower_bound(m_objects.begin(), m_objects.end(), cp,
                               [](const RichObjectEntry& o, int at) { return o.cp < at; });
    return it != m_objects.end() && it->cp == cp ? &*it : nullptr;
}

int RichTextDoc::FindObjectIndex(const IRichObject* object) const {
    for (std::size_t i = 0; i < m_objects.size(); ++i)
        if (m_objects[i].hold->Object() == object) return static_cast<int>(i);
    return -1;
}

// --- undo

void RichUndoStack::Push(RichUndoStep step) {
    // Only the newest step may be open, and a new edit makes the undone steps unusable.
    if (RichUndoStep* top = Top()) top->open = false;
    m_undo.push_back(std::move(step));
    m_redo.clear();
    Trim();
}

void RichUndoStack::PushUndoKeepRedo(RichUndoStep step) {
    // A redone step is closed, so later typing does not join it, and the remaining redo steps
    // stay.
    step.open = false;
    m_undo.push_back(std::move(step));
    Trim();
}

RichUndoStep RichUndoStack::PopUndo() {
    // The caller checks CanUndo first; back() needs a stack that is not empty.
    RichUndoStep s = std::move(m_undo.back());
    m_undo.pop_back();
    return s;
}

RichUndoStep RichUndoStack::PopRedo() {
    RichUndoStep s = std::move(m_redo.back());
    m_redo.pop_back();
    return s;
}

void RichUndoStack::Seal() {
    if (RichUndoStep* top = Top()) top->open = false;
}

void RichUndoStack::Clear() {
    m_undo.clear();
    m_redo.clear();
}

void RichUndoStack::SetLimit(int limit) {
    m_limit = std::max(limit, 0);
    Trim();
    if (m_limit == 0) m_redo.clear();
}

void RichUndoStack::Trim() {
    // The oldest steps are in front: with 103 steps and a limit of 100 the first three go.
    if (static_cast<int>(m_undo.size()) > m_limit)
        m_undo.erase(m_undo.begin(), m_undo.begin() + (static_cast<int>(m_undo.size()) - m_limit));
}

}  // namespace SOUI
