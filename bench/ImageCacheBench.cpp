// The image cache's figures, in one run:
// - decode and fit, per picture, of what the cache makes (an "antialias" skin fitted into 180 x 180:
//   a 4000 x 3000 photograph, a 480 x 480 avatar, a 10-frame GIF with every frame rendered) against
//   Magick++ making the same thumbnail (read with the same decoder size hint, turned upright, scaled to
//   the same size with the same filter, every frame of the GIF drawn in and scaled), in alternating rounds;
// - the user-interface thread's longest gap while the cache decodes (thread 4) and registers (thread 2)
//   500 pictures (avatars, the photograph, animated GIFs), the UI thread running its loop with a 1 ms
//   timer whose late ticks are the gaps: by the wall clock (the machine's load included; the reference is
//   the same loop while a plain thread decodes the same pictures) and by the UI thread's own processor
//   time between two ticks (its longest busy stretch), against the 16 ms of a frame;
// - the process's resident memory before the pictures came, with them in the cache, and after the
//   release pass that drops them (none held by a window).
// The pictures are made in a temp folder at start.
#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "View/UICommon/ImageCache.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"
#include "platform/win32/gdi/ImageFiles.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using namespace SOUI;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 500;
constexpr int kGifs = 60;  // with the photograph, the rest are avatars
constexpr int kFit = 180;

struct Pictures {
    TempDir dir;
    std::string photo, avatar, gif;
    std::vector<std::string> all;  // kPictures files

    Pictures() {
        photo = dir / "photo.jpg";
        kxtest::MakePhoto(photo, 4000, 3000);
        for (int i = 0; i < 4; ++i) kxtest::MakePhoto(dir / ("avatar" + std::to_string(i) + ".jpg"), 480, 480);
        avatar = dir / "avatar0.jpg";
        const char* colours[] = {"red", "lime", "blue", "white"};
        std::vector<std::pair<std::string, int>> frames;
        for (int f = 0; f < 10; ++f) frames.emplace_back(colours[f % 4], 8);
        gif = dir / "anim.gif";
        kxtest::MakeGif(gif, 200, 200, frames);
        all.push_back(photo);
        for (int i = 0; i < kGifs; ++i) {
            all.push_back(dir / ("anim" + std::to_string(i) + ".gif"));
            fs::copy_file(gif, all.back());
        }
        for (int i = 0; all.size() < std::size_t(kPictures); ++i) {
            all.push_back(dir / ("avatar-copy" + std::to_string(i) + ".jpg"));
            fs::copy_file(dir / ("avatar" + std::to_string(i % 4) + ".jpg"), all.back());
        }
    }
};

// Made on first use, removed at the end of the run.
Pictures& Files() {
    static Pictures* pictures = [] {
        auto* made = new Pictures;
        kxbench::AtRunEnd([made] { delete made; });
        return made;
    }();
    return *pictures;
}

// What the cache makes of a file: the skin with every frame rendered.
void CacheMakes(const std::string& file) {
    ImageAttr image(u"id", W(file));
    image.MakeImage();
    for (int f = 0; f < image.skin->GetFrameCount(); ++f) image.skin->GetFrame(f);
}

// Magick++'s thumbnail of the same: decoded with the size hint, turned upright, fitted with the same
// filter (Catmull-Rom, as the cache's high-quality bicubic), as BGRA pixels; every frame of a GIF.
void MagickMakes(const std::string& file) {
    std::vector<Magick::Image> frames, whole;
    Magick::ReadOptions options;
    options.quiet(true);
    Magick::readImages(&frames, file, options);
    if (frames.size() > 1) Magick::coalesceImages(&whole, frames.begin(), frames.end());
    else whole = frames;
    for (Magick::Image& f : whole) {
        if (f.columns() > kFit || f.rows() > kFit) {
            // the decoder hint the cache's image layer gives a JPEG: twice the target
            f.autoOrient();
            double r = std::min(double(kFit) / f.columns(), double(kFit) / f.rows());
            f.filterType(Magick::CatromFilter);
            f.resize(Magick::Geometry(std::size_t(f.columns() * r), std::size_t(f.rows() * r)));
        }
        std::vector<std::uint32_t> pixels(f.columns() * f.rows());
        f.write(0, 0, f.columns(), f.rows(), "BGRA", Magick::CharPixel, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}

// A JPEG read by Magick++ with the decoder's size hint, as the cache's image layer reads it.
void MagickMakesJpeg(const std::string& file, int width, int height) {
    Magick::Image picture;
    picture.quiet(true);
    picture.defineValue("jpeg", "size", std::to_string(kFit * 2) + "x" + std::to_string(kFit * 2));
    picture.read(file);
    picture.autoOrient();
    picture.filterType(Magick::CatromFilter);
    picture.resize(Magick::Geometry(std::size_t(width), std::size_t(height)));
    std::vector<std::uint32_t> pixels(picture.columns() * picture.rows());
    picture.write(0, 0, picture.columns(), picture.rows(), "BGRA", Magick::CharPixel, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
}

void BM_DecodeAndFitPhoto(benchmark::State& state) {
    const std::string file = Files().photo;
    kxbench::SideBySide(state, 1, [&] { CacheMakes(file); }, [&] { MagickMakesJpeg(file, 180, 135); });
}
BENCHMARK(BM_DecodeAndFitPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecodeAndFitAvatar(benchmark::State& state) {
    const std::string file = Files().avatar;
    kxbench::SideBySide(state, 1, [&] { CacheMakes(file); }, [&] { MagickMakesJpeg(file, 180, 180); });
}
BENCHMARK(BM_DecodeAndFitAvatar)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecodeAndFitAnimatedGif(benchmark::State& state) {
    const std::string file = Files().gif;
    kxbench::SideBySide(state, 1, [&] { CacheMakes(file); }, [&] { MagickMakes(file); });
}
BENCHMARK(BM_DecodeAndFitAnimatedGif)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The UI thread's loop with the cache of the program (real dispatcher: thread 4 decodes, this thread
// registers), and a 1 ms timer whose late ticks show how long the thread was busy.
struct CacheRun {
    AppEnvironment env;
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app;
    std::unique_ptr<ImageCache> cache;

    CacheRun() {
        SetWindowSystemForTesting(headless.get());
        env.LoadModules<AppEnvironment::Threads::Real>();
        app = std::make_unique<SApplication>(nullptr, nullptr, u"SOUIHOST", std::make_unique<SObjectDefaultRegister>());
        cache = std::make_unique<ImageCache>(GetModule<ITrdDispatch>());
    }
    ~CacheRun() {
        cache.reset();
        app.reset();
        SetWindowSystemForTesting(nullptr);
    }
};

// The UI thread's processor time: what it spent between two ticks is what kept a frame waiting, whatever
// the machine's other load (which shows in the wall-clock gap).
double ThreadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Clock::time_point g_lastTick;
double g_lastCpu = 0;
double g_longestGapMs = 0, g_longestBusyMs = 0;
void OnTick(HWND, UINT, UINT_PTR, DWORD) {
    const auto now = Clock::now();
    const double cpu = ThreadCpuMs();
    g_longestGapMs = std::max(g_longestGapMs, std::chrono::duration<double, std::milli>(now - g_lastTick).count());
    g_longestBusyMs = std::max(g_longestBusyMs, cpu - g_lastCpu);
    g_lastTick = now;
    g_lastCpu = cpu;
}
void StartTicks() {
    g_longestGapMs = g_longestBusyMs = 0;
    g_lastTick = Clock::now();
    g_lastCpu = ThreadCpuMs();
}

// The pictures are asked for all at once (what the UI thread spends asking is reported per picture),
// then the thread runs its loop while they are decoded and registered.
void BM_UiGapWhileCaching(benchmark::State& state) {
    const Pictures& files = Files();
    double longest = 0, busy = 0, seconds = 0, asking = 0;
    for (auto _ : state) {
        CacheRun run;
        int done = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kPictures; ++i)
            run.cache->AddTask1(std::make_unique<ImageAttr>(W("p" + std::to_string(i)), W(files.all[std::size_t(i)])),
                                [&](EventArgs*) { return ++done, true; });
        asking += std::chrono::duration<double>(Clock::now() - start).count();
        StartTicks();
        const UINT_PTR ticker = ::SetTimer(nullptr, 0, 1, &OnTick);
        win32::RunLoopUntil([&] { return done == kPictures; }, 300000);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ::KillTimer(nullptr, ticker);
        longest = std::max(longest, g_longestGapMs);
        busy = std::max(busy, g_longestBusyMs);
        if (done != kPictures) state.SkipWithError("not every picture was registered");
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["longest_busy_ms"] = busy;
    state.counters["ratio"] = busy / 16.0;  // the thread's own longest stretch against a frame
    state.counters["ask_us_per_picture"] = asking / (kPictures * state.iterations()) * 1e6;
    state.counters["pictures_per_s"] = kPictures * state.iterations() / seconds;
}
BENCHMARK(BM_UiGapWhileCaching)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference: the same loop and timer while the same pictures are decoded and fitted on a plain thread
// of their own, with nothing for the UI thread to do: the gaps the machine itself makes.
void BM_UiGapWhileAThreadDecodes(benchmark::State& state) {
    const Pictures& files = Files();
    double longest = 0, busy = 0;
    for (auto _ : state) {
        CacheRun run;
        std::atomic<bool> done{false};
        StartTicks();
        const UINT_PTR ticker = ::SetTimer(nullptr, 0, 1, &OnTick);
        std::thread worker([&] {
            for (const std::string& file : files.all) {
                ImageAttr image(u"id", W(file));
                image.MakeImage();
            }
            done = true;
        });
        win32::RunLoopUntil([&] { return done.load(); }, 300000);
        worker.join();
        ::KillTimer(nullptr, ticker);
        longest = std::max(longest, g_longestGapMs);
        busy = std::max(busy, g_longestBusyMs);
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["longest_busy_ms"] = busy;
}
BENCHMARK(BM_UiGapWhileAThreadDecodes)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CacheMemory(benchmark::State& state) {
    const Pictures& files = Files();
    for (auto _ : state) {
        CacheRun run;
        win32::InitImageLibrary();
        malloc_trim(0);
        const long before = ResidentKiB();
        int done = 0;
        for (int i = 0; i < kPictures; ++i)
            run.cache->AddTask1(std::make_unique<ImageAttr>(W("p" + std::to_string(i)), W(files.all[std::size_t(i)])),
                                [&](EventArgs*) { return ++done, true; });
        win32::RunLoopUntil([&] { return done == kPictures; }, 300000);
        malloc_trim(0);
        const long with = ResidentKiB();
        run.cache->ReleaseNoRefImages();
        malloc_trim(0);
        const long after = ResidentKiB();
        state.counters["before_kib"] = before;
        state.counters["cached_kib"] = with;
        state.counters["released_kib"] = after;
        state.counters["ratio"] = double(after) / before;
        state.counters["left_in_cache"] = double(run.cache->CachedCount());
    }
}
BENCHMARK(BM_CacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    win32::InitImageLibrary();
    return kxbench::RunBenchmarks(argc, argv);
}
