// The image viewer and the message exporter, headless with the real dispatcher:
// - a 4000 x 3000 JPEG opened (what a double-click on a picture does: ImagePresenter::OpenImageFile) to
//   the viewer's first drawing with the picture fitted, against Magick++ decoding the same file and
//   scaling it to the same size alone;
// - an export of 10,000 messages with 100 pictures to its end (the file written on its thread, the
//   pictures copied), against a plain loop writing the same HTML in code page 936 and copying the same
//   pictures; with the UI thread's longest gap meanwhile and its own processor time in it, and the
//   longest gap of the same loop left idle as long (the machine's load alone);
// - the message manager's export of its range (a given list) against the conversation's export.
#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/MessageExporter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "UI/UIApplication.h"
#include "View/ImageView/ImageView.h"
#include "base/StringHelper.h"
#include "base/text/Encoding.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/gdi/ImageFiles.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace {

using namespace SOUI;

constexpr int kMessages = 10000;
constexpr int kPictures = 100;

// The store hands every message over at once, a read of its own that the receiver takes over (made
// before each export, as the store's thread would); the pictures are on disk.
class BenchImCtrl : public RecordingImFilesCtrl {
public:
    std::vector<ImMsg> stored;
    std::vector<ImMsg> read;
    void Release() override { ModuleSingleton<BenchImCtrl>::Destroy(); }
    void ReadAhead() { read = stored; }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn done, const CString&, int, int, bool,
                     AsyContext* context) override {
        if (done) done(context, read);
        read.clear();
        delete context;
    }
};

struct World {
    AppEnvironment env;
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::string photo;
    std::vector<std::string> pictures;
    World() {
        SetWindowSystemForTesting(headless.get());
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, BenchImCtrl>();
        env.LoadModules<AppEnvironment::Threads::Real>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        GetUserFolders().bareJid = u"me@kx.test";
        UIApplication::GetInstance()->Init();
        RegisterView<IImageView, ImageView>();
        photo = env.dir / "photo.jpg";
        kxtest::MakePhoto(photo, 4000, 3000);
        std::filesystem::create_directories(env.dir / "out");
        BenchImCtrl& im = *ModuleSingleton<BenchImCtrl>::s_instance;
        for (int i = 0; i < kPictures; ++i) {
            const std::string path = env.dir / ("p" + std::to_string(i) + ".jpg");
            kxtest::MakePicture(path, 320, 240);
            pictures.push_back(path);
            ImFileInfo info;
            info.Path = W(path);
            info.State = 4;
            im.files[W("p" + std::to_string(i))] = info;
        }
        Poco::LocalDateTime t(2026, 1, 1, 8, 0, 0);
        for (int i = 0; i < kMessages; ++i) {
            ImMsg m;
            m.Id = W("m" + std::to_string(i));
            m.From = i % 2 ? u"bob@kx.test" : u"me@kx.test";
            m.DateTime = t + Poco::Timespan(0, 0, i, 0, 0);
            const int every = kMessages / kPictures;
            if (i % every == 0) m.CItems.push_back(ImItem{{u"Type", u"Image"}, {u"Id", W("p" + std::to_string(i / every))}});
            else m.CItems.push_back(ImItem{{u"Type", u"Text"}, {u"Text", W("第" + std::to_string(i) + "条消息 with <b>text</b> 😀")}});
            im.stored.push_back(std::move(m));
        }
    }
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

void BM_ViewerOpen4000x3000ToShown(benchmark::State& state) {
    World& w = TheWorld();
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = kxbench::Seconds([&] {
                ImagePresenter::GetInstance()->OpenImageFile(W(w.photo));
                ImageView* view = ImageView::LastForTesting();
                if (!view) return;
                view->UpdateWindow();  // the first drawing with the picture
                ok = ok && view->GetPaintCount() > 0 && view->ImageSize().cx == 4000;
            });
            ImagePresenter::DestroyInstance();
            return s;
        },
        [&] {
            Magick::Image picture(w.photo);
            picture.resize(Magick::Geometry(1810, 1357));
            ok = ok && picture.columns() > 0;
        });
    if (!ok) state.SkipWithError("the picture was not shown");
}
BENCHMARK(BM_ViewerOpen4000x3000ToShown)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_Export10000MessagesWith100Pictures(benchmark::State& state) {
    World& w = TheWorld();
    bool ok = true;
    double longestGap = 0, longestGapCpu = 0, idleGap = 0;
    int n = 0;
    const std::string path = w.env.dir / "out/plain.html";
    kxbench::SideBySide(
        state, kMessages,
        [&]() -> double {
            const std::string file = w.env.dir / ("out/export" + std::to_string(++n) + ".html");
            ModuleSingleton<BenchImCtrl>::s_instance->ReadAhead();
            kxbench::GapWatch gap;
            const double s = kxbench::Seconds([&] {
                ok = ok && MessageExporter::Export({u"bob@kx.test", W(file), nullptr, nullptr});
                ok = ok && win32::RunLoopUntil([] { return !MessageExporter::IsRunning(); }, 60000);
            });
            if (gap.longestMs > longestGap) longestGap = gap.longestMs, longestGapCpu = gap.longestCpuMs;
            // the same loop left idle as long: what the machine's load alone does to the ticks
            kxbench::GapWatch idle;
            win32::RunLoopUntil([] { return false; }, static_cast<DWORD>(s * 1000) + 1);
            idleGap = std::max(idleGap, idle.longestMs);
            return s;
        },
        [&] {
            // the same rows written straight, converted once, and the same copies
            const std::string folder = w.env.dir / "out/plain_files/";
            std::filesystem::create_directories(folder);
            for (const std::string& p : w.pictures)
                std::filesystem::copy_file(p, folder + std::filesystem::path(p).filename().string(),
                                           std::filesystem::copy_options::overwrite_existing);
            std::u16string html = u"<html><head><title>plain.html</title></head><body><table width=100% cellspacing=0>\n";
            for (const ImMsg& m : ModuleSingleton<BenchImCtrl>::s_instance->stored) {
                const Poco::LocalDateTime& t = m.DateTime;
                char head[160];
                std::snprintf(head, sizeof head,
                              "<tr><td><div class=\"container_you\"><div class=\"title\">%s %d-%02d-%02d %02d:%02d:%02d</div></div>"
                              "<div style=padding-left:20px;>",
                              "bob", t.year(), t.month(), t.day(), t.hour(), t.minute(), t.second());
                html += encoding::Utf8ToUtf16(head);
                const ImItem& item = m.CItems.front();
                if (item.GetType() == ImType::kImage) html += u"<IMG src=\"" + std::u16string(item.GetId().View()) + u".jpg\">";
                else html += u"<font>" + std::u16string(item.GetText().View()) + u"</font>";
                html += u"</div></td></tr>\n";
            }
            html += u"</table></body></html>\n";
            std::ofstream(path, std::ios::binary) << encoding::Utf16ToAnsi(html);
        });
    state.counters["ui_longest_gap_ms"] = longestGap;
    state.counters["gap_cpu_ms"] = longestGapCpu;
    state.counters["idle_longest_gap_ms"] = idleGap;
    if (!ok) state.SkipWithError("an export did not end");
}
BENCHMARK(BM_Export10000MessagesWith100Pictures)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// The message manager's export of the range on display (the 10,000 messages as it holds them, newest
// first, shared with the exporter) against the message exporter's export of the same conversation from the
// store; with the UI thread's longest gap during the manager's, and its own processor time in it.
void BM_ManagerExportOfTheRangeAgainstTheConversationExport(benchmark::State& state) {
    World& w = TheWorld();
    const auto loaded = std::make_shared<const std::vector<ImMsg>>(ModuleSingleton<BenchImCtrl>::s_instance->stored.rbegin(),
                                                                    ModuleSingleton<BenchImCtrl>::s_instance->stored.rend());
    bool ok = true;
    double longestGap = 0, longestGapCpu = 0;
    int n = 0;
    auto run = [&](ExportRequest request) {
        ModuleSingleton<BenchImCtrl>::s_instance->ReadAhead();
        return kxbench::Seconds([&] {
            ok = ok && MessageExporter::Export(request);
            ok = ok && win32::RunLoopUntil([] { return !MessageExporter::IsRunning(); }, 60000);
        });
    };
    kxbench::SideBySide(
        state, kMessages,
        [&]() -> double {
            ExportRequest request{u"bob@kx.test", W(w.env.dir / ("out/range" + std::to_string(++n) + ".html")), nullptr, nullptr};
            kxbench::GapWatch gap;
            const double s = kxbench::Seconds([&] {
                request.Messages = loaded;  // newest first, shared as the manager hands it over
                request.Percent = [](int) {};
                ok = ok && MessageExporter::Export(std::move(request));
                ok = ok && win32::RunLoopUntil([] { return !MessageExporter::IsRunning(); }, 60000);
            });
            if (gap.longestMs > longestGap) longestGap = gap.longestMs, longestGapCpu = gap.longestCpuMs;
            return s;
        },
        [&]() -> double {
            return run({u"bob@kx.test", W(w.env.dir / ("out/whole" + std::to_string(n) + ".html")), nullptr, nullptr});
        });
    state.counters["ui_longest_gap_ms"] = longestGap;
    state.counters["gap_cpu_ms"] = longestGapCpu;
    if (!ok) state.SkipWithError("an export did not end");
}
BENCHMARK(BM_ManagerExportOfTheRangeAgainstTheConversationExport)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    win32::InitImageLibrary();
    return kxbench::RunBenchmarks(argc, argv);
}
