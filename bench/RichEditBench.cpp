// The rich edit's figures, each against GTK's own text view (GtkTextView) doing the same job in the same
// run, on an X server of the run's own:
// - a key pressed through XTEST to its glyph painted on screen, in a control holding 10,000 characters
//   (the time from the key sent to the end of the frame that drew the changed text), every key and the
//   slowest;
// - the heap held by a 10,000-character document with 100 embedded objects, laid out for display.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/StringHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/TextViewReference.h"
#include "tests/support/XvfbDisplay.h"
// Last: Xlib's macros would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace {

using namespace SOUI;

constexpr int kChars = 10000, kObjects = 100, kSizePx = 14;
const char16_t* const kFamily = u"Noto Sans CJK SC";

// 100 paragraphs of mixed Latin and CJK, 10,000 characters with their paragraph marks.
SStringW DocumentText() {
    const std::u16string words[] = {u"message ", u"消息 ", u"conversation ", u"会话记录 ", u"file ", u"图片 ", u"kestrix ", u"联系人 "};
    std::u16string text;
    for (int para = 0; para < 100; ++para) {
        std::u16string line;
        for (int w = para; static_cast<int>(line.size()) < 99; ++w) line += words[w % 8];
        line.resize(99);
        text += line;
        if (para < 99) text += u'\n';
    }
    text.resize(kChars - 1);
    return SStringW(text);
}

// GTK on an X server of the run's own, made on first use and stopped at the end of the run.
bool Screen() {
    static IWindowSystem* gtk = nullptr;
    static bool ok = [] {
        ::setenv("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf", 1);
        ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GDK_SCALE", "1", 1);
        auto* xvfb = new kxtest::XvfbDisplay("1920x1080x24");
        kxbench::AtRunEnd([xvfb] { delete xvfb; });
        if (!xvfb->Ok()) return false;
        gtk = CreateGtkWindowSystem().release();
        if (!gtk) return false;
        kxbench::AtRunEnd([] {
            SetWindowSystemForTesting(nullptr);
            delete gtk;
        });
        return true;
    }();
    if (ok) SetWindowSystemForTesting(gtk);
    return ok;
}

std::unique_ptr<SApplication> MakeApp() {
    return std::make_unique<SApplication>(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
}

long long HeapBytes() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// --- a key to its glyph

// The rich edit and the text view side by side, each with the text and the caret at its end.
class KeyRig {
public:
    KeyRig() : m_input(std::getenv("DISPLAY")) {
        pugi::xml_document doc;
        std::string xml = "<SOUI title=\"kx-richedit-bench\" width=\"640\" height=\"480\" resizable=\"0\"><root>"
                          "<richedit name=\"re\" pos=\"0,0,-0,-0\" multiLines=\"1\" wantReturn=\"1\" autoVscroll=\"1\" "
                          "font=\"face:" + StringHelper::CStringToUtf8(kFamily) + ",size:" + std::to_string(kSizePx) +
                          "\"/></root></SOUI>";
        doc.load_string(xml.c_str());
        m_host.CreateFromXml(doc.child("SOUI"), nullptr, 20, 20);
        m_host.ShowWindow(SW_SHOW);
        m_edit = m_host.FindChildByName2<SRichEdit>(u"re");
        m_edit->SetWindowText(DocumentText());
        m_edit->SendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE);
        m_edit->SubscribeEvent(EVT_RE_NOTIFY, [this](EventArgs*) {
            m_changed = SteadyNowNs();
            return true;
        });
        m_reference = std::make_unique<TextViewReference>(MakeRect(700, 20, 1340, 500), u"kx-textview-bench", DocumentText(),
                                                          kFamily, kSizePx);
        LoopUntil([&] { return m_host.GetPaintCount() > 0 && m_reference->IsShown(); });
        m_ours = std::make_unique<PaintClock>(u"kx-richedit-bench");
        m_theirs = std::make_unique<PaintClock>(u"kx-textview-bench");
    }
    bool Ok() const { return m_input.Ok() && m_ours->Attached() && m_theirs->Attached() && m_edit->GetTextLength() == kChars - 1; }

    void FocusOurs() {
        m_host.GetNative()->Activate();
        m_edit->SetFocus();
        m_edit->SetSel(m_edit->GetTextLength(), m_edit->GetTextLength());
        LoopUntil([&] { return m_ours->HasFocus(); }, 3000);
    }
    void FocusTheirs() {
        m_reference->Focus();
        LoopUntil([&] { return m_reference->HasFocus(); }, 3000);
    }

    // The seconds from a key sent to the end of the frame that showed its character.
    // The rich edit's window as shown, to look at (KX_BENCH_SHOTS=1 saves it as richedit-bench.png).
    void SaveShot() {
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(m_host.CaptureWindow());
        if (shot) SaveBitmapPng(shot, "richedit-bench.png");
    }

    double TypeOne(bool ours) {
        LoopUntil([] { return false; }, 40);  // what the last key started is painted
        const int before = ours ? m_edit->GetTextLength() : m_reference->CharCount();
        const KeySym key = XK_a + (m_keys++ % 26);
        const long long sent = SteadyNowNs();
        m_input.Keys({key});
        PaintClock& clock = ours ? *m_ours : *m_theirs;
        auto changed = [&] { return ours ? m_changed : m_reference->LastChangeNs(); };
        bool shown = LoopUntil(
            [&] {
                int now = ours ? m_edit->GetTextLength() : m_reference->CharCount();
                return now > before && changed() >= sent && clock.LastFrameNs() > changed();
            },
            3000);
        return shown ? (clock.LastFrameNs() - sent) / 1e9 : 3.0;
    }

private:
    souitest::XtestInput m_input;
    std::unique_ptr<SApplication> m_app = MakeApp();
    SHostWnd m_host;
    SRichEdit* m_edit = nullptr;
    std::unique_ptr<TextViewReference> m_reference;
    std::unique_ptr<PaintClock> m_ours, m_theirs;
    long long m_changed = 0;
    int m_keys = 0;
};

void BM_KeyToGlyph10kChars(benchmark::State& state) {
    if (!Screen()) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    KeyRig rig;
    if (!rig.Ok()) {
        state.SkipWithError("the windows or the XTEST connection are not there");
        return;
    }
    constexpr int kKeys = 25;
    double slowestOurs = 0, slowestTheirs = 0;
    int oursOver16 = 0;
    kxbench::SideBySide(
        state, kKeys,
        [&] {
            rig.FocusOurs();
            double total = 0;
            for (int i = 0; i < kKeys; ++i) {
                double s = rig.TypeOne(true);
                total += s;
                slowestOurs = std::max(slowestOurs, s);
                oursOver16 += s >= 0.016;
            }
            return total;
        },
        [&] {
            rig.FocusTheirs();
            double total = 0;
            for (int i = 0; i < kKeys; ++i) {
                double s = rig.TypeOne(false);
                total += s;
                slowestTheirs = std::max(slowestTheirs, s);
            }
            return total;
        });
    if (std::getenv("KX_BENCH_SHOTS")) rig.SaveShot();
    state.counters["client_ms"] = state.counters["client_ns"] / 1e6;
    state.counters["reference_ms"] = state.counters["reference_ns"] / 1e6;
    state.counters["client_slowest_ms"] = slowestOurs * 1e3;
    state.counters["reference_slowest_ms"] = slowestTheirs * 1e3;
    state.counters["client_keys_over_16ms"] = oursOver16;
}
BENCHMARK(BM_KeyToGlyph10kChars)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// --- the heap of a document

class QuietHost : public IRichTextHost {
public:
    RECT TxGetClientRect() override { return MakeRect(0, 0, 600, 400); }
    RECT TxGetViewInset() override { return RECT(); }
    void TxInvalidateRect(const RECT&) override {}
    void TxCreateCaret(int, int) override {}
    void TxSetCaretPos(int, int) override {}
    void TxShowCaret(bool) override {}
    bool TxHasFocus() override { return false; }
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
    SIZE GetExtent() override { return SIZE{24, 24}; }
    void Draw(SRenderTarget*, const RECT&) override {}
    SStringW GetObjectType() override { return u"box"; }
    void SetSite(IRichObjectSite*) override {}
    void Close() override {}
};

// The text, then the objects spread through it, laid out at 600 pixels.
std::unique_ptr<RichTextServices> MakeDocument(QuietHost& host) {
    auto s = std::make_unique<RichTextServices>(&host, CreatePangoRichLayout());
    s->SetStyle(ES_MULTILINE);
    s->OnExtentChanged();
    s->SetText(DocumentText());
    for (int i = 0; i < kObjects; ++i) {
        int at = static_cast<int>(static_cast<long long>(kChars - 1) * (i + 1) / (kObjects + 1)) + i;
        s->SetSel(at, at);
        Box* box = new Box;
        s->InsertObject(box);
        box->Release();
    }
    s->EmptyUndoBuffer();
    return s;
}

void BM_DocumentHeap(benchmark::State& state) {
    if (!Screen()) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    QuietHost host;
    auto settle = [] { LoopUntil([] { return false; }, 300); };
    // the first of each warms the font and glyph caches, which the second does not count
    MakeDocument(host).reset();
    { TextViewReference warm(MakeRect(0, 0, 600, 400), u"warm", DocumentText(), kFamily, kSizePx, kObjects); settle(); }
    settle();
    for (auto _ : state) {
        malloc_trim(0);
        long long before = HeapBytes();
        auto ours = MakeDocument(host);
        long long oursBytes = HeapBytes() - before;
        malloc_trim(0);
        before = HeapBytes();
        TextViewReference theirs(MakeRect(0, 0, 600, 400), u"heap", DocumentText(), kFamily, kSizePx, kObjects);
        settle();  // shown, and every line validated by the view's idle layout
        long long theirsBytes = HeapBytes() - before;
        state.counters["client_KiB"] = oursBytes / 1024.0;
        state.counters["reference_KiB"] = theirsBytes / 1024.0;
        state.counters["ratio"] = static_cast<double>(oursBytes) / static_cast<double>(std::max(1LL, theirsBytes));
        state.counters["chars"] = ours->GetTextLength();
        state.counters["objects"] = ours->GetObjectCount();
    }
}
BENCHMARK(BM_DocumentHeap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
