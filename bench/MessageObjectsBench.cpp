// The message objects in a history of 100 blocks (headless, the program's layouts and skins, the image
// cache on the real dispatcher: thread 4 decodes, this thread registers), in one run:
// - scrolling it by wheel steps at 60 a second, 20 pictures (two of them animated GIFs), 40 file cards,
//   20 voice bubbles and 20 text blocks: the longest frame (a step's scroll and redraw) against the same
//   scroll of 100 blocks of plain text;
// - the UI thread's longest gap (a 1 ms timer's late ticks) while the 20 pictures of the history arrive
//   and are decoded, once the blocks are in (inserting them is reported beside), against the same loop
//   with nothing to decode for the same time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "UI/SOUIApplication.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "bench/RunEnd.h"
#include "bench/UiGapWatch.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/Plugins.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

extern SOUI::ResourceModule g_programResources;

namespace {

namespace fs = std::filesystem;
using namespace SOUI;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 100, kPictures = 20, kSteps = 120;

struct Rig {
    AppEnvironment env;
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app;
    std::unique_ptr<ImageCache> cache;
    std::unique_ptr<SHostWnd> host;
    SImRichEdit* edit = nullptr;
    double total = 0;  // of every step measured, for the mean
    int moved = 0;  // how far the wheel steps down took the history, in pixels

    Rig() {
        SetWindowSystemForTesting(headless.get());
        env.LoadModules<AppEnvironment::Threads::Real>();
        fs::create_directories(env.dir / "App/res/image");
        for (const char* folder : {"fileicon", "loading"})
            fs::copy(std::string(KX_SOURCE_DIR "/res/image/") + folder, fs::path(env.dir / "App/res/image") / folder,
                     fs::copy_options::recursive);
        app = std::make_unique<SApplication>(nullptr, &g_programResources, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
        RegisterProgramClasses(*app);
        SAutoRefPtr<IResProvider> provider;
        provider.Attach(new SResProviderPE(&g_programResources));
        app->AddResProvider(provider, u"uidef:xml_init");
        cache = std::make_unique<ImageCache>(GetModule<ITrdDispatch>());
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="800" height="600"><root><imrichedit name="re" pos="0,0,-0,-0" readOnly="1"
            inset="5,0,12,0" scrollSpeed="60" font="size:14" colorBkgnd="#F9FAFB"/></root></SOUI>)");
        host = std::make_unique<SHostWnd>();
        host->CreateFromXml(doc.child("SOUI"), nullptr, 0, 0, 800, 600);
        host->UpdateWindow();
        edit = host->FindChildByName2<SImRichEdit>(u"re");
    }
    ~Rig() {
        host.reset();
        cache.reset();
        app.reset();
        SetWindowSystemForTesting(nullptr);
    }
    std::string File(const std::string& name) { return env.dir / ("tmp/" + name); }

    // The pictures: 18 photographs and 2 animated GIFs.
    void MakePictures() {
        for (int i = 0; i < kPictures; ++i) {
            if (i == 3 || i == 11) {
                std::vector<std::pair<std::string, int>> frames;
                for (int f = 0; f < 10; ++f) frames.emplace_back(f % 2 ? "red" : "blue", 8);
                kxtest::MakeGif(File("p" + std::to_string(i) + ".gif"), 160, 120, frames);
            } else {
                kxtest::MakePhoto(File("p" + std::to_string(i) + ".jpg"), 800, 600);
            }
        }
    }
    std::string Picture(int i) { return File("p" + std::to_string(i) + (i == 3 || i == 11 ? ".gif" : ".jpg")); }

    static std::string Text(int i) {
        std::string text = "#" + std::to_string(i) + " ";
        while (text.size() < 80) text += "message 消息 kestrix ";
        return text;
    }
    // Block i of the mixed history (pictures under the round's own ids), or of plain text.
    std::string Block(int i, bool plain, int round) {
        std::string body;
        if (plain || i % 5 == 4) {
            body = "<text font-size=\"10\"><![CDATA[" + Text(i) + "]]></text>";
        } else if (i % 5 == 0) {
            body = "<img name=\"ImageOle\" id=\"i" + std::to_string(i) + "\" skin=\"r" + std::to_string(round) + "p" + std::to_string(i) +
                   "\" path=\"" + Picture(i / 5) + "\"/>";
        } else if (i % 5 == 3) {
            body = "<voice name=\"VoiceOle\" length=\"" + std::to_string(i % 60) + "\" new=\"1\"/>";
        } else {
            body = "<file name=\"FileOle\" file-name=\"report" + std::to_string(i) + ".docx\" file-icon=\"docx\" file-size=\"" +
                   std::to_string(1536 * i) + "\" description=\"sent\" links=\"9\"/>";
        }
        return "<RichEditContent id=\"m" + std::to_string(i) + "\" type=\"ContentMessage\"><para margin=\"55,9,55,9\">" + body +
               "</para></RichEditContent>";
    }
    void Fill(bool plain, int round) {
        edit->Clear();
        for (int i = 0; i < kBlocks; ++i) edit->InsertContent(W(Block(i, plain, round)), static_cast<UINT>(-1));
        host->UpdateWindow();
    }
    bool AllPictures(int round) {
        for (int i = 0; i < kBlocks; i += 5)
            if (!cache->IsCached(W("r" + std::to_string(round) + "p" + std::to_string(i)))) return false;
        return true;
    }
    // Wheel steps down and back up at 60 a second: the longest step (scroll and redraw).
    double LongestFrameMs() {
        const POINT at{400, 300};
        double longest = 0;
        const int top = edit->GetContent(0)->GetRect().top;
        for (int step = 0; step < kSteps; ++step) {
            const auto start = Clock::now();
            host->OnNativeMouse(WM_MOUSEWHEEL, 0, at, step < kSteps / 2 ? -120 : 120);
            host->UpdateWindow();
            const auto end = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(end - start).count();
            longest = std::max(longest, ms);
            total += ms;
            win32::RunLoopUntil([&] { return Clock::now() - start >= std::chrono::microseconds(16667); }, 100);
            if (step == kSteps / 2 - 1) moved = std::max(moved, top - edit->GetContent(0)->GetRect().top);
        }
        return longest;
    }
};

void BM_ScrollMessageObjects(benchmark::State& state) {
    Rig rig;
    rig.MakePictures();
    double objects = 0, plain = 0, objectsMean = 0, plainMean = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        rig.Fill(false, round);
        win32::RunLoopUntil([&] { return rig.AllPictures(round); }, 60000);
        rig.host->UpdateWindow();
        rig.total = 0;
        objects = std::max(objects, rig.LongestFrameMs());
        objectsMean += rig.total / kSteps;
        rig.Fill(true, round);
        rig.total = 0;
        plain = std::max(plain, rig.LongestFrameMs());
        plainMean += rig.total / kSteps;
    }
    state.counters["mean_frame_ms"] = objectsMean / state.iterations();
    state.counters["plain_text_mean_frame_ms"] = plainMean / state.iterations();
    state.counters["longest_frame_ms"] = objects;
    state.counters["plain_text_longest_frame_ms"] = plain;
    state.counters["ratio"] = plain > 0 ? objects / plain : 0;
    state.counters["scrolled_px"] = rig.moved;
}
BENCHMARK(BM_ScrollMessageObjects)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_UiGapWhilePicturesArrive(benchmark::State& state) {
    Rig rig;
    rig.MakePictures();
    double loading = 0, idle = 0, fill = 0;
    int round = 100;
    for (auto _ : state) {
        ++round;
        // the objects go in and ask for their pictures (measuring each); then the pictures arrive
        const auto filling = Clock::now();
        rig.Fill(false, round);
        fill = std::max(fill, std::chrono::duration<double, std::milli>(Clock::now() - filling).count());
        const auto start = Clock::now();
        double gap = 0;
        {
            kxbench::GapWatch watch;
            win32::RunLoopUntil([&] { return rig.AllPictures(round); }, 60000);
            gap = watch.longestMs;
        }
        const auto took = Clock::now() - start;
        loading = std::max(loading, gap);
        kxbench::GapWatch quiet;
        win32::RunLoopUntil([&] { return Clock::now() - start >= took * 2; }, 60000);
        idle = std::max(idle, quiet.longestMs);
        if (!rig.AllPictures(round)) state.SkipWithError("not every picture arrived");
    }
    state.counters["longest_gap_ms"] = loading;
    state.counters["idle_longest_gap_ms"] = idle;
    state.counters["ratio"] = idle > 0 ? loading / idle : 0;
    state.counters["insert_100_blocks_ms"] = fill;
}
BENCHMARK(BM_UiGapWhilePicturesArrive)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
