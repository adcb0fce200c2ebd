// The UI library's figures, each against a reference doing the same job in the same run:
// - painting a 1280 x 800 window of 500 controls (box, border, centred text), whole and a 20 x 20
//   invalidation, against the same boxes drawn straight with cairo and pango (texts shaped once);
// - the memory a window takes, on screen (GTK under an Xvfb of the run's own) and headless;
// - the dispatcher's round trip with the UI thread in GLib's main loop (the GTK backend on), against the
//   plain mutex + condition-variable hand-off.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/TrdDispatcher.h"
#include "bench/HandOff.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/DirectPaint.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

constexpr int kWidth = 1280, kHeight = 800, kColumns = 25, kRows = 20;
constexpr SColor kFill = RGBA(0xEE, 0xF3, 0xFB), kBorder = RGBA(0x9D, 0xB4, 0xD8), kText = RGBA(0x22, 0x22, 0x22);

RECT Cell(int i) {
    int w = kWidth / kColumns, h = kHeight / kRows;
    int x = (i % kColumns) * w, y = (i / kColumns) * h;
    return MakeRect(x + 2, y + 2, x + w - 2, y + h - 2);
}

SStringW CellText(int i) { return FormatW(u"项目 %d", i); }

// The grid as the library's layout: 500 text controls with a fill, a border and a centred text.
std::string GridLayout() {
    std::string xml = "<SOUI width=\"1280\" height=\"800\" resizable=\"0\"><root colorBkgnd=\"#FFFFFF\">";
    char buf[256];
    for (int i = 0; i < kColumns * kRows; ++i) {
        RECT r = Cell(i);
        std::snprintf(buf, sizeof buf,
                      "<text pos=\"%d,%d,@%d,@%d\" colorBkgnd=\"#EEF3FB\" colorBorder=\"#9DB4D8\" margin=\"1\" "
                      "align=\"center\" colorText=\"#222222\" font=\"size:12\">",
                      static_cast<int>(r.left), static_cast<int>(r.top), RectWidth(r), RectHeight(r));
        xml += buf;
        xml += "\xE9\xA1\xB9\xE7\x9B\xAE " + std::to_string(i) + "</text>";  // "项目 n"
    }
    return xml + "</root></SOUI>";
}

std::unique_ptr<SApplication> MakeApp() {
    return std::make_unique<SApplication>(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
}

// The grid window of the library and the reference painter, on the headless window system (painting into
// the back buffer is what a window does on screen before the copy to the X server).
struct Grid {
    Grid() {
        SetWindowSystemForTesting(headless.get());
        pugi::xml_document doc;
        doc.load_string(GridLayout().c_str());
        host.CreateFromXml(doc.child("SOUI"));
        SFontDesc font;
        font.size = 12;
        for (int i = 0; i < kColumns * kRows; ++i) reference.Add(Cell(i), kFill, kBorder, CellText(i), font, kText);
        // warm both (glyph caches, shaped texts)
        host.UpdateWindow();
        reference.PaintAll();
    }
    ~Grid() { SetWindowSystemForTesting(nullptr); }

    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app = MakeApp();
    SHostWnd host;
    DirectPainter reference{kWidth, kHeight};
};

void BM_PaintFullWindow(benchmark::State& state) {
    Grid grid;
    const RECT all = MakeRect(0, 0, kWidth, kHeight);
    kxbench::SideBySide(
        state, 1,
        [&] {
            grid.host.InvalidateRect(all);
            grid.host.UpdateWindow();
        },
        [&] { grid.reference.PaintAll(); });
    state.counters["frame_ms"] = state.counters["client_ns"] / 1e6;
}
BENCHMARK(BM_PaintFullWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PaintSmallInvalidation(benchmark::State& state) {
    Grid grid;
    // across the corner of four boxes
    const RECT small = MakeRect(kWidth / 2 - 10, kHeight / 2 - 10, kWidth / 2 + 10, kHeight / 2 + 10);
    kxbench::SideBySide(
        state, 1,
        [&] {
            grid.host.InvalidateRect(small);
            grid.host.UpdateWindow();
        },
        [&] { grid.reference.PaintClipped(small); });
}
BENCHMARK(BM_PaintSmallInvalidation)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- on screen

// GTK on an X server of the run's own, made on first use and stopped at the end of the run (the
// connection first).
bool Screen() {
    static IWindowSystem* gtk = nullptr;
    static bool ok = [] {
        ::setenv("FONTCONFIG_FILE", KX_SOURCE_DIR "/tests/platform/soui/fonts.conf", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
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

struct MemoryFigures {
    long long heap;  // bytes in use
    long long rss;   // bytes resident
};

MemoryFigures Memory() {
    MemoryFigures m;
    struct mallinfo2 info = mallinfo2();
    m.heap = static_cast<long long>(info.uordblks + info.hblkhd);
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    m.rss = resident * sysconf(_SC_PAGESIZE);
    return m;
}

// Ten windows of the grid, shown and painted: what each adds to the heap and to the resident set.
void WindowMemory(benchmark::State& state, bool onScreen) {
    constexpr int kWindows = 10;
    auto app = MakeApp();
    std::unique_ptr<IWindowSystem> headless;
    if (!onScreen) {
        headless = CreateHeadlessWindowSystem();
        SetWindowSystemForTesting(headless.get());
    }
    pugi::xml_document doc;
    doc.load_string(GridLayout().c_str());
    for (auto _ : state) {
        std::vector<std::unique_ptr<SHostWnd>> windows;
        // one window first, so that fonts and caches are not counted against the ten
        for (int round = 0; round < 2; ++round) {
            MemoryFigures before = Memory();
            int count = round == 0 ? 1 : kWindows;
            for (int i = 0; i < count; ++i) {
                windows.push_back(std::make_unique<SHostWnd>());
                windows.back()->CreateFromXml(doc.child("SOUI"), nullptr, 10 * i, 10 * i);
                windows.back()->ShowWindow(SW_SHOWNOACTIVATE);
            }
            for (auto& w : windows) {
                SHostWnd* h = w.get();
                if (onScreen) LoopUntil([h] { return h->GetPaintCount() > 0; }, 10000);
                else h->UpdateWindow();
            }
            MemoryFigures after = Memory();
            if (round == 1) {
                state.counters["heap_KiB_per_window"] = (after.heap - before.heap) / 1024.0 / kWindows;
                state.counters["rss_KiB_per_window"] = (after.rss - before.rss) / 1024.0 / kWindows;
            }
        }
    }
    state.counters["back_buffer_KiB"] = kWidth * kHeight * 4 / 1024.0;
    if (!onScreen) SetWindowSystemForTesting(nullptr);
}

void BM_WindowMemoryHeadless(benchmark::State& state) { WindowMemory(state, false); }
BENCHMARK(BM_WindowMemoryHeadless)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WindowMemoryOnScreen(benchmark::State& state) {
    if (!Screen()) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    WindowMemory(state, true);
}
BENCHMARK(BM_WindowMemoryOnScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Completions that start the next trip until the round's last, which ends the loop.
struct Chain {
    CTrdDispatcher* dispatcher;
    SMessageLoop* loop;
    AsyContext context;
    long done = 0, target = 0;
    void Work(AsyContext*) {}
    void Done(AsyContext*) {
        if (++done < target) Next();
        else loop->Quit();
    }
    void Next() {
        dispatcher->Dispatch(TaskDelegate(this, &Chain::Work), LogicalThread::Store, &context,
                             TaskDelegate(this, &Chain::Done), LogicalThread::UI);
    }
};

void BM_DispatchRoundTripGlibLoop(benchmark::State& state) {
    if (!Screen()) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    constexpr long kTrips = 1000;
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    kxbench::HandOff reference;
    SMessageLoop loop;
    Chain chain{&dispatcher, &loop, {}};
    struct Counter {
        void Work(AsyContext*) {}
        void Done(AsyContext*) {}
    } counter;
    AsyContext ctx;
    const TaskDelegate work(&counter, &Counter::Work), done(&counter, &Counter::Done);
    kxbench::SideBySide(
        state, kTrips,
        [&] {
            chain.target = chain.done + kTrips;
            chain.Next();
            loop.Run();
        },
        [&] {
            for (long i = 0; i < kTrips; ++i) {
                reference.Dispatch(work, &ctx, done);
                reference.RunOne();
            }
        });
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchRoundTripGlibLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
