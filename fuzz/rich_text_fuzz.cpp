// libFuzzer target: any byte string as the text of a received message shown in a rich edit, then as a
// sequence of edits on it. The first half is UTF-16 text (with lone surrogates, object characters and
// line breaks as they come); the second half drives replacements, deletions, embedded objects, formats,
// undo and redo on the text services over the fixed metrics. Besides crashes it stops on a broken
// contract: detected links are web or mail addresses inside the text, in order; every embedded object
// sits on an object character and every object character holds one; the text never outgrows its limit;
// undoing every step gives back the text as it was set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/soui/NativeWindow.h"
#include "platform/soui/richedit/RichTextServices.h"
#include "platform/soui/richedit/UrlDetect.h"

namespace {

using namespace SOUI;

class QuietHost : public IRichTextHost {
public:
    RECT TxGetClientRect() override { return MakeRect(0, 0, 200, 120); }
    RECT TxGetViewInset() override { return RECT(); }
    void TxInvalidateRect(const RECT&) override {}
    void TxCreateCaret(int, int) override {}
    void TxSetCaretPos(int, int) override {}
    void TxShowCaret(bool) override {}
    bool TxHasFocus() override { return true; }
    void TxSetScrollInfo(int, int, int, int) override {}
    bool TxNotify(UINT, void*) override { return false; }
    void TxSetCursor(const SStringW&) override {}
    POINT TxClientToScreen(POINT pt) override { return pt; }
    void TxSetClipboard(const ClipboardData&) override {}
    void TxRequestClipboard(std::function<void(const ClipboardData&)>) override {}
    bool TxClipboardHasData() override { return false; }
};

class Box : public TObjRefImpl<IRichObject> {
public:
    explicit Box(int size) : m_size(size) {}
    SIZE GetExtent() override { return SIZE{m_size, m_size}; }
    void Draw(SRenderTarget*, const RECT&) override {}
    SStringW GetObjectType() override { return u"box"; }
    void SetSite(IRichObjectSite*) override {}
    void Close() override {}

private:
    int m_size;
};

void CheckUrls(std::u16string_view text) {
    int last = 0;
    for (auto [a, b] : FindUrls(text)) {
        if (a < last || b <= a || b > static_cast<int>(text.size())) std::abort();
        std::u16string head;
        for (int i = a; i < b && i < a + 8; ++i) head += text[static_cast<std::size_t>(i)] | (text[static_cast<std::size_t>(i)] < 0x80 ? 0x20 : 0);
        if (head.rfind(u"http://", 0) != 0 && head.rfind(u"https://", 0) != 0 && head.rfind(u"ftp://", 0) != 0 &&
            head.rfind(u"mailto:", 0) != 0 && head.rfind(u"www.", 0) != 0)
            std::abort();
        last = b;
    }
}

void CheckObjects(const RichTextServices& s) {
    SStringW text = s.GetTextRange(0, -1);
    int marks = 0;
    for (int i = 0; i < text.GetLength(); ++i) marks += text[i] == kObjectChar;
    if (marks != s.GetObjectCount()) std::abort();
    for (int i = 0; i < s.GetObjectCount(); ++i) {
        RichObjectInfo info;
        if (!s.GetObject(i, info) || text[info.cp] != kObjectChar) std::abort();
    }
    if (s.GetTextLength() > s.GetLimitText()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t half = (size / 2) & ~std::size_t{1};
    std::u16string text;
    for (std::size_t i = 0; i + 1 < half; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    CheckUrls(text);

    QuietHost host;
    RichTextServices s(&host, CreateFixedMetricLayout());
    s.SetStyle(ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL);
    s.SetLimitText(400);
    s.SetUndoLimit(1000);
    s.SetAutoUrlDetect(true);
    s.OnExtentChanged();
    s.SetText(SStringW(text));
    const SStringW start = s.GetTextRange(0, -1);
    CheckObjects(s);

    for (std::size_t i = half; i + 2 < size; i += 3) {
        const int len = s.GetTextLength();
        const int a = len ? data[i + 1] % (len + 1) : 0, b = len ? data[i + 2] % (len + 1) : 0;
        switch (data[i] % 9) {
            case 0: s.SetSel(a, b); break;
            case 1: {
                SStringW piece(text.substr(0, data[i + 1] % 8));
                s.ReplaceSel(piece.IsEmpty() ? SStringW(u"x\r") : piece);
                break;
            }
            case 2: {
                Box* box = new Box(data[i + 2] % 40);
                s.SetSel(a, a);
                s.InsertObject(box, data[i + 1] & 1 ? REO_BELOWBASELINE : 0);
                box->Release();
                break;
            }
            case 3: s.OnKeyDown(data[i + 1] & 1 ? VK_BACK : VK_DELETE, data[i + 2] & 1 ? MK_CONTROL : 0); break;
            case 4: s.OnChar(SStringW(static_cast<char16_t>(0x20 + data[i + 1]), 1)); break;
            case 5: s.OnKeyDown(VK_LEFT + data[i + 1] % 4, data[i + 2] & 3 ? MK_SHIFT : 0); break;
            case 6: {
                CHARFORMATW cf;
                cf.dwMask = CFM_BOLD | CFM_LINK | CFM_SIZE;
                cf.dwEffects = data[i + 1];
                cf.yHeight = data[i + 2] * 10;
                s.SetSel(a, b);
                s.SetCharFormat(SCF_SELECTION, cf);
                break;
            }
            case 7: s.Range(a, b).SetIndents(data[i + 1] % 30 - 10.0f, data[i + 2] % 20, 0); break;
            default: s.OnPreedit(data[i + 1] & 1 ? SStringW(u"pre") : SStringW(), data[i + 2] % 4); break;
        }
        CheckObjects(s);
        if (s.LineIndex(s.LineFromChar(a)) > a) std::abort();
        POINT pt = s.PosFromChar(a);
        if (s.CharFromPos(pt) > s.GetTextLength()) std::abort();
    }
    s.OnPreedit(SStringW(), 0);
    while (s.CanUndo()) s.Undo();
    if (!(s.GetTextRange(0, -1) == start)) std::abort();
    CheckObjects(s);
    return 0;
}
